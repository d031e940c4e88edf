#include "app/batch.h"

#include <cstdio>
#include <limits>
#include <string>

#include "app/hot_folder.h"
#include "app/options.h"
#include "app/output_names.h"
#include "app/parallel_batch.h"
#include "app/progress_text.h"
#include "base/printable_text.h"
#include "workflow/vl_core.h"
#include "cms/profile.h"
#include "workflow/apply_link.h"
#include "workflow/device_link.h"
#include "workflow/difference_map.h"
#include "workflow/ink_controls.h"
#include "workflow/profile_roles.h"
#include "workflow/src_image.h"
#include "workflow/viewing_conditions.h"
#include "pipeline/difference_figures.h"

void ProcessImage(VL_Core& core, const char* filename, Progress* progress, bool report,
                  const std::string& outputdir) {
  Temp_SrcImage image(core, filename, progress);
  Temp_DeviceLink devicelink(core, image, progress);
  if (!WriteConvertedImage(core, filename, devicelink.GetFilename(), BatchOutputName(filename, outputdir),
                           progress, devicelink.ImageIdentity()) ||
      !report)
    return;
  DifferenceMap map(core, filename, devicelink.GetFilename());
  if (progress) progress->SetMessage(kDifferenceMessage);
  const std::optional<DifferenceFigures> figures = difference_figures_from_imagesource(*map.Get(), progress);
  if (!figures) return;
  // One write for the line, so that it is never split among other output.
  const std::string line = PrintableText(filename) + ": " + figures->Text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void RunBatch(VL_Core& core, const std::vector<std::string>& images, const CommandLine& line,
              const char* invocation) {
  if (!line.watchdir.empty() && !images.empty())
    throw VL_Error("--watch takes no image names: it processes what comes into its folder");
  CheckOutputNames(images, line.outputdir);
  const int targetspace = OpenOutputProfile(core)->GetColourSpace();
  CheckViewingConditionSettings(core);
  OutputCompression(core);
  CheckInkSettings(core);
  // Said once for the run: the images' own processes are told "none".
  std::vector<std::string> options = line.applied;
  if (DropInkControlsUnlessCMYK(core, targetspace))
    options.insert(options.end(), {"--ink-limit", "0", "--black", ""});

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
  for (const auto& image : images) ProcessImage(core, image.c_str(), &progress, line.report, line.outputdir);
}
