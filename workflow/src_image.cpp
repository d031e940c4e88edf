#include "workflow/src_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <lcms2.h>

#include "base/error.h"
#include "base/fd_io.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/progress.h"
#include "base/strip_digest.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "workflow/conversion_recipe.h"
#include "workflow/device_link.h"
#include "workflow/link_cache.h"
#include "workflow/profile_roles.h"
#include "base/temp_dir.h"
#include "workflow/workflow_image.h"
#include "pipeline/downsample.h"
#include "pipeline/flatten.h"
#include "pipeline/gaussian_blur.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_saver.h"

namespace {

// A profile the tools would read short (a full disk, a file size limit)
// must fail here, not as an unexplained tool failure later.
[[noreturn]] void SaveFailed(const std::string& path, int error) {
  throw VL_Error("Can't save profile to " + path + ": " + std::strerror(error));
}

// The bytes Argyll gets: the profile's own for v2, its v2.1 re-serialisation
// for v4 (the original bytes if LittleCMS cannot write that).
std::vector<std::uint8_t> ArgyllBytes(const CMSProfile& profile) {
  std::vector<std::uint8_t> bytes = profile.GetVersion2Bytes();
  return bytes.empty() ? profile.GetBytes() : bytes;
}

// What the strips of a copy are: its size and samples (always 16 bits).
std::string CopyLayout(int width, int height, int samples) {
  return "analysis copy " + std::to_string(width) + "x" + std::to_string(height) + "x" +
         std::to_string(samples);
}

// The digest the staging takes as it writes, from the copy on disk: for a
// copy made while the cache was not wanted. "" when it cannot be read.
std::string StagedCopyDigest(const char* path) {
  TIFFFile file(path, TIFFFile::READ, false);
  TIFF* tif = file.Handle();
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0;
  if (!tif || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples))
    return "";
  StripDigest digest(CopyLayout(int(width), int(height), samples));
  std::vector<unsigned char> strip(std::size_t(TIFFStripSize(tif)));
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    const tmsize_t size = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
    if (size < 0) return "";
    digest.Add(strip.data(), std::size_t(size));
  }
  return digest.Finish();
}

}  // namespace

void WriteStagedFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  int fd = PrivateTempDir::CreateFile(path);
  if (fd < 0) SaveFailed(path, errno);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) SaveFailed(path, error);
}

Temp_SrcImage::Temp_SrcImage(VL_Core& core, const ConversionRecipe& recipe, Progress* progress)
    : TempFile(&core, "vlmn"), core(core), imagename(recipe.image) {
  const char* filename = imagename.c_str();
  SetFilename(NewTempName() + "_src.tif");

  // Taken before the read: a file changed during it then differs as well.
  identity = FileIdentity::Of(filename);
  std::unique_ptr<ImageSource> top = OpenWorkflowImage(core, filename, recipe.source.name);
  top = std::make_unique<ImageSource_Flatten>(std::move(top));
  imagetype = top->type;
  // The profile is taken at the flattening stage, before anything that
  // could replace it.
  srcProfile = std::make_unique<Temp_SrcProfile>(core, recipe.source.name, top.get(), imagetype);

  if (recipe.blur)
    top = std::make_unique<ImageSource_GaussianBlur>(std::move(top), static_cast<float>(recipe.blurradius));
  if (recipe.downsample) {
    float factor = static_cast<float>(recipe.downsamplepercent * 0.01);
    // Truncated like the original sizes; a factor that would leave no pixel
    // keeps one, as the analysis needs at least one colour.
    int width = std::max(1, static_cast<int>(top->width * factor));
    int height = std::max(1, static_cast<int>(top->height * factor));
    top = std::make_unique<ImageSource_Downsample>(std::move(top), width, height);
  }

  if (progress) progress->SetMessage("Saving temporary copy of image");
  // The cache's key needs the copy's digest: taken from the strips as they
  // are written, not by reading hundreds of megabytes again.
  std::optional<StripDigest> digest;
  if (LinkCacheWanted(core)) digest.emplace(CopyLayout(top->width, top->height, top->samplesperpixel));
  TIFFSaver saver(GetFilename(), top.get(), true, 0, COMPRESSION_NONE, nullptr, digest ? &*digest : nullptr);
  saver.SetProgress(progress);
  saver.Save();
  if (digest) {
    copydigest = digest->Finish();
    digestseconds = digest->Seconds();
  }
}

