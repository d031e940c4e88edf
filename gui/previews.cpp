// The four notebook pages and the devicelink generation of the window.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/printable_text.h"
#include "cms/profile.h"
#include "cms/transform_cache.h"
#include "workflow/apply_link.h"
#include "workflow/device_link.h"
#include "workflow/difference_map.h"
#include "workflow/src_image.h"
#include "gui/background_transform.h"
#include "gui/dialogs.h"
#include "gui/glib_ptr.h"
#include "gui/pointer_readout.h"
#include "gui/profileselector.h"
#include "gui/recent_menu.h"
#include "gui/vl_gui.h"
#include "pipeline/cms_stage.h"
#include "gui/difference_pixbuf.h"
#include "formats/loader_factory.h"

namespace {

// `image`, through `transform` when there is one, as a preview pixbuf on
// white. The pipeline is gone when it returns.
PixbufPtr RenderPixbuf(std::unique_ptr<ImageSource> image, const CMSTransform* transform,
                       Progress* progress) {
  if (transform) image = std::make_unique<ImageSource_CMS>(std::move(image), transform);
  return pixbuf_from_imagesource(image.get(), 255, 255, 255, progress);
}

// `profile` opened again from its bytes, with a handle of its own; nullptr
// when they cannot be had.
std::unique_ptr<CMSProfile> CopyOfBytes(const CMSProfile& profile) {
  const std::vector<std::uint8_t> bytes = profile.GetBytes();
  if (bytes.empty()) return nullptr;
  try {
    return std::make_unique<CMSProfile>(bytes.data(), bytes.size());
  } catch (const VL_Error&) {
    return nullptr;
  }
}

// Another reference to what `pixbuf` holds.
PixbufPtr Share(const PixbufPtr& pixbuf) {
  return PixbufPtr(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf.get())) : nullptr);
}

}  // namespace

std::unique_ptr<CMSProfile> VL_GUI::OpenDisplayProfile() {
  if (std::unique_ptr<CMSProfile> display = OpenRoleProfile(PROFILE_ROLE_DISPLAY)) return display;
  if (GetInt("MonitorProfileActive") == 0) return nullptr;
  // Most screens publish no profile; colour-managed programs then take the
  // display to be sRGB, which is better than proofs that are not proofs.
  if (!warnedDisplay) {
    std::fputs("No display profile found - previews assume the built-in sRGB profile\n", stderr);
    std::fflush(stderr);
    warnedDisplay = true;
  }
  return std::make_unique<CMSProfile>();
}

CMSProfile* VL_GUI::ImageProfile(ImageSource& image, std::unique_ptr<CMSProfile>& opened) {
  if (CMSProfile* embedded = image.GetEmbeddedProfile()) return embedded;
  opened = OpenProfile(profileselector_get_filename(PROFILESELECTOR(sourceSelector)));
  return opened.get();
}

