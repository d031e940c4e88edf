#pragma once
// The two Argyll runs: tiffgamut measures the gamut of the staged image copy,
// collink builds a devicelink from the source to the destination profile
// fitted to that gamut. Every value is one argument, passed without a shell.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string>

#include "base/file_identity.h"
#include "base/temp_file.h"

class Progress;
class Temp_SrcImage;
class VL_Core;
struct ConversionRecipe;

class Temp_Gamut : public TempFile {
public:
  // Runs `recipe`'s tiffgamut on `image`'s copy and source profile (making
  // that profile copy when missing), with the recipe's source viewing
  // condition and reduction; the gamut lands at the copy's name with ".gam".
  // A gamut the cache holds for the same copy, profile, words and tool
  // (DeviceLinkCache) is taken from there instead, and a new one is kept
  // there. `progress` (borrowed, may be null) is polled while the tool runs.
  // Throws VL_Error("Gamut generation failed") when the tool fails, runs out
  // of time or writes no gamut file; the file goes with the object.
  Temp_Gamut(VL_Core& core, const ConversionRecipe& recipe, Temp_SrcImage& image, Progress* progress);

  // The cache key of this gamut; "" when the cache was off.
  const std::string& CacheKey() const { return key; }
  // Taken from the cache: tiffgamut did not run.
  bool FromCache() const { return cached; }
  // How long making it took, in seconds.
  double Seconds() const { return seconds; }

private:
  std::string key;
  bool cached = false;
  double seconds = 0;
};

class Temp_DeviceLink : public TempFile {
public:
  // Makes sure `image` has its source profile copy and gamut (running
  // tiffgamut if needed), stages `recipe`'s target profile and runs collink,
  // which writes the devicelink at the copy's name + "_dl.icc"; a CMYK
  // target gets the ink controls (InkArguments). A devicelink
  // the cache holds for the same gamut key, destination profile, words and
  // tool, which opens as a devicelink between the two profiles' colour
  // spaces, is taken from there instead, and then neither tool runs; a new
  // one is kept there. The recipe's viewing conditions and ink controls
  // are to be checked before (CheckLinkOptions). Throws what
  // ConversionRecipe::OpenTarget throws (after the gamut step), what
  // CheckOutputProfile throws for a
  // profile collink cannot link to (before collink runs), "DeviceLink
  // generation failed", and what Temp_Gamut throws.
  Temp_DeviceLink(VL_Core& core, const ConversionRecipe& recipe, Temp_SrcImage& image, Progress* progress);

  // The cache key of this devicelink; "" when the cache was off.
  const std::string& CacheKey() const { return key; }
  // Taken from the cache: neither tool ran for it.
  bool FromCache() const { return cached; }

  // The image file the devicelink is fitted to, as `image` found it.
  const std::optional<FileIdentity>& ImageIdentity() const { return fittedto; }
  // Moves the file to a fresh name of its own in the private directory: the
  // next devicelink for the same staged image is written at this one's name,
  // and this one may outlive it. Throws VL_Error when it cannot be moved.
  void SetAside();

  // The devicelink as it is saved: its description names the photo (by its
  // file's name), the source and destination profiles' descriptions and the
  // collink options ("photo.tif: sRGB to Coated FOGRA39 (collink -qm -G -ip
  // -cmd -dpp)"). The file itself keeps collink's own description, so that
  // the cache can share it between photos of the same content. Throws
  // VL_Error("Can't read PATH") and as WithDescription.
  std::vector<std::uint8_t> DescribedBytes();

private:
  std::optional<FileIdentity> fittedto;
  std::string key;
  std::string description;
  bool cached = false;
};
