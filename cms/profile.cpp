#include "cms/profile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/regular_file.h"
#include "cms/pixel_type.h"

namespace {

// The ICC header is fixed-size; identity covers only the tag data after it, so
// that re-saving a profile (new date, ID, flags) keeps its identity.
constexpr std::size_t kHeaderSize = 128;
// Major version 4 and above: the raw header version is 0xMMmb0000.
constexpr cmsUInt32Number kLastVersion3 = 0x3FFFFFF;

void LogLine(const char* text) {
  std::fprintf(stderr, "%s\n", PrintableText(text).c_str());
  std::fflush(stderr);
}

void LogCMSError(cmsContext, cmsUInt32Number, const char* text) {
  LogLine(text ? text : "LittleCMS error");
}

std::string TooLong(std::uint64_t length) {
  return "it is " + std::to_string(length) + " bytes long, more than the " +
         std::to_string(PROFILE_MAX_BYTES) + " allowed";
}

// Reads a whole profile file into `out` through one descriptor opened
// without waiting (open_regular_file), so that nothing put in the name's
// place between a check and the read is read; empty when it could,
// otherwise why not, in the system's words where it has them. The size is
// checked before reading, so that a huge file costs nothing. Throws
// VL_Error("PATH is not a regular file").
std::string ReadFile(const char* path, std::vector<std::uint8_t>& out) {
  const int fd = open_regular_file(path);
  if (fd < 0) return g_strerror(errno);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fd, "rb"), std::fclose);
  if (!file) {
    const int error = errno;
    close(fd);
    return g_strerror(error);
  }
  struct stat info;
  if (fstat(fd, &info) != 0) return g_strerror(errno);
  if (static_cast<std::uint64_t>(info.st_size) > PROFILE_MAX_BYTES) return TooLong(info.st_size);
  out.resize(static_cast<std::size_t>(info.st_size));
  out.resize(std::fread(out.data(), 1, out.size(), file.get()));
  if (std::ferror(file.get())) return g_strerror(errno);
  return {};
}

// ReadFile for a profile already opened once: any failure leaves `out`
// empty (a file that became a FIFO included).
bool ReadFileAgain(const char* path, std::vector<std::uint8_t>& out) {
  try {
    if (ReadFile(path, out).empty()) return true;
  } catch (const VL_Error&) {
  }
  out.clear();
  return false;
}

// Serialises `handle` as LittleCMS would write it; empty on failure.
std::vector<std::uint8_t> Serialise(cmsHPROFILE handle) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(handle, nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(handle, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

// Takes the raw signature: a damaged header may hold a value that is none of
// the enumeration's, and such a value must not live in an enum-typed variable.
int MapColourSpace(cmsUInt32Number space) {
  switch (space) {
    case cmsSigGrayData: return IS_TYPE_GREY;
    case cmsSigRgbData: return IS_TYPE_RGB;
    case cmsSigCmykData: return IS_TYPE_CMYK;
    default: return IS_TYPE_NULL;
  }
}

std::string InfoText(cmsHPROFILE handle, cmsInfoType info) {
  cmsUInt32Number size = cmsGetProfileInfoASCII(handle, info, "en", "US", nullptr, 0);
  if (size == 0) return "unknown";
  std::string text(size, '\0');
  cmsGetProfileInfoASCII(handle, info, "en", "US", text.data(), size);
  text.resize(std::strlen(text.c_str()));
  return text.empty() ? "unknown" : text;
}

// The profile size is the first, big-endian field of the ICC header.
std::uint32_t HeaderSize(const void* data) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
         (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

// The white point tag, D50 when it is absent (as LittleCMS takes it).
cmsCIEXYZ WhitePointTag(cmsHPROFILE handle) {
  const auto* tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigMediaWhitePointTag));
  return tag ? *tag : *cmsD50_XYZ();
}

// The media white behind a 'chad' tag: the white point tag taken back through
// the inverse of the adaptation. Nothing when there is no usable 'chad'.
std::optional<cmsCIEXYZ> MediaWhiteBehindChad(cmsHPROFILE handle) {
  const auto* chad = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigChromaticAdaptationTag));
  if (!chad) return std::nullopt;
  const cmsCIEXYZ adapted = WhitePointTag(handle);
  // 'chad' holds the matrix by rows; solve chad * white = adapted (Cramer).
  const double m[3][3] = {{chad[0].X, chad[0].Y, chad[0].Z},
                          {chad[1].X, chad[1].Y, chad[1].Z},
                          {chad[2].X, chad[2].Y, chad[2].Z}};
  const double v[3] = {adapted.X, adapted.Y, adapted.Z};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  if (!std::isfinite(d) || std::fabs(d) < 1e-9) return std::nullopt;
  double white[3];
  for (int column = 0; column < 3; ++column) {
    double replaced[3][3];
    for (int row = 0; row < 3; ++row)
      for (int k = 0; k < 3; ++k) replaced[row][k] = k == column ? v[row] : m[row][k];
    white[column] = det(replaced) / d;
  }
  if (!std::isfinite(white[0]) || !std::isfinite(white[1]) || !std::isfinite(white[2]) ||
      white[1] <= 0)
    return std::nullopt;
  return cmsCIEXYZ{white[0], white[1], white[2]};
}

