#include "app/hot_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "app/json_report.h"
#include "app/parallel_batch.h"
#include "base/error.h"
#include "base/printable_text.h"
#include "base/spawn.h"
#include "base/temp_dir.h"

namespace {

// How long a file's size and time must stay the same before it counts as
// complete without a close: long enough for a copy over a network share to
// show its next piece, short enough not to keep a drop waiting.
constexpr gint64 kSteadyMicroseconds = 3 * G_USEC_PER_SEC;
constexpr guint kPollMilliseconds = 500;

// The endings of files their writers have not finished: browsers', download
// managers', WinSCP's and editors' partial and backup files.
constexpr std::string_view kPartialEndings[] = {".part", ".partial", ".crdownload", ".download",
                                                ".filepart", ".tmp", ".temp", "~"};

// Whether a name in the folder may be an input: hidden files (rsync's and
// our own temporary files among them) and partial files are never taken.
bool MayBeInput(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (std::string_view ending : kPartialEndings)
    if (name.size() > ending.size() && name.ends_with(ending)) return false;
  return true;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// `name` with "-N" before its extension ("a.jpg", 2 -> "a-2.jpg").
std::string Numbered(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Moves `from` into the folder `dir` as `name`, or as the first free
// Numbered name, never over a file there (nor, with `log`, beside a NAME.log
// of an earlier file). Returns the name it got. Throws VL_Error.
std::string MoveToFree(const std::string& from, const std::string& dir, const std::string& name,
                       bool log = false) {
  for (int n = 0;; ++n) {
    const std::string candidate = n == 0 ? name : Numbered(name, n);
    const std::string to = Join(dir, candidate);
    if (log && g_file_test((to + ".log").c_str(), G_FILE_TEST_EXISTS)) continue;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return candidate;
    if (errno == EEXIST) continue;
    // A file system without the no-replace rename: a hard link refuses to
    // replace too.
    if (errno == EINVAL && link(from.c_str(), to.c_str()) == 0) {
      g_remove(from.c_str());
      return candidate;
    }
    if (errno == EEXIST) continue;
    throw VL_Error("Can't move " + from + " to " + to + ": " + g_strerror(errno));
  }
}

std::string MakeFolder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0777) != 0)
    throw VL_Error("Can't create the folder " + path + ": " + g_strerror(errno));
  return path;
}

std::string Resolved(const std::string& path) {
  g_autofree gchar* resolved = realpath(path.c_str(), nullptr);
  return resolved ? resolved : path;
}

class HotFolder {
public:
  HotFolder(const std::string& invocation, const std::vector<std::string>& options,
            const std::string& dir, const std::string& outputdir, int jobs)
      : dir(dir), done(Join(dir, "done")), failed(Join(dir, "failed")),
        scheduler(invocation, WithoutOutputDir(options), jobs,
                  [this](ImageScheduler&, ImageEnd& end) { Ended(end); }) {
    if (!g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR))
      throw VL_Error("Can't watch " + dir + ": it is no folder");
    // Outputs written into the folder itself would come back as inputs.
    if (!outputdir.empty() && Resolved(outputdir) == Resolved(dir))
      throw VL_Error("The output folder can't be the watched folder " + dir);
    MakeFolder(done);
    MakeFolder(failed);
    outputs = outputdir.empty() ? done : MakeFolder(outputdir);
    // Each image writes into a hidden folder of its own beside its final
    // output, so that a name taken there can be dodged by one rename.
    std::string pattern = Join(outputs, ".vellumine-XXXXXX");
    if (!g_mkdtemp(pattern.data()))
      throw VL_Error("Can't create a folder in " + outputs + ": " + g_strerror(errno));
    staging = pattern;
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, dir.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ONLYDIR) < 0) {
      close(watch);
      watch = -1;
    }
    if (watch < 0) {
      std::fprintf(stderr, "Warning: %s is only looked at every %u ms: %s\n",
                   PrintableText(dir).c_str(), kPollMilliseconds, g_strerror(errno));
      std::fflush(stderr);
    }
  }
  ~HotFolder() {
    if (watch >= 0) close(watch);
    RemoveTree(staging.c_str());
  }

  // Returns the termination signal that stopped it.
  int Run() {
    const guint events = watch >= 0 ? g_unix_fd_add(watch, G_IO_IN, OnEvents, this) : 0;
    const guint poll = g_timeout_add(kPollMilliseconds, OnPoll, this);
    Look();
    const int sig = scheduler.Run(true);
    if (events) g_source_remove(events);
    g_source_remove(poll);
    return sig;
  }

