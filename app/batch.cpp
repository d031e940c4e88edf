#include "app/batch.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/hot_folder.h"
#include "app/json_report.h"
#include "app/options.h"
#include "app/output_names.h"
#include "app/parallel_batch.h"
#include "app/progress_text.h"
#include "base/error.h"
#include "base/output_file.h"
#include "base/printable_text.h"
#include "base/stopwatch.h"
#include "base/temp_dir.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "formats/loader_factory.h"
#include "workflow/apply_link.h"
#include "workflow/conversion_recipe.h"
#include "workflow/device_link.h"
#include "workflow/difference_map.h"
#include "workflow/link_cache.h"
#include "workflow/src_image.h"
#include "pipeline/difference_figures.h"

namespace {

// The target's description and path as the report gives them; "" for what
// cannot be read (its failure is the image's own, said elsewhere).
void DescribeTarget(VL_Core& core, const ConversionRecipe& recipe, ImageReport& summary) {
  summary.targetpath = recipe.target.name;
  try {
    const std::unique_ptr<CMSProfile> target = recipe.OpenTarget(core);
    summary.targetdescription = target->GetDescription();
    if (const char* path = target->GetFilename()) summary.targetpath = path;
  } catch (const std::exception&) {
  }
}

void WriteReportLine(const std::string& line) {
  // One write for the line, so that it is never split among other output.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Convert(VL_Core& core, const ConversionRecipe& recipe, const char* filename, Progress* progress,
             ReportFormat report, const std::string& outputdir, ImageReport& summary) {
  Stopwatch clock;
  Temp_SrcImage image(core, recipe, progress);
  // The digest is taken while the copy is written, and told apart from it.
  summary.digest = image.DigestSeconds();
  summary.stage = std::max(0.0, clock.Lap() - summary.digest);
  Temp_DeviceLink devicelink(core, recipe, image, progress);
  const Temp_Gamut* gamut = image.ExistingGamut();
  summary.gamut = gamut ? gamut->Seconds() : 0;
  // The devicelink's step holds the gamut's when that was made for it.
  const double linkstep = clock.Lap();
  summary.link = devicelink.FromCache() ? 0 : std::max(0.0, linkstep - summary.gamut);
  const std::string output = BatchOutputName(filename, outputdir);
  // The report is measured in the pass that writes the output.
  std::optional<DifferenceReport> measured;
  if (report != ReportFormat::None) measured.emplace(core, recipe);
  // The devicelink is kept only with the output it made: it is written
  // first and takes its name once the output has its own.
  std::optional<OutputFile> link;
  if (recipe.savelink) {
    link.emplace(BatchLinkName(filename, outputdir));
    link->WriteBytes(devicelink.DescribedBytes());
  }
  if (!WriteConvertedImage(core, recipe, devicelink.GetFilename(), output, OutputFormat::TIFF, progress,
                           devicelink.ImageIdentity(), measured ? &*measured : nullptr))
    return;
  if (link) link->Commit();
  if (report == ReportFormat::None) return;
  summary.convert = clock.Lap();
  const std::optional<DifferenceFigures> figures = measured->Figures();
  if (!figures) throw VL_Error("The report missed part of " + std::string(filename));
  summary.measure = clock.Lap();
  if (report == ReportFormat::JSON) {
    summary.output = output;
    summary.figures = &*figures;
    summary.cachekey = devicelink.CacheKey();
    summary.tiffgamut = !gamut ? ToolUse::Skipped : gamut->FromCache() ? ToolUse::Cached : ToolUse::Ran;
    summary.collink = devicelink.FromCache() ? ToolUse::Cached : ToolUse::Ran;
    WriteReportLine(JSONReportLine(summary));
  } else {
    WriteReportLine(PrintableText(filename) + ": " + figures->Text() + "\n");
  }
}

}  // namespace

void ProcessImage(VL_Core& core, const ConversionRecipe& runrecipe, const char* filename, Progress* progress,
                  ReportFormat report, const std::string& outputdir) {
  ImageReport summary;
  summary.name = filename;
  summary.recipe = &runrecipe;
  try {
    const ConversionRecipe recipe = runrecipe.ForImage(filename);
    if (report == ReportFormat::JSON) DescribeTarget(core, recipe, summary);
    Convert(core, recipe, filename, progress, report, outputdir, summary);
  } catch (const std::exception& error) {
    // A log of the run has a line for every image, the failed ones too.
    if (report == ReportFormat::JSON) {
      summary.error = error.what();
      summary.output.clear();
      summary.figures = nullptr;
      WriteReportLine(JSONReportLine(summary));
    }
    throw;
  }
}

void RunBatch(VL_Core& core, const std::vector<std::string>& images, const CommandLine& line,
              const char* invocation) {
  if (!line.watchdir.empty() && !images.empty())
    throw VL_Error("--watch takes no image names: it processes what comes into its folder");
  ConversionRecipe recipe = ConversionRecipe::FromSettings(core);
  // The hot folder makes and checks its output folder itself.
  if (line.watchdir.empty()) CheckOutputNames(images, line.outputdir, recipe.savelink);
  const int targetspace = recipe.CheckForBatch(core);
  // All of them before the first is converted: a run that would stop at its
  // tenth image leaves nothing half done.
  for (const auto& image : images) imagesource_check_file(image.c_str());
  // Said once for the run: the images' own processes are told "none".
  std::vector<std::string> options = line.applied;
  if (recipe.DropInkUnlessCMYK(targetspace))
    options.insert(options.end(), {"--ink-limit", "0", "--black", ""});
  // A cache folder refused is said once here, not again by every image's
  // process.
  if (core.useLinkCache && DeviceLinkCache(core).Refused()) {
    core.useLinkCache = false;
    options.emplace_back("--no-cache");
  }

  // What runs ended by a SIGKILL or a crash left behind.
  PrivateTempDir::RemoveAbandoned();
  RemoveAbandonedOutputs(images, line.outputdir);

  if (!line.watchdir.empty()) {
    // However many images there are now, more may come.
    RunHotFolder(invocation ? invocation : "vellumine", options, line.watchdir, line.outputdir,
                 BatchJobs(line.jobs, std::numeric_limits<int>::max()));
    return;
  }
  const int jobs = line.jobs == 1 ? 1 : BatchJobs(line.jobs, images.size());
  if (jobs > 1) {
    RunParallelBatch(invocation ? invocation : "vellumine", options, images, jobs);
    return;
  }

  ProgressText progress;
  const ReportFormat report = !line.report ? ReportFormat::None
                              : line.json  ? ReportFormat::JSON
                                           : ReportFormat::Text;
  for (const auto& image : images) ProcessImage(core, recipe, image.c_str(), &progress, report, line.outputdir);
}
