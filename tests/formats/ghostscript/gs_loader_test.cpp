/*
 * Runs Ghostscript through the loader on small PostScript and PDF files and checks page size,
 * resolution, colour and error text. The fixture points TMPDIR at a scratch directory and keeps
 * the private temporary directory alive, so each test can see the rendered file appear there and
 * vanish with its source, or after a failure. Loader runs are wrapped in a stderr capture, which
 * must be ended before the next one starts because gtest allows one at a time.
 */
#include "formats/ghostscript/gs_loader.h"

#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

#include <glib.h>

#include "base/error.h"
#include "base/temp_dir.h"
#include "support/base_scratch.h"
#include "support/jpeg_fixtures.h"

using jpegfix::Bytes;
using jpegfix::contains;

namespace {

class GSLoaderTest : public testing::Test {
protected:
  // Holding the private directory keeps it alive so that what the loader
  // leaves in it can be seen.
  std::vector<std::string> Leftovers() const { return ListDirectory(privatedir->Path()); }

  // The order of these members matters: the scratch directory must exist before TMPDIR names it,
  // and TMPDIR must be set before the private directory is acquired. Destruction runs in reverse,
  // so the private directory is let go first.
  ScratchDir dir;
  ScopedEnv tmpdir{"TMPDIR", dir.Path()};
  std::shared_ptr<PrivateTempDir> privatedir = PrivateTempDir::Acquire();
};

TEST_F(GSLoaderTest, RendersTheFirstPageOfPostScriptAndPDF)
{
  jpegfix::write_ps(dir / "page.ps", 7.2, 3.6);   // 0.1 x 0.05 inch, red, then a blue page
  jpegfix::write_pdf(dir / "report.pdf", 3, 6);  // green
  jpegfix::write_pdf(dir / "poster.pdf", 14400, 14400);
  // Sizes are points x resolution / 72: 7.2 pt at 360 is 36 pixels. The 3000 dpi request is
  // expected to be held to 2400, so 3 pt gives 100 pixels rather than 125.
  struct Case {
    std::string path;
    int resolution;
    int xres, width, height;
    ISSample rgb[3];
  } cases[] = {
    {dir / "page.ps", 360, 360, 36, 18, {65535, 0, 0}},
    {dir / "report.pdf", 360, 360, 15, 30, {0, 65535, 0}},
    {dir / "report.pdf", 3000, 2400, 100, 200, {0, 65535, 0}},
    // 200 inches a side: within the limit at a low resolution.
    {dir / "poster.pdf", 10, 10, 2000, 2000, {0, 65535, 0}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // Held by pointer so that reset() can destroy the source in mid-loop and the removal of its
    // file can be checked.
    auto gs = std::make_unique<ImageSource_GS>(c.path.c_str(), c.resolution);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gs->xres, c.xres) << c.path;
    EXPECT_EQ(gs->yres, c.xres) << c.path;
    EXPECT_EQ(gs->width, c.width) << c.path;
    EXPECT_EQ(gs->height, c.height) << c.path;
    EXPECT_EQ(gs->type, IS_TYPE_RGB);
    // page.ps has a blue second page, so red here shows that the first one was used.
    const ISSample* row = gs->GetRow(gs->height / 2);
    EXPECT_EQ(std::vector<ISSample>(row, row + 3), std::vector<ISSample>(c.rgb, c.rgb + 3))
      << c.path;

    const std::string temp = gs->TempFilename();
    // rfind with position 0 looks at the start only, making this a prefix test.
    EXPECT_EQ(temp.rfind(privatedir->Path() + "/mrwby", 0), 0u) << temp;
    EXPECT_TRUE(PathExists(temp));
    gs.reset();
    EXPECT_FALSE(PathExists(temp));
    EXPECT_TRUE(Leftovers().empty());
  }
}

// Names Ghostscript would read as a switch, an argument file, a command or
// a device are files like any other, relative or full, PostScript or PDF;
// a named command is never run.
TEST_F(GSLoaderTest, NamesGhostscriptWouldInterpretAreFiles)
{
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative names resolve against the working directory, which belongs to the whole process, so
  // the last line of the test goes back to the old one.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const std::string ps = dir / "page.ps", pdf = dir / "page.pdf";
  jpegfix::write_ps(ps, 7.2, 7.2);  // red, then a blue page
  // A PDF as Ghostscript itself writes one.
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=page.pdf page.ps";
  // The command names page.ps and page.pdf relatively and so relies on the chdir above. Its exit
  // status is not collected; the check that pdfbytes is not empty stands in for it.
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
  const Bytes psbytes = jpegfix::read_bytes(ps), pdfbytes = jpegfix::read_bytes(pdf);
  ASSERT_FALSE(pdfbytes.empty());
  struct Case {
    std::string name;  // relative to dir, or full
    bool pdf;
  } cases[] = {
    {"|x.ps", false},
    {dir / "|x.ps", false},
    {"%x.pdf", true},
    {dir / "%x.pdf", true},
    {"-r10.ps", false},
    {"@x.ps", false},
    {"%pipe%touch piped.ps", false},
    {"|touch piped.pdf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jpegfix::write_bytes(c.name, c.pdf ? pdfbytes : psbytes);
    testing::internal::CaptureStderr();
    try {
      ImageSource_GS gs(c.name.c_str(), 360);
      // The width also shows that -r10.ps did not act as a resolution switch: at 10 dpi a 7.2 pt
      // page would be a single pixel wide.
      EXPECT_EQ(gs.width, 36);
      const ISSample* row = gs.GetRow(0);
      EXPECT_EQ(std::vector<ISSample>(row, row + 3), (std::vector<ISSample>{65535, 0, 0}));
    } catch (const VL_Error& e) {
      ADD_FAILURE() << e.what();
    }
    // Placed after the catch so that the capture ends whether or not the loader threw.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Leftovers().empty());
  }
  // These would exist if a touch command inside a name had been run. The files the loop writes
  // bear the whole string as their name, so they cannot be mistaken for them.
  EXPECT_FALSE(PathExists(dir / "piped.ps"));
  EXPECT_FALSE(PathExists(dir / "piped.pdf"));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(GSLoaderTest, FailuresAreMessagesAndLeaveNoFile)
{
  jpegfix::write_bytes(dir / "broken.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
  // This program never ends by itself, so only the time limit can stop it.
  const std::string loop = "%!PS\n{} loop\n";
  jpegfix::write_bytes(dir / "loop.ps", Bytes(loop.begin(), loop.end()));
  // Pages whose rendering would be gigabytes are refused from their size, in
  // about the time Ghostscript takes to start.
  jpegfix::write_pdf(dir / "poster.pdf", 14400, 14400);
  jpegfix::write_ps(dir / "wall.ps", 20000, 20000);
  jpegfix::write_pdf(dir / "a4.pdf", 595, 842);
  const std::string refused = " MiB a rendered page may take";
  // Pixel counts in the messages are rounded up: 595 pt at 2400 is 19833.3, reported as 19834. At
  // three bytes a pixel that A4 page would take about 1593 MiB, over the limit of 1024, though its
  // paper size is ordinary; the same poster.pdf at 10 dpi passes in the first test.
  struct Case {
    std::string path;
    int resolution, timelimit;
    std::string message;
  } cases[] = {
    {dir / "broken.pdf", 72, 0, "broken.pdf"},
    {dir / "missing.ps", 72, 0, "missing.ps"},
    {dir / "loop.ps", 72, 1, "Ghostscript took longer than 1 seconds on " + dir / "loop.ps"},
    {dir / "poster.pdf", 360, 0, "Page 1 of " + dir / "poster.pdf" + " is 14400 x 14400 pt: at 360 pixels "
                                 "per inch it would be 72000 x 72000 pixels, more than the 1024" + refused},
    {dir / "wall.ps", 360, 0, "Page 1 of " + dir / "wall.ps" + " is 20000 x 20000 pt: at 360 pixels "
                              "per inch it would be 100000 x 100000 pixels, more than the 1024" + refused},
    {dir / "a4.pdf", 2400, 0, "Page 1 of " + dir / "a4.pdf" + " is 595 x 842 pt: at 2400 pixels "
                              "per inch it would be 19834 x 28067 pixels, more than the 1024" + refused},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    try {
      ImageSource_GS gs(c.path.c_str(), c.resolution, c.timelimit);
      ADD_FAILURE() << c.path << " rendered";
    } catch (const VL_Error& e) {
      // A substring match, since for the broken and the missing file only the name has to appear
      // in the message.
      EXPECT_TRUE(contains(e.what(), c.message)) << e.what();
    }
    testing::internal::GetCapturedStderr();
    // loop.ps is left out because it uses up its whole second by design.
    if (c.timelimit == 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    }
    // When a constructor throws, the object's own destructor does not run, so this checks that the
    // failure path itself removes the temporary file.
    EXPECT_TRUE(Leftovers().empty()) << c.path;
  }
}

// Old drivers' files often fail after their page: Ghostscript's exit status
// does not throw away a finished page, but nothing less than one is used.
TEST_F(GSLoaderTest, AnErrorAfterTheFinishedPageKeepsThePage)
{
  const std::string page = "%!PS\n<< /PageSize [7.2 7.2] >> setpagedevice\n"
                           "0 0 1 setrgbcolor 0 0 7.2 7.2 rectfill\n";
  // strayoperator is an undefined name, which raises a PostScript error. In late it comes after
  // showpage has put out the page, in early before anything is drawn.
  const std::string late = page + "showpage\nstrayoperator\n";
  const std::string early = "%!PS\nstrayoperator\n" + page + "showpage\n";
  jpegfix::write_bytes(dir / "late.ps", Bytes(late.begin(), late.end()));
  jpegfix::write_bytes(dir / "early.ps", Bytes(early.begin(), early.end()));

  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the source before Leftovers is checked, as the rendered file lasts
    // as long as its source.
    ImageSource_GS gs((dir / "late.ps").c_str(), 360);
    EXPECT_EQ(gs.width, 36);
    EXPECT_EQ(gs.height, 36);
    // Row 35 is the last of 36, so blue here shows the page is there down to its bottom edge.
    const ISSample* row = gs.GetRow(35);
    EXPECT_EQ(std::vector<ISSample>(row, row + 3), (std::vector<ISSample>{0, 0, 65535}));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "Warning: Ghostscript ended with exit status 1 on " + dir / "late.ps"
                              + " after rendering page 1, which is used\n"));
  EXPECT_TRUE(Leftovers().empty());

  testing::internal::CaptureStderr();
  // Stays in place if nothing is thrown, so the comparison below then fails with a telling value.
  std::string message = "(rendered)";
  try {
    ImageSource_GS gs((dir / "early.ps").c_str(), 360);
  } catch (const VL_Error& e) {
    message = e.what();
  }
  // A page that is refused must not also be announced as used.
  EXPECT_FALSE(contains(testing::internal::GetCapturedStderr(), "Warning: Ghostscript"));
  EXPECT_EQ(message, "Ghostscript could not render " + dir / "early.ps" + " (exit status 1)");
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
