#pragma once
// Batch mode's reporter: a spinner and a percentage on one stderr line,
// overwritten with "\r", and messages as lines of their own.

#include "base/progress.h"

class ProgressText : public Progress {
public:
  // Always returns true.
  bool DoProgress(int current, int maximum) override;
  void SetMessage(const char* text) override;

private:
  int throttle = 0;
  int spinner = 0;
};
