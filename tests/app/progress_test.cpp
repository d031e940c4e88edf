/*
 * Runs short sequences of progress calls and compares what they write to stderr byte for byte.
 * Each table entry gets a fresh ProgressText from Printed, so spinner and throttle start anew and
 * carry over only within one entry. The last test checks that a plain Progress stays silent and
 * returns true.
 */
#include "app/progress_text.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string Printed(const std::function<void(Progress&)>& calls) {
  ProgressText progress(true);
  CaptureStderr();
  calls(progress);
  return GetCapturedStderr();
}

}  // namespace

TEST(ProgressText, ConsoleOutputByteForByte) {
  const struct {
    const char* what;
    std::function<void(Progress&)> calls;
    std::string expected;
  } cases[] = {
      {"busy spinner cycles, no newline",
       [](Progress& p) {
         for (int i = 0; i < 10; ++i) p.DoProgress(0, 0);
       },
       "/ \r- \r\\ \r| \r/ \r- \r\\ \r| \r/ \r- \r"},
      {"short pass",
       [](Progress& p) {
         // The figure counts the current step as done: (0+1)*100/50 is 2, (32+1)*100/50 is 66, and
         // the closing call gives 102.
         p.DoProgress(0, 50);
         p.DoProgress(32, 50);
         p.DoProgress(50, 50);
       },
       "/ 2%\r- 66%\r\\ 102%\r\n"},
      {"long pass prints every second call and always the last",
       [](Progress& p) {
         for (int row = 0; row < 4; ++row) p.DoProgress(row, 1000);
         p.DoProgress(1000, 1000);
       },
       "/ 0%\r- 0%\r\\ 100%\r\n"},
      {"past the end shows the end",
       [](Progress& p) { p.DoProgress(7, 5); },
       "/ 120%\r\n"},
      {"messages are lines of their own",
       [](Progress& p) {
         p.SetMessage("Saving temporary copy\nof image");
         p.SetMessage(nullptr);
         p.DoProgress(0, 0);
       },
       "Saving temporary copy\nof image\n/ \r"},
      {"spinner and throttle carry over between passes",
       [](Progress& p) {
         p.DoProgress(0, 1000);  // throttle now 1
         p.DoProgress(0, 10);    // not printed
         // (5+1)*100/10 is 60. The spinner shows its second sign here, so the skipped call did not
         // advance it.
         p.DoProgress(5, 10);
       },
       "/ 0%\r- 60%\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printed(c.calls), c.expected) << c.what;
}

TEST(Progress, BaseReportsNothingAndNeverStops) {
  Progress progress;
  CaptureStderr();
  EXPECT_TRUE(progress.DoProgress(3, 0));
  progress.SetMessage("hidden");
  EXPECT_EQ(GetCapturedStderr(), "");
}
