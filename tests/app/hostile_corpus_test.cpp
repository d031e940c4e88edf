// Damaged files of every format the program reads, run through batch mode
// with stand-in Argyll tools: each run ends by itself within ten seconds with
// either an output or one "Error: " line and status 1, and never leaves a
// temporary file or a half-written output behind.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include "support/bmp_fixtures.h"
#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/tiff_fixtures.h"

namespace {

using hostile::Bytes;

// Every small fixture below is sized from these two, so a raw 8-bit RGB image is 24 * 16 * 3 =
// 1152 bytes. Only wide.png and page.pdf set their own size.
constexpr int kWidth = 24, kHeight = 16;
const std::string kGS = cms_fixtures::kGhostscriptDir;

// How a file reaches the program.
enum class Role { Image, EmbeddedProfile, SourceProfile, DestinationProfile };

// An undamaged file and how much damage to derive from it. MakeJobs turns one Base into a valid
// job plus the variants made from `cuts` truncations and `flips` byte flips. The bases are filled
// by position, so a new field belongs at the end, with a default.
struct Base {
  std::string name;  // file name, with the extension the loader is chosen by
  Bytes bytes;
  std::string link;  // which stand-in collink: "rgb" (grey images too) or "cmyk"
  int cuts, flips;
  std::string sourceprofile = "";  // given with -p
};

struct Job {
  std::string label;
  std::string name;
  Bytes bytes;
  std::string link;
  Role role = Role::Image;
  // A valid job has to end with status 0. A damaged one may end with 0 or 1, as some damage leaves
  // a file that still converts.
  bool valid = false;
  std::string sourceprofile = "";
};

// Repeatable filler bytes: the same count and salt give the same bytes in every run. The i / 7
// term keeps the sequence from repeating every 256 bytes. With salt 1, i = 0 gives 11, i = 1 gives
// 48, and i = 7 gives 259 + 11 + 1 = 271, cut to 15.
Bytes Pattern(size_t count, unsigned salt) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t((i * 37 + salt * 11 + i / 7) & 0xff);
  return bytes;
}

// Each call overwrites the same base.tif and reads it back at once, so calls must not overlap.
// MakeBases makes them one after another, before any worker thread exists.
Bytes TIFFBytes(const std::string& scratch, TIFFFixture f) {
  const std::string path = scratch + "/base.tif";
  write_tiff_fixture(path, f);
  return hostile::ReadFile(path);
}

Bytes DeviceLink(const std::string& from, cmsUInt32Number informat) {
  cmsHPROFILE in = cmsOpenProfileFromFile(from.c_str(), "r");
  cmsHPROFILE out = cmsOpenProfileFromFile((kGS + "/default_cmyk.icc").c_str(), "r");
  cmsHTRANSFORM transform =
      cmsCreateTransform(in, informat, out, TYPE_CMYK_16, INTENT_PERCEPTUAL, 0);
  // A finished lcms transform no longer needs its profiles. Closing them before the check below
  // releases them when the transform failed too.
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  if (!transform) throw std::runtime_error("no transform from " + from);
  // The link is computed from the transform, so the transform can be deleted only after this call.
  cmsHPROFILE link = cmsTransform2DeviceLink(transform, 4.3, 0);
  cmsDeleteTransform(transform);
  return cms_fixtures::SaveProfile(link, 4.3);
}

