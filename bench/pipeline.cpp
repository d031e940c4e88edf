// Pipeline benchmark helper, driven by bench/run_pipeline.sh.
//
//   bench_pipeline make WIDTH HEIGHT OUT.tif    16-bit RGB test image
//   bench_pipeline convert IN.tif OUT.tif LINK  loader, colour stage, writer
//   bench_pipeline copy IN.tif OUT.tif          loader and writer only
//   bench_pipeline maxdiff A.tif B.tif          largest sample difference
//   bench_pipeline transform LINK IN.tif REF.tif
//       one thread's nanoseconds per pixel and the largest and mean sample
//       difference from REF (cctiff -p's output) of vellumine's devicelink
//       transform and of LittleCMS's with the flags that matter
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
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lcms2.h>
#include <tiffio.h>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/tiff/tiff_saver.h"
#include "bench/rss_peak.h"

namespace {

// Tracks the largest RssAnon seen while the object lives: a background thread samples every 2 ms,
// so a spike that rises and falls between two samples can go unrecorded.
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
    // The flag has to be set before the join, since the thread's loop ends only when it reads
    // true; the wait is then about one sleep at most.
    stop = true;
    thread.join();
  }
  long Peak()
  {
    // A last sample is taken on the caller's thread, so memory in use right now counts even if the
    // sampler is asleep. Note() can therefore run on two threads at once.
    Note();
    return peak.load();
  }

