/*
 * Default answers for a reporter that shows nothing and stops nothing.
 */
#include "base/progress.h"

bool Progress::DoProgress(int, int) { return true; }

void Progress::SetMessage(const char*) {}
