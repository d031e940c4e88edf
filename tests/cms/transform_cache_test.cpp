/*
 * Checks which transform CMSTransformCache hands out and when it builds a new one. Equal pointers
 * show that an entry was reused, while converted samples, compared with a transform built
 * directly, show that the entry does the right conversion. The cache takes the target profile
 * first and the source second, the reverse of the CMSTransform constructors, so the expected
 * transforms list the same profiles in the opposite order. Settings reach the cache through the
 * ProfileManager, which the tests change between calls.
 */
#include "cms/transform_cache.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "cms/transform.h"
#include "config/config_file.h"
#include "cms/pixel_type.h"
#include "support/base_scratch.h"
#include "support/cms_fixtures.h"
#include "support/thrown_message.h"

using namespace cms_fixtures;

namespace {

using Samples = std::vector<std::uint16_t>;

// The input is taken as RGB, three samples a pixel, and `outsamples` must equal the transform's
// output channels, or the buffer has the wrong size. The 24 samples of kRGB are 8 pixels, which
// give 32 CMYK samples.
Samples Convert(const CMSTransform& transform, const Samples& in, int outsamples) {
  const int pixels = static_cast<int>(in.size() / 3);
  Samples out(static_cast<std::size_t>(pixels) * outsamples);
  transform.Transform(in.data(), out.data(), pixels);
  return out;
}

// Greys, primaries and shadows: enough to tell intents and chains apart.
const Samples kRGB = {0, 0, 0, 2000, 1500, 1000, 6000, 6000, 6000, 65535, 0, 0,
                      0, 65535, 0, 0, 0, 65535, 30000, 40000, 20000, 65535, 65535, 65535};

// Members are built in the order they are declared, and that order matters: `env` needs the path
// of `home`, `manager` needs `file`, `cache` needs `manager`, and `link` needs `linkbytes`. HOME
// already points to the scratch directory when the settings objects are made, and the cache is
// destroyed before the manager it points to.
class CMSTransformCacheTest : public testing::Test {
protected:
  // Leaves the Ghostscript directory as the one search path, so lookups do not depend on the
  // default paths.
  CMSTransformCacheTest() {
    manager.ClearPaths();
    manager.AddPath(kGhostscriptDir);
  }

  ScratchDir home;
  ScopedEnv env{"HOME", home.Path()};
  ConfigFile file;
  ProfileManager manager{&file, "[ColourMangement]"};
  CMSTransformCache cache{&manager};
  CMSProfile srgb;
  CMSProfile adobe{"/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"};
  CMSProfile cmyk{GhostscriptProfile("default_cmyk.icc").c_str()};
  Bytes linkbytes = RGBToCMYKDeviceLink();
  CMSProfile link{linkbytes.data(), linkbytes.size()};
};

}  // namespace

