#pragma once
// The developer's trace on for a test's scope, for tests whose point is a
// trace line.

#include "base/info_output.h"

struct ScopedVerbose {
  ScopedVerbose() { SetVerbose(true); }
  ~ScopedVerbose() { SetVerbose(false); }
  ScopedVerbose(const ScopedVerbose&) = delete;
  ScopedVerbose& operator=(const ScopedVerbose&) = delete;
};
