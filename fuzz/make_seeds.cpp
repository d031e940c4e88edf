// Writes the seed corpora of the fuzz targets: small valid files of every
// kind each parser takes, made by the program's own writers where it has one
// and by the test fixtures elsewhere.   make_fuzz_seeds DIR
// Run by hand when a parser learns a new layout; the output is committed
// under fuzz/corpus/.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "cms/profile.h"
#include "formats/jpeg/jpeg_saver.h"
#include "formats/tiff/tiff_saver.h"
#include "support/bmp_fixtures.h"
#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/memory_source.h"
#include "support/photo_fixtures.h"
#include "support/tiff_fixtures.h"

namespace {

// Samples are interleaved, row by row. Separate steps for column, row and channel make neighbours
// differ, and the mask wraps the sum at 16 bits: channel 1 of pixel (1, 1) is 31000, while channel
// 2 of pixel (6, 4) comes to 108000 and is stored as 42464.
std::vector<ISSample> Gradient(int width, int height, int spp)
{
  std::vector<ISSample> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int s = 0; s < spp; ++s)
        samples.push_back(static_cast<ISSample>((x * 9000 + y * 5000 + s * 17000) & 0xFFFF));
  return samples;
}

// `spp` has to agree with `type`, since it sets both the source's layout and the number of samples
// generated. The profile stays the caller's: main lends the same object to a TIFF and a JPEG.
void WriteTIFF(const std::string& path, int type, int spp, bool deep, int compression,
               CMSProfile* profile = nullptr)
{
  MemorySource source(7, 5, type, spp, Gradient(7, 5, spp));
  source.SetEmbeddedProfile(profile, false);
  // The saver borrows the source, so the source is declared first and destroyed last. Save must be
  // called, because the saver's destructor closes the file without writing rows.
  TIFFSaver saver(path.c_str(), &source, deep, 0, compression);
  saver.Save();
}

