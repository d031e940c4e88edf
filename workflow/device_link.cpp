#include "workflow/device_link.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "base/command_runner.h"
#include "workflow/profile_roles.h"
#include "workflow/src_image.h"
#include "workflow/viewing_conditions.h"

namespace {

std::string Setting(VL_Core& core, const char* name) {
  const char* value = core.settings.GetString(name);
  return value ? value : "";
}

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
  if (!word.empty()) words.push_back(word);
  return words;
}

std::chrono::seconds ArgyllTimeout(VL_Core& core) {
  int seconds = core.settings.GetInt("ToolTimeout_Argyll");
  return std::chrono::seconds(seconds > 0 ? seconds : 0);
}

// The step's message, with how the tool failed.
std::string FailureMessage(const char* message, const ToolCommand& command) {
  if (command.failure.empty()) return message;
  return std::string(message) + ": " + command.failure;
}

}  // namespace

Temp_Gamut::Temp_Gamut(VL_Core& core, Temp_SrcImage& image, Progress* progress)
    : TempFile(&core, "vlmn", nullptr) {
  const std::string imagepath = image.GetFilename();
  SetFilename(BuildFilename(imagepath, "", "gam"));
  const std::string profilepath = image.GetSrcProfile()->GetFilename();

  CheckViewingConditionSettings(core);
  const std::string tool = Setting(core, "ArgyllPath_TIFFGamut");
  const std::string sourcevc = Setting(core, "SourceVC");
  std::string filter;
  ToolCommand command;
  command.argv = {tool, "-ia", "-pj"};
  if (core.settings.GetInt("GamutReduce")) {
    // The options dialog's range; the settings file may hold anything.
    int percent = std::clamp(core.settings.GetInt("GamutReducePercent"), 1, 99);
    filter = "-f " + std::to_string(percent);
    command.argv.push_back("-f");
    command.argv.push_back(std::to_string(percent));
  }
  for (auto& word : ViewingConditionArguments("-c", sourcevc)) command.argv.push_back(std::move(word));
  command.argv.push_back(profilepath);
  command.argv.push_back(imagepath);
  command.timeout = ArgyllTimeout(core);
  command.output = GetFilename();

  size_t length = tool.size() + filter.size() + sourcevc.size() + profilepath.size() +
                  imagepath.size() + 28;
  std::fprintf(stderr, "Allocating %zu bytes for tiffgamut command\n", length);
  std::fflush(stderr);

  if (RunToolAndWait(command, progress, "Analyzing image gamut\nplease wait...", false) != 0)
    throw VL_Error(FailureMessage("Gamut generation failed", command));
}

Temp_DeviceLink::Temp_DeviceLink(VL_Core& core, Temp_SrcImage& image, Progress* progress)
    : TempFile(&core, "vlmn", nullptr), fittedto(image.ImageIdentity()) {
  CheckViewingConditionSettings(core);
  const std::string imagepath = image.GetFilename();
  SetFilename(BuildFilename(imagepath, "_dl", "icc"));
  const std::string srcprofile = image.GetSrcProfile()->GetFilename();
  const std::string gamutpath = image.GetGamut(progress)->GetFilename();

  std::unique_ptr<CMSProfile> destination = OpenOutputProfile(core);
  Temp_DestProfile destcopy(core, destination.get());
  const std::string dstprofile = destcopy.GetFilename();

  const std::string tool = Setting(core, "ArgyllPath_ICCLink");
  const std::string gamutmode = Setting(core, "GamutMode");
  const std::string sourcevc = Setting(core, "SourceVC");
  const std::string destvc = Setting(core, "DestVC");
  ToolCommand command;
  command.argv.push_back(tool);
  for (auto& word : SplitWords(gamutmode)) command.argv.push_back(std::move(word));
  command.argv.insert(command.argv.end(), {gamutpath, "-ip"});
  for (auto& word : ViewingConditionArguments("-c", sourcevc)) command.argv.push_back(std::move(word));
  for (auto& word : ViewingConditionArguments("-d", destvc)) command.argv.push_back(std::move(word));
  command.argv.insert(command.argv.end(), {srcprofile, dstprofile, GetFilename()});
  command.timeout = ArgyllTimeout(core);
  command.output = GetFilename();

  size_t length = tool.size() + gamutmode.size() + gamutpath.size() + sourcevc.size() +
                  destvc.size() + srcprofile.size() + dstprofile.size() +
                  std::string(GetFilename()).size() + 35;
  std::fprintf(stderr, "Allocating %zu bytes for icclink command\n", length);
  std::fflush(stderr);
  destination.reset();

  const char* message =
      "Building custom devicelink profile.\nThis can take a while -\nPlease be patient!";
  if (RunToolAndWait(command, progress, message, true) != 0)
    throw VL_Error(FailureMessage("DeviceLink generation failed", command));
}
