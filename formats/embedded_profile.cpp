/*
 * Builds a profile object from ICC bytes held in memory, after a size check, and turns a rejected
 * block into a warning on stderr and a null result.
 */
#include "formats/embedded_profile.h"

#include <iostream>

#include "base/error.h"
#include "base/printable_text.h"
#include "cms/profile.h"

namespace {

void warn(const std::string& source, const std::string& reason)
{
  std::cerr << "Warning: ignoring the ICC profile embedded in " << PrintableText(source) << ": "
            << PrintableText(reason)
            << std::endl;
}

}  // namespace

std::unique_ptr<CMSProfile> embedded_profile_from_bytes(const void* data, std::size_t length,
                                                        const std::string& source)
{
  if (std::string problem = ProfileSizeProblem(data, length); !problem.empty()) {
    warn(source, problem);
    return nullptr;
  }
  try {
    // Only a VL_Error becomes a null result; another exception, such as a failed allocation,
    // reaches the caller.
    return std::make_unique<CMSProfile>(data, length);
  } catch (const VL_Error& error) {
    warn(source, error.what());
    return nullptr;
  }
}