TEST_F(CMSTransformCacheTest, TransformsAreBuiltOnceUntilFlush) {
  CMSTransform* first = cache.GetTransform(&cmyk, &adobe, 0);
  ASSERT_NE(first, nullptr);
  // The same profiles opened again are the same key.
  CMSProfile adobeagain("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  CMSProfile cmykcopy(cmyk);
  // Both arguments are different objects from the first call, so the match must come from the
  // profiles' identity and not from their addresses.
  EXPECT_EQ(cache.GetTransform(&cmykcopy, &adobeagain, 0), first);
  EXPECT_EQ(cache.Size(), 1u);
  // Intent and direction are part of the key.
  EXPECT_NE(cache.GetTransform(&cmyk, &adobe, 1), first);
  EXPECT_NE(cache.GetTransform(&adobe, &cmyk, 0), first);
  EXPECT_EQ(cache.Size(), 3u);

  cache.Flush();
  EXPECT_EQ(cache.Size(), 0u);
  // Not compared with `first`: after the flush a new transform may land at the old address, so the
  // entry is judged by the cache size and its output space.
  CMSTransform* rebuilt = cache.GetTransform(&cmyk, &adobe, 0);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(rebuilt->GetOutputColourSpace(), IS_TYPE_CMYK);

  // Between ordinary profiles a missing one gives null, without an exception and without a new
  // entry.
  EXPECT_EQ(cache.GetTransform(nullptr, &adobe), nullptr);
  EXPECT_EQ(cache.GetTransform(&cmyk, nullptr), nullptr);
  EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(CMSTransformCacheTest, IdenticalProfilesNeedNoTransform) {
  const Bytes bytes = ReadBytes(GhostscriptProfile("default_rgb.icc"));
  WriteBytes(home / "one.icc", bytes);
  // The files differ in the header's date, so the shortcut must go by identity and not by a
  // comparison of bytes.
  WriteBytes(home / "two.icc", WithCreationDate(bytes, 2001, 2, 3));
  CMSProfile one((home / "one.icc").c_str());
  CMSProfile two((home / "two.icc").c_str());
  testing::internal::CaptureStderr();
  // Null here means that there is nothing to convert, not that something failed.
  EXPECT_EQ(cache.GetTransform(&two, &one), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Source and target profiles are identical - no need to transform\n");
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(CMSTransformCacheTest, DefaultIntentComesFromTheSettings) {
  manager.SetInt("RenderingIntent", 2);
  CMSTransform* configured = cache.GetTransform(&cmyk, &adobe, -1);
  ASSERT_NE(configured, nullptr);
  // The setting is resolved before the lookup: -1 with the setting at 2 finds the same entry as a
  // plain 2.
  EXPECT_EQ(cache.GetTransform(&cmyk, &adobe, 2), configured);
  EXPECT_EQ(Convert(*configured, kRGB, 4), Convert(CMSTransform(&adobe, &cmyk, 2), kRGB, 4));
  // Shows that the samples can tell intent 2 from 1; otherwise the equality above would prove
  // little.
  EXPECT_NE(Convert(*configured, kRGB, 4), Convert(CMSTransform(&adobe, &cmyk, 1), kRGB, 4));

  // With no usable value in the setting either, the intent falls back to 0.
  manager.SetInt("RenderingIntent", -1);
  EXPECT_EQ(cache.GetTransform(&cmyk, &adobe, -1), cache.GetTransform(&cmyk, &adobe, 0));
}

TEST_F(CMSTransformCacheTest, ProofingEntries) {
  CMSProfile grey(GhostscriptProfile("default_gray.icc").c_str());
  // Target, source and proof profile, then the intent and the proofing intent.
  CMSTransform* proof = cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 1);
  ASSERT_NE(proof, nullptr);
  EXPECT_EQ(Convert(*proof, kRGB, 3), Convert(CMSProofingTransform(&adobe, &srgb, &cmyk, 0, 1), kRGB, 3));
  // Proofing profile, proofing intent and gamut alarm are part of the key.
  EXPECT_EQ(cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 1), proof);
  EXPECT_NE(cache.GetProofingTransform(&srgb, &adobe, &grey, 0, 1), proof);
  EXPECT_NE(cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 4), proof);
  // A default alarm is not the same as no alarm: it gets an entry of its own, and so does another
  // alarm colour.
  CMSTransform* alarmed = cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 1, GamutAlarm{});
  EXPECT_NE(alarmed, proof);
  EXPECT_EQ(cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 1, GamutAlarm{}), alarmed);
  EXPECT_NE(cache.GetProofingTransform(&srgb, &adobe, &cmyk, 0, 1, GamutAlarm{255, 0, 0}), alarmed);
  // A plain transform for the same pair is another entry.
  EXPECT_NE(cache.GetTransform(&srgb, &adobe, 0), proof);
  // No identity shortcut when proofing.
  EXPECT_NE(cache.GetProofingTransform(&srgb, &srgb, &cmyk, 0), nullptr);

  // The missing target is noticed before the missing proof profile, so this returns null where the
  // next call throws.
  EXPECT_EQ(cache.GetProofingTransform(nullptr, &adobe, nullptr), nullptr);
  EXPECT_EQ(ThrownMessage([&] { cache.GetProofingTransform(&srgb, &adobe, nullptr); }),
            "No Proof profile provided!");
  EXPECT_EQ(cache.GetProofingTransform(&srgb, nullptr, &cmyk), nullptr);
}

