#pragma once
// Batch mode with several images at once (-j). The Argyll tools are
// single-threaded and take most of an image's time, so the images run side
// by side, each in a vellumine of its own: its own private temporary
// directory, its own termination handlers and its own output, exactly as
// when it runs alone. This process only schedules them, keeps each image's
// messages together and shows the progress.

#include <string>
#include <vector>

// How many images run at once for a request of `requested` (0: one per
// processor the process may use, AvailableProcessors): no more than there
// are images, and no more than the available memory holds (MemAvailable,
// about 512 MiB an image, as collink -qm -G needs), with one warning line
// when memory lowers the number. At least 1.
int BatchJobs(int requested, std::size_t images);

// Processes `images` with up to `jobs` (> 1) at once. Each image runs as
// "vellumine OPTIONS -- IMAGE" (this program again, `invocation` as its
// argv[0], `options` the words of CommandLine::applied), with the colour
// stage's threads shared out among the running images. Each image's stderr
// is collected and written, every line prefixed with "IMAGE: ", when it ends,
// and so is its stdout (its --report line), as it wrote it, to stdout;
// on a terminal one progress line shows how many images are done and which
// run. After the first failure no further image starts; the running ones
// finish and keep their outputs. Throws VL_Error with that failure's
// message when all have ended. A termination signal (kTerminationSignals) is
// passed on to every running image, which stops its tools and removes its
// temporary files; this process then ends with the same signal. Should this
// process die otherwise, even by SIGKILL, every image gets SIGTERM.
void RunParallelBatch(const std::string& invocation, const std::vector<std::string>& options,
                      const std::vector<std::string>& images, int jobs);
