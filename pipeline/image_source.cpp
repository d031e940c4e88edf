/*
 * Holds the state that stages share: geometry, the one-row cache and the embedded profile. The
 * profile is read through one pointer, whether borrowed or owned, and a second member records
 * ownership.
 */
#include "pipeline/image_source.h"

#include "cms/profile.h"

ImageSource::ImageSource() = default;

// The owning member stays empty, so the copied profile pointer is good only while its owner lives.
ImageSource::ImageSource(const ImageSource* upstream)
  : width(upstream->width), height(upstream->height), type(upstream->type),
    samplesperpixel(upstream->samplesperpixel), xres(upstream->xres), yres(upstream->yres),
    orientation(upstream->orientation), randomaccess(upstream->randomaccess), embeddedprofile(upstream->embeddedprofile)
{
}

ImageSource::~ImageSource() = default;

void ImageSource::SetResolution(double x, double y)
{
  xres = x;
  yres = y;
}

void ImageSource::SetEmbeddedProfile(CMSProfile* profile, bool owned)
{
  if (owned) {
    SetEmbeddedProfile(std::unique_ptr<CMSProfile>(profile));
    return;
  }
  // Handing back the owned profile as borrowed gives it to the caller
  // rather than deleting it under them.
  if (profile && profile == ownedprofile.get())
    (void)ownedprofile.release();
  ownedprofile.reset();
  embeddedprofile = profile;
}

void ImageSource::SetEmbeddedProfile(std::unique_ptr<CMSProfile> profile)
{
  // Moving in a pointer already held would delete the profile just attached, so the old hold is
  // dropped first.
  if (profile.get() == ownedprofile.get())
    (void)ownedprofile.release();
  ownedprofile = std::move(profile);
  embeddedprofile = ownedprofile.get();
}

void ImageSource::AllocRowBuffer()
{
  rowbuffer.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(samplesperpixel), 0);
  // No valid row is -1, so the first request always misses the cache.
  currentrow = -1;
}