// At 9 x 6 neither side is a multiple of 8, so the encoder has to fill up partial blocks at the
// right and bottom edges.
void WriteJPEG(const std::string& path, int type, int spp, CMSProfile* profile = nullptr)
{
  MemorySource source(9, 6, type, spp, Gradient(9, 6, spp));
  source.SetEmbeddedProfile(profile, false);
  JPEGSaver saver(path.c_str(), &source, 80);
  saver.Save();
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string top = argv[1];
  // mkdir makes one level at a time, so the empty suffix comes first and creates DIR itself; DIR's
  // own parent must exist. Results are ignored, which lets a second run go over directories that
  // are already there.
  for (const char* sub : {"", "/tiff", "/jpeg", "/bmp", "/png", "/heif", "/webp", "/icc", "/settings"})
    mkdir((top + sub).c_str(), 0755);

  const cms_fixtures::Bytes srgb = cms_fixtures::SRGBBytes(2.1);
  CMSProfile profile(srgb.data(), srgb.size());

  // These images are 5 rows high, less than the saver's 64-row strip, so each file has a single
  // strip. Multi-strip and tiled layouts come from the fixtures below.
  WriteTIFF(top + "/tiff/rgb16.tif", IS_TYPE_RGB, 3, true, COMPRESSION_NONE, &profile);
  WriteTIFF(top + "/tiff/rgb8_lzw.tif", IS_TYPE_RGB, 3, false, COMPRESSION_LZW);
  WriteTIFF(top + "/tiff/rgba16_deflate.tif", IS_TYPE_RGBA, 4, true, COMPRESSION_ADOBE_DEFLATE);
  WriteTIFF(top + "/tiff/cmyk8.tif", IS_TYPE_CMYK, 4, false, COMPRESSION_PACKBITS);
  WriteTIFF(top + "/tiff/grey16.tif", IS_TYPE_GREY, 1, true, COMPRESSION_NONE);
  {
    TIFFFixture palette;
    palette.width = 4;
    palette.height = 2;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.bitspersample = 8;
    // A TIFF colour map holds all reds, then all greens, then all blues, 256 entries each, in 16
    // bits. Equal values in the three parts make a grey ramp: index 100 maps to 25700 in each.
    palette.colormap.assign(3 * 256, 0);
    for (int i = 0; i < 256; ++i)
      palette.colormap[i] = palette.colormap[256 + i] = palette.colormap[512 + i] = static_cast<std::uint16_t>(i * 257);
    palette.data = {0, 50, 100, 255, 10, 20, 30, 40};
    write_tiff_fixture(top + "/tiff/palette8.tif", palette);

    TIFFFixture bilevel;
    bilevel.width = 9;
    bilevel.height = 2;
    bilevel.photometric = PHOTOMETRIC_MINISBLACK;
    bilevel.bitspersample = 1;
    // Nine one-bit pixels take two bytes a row, the last seven bits being padding, so four bytes
    // make the two rows.
    bilevel.data = {0xAA, 0x80, 0x55, 0x00};
    write_tiff_fixture(top + "/tiff/bilevel.tif", bilevel);

    // Tiles with partial edge tiles, and separate sample planes in tiles
    // and in strips.
    TIFFFixture tiled{.width = 20, .height = 18, .photometric = PHOTOMETRIC_RGB, .samplesperpixel = 3,
                      .bitspersample = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .tiled = true,
                      .icc = cms_fixtures::ReadBytes(cms_fixtures::GhostscriptProfile("a98.icc"))};
    // Each 16-bit sample is stored low byte first: 31000, which is 0x7918, goes in as 0x18, 0x79.
    // TIFF tile sides are multiples of 16, so 20 x 18 cannot be filled by whole tiles.
    for (ISSample s : Gradient(20, 18, 3)) {
      tiled.data.push_back(static_cast<std::uint8_t>(s));
      tiled.data.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    write_tiff_fixture(top + "/tiff/rgb16_tiled_deflate.tif", tiled);

    // Five rows at two rows a strip leave a short last strip of one row in each plane.
    TIFFFixture planes{.width = 17, .height = 5, .photometric = PHOTOMETRIC_SEPARATED, .samplesperpixel = 5,
                       .rowsperstrip = 2, .compression = COMPRESSION_LZW, .planar = PLANARCONFIG_SEPARATE};
    // One byte for each of 17 x 5 pixels and 5 samples, 425 in all. The cast wraps the ramp: i =
    // 37 gives 259, stored as 3.
    for (int i = 0; i < 17 * 5 * 5; ++i)
      planes.data.push_back(static_cast<std::uint8_t>(i * 7));
    write_tiff_fixture(top + "/tiff/cmyka8_planes_lzw.tif", planes);

    // All 612 bytes are equal, so it makes no difference here whether the data is ordered by pixel
    // or by plane.
    const TIFFFixture tiledplanes{.width = 18, .height = 17, .photometric = PHOTOMETRIC_MINISBLACK,
                                  .samplesperpixel = 2, .compression = COMPRESSION_PACKBITS,
                                  .planar = PLANARCONFIG_SEPARATE, .tiled = true,
                                  .data = std::vector<std::uint8_t>(18 * 17 * 2, 0x5A)};
    write_tiff_fixture(top + "/tiff/greya8_tiled_planes.tif", tiledplanes);
  }

  WriteJPEG(top + "/jpeg/rgb_icc.jpg", IS_TYPE_RGB, 3, &profile);
  WriteJPEG(top + "/jpeg/grey.jpg", IS_TYPE_GREY, 1);
  {
    // Photoshop's CMYK: Adobe marker, inverted inks; and YCCK with EXIF.
    jpegfix::JPEGFixture cmyk;
    cmyk.components = 4;
    cmyk.quality = 80;
    // The ramp falls and wraps within a byte: i = 12 gives 276, which leaves 20, so 235 is stored.
    for (int i = 0; i < 8 * 8 * 4; ++i)
      cmyk.pixels.push_back(static_cast<std::uint8_t>(255 - (i * 23) % 256));
    jpegfix::write_jpeg(top + "/jpeg/cmyk_adobe.jpg", cmyk);
    // The fixture is reused with the same pixels, so the first file has to be written before these
    // two fields change.
    cmyk.ycck = true;
    cmyk.app1 = {photofix::exif_app1(6)};
    jpegfix::write_jpeg(top + "/jpeg/ycck_exif.jpg", cmyk);
  }

  {
    const cms_fixtures::Bytes wide = photofix::wide_rgb_profile();
    photofix::PNGFixture rgb16;
    rgb16.width = 7;
    rgb16.height = 5;
    rgb16.bitdepth = 16;
    rgb16.icc = wide;
    rgb16.physunit = 1;
    // Unit 1 in PNG's physical size chunk is the metre; 11811 pixels per metre times 0.0254 is
    // about 300 per inch.
    rgb16.xppm = rgb16.yppm = 11811;
    rgb16.exif = photofix::exif_block(6);
    photofix::write_png(top + "/png/rgb16_iccp.png", rgb16);
    photofix::PNGFixture palette;
    palette.width = 9;
    palette.height = 4;
    // Colour type 3 is PNG's indexed colour. Four bits allow 16 entries, hence 3 x 16 palette
    // bytes, and a row of 9 pixels ends in the middle of a byte.
    palette.colourtype = 3;
    palette.bitdepth = 4;
    for (int i = 0; i < 3 * 16; ++i)
      palette.palette.push_back(static_cast<std::uint8_t>(i * 5));
    // Only the first three entries get an alpha value; PNG treats the other thirteen as opaque.
    palette.trns = {0, 128, 255};
    // Interlacing sends this file down the whole-image route rather than the row-at-a-time one.
    palette.interlaced = true;
    photofix::write_png(top + "/png/palette4_trns_interlaced.png", palette);
    photofix::PNGFixture grey;
    grey.width = 6;
    grey.height = 3;
    // Colour type 4 is grey with alpha, two samples a pixel.
    grey.colourtype = 4;
    grey.bitdepth = 8;
    grey.srgb = true;
    photofix::write_png(top + "/png/greyalpha_srgb.png", grey);

    photofix::HEIFFixture heic;
    heic.width = 8;
    heic.height = 8;
    heic.icc = wide;
    heic.bits = 10;
    heic.alpha = true;
    photofix::write_heif(top + "/heif/rgba10_icc.heic", heic);
    photofix::HEIFFixture avif;
    avif.width = 8;
    avif.height = 8;
    avif.avif = true;
    avif.nclx = true;
    avif.orientation = 6;
    photofix::write_heif(top + "/heif/nclx_turned.avif", avif);

    photofix::WebPFixture lossless;
    lossless.alpha = true;
    lossless.icc = wide;
    lossless.exif = photofix::exif_block(3, false);
    photofix::write_webp(top + "/webp/lossless_alpha_iccp.webp", lossless);
    photofix::WebPFixture lossy;
    lossy.lossless = false;
    photofix::write_webp(top + "/webp/lossy.webp", lossy);
  }

  {
    BMPFixture rgb;
    rgb.width = 3;
    rgb.height = 2;
    // Three 24-bit pixels take 9 bytes, and BMP rows are padded to a multiple of four, so each row
    // occupies 12 in the file.
    rgb.rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {10, 20, 30, 40, 50, 60, 70, 80, 90}};
    write_bmp_fixture(top + "/bmp/rgb24.bmp", rgb);

    BMPFixture rgbx = rgb;
    rgbx.bitsperpixel = 32;
    // A negative height marks a BMP whose top row is stored first. The width of 3 comes from the
    // copied fixture, so each row has 12 bytes, the fourth of each pixel being unused.
    rgbx.height = -2;
    rgbx.rows = {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}};
    write_bmp_fixture(top + "/bmp/rgb32_topdown.bmp", rgbx);

    BMPFixture grey;
    // The 12-byte core header goes with palette entries of three bytes, where the later headers
    // use four.
    grey.headersize = 12;
    grey.width = 5;
    grey.height = 1;
    grey.bitsperpixel = 8;
    for (int i = 0; i < 256; ++i)
      grey.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    grey.rows = {{0, 64, 128, 192, 255}};
    write_bmp_fixture(top + "/bmp/palette8_core.bmp", grey);
  }

  cms_fixtures::WriteBytes(top + "/icc/srgb_v2.icc", srgb);
  cms_fixtures::WriteBytes(top + "/icc/srgb_v4.icc", cms_fixtures::SRGBBytes(4.3));
  {
    // A devicelink small enough to fuzz quickly: sRGB to grey on a 3-point grid.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    // Three grid points on each of the three inputs make 27 nodes with one output each. The flag
    // is given again when the link is made, as that step samples the transform anew.
    cmsHTRANSFORM link = cmsCreateTransform(in, TYPE_RGB_16, out, TYPE_GRAY_16, INTENT_PERCEPTUAL,
                                            cmsFLAGS_GRIDPOINTS(3));
    cmsHPROFILE devicelink = cmsTransform2DeviceLink(link, 2.1, cmsFLAGS_GRIDPOINTS(3));
    cmsUInt32Number size = 0;
    // With a null buffer lcms only reports the size needed; the second call fills a buffer of that
    // size.
    cmsSaveProfileToMem(devicelink, nullptr, &size);
    cms_fixtures::Bytes bytes(size);
    cmsSaveProfileToMem(devicelink, bytes.data(), &size);
    cms_fixtures::WriteBytes(top + "/icc/rgb_to_grey_link.icc", bytes);
    cmsCloseProfile(devicelink);
    cmsDeleteTransform(link);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    cmsFreeToneCurve(gamma);
  }
  cms_fixtures::WriteBytes(top + "/icc/gray.icc",
                           cms_fixtures::ReadBytes(cms_fixtures::GhostscriptProfile("default_gray.icc")));
  cms_fixtures::WriteBytes(top + "/icc/lab.icc",
                           cms_fixtures::ReadBytes(cms_fixtures::GhostscriptProfile("lab.icc")));

  // Mixes what the settings parser meets: commented-out keys, blank lines, string, integer and
  // float values, a key in other letter case, one line ending in CR LF, and a section and a key
  // that the fuzz target does not register.
  const std::string settings =
      "\n[ColourMangement]\nProfilePath=$HOME/.color/icc;/usr/share/color/icc\n# PrinterProfile=\n"
      "\n[VLSettings]\nArgyllPath_TIFFGamut=/usr/bin/tiffgamut\nGamutMode=-qm -G\n# SrcProfile=\n"
      "Blur=1\nBlurRadius=2.500000\nGamutReducePercent=75\n\n[UISettings]\nblurradius=3\r\nWin_X=10\n";
  cms_fixtures::WriteBytes(top + "/settings/velluminerc",
                           cms_fixtures::Bytes(settings.begin(), settings.end()));
  return 0;
}
