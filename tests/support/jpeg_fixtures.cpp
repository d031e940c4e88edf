/*
 * Writes small JPEG, PNG, TIFF, PostScript and PDF files for tests and decodes JPEGs back for
 * inspection. write_jpeg turns a JPEGFixture into libjpeg settings, and read_jpeg returns the
 * pixels together with header facts a test may want to check. The ICC helpers build profiles in
 * memory with lcms2; icc_marker wraps a piece of one as a payload that can go into a fixture's
 * app2 list. The PostScript and PDF writers compose text and hand it to write_bytes. Failures are
 * mostly reported through GoogleTest rather than by return value or exception.
 */
#include "support/jpeg_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

namespace jpegfix {

testing::AssertionResult contains(const std::string& text, const std::string& part)
{
  if (text.find(part) != std::string::npos)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << part << "\" not in \"" << text << "\"";
}

namespace {

struct FixtureError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns. The cast back to FixtureError works because pub
// is its first member, so cinfo->err points at the start of the whole struct.
void fixture_error_exit(j_common_ptr cinfo)
{
  std::longjmp(reinterpret_cast<FixtureError*>(cinfo->err)->jump, 1);
}

// A progressive grey scan script: DC, then each AC coefficient alone, first
// at Al=1 and refined at Al=0, until `wanted` scans are listed.
std::vector<jpeg_scan_info> many_scans(int wanted)
{
  // The count is tested only before a pair is added, so the script has an odd length and can pass
  // `wanted` by one: 4 gives 1 + 2 + 2 = 5 scans. It ends at 127 scans, when the 63 AC
  // coefficients are used up.
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 0});
  for (int k = 1; k <= 63 && static_cast<int>(scans.size()) < wanted; ++k) {
    scans.push_back({1, {0}, k, k, 0, 1});
    scans.push_back({1, {0}, k, k, 1, 0});
  }
  return scans;
}

}  // namespace

void write_jpeg(const std::string& path, const JPEGFixture& fixture)
{
  Bytes pixels = fixture.pixels;
  if (pixels.empty())
    pixels.assign(static_cast<std::size_t>(fixture.width) * fixture.height * fixture.components, fixture.fill);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = fixture.width;
  cinfo.image_height = fixture.height;
  cinfo.input_components = fixture.components;
  cinfo.in_color_space = fixture.components == 1 ? JCS_GRAYSCALE
                         : fixture.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, fixture.quality, TRUE);
  // The colour space and Adobe choices must follow jpeg_set_defaults, which picks its own.
  // jpeg_set_colorspace also resets write_Adobe_marker, so the fixture's `adobe` value is applied
  // after it.
  if (fixture.ycck)
    jpeg_set_colorspace(&cinfo, JCS_YCCK);
  if (fixture.components == 4)
    cinfo.write_Adobe_marker = fixture.adobe;
  // The density fields are stored in the JFIF header, which libjpeg writes for grey and YCbCr
  // files but not for CMYK or YCCK, so they leave no trace in a four-component fixture.
  cinfo.density_unit = static_cast<UINT8>(fixture.densityunit);
  cinfo.X_density = static_cast<UINT16>(fixture.xdensity);
  cinfo.Y_density = static_cast<UINT16>(fixture.ydensity);
  cinfo.restart_in_rows = fixture.restartrows;
  // Declared outside the `if` because cinfo keeps only a pointer to the script, which must stay
  // valid until compression ends. The script names component 0 alone, so it suits one-component
  // fixtures.
  std::vector<jpeg_scan_info> scans;
  if (fixture.progressivescans > 0) {
    scans = many_scans(fixture.progressivescans);
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  }
  // Markers are accepted only between jpeg_start_compress and the first scanline. The start call
  // has already written the JFIF or Adobe header, so these payloads come after it.
  jpeg_start_compress(&cinfo, TRUE);
  for (const Bytes& m : fixture.app1)
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, m.data(), static_cast<unsigned>(m.size()));
  for (const Bytes& m : fixture.app2)
    jpeg_write_marker(&cinfo, JPEG_APP0 + 2, m.data(), static_cast<unsigned>(m.size()));
  const std::size_t stride = static_cast<std::size_t>(fixture.width) * fixture.components;
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