void VL_GUI::RenderOriginal(Progress* progress) {
  if (imageFilename.empty()) return;
  try {
    std::unique_ptr<ImageSource> image = imagesource_from_file(imageFilename.c_str());
    previews[ORIGINAL_PAGE].reset();
    std::unique_ptr<CMSProfile> opened;
    CMSProfile* profile = ImageProfile(*image, opened);
    std::unique_ptr<CMSProfile> display = OpenDisplayProfile();
    CMSTransform* transform = transformCache->GetTransform(display.get(), profile, -1);
    readout->SetSource(profile);
    PixbufPtr pixbuf = RenderPixbuf(readout->Keep(std::move(image)), transform, progress);
    if (progress) progress->SetMessage("Rendering preview...");
    ShowPreview(ORIGINAL_PAGE, std::move(pixbuf));
    RenderNormalProof(progress);
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

namespace {

// The proofing intent from the target to the display: relative colorimetric
// puts the paper at the display's white, absolute shows the paper's own.
int DisplayIntent(bool paper) { return paper ? 4 : 1; }

}  // namespace

int VL_GUI::GetProofIntent() {
  const int intent = guiSettings.GetInt("ProofIntent");
  return intent >= 0 && intent <= 3 ? intent : 0;
}

bool VL_GUI::IsPaperSimulated() { return guiSettings.GetInt("SimulatePaper") != 0; }

GamutAlarm VL_GUI::GetGamutAlarm() {
  GdkRGBA colour;
  const char* text = guiSettings.GetString("GamutAlarmColour");
  return text && gdk_rgba_parse(&colour, text) ? gamut_alarm_from_rgba(colour) : GamutAlarm{};
}

GamutAlarm gamut_alarm_from_rgba(const GdkRGBA& colour) {
  auto byte = [](double value) { return std::uint8_t(value * 255 + 0.5); };
  return GamutAlarm{byte(colour.red), byte(colour.green), byte(colour.blue)};
}

void VL_GUI::SetGamutAlarm(const GamutAlarm& colour) {
  if (colour == GetGamutAlarm()) return;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  guiSettings.SetString("GamutAlarmColour", text);
  normalProofs[1].reset();
  DropWarningBuild();
  if (!gamutWarning) return;
  BusyScope busy(*this, "Updating Proof...", false);
  ShowNormalProof(busy.Get());
}

void VL_GUI::RenderNormalProof(Progress* progress) {
  for (PixbufPtr& proof : normalProofs) proof.reset();
  DropWarningBuild();
  ShowNormalProof(progress);
}

void VL_GUI::StartWarningBuild(const CMSTransformCache::ProofingKey& key, std::unique_ptr<CMSProfile> display,
                               std::unique_ptr<CMSProfile> source, std::unique_ptr<CMSProfile> target) {
  DropWarningBuild();
  warningKey = key;
  // The worker alone reads these profiles from now on, and closes them.
  auto make = [display = std::shared_ptr<CMSProfile>(std::move(display)),
               source = std::shared_ptr<CMSProfile>(std::move(source)),
               target = std::shared_ptr<CMSProfile>(std::move(target)), key] {
    return CMSTransformCache::MakeProofingTransform(display.get(), source.get(), target.get(), key);
  };
  warningBuild = std::make_unique<BackgroundTransform>(
      std::move(make), [this](BackgroundTransform& build) { OnBackgroundBuilt(build); });
}

void VL_GUI::DropWarningBuild() {
  if (warningBuild) staleBuilds.push_back(std::move(warningBuild));
}

void VL_GUI::AdoptWarningBuild(const std::optional<CMSTransformCache::ProofingKey>& wanted) {
  if (!warningBuild) return;
  if (wanted != warningKey) return DropWarningBuild();
  transformCache->AddProofingTransform(warningKey, warningBuild->Take());
  warningBuild.reset();
}

void VL_GUI::OnBackgroundBuilt(BackgroundTransform& build) {
  if (&build == warningBuild.get()) return AdoptWarningBuild(warningKey);
  std::erase_if(staleBuilds, [&](const auto& stale) { return stale.get() == &build; });
}

void VL_GUI::ShowNormalProof(Progress* progress) {
  if (imageFilename.empty()) return;
  PixbufPtr& proof = normalProofs[gamutWarning ? 1 : 0];
  if (proof) {
    ShowPreview(NORMAL_PROOF_PAGE, Share(proof));
    return;
  }
  try {
    const char* target = profileselector_get_filename(PROFILESELECTOR(targetSelector));
    // The page then asks for a target (UpdateHints) rather than a box on every
    // open; the proof of an earlier target would only mislead.
    if (!target || !*target) {
      readout->SetTarget(nullptr, nullptr);
      ShowPreview(NORMAL_PROOF_PAGE, nullptr);
      return;
    }
    std::unique_ptr<ImageSource> image = imagesource_from_file(imageFilename.c_str());
    std::fprintf(stderr, "Got target profile: %s\n", target);
    std::fflush(stderr);
    std::unique_ptr<CMSProfile> targetprofile = OpenProfile(target);
    std::unique_ptr<CMSProfile> display = OpenDisplayProfile();
    previews[NORMAL_PROOF_PAGE].reset();
    std::unique_ptr<CMSProfile> opened;
    CMSProfile* profile = ImageProfile(*image, opened);
    // A switch-on while the warning's transform is being made waits for it:
    // it is already as far as a new one would get. One made for other
    // profiles (a display changed in the preferences) is not wanted.
    const std::optional<CMSTransformCache::ProofingKey> warningkey = transformCache->FindProofingKey(
        display.get(), profile, targetprofile.get(), GetProofIntent(), DisplayIntent(IsPaperSimulated()),
        GetGamutAlarm());
    if (gamutWarning) AdoptWarningBuild(warningkey);
    CMSTransform* transform = transformCache->GetProofingTransform(
        display.get(), profile, targetprofile.get(), GetProofIntent(), DisplayIntent(IsPaperSimulated()),
        gamutWarning ? std::optional<GamutAlarm>(GetGamutAlarm()) : std::nullopt);
    readout->SetTarget(profile, targetprofile.get(), GetProofIntent());
    // The warning this proof would switch to, made on another thread once
    // the proof is shown, from profiles of its own.
    std::unique_ptr<CMSProfile> source;
    if (!gamutWarning && warningkey && !transformCache->HasProofingTransform(*warningkey))
      source = opened ? std::move(opened) : CopyOfBytes(*profile);
    if (progress) progress->SetMessage("Rendering normal proof...");
    proof = RenderPixbuf(std::move(image), transform, progress);
    ShowPreview(NORMAL_PROOF_PAGE, Share(proof));
    if (source) StartWarningBuild(*warningkey, std::move(display), std::move(source), std::move(targetprofile));
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

void VL_GUI::RenderDeviceLinkProof(TempFile& imagefile) {
  try {
    std::unique_ptr<ImageSource> image = imagesource_from_file(imagefile.GetFilename());
    previews[DEVICELINK_PROOF_PAGE].reset();
    CMSProfile* embedded = image->GetEmbeddedProfile();
    if (!embedded) throw VL_Error("Internal error: Couldn't find embedded profile!");
    std::unique_ptr<CMSProfile> display = OpenDisplayProfile();
    CMSTransform* transform =
        transformCache->GetTransform(display.get(), embedded, DisplayIntent(IsPaperSimulated()));
    // An output profile equal to the display's needs no transform at all.
    if (!transform && !(display && *display == *embedded))
      throw VL_Error("Couldn't generate transform!");
    ShowPreview(DEVICELINK_PROOF_PAGE, RenderPixbuf(std::move(image), transform, nullptr));
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

void VL_GUI::RenderDeviceLinkProofAgain(Progress* progress) {
  if (imageFilename.empty() || !deviceLink) return;
  try {
    // The converted copy is not kept between proofs: it is as large as the
    // photo at 16 bits per sample.
    Temp_Image image(*this, *madeFrom, *deviceLink, progress);
    RenderDeviceLinkProof(image);
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

void VL_GUI::RenderDeviceLinkDifference(Progress* progress) {
  if (imageFilename.empty() || !deviceLink) return;
  try {
    ShowPreview(DIFFERENCE_PAGE, nullptr);
    DifferenceMap map(*this, *madeFrom, deviceLink->GetFilename(), GetProofIntent());
    if (progress) progress->SetMessage(kDifferenceMessage);
    DifferenceFigures figures;
    auto raster = std::make_unique<DifferenceRaster>();
    if (!difference_raster_read(map.Get(), *raster, figures, progress)) return;
    differenceRaster = std::move(raster);
    DrawDifference();
    char text[256];
    std::snprintf(text, sizeof text,
                  "Against the normal proof: mean %.2f \u00b7 95th percentile %.2f \u00b7 largest %.2f "
                  "\u00b7 above 2: %.1f%% of pixels",
                  figures.Mean(), figures.Percentile95(), figures.Largest(), figures.PercentAbove2());
    std::string line = figures.LargestInk() ? text + (" \u00b7 " + figures.InkText()) : text;
    // A wrapped line keeps each figure with its unit.
    for (std::size_t at; (at = line.find(" %")) != std::string::npos;) line.replace(at, 1, "\u00a0");
    if (differenceFigures) gtk_label_set_text(GTK_LABEL(differenceFigures), line.c_str());
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

void VL_GUI::LoadImage(const char* filename) {
  BestFit();
  imageFilename = filename;
  if (window) {
    GText name(g_filename_display_basename(filename));
    gtk_window_set_title(GTK_WINDOW(window), (std::string(name.get()) + " \u2014 vellumine").c_str());
  }
  // A new image: nothing made for another stays.
  madeFrom.reset();
  BusyScope busy(*this, "Loading image...", false);
  try {
    std::unique_ptr<ImageSource> image = imagesource_from_file(imageFilename.c_str());

    // An image in another colour space than the selected source profile's
    // gets the default profile of its own.
    std::unique_ptr<CMSProfile> selected;
    try {
      selected = OpenProfile(profileselector_get_filename(PROFILESELECTOR(sourceSelector)));
    } catch (const VL_Error&) {
    }
    const int type = image->type & ~IS_TYPE_ALPHA;
    if (selected && selected->GetColourSpace() != type) {
      profileselector_set_colourspace(PROFILESELECTOR(sourceSelector), image->type);
      const char* option = type == IS_TYPE_RGB    ? "DefaultRGBProfile"
                           : type == IS_TYPE_CMYK ? "DefaultCMYKProfile"
                                                  : nullptr;
      if (!option) throw VL_Error("Unsupported colour space");
      profileselector_set_profile(PROFILESELECTOR(sourceSelector), GetString(option));
    }
    selected.reset();

    // An embedded profile (any ICC version: the tools get version 2 copies)
    // decides the source; the selector then has nothing to say but which.
    CMSProfile* embedded = image->GetEmbeddedProfile();
    gtk_widget_set_sensitive(sourceSelector, embedded == nullptr);
    profileselector_show_embedded(
        PROFILESELECTOR(sourceSelector),
        embedded ? PrintableText(embedded->GetDescription(), kDescriptionLimit).c_str() : nullptr);
    image.reset();

    RenderOriginal(busy.Get());
    RecipeChanged();
    if (previews[ORIGINAL_PAGE]) recent_photo_add(imageFilename.c_str());
  } catch (const std::exception& error) {
    ErrorMessage(error.what(), window);
  }
}

void VL_GUI::GenerateDeviceLink() {
  if (imageFilename.empty()) return;
  if (!DeviceLinkOptionsDialog(GTK_WINDOW(window), *this)) return;
  RecipeChanged(true);
  // What a cancel gives back.
  std::unique_ptr<Temp_DeviceLink> previous = std::move(deviceLink);
  PixbufPtr previousProof = Share(previews[DEVICELINK_PROOF_PAGE]);
  PixbufPtr previousMap = Share(previews[DIFFERENCE_PAGE]);
  std::unique_ptr<DifferenceRaster> previousRaster = std::move(differenceRaster);
  const std::string previousFigures = GetDifferenceFigures();
  bool cancelled = false;
  try {
    const ConversionRecipe recipe = *madeFrom;
    recipe.CheckLinkOptions();
    BusyScope busy(*this, "Generating Devicelink...", true, &cancelled);
    // A step that sees the cancel ends early: a stopped tool throws, but a
    // writer leaves its file short, so nothing is kept past a cancel.
    auto stopIfCancelled = [&busy] {
      if (busy.Cancelled()) throw VL_Error("Cancelled");
    };
    if (!sourceImage) {
      auto staged = std::make_unique<Temp_SrcImage>(*this, recipe, busy.Get());
      stopIfCancelled();
      sourceImage = std::move(staged);
    }
    if (previous) previous->SetAside();
    deviceLink = std::make_unique<Temp_DeviceLink>(*this, recipe, *sourceImage, busy.Get());
    {
      // The converted copy goes as soon as its proof is made.
      Temp_Image image(*this, recipe, *deviceLink, busy.Get());
      stopIfCancelled();
      RenderDeviceLinkProof(image);
    }
    RenderDeviceLinkDifference(busy.Get());
    stopIfCancelled();
    UpdateSensitivity();
  } catch (const std::exception& error) {
    if (!cancelled) ErrorMessage(error.what(), window);
  }
  // A failure that left the earlier map up keeps what it was drawn from.
  if (!cancelled && !differenceRaster && previousMap && previews[DIFFERENCE_PAGE] == previousMap)
    differenceRaster = std::move(previousRaster);
  if (!cancelled) return;
  deviceLink = std::move(previous);
  ShowPreview(DEVICELINK_PROOF_PAGE, std::move(previousProof));
  ShowPreview(DIFFERENCE_PAGE, std::move(previousMap));
  if (previews[DIFFERENCE_PAGE]) differenceRaster = std::move(previousRaster);
  if (differenceFigures) gtk_label_set_text(GTK_LABEL(differenceFigures), previousFigures.c_str());
  UpdateSensitivity();
}