// A devicelink expects images in the default profile of their colour space
// (here the built-in sRGB): other images go through it first.
TEST_F(CMSTransformCacheTest, DeviceLinkChainOrSingle) {
  CMSProfile otherbuiltin;
  CMSTransform* single = cache.GetTransform(&link, &srgb, 0);
  ASSERT_NE(single, nullptr);
  // Another built-in object has the same identity, so the source counts as the default profile and
  // no chain is built.
  EXPECT_EQ(cache.GetTransform(&link, &otherbuiltin, 0), single);
  // A devicelink may come without a source: the image is then taken to be in the link's input
  // space already.
  EXPECT_EQ(cache.GetTransform(&link, nullptr, 0), single);
  EXPECT_EQ(Convert(*single, kRGB, 4), Convert(CMSTransform(&link, 0), kRGB, 4));

  CMSTransform* chain = cache.GetTransform(&link, &adobe, 0);
  ASSERT_NE(chain, nullptr);
  EXPECT_NE(chain, single);
  EXPECT_EQ(chain->GetInputColourSpace(), IS_TYPE_RGB);
  EXPECT_EQ(chain->GetOutputColourSpace(), IS_TYPE_CMYK);
  // The expected chain spells out the route: image profile, default RGB profile, link.
  EXPECT_EQ(Convert(*chain, kRGB, 4), Convert(CMSTransform({&adobe, &srgb, &link}, 0), kRGB, 4));

  // Without an active default profile there is nothing to chain through.
  manager.SetInt("DefaultRGBProfileActive", 0);
  // Uses intent 1, which has no entry yet. At intent 0 the chain built above is already cached and
  // could hide the changed setting.
  EXPECT_EQ(cache.GetTransform(&link, &adobe, 1), cache.GetTransform(&link, nullptr, 1));

  // The proofing forms: the chain is not soft-proofed; the single link is the link.
  manager.SetInt("DefaultRGBProfileActive", 1);
  CMSTransform* proofchain = cache.GetProofingTransform(&link, &adobe, &cmyk, 0);
  ASSERT_NE(proofchain, nullptr);
  // The results are equal, but the proofing request keeps an entry separate from the plain chain.
  EXPECT_NE(proofchain, chain);
  EXPECT_EQ(Convert(*proofchain, kRGB, 4), Convert(*chain, kRGB, 4));
  CMSTransform* proofsingle = cache.GetProofingTransform(&link, &srgb, &cmyk, 0);
  ASSERT_NE(proofsingle, nullptr);
  EXPECT_EQ(Convert(*proofsingle, kRGB, 4), Convert(*single, kRGB, 4));

  CMSProfile lab(GhostscriptProfile("lab.icc").c_str());
  // A Lab image has no default profile to go through, so the request throws instead of applying
  // the link to the wrong kind of data.
  EXPECT_EQ(ThrownMessage([&] { cache.GetTransform(&link, &lab, 0); }),
            "Image colourspace not yet handled...");
}

TEST_F(CMSTransformCacheTest, FailuresPassThrough) {
  CMSProfile lab(GhostscriptProfile("lab.icc").c_str());
  // The Lab profile is the second argument, the source, hence "(input)" in the message.
  EXPECT_EQ(ThrownMessage([&] { cache.GetTransform(&srgb, &lab, 0); }), "Unsupported colour space (input)");
  // A transform that could not be built must not leave an empty entry, which a later call would
  // find.
  EXPECT_EQ(cache.Size(), 0u);
}
