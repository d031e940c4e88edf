// The recipe's digests: each part of a conversion changed alone changes
// exactly the digests of the results made from it, and the recipe of the
// settings is what the settings say, brought within range.

#include "workflow/conversion_recipe.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cms/pixel_type.h"
#include "support/workflow_fixtures.h"
#include "workflow/vl_core.h"

namespace wf = workflow_fixtures;

namespace {

// The starting point of every row below. It sets no blur, downsampling or popularity filter, and
// the rows that say "off" rely on the defaults being off. The target is CMYK, so that the ink
// limit and the black generation count.
ConversionRecipe Base() {
  ConversionRecipe recipe;
  recipe.image = "/photos/a.tif";
  // The rows write through this optional and the two tool identities with ->, so all three must
  // hold a value here. The row that resets this one compares a known file with none.
  recipe.imageidentity = FileIdentity{1, 2, 3, {4, 5}};
  recipe.source = {"sRGB.icc", "aa", IS_TYPE_RGB};
  recipe.target = {"press.icc", "bb", IS_TYPE_CMYK};
  recipe.tiffgamut = "/usr/bin/tiffgamut";
  recipe.collink = "/usr/bin/collink";
  recipe.tiffgamutidentity = FileIdentity{1, 10, 100, {1, 0}};
  recipe.collinkidentity = FileIdentity{1, 11, 100, {1, 0}};
  recipe.gamutmode = "-qm -G";
  recipe.sourcevc = "md";
  recipe.destvc = "pp";
  recipe.tooltimeout = 600;
  return recipe;
}

// One flag for each digest, in the order in which the results are made. Between and the constants
// of the test fill it by position, so a field moved here must be moved there too.
struct Changed {
  bool copy, stage, gamut, link, output;
  bool operator==(const Changed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Changed. Without it a failed row would show the flags as raw bytes.
void PrintTo(const Changed& c, std::ostream* out) {
  *out << "{copy " << c.copy << ", stage " << c.stage << ", gamut " << c.gamut << ", link " << c.link
       << ", output " << c.output << "}";
}

Changed Between(const ConversionRecipe& a, const ConversionRecipe& b) {
  return {a.CopyDigest() != b.CopyDigest(), a.StageDigest() != b.StageDigest(), a.GamutDigest() != b.GamutDigest(),
          a.LinkDigest() != b.LinkDigest(), a.OutputDigest() != b.OutputDigest()};
}

}  // namespace

TEST(ConversionRecipe, EachPartChangesTheDigestsOfWhatIsMadeFromIt) {
  using R = ConversionRecipe;
  // The constants are steps of a ladder: a part enters at one digest and changes that one and
  // those after it. The source profile, for example, leaves the copy alone and changes the stage,
  // gamut, link and output.
  constexpr Changed kAll{true, true, true, true, true}, kStage{false, true, true, true, true},
      kGamut{false, false, true, true, true}, kLink{false, false, false, true, true},
      kOutput{false, false, false, false, true}, kNone{false, false, false, false, false};
  struct Case {
    const char* what;
    std::function<void(R&)> change;
    Changed expected;
    // Applied to both recipes, for settings that count only while another is on. A blur radius of
    // 3 changes all five digests once this has turned the blur on, and none without it. The
    // default does nothing, so most rows leave it out.
    std::function<void(R&)> before = [](R&) {};
  };
  // The kNone rows matter as much as the others: a digest that moved for a setting without effect,
  // such as the time limit or the ink limit of an RGB target, would tell equal results apart.
  const Case cases[] = {
      {"nothing", [](R&) {}, kNone},
      {"the image", [](R& r) { r.image = "/photos/b.tif"; }, kAll},
      {"the image file written to", [](R& r) { r.imageidentity->size = 4; }, kAll},
      {"the image gone", [](R& r) { r.imageidentity.reset(); }, kAll},
      {"the blur", [](R& r) { r.blur = true; }, kAll},
      {"the blur radius", [](R& r) { r.blurradius = 3; }, kAll, [](R& r) { r.blur = true; }},
      {"the blur radius, blur off", [](R& r) { r.blurradius = 3; }, kNone},
      {"the downsampling", [](R& r) { r.downsample = true; }, kAll},
      {"the kept size, downsampling off", [](R& r) { r.downsamplepercent = 20; }, kNone},
      {"the source profile", [](R& r) { r.source.name = "AdobeRGB.icc"; }, kStage},
      {"the source profile's content", [](R& r) { r.source.digest = "cc"; }, kStage},
      {"the popularity filter", [](R& r) { r.gamutreduce = true; }, kGamut},
      {"its share", [](R& r) { r.gamutreducepercent = 50; }, kGamut, [](R& r) { r.gamutreduce = true; }},
      {"its share, filter off", [](R& r) { r.gamutreducepercent = 50; }, kNone},
      {"the tiffgamut path", [](R& r) { r.tiffgamut = "/opt/argyll/tiffgamut"; }, kGamut},
      {"tiffgamut replaced at its path", [](R& r) { r.tiffgamutidentity->inode = 12; }, kGamut},
      {"the source viewing condition", [](R& r) { r.sourcevc = "mt"; }, kGamut},
      {"the target profile", [](R& r) { r.target.name = "other.icc"; }, kLink},
      {"the target profile's content", [](R& r) { r.target.digest = "dd"; }, kLink},
      {"the collink path", [](R& r) { r.collink = "/opt/argyll/collink"; }, kLink},
      {"collink replaced at its path", [](R& r) { r.collinkidentity->size = 7; }, kLink},
      {"the gamut mode", [](R& r) { r.gamutmode = "-ql -g "; }, kLink},
      {"the destination viewing condition", [](R& r) { r.destvc = "pe"; }, kLink},
      {"the intent", [](R& r) { r.intent = "r"; }, kLink},
      {"the ink limit", [](R& r) { r.inklimit = 280; }, kLink},
      {"the black generation", [](R& r) { r.blackgeneration = "x"; }, kLink},
      {"the ink limit of an RGB target", [](R& r) { r.inklimit = 280; }, kNone,
       [](R& r) { r.target.space = IS_TYPE_RGB; }},
      {"the compression", [](R& r) { r.compression = "lzw"; }, kOutput},
      {"the JPEG quality", [](R& r) { r.jpegquality = 80; }, kOutput},
      {"the JPEG chroma", [](R& r) { r.jpegfullchroma = true; }, kOutput},
      {"the time limit", [](R& r) { r.tooltimeout = 5; }, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionRecipe before = Base();
    // This has to run before the copy is taken. Run on one recipe only, the preparation itself
    // would show up as a change.
    c.before(before);
    ConversionRecipe after = before;
    c.change(after);
    EXPECT_EQ(Between(before, after), c.expected);
  }
}

// The settings as they are, values out of range brought within, the
// profiles digested by content; the window's selectors take the place of
// SrcProfile and DstProfile.
TEST(ConversionRecipe, FromSettings) {
  wf::WorkflowEnv env;
  VL_Core core;
  core.LoadSettings();
  core.settings.SetString("SrcProfile", wf::kSRGBv2Profile);
  core.settings.SetString("DstProfile", wf::kPrinterProfile);
  core.settings.SetInt("Blur", 1);
  // This and the next two numbers lie out of range and come back at the nearest bound: 400 as 20,
  // 150 as 99 and 0 as 1. The null compression below reads as "none".
  core.settings.SetFloat("BlurRadius", 400);
  core.settings.SetInt("GamutReducePercent", 150);
  core.settings.SetInt("JPEGQuality", 0);
  core.settings.SetString("TIFFCompression", nullptr);
  const ConversionRecipe recipe = ConversionRecipe::FromSettings(core);
  EXPECT_EQ(recipe.source.name, wf::kSRGBv2Profile);
  EXPECT_EQ(recipe.target.name, wf::kPrinterProfile);
  EXPECT_EQ(recipe.target.space, IS_TYPE_CMYK);
  EXPECT_EQ(recipe.target.digest.size(), 64u);
  EXPECT_TRUE(recipe.blur);
  EXPECT_EQ(recipe.blurradius, 20.0);
  EXPECT_EQ(recipe.gamutreducepercent, 99);
  EXPECT_EQ(recipe.jpegquality, 1);
  EXPECT_EQ(recipe.compression, "none");
  // Neither the intent nor the image is set above: the intent is the default, and the image stays
  // empty until ForImage names one.
  EXPECT_EQ(recipe.intent, "p");
  EXPECT_EQ(recipe.image, "");

  // An empty source here is a choice of no profile, not a missing argument: it does not fall back
  // to SrcProfile, and its digest is the word "none". The target given turns the space from CMYK
  // to RGB, which the link digest must show.
  const ConversionRecipe chosen = ConversionRecipe::FromSettings(core, "", wf::kSRGBv2Profile);
  EXPECT_EQ(chosen.source.name, "");
  EXPECT_EQ(chosen.source.digest, "none");
  EXPECT_EQ(chosen.target.space, IS_TYPE_RGB);
  EXPECT_NE(chosen.LinkDigest(), recipe.LinkDigest());

  const std::string photo = env / "photo.tif";
  wf::WritePhotoTIFF(photo, 4, 3, 16);
  // ForImage returns a new recipe and leaves this one without an image, which the last comparison
  // needs.
  const ConversionRecipe forphoto = recipe.ForImage(photo);
  EXPECT_EQ(forphoto.image, photo);
  EXPECT_TRUE(forphoto.imageidentity);
  // The file is looked at afresh in each call, and as long as it is unchanged the digests must
  // agree.
  EXPECT_EQ(forphoto.LinkDigest(), recipe.ForImage(photo).LinkDigest());
  EXPECT_NE(forphoto.CopyDigest(), recipe.CopyDigest());
}
