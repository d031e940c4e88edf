/*
 * Base reporter that stores the counts, drops messages and itself never requests a stop.
 */
#include "base/progress.h"

bool Progress::AdvanceProgress() {
  ++current;
  return DoProgress(current, maximum);
}

bool Progress::DoProgress(int current, int maximum) {
  this->current = current;
  this->maximum = maximum;
  return true;
}

void Progress::SetMessage(const char*) {}
