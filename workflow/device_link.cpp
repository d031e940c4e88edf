/*
 * Runs tiffgamut and collink for a staged image, or takes their results from the devicelink cache.
 * Temp_DeviceLink composes the collink command and its key first; on a cache miss it has the image
 * make its gamut, runs collink and stores a usable result. Temp_Gamut does the same for tiffgamut
 * through PlanGamut, which can also give the key of a gamut that does not exist yet. The
 * devicelink's key is built on the gamut's key, so a cached devicelink can be used without running
 * either tool.
 */
#include "workflow/device_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/stopwatch.h"
#include "workflow/conversion_recipe.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "base/command_runner.h"
#include "workflow/link_cache.h"
#include "workflow/profile_roles.h"
#include "workflow/ink_controls.h"
#include "workflow/src_image.h"
#include "workflow/viewing_conditions.h"

namespace {

// Runs of blanks give no empty words: "-ql -g " becomes "-ql" and "-g". Quotes have no meaning
// here, so a word cannot contain a blank.
std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word of a text that does not end in a blank, such as "-G" in "-qm -G".
  if (!word.empty()) words.push_back(word);
  return words;
}

// A recipe need not come from FromSettings, so a negative timeout is turned into 0 here too.
std::chrono::seconds ArgyllTimeout(const ConversionRecipe& recipe) {
  return std::chrono::seconds(recipe.tooltimeout > 0 ? recipe.tooltimeout : 0);
}

// What a RIP's or an editor's list of profiles shows for a saved
// devicelink: the photo it was fitted to, the two profiles and the options
// it was made with.
std::string LinkDescription(const std::string& image, const std::string& source,
                            const std::string& destination, const std::vector<std::string>& options) {
  // Only the file name goes in, not its folders. The result reads like "photo.tif: A to B (collink
  // -qm -G -ip)".
  g_autofree gchar* name = g_path_get_basename(image.c_str());
  std::string text = PrintableText(name) + ": " + PrintableText(source, kDescriptionLimit) + " to " +
                     PrintableText(destination, kDescriptionLimit) + " (collink";
  for (const std::string& option : options) text += " " + PrintableText(option);
  return text + ")";
}

// The step's message, with how the tool failed.
std::string FailureMessage(const char* message, const ToolCommand& command) {
  // The reason is added only when there is one, so the message never ends in a bare colon.
  if (command.failure.empty()) return message;
  return std::string(message) + ": " + command.failure;
}

// tiffgamut's run for `image`, writing `output`, with the figure of its
// "Allocating" line and, when `cache` is on, its cache key.
struct GamutRun {
  ToolCommand command;
  // Only a figure for the trace line; no buffer is sized with it.
  std::size_t length = 0;
  // Empty when the cache is off, which Temp_Gamut takes as the sign to neither look up nor store.
  std::string key;
};

// Composes the command without running it, so that GamutKey can have the key alone. `output` goes
// only into command.output: it is not a word of the command and does not enter the key.
GamutRun PlanGamut(const ConversionRecipe& recipe, Temp_SrcImage& image, const std::string& output,
                   const DeviceLinkCache& cache) {
  const std::string imagepath = image.GetFilename();
  const std::string profilepath = image.GetSrcProfile(recipe)->GetFilename();
  const std::string& tool = recipe.tiffgamut;
  const std::string& sourcevc = recipe.sourcevc;
  std::string filter;
  GamutRun run;
  ToolCommand& command = run.command;
  command.argv = {tool, "-ia", "-pj"};
  if (recipe.gamutreduce) {
    const int percent = recipe.gamutreducepercent;
    filter = "-f " + std::to_string(percent);
    command.argv.push_back("-f");
    command.argv.push_back(std::to_string(percent));
  }
  for (auto& word : ViewingConditionArguments("-c", sourcevc)) command.argv.push_back(std::move(word));
  command.argv.push_back(profilepath);
  command.argv.push_back(imagepath);
  command.timeout = ArgyllTimeout(recipe);
  command.output = output;
  run.length = tool.size() + filter.size() + sourcevc.size() + profilepath.size() + imagepath.size() + 28;

  if (cache.Enabled()) {
    // The temporary paths are handed over with fixed names and their contents enter as digests, so
    // that the same image and options can give the same key in another run, where the paths
    // differ.
    CacheKey key("gamut");
    key.AddTool(tool);
    key.AddDigest("image copy", image.CopyDigest());
    key.AddDigest("source profile", ProfileDigest(profilepath));
    key.AddCommand(command.argv, {{imagepath, "image copy"}, {profilepath, "source profile"}});
    run.key = key.Digest();
  }
  return run;
}

