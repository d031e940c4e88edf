// The save dialog's options row: the JPEG quality and chroma subsampling and
// the TIFF compression, set through its widgets, reach the saved file and the
// settings; the photo's metadata comes along.

#include <cstdio>
#include <memory>
#include <string>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include "main_window_fixture.h"
#include "support/cms_fixtures.h"
#include "support/gtk_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/workflow_fixtures.h"

using namespace gtk_fixtures;
namespace wf = workflow_fixtures;

namespace {

// Sets the options row of a save chooser through its widgets, then answers
// the chooser with `path`.
DialogAnswers::Step SaveWithOptions(const std::string& path, const std::function<void(GtkWidget*)>& set) {
  auto choose = std::make_shared<DialogAnswers::Step>(ChooseFile(path));
  auto done = std::make_shared<bool>(false);
  return [choose, done, set](GtkWidget* dialog) {
    if (!GTK_IS_FILE_CHOOSER(dialog)) return false;
    if (!*done) {
      set(dialog);
      *done = true;
    }
    return (*choose)(dialog);
  };
}

GtkWidget* Named(GtkWidget* dialog, const char* name) {
  GtkWidget* widget = FindWidget(dialog, [name](GtkWidget* w) { return std::string(gtk_widget_get_name(w)) == name; });
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

struct JPEGHeader {
  int lumasampling = 0;  // h_samp_factor of the first component
  int dcquant = 0;
};
JPEGHeader ReadHeader(const std::string& path) {
  JPEGHeader header;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return header;
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, file);
  jpeg_read_header(&d, TRUE);
  header.lumasampling = d.comp_info[0].h_samp_factor * 10 + d.comp_info[0].v_samp_factor;
  header.dcquant = d.quant_tbl_ptrs[0] ? d.quant_tbl_ptrs[0]->quantval[0] : 0;
  jpeg_destroy_decompress(&d);
  std::fclose(file);
  return header;
}

class SaveOptionsTest : public MainWindowTest {
protected:
  // An RGB printer, so that JPEG can be written: the stand-in collink's
  // devicelink becomes sRGB to sRGB.
  void RGBTarget() {
    cms_fixtures::WriteBytes(folder / "link.icc",
                             cms_fixtures::DeviceLink(cmsCreate_sRGBProfile(), TYPE_RGB_16,
                                                      cmsCreate_sRGBProfile(), TYPE_RGB_16));
    SetTarget(wf::kSRGBv2Profile);
  }
};

}  // namespace

// Quality 60 at 4:4:4, then 90 at 4:2:0: each file has the quantisation and
// the sampling chosen, the settings keep the last choice, and the dialog
// shows it the next time. The JPEG carries the photo's EXIF with the
// orientation the image has, and its XMP and IPTC.
TEST_F(SaveOptionsTest, JPEGQualityAndChromaComeFromTheDialog) {
  RGBTarget();
  const std::string image = folder / "photo.jpg";
  jpegfix::JPEGFixture fixture;
  fixture.width = 40;
  fixture.height = 24;
  fixture.fill = 150;
  jpegfix::write_jpeg(image, fixture);
  {
    Exiv2::XmpParser::initialize();
    auto file = Exiv2::ImageFactory::open(image);
    file->exifData()["Exif.Image.Make"] = "Vellum Camera Works";
    file->exifData()["Exif.Image.Orientation"] = std::uint16_t(8);
    file->exifData()["Exif.Image.XResolution"] = Exiv2::URational(1234, 1);
    file->xmpData()["Xmp.dc.creator"] = "Ana Lima";
    file->iptcData()["Iptc.Application2.Caption"] = "Harbour at dawn";
    file->writeMetadata();
  }
  gui->LoadImage(image.c_str());
  Generate();

  const std::string first = folder / "first.jpg";
  answers.push_back(SaveWithOptions(first, [](GtkWidget* dialog) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Named(dialog, "jpeg-quality")), 60);
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(Named(dialog, "jpeg-subsampling")), "4:4:4");
  }));
  gui->SaveTargettedJPEG();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(messages, std::vector<std::string>{});
  // libjpeg's luminance table starts at 16, scaled by 80 % at quality 60.
  EXPECT_EQ(ReadHeader(first).dcquant, 13);
  EXPECT_EQ(ReadHeader(first).lumasampling, 11);
  EXPECT_EQ(gui->settings.GetInt("JPEGQuality"), 60);
  EXPECT_STREQ(gui->settings.GetString("JPEGSubsampling"), "4:4:4");

  auto saved = Exiv2::ImageFactory::open(first);
  saved->readMetadata();
  const Exiv2::ExifData& exif = saved->exifData();
  ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")), exif.end());
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Vellum Camera Works");
  ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")), exif.end());
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 8);
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")), exif.end());
  ASSERT_NE(saved->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator")), saved->xmpData().end());
  ASSERT_NE(saved->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption")), saved->iptcData().end());
  // The saved file is a whole JPEG, decoded as one.
  EXPECT_EQ(jpegfix::read_jpeg(first).width, 40);

  const std::string second = folder / "second.jpg";
  int shownquality = 0;
  std::string shownchroma;
  answers.push_back(SaveWithOptions(second, [&](GtkWidget* dialog) {
    GtkWidget* quality = Named(dialog, "jpeg-quality");
    GtkWidget* chroma = Named(dialog, "jpeg-subsampling");
    shownquality = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(quality));
    shownchroma = gtk_combo_box_get_active_id(GTK_COMBO_BOX(chroma));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(quality), 90);
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(chroma), "4:2:0");
  }));
  gui->SaveTargettedJPEG();
  EXPECT_EQ(shownquality, 60);
  EXPECT_EQ(shownchroma, "4:4:4");
  // 16 scaled by 20 %, rounded.
  EXPECT_EQ(ReadHeader(second).dcquant, 3);
  EXPECT_EQ(ReadHeader(second).lumasampling, 22);
}

// The TIFF compression chosen in the dialog is the file's, and the setting's.
TEST_F(SaveOptionsTest, TIFFCompressionComesFromTheDialog) {
  SetTarget(wf::kPrinterProfile);
  gui->LoadImage(Photo("photo.tif", 40, 30, wf::kSRGBv2Profile).c_str());
  Generate();
  const std::string tiff = folder / "saved.tif";
  answers.push_back(SaveWithOptions(tiff, [](GtkWidget* dialog) {
    GtkWidget* combo = Named(dialog, "tiff-compression");
    EXPECT_STREQ(gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo)), "none");
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), "deflate");
  }));
  gui->SaveTargettedTIFF();
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_EQ(wf::ReadTIFF(tiff).compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_STREQ(gui->settings.GetString("TIFFCompression"), "deflate");
}
