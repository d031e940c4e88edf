// Pipeline benchmark helper, driven by bench/run_pipeline.sh.
//
//   bench_pipeline make WIDTH HEIGHT OUT.tif    16-bit RGB test image
//   bench_pipeline convert IN.tif OUT.tif LINK  loader, colour stage, writer
//   bench_pipeline copy IN.tif OUT.tif          loader and writer only
//   bench_pipeline maxdiff A.tif B.tif          largest sample difference
//
// convert and copy print "seconds S rssanon_peak_kib K": the wall time of the
// conversion and the peak of the process's anonymous resident memory, sampled
// from /proc/self/status (file pages that libtiff maps are not counted).

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "imagesource/cms_stage.h"
#include "imagesource/tiff_loader.h"
#include "imagewriter/tiff_saver.h"
#include "bench/rss_peak.h"

namespace {

class RssAnonSampler {
public:
  RssAnonSampler() : thread([this] {
    while (!stop.load()) {
      Note();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  })
  {
  }
  ~RssAnonSampler()
  {
    stop = true;
    thread.join();
  }
  long Peak()
  {
    Note();
    return peak.load();
  }

private:
  void Note()
  {
    const long now = RssAnonKiB();
    long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<long> peak{0};
  std::thread thread;
};

int Make(int width, int height, const char* path)
{
  TIFF* tiff = TIFFOpen(path, "w");
  if (!tiff)
    return 1;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 3);
  std::uint32_t noise = 12345;
  // Smooth hue and lightness sweeps with a little noise: every part of the
  // RGB cube occurs, and neighbouring pixels differ, so no colour cache helps.
  for (int y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / std::max(height - 1, 1);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / std::max(width - 1, 1);
      const double channel[3] = {u, v, 0.5 + 0.5 * std::sin(6.283 * (u + v) * 3.0)};
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double value = channel[c] * 64000.0 + (noise >> 22);
        row[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint16_t>(std::min(value, 65535.0));
      }
    }
    if (TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) != 1) {
      TIFFClose(tiff);
      return 1;
    }
  }
  TIFFClose(tiff);
  return 0;
}

int Run(const char* in, const char* out, const char* linkpath)
{
  RssAnonSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<CMSProfile> link;
  std::unique_ptr<CMSTransform> transform;
  std::unique_ptr<ImageSource> chain = std::make_unique<ImageSource_TIFF>(in);
  if (linkpath) {
    link = std::make_unique<CMSProfile>(linkpath);
    transform = std::make_unique<CMSTransform>(link.get(), 0);
    chain = std::make_unique<ImageSource_CMS>(std::move(chain), transform.get());
    chain->SetEmbeddedProfile(nullptr, false);
  }
  {
    TIFFSaver saver(out, chain.get(), true);
    saver.Save();
  }
  chain.reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.3f rssanon_peak_kib %ld\n", seconds, sampler.Peak());
  return 0;
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, spp = 0;
  TIFF* tiff = nullptr;
};

bool Open(const char* path, Image& image)
{
  image.tiff = TIFFOpen(path, "r");
  if (!image.tiff)
    return false;
  TIFFGetField(image.tiff, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(image.tiff, TIFFTAG_IMAGELENGTH, &image.height);
  TIFFGetFieldDefaulted(image.tiff, TIFFTAG_BITSPERSAMPLE, &image.bits);
  TIFFGetFieldDefaulted(image.tiff, TIFFTAG_SAMPLESPERPIXEL, &image.spp);
  return true;
}

int MaxDiff(const char* a, const char* b)
{
  Image x, y;
  if (!Open(a, x) || !Open(b, y))
    return 1;
  if (x.width != y.width || x.height != y.height || x.spp != y.spp || x.bits != 16 || y.bits != 16) {
    std::fprintf(stderr, "maxdiff: %s and %s differ in size, samples or depth\n", a, b);
    return 1;
  }
  const std::size_t length = static_cast<std::size_t>(x.width) * x.spp;
  std::vector<std::uint16_t> rx(length), ry(length);
  int worst = 0;
  double total = 0;
  for (std::uint32_t row = 0; row < x.height; ++row) {
    if (TIFFReadScanline(x.tiff, rx.data(), row, 0) != 1 || TIFFReadScanline(y.tiff, ry.data(), row, 0) != 1)
      return 1;
    for (std::size_t i = 0; i < length; ++i) {
      const int d = std::abs(int(rx[i]) - int(ry[i]));
      worst = std::max(worst, d);
      total += d;
    }
  }
  std::printf("max %d mean %.3f\n", worst, total / (double(length) * x.height));
  TIFFClose(x.tiff);
  TIFFClose(y.tiff);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "make" && argc == 5)
      return Make(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (command == "convert" && argc == 5)
      return Run(argv[2], argv[3], argv[4]);
    if (command == "copy" && argc == 4)
      return Run(argv[2], argv[3], nullptr);
    if (command == "maxdiff" && argc == 4)
      return MaxDiff(argv[2], argv[3]);
  } catch (const VL_Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_pipeline make W H OUT | convert IN OUT LINK | copy IN OUT | maxdiff A B\n");
  return 2;
}
