#pragma once
// The batch outputs of one run, compared before any image is processed, so
// that no image's output silently replaces another's, and checked against
// their folders, so that none is refused only after the tools have run.

#include <string>
#include <string_view>
#include <vector>

// The output of a batch image: BuildFilename(image, "-targetted", "tif")
// ("photo.jpg" gives "photo-targetted.tif"), except that a name without an
// extension ("scan", and ".png", whose dot only hides it) keeps all of it and
// gains "-targetted.tif" ("scan-targetted.tif", ".png-targetted.tif").
// With `outputdir`, that name's last component in the folder `outputdir`.
std::string BatchOutputName(const std::string& image, const std::string& outputdir = {});
// Where --save-link keeps the image's devicelink: its output's name ending
// in ".icc" in place of ".tif" ("photo-targetted.icc").
std::string BatchLinkName(const std::string& image, const std::string& outputdir = {});

// Throws VL_Error naming both images and the output when two images would be
// written to the same file (an image named twice included, and names that
// differ but reach the same directory), or when an image's output would
// replace another image of the run. Then makes `outputdir` (with its
// parents) when it is given and missing, throwing VL_Error("Can't create the
// output folder DIR: REASON"), and throws as OutputFile::CheckCreatable when
// an output could not be created in its folder. The outputs are named as
// BatchOutputName(image, outputdir) names them. With `savelink`, the
// devicelinks kept (BatchLinkName) are checked as the outputs are.
void CheckOutputNames(const std::vector<std::string>& images, const std::string& outputdir = {},
                      bool savelink = false);

// Whether `name` is that of the temporary file an output is written under
// until it is complete (OutputFile: ".photo-targetted.tif.XXXXXX"), or a
// kept devicelink's (".photo-targetted.icc.XXXXXX").
bool IsOutputTemporary(std::string_view name);

// Removes from each folder the outputs of `images` go to (as
// BatchOutputName names them) the outputs' temporary files that runs ended
// by a SIGKILL or a crash left (IsOutputTemporary, RemoveAbandoned).
void RemoveAbandonedOutputs(const std::vector<std::string>& images, const std::string& outputdir = {});
