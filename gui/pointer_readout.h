#pragma once
// What the window's status bar says about the pixel under the pointer: the
// original's values as stored and their L*a*b*, the target device values of
// the normal conversion and of the devicelink, and how far the two land
// apart. The original's samples are kept as its preview reads them, and
// every transform is made when the image or a profile changes, so that a
// motion of the pointer costs a few single-pixel conversions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cms/pixel_type.h"

class CMSProfile;
class CMSTransform;
class ImageSource;

class PointerReadout {
public:
  PointerReadout();
  ~PointerReadout();
  PointerReadout(const PointerReadout&) = delete;
  PointerReadout& operator=(const PointerReadout&) = delete;

  // `image` behind a stage that passes its rows on unchanged and keeps them
  // here; what was kept before is dropped. The samples count once the last
  // row has passed. The stage borrows this object.
  std::unique_ptr<ImageSource> Keep(std::unique_ptr<ImageSource> image);
  // The image's profile (read here only; null: none), for the L*a*b* of the
  // original.
  void SetSource(CMSProfile* source);
  // The normal conversion from `source` to `target` with `intent` (the
  // normal proof's, which the difference page compares against), measured
  // through `target`; null for either: none.
  void SetTarget(CMSProfile* source, CMSProfile* target, int intent = 0);
  // The devicelink file taking the original to the target (null or "":
  // none). The same name again keeps the transform made for it.
  void SetDeviceLink(const char* filename);

  // The size of the kept image (0 while none is complete).
  int Width() const { return complete ? width : 0; }
  int Height() const { return complete ? height : 0; }
  // The text for pixel (x, y) of the kept image: "" outside it or without
  // one; otherwise what exists of the parts above, separated by " · ", the
  // original's on the first line, the target's roads on a second.
  std::string Text(int x, int y) const;

private:
  friend class ImageSource_Kept;
  std::vector<ISSample> samples;
  int width = 0, height = 0, type = 0, samplesperpixel = 0;
  int rowsread = 0;
  bool complete = false;
  bool deep = false;  // some sample is not an 8-bit value widened by 257
  std::unique_ptr<CMSTransform> sourceLab;
  int sourcespace = 0;
  std::unique_ptr<CMSTransform> normal, targetLab;
  std::unique_ptr<CMSTransform> link;
  std::string linkname;
};