// Most fixtures start as a copy of an earlier one and change a few fields, so an edit to rgb8,
// jpeg or png16 also reaches the ones copied from it. The pixel data, profile and link name must
// be kept in step with the channel count.
std::vector<Base> MakeBases(const std::string& scratch) {
  const Bytes srgb = hostile::ReadFile(kGS + "/srgb.icc");
  std::vector<Base> bases;

  TIFFFixture rgb8;
  rgb8.width = kWidth;
  rgb8.height = kHeight;
  rgb8.photometric = PHOTOMETRIC_RGB;
  rgb8.samplesperpixel = 3;
  rgb8.compression = COMPRESSION_LZW;
  // 16 rows in strips of 5 make strips of 5, 5, 5 and 1 rows, so the last strip is short.
  rgb8.rowsperstrip = 5;
  rgb8.icc = srgb;
  rgb8.data = Pattern(size_t(kWidth) * kHeight * 3, 1);
  bases.push_back({"rgb8_lzw.tif", TIFFBytes(scratch, rgb8), "rgb", 20, 30});

  TIFFFixture rgb16 = rgb8;
  rgb16.bitspersample = 16;
  rgb16.compression = COMPRESSION_ADOBE_DEFLATE;
  rgb16.rowsperstrip = 0;
  rgb16.icc.clear();  // the default source profile
  // Three samples of two bytes make 6 bytes a pixel, 2304 in all.
  rgb16.data = Pattern(size_t(kWidth) * kHeight * 6, 2);
  bases.push_back({"rgb16_deflate.tif", TIFFBytes(scratch, rgb16), "rgb", 20, 30});

  TIFFFixture cmyk = rgb8;
  cmyk.photometric = PHOTOMETRIC_SEPARATED;
  cmyk.samplesperpixel = 4;
  cmyk.compression = COMPRESSION_NONE;
  // Replaces the sRGB profile copied from rgb8, which would not match four ink channels. The
  // "cmyk" link below is chosen for the same reason.
  cmyk.icc = hostile::ReadFile(kGS + "/ps_cmyk.icc");
  cmyk.data = Pattern(size_t(kWidth) * kHeight * 4, 3);
  bases.push_back({"cmyk8.tif", TIFFBytes(scratch, cmyk), "cmyk", 20, 30});

  TIFFFixture grey = rgb8;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.samplesperpixel = 1;
  grey.bitspersample = 16;
  grey.compression = COMPRESSION_PACKBITS;
  grey.icc = hostile::ReadFile(kGS + "/sgray.icc");
  grey.data = Pattern(size_t(kWidth) * kHeight * 2, 4);
  bases.push_back({"grey16.tif", TIFFBytes(scratch, grey), "rgb", 20, 30});

  TIFFFixture palette = rgb8;
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.samplesperpixel = 1;
  palette.compression = COMPRESSION_NONE;
  palette.icc = rgb8.icc;  // a colour map holds RGB colours
  // A TIFF colour map for 8-bit indices has 256 entries for each of red, green and blue, 768
  // values in all. The pixel data is then one index byte per pixel.
  palette.colormap.resize(256 * 3);
  for (size_t i = 0; i < palette.colormap.size(); ++i)
    palette.colormap[i] = std::uint16_t((i * 997) & 0xffff);
  palette.data = Pattern(size_t(kWidth) * kHeight, 5);
  bases.push_back({"palette8.tif", TIFFBytes(scratch, palette), "rgb", 20, 30});

  // Tiles with a partial edge column, one sample plane after another.
  TIFFFixture tiled = rgb16;
  tiled.samplesperpixel = 4;
  tiled.planar = PLANARCONFIG_SEPARATE;
  tiled.tiled = true;
  // rgb16 had its profile cleared, so the copy needs it set again.
  tiled.icc = srgb;
  tiled.data = Pattern(size_t(kWidth) * kHeight * 8, 11);
  bases.push_back({"rgba16_tiled_planes.tif", TIFFBytes(scratch, tiled), "rgb", 20, 30});

  jpegfix::JPEGFixture jpeg;
  jpeg.width = kWidth;
  jpeg.height = kHeight;
  jpeg.pixels = Pattern(size_t(kWidth) * kHeight * 3, 6);
  jpeg.restartrows = 1;
  const jpegfix::Bytes icc = jpegfix::srgb_profile();
  // The profile is split over two APP2 markers, numbered 1 of 2 and 2 of 2, so a reader has to
  // join them. An odd byte goes to the second half, because the division rounds down.
  const size_t half = icc.size() / 2;
  jpeg.app2 = {jpegfix::icc_marker(1, 2, Bytes(icc.begin(), icc.begin() + long(half))),
               jpegfix::icc_marker(2, 2, Bytes(icc.begin() + long(half), icc.end()))};
  jpegfix::write_jpeg(scratch + "/base.jpg", jpeg);
  bases.push_back({"icc.jpg", hostile::ReadFile(scratch + "/base.jpg"), "rgb", 25, 35});

  jpegfix::JPEGFixture progressive;
  progressive.width = kWidth;
  progressive.height = kHeight;
  progressive.components = 1;
  progressive.pixels = Pattern(size_t(kWidth) * kHeight, 10);
  progressive.progressivescans = 6;
  jpegfix::write_jpeg(scratch + "/base.jpg", progressive);
  // This image has one component and is given no embedded profile, so a grey profile is passed
  // with -p.
  bases.push_back({"progressive.jpg", hostile::ReadFile(scratch + "/base.jpg"), "rgb", 15, 25,
                   kGS + "/sgray.icc"});

  BMPFixture bmp24;
  bmp24.width = kWidth;
  bmp24.height = kHeight;
  // The row number is part of the salt, so neighbouring rows differ: row 0 uses salt 7 and row 15
  // uses salt 22.
  for (int y = 0; y < kHeight; ++y) bmp24.rows.push_back(Pattern(size_t(kWidth) * 3, 7 + y));
  bases.push_back({"rgb24.bmp", bmp_fixture_bytes(bmp24), "rgb", 20, 30});

  BMPFixture bmp8 = bmp24;
  bmp8.bitsperpixel = 8;
  // A negative height in a BMP header means that the rows are stored from the top down.
  bmp8.height = -kHeight;
  // The rows copied from bmp24 hold three bytes a pixel. They have to go before the one-byte index
  // rows are added.
  bmp8.rows.clear();
  for (int i = 0; i < 256; ++i)
    bmp8.palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
  for (int y = 0; y < kHeight; ++y) bmp8.rows.push_back(Pattern(size_t(kWidth), 40 + y));
  bases.push_back(
      {"palette8.bmp", bmp_fixture_bytes(bmp8), "rgb", 20, 30, kGS + "/sgray.icc"});

  // PNG, HEIF, AVIF and WebP through their own loaders.
  photofix::PNGFixture png16;
  png16.width = kWidth;
  png16.height = kHeight;
  png16.bitdepth = 16;
  png16.interlaced = true;
  png16.icc = srgb;
  png16.exif = photofix::exif_block(6);
  photofix::write_png(scratch + "/base.png", png16);
  bases.push_back({"rgb16_interlaced.png", hostile::ReadFile(scratch + "/base.png"), "rgb", 20, 30});

  photofix::PNGFixture palettepng = png16;
  palettepng.colourtype = 3;
  palettepng.bitdepth = 4;
  palettepng.interlaced = false;
  // Four-bit indices reach 16 palette entries of three bytes each, 48 bytes.
  palettepng.palette = Pattern(3 * 16, 11);
  photofix::write_png(scratch + "/base.png", palettepng);
  bases.push_back({"palette4.png", hostile::ReadFile(scratch + "/base.png"), "rgb", 20, 30});

  // With alpha, whose output keeps it as an extra sample.
  photofix::PNGFixture rgbapng = png16;
  rgbapng.colourtype = 6;
  rgbapng.bitdepth = 8;
  rgbapng.interlaced = false;
  photofix::write_png(scratch + "/base.png", rgbapng);
  bases.push_back({"rgba8.png", hostile::ReadFile(scratch + "/base.png"), "rgb", 20, 30});

  // One row wider than the colour stage's block of work.
  photofix::PNGFixture widepng;
  widepng.width = 524289;
  widepng.height = 1;
  photofix::write_png(scratch + "/base.png", widepng);
  // Few variants, since one run may convert 524289 pixels, against 384 for the small images.
  bases.push_back({"wide.png", hostile::ReadFile(scratch + "/base.png"), "rgb", 4, 6});

  jpegfix::JPEGFixture cmykjpeg = jpeg;
  cmykjpeg.components = 4;
  cmykjpeg.pixels = Pattern(size_t(kWidth) * kHeight * 4, 12);
  cmykjpeg.app1 = {photofix::exif_app1(8)};
  // Replaces both halves of the sRGB profile copied from jpeg. As marker 1 of 1 the CMYK profile
  // must fit into a single JPEG segment, which holds less than 64 KiB.
  cmykjpeg.app2 = {jpegfix::icc_marker(1, 1, hostile::ReadFile(kGS + "/ps_cmyk.icc"))};
  jpegfix::write_jpeg(scratch + "/base.jpg", cmykjpeg);
  bases.push_back({"cmyk_adobe.jpg", hostile::ReadFile(scratch + "/base.jpg"), "cmyk", 20, 30});

  photofix::HEIFFixture heic;
  heic.width = kWidth;
  heic.height = kHeight;
  heic.bits = 10;
  heic.icc = srgb;
  photofix::write_heif(scratch + "/base.heic", heic);
  bases.push_back({"phone.heic", hostile::ReadFile(scratch + "/base.heic"), "rgb", 20, 30});

  photofix::HEIFFixture avif = heic;
  avif.avif = true;
  avif.bits = 8;
  avif.icc.clear();
  avif.nclx = true;
  photofix::write_heif(scratch + "/base.avif", avif);
  bases.push_back({"web.avif", hostile::ReadFile(scratch + "/base.avif"), "rgb", 20, 30});

  photofix::WebPFixture webp;
  webp.width = kWidth;
  webp.height = kHeight;
  webp.lossless = false;
  webp.icc = srgb;
  photofix::write_webp(scratch + "/base.webp", webp);
  bases.push_back({"lossy.webp", hostile::ReadFile(scratch + "/base.webp"), "rgb", 15, 25});
  // The same fixture object serves both files, so the lossy one must be written and read back
  // before these fields change.
  webp.lossless = true;
  webp.icc.clear();
  photofix::write_webp(scratch + "/base.webp", webp);
  bases.push_back({"lossless.webp", hostile::ReadFile(scratch + "/base.webp"), "rgb", 15, 25});

  // Ghostscript runs twice per file, so fewer of these.
  jpegfix::write_pdf(scratch + "/base.pdf", 6, 4);
  bases.push_back({"page.pdf", hostile::ReadFile(scratch + "/base.pdf"), "rgb", 10, 10});
  return bases;
}

