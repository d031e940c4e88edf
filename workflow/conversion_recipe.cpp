/*
 * Gathers the settings into one recipe value, opens and checks its profiles, and condenses it into
 * digests. FromSettings brings numbers into range, ForImage adds a photo to a copy, and the checks
 * work on the stored values. The digests are chained from copy through stage, gamut and devicelink
 * to output, so a change at one level alters the later ones and leaves the earlier ones alone.
 * File identities and profile digests are taken when the recipe is made, not when a digest is
 * asked for.
 */
#include "workflow/conversion_recipe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"
#include "cms/pixel_type.h"
#include "cms/profile.h"
#include "formats/tiff/tiff_saver.h"
#include "workflow/ink_controls.h"
#include "workflow/link_cache.h"
#include "workflow/profile_roles.h"
#include "workflow/viewing_conditions.h"
#include "workflow/vl_core.h"

namespace {

// A null setting becomes "", since a std::string must not be built from a null pointer.
std::string Text(VL_Core& core, const char* key) {
  const char* value = core.settings.GetString(key);
  return value ? value : "";
}

// The options dialog keeps these settings in range, a hand-edited settings
// file need not: a NaN or enormous radius would size the blur kernel from
// garbage, and a percentage of 0 or over 100 is no reduction at all.
double InRange(double value, double low, double high, double fallback) {
  // NaN is tested first because std::clamp would hand it back unchanged. A BlurRadius of 500
  // becomes 20, a NaN becomes 15.
  return std::isnan(value) ? fallback : std::clamp(value, low, high);
}

// The digest stays "none" for an empty name or one that finds no profile, and becomes "unreadable"
// when opening throws. In both cases the space stays 0, which no test for CMYK matches.
RecipeProfile Profile(VL_Core& core, const std::string& name) {
  RecipeProfile profile{name, "none", 0};
  if (name.empty()) return profile;
  try {
    if (std::unique_ptr<CMSProfile> opened = core.OpenProfile(name.c_str())) {
      // Undated: the built-in sRGB is made anew, with the time, at each open.
      profile.digest = ProfileBytesDigest(opened->GetBytes());
      profile.space = opened->GetColourSpace();
    }
  } catch (const VL_Error&) {
    // Swallowed here so that a recipe can be made at all; OpenTarget and OpenSource open the
    // profile again and let the error out.
    profile.digest = "unreadable";
  }
  return profile;
}

// A file replaced by another shows in the inode, one written in place in the size or the time.
// "missing" has no colon, so it never equals a real identity.
std::string Identity(const std::optional<FileIdentity>& identity) {
  if (!identity) return "missing";
  return std::to_string(identity->device) + ":" + std::to_string(identity->inode) + ":" +
         std::to_string(identity->size) + ":" + std::to_string(identity->modified.tv_sec) + "." +
         std::to_string(identity->modified.tv_nsec);
}

// A digest over named parts, each with its length, so that no two lists of
// parts give the same text.
class Digest {
public:
  // The kind goes in first, so equal parts under two kinds still give different digests.
  explicit Digest(const char* kind) { Add("kind", kind); }
  Digest& Add(const char* name, const std::string& value) {
    // Add("blur", "off") appends "blur=3:off" and a line end. The length tells where the value
    // stops, even when a file name itself holds '=' or a line end.
    text += name;
    text += '=' + std::to_string(value.size()) + ':' + value + '\n';
    return *this;
  }
  std::string Finish() const { return Sha256::Of(text.data(), text.size()); }

private:
  std::string text;
};

// A number that is switched off does not count: with blur off, radius 5 and radius 9 both give
// "off". When on, six decimals are kept, so 15 gives "15.000000".
std::string Flag(bool on, double value) { return on ? std::to_string(value) : "off"; }

}  // namespace

ConversionRecipe ConversionRecipe::FromSettings(VL_Core& core, const char* sourceprofile,
                                                const char* targetprofile) {
  ConversionRecipe recipe;
  // Only nullptr falls back to the setting; an empty string counts as given and names no profile.
  const auto name = [&core](const char* given, const char* key) {
    return given ? std::string(given) : Text(core, key);
  };
  recipe.source = Profile(core, name(sourceprofile, "SrcProfile"));
  recipe.target = Profile(core, name(targetprofile, "DstProfile"));
  recipe.blur = core.settings.GetInt("Blur") != 0;
  recipe.blurradius = InRange(core.settings.GetFloat("BlurRadius"), 1.0, 20.0, 15.0);
  recipe.downsample = core.settings.GetInt("Downsample") != 0;
  recipe.downsamplepercent = InRange(core.settings.GetFloat("DownsamplePercent"), 1.0, 99.0, 50.0);
  recipe.gamutreduce = core.settings.GetInt("GamutReduce") != 0;
  recipe.gamutreducepercent = std::clamp(core.settings.GetInt("GamutReducePercent"), 1, 99);
  recipe.tiffgamut = Text(core, "ArgyllPath_TIFFGamut");
  recipe.collink = Text(core, "ArgyllPath_ICCLink");
  // Taken with the paths, so a tool replaced at the same path changes the gamut or devicelink
  // digest.
  recipe.tiffgamutidentity = FileIdentity::Of(recipe.tiffgamut.c_str());
  recipe.collinkidentity = FileIdentity::Of(recipe.collink.c_str());
  recipe.gamutmode = Text(core, "GamutMode");
  recipe.sourcevc = Text(core, "SourceVC");
  recipe.destvc = Text(core, "DestVC");
  recipe.inklimit = core.settings.GetInt("InkLimit");
  recipe.blackgeneration = Text(core, "BlackGeneration");
  recipe.tooltimeout = std::max(0, core.settings.GetInt("ToolTimeout_Argyll"));
  const std::string compression = Text(core, "TIFFCompression");
  // An unknown name is kept as it is, and refused when Compression() is called.
  recipe.compression = compression.empty() ? "none" : compression;
  recipe.jpegquality = std::clamp(core.settings.GetInt("JPEGQuality"), 1, 100);
  // Anything but exactly "4:4:4", an empty setting included, means 4:2:0.
  recipe.jpegfullchroma = Text(core, "JPEGSubsampling") == "4:4:4";
  recipe.savelink = core.settings.GetInt("SaveLink") != 0;
  recipe.rotate = core.settings.GetInt("Rotate") != 0;
  return recipe;
}

