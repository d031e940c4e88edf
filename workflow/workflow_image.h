#pragma once
// The image as the devicelink workflow reads it, alike for the analysis copy
// and the conversion, so that the devicelink is built for the very pixels it
// is applied to.

#include <memory>

class ImageSource;
class VL_Core;

// `filename` through the loader factory. A grey or bilevel image takes the
// RGB road (collink cannot gamut-map a grey source): an ImageSource_GreyToRGB
// on top converts it to the built-in sRGB through its grey profile, which is
// the embedded one, else `sourceprofile` (the name of the profile of an
// untagged image, "" for none) when that is a grey profile, else the
// enabled DefaultGreyProfile; with none of them the grey is sRGB's neutral
// axis. Throws the loaders' VL_Error, the profile manager's, and "Can't use
// ... as the source profile: ..." for an embedded profile that is not grey.
#include <string>

std::unique_ptr<ImageSource> OpenWorkflowImage(VL_Core& core, const char* filename,
                                               const std::string& sourceprofile);
