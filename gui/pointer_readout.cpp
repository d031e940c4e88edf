/*
 * Copies an image's samples as its rows stream past, then turns one pixel at a time into a line or
 * two of text. Keep wraps the image in a pass-through stage that fills the readout's buffer, and
 * Text answers only after the last row has gone by in order. The profile setters build their
 * transforms beforehand and may come before or after Keep, because Text compares colour spaces
 * when asked. A transform that cannot be made stays null, and Text leaves out the part that needs
 * it.
 */
#include "gui/pointer_readout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <lcms2.h>

#include "base/error.h"
#include "cms/profile.h"
#include "cms/transform.h"
#include "pipeline/image_source.h"

// Passes the rows of its upstream on and copies each into the readout.
class ImageSource_Kept : public ImageSource {
public:
  ImageSource_Kept(std::unique_ptr<ImageSource>&& upstream, PointerReadout& readout)
      : ImageSource(upstream.get()), readout(readout) {
    samplesperpixel = upstream->samplesperpixel;
    // The size_t cast comes first so that the product is not computed in int: 30000 by 30000
    // pixels with 4 samples need 3.6e9 elements.
    readout.samples.assign(static_cast<std::size_t>(width) * height * samplesperpixel, 0);
    readout.width = width;
    readout.height = height;
    readout.type = type;
    readout.samplesperpixel = samplesperpixel;
    this->upstream = std::move(upstream);
  }
  ISSample* GetRow(int row) override {
    ISSample* samples = upstream->GetRow(row);
    const std::size_t count = static_cast<std::size_t>(width) * samplesperpixel;
    std::copy(samples, samples + count, readout.samples.data() + row * count);
    // Once set, the flag holds until the next Keep and later rows are not scanned. 0x8080 (128 *
    // 257) has equal bytes and leaves it false; 0x8081 sets it.
    if (!readout.deep)
      readout.deep = std::any_of(samples, samples + count,
                                 [](ISSample s) { return (s & 0xff) != (s >> 8); });
    // Only the next expected row advances the count, so a row read twice is counted once. With a
    // height of 3, rows 0, 1, 1, 2 complete the image at the last one.
    if (row == readout.rowsread && ++readout.rowsread == height) readout.complete = true;
    return samples;
  }

private:
  PointerReadout& readout;
  std::unique_ptr<ImageSource> upstream;
};

namespace {

constexpr char kSeparator[] = " \u00b7 ";

// 0 marks a type the readout cannot describe; Keep then hands the image back unwrapped and Text
// stays empty.
int ColourChannels(int type) {
  switch (type & ~IS_TYPE_ALPHA) {
    case IS_TYPE_GREY: return 1;
    case IS_TYPE_RGB: return 3;
    case IS_TYPE_CMYK: return 4;
    default: return 0;
  }
}

void Append(std::string& text, const char* format, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  text += buffer;
}

// Device values as a photographer reads them: CMYK (and grey, an ink) in
// per cent with the total ink, RGB at `deep` 16 bits or 8.
std::string DeviceText(const char* road, int space, const ISSample* values, bool deep) {
  std::string text = road;
  if (space == IS_TYPE_CMYK || space == IS_TYPE_GREY) {
    const int channels = space == IS_TYPE_CMYK ? 4 : 1;
    text += space == IS_TYPE_CMYK ? "CMYK" : "K";
    double total = 0;
    for (int c = 0; c < channels; ++c) {
      // 65535 is full ink: 32896 gives 50.2. The total adds the unrounded values, so it can differ
      // slightly from the sum of those printed.
      const double percent = values[c] * 100.0 / 65535;
      total += percent;
      Append(text, " %.1f", percent);
    }
    text += "\u00a0%";
    if (channels > 1) Append(text, " (ink %.0f\u00a0%%)", total);
    return text;
  }
  text += "RGB";
  for (int c = 0; c < 3; ++c) Append(text, " %.0f", deep ? values[c] : values[c] / 257.0);
  return text;
}

}  // namespace

// Defined here, where the transform classes are complete, as the unique_ptr members need to delete
// them.
PointerReadout::PointerReadout() = default;
PointerReadout::~PointerReadout() = default;

std::unique_ptr<ImageSource> PointerReadout::Keep(std::unique_ptr<ImageSource> image) {
  samples.clear();
  rowsread = 0;
  complete = false;
  deep = false;
  if (!image || !ColourChannels(image->type)) return image;
  return std::make_unique<ImageSource_Kept>(std::move(image), *this);
}

