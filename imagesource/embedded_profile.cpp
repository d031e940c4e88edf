/*
 * Turns the bytes of an ICC profile found in an image into a CMSProfile, or into null plus a
 * warning on stderr when they can't be used, so a bad profile is not raised to the caller as a
 * VL_Error. The length limits are tested first, then the size the header declares, and only then
 * is the CMSProfile built.
 */
#include "imagesource/embedded_profile.h"

#include <cstdint>
#include <iostream>

#include "app/error.h"
#include "cms/profile.h"

namespace {

void warn(const std::string& source, const std::string& reason)
{
  std::cerr << "Warning: ignoring the ICC profile embedded in " << source << ": " << reason
            << std::endl;
}

}  // namespace

std::unique_ptr<CMSProfile> embedded_profile_from_bytes(const void* data, std::size_t length,
                                                        const std::string& source)
{
  if (!data || length < EMBEDDED_PROFILE_MIN_BYTES) {
    warn(source, "it is only " + std::to_string(length) + " bytes long");
    return nullptr;
  }
  if (length > EMBEDDED_PROFILE_MAX_BYTES) {
    warn(source, "it is " + std::to_string(length) + " bytes long, more than the "
                     + std::to_string(EMBEDDED_PROFILE_MAX_BYTES) + " allowed");
    return nullptr;
  }
  // The profile size is the first, big-endian field of the ICC header.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Each byte is widened before its shift, since a first byte of 0x80 or more would overflow a
  // signed int. Bytes 00 00 02 0C give 524, and the length must match exactly: trailing padding is
  // refused too.
  std::uint32_t declared = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16)
                           | (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
  if (declared != length) {
    warn(source, "its header gives " + std::to_string(declared) + " bytes but "
                     + std::to_string(length) + " are present");
    return nullptr;
  }
  try {
    return std::make_unique<CMSProfile>(data, length);
  } catch (const VL_Error& error) {
    warn(source, error.what());
    return nullptr;
  }
}
