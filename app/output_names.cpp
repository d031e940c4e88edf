#include "app/output_names.h"

#include <cstdlib>
#include <map>
#include <memory>

#include <glib.h>

#include "base/error.h"
#include "devicelink/temp_file.h"

namespace {

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

// One name for one file: the directory resolved (links, "..", "."), then the
// last component. A directory that does not exist is taken as written; the
// image's own load then fails.
std::string FileKey(const std::string& path) {
  GText dir(g_path_get_dirname(path.c_str()));
  GText base(g_path_get_basename(path.c_str()));
  std::string resolved;
  if (char* real = realpath(dir.get(), nullptr)) {
    resolved = real;
    std::free(real);
  } else {
    resolved = GText(g_canonicalize_filename(dir.get(), nullptr)).get();
  }
  return resolved + "/" + base.get();
}

}  // namespace

std::string BatchOutputName(const std::string& image) {
  return BuildFilename(image, "-targetted", "tif");
}

void CheckOutputNames(const std::vector<std::string>& images) {
  std::map<std::string, std::size_t> inputs, outputs;
  for (std::size_t i = 0; i < images.size(); ++i) inputs.emplace(FileKey(images[i]), i);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string output = BatchOutputName(images[i]);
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
  }
}
