#include "app/batch.h"

#include "app/options.h"
#include "app/output_names.h"
#include "app/parallel_batch.h"
#include "app/progress_text.h"
#include "app/vl_core.h"
#include "cms/profile.h"
#include "devicelink/apply_link.h"
#include "devicelink/device_link.h"
#include "devicelink/profile_roles.h"
#include "devicelink/src_image.h"

void ProcessImage(VL_Core& core, const char* filename, Progress* progress) {
  Temp_SrcImage image(core, filename, progress);
  Temp_DeviceLink devicelink(core, image, progress);
  WriteConvertedImage(core, filename, devicelink.GetFilename(), BatchOutputName(filename),
                      progress);
}

void RunBatch(VL_Core& core, const std::vector<std::string>& images, const CommandLine& line,
              const char* invocation) {
  CheckOutputNames(images);
  OpenOutputProfile(core);

  const int jobs = line.jobs == 1 ? 1 : BatchJobs(line.jobs, images.size());
  if (jobs > 1) {
    RunParallelBatch(invocation ? invocation : "vellumine", line.applied, images, jobs);
    return;
  }

  ProgressText progress;
  for (const auto& image : images) ProcessImage(core, image.c_str(), &progress);
}