std::vector<Job> MakeJobs(const std::string& scratch) {
  std::vector<Job> jobs;
  // Every base gets its own seed, 1 for the first and 20 for the last. A base inserted in the
  // middle shifts the seeds, and so the damage, of those after it.
  std::uint32_t seed = 1;
  for (const Base& base : MakeBases(scratch)) {
    auto job = [&](std::string label, Bytes bytes, bool valid) {
      jobs.push_back({std::move(label), base.name, std::move(bytes), base.link, Role::Image,
                      valid, base.sourceprofile});
    };
    // The bytes are copied here, not moved, because the truncations and flips below still read
    // them.
    job("valid", base.bytes, true);
    for (auto& v : hostile::Truncations(base.bytes, base.cuts)) job(v.label, std::move(v.bytes), false);
    for (auto& v : hostile::ByteFlips(base.bytes, base.flips, seed++))
      job(v.label, std::move(v.bytes), false);
  }
  // Profiles: each damaged copy of sRGB is embedded, or given as the source or
  // the destination profile, in turn.
  const Bytes srgb = hostile::ReadFile(kGS + "/srgb.icc");
  std::vector<hostile::Variant> profiles = hostile::Truncations(srgb, 25);
  // Seed 99 lies outside the range the bases use.
  for (auto& v : hostile::ByteFlips(srgb, 50, 99)) profiles.push_back(std::move(v));
  const Role roles[] = {Role::EmbeddedProfile, Role::SourceProfile, Role::DestinationProfile};
  // The intact profile must lead to a conversion in each of the three roles, so a failure of a
  // damaged copy is not due to the role itself.
  for (Role role : roles) jobs.push_back({"valid", "srgb.icc", srgb, "rgb", role, true});
  // Roles rotate with the index: 0 is embedded, 1 is the source, 2 the destination, 3 embedded
  // again. The 75 variants asked for give 25 to each role.
  for (size_t i = 0; i < profiles.size(); ++i)
    jobs.push_back({profiles[i].label, "srgb.icc", std::move(profiles[i].bytes), "rgb",
                    roles[i % 3]});
  return jobs;
}

