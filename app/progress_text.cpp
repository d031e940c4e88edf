#include "app/progress_text.h"

#include <cstdio>

#include <unistd.h>

#include "base/info_output.h"

ProgressText::ProgressText() : spinning(isatty(STDERR_FILENO) && !Quiet()) {}

bool ProgressText::DoProgress(int current, int maximum) {
  if (!spinning) return true;
  if (throttle == 0 || current == maximum) {
    static const char spinnerchars[] = "/-\\|";
    if (current > maximum) current = maximum;
    // The "+ 100" makes the last row of a pass read as 100% and beyond for
    // short passes; the figure is the console's long-standing one.
    if (maximum != 0)
      fprintf(stderr, "%c %lld%%\r", spinnerchars[spinner],
              (100LL * current + 100) / maximum);
    else
      fprintf(stderr, "%c \r", spinnerchars[spinner]);
    if (current == maximum && maximum > 0) fputc('\n', stderr);
    fflush(stderr);
    spinner = (spinner + 1) % 4;
  }
  int divisor = maximum / 500;
  if (divisor <= 0) divisor = 1;
  throttle = (throttle + 1) % divisor;
  return true;
}

void ProgressText::SetMessage(const char* text) {
  if (!text || Quiet()) return;
  // A tool's message is set again once the tool runs, for the window's sake;
  // on a terminal that is the same lines twice.
  if (text == last && !Verbose()) return;
  last = text;
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
}
