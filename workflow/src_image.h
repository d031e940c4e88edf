#pragma once
// Staging for the Argyll tools: the reduced 16-bit TIFF copy of the image
// used for gamut analysis, and the copies of the source and destination
// profiles. Each is a TempFile in the private temporary directory; its file
// goes with the object. Profiles staged for Argyll are always ICC v2: a v4
// profile is re-serialised as version 2.1, since the tools refuse v4.

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_identity.h"
#include "base/temp_file.h"
#include "pipeline/image_source.h"

class CMSProfile;
class ImageSource;
class Progress;
class Temp_Gamut;
class Temp_SrcProfile;
class VL_Core;
struct ConversionRecipe;

class Temp_SrcImage : public TempFile {
public:
  // Loads the recipe's image as OpenWorkflowImage does (grey as sRGB),
  // flattens it, saves its source profile (embedded, else the recipe's),
  // blurs and downsamples it as the recipe says, and writes the copy as an
  // uncompressed 16-bit TIFF, taking its digest (CopyDigest) from the
  // writes when the cache is wanted. `progress` (borrowed, may be null) is used
  // during construction only. Throws the loaders' and writer's VL_Error,
  // "Can't open source profile" and what CheckSourceProfile throws for a
  // profile that does not fit the image; nothing stays on disk then.
  Temp_SrcImage(VL_Core& core, const ConversionRecipe& recipe, Progress* progress);
  ~Temp_SrcImage() override;

  // The image file as it was just before it was read for the copy (nullopt
  // when it could not be had); a later read must find it so.
  const std::optional<FileIdentity>& ImageIdentity() const { return identity; }
  // The image file's name as given, not the copy's.
  const std::string& GetImageName() const { return imagename; }
  // The source profile copy, made from `recipe`'s source profile (never the
  // embedded profile) when there is none. Owned by this object. Throws as
  // Temp_SrcProfile.
  Temp_SrcProfile* GetSrcProfile(const ConversionRecipe& recipe);
  // The gamut file, running tiffgamut as `recipe` says with `progress` when
  // there is none. Owned by this object. Throws as Temp_Gamut.
  Temp_Gamut* GetGamut(const ConversionRecipe& recipe, Progress* progress);
  // The gamut file when there is one (owned by this object), else null.
  const Temp_Gamut* ExistingGamut() const { return gamut.get(); }
  // Drop the gamut or the source profile copy (and its file); the next Get
  // makes it again.
  void ReleaseGamut();
  void ReleaseSrcProfile();
  // The digest of the copy's content in hex (a StripDigest of its strips
  // and their layout): taken as the copy was written when the cache was
  // wanted (LinkCacheWanted), else read from the file at the first call; ""
  // when it cannot be read.
  const std::string& CopyDigest();
  // The seconds the digest took while the copy was made (0 when it was not
  // wanted then).
  double DigestSeconds() const { return digestseconds; }

private:
  VL_Core& core;
  std::string imagename;
  std::optional<FileIdentity> identity;
  int imagetype = IS_TYPE_NULL;  // of the flattened image the copy is made from
  std::unique_ptr<Temp_SrcProfile> srcProfile;
  std::unique_ptr<Temp_Gamut> gamut;
  std::optional<std::string> copydigest;
  double digestseconds = 0;
};

class Temp_SrcProfile : public TempFile {
public:
  // Saves the embedded profile of `source` (borrowed, may be null) or, when
  // there is none, the profile named `sourceprofile`, and prints "Using
  // profile ...", "Saving source profile to: ..." and "Saving buffer: ...,
  // length: N" on stderr. Unless `imagetype` is IS_TYPE_NULL the profile
  // must fit an image of that pixel type (CheckSourceProfile), before
  // anything is written. Throws VL_Error("Can't open source profile") when
  // there is no profile, what CheckSourceProfile throws, the profile
  // manager's "Can't open profile", and "Can't save profile to <path>:
  // <reason>" when the copy cannot be written whole.
  Temp_SrcProfile(VL_Core& core, const std::string& sourceprofile, ImageSource* source,
                  int imagetype = IS_TYPE_NULL);
};

// Creates `path`, a fresh name in the private directory, holding `bytes`.
// Throws VL_Error("Can't save profile to PATH: REASON") when it cannot be
// created or written whole.
void WriteStagedFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

class Temp_DestProfile : public TempFile {
public:
  // Copies the file `profileFile` byte for byte; null: no file is made.
  // Throws VL_Error("Can't open profile NAME: REASON") for a file that
  // cannot be read, VL_Error("Can't save profile to <path>: <reason>") for a
  // copy that cannot be written whole.
  Temp_DestProfile(VL_Core& core, const char* profileFile);
  // Stages `profile` (borrowed): its file byte for byte, or its version 2.1
  // re-serialisation when it is a v4 profile. A profile that has no file
  // (null included) gives no file.
  Temp_DestProfile(VL_Core& core, const CMSProfile* profile);
};