private:
  struct Seen {
    goffset size = -1;
    gint64 mtime = 0;    // in microseconds
    gint64 changed = 0;  // when size or time last changed, monotonic
  };
  struct Running {
    std::string name;
    std::string staging;  // its own output folder
    bool rewritten = false;  // written again while it ran
  };

  static std::vector<std::string> WithoutOutputDir(const std::vector<std::string>& options) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] == "-O" && i + 1 < options.size()) {
        ++i;
        continue;
      }
      kept.push_back(options[i]);
    }
    return kept;
  }

  // Looks at every name in the folder: takes those that have held still
  // long enough, notes the others.
  void Look() {
    GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (!listing) return;
    const gint64 now = g_get_monotonic_time();
    const gint64 wallclock = g_get_real_time();
    std::set<std::string> present;
    while (const gchar* entry = g_dir_read_name(listing)) {
      const std::string name = entry;
      if (!MayBeInput(name) || IsRunning(name)) continue;
      GStatBuf info;
      if (g_stat(Join(dir, name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      present.insert(name);
      const gint64 mtime = gint64(info.st_mtim.tv_sec) * G_USEC_PER_SEC + info.st_mtim.tv_nsec / 1000;
      auto [at, added] = waiting.try_emplace(name);
      Seen& seen = at->second;
      if (added && wallclock - mtime >= kSteadyMicroseconds) {
        Take(name);  // unchanged since before it was first seen
        continue;
      }
      if (added || seen.size != info.st_size || seen.mtime != mtime) {
        seen = {info.st_size, mtime, now};
        continue;
      }
      if (now - seen.changed >= kSteadyMicroseconds) Take(name);
    }
    g_dir_close(listing);
    std::erase_if(waiting, [&](const auto& entry) { return !present.contains(entry.first); });
  }

  bool IsRunning(const std::string& name) const { return running.contains(Join(dir, name)); }

  void Take(const std::string& name) {
    waiting.erase(name);
    const std::string image = Join(dir, name);
    const std::string own = Join(staging, std::to_string(++taken));
    if (g_mkdir(own.c_str(), 0700) != 0) {
      std::fprintf(stderr, "Error: Can't create a folder in %s: %s\n",
                   PrintableText(staging).c_str(), g_strerror(errno));
      std::fflush(stderr);
      return;
    }
    running[image] = {name, own};
    scheduler.Add(image, {"-O", own});
  }

  void Ended(ImageEnd& end) {
    auto at = running.find(end.image);
    if (at == running.end()) return;
    const Running job = at->second;
    running.erase(at);
    if (end.stopped && !end.succeeded) {
      // Left for the next run; its partial output goes with its folder.
      RemoveTree(job.staging.c_str());
      return;
    }
    std::vector<std::string>& lines = end.lines;
    if (end.succeeded) {
      try {
        // The JSON report names the output where it ends up.
        if (const std::string output = Finish(job, lines); !output.empty())
          end.report = ReportWithOutput(end.report, output);
      } catch (const VL_Error& error) {
        end.succeeded = false;
        lines.push_back(std::string("Error: ") + error.what());
      }
    }
    RemoveTree(job.staging.c_str());
    if (!end.succeeded) {
      EndWithErrorLine(end);
      if (job.rewritten) {
        lines.push_back("Warning: " + end.image + " was written again while it ran: it stays");
      } else {
        try {
          Fail(end.image, job.name, lines);
        } catch (const VL_Error& error) {
          lines.push_back(std::string("Error: ") + error.what());
        }
      }
    }
    scheduler.Show(end.image, lines);
    ImageScheduler::ShowReport(end.report);
    // A file written again while it ran is done again, from its new content.
    if (job.rewritten && !end.stopped) waiting.erase(job.name);
  }

  // Puts the output in its place and the original in done/; returns the
  // output's path.
  std::string Finish(const Running& job, std::vector<std::string>& lines) {
    GDir* listing = g_dir_open(job.staging.c_str(), 0, nullptr);
    std::vector<std::string> made;
    if (listing) {
      while (const gchar* name = g_dir_read_name(listing)) made.emplace_back(name);
      g_dir_close(listing);
    }
    std::string output;
    for (const auto& name : made) {
      const std::string got = MoveToFree(Join(job.staging, name), outputs, name);
      if (got != name)
        lines.push_back("Warning: " + Join(outputs, name) + " exists: written as " +
                        Join(outputs, got));
      output = Join(outputs, got);
    }
    if (job.rewritten) {
      lines.push_back("Warning: " + Join(dir, job.name) +
                      " was written again while it ran: it stays, to be done again");
      return output;
    }
    const std::string got = MoveToFree(Join(dir, job.name), done, job.name);
    if (got != job.name)
      lines.push_back("Warning: " + Join(done, job.name) + " exists: moved as " + Join(done, got));
    return output;
  }

  // Moves the original to failed/ with its messages in NAME.log beside it.
  void Fail(const std::string& image, const std::string& name, std::vector<std::string>& lines) {
    const std::string got = MoveToFree(image, failed, name, true);
    std::string log;
    for (const auto& line : lines) log += line + "\n";
    const std::string logname = Join(failed, got + ".log");
    GError* error = nullptr;
    if (!g_file_set_contents(logname.c_str(), log.data(), gssize(log.size()), &error)) {
      lines.push_back(std::string("Error: Can't write ") + logname + ": " + error->message);
      g_error_free(error);
    }
    lines.push_back("Moved to " + Join(failed, got) + ", its messages in " + logname);
  }

  static gboolean OnEvents(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<HotFolder*>(data);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        self->Event(event->name, event->mask);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  void Event(const std::string& name, uint32_t mask) {
    if (!MayBeInput(name)) return;
    const std::string image = Join(dir, name);
    if (auto at = running.find(image); at != running.end()) {
      if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO)) at->second.rewritten = true;
      return;
    }
    if (!(mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) {
      // Written to: whatever held still is new again.
      if (auto at = waiting.find(name); at != waiting.end()) at->second.changed = g_get_monotonic_time();
      return;
    }
    GStatBuf info;
    if (g_stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode)) Take(name);
  }

  static gboolean OnPoll(gpointer data) {
    static_cast<HotFolder*>(data)->Look();
    return G_SOURCE_CONTINUE;
  }

  const std::string dir, done, failed;
  std::string outputs, staging;
  int watch = -1;
  ImageScheduler scheduler;
  std::map<std::string, Seen> waiting;       // by name
  std::map<std::string, Running> running;    // by image path
  unsigned taken = 0;
};

}  // namespace

void RunHotFolder(const std::string& invocation, const std::vector<std::string>& options,
                  const std::string& dir, const std::string& outputdir, int jobs) {
  int sig = 0;
  {
    HotFolder folder(invocation, options, dir, outputdir, jobs);
    sig = folder.Run();
  }
  if (sig) EndWithSignal(sig);
}