Temp_SrcImage::~Temp_SrcImage() {
  srcProfile.reset();
  gamut.reset();
}

Temp_SrcProfile* Temp_SrcImage::GetSrcProfile(const ConversionRecipe& recipe) {
  if (!srcProfile) srcProfile = std::make_unique<Temp_SrcProfile>(core, recipe.source.name, nullptr, imagetype);
  return srcProfile.get();
}

Temp_Gamut* Temp_SrcImage::GetGamut(const ConversionRecipe& recipe, Progress* progress) {
  if (!gamut) gamut = std::make_unique<Temp_Gamut>(core, recipe, *this, progress);
  return gamut.get();
}

void Temp_SrcImage::ReleaseGamut() { gamut.reset(); }

void Temp_SrcImage::ReleaseSrcProfile() { srcProfile.reset(); }

const std::string& Temp_SrcImage::CopyDigest() {
  if (!copydigest) copydigest = StagedCopyDigest(GetFilename());
  return *copydigest;
}

Temp_SrcProfile::Temp_SrcProfile(VL_Core& core, const std::string& sourceprofile, ImageSource* source,
                                 int imagetype)
    : TempFile(&core, "vlmn") {
  SetFilename(NewTempName() + "_src.icc");

  const CMSProfile* profile = source ? source->GetEmbeddedProfile() : nullptr;
  std::unique_ptr<CMSProfile> opened;
  std::string name;
  if (profile) {
    name = EmbeddedProfileName(*profile);
  } else {
    opened = core.OpenProfile(sourceprofile.c_str());
    profile = opened.get();
    name = sourceprofile;
  }
  if (!profile) throw VL_Error("Can't open source profile");
  if (imagetype != IS_TYPE_NULL) CheckSourceProfile(*profile, name, imagetype);

  Info() << "Using profile " << PrintableText(profile->GetDescription(), kDescriptionLimit)
         << "\nSaving source profile to: " << PrintableText(GetFilename()) << std::endl;
  const std::vector<std::uint8_t> bytes = ArgyllBytes(*profile);
  Trace() << "Saving buffer: " << static_cast<const void*>(bytes.data()) << ", length: " << bytes.size()
         << std::endl;
  WriteStagedFile(GetFilename(), bytes);
}

Temp_DestProfile::Temp_DestProfile(VL_Core& core, const char* profileFile)
    : TempFile(&core, "vlmn") {
  SetFilename(NewTempName() + "_dst.icc");
  if (!profileFile) return;

  // A target that cannot be read is named here, not left to collink as an
  // empty copy to fail on.
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<FILE, Closer> in(std::fopen(profileFile, "rb"));
  if (!in) throw ProfileOpenError(profileFile, std::strerror(errno));
  int out = PrivateTempDir::CreateFile(GetFilename());
  if (out < 0) SaveFailed(GetFilename(), errno);
  bool ok = true;
  int error = 0;
  char buffer[4096];
  size_t got;
  while (ok && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
    if (!WriteAll(out, buffer, got)) {
      ok = false;
      error = errno;
    }
  if (std::ferror(in.get())) {
    const int reason = errno;
    close(out);
    throw ProfileOpenError(profileFile, std::strerror(reason));
  }
  if (close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) SaveFailed(GetFilename(), error);
}

// The profile's own bytes rather than a copy of its file: padding after the
// size its header declares is left out, and v4 becomes v2 for Argyll.
Temp_DestProfile::Temp_DestProfile(VL_Core& core, const CMSProfile* profile)
    : Temp_DestProfile(core, static_cast<const char*>(nullptr)) {
  if (profile && profile->GetFilename()) WriteStagedFile(GetFilename(), ArgyllBytes(*profile));
}
