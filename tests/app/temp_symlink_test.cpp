// Symbolic links planted in the shared temporary directory under the names
// the program gives its own files: a batch run (a TIFF, and a PDF through
// Ghostscript) follows none of them, so nothing outside its private
// directory is written, created or removed.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "support/cms_fixtures.h"
#include "support/hostile_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/workflow_fixtures.h"

namespace wf = workflow_fixtures;

namespace {

std::string LinkTarget(const std::string& path) {
  gchar* target = g_file_read_link(path.c_str(), nullptr);
  std::string text = target ? target : "";
  g_free(target);
  return text;
}

}  // namespace

TEST(TempSymlinks, PlantedLinksAreNeverFollowed) {
  const std::string root = hostile::MakeScratch("vlsymlink-");
  const std::string home = root + "/home", tmp = root + "/tmp", work = root + "/work",
                    victims = root + "/victims";
  for (const auto& dir : {home, tmp, work, victims}) g_mkdir(dir.c_str(), 0700);
  const std::string link = root + "/link.icc";
  hostile::WriteFile(link, cms_fixtures::RGBToCMYKDeviceLink());
  hostile::WriteText(root + "/tiffgamut",
                     "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\n"
                     "echo gamut > \"${last%.*}.gam\"\n",
                     true);
  hostile::WriteText(root + "/collink",
                     "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\nexec cp " +
                         hostile::Quote(link) + " \"$last\"\n",
                     true);

  // Names of the program's files, each a link to an existing victim file, a
  // victim directory, or a name that does not exist yet.
  const std::vector<std::string> names = {
      "vlmn",           "vlmn1",         "vlmn1_src.tif", "vlmn1_src.gam", "vlmn1_src_dl.icc",
      "vlmn2_src.icc",  "vlmn3_dst.icc", "vlmn2_src.tif", "vlmn4_dst.icc", "vlmn4_src_dl.icc",
      "mrwby",          "mrwby1",        "mrwby1.tif",    "mrwby2",        "vlmn1_out.tif",
      "vlmn5_src.icc"};
  g_mkdir((victims + "/dir").c_str(), 0700);
  std::vector<std::pair<std::string, std::string>> planted;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string target = victims + "/file" + std::to_string(i);
    if (i % 3 == 0) hostile::WriteText(target, "victim " + std::to_string(i));
    if (i % 3 == 1) target = victims + "/missing" + std::to_string(i);
    if (i % 3 == 2) target = victims + "/dir";
    ASSERT_EQ(symlink(target.c_str(), (tmp + "/" + names[i]).c_str()), 0);
    planted.emplace_back(names[i], target);
  }
  // The output name itself is a link: the finished output replaces the
  // link, the file it pointed at stays as it was.
  hostile::WriteText(victims + "/output", "victim output");
  ASSERT_EQ(symlink((victims + "/output").c_str(), (work + "/photo-targetted.tif").c_str()), 0);
  const std::vector<std::string> victimsbefore = hostile::ListTree(victims);
  std::vector<hostile::Bytes> contents;
  auto read = [&](const std::string& name) {
    const std::string path = victims + "/" + name;
    return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) ? hostile::ReadFile(path)
                                                            : hostile::Bytes{};
  };
  for (const auto& name : victimsbefore) contents.push_back(read(name));

  wf::WritePhotoTIFF(work + "/photo.tif", 16, 12, 16, wf::ReadBytes(wf::kSRGBv2Profile));
  jpegfix::write_pdf(work + "/page.pdf", 8, 6);
  for (const char* image : {"photo.tif", "page.pdf"}) {
    SCOPED_TRACE(image);
    hostile::Launch launch;
    launch.argv = {VELLUMINE_BINARY, "-t", root + "/tiffgamut", "-l", root + "/collink",
                   "-o",             wf::kPrinterProfile,       work + "/" + image};
    launch.env = {"HOME=" + home, "TMPDIR=" + tmp, "DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME"};
    hostile::Child child = hostile::Start(launch);
    hostile::Ended ended = hostile::Wait(child, 60);
    EXPECT_EQ(ended.status, 0) << ended.output;

    std::vector<std::string> expected;
    for (const auto& [name, target] : planted) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hostile::ListTree(tmp), expected);
    for (const auto& [name, target] : planted) EXPECT_EQ(LinkTarget(tmp + "/" + name), target);
    EXPECT_EQ(hostile::ListTree(victims), victimsbefore);
    for (size_t i = 0; i < victimsbefore.size(); ++i)
      EXPECT_EQ(read(victimsbefore[i]), contents[i])
          << victimsbefore[i];
  }
  EXPECT_TRUE(g_file_test((work + "/photo-targetted.tif").c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_FALSE(g_file_test((work + "/photo-targetted.tif").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(wf::ReadTIFF(work + "/page-targetted.tif").samplesperpixel, 4);
  hostile::RemoveTree(root);
}
