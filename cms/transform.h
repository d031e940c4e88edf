#pragma once
// Colour transforms over the pipeline's interleaved 16-bit samples, without alpha.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CMSProfile;

// Rendering intents are indices into a five-entry table:
// 0 perceptual, 1 relative colorimetric, 2 relative colorimetric with black
// point compensation, 3 saturation, 4 absolute colorimetric. Indices outside
// 0..4 act as perceptual.
unsigned int IntentValue(int intent);
unsigned int IntentFlags(int intent);

class CMSTransform {
public:
  // Profiles are only read during construction; the caller may delete them
  // afterwards. Every constructor throws VL_Error on failure: "Unsupported
  // colour space (input)" / "(output)" for anything but grey, RGB and CMYK,
  // "Can't create colour transform" when LittleCMS makes none. Transforms that
  // involve a devicelink, and those made `exact`, stay within 16 units of
  // their unoptimised evaluation: optimised where that keeps them so,
  // unoptimised where it would not. Others are LittleCMS's default
  // optimisation, which resamples the whole conversion into a grid.
  // Devicelink alone: input is its colour space, output its PCS field.
  CMSTransform(CMSProfile* devicelink, int intent);
  CMSTransform(CMSProfile* in, CMSProfile* out, int intent, bool exact = false);
  // A chain, first to last; the last may be a devicelink. Throws
  // "Can't create multi-profile transform" for an empty chain.
  CMSTransform(const std::vector<CMSProfile*>& profiles, int intent);
  virtual ~CMSTransform();
  CMSTransform(const CMSTransform&) = delete;
  CMSTransform& operator=(const CMSTransform&) = delete;

  // Converts `pixels` pixels from `in` to `out` (caller's buffers). Safe to call
  // from several threads at once on the same transform.
  virtual void Transform(const void* in, void* out, int pixels) const;

  int GetInputColourSpace() const { return inputspace; }
  int GetOutputColourSpace() const { return outputspace; }

protected:
  CMSTransform();
  virtual void MakeTransform(CMSProfile* in, CMSProfile* out, int intent);

  struct TransformDeleter {
    void operator()(void* handle) const;
  };
  int inputspace = 0;
  int outputspace = 0;
  bool exact = false;
  std::unique_ptr<void, TransformDeleter> transform;
};

// The colour that marks the colours a proofing profile cannot reproduce, on
// an RGB output.
struct GamutAlarm {
  std::uint8_t red = 128, green = 128, blue = 128;
  bool operator==(const GamutAlarm&) const = default;
};

// Renders for `out` as the image would look on `proof`. The main intent's
// black point compensation applies; the proofing intent never gets it.
class CMSProofingTransform : public CMSTransform {
public:
  // `out` may be null when `in` is a devicelink: the link is then applied
  // alone, having no output profile to proof into (as the second form).
  // With `alarm`, `out` must be RGB: LittleCMS's gamut check against `proof`
  // paints every colour outside its gamut in the alarm colour.
  CMSProofingTransform(CMSProfile* in, CMSProfile* out, CMSProfile* proof, int intent, int proofintent,
                       const std::optional<GamutAlarm>& alarm = std::nullopt);
  CMSProofingTransform(CMSProfile* devicelink, CMSProfile* proof, int intent, int proofintent);
  ~CMSProofingTransform() override;

private:
  struct ContextDeleter {
    void operator()(void* context) const;
  };
  // The alarm colour is a setting of a LittleCMS context, read as pixels are
  // converted: a context of its own keeps it from other transforms'.
  std::unique_ptr<void, ContextDeleter> alarmcontext;
};

// CMSProofingTransform's gamut warning, made fast for RGB input: LittleCMS's
// gamut check costs more than the proof itself, so it is asked once for the
// nodes of a grid over the input colours. A colour in a cell whose corners
// all agree takes their answer; only the colours of cells the gamut boundary
// crosses get LittleCMS's check of their own. The check is itself
// interpolated from a coarser grid inside LittleCMS, so its boundary does
// not fold within a cell of this one. Other inputs are checked by LittleCMS
// for every colour. Throws as CMSProofingTransform.
class CMSGamutWarningTransform : public CMSTransform {
public:
  CMSGamutWarningTransform(CMSProfile* in, CMSProfile* out, CMSProfile* proof, int intent, int proofintent,
                           const GamutAlarm& alarm);
  ~CMSGamutWarningTransform() override;
  void Transform(const void* in, void* out, int pixels) const override;

private:
  enum Cell : std::uint8_t { INSIDE, OUTSIDE, MIXED };
  std::unique_ptr<CMSProofingTransform> plain;
  std::unique_ptr<CMSProofingTransform> checked;
  std::uint16_t alarmcodes[3];
  std::vector<Cell> cells;  // empty: LittleCMS checks every colour
};

// Measures device values: the colours `device` (grey, RGB or CMYK) makes of
// them, in CIE Lab (D50) as the doubles of a cmsCIELab per pixel, relative
// colorimetric. Evaluated in floating point without resampling, so that
// small differences between two colours of the device are not lost in an
// interpolation grid. Its output space is 0: no pipeline stage takes it.
class CMSLabTransform : public CMSTransform {
public:
  // `device` is only read here. Throws VL_Error "Unsupported colour space
  // (input)" or "Can't create colour transform".
  explicit CMSLabTransform(CMSProfile* device);
};

// Measures device values as CMSLabTransform does, fast enough for every
// pixel of a photo, into LittleCMS's 16-bit Lab encoding (TYPE_Lab_16, three
// samples a pixel, as DeltaE2000 takes it). Made as devicelink transforms
// are (the link context evaluates the usual curves, grid, curves shape of a
// printer profile from its own tables; LittleCMS's linearised optimisation
// resamples others into a grid), and kept when that stays within
// kLabTolerance (CIE76) of the floating-point evaluation on a fixed set of
// device colours (every combination of a few levels, closer together in the
// shadows, and random ones); else the device's tables are evaluated
// unoptimised, at 16 bits.
// A colour beyond the encoding (a* or b* below -128 or above 127.996) is
// clipped to it. Its output space is 0: no pipeline stage takes it.
class CMSLab16Transform : public CMSTransform {
public:
  static constexpr double kLabTolerance = 0.05;
  // `device` is only read here. Throws as CMSLabTransform.
  explicit CMSLab16Transform(CMSProfile* device);
};