// Closer than the 16-bit precision of an XYZ tag.
bool SameWhite(const cmsCIEXYZ& a, const cmsCIEXYZ& b) {
  constexpr double kStep = 1.0 / 65536;
  return std::fabs(a.X - b.X) < kStep && std::fabs(a.Y - b.Y) < kStep &&
         std::fabs(a.Z - b.Z) < kStep;
}

// `bytes` without what follows the profile's declared size.
void DropPadding(std::vector<std::uint8_t>& bytes) {
  bytes.resize(ProfileDeclaredSize(bytes.data(), bytes.size()));
}

// The profile in file `name`, read once and checked by size before LittleCMS
// parses it, so that a huge or truncated file is refused without being
// trusted; `bytes` gets the profile's bytes (without padding). Throws
// VL_Error("Can't open profile NAME: REASON").
cmsHPROFILE OpenFileProfile(const std::string& name, std::vector<std::uint8_t>& bytes) {
  if (std::string problem = ReadFile(name.c_str(), bytes); !problem.empty()) throw ProfileOpenError(name, problem);
  if (std::string problem = ProfileSizeProblem(bytes.data(), bytes.size()); !problem.empty())
    throw ProfileOpenError(name, problem);
  DropPadding(bytes);
  cmsHPROFILE handle = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!handle) throw ProfileOpenError(name, "not a valid ICC profile");
  return handle;
}

}  // namespace

VL_Error ProfileOpenError(const std::string& name, const std::string& reason) {
  return VL_Error("Can't open profile " + name + ": " + reason);
}

std::string ProfileSizeProblem(const void* data, std::size_t length) {
  if (!data || length < PROFILE_MIN_BYTES)
    return "it is only " + std::to_string(length) + " bytes long";
  if (length > PROFILE_MAX_BYTES) return TooLong(length);
  const std::uint32_t declared = HeaderSize(data);
  if (declared > length)
    return "its header gives " + std::to_string(declared) + " bytes but " + std::to_string(length) +
           " are present";
  if (declared < PROFILE_MIN_BYTES)
    return "its header gives " + std::to_string(declared) + " bytes, less than the " +
           std::to_string(PROFILE_MIN_BYTES) + " of the smallest profile";
  return {};
}

std::size_t ProfileDeclaredSize(const void* data, std::size_t length) {
  if (!data || length < PROFILE_MIN_BYTES) return length;
  const std::uint32_t declared = HeaderSize(data);
  return declared >= PROFILE_MIN_BYTES && declared <= length ? declared : length;
}

void InstallCMSErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(LogCMSError); });
}

void CMSProfile::ProfileCloser::operator()(void* handle) const {
  cmsCloseProfile(handle);
}

