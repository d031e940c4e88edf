#pragma once
// Batch mode: each image on the command line becomes NAME-targetted.tif.

#include <string>
#include <vector>

class Progress;
class VL_Core;
struct CommandLine;
struct ConversionRecipe;

enum class ReportFormat {
  None,
  Text,  // "FILENAME: " and DifferenceFigures::Text
  JSON,  // JSONReportLine
};

// Stages `filename`, builds its devicelink with tiffgamut and collink as
// `recipe` (checked: ConversionRecipe::CheckForBatch) says, and
// writes the converted image as BatchOutputName(filename, outputdir),
// reporting through `progress` (borrowed, may be null). With a `report`,
// the pass that writes the output also measures how far the devicelink's
// conversion lands from the normal one (DifferenceReport), and the report
// is printed as one line on stdout once the output is written. The
// temporary files are gone when it returns or throws; a failure leaves no
// partial output and an earlier output of that name untouched. Throws the
// workflow's VL_Error.
void ProcessImage(VL_Core& core, const ConversionRecipe& recipe, const char* filename, Progress* progress,
                  ReportFormat report = ReportFormat::None, const std::string& outputdir = {});

// The batch run over `images`. Before any image is processed and before any
// tool starts: the outputs are compared (CheckOutputNames, in
// line.outputdir), and the recipe of the settings is made and checked
// (ConversionRecipe::CheckForBatch: the output profile, the viewing
// conditions, the compression and the ink controls); ink controls for a
// target that is not CMYK are dropped with one warning. Then the images are
// processed in order, one at a time with one console reporter, or with
// line.jobs other than 1 several at once (RunParallelBatch, `invocation`
// being argv[0]); with line.report each prints its report line (line.json:
// in JSON). The first failure ends the run: no further image starts.
// Throws its VL_Error.
void RunBatch(VL_Core& core, const std::vector<std::string>& images, const CommandLine& line,
              const char* invocation);
