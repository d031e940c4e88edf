#include "app/output_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "base/error.h"
#include "base/output_file.h"
#include "base/temp_dir.h"
#include "base/temp_file.h"

namespace {

// One name for one file: the directory resolved (links, "..", "."), then the
// last component. A directory that does not exist is taken as written; the
// image's own load then fails.
std::string FileKey(const std::string& path) {
  g_autofree gchar* dir = g_path_get_dirname(path.c_str());
  g_autofree gchar* base = g_path_get_basename(path.c_str());
  g_autofree gchar* resolved = realpath(dir, nullptr);
  if (!resolved) resolved = g_canonicalize_filename(dir, nullptr);
  return std::string(resolved) + "/" + base;
}

}  // namespace

std::string BatchOutputName(const std::string& image, const std::string& outputdir) {
  if (!outputdir.empty()) {
    g_autofree gchar* base = g_path_get_basename(BatchOutputName(image).c_str());
    g_autofree gchar* path = g_build_filename(outputdir.c_str(), base, nullptr);
    return path;
  }
  // A name whose only dots lead it (".png", a hidden file) has no
  // extension: cut there it would give "-targetted.tif", which other
  // programs read as an option. Every output ends in ".tif", also for an
  // image without an extension.
  g_autofree gchar* base = g_path_get_basename(image.c_str());
  const std::string_view name(base);
  const std::size_t stem = name.find_first_not_of('.');
  if (stem == std::string_view::npos || name.find('.', stem) == std::string_view::npos)
    return image + "-targetted.tif";
  return BuildFilename(image, "-targetted", "tif");
}

std::string BatchLinkName(const std::string& image, const std::string& outputdir) {
  const std::string output = BatchOutputName(image, outputdir);
  return output.substr(0, output.size() - std::strlen("tif")) + "icc";
}

void CheckOutputNames(const std::vector<std::string>& images, const std::string& outputdir, bool savelink) {
  std::map<std::string, std::size_t> inputs, outputs;
  for (std::size_t i = 0; i < images.size(); ++i) inputs.emplace(FileKey(images[i]), i);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string output = BatchOutputName(images[i], outputdir);
    const std::string key = FileKey(output);
    if (auto [at, added] = outputs.emplace(key, i); !added) {
      const std::string& earlier = images[at->second];
      if (earlier == images[i])
        throw VL_Error(images[i] + " is named twice: both would be written to " + output);
      throw VL_Error(earlier + " and " + images[i] + " would both be written to " + output);
    }
    if (auto at = inputs.find(key); at != inputs.end())
      throw VL_Error(images[i] + " would be written over " + images[at->second] +
                     ", another image of this run");
    // Two images with one devicelink's name have one output's name too.
    if (!savelink) continue;
    if (auto at = inputs.find(FileKey(BatchLinkName(images[i], outputdir))); at != inputs.end())
      throw VL_Error(images[i] + "'s devicelink would be written over " + images[at->second] +
                     ", another image of this run");
  }
  // Made only once the names are known not to clash; the mode is the one
  // mkdir gives, what the umask leaves of 0777.
  if (!outputdir.empty() && g_mkdir_with_parents(outputdir.c_str(), 0777) != 0)
    throw VL_Error("Can't create the output folder " + outputdir + ": " + g_strerror(errno));
  for (const auto& image : images) {
    OutputFile::CheckCreatable(BatchOutputName(image, outputdir));
    if (savelink) OutputFile::CheckCreatable(BatchLinkName(image, outputdir));
  }
}

bool IsOutputTemporary(std::string_view name) {
  for (const std::string_view ending : {"-targetted.tif.", "-targetted.icc."}) {
    if (name.size() < 1 + 1 + ending.size() + 6 || name[0] != '.') continue;
    const std::string_view stem = name.substr(0, name.size() - 6);
    if (stem.ends_with(ending) && IsTemporaryName(name, stem)) return true;
  }
  return false;
}

void RemoveAbandonedOutputs(const std::vector<std::string>& images, const std::string& outputdir) {
  std::set<std::string> folders;
  for (const auto& image : images) {
    g_autofree gchar* folder = g_path_get_dirname(BatchOutputName(image, outputdir).c_str());
    folders.insert(folder);
  }
  for (const auto& folder : folders) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    RemoveAbandoned(fd, IsOutputTemporary);
    close(fd);
  }
}
