#pragma once
// Batch mode: one image on the command line becomes NAME-targetted.tif.

class Progress;
class VL_Core;

// Stages `filename`, builds its devicelink with tiffgamut and collink, and
// writes the converted image as BuildFilename(filename, "-targetted", "tif"),
// reporting through `progress` (borrowed, may be null). The temporary files
// are gone when it returns or throws; a failure leaves no partial output and
// an earlier output of that name untouched. Throws the workflow's VL_Error.
void ProcessImage(VL_Core& core, const char* filename, Progress* progress);