private:
  void Note()
  {
    const long now = RssAnonKiB();
    long seen = peak.load();
    // A failed exchange reloads seen, so a larger value from the other thread is never
    // overwritten. With now 500 and seen 400, if the other thread stores 600 first, seen becomes
    // 600 and the loop ends.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<long> peak{0};
  // Declared last because members are initialised in this order: the thread starts running in the
  // constructor and reads stop and peak at once.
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
    // v runs from 0 on the first row to 1 on the last; the max keeps a one-row image from dividing
    // by zero.
    const double v = static_cast<double>(y) / std::max(height - 1, 1);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / std::max(width - 1, 1);
      const double channel[3] = {u, v, 0.5 + 0.5 * std::sin(6.283 * (u + v) * 3.0)};
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes the same size give the
        // same noise on each run.
        noise = noise * 1664525u + 1013904223u;
        // The shift keeps the top 10 bits, 0 to 1023, so the sum reaches at most 64000 + 1023 =
        // 65023 and fits a 16-bit sample.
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

// Builds a chain of sources that the saver reads from; a null linkpath leaves the colour stage
// out, which is how copy measures loader and writer alone. The chain and the transform hold plain
// pointers to transform and link, so those two are declared first and outlive it.
int Run(const char* in, const char* out, const char* linkpath)
{
  // Started before the loader is made, so that what opening the input allocates is sampled too.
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
    // The inner block destroys the saver while the source it points to still exists, and before
    // the clock is read, so its clean-up is part of the time.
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

// On success the caller owns the open handle. The defaulted reads give 1 bit and 1 sample where a
// file lacks those tags, instead of leaving the zeros.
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

// An empty result stands for any failure: a file that won't open, a depth other than 16 bits or an
// unreadable row. Afterwards image.tiff is already closed, and only the size fields are of use.
std::vector<std::uint16_t> ReadAll(const char* path, Image& image)
{
  std::vector<std::uint16_t> samples;
  if (!Open(path, image))
    return samples;
  const std::size_t length = static_cast<std::size_t>(image.width) * image.spp;
  samples.resize(length * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row)
    if (image.bits != 16 || TIFFReadScanline(image.tiff, &samples[row * length], row, 0) != 1) {
      samples.clear();
      break;
    }
  TIFFClose(image.tiff);
  return samples;
}

struct Difference {
  int worst = 0;
  double mean = 0;
};

// Needs a non-empty a, as the mean divides by its length, and a b at least as long; TransformCosts
// checks its sizes before calling.
Difference Compare(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b)
{
  Difference d;
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    d.worst = std::max(d.worst, e);
    total += e;
  }
  d.mean = total / double(a.size());
  return d;
}

int TransformCosts(const char* linkpath, const char* in, const char* ref)
{
  Image source, reference;
  const std::vector<std::uint16_t> rgb = ReadAll(in, source);
  const std::vector<std::uint16_t> expected = ReadAll(ref, reference);
  const std::size_t pixels = static_cast<std::size_t>(source.width) * source.height;
  // The buffers below are indexed by the source's size alone, so both counts must agree with it: 3
  // samples a pixel in, 4 out. At width 6000, row 2 starts at sample 36000 of rgb and 48000 of
  // out.
  if (rgb.empty() || source.spp != 3 || expected.size() != pixels * 4) {
    std::fprintf(stderr, "transform: %s must be 16-bit RGB and %s 16-bit CMYK of the same size\n", in, ref);
    return 1;
  }
  std::vector<std::uint16_t> out(expected.size());
  // Best of two passes over the image, a row per call as the colour stage does.
  auto measure = [&](const char* name, const std::function<void(const void*, void*, int)>& convert) {
    double best = 1e300;
    for (int pass = 0; pass < 2; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      for (std::uint32_t y = 0; y < source.height; ++y)
        convert(&rgb[std::size_t(y) * source.width * 3], &out[std::size_t(y) * source.width * 4],
                int(source.width));
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The comparison runs outside the timed passes and looks at what the last one left in out.
    const Difference d = Compare(out, expected);
    // Seconds become nanoseconds per pixel: 0.48 s over 24 million pixels prints 20.0.
    std::printf("%-34s %8.1f %8d %8.3f\n", name, best * 1e9 / double(pixels), d.worst, d.mean);
  };
  std::printf("%-34s %8s %8s %8s\n", "devicelink transform", "ns/px", "max", "mean");
  CMSProfile link(linkpath);
  const CMSTransform ours(&link, 0);
  measure("vellumine", [&](const void* a, void* b, int n) { ours.Transform(a, b, n); });
  const struct {
    const char* name;
    cmsUInt32Number flags;
  } variants[] = {
      {"LittleCMS NOOPTIMIZE", cmsFLAGS_NOOPTIMIZE},
      {"LittleCMS default optimisation", 0},
      {"LittleCMS PRE + POST_LINEARIZATION", cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_CLUT_POST_LINEARIZATION},
  };
  for (const auto& variant : variants) {
    // A devicelink already maps device to device, so there is no output profile. NOCACHE is added
    // to every variant so that repeated pixels are computed again and not answered from
    // LittleCMS's cache.
    cmsHTRANSFORM transform = cmsCreateTransform(link.Handle(), TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                                 INTENT_PERCEPTUAL, variant.flags | cmsFLAGS_NOCACHE);
    if (!transform)
      return 1;
    measure(variant.name, [&](const void* a, void* b, int n) { cmsDoTransform(transform, a, b, cmsUInt32Number(n)); });
    cmsDeleteTransform(transform);
  }
  return 0;
}

// Reads one row of each file at a time, so the buffers don't grow with the height. The result says
// whether the comparison could be made, not whether the images match: differing samples still
// return 0.
int MaxDiff(const char* a, const char* b)
{
  Image x, y;
  if (!Open(a, x) || !Open(b, y))
    return 1;
  // One length sizes both row buffers and one index addresses the same sample in each, which holds
  // only for equal width and samples per pixel.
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
  // The mean is per sample, not per pixel: 100 x 50 RGB has 15000 samples, so a total of 30000
  // prints 2.000.
  std::printf("max %d mean %.3f\n", worst, total / (double(length) * x.height));
  TIFFClose(x.tiff);
  TIFFClose(y.tiff);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string command = argc > 1 ? argv[1] : "";
  // argc counts the program and the command too, so convert's three operands make 5. A wrong count
  // matches no branch and falls through to the usage text and status 2, while a VL_Error from the
  // program's own classes ends in status 1.
  try {
    if (command == "make" && argc == 5)
      return Make(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (command == "convert" && argc == 5)
      return Run(argv[2], argv[3], argv[4]);
    if (command == "copy" && argc == 4)
      return Run(argv[2], argv[3], nullptr);
    if (command == "maxdiff" && argc == 4)
      return MaxDiff(argv[2], argv[3]);
    if (command == "transform" && argc == 5)
      return TransformCosts(argv[2], argv[3], argv[4]);
  } catch (const VL_Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_pipeline make W H OUT | convert IN OUT LINK | copy IN OUT | maxdiff A B"
               " | transform LINK IN REF\n");
  return 2;
}
