#pragma once
// ICC profiles over LittleCMS 2, identified by the MD5 of their bytes after the
// 128-byte header, and remembering where they came from so that they can be
// copied and written out again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <lcms2.h>

#include "base/error.h"

class MD5Digest {
public:
  MD5Digest();  // all zero
  MD5Digest(const void* data, std::size_t length);
  bool operator==(const MD5Digest& other) const = default;
  const std::array<std::uint8_t, 16>& Bytes() const { return bytes; }

private:
  std::array<std::uint8_t, 16> bytes;
};
// 32 lower-case hexadecimal digits.
std::ostream& operator<<(std::ostream& out, const MD5Digest& digest);

class CMSProfile {
public:
  // Opens an ICC file; padding after the size its header declares is not
  // part of the profile. Throws VL_Error("NAME is not a regular file") for a
  // FIFO, a device or the like, without waiting on it;
  // VL_Error("Can't open profile NAME: REASON"),
  // the reason in the system's words where it has them ("No such file or
  // directory"), else a size problem (ProfileSizeProblem) or "not a valid
  // ICC profile"; "Can't open profile" for a null name.
  explicit CMSProfile(const char* filename);
  // Opens a private copy of the profile in `length` bytes (an embedded
  // profile), without any padding after its declared size.
  // Throws VL_Error("Can't open profile").
  CMSProfile(const void* data, std::size_t length);
  // LittleCMS's built-in sRGB. Throws VL_Error("Can't create virtual sRGB profile").
  CMSProfile();
  // Reopens the other profile from its file or its bytes (never shares the
  // handle). Throws as the file constructor, or VL_Error("Can't open profile")
  // for bytes.
  CMSProfile(const CMSProfile& other);
  CMSProfile& operator=(const CMSProfile&) = delete;
  ~CMSProfile();

  bool IsDeviceLink() const;
  // Prints "Profile version: N" on stderr.
  bool IsVersion4() const;
  // 2 grey, 3 RGB, 4 CMYK, 0 anything else (the IS_TYPE_* codes).
  int GetColourSpace() const;
  // Throws VL_Error("GetDeviceLinkOutputSpace() can only be used on DeviceLink profiles!").
  int GetDeviceLinkOutputSpace() const;

  // The description tag's text, "unknown" where the profile has none.
  std::string GetDescription() const;

  const MD5Digest* GetDigest() const { return digest.get(); }
  // The path the profile was opened from; null for memory and built-in profiles.
  const char* GetFilename() const { return filename.empty() ? nullptr : filename.c_str(); }
  bool IsBuiltin() const { return builtin; }

  // The profile's bytes as they would be saved: the file's content or the
  // embedded bytes up to the size the header declares, or the built-in
  // profile's serialisation. Empty when a file profile's file can no longer
  // be read.
  std::vector<std::uint8_t> GetBytes() const;
  // The bytes the Argyll tools get, which read only ICC v2: GetBytes() for a
  // v2 profile that states its media white; otherwise (v4, or v4 tags
  // relabelled 2.1 such as the built-in sRGB) re-serialised by LittleCMS as
  // version 2.1 with the media white in the white point tag (the D50 white
  // taken back through the inverse of 'chad') and no 'chad' tag. The object
  // itself is not changed. Empty when the bytes cannot be had or LittleCMS
  // cannot write the tags in v2 form.
  std::vector<std::uint8_t> GetVersion2Bytes() const;
  // Writes the bytes to `path` (nothing for null, true). False when a file
  // profile's source cannot be read or `path` cannot be written.
  bool SaveProfile(const char* path);

  cmsHPROFILE Handle() const { return profile.get(); }

private:
  void ComputeDigest();

  struct ProfileCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<MD5Digest> digest;
  std::unique_ptr<void, ProfileCloser> profile;
  bool builtin = false;
  std::string filename;
  std::vector<std::uint8_t> buffer;
};

// Equal only when both have digests and the digests match.
bool operator==(const CMSProfile& a, const CMSProfile& b);
// Writes GetDescription().
std::ostream& operator<<(std::ostream& out, const CMSProfile& profile);

// The profile in `bytes` with `description` (UTF-8) as its description
// tag, in ASCII for a version 2 profile (accents dropped, "?" for what has no
// ASCII form), every other tag copied as it was. Throws VL_Error("Can't open
// profile") for bytes that are no profile, VL_Error("Can't describe the
// profile") when LittleCMS cannot write it so.
std::vector<std::uint8_t> WithDescription(const std::vector<std::uint8_t>& bytes,
                                          const std::string& description);

// The failure to open the profile file `name`: "Can't open profile NAME: REASON".
VL_Error ProfileOpenError(const std::string& name, const std::string& reason);

// Limits on profile data from outside (files, image tags): no larger than
// this, no smaller than the header plus the tag count.
inline constexpr std::size_t PROFILE_MAX_BYTES = 16u * 1024u * 1024u;
inline constexpr std::size_t PROFILE_MIN_BYTES = 132;
// Empty when `length` bytes could be an ICC profile by size: within the limits
// above, with a header that declares at least PROFILE_MIN_BYTES and at most
// `length` bytes (writers pad tags and markers to an even or 4-byte length,
// so a few bytes may follow the profile). Otherwise the reason.
std::string ProfileSizeProblem(const void* data, std::size_t length);
// The profile's own length within `length` bytes: the size its header
// declares when that lies between PROFILE_MIN_BYTES and `length` (what
// follows is padding), otherwise `length`.
std::size_t ProfileDeclaredSize(const void* data, std::size_t length);

// Routes LittleCMS's errors to one line each on stderr; never ends the process.
void InstallCMSErrorHandler();
