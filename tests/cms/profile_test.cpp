/*
 * Checks how CMSProfile opens, identifies, copies, saves and converts ICC profiles, along with the
 * MD5 digest its identity rests on. Most tests build profile bytes with the fixtures, write them
 * to a scratch directory or pass them from memory, and compare what the class returns with the
 * source bytes. The version 2 conversion is judged from outside as well, by Argyll's iccdump and
 * by LittleCMS's own colour results. Trace output and exception texts are compared word for word,
 * so a capture of stderr is opened just before the call under test and closed right after it.
 */
#include "cms/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "base/error.h"
#include "cms/pixel_type.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/thrown_message.h"
#include "support/verbose_trace.h"

using namespace cms_fixtures;

namespace {

// Goes through the stream operator, so the comparisons below test the printed form as well as the
// digest itself.
std::string Hex(const MD5Digest& digest) {
  std::ostringstream out;
  out << digest;
  return out.str();
}

// Runs Argyll's iccdump on `path`; true when it read the header and every
// tag, with the version line it printed in `version`.
bool ArgyllReads(const std::string& path, std::string* version) {
  std::string output;
  // A zero exit status is not enough: a tag that could not be read is looked for in the output
  // too.
  if (RunTool({"/usr/bin/iccdump", path}, &output) != 0) return false;
  if (output.find("Unable to read") != std::string::npos) return false;
  // The label is 15 characters long, so the value starts at `at` + 15 and runs to the end of the
  // line. With the label at 0 and the newline at 20, the length is 20 - 0 - 15 = 5, as in "2.1.0".
  // A missing label leaves `version` empty but still counts as a successful read.
  const std::size_t at = output.find("Version      = ");
  *version = at == std::string::npos ? "" : output.substr(at + 15, output.find('\n', at) - at - 15);
  return true;
}

}  // namespace