// The program's own message is its last line; Ghostscript may print lines
// starting with "Error: " of its own before it.
bool EndsWithErrorLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  // The search starts before the final newline, to find the one that ends the previous line. In
  // "a\nError: x\n" it finds index 1, so the last line starts at 2. For a lone "\n" the position
  // wraps round, the newline itself is found, and the empty rest compares unequal.
  size_t start = text.rfind('\n', text.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  return text.compare(start, 7, "Error: ") == 0;
}

// Decodes row by row and stops at the first failure, so an output with a good header but missing
// pixel data is caught. A height of zero counts as unreadable.
bool ReadableOutput(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  std::vector<std::uint8_t> row(size_t(TIFFScanlineSize(tif)));
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  bool ok = height > 0;
  for (std::uint32_t y = 0; ok && y < height; ++y) ok = TIFFReadScanline(tif, row.data(), y, 0) >= 0;
  TIFFClose(tif);
  return ok;
}

class HostileCorpus : public ::testing::Test {
protected:
  void SetUp() override {
    root = hostile::MakeScratch("vlhostile-");
    home = root + "/home";
    g_mkdir(home.c_str(), 0700);
    // Takes its last argument as the image and writes the gamut beside it under the same stem: for
    // /x/copy.tif it creates /x/copy.gam.
    hostile::WriteText(root + "/tiffgamut",
                       "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\n"
                       "echo gamut > \"${last%.*}.gam\"\n",
                       true);
    const std::pair<const char*, Bytes> links[] = {
        {"rgb", cms_fixtures::RGBToCMYKDeviceLink()},
        {"cmyk", DeviceLink(kGS + "/ps_cmyk.icc", TYPE_CMYK_16)},
    };
    // The names must match the values of Base::link, because Run builds the tool's path as
    // "collink_" plus that value.
    for (const auto& [name, link] : links) {
      const std::string linkfile = root + "/" + name + "_link.icc";
      hostile::WriteFile(linkfile, link);
      hostile::WriteText(root + "/collink_" + name,
                         "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\nexec cp " +
                             hostile::Quote(linkfile) + " \"$last\"\n",
                         true);
    }
  }
  // Also clears the directories of jobs that went wrong, which Run leaves in place.
  void TearDown() override { hostile::RemoveTree(root); }

