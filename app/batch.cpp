#include "app/batch.h"

#include "app/vl_core.h"
#include "devicelink/apply_link.h"
#include "devicelink/device_link.h"
#include "devicelink/src_image.h"

void ProcessImage(VL_Core& core, const char* filename, Progress* progress) {
  Temp_SrcImage image(core, filename, progress);
  Temp_DeviceLink devicelink(core, image, progress);
  WriteConvertedImage(core, filename, devicelink.GetFilename(),
                      BuildFilename(filename, "-targetted", "tif"), progress);
}
