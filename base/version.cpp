#include "base/version.h"

// VELLUMINE_VERSION is given to this file alone, so that a new version
// compiles one file again.
const char* vellumine_version() { return VELLUMINE_VERSION; }