  // Runs one job in its own directory; returns what went wrong, or "".
  std::string Run(const Job& job, size_t index) {
    // The index is unique to the job, so parallel runs cannot see each other's files although many
    // jobs share a file name.
    const std::string dir = root + "/job" + std::to_string(index);
    const std::string tmp = dir + "/tmp", work = dir + "/work";
    g_mkdir_with_parents(tmp.c_str(), 0700);
    g_mkdir_with_parents(work.c_str(), 0700);
    std::vector<std::string> args = {VELLUMINE_BINARY, "-t", root + "/tiffgamut", "-l",
                                     root + "/collink_" + job.link};
    std::string image = work + "/" + job.name, output = work + "/" + job.name;
    // What work/ must hold at the end: the input alone after a refusal, with the output added
    // after a conversion.
    std::vector<std::string> expected = {job.name};
    if (job.role == Role::Image) {
      hostile::WriteFile(image, job.bytes);
      if (!job.sourceprofile.empty()) args.insert(args.end(), {"-p", job.sourceprofile});
    } else {
      // Kept outside work/, so it does not show up in the listing checked at the end. The captured
      // output file is placed in the same directory for the same effect.
      const std::string profile = dir + "/profile.icc";
      hostile::WriteFile(profile, job.bytes);
      TIFFFixture f;
      f.width = kWidth;
      f.height = kHeight;
      f.photometric = PHOTOMETRIC_RGB;
      f.samplesperpixel = 3;
      f.data = Pattern(size_t(kWidth) * kHeight * 3, 9);
      if (job.role == Role::EmbeddedProfile) f.icc = job.bytes;
      image = work + "/photo.tif";
      expected = {"photo.tif"};
      write_tiff_fixture(image, f);
      if (job.role == Role::SourceProfile) args.insert(args.end(), {"-p", profile});
      if (job.role == Role::DestinationProfile) args.insert(args.end(), {"-o", profile});
    }
    // The destination role has already added its own -o, so each command line carries exactly one.
    if (job.role != Role::DestinationProfile) args.insert(args.end(), {"-o", kGS + "/default_cmyk.icc"});
    args.push_back(image);

    hostile::Launch launch;
    launch.argv = args;
    launch.env = {"HOME=" + home, "TMPDIR=" + tmp, "DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME"};
    launch.outputfile = dir + "/stderr";
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 30);
    const std::string& err = ended.output;