// The key of the gamut `image` has, or would be given now.
std::string GamutKey(const ConversionRecipe& recipe, Temp_SrcImage& image, const DeviceLinkCache& cache) {
  // A gamut already made keeps the key it was made with. Otherwise the key is planned just as
  // Temp_Gamut would plan it, so the two agree.
  if (const Temp_Gamut* gamut = image.ExistingGamut()) return gamut->CacheKey();
  return PlanGamut(recipe, image, BuildFilename(image.GetFilename(), "", "gam"), cache).key;
}

// Tests only that something was written; the gamut itself is not parsed.
bool Whole(const std::vector<std::uint8_t>& content) { return !content.empty(); }

// Whether `content` opens as a devicelink from colour space `from` to `to`:
// what the conversion will need of it.
bool LinksSpaces(const std::vector<std::uint8_t>& content, int from, int to) {
  // Bytes that do not open as a profile answer false instead of raising an error. A link from RGB
  // to RGB is refused as well when the target is CMYK.
  try {
    CMSProfile link(content.data(), content.size());
    return link.IsDeviceLink() && link.GetColourSpace() == from && link.GetDeviceLinkOutputSpace() == to;
  } catch (const VL_Error&) {
    return false;
  }
}

// What a tool wrote. Throws VL_Error("Can't read PATH: REASON").
std::vector<std::uint8_t> FileBytes(const char* path) {
  // Takes the error number as an argument, so errno is read right after the call that failed,
  // before building the message can change it.
  const auto failure = [path](int error) {
    return VL_Error(std::string("Can't read ") + path + ": " + g_strerror(error));
  };
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<FILE, Closer> file(std::fopen(path, "rb"));
  if (!file) throw failure(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  // fread gives 0 both at the end and on an error, hence the ferror test after the loop. An empty
  // file is no error here: it gives an empty vector, which the callers test for.
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  if (std::ferror(file.get())) throw failure(errno);
  return bytes;
}

}  // namespace

Temp_Gamut::Temp_Gamut(VL_Core& core, const ConversionRecipe& recipe, Temp_SrcImage& image, Progress* progress)
    : TempFile(&core, "vlmn") {
  const Stopwatch clock;
  // The command carries no output name, so this has to be the name tiffgamut derives from the
  // image's own. Temp_DeviceLink builds the same name for collink.
  SetFilename(BuildFilename(image.GetFilename(), "", "gam"));
  DeviceLinkCache cache(core);
  GamutRun run = PlanGamut(recipe, image, GetFilename(), cache);
  key = run.key;
  if (!key.empty()) {
    if (auto found = cache.Find(key + ".gamut", Whole)) {
      // Written under the name tiffgamut would have used, so whoever reads the gamut need not know
      // where it came from.
      WriteStagedFile(GetFilename(), *found);
      cached = true;
      seconds = clock.Seconds();
      return;
    }
  }

  Trace() << "Allocating " << run.length << " bytes for tiffgamut command" << std::endl;

  if (RunToolAndWait(run.command, progress, "Analyzing image gamut\nplease wait...", false) != 0)
    throw VL_Error(FailureMessage("Gamut generation failed", run.command));
  if (!key.empty()) {
    // Read back only to be cached. A tool that reports success but leaves an empty file gets
    // nothing stored; a file that cannot be read throws here.
    const std::vector<std::uint8_t> made = FileBytes(GetFilename());
    if (Whole(made)) cache.Store(key + ".gamut", made);
  }
  seconds = clock.Seconds();
}

