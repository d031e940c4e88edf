/*
 * Puts ICC profile bytes into a TIFF or JPEG image, loads it and checks both the profile the
 * loader hands over and the warnings on stderr. The parameterised tests run once per carrier, so
 * both loaders must treat padding and truncation alike. The last test skips the images and passes
 * bytes straight to embedded_profile_from_bytes.
 */
#include "formats/embedded_profile.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cms/profile.h"
#include "pipeline/image_source.h"
#include "formats/jpeg/jpeg_loader.h"
#include "formats/tiff/tiff_loader.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/tiff_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An RGB image carrying `icc`, in a TIFF tag or in one JPEG APP2 marker.
enum class Carrier { TIFFTag, JPEGMarker };

// Returns the opened source and reports the file's path through `path`, because the expected
// warning names that file.
std::unique_ptr<ImageSource> load_with_profile(const ScratchDir& dir, Carrier carrier, const Bytes& icc,
                                               std::string* path)
{
  if (carrier == Carrier::TIFFTag) {
    *path = dir / "padded.tif";
    TIFFFixture f;
    f.photometric = 2;
    f.samplesperpixel = 3;
    // A single RGB pixel; only the profile matters here.
    f.data = {10, 20, 30};
    f.icc = icc;
    write_tiff_fixture(*path, f);
    return std::make_unique<ImageSource_TIFF>(path->c_str());
  }
  *path = dir / "padded.jpg";
  jpegfix::JPEGFixture f;
  // The marker is numbered 1 of 1, so the whole profile sits in one chunk.
  f.app2 = {jpegfix::icc_marker(1, 1, icc)};
  jpegfix::write_jpeg(*path, f);
  return std::make_unique<ImageSource_JPEG>(path->c_str());
}

class EmbeddedProfileCarriers : public testing::TestWithParam<Carrier> {};

// Some writers pad the tag or marker to an even or 4-byte length after the
// profile; LittleCMS reads those bytes, and so does the program.
TEST_P(EmbeddedProfileCarriers, PaddedProfileIsReadAsItsDeclaredBytes)
{
  const Bytes profile = cms_fixtures::SRGBBytes(2.1);
  for (std::size_t padding : {1u, 2u, 3u}) {
    SCOPED_TRACE(padding);
    Bytes padded = profile;
    padded.resize(profile.size() + padding, 0);
    ScratchDir dir;
    std::string path;
    // Capturing has to begin before the load, since loading is what would print the warning.
    testing::internal::CaptureStderr();
    std::unique_ptr<ImageSource> source = load_with_profile(dir, GetParam(), padded, &path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    ASSERT_NE(source->GetEmbeddedProfile(), nullptr);
    // The padding must be gone: the bytes equal the profile at its declared length.
    EXPECT_EQ(source->GetEmbeddedProfile()->GetBytes(), profile);
    EXPECT_EQ(source->GetEmbeddedProfile()->GetColourSpace(), IS_TYPE_RGB);
  }
}

// Fewer bytes than the header declares is a damaged profile, not padding.
TEST_P(EmbeddedProfileCarriers, TruncatedProfileIsIgnoredWithAWarning)
{
  const Bytes profile = cms_fixtures::SRGBBytes(2.1);
  // Only the tail is cut, so the header still declares the full size and the two counts in the
  // warning differ by 2.
  const Bytes truncated(profile.begin(), profile.end() - 2);
  ScratchDir dir;
  std::string path;
  testing::internal::CaptureStderr();
  std::unique_ptr<ImageSource> source = load_with_profile(dir, GetParam(), truncated, &path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(source->GetEmbeddedProfile(), nullptr);
  EXPECT_NE(err.find("Warning: ignoring the ICC profile embedded in " + path + ": its header gives "
                     + std::to_string(profile.size()) + " bytes but " + std::to_string(truncated.size())
                     + " are present\n"),
            std::string::npos)
    << err;
}

// The generator gives readable test names in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Carriers, EmbeddedProfileCarriers, testing::Values(Carrier::TIFFTag, Carrier::JPEGMarker),
                         [](const testing::TestParamInfo<Carrier>& info) {
                           return info.param == Carrier::TIFFTag ? std::string("TIFFTag")
                                                                 : std::string("JPEGMarker");
                         });

TEST(EmbeddedProfile, SizesTheHeaderCannotAccountForAreRefused)
{
  const Bytes profile = cms_fixtures::SRGBBytes(2.1);
  Bytes understated = profile;
  // An ICC profile begins with its size as a four-byte big-endian number, so 0, 0, 0, 100 declares
  // 100 bytes while the data itself stays complete.
  understated[0] = understated[1] = understated[2] = 0;
  understated[3] = 100;
  struct Case {
    Bytes bytes;
    std::string reason;
  } cases[] = {
    {Bytes(profile.begin(), profile.begin() + 131), "it is only 131 bytes long"},
    {understated, "its header gives 100 bytes, less than the 132 of the smallest profile"},
  };
  // The first case is one byte short of 132, the 128-byte header plus the four-byte tag count.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // The name is only a label for the warning; no such file is created. Comparing the whole of
    // stderr also rules out a second message.
    EXPECT_EQ(embedded_profile_from_bytes(c.bytes.data(), c.bytes.size(), "photo.tif"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: ignoring the ICC profile embedded in photo.tif: " + c.reason + "\n");
  }
}

}  // namespace