CMSProfile::CMSProfile(const char* name) {
  InstallCMSErrorHandler();
  if (!name) throw VL_Error("Can't open profile");
  filename = name;
  std::vector<std::uint8_t> bytes;
  profile.reset(OpenFileProfile(filename, bytes));
  digest = std::make_unique<MD5Digest>(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
}

CMSProfile::CMSProfile(const void* data, std::size_t length) {
  InstallCMSErrorHandler();
  if (data && length > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    buffer.assign(bytes, bytes + ProfileDeclaredSize(data, length));
    profile.reset(cmsOpenProfileFromMem(buffer.data(), static_cast<cmsUInt32Number>(buffer.size())));
  }
  if (!profile) throw VL_Error("Can't open profile");
  ComputeDigest();
}

CMSProfile::CMSProfile() : builtin(true) {
  InstallCMSErrorHandler();
  profile.reset(cmsCreate_sRGBProfile());
  if (!profile) throw VL_Error("Can't create virtual sRGB profile");
  // LittleCMS builds this profile as ICC v4, which the Argyll tools refuse;
  // its saved bytes are the source profile handed to them for untagged images.
  cmsSetProfileVersion(profile.get(), 2.1);
  ComputeDigest();
}

CMSProfile::CMSProfile(const CMSProfile& other) : builtin(other.builtin), filename(other.filename) {
  Info() << "In CMSProfile Copy Constructor" << std::endl;
  if (!filename.empty()) {
    std::vector<std::uint8_t> bytes;
    profile.reset(OpenFileProfile(filename, bytes));
  } else if (!other.buffer.empty()) {
    buffer = other.buffer;
    profile.reset(cmsOpenProfileFromMem(buffer.data(), static_cast<cmsUInt32Number>(buffer.size())));
  }
  if (!profile) throw VL_Error("Can't open profile");
  if (other.digest) digest = std::make_unique<MD5Digest>(*other.digest);
}

CMSProfile::~CMSProfile() = default;

void CMSProfile::ComputeDigest() {
  if (builtin) {
    Trace() << "Saving profile to RAM for MD5 calculation." << std::endl;
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return;
    Trace() << "Plen = " << static_cast<unsigned>(size) << std::endl;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size < kHeaderSize) return;
    bytes.resize(size);
    buffer = std::move(bytes);
    Trace() << "Saved successfully" << std::endl;
    digest = std::make_unique<MD5Digest>(buffer.data() + kHeaderSize, buffer.size() - kHeaderSize);
    return;
  }
  if (buffer.size() < kHeaderSize) return;
  digest = std::make_unique<MD5Digest>(buffer.data() + kHeaderSize, buffer.size() - kHeaderSize);
}

bool CMSProfile::IsDeviceLink() const {
  return cmsGetDeviceClass(profile.get()) == cmsSigLinkClass;
}

bool CMSProfile::IsVersion4() const {
  const cmsUInt32Number version = cmsGetEncodedICCversion(profile.get());
  Info() << "Profile version: " << static_cast<unsigned>(version) << std::endl;
  return version > kLastVersion3;
}

int CMSProfile::GetColourSpace() const {
  return MapColourSpace(static_cast<cmsUInt32Number>(cmsGetColorSpace(profile.get())));
}

int CMSProfile::GetDeviceLinkOutputSpace() const {
  if (!IsDeviceLink())
    throw VL_Error("GetDeviceLinkOutputSpace() can only be used on DeviceLink profiles!");
  // A devicelink's header keeps its output colour space in the PCS field.
  return MapColourSpace(static_cast<cmsUInt32Number>(cmsGetPCS(profile.get())));
}

std::string CMSProfile::GetDescription() const { return InfoText(profile.get(), cmsInfoDescription); }

std::vector<std::uint8_t> CMSProfile::GetBytes() const {
  if (filename.empty()) return buffer;
  std::vector<std::uint8_t> bytes;
  ReadFileAgain(filename.c_str(), bytes);
  DropPadding(bytes);
  return bytes;
}