Temp_DeviceLink::Temp_DeviceLink(VL_Core& core, const ConversionRecipe& recipe, Temp_SrcImage& image,
                                 Progress* progress)
    : TempFile(&core, "vlmn"), fittedto(image.ImageIdentity()) {
  const std::string imagepath = image.GetFilename();
  SetFilename(BuildFilename(imagepath, "_dl", "icc"));
  const std::string srcprofile = image.GetSrcProfile(recipe)->GetFilename();
  // The gamut's own name, before it exists: a devicelink found in the cache
  // needs no gamut at all.
  const std::string gamutpath = BuildFilename(imagepath, "", "gam");

  std::unique_ptr<CMSProfile> destination;
  try {
    destination = recipe.OpenTarget(core);
  } catch (const VL_Error&) {
    // Reported once the gamut is made, which the image keeps for the next
    // attempt.
    image.GetGamut(recipe, progress);
    // Passes on the target's error, unless making the gamut threw first: then that error goes out
    // instead.
    throw;
  }
  // The copy is a local of the whole constructor because collink reads its file; it must not go
  // before the tool has ended.
  Temp_DestProfile destcopy(core, destination.get());
  const std::string dstprofile = destcopy.GetFilename();

  const std::string& tool = recipe.collink;
  const std::string& gamutmode = recipe.gamutmode;
  const std::string& sourcevc = recipe.sourcevc;
  const std::string& destvc = recipe.destvc;
  const std::vector<std::string> ink =
      InkArguments(recipe.inklimit, recipe.blackgeneration, destination->GetColourSpace());
  ToolCommand command;
  command.argv.push_back(tool);
  for (auto& word : SplitWords(gamutmode)) command.argv.push_back(std::move(word));
  // The gamut path follows the mode words directly because it is the argument of their last one,
  // "-g" or "-G". A word put in between would break the command.
  command.argv.insert(command.argv.end(), {gamutpath, "-i" + recipe.intent});
  for (auto& word : ViewingConditionArguments("-c", sourcevc)) command.argv.push_back(std::move(word));
  for (auto& word : ViewingConditionArguments("-d", destvc)) command.argv.push_back(std::move(word));
  command.argv.insert(command.argv.end(), ink.begin(), ink.end());
  // Named in the description: every option, the gamut file's passing name aside.
  std::vector<std::string> options;
  for (std::size_t i = 1; i < command.argv.size(); ++i)
    if (command.argv[i] != gamutpath) options.push_back(command.argv[i]);
  // Read from the staged file rather than the recipe, as an embedded profile may have taken the
  // place of the recipe's source.
  const CMSProfile staged(srcprofile.c_str());
  description = LinkDescription(image.GetImageName(), staged.GetDescription(),
                                destination->GetDescription(), options);
  // Added after the options were collected, which keeps these temporary paths out of the
  // description.
  command.argv.insert(command.argv.end(), {srcprofile, dstprofile, GetFilename()});
  command.timeout = ArgyllTimeout(recipe);
  command.output = GetFilename();

  DeviceLinkCache cache(core);
  const int from = staged.GetColourSpace();
  const int to = destination->GetColourSpace();
  // The same test serves a cached devicelink and a fresh one. It holds the two colour spaces by
  // value, so it still works once `destination` is released.
  const auto usable = [from, to](const std::vector<std::uint8_t>& content) {
    return LinksSpaces(content, from, to);
  };
  if (cache.Enabled()) {
    // Every word of the command counts, so an option added to it later
    // tells its devicelinks apart without being named here.
    ::CacheKey linkkey("devicelink");
    linkkey.AddTool(tool);
    // The gamut's key stands in for its content, so the devicelink can be looked up before any
    // gamut is made.
    linkkey.AddDigest("gamut", GamutKey(recipe, image, cache));
    linkkey.AddDigest("destination profile", ProfileDigest(dstprofile));
    linkkey.AddCommand(command.argv, {{gamutpath, "gamut"},
                                      {srcprofile, "source profile"},
                                      {dstprofile, "destination profile"},
                                      {GetFilename(), "devicelink"}});
    key = linkkey.Digest();
  }
  if (!key.empty()) {
    if (auto found = cache.Find(key + ".link", usable)) {
      WriteStagedFile(GetFilename(), *found);
      cached = true;
      return;
    }
  }
  // Needed before collink runs, which reads the file at gamutpath. A gamut the image already has
  // is not left out: its key went into linkkey above.
  image.GetGamut(recipe, progress);

  // As for tiffgamut, only a figure for the trace.
  size_t length = tool.size() + gamutmode.size() + gamutpath.size() + sourcevc.size() +
                  destvc.size() + srcprofile.size() + dstprofile.size() +
                  std::string(GetFilename()).size() + 35;
  for (const auto& word : ink) length += word.size() + 1;
  Trace() << "Allocating " << length << " bytes for icclink command" << std::endl;
  // No longer needed: collink reads the copy at dstprofile, and the description and colour space
  // were taken above.
  destination.reset();

  const char* message =
      "Building custom devicelink profile.\nThis can take a while -\nPlease be patient!";
  if (RunToolAndWait(command, progress, message, true) != 0)
    throw VL_Error(FailureMessage("DeviceLink generation failed", command));
  if (!key.empty()) {
    const std::vector<std::uint8_t> made = FileBytes(GetFilename());
    // Only a devicelink between the expected colour spaces is stored, so a bad result is not
    // offered to later runs.
    if (usable(made)) cache.Store(key + ".link", made);
  }
}

// Moves the file off the name derived from the image, which the next devicelink made for the same
// image would take as well.
void Temp_DeviceLink::SetAside() {
  const std::string aside = NewTempName() + "_dl.icc";
  if (g_rename(GetFilename(), aside.c_str()) != 0)
    throw VL_Error(std::string("Can't keep the devicelink: ") + g_strerror(errno));
  // Changed only after the rename worked; on failure the object still names the file where it is.
  SetFilename(aside);
}

// The description goes into the returned bytes, while the file stays as collink or the cache left
// it. As the constructor sets it before the cache lookup, a cached devicelink too is described by
// this photo and these options.
std::vector<std::uint8_t> Temp_DeviceLink::DescribedBytes() {
  const std::vector<std::uint8_t> bytes = FileBytes(GetFilename());
  // FileBytes accepts an empty file, so it is refused here, before there is a profile to describe.
  if (bytes.empty()) throw VL_Error(std::string("Can't read ") + GetFilename());
  return WithDescription(bytes, description);
}