// Only the image and its identity are new; the profile digests and tool identities are those of
// the recipe copied.
ConversionRecipe ConversionRecipe::ForImage(const std::string& filename) const {
  ConversionRecipe recipe = *this;
  recipe.image = filename;
  recipe.imageidentity = FileIdentity::Of(filename.c_str());
  return recipe;
}

void ConversionRecipe::CheckLinkOptions() const {
  CheckViewingCondition(sourcevc);
  CheckViewingCondition(destvc);
  CheckInkLimit(inklimit);
  CheckBlackGeneration(blackgeneration);
}

int ConversionRecipe::Compression() const { return tiffsaver_compression(compression); }

std::unique_ptr<CMSProfile> ConversionRecipe::OpenTarget(VL_Core& core) const {
  // An empty name is passed as nullptr, and a null result becomes the request to choose a profile.
  std::unique_ptr<CMSProfile> profile = core.OpenProfile(target.name.empty() ? nullptr : target.name.c_str());
  if (!profile) throw VL_Error("Please choose a destination profile!");
  CheckOutputProfile(*profile, target.name);
  return profile;
}

std::unique_ptr<CMSProfile> ConversionRecipe::OpenSource(VL_Core& core) const {
  return core.OpenProfile(source.name.empty() ? nullptr : source.name.c_str());
}

int ConversionRecipe::CheckForBatch(VL_Core& core) const {
  const int targetspace = OpenTarget(core)->GetColourSpace();
  CheckViewingCondition(sourcevc);
  CheckViewingCondition(destvc);
  // Called for its throw on an unknown compression name; the code itself is not needed yet.
  Compression();
  CheckInkLimit(inklimit);
  CheckBlackGeneration(blackgeneration);
  return targetspace;
}

// Changes this recipe, so it has to run before ForImage copies it for the images: copies made
// earlier keep their ink controls.
bool ConversionRecipe::DropInkUnlessCMYK(int targetspace) {
  if (targetspace == IS_TYPE_CMYK || !InkControlsGiven(inklimit, blackgeneration)) return false;
  InkControlsNotPassed();
  inklimit = 0;
  blackgeneration.clear();
  return true;
}

// The source profile is left out, so choosing another one keeps the analysis copy good.
std::string ConversionRecipe::CopyDigest() const {
  return Digest("copy")
      .Add("image", image)
      .Add("identity", Identity(imageidentity))
      .Add("blur", Flag(blur, blurradius))
      .Add("downsample", Flag(downsample, downsamplepercent))
      .Finish();
}

// Name and bytes both count: the same profile under another name gives another digest.
std::string ConversionRecipe::StageDigest() const {
  return Digest("stage").Add("copy", CopyDigest()).Add("source", source.name).Add("source bytes", source.digest).Finish();
}

// The percentage counts only while the reduction is on. The tool timeout is in none of the
// digests, as it does not shape a finished result.
std::string ConversionRecipe::GamutDigest() const {
  return Digest("gamut")
      .Add("stage", StageDigest())
      .Add("tiffgamut", tiffgamut)
      .Add("tiffgamut identity", Identity(tiffgamutidentity))
      .Add("source vc", sourcevc)
      .Add("reduce", gamutreduce ? std::to_string(gamutreducepercent) : "off")
      .Finish();
}

// With an RGB target, raising the ink limit from 0 to 300 leaves this digest as it was; with a
// CMYK target it changes.
std::string ConversionRecipe::LinkDigest() const {
  Digest digest("devicelink");
  digest.Add("gamut", GamutDigest())
      .Add("target", target.name)
      .Add("target bytes", target.digest)
      .Add("collink", collink)
      .Add("collink identity", Identity(collinkidentity))
      .Add("mode", gamutmode)
      .Add("destination vc", destvc)
      .Add("intent", intent);
  // collink is given the ink controls for a CMYK target only.
  if (target.space == IS_TYPE_CMYK)
    digest.Add("ink limit", std::to_string(inklimit)).Add("black", blackgeneration);
  return digest.Finish();
}

// The format is not known here, so the TIFF and JPEG options both count: a new JPEG quality
// changes the digest for a TIFF as well.
std::string ConversionRecipe::OutputDigest() const {
  return Digest("output")
      .Add("devicelink", LinkDigest())
      .Add("compression", compression)
      .Add("jpeg quality", std::to_string(jpegquality))
      .Add("jpeg chroma", jpegfullchroma ? "4:4:4" : "4:2:0")
      .Add("rotate", rotate ? "yes" : "no")
      .Finish();
}
