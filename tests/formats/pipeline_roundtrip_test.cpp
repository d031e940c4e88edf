// A file through the whole row pipeline: TIFF loader, colour stage, TIFF
// writer, compared with LittleCMS applied directly to the same pixels.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/cms_stage.h"
#include "formats/tiff/tiff_loader.h"
#include "formats/tiff/tiff_saver.h"
#include "support/cms_fixtures.h"

namespace {

constexpr int kWidth = 61;
constexpr int kHeight = 90;  // more than one strip and more than one block

// ASSERT needs a void function and returns from this one only, so after a failure here the calling
// test carries on.
void WriteRGB16(const std::string& path, const std::vector<std::uint16_t>& samples)
{
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // 90 rows at 16 a strip make six strips, the last with 10 rows.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < kHeight; ++y)
    ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<std::uint16_t*>(&samples[std::size_t(y) * kWidth * 3]), y, 0), 1);
  TIFFClose(tiff);
}

// It returns a value, so it has to use EXPECT and test for null itself. A file that can't be
// opened gives an empty vector, and the caller's size check then stops the test before any samples
// are compared.
std::vector<std::uint16_t> ReadCMYK16(const std::string& path)
{
  std::vector<std::uint16_t> samples;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr);
  if (!tiff)
    return samples;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, spp = 0, photometric = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(w, std::uint32_t(kWidth));
  EXPECT_EQ(h, std::uint32_t(kHeight));
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(spp, 4);
  EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
  samples.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    EXPECT_EQ(TIFFReadScanline(tiff, &samples[std::size_t(y) * w * 4], y, 0), 1);
  TIFFClose(tiff);
  return samples;
}

TEST(PipelineRoundTripTest, DevicelinkConversionMatchesLittleCMS)
{
  char* dir = g_dir_make_tmp("vlstagesXXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string in = std::string(dir) + "/in.tif";
  const std::string out = std::string(dir) + "/out.tif";

  // The fixed seed gives the same pixels on every run with the same standard library.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(0, 65535);
  std::vector<std::uint16_t> rgb(std::size_t(kWidth) * kHeight * 3);
  for (std::uint16_t& s : rgb)
    s = static_cast<std::uint16_t>(sample(random));
  // Include the corners of the cube, where devicelinks tend to go wrong.
  const std::uint16_t corners[8][3] = {{0, 0, 0},         {65535, 0, 0},     {0, 65535, 0},
                                       {0, 0, 65535},     {65535, 65535, 0}, {65535, 0, 65535},
                                       {0, 65535, 65535}, {65535, 65535, 65535}};
  // Overwrites the first eight pixels of row 0; pixel i starts at sample i * 3.
  for (int i = 0; i < 8; ++i)
    std::copy(corners[i], corners[i] + 3, &rgb[i * 3]);
  WriteRGB16(in, rgb);

  const std::vector<std::uint8_t> linkbytes = cms_fixtures::RGBToCMYKDeviceLink();
  CMSProfile link(linkbytes.data(), linkbytes.size());
  CMSTransform transform(&link, 0);
  {
    // Each stage takes over the one before it, while the saver gets a plain pointer to the last.
    // The saver is declared after the chain and so is destroyed first, and the block ends both
    // before the output is read back.
    std::unique_ptr<ImageSource> chain = std::make_unique<ImageSource_TIFF>(in.c_str());
    chain = std::make_unique<ImageSource_CMS>(std::move(chain), &transform);
    TIFFSaver saver(out.c_str(), chain.get(), true);
    saver.Save();
  }
  const std::vector<std::uint16_t> cmyk = ReadCMYK16(out);
  ASSERT_EQ(cmyk.size(), std::size_t(kWidth) * kHeight * 4);

  cmsHPROFILE direct = cmsOpenProfileFromMem(linkbytes.data(), static_cast<cmsUInt32Number>(linkbytes.size()));
  // Devicelinks are evaluated exactly, not through LittleCMS's resampled
  // approximation.
  cmsHTRANSFORM xform =
      cmsCreateTransform(direct, TYPE_RGB_16, nullptr, TYPE_CMYK_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(xform, nullptr);
  std::vector<std::uint16_t> expected(cmyk.size());
  // The count is in pixels, 61 * 90 = 5490. Each reads three samples and writes four, 21960 in
  // all, which is the size taken from cmyk.
  cmsDoTransform(xform, rgb.data(), expected.data(), kWidth * kHeight);
  cmsDeleteTransform(xform);
  cmsCloseProfile(direct);

  // Keeping only the largest difference gives one failure message for the whole image instead of
  // one per sample. The limit is a single step of the 16-bit scale.
  int worst = 0;
  for (std::size_t i = 0; i < cmyk.size(); ++i)
    worst = std::max(worst, std::abs(int(cmyk[i]) - int(expected[i])));
  EXPECT_LE(worst, 1);

  // remove_all still reads the path from dir, so the string is freed after it.
  std::filesystem::remove_all(dir);
  g_free(dir);
}

}  // namespace