void PointerReadout::SetSource(CMSProfile* source) {
  sourceLab.reset();
  sourcespace = 0;
  if (!source) return;
  try {
    sourceLab = std::make_unique<CMSLabTransform>(source);
    sourcespace = source->GetColourSpace();
  } catch (const VL_Error&) {
  }
}

void PointerReadout::SetTarget(CMSProfile* source, CMSProfile* target, int intent) {
  normal.reset();
  targetLab.reset();
  if (!source || !target) return;
  try {
    // Both transforms or neither: if the second fails, the handler drops the first too.
    normal = std::make_unique<CMSTransform>(source, target, intent);
    targetLab = std::make_unique<CMSLabTransform>(target);
  } catch (const VL_Error&) {
    normal.reset();
    targetLab.reset();
  }
}

void PointerReadout::SetDeviceLink(const char* filename) {
  const std::string name = filename ? filename : "";
  if (name == linkname) return;
  // Remembered before loading, so a file that fails is not tried again until another name is
  // given.
  linkname = name;
  link.reset();
  if (name.empty()) return;
  try {
    CMSProfile profile(name.c_str());
    link = std::make_unique<CMSTransform>(&profile, 0);
  } catch (const VL_Error&) {
  }
}

std::string PointerReadout::Text(int x, int y) const {
  if (!complete || x < 0 || y < 0 || x >= width || y >= height) return {};
  const int channels = ColourChannels(type);
  const int space = type & ~IS_TYPE_ALPHA;
  // In samples, not pixels: at width 100 with 4 samples, (10, 2) starts at (200 + 10) * 4 = 840.
  const ISSample* pixel =
      samples.data() + (static_cast<std::size_t>(y) * width + x) * samplesperpixel;
  // Only the colour samples go through the roads.
  ISSample colour[4] = {};
  std::copy(pixel, pixel + channels, colour);

  char position[48];
  std::snprintf(position, sizeof position, "x %d, y %d", x, y);
  std::string text = position;
  text += kSeparator;
  // Only the printed number is inverted: a kept 0 reads 255, or 65535 when deep. The transforms
  // below still get the kept sample.
  if (space == IS_TYPE_GREY) {
    // Stored as light, as grey files are.
    const ISSample light = static_cast<ISSample>(65535 - colour[0]);
    text += "Grey";
    Append(text, " %.0f", deep ? light : light / 257.0);
  } else {
    text += DeviceText("", space, colour, deep);
  }
  if (space != IS_TYPE_CMYK) text += deep ? " (16-bit)" : " (8-bit)";

  const bool fits = sourcespace == space;
  if (sourceLab && fits) {
    cmsCIELab lab;
    sourceLab->Transform(colour, &lab, 1);
    text += kSeparator;
    Append(text, "L*a*b* %.1f", lab.L);
    Append(text, " %.1f", lab.a);
    Append(text, " %.1f", lab.b);
  }
  // The device values are 16-bit; an RGB target is read at 8 bits, as its
  // files mostly are.
  ISSample normalvalues[4] = {}, linkvalues[4] = {};
  const bool hasnormal = normal && fits && normal->GetInputColourSpace() == space;
  // The link needs no source profile, only a matching input space, so it can be shown when the
  // normal conversion cannot.
  const bool haslink = link && link->GetInputColourSpace() == space;
  // The roads go on a line of their own, so that both fit a window of
  // ordinary width.
  const char* separator = "\n";
  if (hasnormal) {
    normal->Transform(colour, normalvalues, 1);
    // The first road present takes the line break and leaves the dot for the next, whichever of
    // the two is missing.
    text += std::exchange(separator, kSeparator);
    text += DeviceText("Normal ", normal->GetOutputColourSpace(), normalvalues, false);
  }
  if (haslink) {
    link->Transform(colour, linkvalues, 1);
    text += std::exchange(separator, kSeparator);
    text += DeviceText("Devicelink ", link->GetOutputColourSpace(), linkvalues, false);
  }
  // A distance means something only when both roads end in the same device space and targetLab
  // reads that space.
  if (hasnormal && haslink && targetLab && link->GetOutputColourSpace() == normal->GetOutputColourSpace() &&
      targetLab->GetInputColourSpace() == normal->GetOutputColourSpace()) {
    cmsCIELab a, b;
    targetLab->Transform(normalvalues, &a, 1);
    targetLab->Transform(linkvalues, &b, 1);
    text += kSeparator;
    Append(text, "\u0394E2000 %.2f", cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
  }
  return text;
}
