#include "app/parallel_batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "base/error.h"
#include "base/info_output.h"
#include "base/printable_text.h"
#include "base/processors.h"
#include "base/spawn.h"
#include "pipeline/worker_pool.h"

namespace {

constexpr unsigned long long kMemoryPerImage = 512ull << 20;
// A worker that writes more than this keeps its complete lines together only
// up to here; they are shown then, and the rest when it ends.
constexpr std::size_t kHeldOutput = 1u << 20;
// How long stopped images get to clean up before they are killed.
constexpr guint kStopGraceSeconds = 10;

// MemAvailable in bytes, 0 when unknown.
unsigned long long AvailableMemory() {
  g_autofree gchar* text = nullptr;
  if (!g_file_get_contents("/proc/meminfo", &text, nullptr, nullptr)) return 0;
  const char* line = std::strstr(text, "MemAvailable:");
  return line ? 1024 * g_ascii_strtoull(line + std::strlen("MemAvailable:"), nullptr, 10) : 0;
}

// A report of the console spinner ("/ ", "- 42%"): it only makes sense on a
// terminal, overwritten by the next.
bool IsProgressReport(std::string_view segment) {
  if (segment.size() < 2 || !std::strchr("/-\\|", segment[0]) || segment[1] != ' ') return false;
  std::string_view rest = segment.substr(2);
  if (rest.empty()) return true;
  if (rest.back() != '%' || rest.size() < 2) return false;
  return std::all_of(rest.begin(), rest.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// The lines of a worker's stderr as they are shown, without the spinner.
std::vector<std::string> WorkerLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    for (std::size_t start = 0; start <= line.size();) {
      std::size_t cr = line.find('\r', start);
      if (cr == std::string_view::npos) cr = line.size();
      std::string_view segment = line.substr(start, cr - start);
      if (!segment.empty() && !IsProgressReport(segment)) lines.emplace_back(segment);
      start = cr + 1;
    }
  }
  return lines;
}

// The termination signals reach the main loop through this pipe: GLib's
// signal sources know no SIGQUIT.
int signalpipe[2] = {-1, -1};

extern "C" void OnStopSignal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  // A full pipe has enough signals in it already.
  [[maybe_unused]] ssize_t written = write(signalpipe[1], &byte, 1);
  errno = saved;
}

struct WorkerStart {
  pid_t parent = getpid();
  sigset_t ignored;  // the termination signals this process ignores (nohup)
};

// In an image's vellumine before it starts (system calls only): it ignores
// what we ignore, and it gets SIGTERM, and so stops its tools and removes its
// files, when this process dies, also when it is killed outright. If that
// happened before this line, it already has another parent and does not run.
void WorkerSetup(gpointer data) {
  const auto* start = static_cast<const WorkerStart*>(data);
  for (int sig : kTerminationSignals)
    if (sigismember(&start->ignored, sig) == 1) signal(sig, SIG_IGN);
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != start->parent) _exit(1);
}

struct Worker {
  ImageScheduler::State* state = nullptr;
  std::string image;
  GPid pid = 0;
  int fd = -1;  // its stderr
  guint outputsource = 0;
  std::string output;  // not yet shown
  // Its stdout (the --report line), shown whole when it ends.
  int reportfd = -1;
  guint reportsource = 0;
  std::string report;
};

struct Queued {
  std::string image;
  std::vector<std::string> extra;
  std::string given;  // the name its process gets; empty: `image`
  std::vector<int> fds;
};

}  // namespace

struct ImageScheduler::State {
  State(ImageScheduler& owner, const std::string& invocation, std::vector<std::string> options,
        int jobs, EndCallback ended)
      : owner(owner), invocation(invocation), options(std::move(options)), jobs(jobs),
        ended(std::move(ended)), terminal(isatty(STDERR_FILENO) && !Quiet()),
        loop(g_main_loop_new(nullptr, FALSE)) {
    environment = g_get_environ();
    // The colour stage's threads are shared out, not multiplied.
    const int threads = std::max(1, imagesource_worker_threads() / jobs);
    environment = g_environ_setenv(environment, "VELLUMINE_THREADS",
                                   std::to_string(threads).c_str(), TRUE);
  }
  ~State() {
    g_strfreev(environment);
    g_main_loop_unref(loop);
  }

