/*
 * Chains a horizontal reduction into a vertical one and hands out the latter's rows, so the
 * vertical stage works on rows already cut to the new width.
 */
#include "pipeline/downsample.h"

#include "pipeline/hdownsample.h"
#include "pipeline/vdownsample.h"

ImageSource_Downsample::ImageSource_Downsample(std::unique_ptr<ImageSource>&& upstream, int newwidth,
                                               int newheight)
  : ImageSource(upstream.get())
{
  std::unique_ptr<ImageSource> horizontal =
      std::make_unique<ImageSource_HDownsample>(std::move(upstream), newwidth);
  std::unique_ptr<ImageSource> vertical;
  try {
    vertical = std::make_unique<ImageSource_VDownsample>(std::move(horizontal), newheight);
  } catch (...) {
    // The vertical stage did not take the horizontal one, which holds the
    // caller's upstream: hand that back before failing.
    upstream = static_cast<ImageSource_HDownsample&>(*horizontal).ReleaseSource();
    throw;
  }
  // The base was set up from the upstream, so the reduced geometry is taken from the finished
  // chain, whose stages may have clamped the requested size.
  width = vertical->width;
  height = vertical->height;
  xres = vertical->xres;
  yres = vertical->yres;
  randomaccess = vertical->randomaccess;
  source = std::move(vertical);
}

ImageSource_Downsample::~ImageSource_Downsample() = default;

ISSample* ImageSource_Downsample::GetRow(int row)
{
  return source->GetRow(row);
}
