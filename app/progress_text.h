#pragma once
// Batch mode's reporter: a spinner and a percentage on one stderr line,
// overwritten with "\r", and messages as lines of their own.

#include <string>

#include "base/progress.h"

class ProgressText : public Progress {
public:
  // The spinner only on a terminal and outside quiet mode: elsewhere (a log,
  // a pipe) its overwritten line is only noise.
  ProgressText();
  explicit ProgressText(bool spinner) : spinning(spinner) {}
  // Always returns true.
  bool DoProgress(int current, int maximum) override;
  // Nothing in quiet mode (Quiet()).
  void SetMessage(const char* text) override;

private:
  bool spinning;
  std::string last;  // the message written last
  int throttle = 0;
  int spinner = 0;
};