std::vector<std::uint8_t> CMSProfile::GetVersion2Bytes() const {
  std::vector<std::uint8_t> bytes = GetBytes();
  if (bytes.empty()) return bytes;
  // A v2 profile in the v4 form (LittleCMS's own profiles relabelled 2.1)
  // says D50 in its white point tag and keeps its white in 'chad'; one that
  // states its media white goes to the tools as it is.
  const std::optional<cmsCIEXYZ> white = MediaWhiteBehindChad(profile.get());
  if (cmsGetEncodedICCversion(profile.get()) <= kLastVersion3 &&
      (!white || !SameWhite(WhitePointTag(profile.get()), *cmsD50_XYZ()) ||
       SameWhite(*white, *cmsD50_XYZ())))
    return bytes;
  std::unique_ptr<void, ProfileCloser> copy(
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!copy) return {};
  // LittleCMS copies tags it has not parsed byte for byte, which would keep
  // v4-only tag types; reading each tag first makes it write v2 types.
  const cmsInt32Number count = cmsGetTagCount(copy.get());
  for (cmsInt32Number i = 0; i < count; ++i) cmsReadTag(copy.get(), cmsGetTagSignature(copy.get(), i));
  // A v2 reader takes the white point tag as the media white itself and has
  // no use for 'chad': the v4 form (white point D50, the adaptation in
  // 'chad') would make Argyll map the gamut for a D50 white.
  if (white) {
    if (!cmsWriteTag(copy.get(), cmsSigMediaWhitePointTag, &*white) ||
        !cmsWriteTag(copy.get(), cmsSigChromaticAdaptationTag, nullptr))
      return {};
  }
  cmsSetProfileVersion(copy.get(), 2.1);
  return Serialise(copy.get());
}

bool CMSProfile::SaveProfile(const char* path) {
  std::vector<std::uint8_t> file;
  const std::vector<std::uint8_t>* bytes = &buffer;
  if (!filename.empty()) {
    if (!ReadFileAgain(filename.c_str(), file)) return false;
    DropPadding(file);
    bytes = &file;
  }
  if (!path) return true;
  Trace() << "Saving buffer: " << static_cast<const void*>(bytes->data())
         << ", length: " << bytes->size() << std::endl;
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
  return std::fclose(out) == 0 && written;
}

bool operator==(const CMSProfile& a, const CMSProfile& b) {
  return a.GetDigest() && b.GetDigest() && *a.GetDigest() == *b.GetDigest();
}

std::ostream& operator<<(std::ostream& out, const CMSProfile& profile) {
  return out << profile.GetDescription();
}

std::vector<std::uint8_t> WithDescription(const std::vector<std::uint8_t>& bytes,
                                          const std::string& description) {
  // The copy keeps the handle: tags not rewritten are copied from its bytes.
  CMSProfile profile(bytes.data(), bytes.size());
  // A version 2 description is read by its ASCII part, which LittleCMS
  // writes by cutting each character to a byte: accents are dropped (and
  // what has no ASCII form becomes "?") for both its parts instead.
  g_autofree gchar* ascii = cmsGetEncodedICCversion(profile.Handle()) < 0x4000000
                                ? g_str_to_ascii(description.c_str(), "C")
                                : g_strdup(description.c_str());
  g_autofree gunichar* wide = g_utf8_to_ucs4(ascii, -1, nullptr, nullptr, nullptr);
  std::unique_ptr<cmsMLU, decltype(&cmsMLUfree)> text(cmsMLUalloc(nullptr, 1), cmsMLUfree);
  static_assert(sizeof(wchar_t) == sizeof(gunichar));
  if (!wide || !text || !cmsMLUsetWide(text.get(), "en", "US", reinterpret_cast<const wchar_t*>(wide)) ||
      !cmsWriteTag(profile.Handle(), cmsSigProfileDescriptionTag, text.get()))
    throw VL_Error("Can't describe the profile");
  std::vector<std::uint8_t> described = Serialise(profile.Handle());
  if (described.empty()) throw VL_Error("Can't describe the profile");
  return described;
}