  int Run() {
    GError* error = nullptr;
    if (!g_unix_open_pipe(signalpipe, FD_CLOEXEC, &error)) {
      const std::string message = std::string("Can't start the images: ") + error->message;
      g_error_free(error);
      throw VL_Error(message);
    }
    g_unix_set_fd_nonblocking(signalpipe[0], TRUE, nullptr);
    g_unix_set_fd_nonblocking(signalpipe[1], TRUE, nullptr);
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous[std::size(kTerminationSignals)];
    sigemptyset(&workerstart.ignored);
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
      sigaction(kTerminationSignals[i], nullptr, &previous[i]);
      if (previous[i].sa_handler == SIG_IGN)
        sigaddset(&workerstart.ignored, kTerminationSignals[i]);
      else
        sigaction(kTerminationSignals[i], &action, nullptr);
    }
    const guint signals = g_unix_fd_add(signalpipe[0], G_IO_IN, OnSignal, this);

    looping = true;
    StartMore();
    if (!Finished()) g_main_loop_run(loop);
    looping = false;

    g_source_remove(signals);
    if (grace) g_source_remove(grace);
    grace = 0;
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
      sigaction(kTerminationSignals[i], &previous[i], nullptr);
    close(signalpipe[0]);
    close(signalpipe[1]);
    if (terminal) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    return stopsignal;
  }

  bool Finished() const {
    if (!running.empty()) return false;
    if (stopsignal || stopping) return true;
    return !untilstopped && (held || queue.empty());
  }

  void StartMore() {
    while (running.size() < static_cast<std::size_t>(jobs) && !held && !stopsignal && !stopping &&
           !queue.empty()) {
      Queued next = std::move(queue.front());
      queue.pop_front();
      Start(next);
    }
    ShowProgress();
    if (looping && Finished()) g_main_loop_quit(loop);
  }

  void Start(const Queued& queued) {
    std::vector<const char*> argv = {"/proc/self/exe", invocation.c_str()};
    for (const auto& word : options) argv.push_back(word.c_str());
    for (const auto& word : queued.extra) argv.push_back(word.c_str());
    const std::string& given = queued.given.empty() ? queued.image : queued.given;
    argv.insert(argv.end(), {"--", given.c_str(), nullptr});
    std::vector<int> targets;
    for (std::size_t i = 0; i < queued.fds.size(); ++i) targets.push_back(3 + int(i));
    auto worker = std::make_unique<Worker>();
    worker->state = this;
    worker->image = queued.image;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes_and_fds(
            nullptr, argv.data(), environment,
            GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_FILE_AND_ARGV_ZERO), WorkerSetup,
            &workerstart, -1, -1, -1, queued.fds.data(), targets.data(), queued.fds.size(),
            &worker->pid, nullptr, &worker->reportfd, &worker->fd, &error)) {
      ImageEnd end;
      end.image = queued.image;
      end.lines = {"Error: Can't start the processing of " + queued.image + ": " + error->message};
      g_error_free(error);
      Ended(end);
      return;
    }
    g_unix_set_fd_nonblocking(worker->fd, TRUE, nullptr);
    g_unix_set_fd_nonblocking(worker->reportfd, TRUE, nullptr);
    const auto condition = GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR);
    worker->outputsource = g_unix_fd_add(worker->fd, condition, OnOutput, worker.get());
    worker->reportsource = g_unix_fd_add(worker->reportfd, condition, OnReport, worker.get());
    g_child_watch_add(worker->pid, OnExit, worker.get());
    running.push_back(std::move(worker));
  }

  // Reads what the worker has written to `fd` into `text`; false at the
  // end of that output.
  static bool Read(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && errno == EAGAIN;
    }
  }

  static gboolean OnReport(gint, GIOCondition, gpointer data) {
    auto* worker = static_cast<Worker*>(data);
    if (Read(worker->reportfd, worker->report)) return G_SOURCE_CONTINUE;
    worker->reportsource = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean OnOutput(gint, GIOCondition, gpointer data) {
    auto* worker = static_cast<Worker*>(data);
    bool more = Read(worker->fd, worker->output);
    if (worker->output.size() > kHeldOutput) {
      std::size_t end = worker->output.rfind('\n');
      if (end != std::string::npos) {
        worker->state->owner.Show(worker->image,
                                  WorkerLines(std::string_view(worker->output).substr(0, end + 1)));
        worker->output.erase(0, end + 1);
      }
    }
    if (more) return G_SOURCE_CONTINUE;
    worker->outputsource = 0;
    return G_SOURCE_REMOVE;
  }

  static void OnExit(GPid pid, gint status, gpointer data) {
    auto* worker = static_cast<Worker*>(data);
    State* self = worker->state;
    g_spawn_close_pid(pid);
    // A tool the worker left behind may still hold the pipes: take what is
    // there and stop listening.
    Read(worker->fd, worker->output);
    Read(worker->reportfd, worker->report);
    if (worker->outputsource) g_source_remove(worker->outputsource);
    if (worker->reportsource) g_source_remove(worker->reportsource);
    close(worker->fd);
    close(worker->reportfd);
    // A signal to the whole process group may end the images before the main
    // loop has read it from the pipe: the image was stopped, not failed.
    self->TakeSignals();
    ImageEnd end;
    end.image = worker->image;
    end.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.lines = WorkerLines(worker->output);
    end.report = std::move(worker->report);
    std::erase_if(self->running, [worker](const auto& w) { return w.get() == worker; });
    self->Ended(end);
    self->StartMore();
  }

  void Ended(ImageEnd& end) {
    ++done;
    end.stopped = stopsignal != 0 || stopping;
    ended(owner, end);
  }

  void Stop() {
    if (stopping || stopsignal) return;
    stopping = true;
    grace = g_timeout_add_seconds(kStopGraceSeconds, OnGraceOver, this);
    for (const auto& worker : running) kill(worker->pid, SIGTERM);
    if (looping && Finished()) g_main_loop_quit(loop);
  }

  // Takes the signals the handler has passed on and hands each to the
  // running images.
  void TakeSignals() {
    unsigned char sig;
    while (read(signalpipe[0], &sig, 1) == 1) {
      if (!stopsignal) {
        stopsignal = sig;
        if (!grace) grace = g_timeout_add_seconds(kStopGraceSeconds, OnGraceOver, this);
      }
      for (const auto& worker : running) kill(worker->pid, sig);
    }
  }

  static gboolean OnSignal(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->TakeSignals();
    if (self->Finished()) g_main_loop_quit(self->loop);
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnGraceOver(gpointer data) {
    auto* self = static_cast<State*>(data);
    for (const auto& worker : self->running) kill(worker->pid, SIGKILL);
    self->grace = 0;
    return G_SOURCE_REMOVE;
  }

  // "3 of 12 images done; running: a.jpg, b.jpg" on one terminal line, cut
  // to the terminal's width so that it never wraps.
  void ShowProgress() {
    if (!terminal) return;
    std::string text = std::to_string(done) + " of " + std::to_string(added) + " images done";
    for (std::size_t i = 0; i < running.size(); ++i) {
      g_autofree gchar* name = g_path_get_basename(running[i]->image.c_str());
      text += (i == 0 ? "; running: " : ", ") + PrintableText(name);
    }
    winsize size{};
    std::size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                              ? size.ws_col
                              : 80;
    if (text.size() > columns - 1) text.resize(columns - 1);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
  }

  ImageScheduler& owner;
  const std::string invocation;
  const std::vector<std::string> options;
  const int jobs;
  const EndCallback ended;
  const bool terminal;  // and not quiet: the progress line is shown
  GMainLoop* loop;
  gchar** environment = nullptr;
  std::vector<std::unique_ptr<Worker>> running;
  std::deque<Queued> queue;
  std::size_t added = 0;
  std::size_t done = 0;
  bool held = false;
  bool untilstopped = false;
  bool looping = false;
  int stopsignal = 0;
  bool stopping = false;  // Stop was called
  guint grace = 0;        // the source that kills what has not stopped
  WorkerStart workerstart;
};

ImageScheduler::ImageScheduler(const std::string& invocation, std::vector<std::string> options,
                               int jobs, EndCallback ended)
    : state(std::make_unique<State>(*this, invocation, std::move(options), jobs,
                                    std::move(ended))) {}

ImageScheduler::~ImageScheduler() = default;

void ImageScheduler::Add(const std::string& image, std::vector<std::string> extra,
                         std::string given, std::vector<int> fds) {
  state->queue.push_back({image, std::move(extra), std::move(given), std::move(fds)});
  ++state->added;
  if (state->looping) state->StartMore();
}

void ImageScheduler::Hold() { state->held = true; }

void ImageScheduler::Stop() { state->Stop(); }

int ImageScheduler::Run(bool untilstopped) {
  state->untilstopped = untilstopped;
  return state->Run();
}

// The worker made its own lines printable; whatever else wrote to its stderr
// (a tool) did not.
void ImageScheduler::Show(const std::string& image, const std::vector<std::string>& lines) {
  std::string block = state->terminal ? "\r\033[K" : "";
  const std::string prefix = PrintableText(image) + ": ";
  for (const auto& line : lines) block += prefix + PrintableText(line) + "\n";
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
}

void ImageScheduler::ShowReport(const std::string& report) {
  if (report.empty()) return;
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
}

void EndWithErrorLine(ImageEnd& end) {
  if (!end.lines.empty() && end.lines.back().rfind("Error: ", 0) == 0) return;
  const std::string reason = end.signal ? "ended with signal " + std::to_string(end.signal) +
                                              " (" + strsignal(end.signal) + ")"
                                        : "failed";
  end.lines.push_back("Error: The processing of " + end.image + " " + reason);
}

namespace {

// The plain -j run's reading of each end: after the first failure no
// further image starts, and the run's closing line is that failure's.
class BatchEnds {
public:
  void operator()(ImageScheduler& scheduler, ImageEnd& end) {
    if (end.stopped) return;  // the interrupted run shows nothing more
    std::vector<std::string>& lines = end.lines;
    if (!end.succeeded) {
      EndWithErrorLine(end);
      // The closing line names its image (it stands apart from the image's
      // block); a later failure keeps its line among its image's messages.
      if (failure.empty()) {
        failure = lines.back().substr(std::strlen("Error: "));
        if (failure.find(end.image) == std::string::npos) failure = end.image + ": " + failure;
        lines.pop_back();
        scheduler.Hold();
      }
    }
    scheduler.Show(end.image, lines);
    ImageScheduler::ShowReport(end.report);
  }
  std::string failure;
};

}  // namespace

int BatchJobs(int requested, std::size_t images) {
  long long jobs = requested == 0 ? AvailableProcessors() : requested;
  jobs = std::min<long long>(jobs, static_cast<long long>(images));
  if (unsigned long long memory = AvailableMemory(); memory > 0) {
    const long long fit = std::max<long long>(1, static_cast<long long>(memory / kMemoryPerImage));
    if (fit < jobs) {
      std::fprintf(stderr, "Warning: the available memory holds %lld images at once, not %lld\n",
                   fit, jobs);
      std::fflush(stderr);
      jobs = fit;
    }
  }
  return static_cast<int>(std::max<long long>(1, jobs));
}

void RunParallelBatch(const std::string& invocation, const std::vector<std::string>& options,
                      const std::vector<std::string>& images, int jobs) {
  BatchEnds ends;
  ImageScheduler scheduler(invocation, options, jobs,
                           [&ends](ImageScheduler& s, ImageEnd& end) { ends(s, end); });
  for (const auto& image : images) scheduler.Add(image);
  if (const int sig = scheduler.Run()) EndWithSignal(sig);
  if (!ends.failure.empty()) throw VL_Error(ends.failure);
}
