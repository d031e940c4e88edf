/*
 * Checks the TIFFFile handle in both directions: files written through it must be readable by
 * others, and files opened with it must be judged complete or cut short. The first test writes a
 * tiny grey image for each pairing of container form and way of opening, closes the handle, then
 * reads the file back by two routes. The second shortens a finished page and asks HoldsAllData
 * about each length.
 */
#include "formats/tiff/tiff_file.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "formats/tiff/tiff_loader.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/tiff_fixtures.h"

namespace {

// Both container forms, written through the program's handle, by name or
// through a descriptor (emptied first, and left open), and read back by
// libtiff and by the loader.
TEST(TIFFFile, WritesClassicTIFFAndBigTIFFByNameOrThroughADescriptor)
{
  for (TIFFFile::Mode mode : {TIFFFile::WRITE, TIFFFile::WRITE_BIGTIFF}) {
    for (bool descriptor : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (descriptor ? ", descriptor" : ", name"));
      ScratchDir dir;
      const std::string path = dir / "out.tif";
      const std::vector<std::uint8_t> pixels = {0, 50, 100, 150, 200, 250};
      // The 4096 bytes of filler make a missing truncation visible: the finished file must be
      // smaller than that.
      WriteWholeFile(path, std::string(4096, 'x'));
      const int fd = descriptor ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
      {
        TIFFFile file = descriptor ? TIFFFile(fd, path.c_str(), mode) : TIFFFile(path.c_str(), mode);
        ASSERT_TRUE(file.IsOpen()) << file.ErrorText();
        TIFF* tif = file.Handle();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(pixels.data()), 6), 6);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
        // The handle is closed and destroyed before the file is read back, so that everything has
        // reached the disk.
        file.Close("closing");
      }
      if (descriptor) {
        // A second close of the same descriptor would fail with -1, so a result of 0 proves that
        // the handle left it open.
        EXPECT_EQ(close(fd), 0) << "the descriptor was closed with the handle";
      }
      TIFFContents contents = read_tiff_fixture(path);
      EXPECT_EQ(contents.bigtiff, mode == TIFFFile::WRITE_BIGTIFF);
      ASSERT_EQ(contents.strips.size(), 1u);
      EXPECT_EQ(contents.strips[0], pixels);
      EXPECT_LT(ReadWholeFile(path).size(), 4096u);

      testing::internal::CaptureStderr();
      ImageSource_TIFF loaded(path.c_str());
      testing::internal::GetCapturedStderr();
      // Row 1, pixel 2 is the sixth byte, 250. Min-is-white data already counts as ink, so it is
      // widened to 64250 without being inverted.
      EXPECT_EQ(loaded.GetRow(1)[2], 250 * 257);
    }
  }
}

// A page Ghostscript wrote (its directory first, then the strips) is whole
// only while every strip is there.
TEST(TIFFFile, HoldsAllDataOnlyWhenNoStripIsCutShort)
{
  ScratchDir dir;
  jpegfix::write_ps(dir / "page.ps", 72, 72);
  ASSERT_EQ(cms_fixtures::RunTool({"/usr/bin/gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dLastPage=1", "-r100",
                                   "-sDEVICE=tiff24nc", "-sOutputFile=" + dir / "page.tif", dir / "page.ps"}),
            0);
  const std::vector<std::uint8_t> whole = read_file_bytes(dir / "page.tif");
  auto holds = [&](std::size_t length) {
    std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + long(length));
    WriteWholeFile(dir / "cut.tif", std::string(bytes.begin(), bytes.end()));
    TIFFFile file((dir / "cut.tif").c_str(), TIFFFile::READ, false);
    return file.IsOpen() && file.HoldsAllData();
  };
  EXPECT_TRUE(holds(whole.size()));
  // The strips lie at the end of the file, so even one missing byte shortens the last of them
  // although the directory is intact.
  EXPECT_FALSE(holds(whole.size() - 1));
  EXPECT_FALSE(holds(whole.size() / 2));
}

}  // namespace