TEST(MD5DigestTest, StandardValueAndHexForm) {
  // Sixteen bytes print as 32 digits, so a byte below 0x10 must keep its leading zero.
  EXPECT_EQ(Hex(MD5Digest()), std::string(32, '0'));
  EXPECT_EQ(Hex(MD5Digest("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(MD5Digest("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_NE(MD5Digest("abc", 3), MD5Digest("abd", 3));
}

TEST(CMSProfileTest, IdentityIgnoresTheHeader) {
  ScratchDir dir;
  const Bytes original = SRGBBytes(2.1);
  WriteBytes(dir / "a.icc", original);
  WriteBytes(dir / "b.icc", WithCreationDate(original, 1999, 12, 31));
  // Guards the fixture: if both files held the same bytes, equal identities would prove nothing
  // about the header.
  ASSERT_NE(ReadBytes(dir / "a.icc"), ReadBytes(dir / "b.icc"));

  CMSProfile a((dir / "a.icc").c_str());
  CMSProfile b((dir / "b.icc").c_str());
  CMSProfile memory(original.data(), original.size());
  CMSProfile cmyk(GhostscriptProfile("default_cmyk.icc").c_str());
  // Fatal, because the digest is dereferenced at the end of the test.
  ASSERT_NE(a.GetDigest(), nullptr);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == memory);
  EXPECT_FALSE(a == cmyk);
  // An ICC header takes 128 bytes and holds the creation date. The digest starts behind it, which
  // is why the new date in b.icc leaves the identity alone.
  EXPECT_EQ(*a.GetDigest(), MD5Digest(original.data() + 128, original.size() - 128));
}

TEST(CMSProfileTest, BuiltinProfilesShareOneIdentity) {
  ScopedVerbose verbose;  // the trace lines are the point
  testing::internal::CaptureStderr();
  CMSProfile first;
  // The capture ends before `second` is made, so the log holds the trace of a single constructor.
  // It also shows that the digest is worked out during construction, not at the first GetDigest().
  const std::string log = testing::internal::GetCapturedStderr();
  CMSProfile second;
  EXPECT_TRUE(first.IsBuiltin());
  ASSERT_NE(first.GetDigest(), nullptr);
  EXPECT_TRUE(first == second);
  EXPECT_NE(log.find("Saving profile to RAM for MD5 calculation.\nPlen = "), std::string::npos) << log;
  EXPECT_NE(log.find("Saved successfully\n"), std::string::npos) << log;

  // The built-in profile has no file behind it, yet its bytes must open again as a profile with
  // the same identity.
  const Bytes bytes = first.GetBytes();
  CMSProfile fromBytes(bytes.data(), bytes.size());
  EXPECT_TRUE(first == fromBytes);
}

TEST(CMSProfileTest, CopiesReopenTheirSource) {
  ScratchDir dir;
  WriteBytes(dir / "p.icc", ReadBytes(GhostscriptProfile("default_cmyk.icc")));
  CMSProfile file((dir / "p.icc").c_str());
  CMSProfile builtin;
  const Bytes rgb = ReadBytes(GhostscriptProfile("default_rgb.icc"));
  CMSProfile memory(rgb.data(), rgb.size());

  testing::internal::CaptureStderr();
  // Captured on its own, since the expected text is exactly one line and the two copies below
  // would add to it.
  CMSProfile filecopy(file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "In CMSProfile Copy Constructor\n");
  CMSProfile builtincopy(builtin);
  CMSProfile memorycopy(memory);

  // Equal identity but separate LittleCMS handles: the copy opens its source anew instead of
  // sharing the handle.
  EXPECT_NE(filecopy.Handle(), file.Handle());
  EXPECT_STREQ(filecopy.GetFilename(), file.GetFilename());
  EXPECT_TRUE(filecopy == file);
  EXPECT_EQ(filecopy.GetColourSpace(), IS_TYPE_CMYK);
  EXPECT_TRUE(builtincopy.IsBuiltin());
  // A null file name is how a profile without a file shows itself here, and the copy has to keep
  // that.
  EXPECT_EQ(builtincopy.GetFilename(), nullptr);
  EXPECT_TRUE(builtincopy == builtin);
  EXPECT_EQ(builtincopy.GetColourSpace(), IS_TYPE_RGB);
  EXPECT_TRUE(memorycopy == memory);
  EXPECT_EQ(memorycopy.GetBytes(), rgb);

  // The copy goes back to the file, which is gone now.
  std::remove((dir / "p.icc").c_str());
  // `file` was opened before the removal and still exists, so the error comes from the copy's own
  // attempt to open the path.
  EXPECT_EQ(ThrownMessage([&] { CMSProfile again(file); }),
            "Can't open profile " + (dir / "p.icc") + ": No such file or directory");
}

TEST(CMSProfileTest, VersionFourDetection) {
  const struct {
    // IsVersion4() prints the encoded version in decimal. The major number sits in the top byte
    // and the minor in the next four bits, so 4.2 is 0x04200000, or 69206016.
    double version;
    const char* printed;
    bool four;
  } cases[] = {
      {2.1, "Profile version: 34603008\n", false},  // 0x02100000
      {3.4, "Profile version: 54525952\n", false},  // 0x03400000
      {4.2, "Profile version: 69206016\n", true},   // 0x04200000
  };
  for (const auto& c : cases) {
    const Bytes bytes = SRGBBytes(c.version);
    CMSProfile profile(bytes.data(), bytes.size());
    // Starts after the profile is open, so that the text compared is what IsVersion4() itself
    // prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(profile.IsVersion4(), c.four) << c.version;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  }
}

TEST(CMSProfileTest, ColourSpaceCodes) {
  const struct {
    const char* path;
    // Lab and XYZ profiles open without complaint but have no device colour space code, so they
    // report IS_TYPE_NULL rather than throwing.
    int space;
  } cases[] = {
      {"/usr/share/color/icc/ghostscript/default_gray.icc", IS_TYPE_GREY},
      {"/usr/share/color/icc/ghostscript/default_rgb.icc", IS_TYPE_RGB},
      {"/usr/share/color/icc/ghostscript/default_cmyk.icc", IS_TYPE_CMYK},
      {"/usr/share/color/icc/ghostscript/lab.icc", IS_TYPE_NULL},
      {"/usr/share/color/icc/LCMSXYZI.ICM", IS_TYPE_NULL},
  };
  for (const auto& c : cases) {
    CMSProfile profile(c.path);
    EXPECT_EQ(profile.GetColourSpace(), c.space) << c.path;
    EXPECT_FALSE(profile.IsDeviceLink()) << c.path;
  }
}

TEST(CMSProfileTest, DeviceLinkSpaces) {
  const Bytes link = RGBToCMYKDeviceLink();
  CMSProfile devicelink(link.data(), link.size());
  EXPECT_TRUE(devicelink.IsDeviceLink());
  // For a devicelink the plain colour space is the input side; the output side has a call of its
  // own.
  EXPECT_EQ(devicelink.GetColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(devicelink.GetDeviceLinkOutputSpace(), IS_TYPE_CMYK);

  CMSProfile printer(GhostscriptProfile("default_cmyk.icc").c_str());
  // An ordinary profile has no output side to report, so the call throws instead of returning a
  // code.
  EXPECT_EQ(ThrownMessage([&] { printer.GetDeviceLinkOutputSpace(); }),
            "GetDeviceLinkOutputSpace() can only be used on DeviceLink profiles!");
}

TEST(CMSProfileTest, DescriptiveTexts) {
  CMSProfile builtin;
  // "unknown" is the fallback for a profile without a description, as the end of this test shows,
  // so the built-in one must not produce it.
  EXPECT_NE(builtin.GetDescription(), "unknown");
  EXPECT_NE(builtin.GetDescription(), "");
  std::ostringstream out;
  out << builtin;
  EXPECT_EQ(out.str(), builtin.GetDescription());

  // Taking out the description tag leaves a profile that still opens, which separates a missing
  // text from an unreadable profile.
  const Bytes bare = WithoutTag(SRGBBytes(2.1), cmsSigProfileDescriptionTag);
  CMSProfile undescribed(bare.data(), bare.size());
  EXPECT_EQ(undescribed.GetDescription(), "unknown");
}

TEST(CMSProfileTest, SaveProfileWritesTheSourceBytes) {
  ScratchDir dir;
  const Bytes embedded = ReadBytes(GhostscriptProfile("default_gray.icc"));
  CMSProfile memory(embedded.data(), embedded.size());
  ASSERT_TRUE(memory.SaveProfile((dir / "memory.icc").c_str()));
  // An exact comparison, so a profile written out afresh by LittleCMS, with a changed header or
  // tag layout, would fail here.
  EXPECT_EQ(ReadBytes(dir / "memory.icc"), embedded);

  WriteBytes(dir / "src.icc", ReadBytes(GhostscriptProfile("default_cmyk.icc")));
  CMSProfile file((dir / "src.icc").c_str());
  testing::internal::CaptureStderr();
  // A null target counts as success and prints nothing.
  EXPECT_TRUE(file.SaveProfile(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(file.SaveProfile((dir / "file.icc").c_str()));
  EXPECT_EQ(ReadBytes(dir / "file.icc"), ReadBytes(dir / "src.icc"));

  EXPECT_FALSE(file.SaveProfile((dir / "no/such/dir.icc").c_str()));
  // A profile opened from a file is saved from that file, so the save fails once the source is
  // gone, although the object is still open. The failure must not leave an empty target behind
  // either.
  std::remove((dir / "src.icc").c_str());
  EXPECT_FALSE(file.SaveProfile((dir / "gone.icc").c_str()));
  EXPECT_FALSE(PathExists(dir / "gone.icc"));
}

// The built-in profile's saved bytes are the source profile Argyll gets for
// every untagged image, and Argyll refuses ICC v4.
TEST(CMSProfileTest, ArgyllReadsTheSavedBuiltinProfile) {
  ScratchDir dir;
  CMSProfile builtin;
  ASSERT_TRUE(builtin.SaveProfile((dir / "srgb.icc").c_str()));
  std::string version;
  // The path from scratch directory to iccdump is the real one: SaveProfile() writes the file and
  // Argyll has to read each tag of it.
  ASSERT_TRUE(ArgyllReads(dir / "srgb.icc", &version));
  EXPECT_EQ(version, "2.1.0");
}

namespace {

// The white point a v2 profile gives Argyll, as its own iccdump reads it.
cmsCIEXYZ ArgyllWhitePoint(const std::string& path) {
  std::string output;
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions that
  // return void. On failure the caller gets the zeros set below and its own comparisons fail too.
  EXPECT_EQ(RunTool({"/usr/bin/iccdump", "-v3", "-t", "wtpt", path}, &output), 0) << output;
  cmsCIEXYZ white{};
  // The numbers follow the index label "0:  ", four characters long, hence the + 4 in the scan.
  // All three values must be read, or the raw output is reported.
  const std::size_t at = output.find("0:  ");
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at + 4, "%lf, %lf, %lf", &white.X, &white.Y, &white.Z) != 3)
    ADD_FAILURE() << output;
  return white;
}

// Turns a chromaticity into XYZ with Y set to 1. For x = 0.3127 and y = 0.3290 this gives X =
// 0.9505 and Z = 0.3583 / 0.3290 = 1.0891.
cmsCIEXYZ WhiteOf(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// Relative colorimetric Lab of a few colours: what LittleCMS makes of a profile.
std::vector<cmsCIELab> LabOf(cmsHPROFILE profile) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // The input format must match the profile's channels, one sample per pixel for grey and three
  // for RGB, or LittleCMS would refuse the transform.
  const bool grey = cmsGetColorSpace(profile) == cmsSigGrayData;
  cmsHTRANSFORM transform =
      cmsCreateTransform(profile, grey ? TYPE_GRAY_16 : TYPE_RGB_16, lab, TYPE_Lab_DBL,
                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
  // A LittleCMS transform does not need its profiles once it is created. `profile` stays open,
  // since it belongs to the caller.
  cmsCloseProfile(lab);
  // Five pixels of three samples: white, blue, an orange, a brown and black. The grey list below
  // has five single samples, so both kinds fill the same five results.
  const std::vector<std::uint16_t> rgb = {65535, 65535, 65535, 0,     0,     65535, 65535, 52000,
                                          9000,  30000, 20000, 10000, 0,     0,     0};
  std::vector<cmsCIELab> out(5);
  std::vector<std::uint16_t> grey16 = {65535, 0, 52000, 20000, 0};
  cmsDoTransform(transform, grey ? grey16.data() : rgb.data(), out.data(), 5);
  cmsDeleteTransform(transform);
  return out;
}

Bytes RGBProfileBytes(const cmsCIExyY& white, double version) {
  cmsCIExyYTRIPLE primaries = {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.6);
  // One curve serves all three channels, so it is freed once, after the profile has been saved.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves), version);
  cmsFreeToneCurve(curve);
  return bytes;
}

}  // namespace

// Argyll reads ICC v2 only, and in v2 the white point tag is the media white
// itself: LittleCMS's v4 form (D50 there, the real white behind 'chad') has
// to be turned back, or every devicelink is fitted to a D50 white.
TEST(CMSProfileTest, VersionTwoBytesCarryTheMediaWhite) {
  ScratchDir dir;
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const Bytes greyv4 = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma), 4.3);
  cmsFreeToneCurve(gamma);
  const cmsCIEXYZ d65 = WhiteOf(0.3127, 0.3290);
  struct Case {
    const char* name;
    // Opening is put off until the loop reaches the case, because the file cases share one path.
    std::function<std::unique_ptr<CMSProfile>()> open;
    // The media white expected in the version 2 form, not the D50 that a version 4 white point tag
    // holds.
    cmsCIEXYZ white;
  };
  // The inner function keeps its own copy of the bytes, since the argument is a temporary that is
  // gone by the time it runs. It writes case.icc when called: written while the table is built,
  // the file would hold the last case's bytes for all of them.
  const auto file = [&](const Bytes& bytes) {
    return [&dir, bytes] {
      WriteBytes(dir / "case.icc", bytes);
      return std::make_unique<CMSProfile>((dir / "case.icc").c_str());
    };
  };
  const std::vector<Case> cases = {
      {"built-in sRGB (v4 tags relabelled 2.1)", [] { return std::make_unique<CMSProfile>(); }, d65},
      {"v4 sRGB file", file(SRGBBytes(4.3)), d65},
      {"v4 sRGB embedded",
       [bytes = SRGBBytes(4.3)] { return std::make_unique<CMSProfile>(bytes.data(), bytes.size()); },
       d65},
      {"v4 RGB with a DCI white", file(RGBProfileBytes({0.314, 0.351, 1}, 4.3)), WhiteOf(0.314, 0.351)},
      {"v4 grey with a D50 white", file(greyv4), *cmsD50_XYZ()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CMSProfile> profile = c.open();
    const Bytes staged = profile->GetVersion2Bytes();
    ASSERT_FALSE(staged.empty());
    // Bytes 8 and 9 of an ICC header give the version: 2, then 0x10 for minor version 1, together
    // 2.1.
    EXPECT_EQ(staged[8], 2);
    EXPECT_EQ(staged[9], 0x10);
    CMSProfile reread(staged.data(), staged.size());
    // Once the tag holds the media white itself, the converted profile must not carry the
    // adaptation from the version 4 form any longer.
    EXPECT_FALSE(cmsIsTag(reread.Handle(), cmsSigChromaticAdaptationTag));
    WriteBytes(dir / "staged.icc", staged);
    const cmsCIEXYZ argyll = ArgyllWhitePoint(dir / "staged.icc");
    // The tolerance leaves room for rounding in the tag and in the printed text, yet tells the
    // whites apart: X is 0.9505 for D65 and 0.9642 for D50, a gap of 0.0137.
    EXPECT_NEAR(argyll.X, c.white.X, 5e-4);
    EXPECT_NEAR(argyll.Y, c.white.Y, 5e-4);
    EXPECT_NEAR(argyll.Z, c.white.Z, 5e-4);
    // LittleCMS makes the same colours of the staged form as of the original,
    // but for v2's coarser gamma values (8.8 fixed point).
    const std::vector<cmsCIELab> before = LabOf(profile->Handle()), after = LabOf(reread.Handle());
    // Colours are compared by index, which works because LabOf() uses the same five inputs for
    // both profiles.
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_LT(cmsCIE2000DeltaE(&before[i], &after[i], 1, 1, 1), 0.05) << "colour " << i;
  }
}

TEST(CMSProfileTest, VersionTwoProfilesThatStateTheirWhiteGoAsTheyAre) {
  ScratchDir dir;
  // The white point tag says D65 and 'chad' agrees: a v2 profile that keeps
  // an adaptation tag beside its media white.
  const Bytes relabelled = SRGBBytes(2.1);
  cmsHPROFILE stated = cmsOpenProfileFromMem(relabelled.data(), static_cast<cmsUInt32Number>(relabelled.size()));
  const cmsCIEXYZ d65 = WhiteOf(0.3127, 0.3290);
  // Replaces the white point tag and leaves 'chad' in place, which gives the combination described
  // above.
  cmsWriteTag(stated, cmsSigMediaWhitePointTag, &d65);
  const Bytes withchad = SaveProfile(stated, 2.1);
  WriteBytes(dir / "withchad.icc", withchad);
  for (const std::string& path : {std::string("/usr/share/color/argyll/ref/sRGB.icm"),
                                  GhostscriptProfile("default_cmyk.icc"), dir / "withchad.icc"}) {
    SCOPED_TRACE(path);
    CMSProfile profile(path.c_str());
    // Byte for byte the file's content: a version 2 profile that needs no change must not be
    // rewritten, not even in its header.
    EXPECT_EQ(profile.GetVersion2Bytes(), ReadBytes(path));
  }
}

TEST(CMSProfileTest, VersionFourDeviceLinksBecomeVersionTwo) {
  ScratchDir dir;
  const Bytes v4 = RGBToCMYKDeviceLink();
  WriteBytes(dir / "v4.icc", v4);
  std::string version;
  // Guards the fixture: if Argyll read the version 4 link, its success after the conversion would
  // prove nothing.
  ASSERT_FALSE(ArgyllReads(dir / "v4.icc", &version));
  CMSProfile profile((dir / "v4.icc").c_str());
  const Bytes converted = profile.GetVersion2Bytes();
  WriteBytes(dir / "v2.icc", converted);
  ASSERT_TRUE(ArgyllReads(dir / "v2.icc", &version));
  EXPECT_EQ(version, "2.1.0");
  CMSProfile reread(converted.data(), converted.size());
  EXPECT_EQ(reread.GetColourSpace(), profile.GetColourSpace());
  EXPECT_TRUE(reread.IsDeviceLink());
  // The conversion leaves the object as it was: the open handle still says 4.3 and GetBytes()
  // still returns the original link.
  EXPECT_EQ(cmsGetEncodedICCversion(profile.Handle()), 0x04300000u);
  EXPECT_EQ(profile.GetBytes(), v4);
}

TEST(CMSProfileTest, UnreadableProfiles) {
  ScratchDir dir;
  // Of a plausible size by its header, but no profile inside.
  std::string junk400(400, 'x');
  // The first four header bytes give the size, high byte first: 0x0190 is 400, the real length.
  // The explicit length 4 is needed because the text starts with zero bytes, where a plain C
  // string would end.
  junk400.replace(0, 4, std::string("\0\0\x01\x90", 4));
  WriteWholeFile(dir / "junk.icc", junk400);
  InstallCMSErrorHandler();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ThrownMessage([&] { CMSProfile p((dir / "junk.icc").c_str()); }),
            "Can't open profile " + (dir / "junk.icc") + ": not a valid ICC profile");
  const std::string log = testing::internal::GetCapturedStderr();
  // LittleCMS's own complaint, one line, and the process goes on.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  // The file is named, with the system's reason where it gives one.
  const struct {
    const char* name;
    const char* reason;
  } files[] = {{"missing.icc", "No such file or directory"},
               {"gone/p.icc", "No such file or directory"}};
  for (const auto& f : files)
    EXPECT_EQ(ThrownMessage([&] { CMSProfile p((dir / f.name).c_str()); }),
              "Can't open profile " + (dir / f.name) + ": " + f.reason);
  // What is no regular file is refused as an image would be.
  EXPECT_EQ(ThrownMessage([&] { CMSProfile p((dir / ".").c_str()); }), dir / "." + " is not a regular file");
  // The cast makes the null a file name. Without a name the message stops after "Can't open
  // profile", as it does for the memory sources below.
  EXPECT_EQ(ThrownMessage([&] { CMSProfile p(static_cast<const char*>(nullptr)); }), "Can't open profile");
  const std::string junk(300, '\0');
  EXPECT_EQ(ThrownMessage([&] { CMSProfile p(junk.data(), junk.size()); }), "Can't open profile");
  EXPECT_EQ(ThrownMessage([&] { CMSProfile p(nullptr, 0); }), "Can't open profile");
}

TEST(CMSProfileTest, ProfileFilesMustHaveAPlausibleSize) {
  ScratchDir dir;
  const Bytes good = SRGBBytes(2.1);
  // One byte short, so the untouched header promises one more than is there.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes understated = good;
  // Writes 131 into the size field, one less than the 128-byte header plus the 4-byte tag count.
  understated[0] = understated[1] = understated[2] = 0, understated[3] = 131;
  Bytes huge = good;
  // One byte over the limit. The header is then given the same size, high byte first, so that the
  // limit is the sole reason left for refusing the file.
  huge.resize(PROFILE_MAX_BYTES + 1);
  const std::uint32_t size = static_cast<std::uint32_t>(huge.size());
  huge[0] = size >> 24, huge[1] = size >> 16, huge[2] = size >> 8, huge[3] = size;
  for (const auto& [name, bytes] : {std::pair{"truncated.icc", truncated},
                                    {"understated.icc", understated}, {"huge.icc", huge}}) {
    WriteBytes(dir / name, bytes);
    // Keeps anything printed while opening out of the test output; the text is not compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ThrownMessage([&] { CMSProfile p((dir / name).c_str()); }),
              "Can't open profile " + (dir / name) + ": " + ProfileSizeProblem(bytes.data(), bytes.size()))
        << name;
    testing::internal::GetCapturedStderr();
  }
  WriteBytes(dir / "good.icc", good);
  EXPECT_NO_THROW(CMSProfile p((dir / "good.icc").c_str()));
  // The data is a good profile, but the given length is below 132, and that is reported before the
  // header's larger size is.
  EXPECT_EQ(ProfileSizeProblem(good.data(), 131), "it is only 131 bytes long");
  EXPECT_EQ(ProfileSizeProblem(truncated.data(), truncated.size()),
            "its header gives " + std::to_string(good.size()) + " bytes but " +
                std::to_string(truncated.size()) + " are present");
  EXPECT_EQ(ProfileSizeProblem(understated.data(), understated.size()),
            "its header gives 131 bytes, less than the 132 of the smallest profile");
}

// Writers pad a tag or marker to an even or 4-byte length: the profile is the
// size its header declares, and the bytes after it are no part of it.
TEST(CMSProfileTest, PaddingAfterTheDeclaredSizeIsDropped) {
  ScratchDir dir;
  const Bytes good = SRGBBytes(2.1);
  for (std::size_t padding : {1u, 2u, 3u, 4000u}) {
    SCOPED_TRACE(padding);
    Bytes padded = good;
    // The filler is not zero, so padding that slipped into the bytes, the digest or the saved file
    // would show as a difference.
    padded.resize(good.size() + padding, 0x5A);
    EXPECT_EQ(ProfileSizeProblem(padded.data(), padded.size()), "");
    EXPECT_EQ(ProfileDeclaredSize(padded.data(), padded.size()), good.size());

    WriteBytes(dir / "padded.icc", padded);
    CMSProfile file((dir / "padded.icc").c_str());
    CMSProfile memory(padded.data(), padded.size());
    CMSProfile plain(good.data(), good.size());
    // Both ways of opening have to cut the padding off, for the file is read by the class while
    // the memory block arrives with its length.
    for (CMSProfile* profile : {&file, &memory}) {
      EXPECT_EQ(profile->GetBytes(), good);
      EXPECT_TRUE(*profile == plain);
      EXPECT_EQ(profile->GetColourSpace(), 3);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(profile->SaveProfile((dir / "saved.icc").c_str()));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(ReadBytes(dir / "saved.icc"), good);
    }
  }
}

// A new description, in ASCII in a version 2 profile (whose description
// LittleCMS reads by its ASCII part), in full in a version 4 one; everything
// else of the profile stays, so a devicelink converts as before.
TEST(CMSProfileTest, WithDescriptionReplacesOnlyTheDescription) {
  const std::string text = "Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f: sRGB to CMYK (collink -qm -G)";
  const Bytes link = MatrixFirstDeviceLink();
  const Bytes described = WithDescription(link, text);
  CMSProfile before(link.data(), link.size()), after(described.data(), described.size());
  // The accented letter loses its accent, and each of the two Chinese characters becomes one
  // question mark, not one for each of its three UTF-8 bytes.
  EXPECT_EQ(after.GetDescription(), "Cafe ??: sRGB to CMYK (collink -qm -G)");
  EXPECT_TRUE(after.IsDeviceLink());
  EXPECT_EQ(after.GetDeviceLinkOutputSpace(), IS_TYPE_CMYK);
  // Three pixels: black, white and one colour between. Four CMYK samples each make the 12 results
  // below.
  const std::uint16_t in[] = {0, 0, 0, 65535, 65535, 65535, 50000, 20000, 9000};
  auto convert = [&](const CMSProfile& profile) {
    std::vector<std::uint16_t> out(12);
    // A devicelink holds both ends of the conversion, so there is no second profile to pass.
    cmsHTRANSFORM transform = cmsCreateTransform(profile.Handle(), TYPE_RGB_16, nullptr, TYPE_CMYK_16,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsDoTransform(transform, in, out.data(), 3);
    cmsDeleteTransform(transform);
    return out;
  };
  EXPECT_EQ(convert(after), convert(before));

  const Bytes v4 = WithDescription(RGBToCMYKDeviceLink(), text);
  CMSProfile four(v4.data(), v4.size());
  wchar_t wide[64] = L"";
  // LittleCMS takes the buffer size in bytes, so sizeof is right here and not the count of 64
  // characters.
  cmsGetProfileInfo(four.Handle(), cmsInfoDescription, "en", "US", wide, sizeof wide);
  EXPECT_EQ(std::wstring(wide), L"Caf\u00e9 \u5199\u771f: sRGB to CMYK (collink -qm -G)");
  // Bytes that are no profile are refused with the same message as when opening one from memory.
  EXPECT_EQ(ThrownMessage([] { WithDescription(Bytes(300, 'x'), "x"); }), "Can't open profile");
}
