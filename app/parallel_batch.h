#pragma once
// Batch mode with several images at once (-j). The Argyll tools are
// single-threaded and take most of an image's time, so the images run side
// by side, each in a vellumine of its own: its own private temporary
// directory, its own termination handlers and its own output, exactly as
// when it runs alone. This process only schedules them, keeps each image's
// messages together and shows the progress.

#include <functional>
#include <memory>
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

// How one image of an ImageScheduler ended.
struct ImageEnd {
  std::string image;
  bool succeeded = false;  // its vellumine exited with status 0
  int signal = 0;          // the signal that ended its vellumine, if one did
  // A termination signal had reached this process: the image was stopped.
  bool stopped = false;
  std::vector<std::string> lines;  // its stderr lines not yet shown, without the spinner
  std::string report;              // its stdout, as it wrote it
};

// Runs images, each as "vellumine OPTIONS EXTRA -- IMAGE" in a process of its
// own, up to `jobs` at once, with the colour stage's threads shared out, from
// this thread's default main context. Images may be added while it runs.
// Each image's end goes to `ended`, which shows its lines (Show) as it
// sees fit; a worker that writes more than a megabyte has its earlier lines
// shown as they come. On a terminal one progress line tells how many of the
// images added so far are done and which run. A termination signal
// (kTerminationSignals) is passed on to every running image, which stops its
// tools and removes its temporary files and partial output; no further image
// starts, and Run returns that signal once they have ended.
// Should this process die otherwise, even by SIGKILL, every image gets
// SIGTERM. One at a time per process.
class ImageScheduler {
public:
  using EndCallback = std::function<void(ImageScheduler&, ImageEnd&)>;
  // `invocation` is argv[0]; `options` the words of CommandLine::applied.
  ImageScheduler(const std::string& invocation, std::vector<std::string> options, int jobs,
                 EndCallback ended);
  ~ImageScheduler();
  ImageScheduler(const ImageScheduler&) = delete;
  ImageScheduler& operator=(const ImageScheduler&) = delete;

  // Queues `image`, run with `extra` words after the options. With `given`,
  // its process is given that name in place of `image` (which still names
  // it in every message of this process); `fds`, descriptors the caller
  // keeps open until the image has ended, become its descriptors 3, 4, ...
  void Add(const std::string& image, std::vector<std::string> extra = {},
           std::string given = {}, std::vector<int> fds = {});
  // Starts no further image; the running ones finish.
  void Hold();
  // Stops the running images as a termination signal does (their ends come
  // with `stopped` set) and starts no further one; Run then returns 0 once
  // they have ended.
  void Stop();
  // Runs the main loop until every image added has ended (`untilstopped`:
  // until a termination signal has come and the running images have
  // ended). Returns the termination signal that stopped it, 0 when none did:
  // the caller then ends the process with it (EndWithSignal). Throws
  // VL_Error when the signal handling cannot be set up.
  int Run(bool untilstopped = false);
  // Writes an image's lines to stderr as one block, every line beginning with
  // "IMAGE: ", clearing the progress line first.
  void Show(const std::string& image, const std::vector<std::string>& lines);
  // Writes an image's report (ImageEnd::report) to stdout in one piece.
  static void ShowReport(const std::string& report);

  struct State;

private:
  std::unique_ptr<State> state;
};

// For an image that failed: makes its last line an "Error: " line, one
// saying how its vellumine ended when it wrote none.
void EndWithErrorLine(ImageEnd& end);