DecodedJPEG read_jpeg(const std::string& path)
{
  DecodedJPEG out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  // ASSERT_NE needs a function returning void, so the failure is recorded with EXPECT_NE and the
  // empty result is returned by hand.
  if (!f)
    return out;
  jpeg_decompress_struct cinfo{};
  FixtureError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = fixture_error_exit;
  // Set before the first libjpeg call that can fail. A zeroed cinfo can be destroyed even if
  // creation did not finish. The error path returns a new DecodedJPEG, since `out` may be half
  // filled and its value is not dependable after a longjmp.
  if (setjmp(err.jump)) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
    ADD_FAILURE() << path << ": " << message;
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return DecodedJPEG{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  // Has to come before jpeg_read_header, which otherwise skips APP2 data. The limit of 0xFFFF
  // exceeds the longest possible payload, 65533 bytes, so nothing is cut.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 2)
      out.app2.emplace_back(m->data, m->data + m->data_length);
  // This is the space stored in the file, not that of `pixels`: by default libjpeg converts YCbCr
  // to RGB and YCCK to CMYK while decoding.
  out.colorspace = cinfo.jpeg_color_space;
  out.progressive = cinfo.progressive_mode;
  out.adobe = cinfo.saw_Adobe_marker;
  if (cinfo.quant_tbl_ptrs[0])
    out.dcquant = cinfo.quant_tbl_ptrs[0]->quantval[0];
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  const std::size_t stride = static_cast<std::size_t>(out.width) * out.components;
  out.pixels.resize(stride * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out;
}

Bytes icc_marker(int seq, int count, const Bytes& chunk)
{
  // Eleven letters and the terminating zero fill the 12 bytes exactly. With seq and count the
  // prefix takes 14 bytes, so a chunk can hold at most 65533 - 14 = 65519 bytes if it is to fit
  // one marker.
  static const char id[12] = "ICC_PROFILE";
  Bytes m(id, id + 12);
  m.push_back(static_cast<std::uint8_t>(seq));
  m.push_back(static_cast<std::uint8_t>(count));
  m.insert(m.end(), chunk.begin(), chunk.end());
  return m;
}

namespace {

Bytes serialise(cmsHPROFILE profile)
{
  // The first call, with a null buffer, only reports the size needed; the second fills a buffer of
  // that size.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

Bytes padded_profile(std::size_t padding)
{
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  Bytes pad(padding, 0x5A);
  cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x766c6d6e), pad.data(),
                 static_cast<cmsUInt32Number>(pad.size()));
  Bytes bytes = serialise(profile);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

Bytes profile_of_size(std::size_t size)
{
  // The private tag grows the file byte for byte once its padding to four
  // bytes is allowed for, so one correction lands on the size.
  Bytes first = padded_profile(1024);
  // The difference may be negative. Unsigned wraparound still gives the right sum as long as the
  // padding needed is not below zero. If the first profile had 1600 bytes, a size of 4096 would
  // give 1024 + 2496 = 3520 bytes of padding.
  const std::size_t padding = 1024 + (size - first.size());
  Bytes bytes = padded_profile(padding);
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

Bytes srgb_profile()
{
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  Bytes bytes = serialise(profile);
  cmsCloseProfile(profile);
  return bytes;
}

Bytes read_bytes(const std::string& path)
{
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void write_png(const std::string& path, int width, int height, bool alpha, const Bytes& pixels)
{
  const int channels = alpha ? 4 : 3;
  // The pixbuf borrows `pixels` without copying and has no destroy callback, so the vector must
  // outlive it. Rows are packed with no padding between them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, alpha, 8,
                                               width, height, width * channels, nullptr, nullptr);
  GError* error = nullptr;
  const gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  if (error)
    g_error_free(error);
  g_object_unref(pixbuf);
}

void write_tiff_rgb(const std::string& path, int width, int height, const Bytes& pixels)
{
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr) << path;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip as tall as the image lets a single write to strip 0 carry all the pixels.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(pixels.data()),
                        static_cast<tmsize_t>(pixels.size()));
  TIFFClose(tif);
}

void write_ps(const std::string& path, double width, double height)
{
  std::ostringstream ps;
  ps << "%!PS\n"
     << "<< /PageSize [" << width << " " << height << "] >> setpagedevice\n"
     << "1 0 0 setrgbcolor 0 0 " << width << " " << height << " rectfill showpage\n"
     << "0 0 1 setrgbcolor 0 0 " << width << " " << height << " rectfill showpage\n";
  const std::string text = ps.str();
  write_bytes(path, Bytes(text.begin(), text.end()));
}

void write_pdf(const std::string& path, int width, int height)
{
  std::ostringstream content;
  content << "0 1 0 rg 0 0 " << width << " " << height << " re f\n";
  // The stream's length has to be known before its object is written. For 10 x 20 points the
  // content is 24 bytes, counting the final newline, and that goes into /Length.
  const std::string stream = content.str();
  std::vector<std::string> objects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
      std::to_string(height) + "] /Contents 4 0 R /Resources << >> >>",
    "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // header line is 9 bytes long, which makes the first offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter, a space and a newline. Readers find entries by multiplying, so a shorter line
    // would shift those after it.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  write_bytes(path, Bytes(pdf.begin(), pdf.end()));
}

}  // namespace jpegfix
