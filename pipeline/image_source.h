#pragma once
// The row-pull image interface every loader, filter stage and consumer shares.
// Rows are width x samplesperpixel unsigned 16-bit samples, interleaved, colour
// samples first and alpha last. Grey and bilevel samples are amounts of ink
// (0 is white); RGB samples are amounts of light; CMYK samples amounts of ink.

#include <memory>
#include <vector>

#include "cms/pixel_type.h"

class CMSProfile;

class ImageSource {
public:
  virtual ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // Row `row` (0 <= row < height). The samples belong to the stage and stay
  // valid until the next GetRow on the same stage or its destruction.
  // Throws VL_Error only where a loader documents it.
  virtual ISSample* GetRow(int row) = 0;

  void SetResolution(double x, double y);
  CMSProfile* GetEmbeddedProfile() const { return embeddedprofile; }
  // Attaches `profile` (may be null). With owned = true this stage deletes it;
  // with owned = false the caller keeps ownership and must keep it alive as long
  // as the chain. A previously owned profile is deleted first.
  void SetEmbeddedProfile(CMSProfile* profile, bool owned);
  void SetEmbeddedProfile(std::unique_ptr<CMSProfile> profile);

  int width = 0;
  int height = 0;
  int type = IS_TYPE_RGB;
  int samplesperpixel = 3;
  double xres = 72.0;
  double yres = 72.0;
  // How a viewer turns the stored rows for display, as the TIFF Orientation
  // tag and EXIF give it (1: as stored, 6: a quarter turn clockwise, ...).
  // The pipeline never rotates pixels; the value travels to the output.
  int orientation = 1;
  bool randomaccess = false;

protected:
  // Loader constructor: the defaults above.
  ImageSource();
  // Filter constructor: copies geometry, type, resolution, random access and
  // the profile pointer (borrowed) from `upstream`. It does not take the
  // upstream: each filter stage moves its std::unique_ptr<ImageSource> into
  // its own member as the last step of its constructor, after every check,
  // so a constructor that throws leaves the upstream with the caller.
  explicit ImageSource(const ImageSource* upstream);

  // Sizes rowbuffer for width x samplesperpixel samples and forgets the
  // cached row. Call once, after the final width and samplesperpixel are set.
  void AllocRowBuffer();

  CMSProfile* embeddedprofile = nullptr;
  int currentrow = -1;
  std::vector<ISSample> rowbuffer;

private:
  std::unique_ptr<CMSProfile> ownedprofile;
};