    std::string what = job.name + " " + job.label + ": ";
    // This must come before the check for a signal: a run stopped at the 30 second limit did not
    // exit by itself either, and would be reported as a crash.
    if (ended.killed) return what + "still running after 30 s";
    if (!ended.exited) return what + "ended by signal " + std::to_string(ended.signal) + "\n" + err;
    if (std::string report = hostile::SanitizerReport(err); !report.empty())
      return what + "sanitizer: " + report;
    // Waiting for 30 seconds but allowing 10 tells a slow run, reported with its time, from one
    // that hangs.
    if (ended.seconds > 10) return what + "took " + std::to_string(ended.seconds) + " s";
    if (!hostile::ListTree(tmp).empty()) return what + "temporary files left";
    // rgb8_lzw.tif becomes rgb8_lzw-targetted.tif in the same directory.
    const std::string result = image.substr(0, image.rfind('.')) + "-targetted.tif";
    if (ended.status == 0) {
      if (!ReadableOutput(result)) return what + "exit 0 without a readable output";
      ++converted;
      expected.push_back(result.substr(work.size() + 1));
      // The listing is compared as a whole vector, so order counts: "-" sorts before ".", which
      // puts the output ahead of its input.
      std::sort(expected.begin(), expected.end());
    } else if (ended.status == 1) {
      if (job.valid) return what + "the valid file failed\n" + err;
      if (!EndsWithErrorLine(err)) return what + "no closing \"Error: \" line\n" + err;
    } else {
      return what + "exit status " + std::to_string(ended.status) + "\n" + err;
    }
    if (hostile::ListTree(work) != expected) return what + "stray files beside the output";
    // Reached only when every check passed, so hundreds of finished jobs do not pile up on the
    // disk.
    hostile::RemoveTree(dir);
    return "";
  }

  std::string root, home;
  // Atomic because Run adds to it from several threads at once.
  std::atomic<int> converted{0};
};

}  // namespace

TEST_F(HostileCorpus, DamagedFilesNeverCrashHangOrLeaveFilesBehind) {
  const std::vector<Job> jobs = MakeJobs(root);
  // Guards against a corpus that shrinks unnoticed. The counts above ask for 930 image jobs and 78
  // profile jobs, 1008 in all.
  ASSERT_GE(jobs.size(), 500u);
  // Quiet libtiff's reports on the outputs, once before the workers start.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);

  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::string> problems;
  std::vector<std::thread> pool;
  // hardware_concurrency() may return 0 when the number is unknown; at least two workers run in
  // any case.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // The atomic increment hands each index to one worker only. Each worker stops at its first
      // index past the end, so `next` finishes above jobs.size().
      for (size_t i; (i = next++) < jobs.size();) {
        std::string problem;
        try {
          problem = Run(jobs[i], i);
        } catch (const std::exception& error) {
          // An exception that left the thread function would end the whole test program. Here it
          // becomes one more problem, and the worker goes on with the next job.
          problem = jobs[i].name + " " + jobs[i].label + ": " + error.what();
        }
        std::lock_guard<std::mutex> guard(lock);
        if (!problem.empty()) problems.push_back(problem);
      }
    });
  // After the joins no worker is left, so `problems` can be read without the lock and the failures
  // are recorded from the test's own thread.
  for (auto& thread : pool) thread.join();
  RecordProperty("runs", int(jobs.size()));
  RecordProperty("converted", converted.load());

  // Prints at most 25 problems in detail; the check below gives the full number.
  for (size_t i = 0; i < std::min<size_t>(problems.size(), 25); ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << jobs.size() << " runs went wrong";
}

