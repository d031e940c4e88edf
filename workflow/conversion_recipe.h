#pragma once
// Everything a conversion depends on, as one value: the image, the source
// and target profiles, the analysis options, the tools and their words, the
// viewing conditions, the ink controls and the output options. It is built
// in one place (the settings of a batch run after its command line, or the
// window's choices), checked there, and handed down to the staging, the
// tools, the conversion and the writers, none of which reads the settings.
// Its digests tell which cached result a change leaves good: a result made
// from a recipe is still good for another whose digest of its part agrees.

#include <memory>
#include <optional>
#include <string>

#include "base/file_identity.h"

class CMSProfile;
class VL_Core;

// A profile by the name the settings or a selector give it; the digest of
// its bytes stands for its content (or says that none could be read).
struct RecipeProfile {
  std::string name;  // "" for none
  std::string digest;
  int space = 0;  // its colour space (IS_TYPE_*), 0 when it cannot be read
};

// What a saved conversion is written as.
enum class OutputFormat { TIFF, JPEG };

struct ConversionRecipe {
  // The photo; its identity as it was when the recipe was made.
  std::string image;
  std::optional<FileIdentity> imageidentity;

  // The profile of an untagged image (an embedded one decides otherwise),
  // and the target.
  RecipeProfile source, target;

  // The analysis copy: blur (radius 1 to 20 pixels) and downsampling (to 1
  // to 99 % of the size) before tiffgamut, which with gamutreduce keeps the
  // most frequent gamutreducepercent (1 to 99) per cent of the colours.
  bool blur = false;
  double blurradius = 15.0;
  bool downsample = false;
  double downsamplepercent = 50.0;
  bool gamutreduce = false;
  int gamutreducepercent = 90;

  // The tools, and what tells a tool replaced at its path apart.
  std::string tiffgamut, collink;
  std::optional<FileIdentity> tiffgamutidentity, collinkidentity;
  std::string gamutmode;          // collink's words, as the GamutMode setting
  std::string sourcevc, destvc;   // as CheckViewingCondition takes them
  std::string intent = "p";       // what follows collink's -i
  int inklimit = 0;               // per cent, 0 for none
  std::string blackgeneration;    // as CheckBlackGeneration takes it
  int tooltimeout = 0;            // seconds; 0 or below: none

  // The output options: TIFFCompression as tiffsaver_compression takes it;
  // the window's JPEG quality (1 to 100) and chroma subsampling.
  std::string compression = "none";
  int jpegquality = 95;
  bool jpegfullchroma = false;
  // A batch run keeps each image's devicelink beside its output.
  bool savelink = false;
  // The output's pixels turned as the image's orientation says, written
  // with orientation 1; otherwise the orientation is the output's tag.
  bool rotate = false;

  // The recipe of the settings, the profiles named by `sourceprofile` and
  // `targetprofile` (nullptr: the SrcProfile and DstProfile settings); no
  // image. Values the settings file may hold out of range are brought
  // within the ranges above. Throws nothing: a profile that cannot be read
  // is said when it is used.
  static ConversionRecipe FromSettings(VL_Core& core, const char* sourceprofile = nullptr,
                                       const char* targetprofile = nullptr);
  // This recipe for the photo `filename`, with its identity now.
  ConversionRecipe ForImage(const std::string& filename) const;

  // Throws what CheckViewingCondition throws for sourcevc or destvc, then
  // what CheckInkLimit and CheckBlackGeneration throw: before any tool runs.
  void CheckLinkOptions() const;
  // The TIFF compression code. Throws as tiffsaver_compression.
  int Compression() const;
  // The target profile, checked with CheckOutputProfile. Throws
  // VL_Error("Please choose a destination profile!") when its name finds
  // none, what CheckOutputProfile throws, and as ProfileManager::OpenProfile.
  std::unique_ptr<CMSProfile> OpenTarget(VL_Core& core) const;
  // The profile of an untagged image, or nullptr. Throws as
  // ProfileManager::OpenProfile.
  std::unique_ptr<CMSProfile> OpenSource(VL_Core& core) const;
  // The batch run's checks, before any image, in this order: OpenTarget,
  // the viewing conditions, Compression, the ink controls. Returns the
  // target's colour space (IS_TYPE_*).
  int CheckForBatch(VL_Core& core) const;
  // The ink controls set to none when `targetspace` is not CMYK, after the
  // line InkArguments writes. True when any was given.
  bool DropInkUnlessCMYK(int targetspace);

  // The analysis copy of the image: the image and blur and downsampling.
  std::string CopyDigest() const;
  // The staged inputs: the copy and the source profile.
  std::string StageDigest() const;
  // The gamut: the stage, tiffgamut, the source viewing condition and the
  // reduction.
  std::string GamutDigest() const;
  // The devicelink: the gamut, the target profile, collink and its words
  // (mode, viewing conditions, intent, ink controls for a CMYK target).
  std::string LinkDigest() const;
  // A written conversion: the devicelink and the output options.
  std::string OutputDigest() const;
};
