/*
 * Runs arbitrary bytes through the program's parsers and uses what comes back. Image and settings
 * input is first written to a scratch file, because those parsers take a path; a profile is parsed
 * from memory. The image targets share one template that opens the file with the given loader and
 * touches both ends of each row. FuzzEntryFor links a target's name to its function, and an
 * unknown name gives a null pointer that the caller must check.
 */
#include "fuzz/targets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"
#include "cms/profile.h"
#include "config/config_db.h"
#include "config/config_file.h"
#include "base/temp_dir.h"
#include "formats/bmp/bmp_loader.h"
#include "formats/heif/heif_loader.h"
#include "formats/jpeg/jpeg_loader.h"
#include "formats/png/png_loader.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/webp/webp_loader.h"

namespace {

// The loaders read files, so every input is written to one scratch file in
// the private temporary directory, replaced on each run.
std::string WriteInput(const std::uint8_t* data, std::size_t size, const char* name)
{
  // Static, so the directory is acquired on the first input and then kept for later runs.
  static std::shared_ptr<PrivateTempDir> dir = PrivateTempDir::Acquire();
  std::string path = dir->Path() + "/" + name;
  // Removing the old file means a short input cannot keep the tail of a longer one before it.
  unlink(path.c_str());
  int fd = PrivateTempDir::CreateFile(path);
  // Failing to store the input says nothing about the parser, so the process stops here instead of
  // passing it off as a refused file.
  if (fd < 0)
    __builtin_trap();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop carries on from `done`. Empty input skips
  // it and leaves an empty file.
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0)
      __builtin_trap();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

// Every row, in the order the program's consumers ask for them.
template <class Loader>
int ReadAllRows(const std::uint8_t* data, std::size_t size, const char* name)
{
  std::string path = WriteInput(data, size, name);
  try {
    Loader loader(path.c_str());
    unsigned sum = 0;
    std::size_t samples = static_cast<std::size_t>(loader.width) * loader.samplesperpixel;
    for (int row = 0; row < loader.height; ++row) {
      const ISSample* samples_of_row = loader.GetRow(row);
      // Reading the first and last sample lets a sanitizer notice a row buffer that is too short:
      // 7 pixels of 3 samples touch indices 0 and 20.
      sum += samples_of_row[0] + samples_of_row[samples - 1];
    }
    if (CMSProfile* profile = loader.GetEmbeddedProfile())
      sum += static_cast<unsigned>(profile->GetColourSpace());
    // The result depends on `sum`, so the compiler cannot drop the reads above.
    return sum == 0xFFFFFFFFu ? 1 : 0;
  } catch (const VL_Error&) {
    return 0;
  }
}

// Covers the string, integer and float types, each default standing in the column for its type:
// BlurRadius starts at 15.0, GamutReducePercent at 90. The entry with a null name closes the
// table, so new settings go above it.
const ConfigTemplate settings_table[] = {
  {"ArgyllPath_TIFFGamut", CONFIG_STRING, "/usr/bin/tiffgamut", 0, 0.0},
  {"GamutMode", CONFIG_STRING, "-qm -G", 0, 0.0},
  {"SrcProfile", CONFIG_STRING, "", 0, 0.0},
  {"Blur", CONFIG_INTEGER, nullptr, 0, 0.0},
  {"BlurRadius", CONFIG_FLOAT, nullptr, 0, 15.0},
  {"GamutReducePercent", CONFIG_INTEGER, nullptr, 90, 0.0},
  {nullptr, CONFIG_NULL, nullptr, 0, 0.0},
};

}  // namespace

int FuzzBMPLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_BMP>(data, size, "input.bmp");
}

int FuzzTIFFLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_TIFF>(data, size, "input.tif");
}

int FuzzJPEGLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_JPEG>(data, size, "input.jpg");
}

int FuzzPNGLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_PNG>(data, size, "input.png");
}

int FuzzHEIFLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_HEIF>(data, size, "input.heic");
}

int FuzzWebPLoader(const std::uint8_t* data, std::size_t size)
{
  return ReadAllRows<ImageSource_WebP>(data, size, "input.webp");
}

int FuzzICCProfile(const std::uint8_t* data, std::size_t size)
{
  try {
    CMSProfile profile(data, size);
    int result = profile.GetColourSpace();
    result += static_cast<int>(profile.GetDescription().size());
    result += static_cast<int>(profile.GetVersion2Bytes().size());
    // The output space is asked for only when the profile is a devicelink.
    if (profile.IsDeviceLink())
      result += profile.GetDeviceLinkOutputSpace();
    CMSProfile copy(profile);
    return copy == profile ? 0 : (result == -1);
  } catch (const VL_Error&) {
    return 0;
  }
}

int FuzzSettingsFile(const std::uint8_t* data, std::size_t size)
{
  std::string path = WriteInput(data, size, "settings");
  ConfigFile file;
  // Each section has a database of its own, so a key found in both, such as the blur radius in the
  // seed, is held twice. The handlers must be added before parsing.
  ConfigDB first(settings_table);
  ConfigDB second(settings_table);
  file.AddHandler<ConfigDBHandler>("[VLSettings]", &first);
  file.AddHandler<ConfigDBHandler>("[UISettings]", &second);
  file.ParseConfigFile(path.c_str());
  // What was read must also write back.
  std::unique_ptr<FILE, int (*)(FILE*)> sink(std::fopen("/dev/null", "w"), std::fclose);
  try {
    if (sink) file.WriteSections(sink.get());
  } catch (const VL_Error&) {
    // A value a line cannot hold is refused, never written.
  }
  return 0;
}

FuzzEntry FuzzEntryFor(const std::string& name)
{
  if (name == "bmp")
    return FuzzBMPLoader;
  if (name == "tiff")
    return FuzzTIFFLoader;
  if (name == "jpeg")
    return FuzzJPEGLoader;
  if (name == "png")
    return FuzzPNGLoader;
  if (name == "heif")
    return FuzzHEIFLoader;
  if (name == "webp")
    return FuzzWebPLoader;
  if (name == "icc")
    return FuzzICCProfile;
  if (name == "settings")
    return FuzzSettingsFile;
  return nullptr;
}