// Files of a few kilobytes whose headers claim gigabytes of pixels, through
// the native loaders and GdkPixbuf alike, and a page of 200 x 200 inches:
// each is refused from its header, in well under a second or two, never
// decoded (the peak resident size stays that of a run on a small image).
TEST_F(HostileCorpus, BombsAreRefusedFromTheirHeaders) {
  const std::string work = root + "/bombs";
  const std::string tmp = root + "/bombstmp";
  g_mkdir(work.c_str(), 0700);
  g_mkdir(tmp.c_str(), 0700);
  // 14400 pt at 72 pt to the inch are 200 inches, and at 360 pixels per inch 72000 pixels a side.
  jpegfix::write_pdf(work + "/poster.pdf", 14400, 14400);
  const std::string decode = " MiB to decode, more than the 1024 MiB allowed";
  // The expected sizes are width * height * bytes per pixel, rounded up to whole MiB. 30000 x
  // 30000 at 3 bytes is 2574.9, so 2575; at 4 bytes it is 3433.2, so 3434. The same PNG header
  // appears under two extensions with different sizes, and both messages call it a PNG, whatever
  // the file name says.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"interlaced.png", hostile::PNGHeader(30000, 30000, true),
       "PNG image of 30000 x 30000 pixels needs 2575" + decode},
      {"interlaced.gif", hostile::PNGHeader(30000, 30000, true),
       "PNG image of 30000 x 30000 pixels needs 3434" + decode},
      {"bomb.gif", hostile::GIF(20000, 20000), "GIF image of 20000 x 20000 pixels needs 1526" + decode},
      {"bomb.tga", hostile::RLETGA(31622, 31622), "TGA image of 31622 x 31622 pixels needs 3815" + decode},
      {"poster.pdf", {}, "Page 1 of " + work + "/poster.pdf is 14400 x 14400 pt: at 360 pixels per inch "
                         "it would be 72000 x 72000 pixels, more than the 1024 MiB a rendered page may take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = work + "/" + c.name;
    // poster.pdf has no bytes in the table because it was written above; writing it here would
    // empty it.
    if (!c.bytes.empty()) hostile::WriteFile(image, c.bytes);
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", root + "/tiffgamut", "-l", root + "/collink_rgb",
                   "-o", kGS + "/default_cmyk.icc", image};
    launch.env = {"HOME=" + home, "TMPDIR=" + tmp, "DISPLAY", "WAYLAND_DISPLAY"};
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 30);
    ASSERT_TRUE(ended.exited) << ended.output;
    EXPECT_EQ(ended.status, 1) << ended.output;
    EXPECT_TRUE(EndsWithErrorLine(ended.output)) << ended.output;
    // The newline is part of the match, so nothing may follow the message on its line.
    EXPECT_NE(ended.output.find("Error: " + c.message + "\n"), std::string::npos) << ended.output;
    // The refusal has to end the run: no second loader may be tried on the same file.
    EXPECT_EQ(ended.output.find("falling back"), std::string::npos) << ended.output;
    EXPECT_LT(ended.seconds, 2.5);
    // A run on a small image peaks well below this, sanitizers included.
    EXPECT_LT(ended.maxrsskib, 400 * 1024);
    // The cases share one temporary directory, so checking it after each run ties a leftover to
    // the case that made it.
    EXPECT_TRUE(hostile::ListTree(tmp).empty());
    RecordProperty(c.name + "_ms", int(ended.seconds * 1000));
    RecordProperty(c.name + "_peak_kib", int(ended.maxrsskib));
  }
}
