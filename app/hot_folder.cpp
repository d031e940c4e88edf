#include "app/hot_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include "app/json_report.h"
#include "app/output_names.h"
#include "app/parallel_batch.h"
#include "base/error.h"
#include "base/file_identity.h"
#include "base/info_output.h"
#include "base/held_folder.h"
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

// The hidden folder of a run in its output folder.
constexpr std::string_view kStagingStem = ".vellumine-";

// What an image's process gets: its output folder and the folder of its
// image's name, as its descriptors 3 and 4. It reaches both through the
// descriptors (the kernel resolves /proc/self/fd/N to the open file, not by
// its name), so it looks up no name another user could replace. The name is
// a link in our private folder to this process's descriptor of the image,
// and keeps the original's last component, from which the image's loader
// and its output are named; the link names this process, not "self", so
// that it leads every reader to the same file.
constexpr const char* kOwnFolder = "/proc/self/fd/3";
constexpr const char* kNameFolder = "/proc/self/fd/4/";

// Whether a name in the folder may be an input: hidden files (rsync's and
// our own temporary files among them) and partial files are never taken.
bool MayBeInput(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (std::string_view ending : kPartialEndings)
    if (name.size() > ending.size() && name.ends_with(ending)) return false;
  return true;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Microseconds since the epoch of the file's last change.
gint64 ModifiedAt(const struct stat& info) {
  return gint64(info.st_mtim.tv_sec) * G_USEC_PER_SEC + info.st_mtim.tv_nsec / 1000;
}

// The words as a shell would take them back, for the start line.
std::string Shown(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_./=:,+@%") == std::string::npos;
    if (!text.empty()) text += ' ';
    if (plain) {
      text += word;
    } else {
      gchar* quoted = g_shell_quote(word.c_str());
      text += quoted;
      g_free(quoted);
    }
  }
  return text;
}

// `name` with "-N" before its extension ("a.jpg", 2 -> "a-2.jpg").
std::string Numbered(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Each line with `from` made `to` wherever it stands (the words the line
// holds are printable already, and are compared as such).
std::vector<std::string> Replaced(const std::vector<std::string>& lines,
                                  const std::vector<std::pair<std::string, std::string>>& names) {
  std::vector<std::string> result;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t at = 0; at < line.size();) {
      bool found = false;
      for (const auto& [from, to] : names)
        if (line.compare(at, from.size(), from) == 0) {
          text += to;
          at += from.size();
          found = true;
          break;
        }
      if (!found) text += line[at++];
    }
    result.push_back(std::move(text));
  }
  return result;
}

class HotFolder {
public:
  HotFolder(const std::string& invocation, const std::vector<std::string>& options,
            const std::string& dir, const std::string& outputdir, int jobs)
      : dir(dir), jobs(jobs), given(options), scheduler(invocation, WithoutOutputDir(options), jobs,
                            [this](ImageScheduler&, ImageEnd& end) { Ended(end); }) {
    watched.emplace(AT_FDCWD, dir, dir, HeldFolder::Make::No, "Can't watch ");
    if (!outputdir.empty()) {
      outputfolder.emplace(AT_FDCWD, outputdir, outputdir, HeldFolder::Make::Yes);
      // Outputs written into the folder itself would come back as inputs.
      if (outputfolder->Same(*watched))
        throw VL_Error("The output folder can't be the watched folder " + dir);
    }
    done.emplace(watched->Fd(), "done", Join(dir, "done"), HeldFolder::Make::Yes);
    failed.emplace(watched->Fd(), "failed", Join(dir, "failed"), HeldFolder::Make::Yes);
    const HeldFolder& outputs = Outputs();
    // What runs ended by a SIGKILL or a crash left there.
    const auto leftover = [](std::string_view name) {
      return IsTemporaryName(name, kStagingStem) || IsOutputTemporary(name);
    };
    RemoveAbandoned(done->Fd(), leftover);
    if (outputfolder) RemoveAbandoned(outputfolder->Fd(), leftover);
    tempdir = PrivateTempDir::Acquire();
    names.emplace(AT_FDCWD, tempdir->Path(), tempdir->Path());
    // Each image writes into a hidden folder of its own beside its final
    // output, so that a name taken there can be dodged by one rename.
    // Made last: nothing after it throws, so the destructor removes it.
    stagingname = MakeTemporaryFolder(outputs.Fd(), kStagingStem);
    if (stagingname.empty())
      throw VL_Error("Can't create a folder in " + outputs.Path() + ": " + g_strerror(errno));
    const std::string stagingpath = Join(outputs.Path(), stagingname);
    try {
      staging.emplace(outputs.Fd(), stagingname, stagingpath);
    } catch (const VL_Error&) {
      unlinkat(outputs.Fd(), stagingname.c_str(), AT_REMOVEDIR);
      throw;
    }
    HoldFolder(staging->Fd());

    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string held = "/proc/self/fd/" + std::to_string(watched->Fd());
    if (watch >= 0 &&
        inotify_add_watch(watch, held.c_str(),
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
    if (staging) {
      EmptyFolder(staging->Fd());
      unlinkat(Outputs().Fd(), stagingname.c_str(), AT_REMOVEDIR);
    }
  }

  // Returns the termination signal that stopped it; throws VL_Error when a
  // folder it moves into was replaced while it ran.
  int Run() {
    Info() << "Watching " << PrintableText(dir) << ": outputs into " << PrintableText(Outputs().Path())
           << ", failures into " << PrintableText(failed->Path()) << ", " << jobs
           << (jobs == 1 ? " image" : " images") << " at a time, options: "
           << (given.empty() ? "none" : PrintableText(Shown(given))) << std::endl;
    const gint64 start = g_get_monotonic_time();
    const guint events = watch >= 0 ? g_unix_fd_add(watch, G_IO_IN, OnEvents, this) : 0;
    const guint poll = g_timeout_add(kPollMilliseconds, OnPoll, this);
    Look();
    const int sig = scheduler.Run(true);
    if (events) g_source_remove(events);
    g_source_remove(poll);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(g_get_monotonic_time() - start) / G_USEC_PER_SEC);
    Info() << "Stopped watching " << PrintableText(dir) << ": " << donecount << " done, " << failedcount
           << " failed, " << seconds << " seconds" << std::endl;
    if (!sig && !replaced.empty()) throw VL_Error(replaced);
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
    FileIdentity identity;  // the file taken
    std::string own;        // the name of its output folder in the staging folder
    int input = -1;         // open on the file taken
    int ownfd = -1;         // open on its output folder
    bool rewritten = false;  // written again while it ran
  };
  // A name taken, waiting for its turn.
  struct Turn {
    gint64 complete;  // oldest first, then by name
    std::string name;
    auto operator<=>(const Turn&) const = default;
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

  const HeldFolder& Outputs() const { return outputfolder ? *outputfolder : *done; }

  // Looks at every name in the folder: takes those that have held still
  // long enough, notes the others.
  void Look() {
    const gint64 now = g_get_monotonic_time();
    const gint64 wallclock = g_get_real_time();
    std::set<std::string> present;
    for (const std::string& name : FolderNames(watched->Fd())) {
      if (!MayBeInput(name) || IsRunning(name)) continue;
      struct stat info;
      if (fstatat(watched->Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (Stays(name, info)) {
        present.insert(name);
        continue;
      }
      if (S_ISLNK(info.st_mode)) {
        present.insert(name);
        Take(name, ModifiedAt(info));
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      present.insert(name);
      const gint64 mtime = ModifiedAt(info);
      auto [at, added] = waiting.try_emplace(name);
      Seen& seen = at->second;
      if (added && wallclock - mtime >= kSteadyMicroseconds) {
        Take(name, mtime);  // unchanged since before it was first seen
        continue;
      }
      if (added || seen.size != info.st_size || seen.mtime != mtime) {
        seen = {info.st_size, mtime, now};
        continue;
      }
      if (now - seen.changed >= kSteadyMicroseconds) Take(name, mtime);
    }
    // All that became complete by now are queued before the first starts.
    StartQueued();
    std::erase_if(waiting, [&](const auto& entry) { return !present.contains(entry.first); });
    std::erase_if(left, [&](const auto& entry) { return !present.contains(entry.first); });
  }

  // Running, or taken and waiting for its turn.
  bool IsRunning(const std::string& name) const {
    return running.contains(Join(dir, name)) || Queued(name) != queue.end();
  }

  // Whether `name` is a file left where it is (a link, or one that could not
  // be moved) that has not changed since.
  bool Stays(const std::string& name, const struct stat& info) {
    auto at = left.find(name);
    if (at == left.end()) return false;
    if (at->second == FileIdentity::From(info)) return true;
    left.erase(at);
    return false;
  }

  // Leaves `name` where it is until it changes.
  void Leave(const std::string& name) {
    if (auto identity = FileIdentity::At(watched->Fd(), name.c_str())) left[name] = *identity;
  }

  // Queues `name`, complete since `complete` (its last change: a copy
  // finishes with it, a file moved in was finished before). It is opened,
  // and its folders are made, when its turn comes, so that a drop of
  // thousands of files holds no descriptor each. The caller starts the
  // queue.
  void Take(const std::string& name, gint64 complete) {
    waiting.erase(name);
    if (!replaced.empty()) return;
    queue.insert({complete, name});
  }

  std::set<Turn>::iterator Queued(const std::string& name) const {
    return std::find_if(queue.begin(), queue.end(), [&](const Turn& turn) { return turn.name == name; });
  }

  void StartQueued() {
    if (starting) return;  // a start that failed at once ended inside the loop below
    starting = true;
    while (!queue.empty() && running.size() < std::size_t(jobs) && replaced.empty()) {
      const std::string name = queue.begin()->name;
      queue.erase(queue.begin());
      Start(name);
    }
    starting = false;
  }

  void Start(const std::string& name) {
    const std::string image = Join(dir, name);
    Running job;
    job.name = name;
    // Opened once, following no link: the image's process reads this file,
    // whatever its name leads to later.
    job.input = openat(watched->Fd(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (job.input < 0) {
      const int error = errno;
      if (error == ENOENT) return;
      if (error == ELOOP) {
        Leave(name);
        scheduler.Show(image, {"Warning: a symbolic link is not taken: it stays where it is"});
        return;
      }
      std::vector<std::string> lines = {"Error: Can't read " + image + ": " + g_strerror(error)};
      ++failedcount;
      if (auto identity = FileIdentity::At(watched->Fd(), name.c_str())) Fail(name, *identity, lines);
      scheduler.Show(image, lines);
      return;
    }
    struct stat info;
    if (fstat(job.input, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(job.input);
      return;
    }
    job.identity = FileIdentity::From(info);
    job.own = std::to_string(++taken);
    if (const std::string error = MakeOwn(job); !error.empty()) {
      Release(job);
      ++failedcount;
      std::vector<std::string> lines = {"Error: " + error};
      Fail(name, job.identity, lines);
      scheduler.Show(image, lines);
      return;
    }
    running[image] = job;
    scheduler.Add(image, {"-O", kOwnFolder}, kNameFolder + name, {job.ownfd, names->Fd()});
  }

  // Makes the image's output folder and its name's link; returns why it
  // could not, or "".
  std::string MakeOwn(Running& job) {
    const std::string& stagingpath = staging->Path();
    if (mkdirat(staging->Fd(), job.own.c_str(), 0700) != 0)
      return "Can't create a folder in " + stagingpath + ": " + g_strerror(errno);
    job.ownfd = openat(staging->Fd(), job.own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (job.ownfd < 0) return "Can't open " + Join(stagingpath, job.own) + ": " + g_strerror(errno);
    // A link an earlier image of that name left is ours to replace.
    unlinkat(names->Fd(), job.name.c_str(), 0);
    const std::string image = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(job.input);
    if (symlinkat(image.c_str(), names->Fd(), job.name.c_str()) != 0)
      return "Can't create a file in " + names->Path() + ": " + g_strerror(errno);
    return "";
  }

  // Removes the image's output folder and its name's link, and closes them.
  void Release(Running& job) {
    unlinkat(names->Fd(), job.name.c_str(), 0);
    if (job.ownfd >= 0) {
      EmptyFolder(job.ownfd);
      close(job.ownfd);
      unlinkat(staging->Fd(), job.own.c_str(), AT_REMOVEDIR);
    }
    if (job.input >= 0) close(job.input);
    job.ownfd = job.input = -1;
  }

  void Ended(ImageEnd& end) {
    auto at = running.find(end.image);
    if (at == running.end()) return;
    Running job = at->second;
    running.erase(at);
    if (end.stopped && !end.succeeded) {
      // Left for the next run; its partial output goes with its folder.
      Release(job);
      return;
    }
    // Its process knew the image and its folder by names of their
    // descriptors.
    const std::string given = kNameFolder + job.name;
    end.lines = Replaced(end.lines, {{PrintableText(given), PrintableText(end.image)},
                                     {kOwnFolder, PrintableText(Join(staging->Path(), job.own))}});
    std::vector<std::string>& lines = end.lines;
    std::string output, original;
    if (end.succeeded) {
      try {
        output = Finish(job, lines, original);
      } catch (const VL_Error& error) {
        end.succeeded = false;
        lines.push_back(std::string("Error: ") + error.what());
      }
    }
    Release(job);
    ++(end.succeeded ? donecount : failedcount);
    std::string error;
    if (!end.succeeded) {
      EndWithErrorLine(end);
      error = lines.back().substr(std::strlen("Error: "));
      if (job.rewritten)
        lines.push_back("Warning: " + end.image + " was written again while it ran: it stays");
      else if (replaced.empty())
        original = Fail(job.name, job.identity, lines);
    }
    // The JSON report names the image, its output and the original where
    // they are, and the failure by the names they have here.
    end.report = ReportAs(end.report, given, end.image, output, original, error);
    scheduler.Show(end.image, lines);
    ImageScheduler::ShowReport(end.report);
    // A file written again while it ran is done again, from its new content.
    if (job.rewritten && !end.stopped) waiting.erase(job.name);
    if (!end.stopped) StartQueued();
  }

  // Stops the folder, moving nothing more, when `folder` is no longer the
  // one it holds: another user may have put a link to somewhere else there.
  void CheckHeld(const HeldFolder& folder) {
    if (!replaced.empty()) throw VL_Error(replaced);
    if (folder.Unchanged()) return;
    replaced = folder.Path() + " was replaced while the folder was watched: nothing more is moved into it";
    scheduler.Stop();
    throw VL_Error(replaced);
  }

  // Moves `from` in the folder open at `fromfd` (named `shown`) into `to` as
  // `name`, or as the first free Numbered name, never over a file there
  // (nor, with `log`, beside a NAME.log of an earlier file). Returns the
  // name it got. Throws VL_Error.
  std::string MoveToFree(int fromfd, const std::string& from, const std::string& shown,
                         const HeldFolder& to, const std::string& name, bool log = false) {
    CheckHeld(to);
    for (int n = 0;; ++n) {
      const std::string candidate = n == 0 ? name : Numbered(name, n);
      if (log && FileIdentity::At(to.Fd(), (candidate + ".log").c_str())) continue;
      if (renameat2(fromfd, from.c_str(), to.Fd(), candidate.c_str(), RENAME_NOREPLACE) == 0)
        return candidate;
      if (errno == EEXIST) continue;
      // A file system without the no-replace rename: a hard link refuses to
      // replace too.
      if (errno == EINVAL && linkat(fromfd, from.c_str(), to.Fd(), candidate.c_str(), 0) == 0) {
        unlinkat(fromfd, from.c_str(), 0);
        return candidate;
      }
      if (errno == EEXIST) continue;
      throw VL_Error("Can't move " + shown + " to " + Join(to.Path(), candidate) + ": " +
                     g_strerror(errno));
    }
  }

  // Whether `name` in the folder is still the file taken: another may have
  // been put in its place, a link among them, which is no image of this run.
  bool StillThere(const std::string& name, const FileIdentity& identity) const {
    const auto now = FileIdentity::At(watched->Fd(), name.c_str());
    return now && now->device == identity.device && now->inode == identity.inode;
  }

  // Puts the output in its place and the original in done/ (its path to
  // `original`); returns the output's path.
  std::string Finish(const Running& job, std::vector<std::string>& lines, std::string& original) {
    const HeldFolder& outputs = Outputs();
    const std::string own = Join(staging->Path(), job.own);
    std::string output;
    for (const auto& name : FolderNames(job.ownfd)) {
      const std::string got = MoveToFree(job.ownfd, name, Join(own, name), outputs, name);
      if (got != name)
        lines.push_back("Warning: " + Join(outputs.Path(), name) + " exists: written as " +
                        Join(outputs.Path(), got));
      // A kept devicelink goes beside the output; the report names the image.
      if (!name.ends_with(".icc")) output = Join(outputs.Path(), got);
    }
    const std::string image = Join(dir, job.name);
    if (job.rewritten || !StillThere(job.name, job.identity)) {
      lines.push_back("Warning: " + image + " was written again while it ran: it stays, to be done again");
      return output;
    }
    try {
      const std::string got = MoveToFree(watched->Fd(), job.name, image, *done, job.name);
      original = Join(done->Path(), got);
      if (got != job.name)
        lines.push_back("Warning: " + Join(done->Path(), job.name) + " exists: moved as " +
                        Join(done->Path(), got));
    } catch (const VL_Error& error) {
      // Its output is made: it is not done again while it stays as it is.
      lines.push_back(std::string("Error: ") + error.what());
      Leave(job.name);
    }
    return output;
  }

  // Moves the original to failed/ with its messages in NAME.log beside it;
  // a failure to do so joins the messages, and the file stays until it
  // changes. Returns where it went, "" when it did not.
  std::string Fail(const std::string& name, const FileIdentity& identity, std::vector<std::string>& lines) {
    const std::string image = Join(dir, name);
    if (!StillThere(name, identity)) return "";
    std::string got;
    try {
      got = MoveToFree(watched->Fd(), name, image, *failed, name, true);
    } catch (const VL_Error& error) {
      lines.push_back(std::string("Error: ") + error.what());
      Leave(name);
      return "";
    }
    std::string log;
    for (const auto& line : lines) log += line + "\n";
    const std::string logname = Join(failed->Path(), got + ".log");
    const int fd = openat(failed->Fd(), (got + ".log").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool written = fd >= 0;
    for (std::size_t at = 0; written && at < log.size();) {
      const ssize_t put = write(fd, log.data() + at, log.size() - at);
      if (put < 0 && errno == EINTR) continue;
      written = put > 0;
      if (written) at += std::size_t(put);
    }
    const int error = errno;
    if (fd >= 0 && close(fd) != 0 && written) written = false;
    if (!written) lines.push_back("Error: Can't write " + logname + ": " + g_strerror(error));
    lines.push_back("Moved to " + Join(failed->Path(), got) + ", its messages in " + logname);
    return Join(failed->Path(), got);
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
    // Written to before its turn: it waits to be complete again.
    if (auto at = Queued(name); at != queue.end()) {
      if (!(mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO))) return;
      queue.erase(at);
    }
    if (!(mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) {
      // Written to: whatever held still is new again.
      if (auto at = waiting.find(name); at != waiting.end()) at->second.changed = g_get_monotonic_time();
      return;
    }
    struct stat info;
    if (fstatat(watched->Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && !Stays(name, info)) {
      Take(name, ModifiedAt(info));
      StartQueued();
    }
  }

  static gboolean OnPoll(gpointer data) {
    static_cast<HotFolder*>(data)->Look();
    return G_SOURCE_CONTINUE;
  }

  const std::string dir;
  const int jobs;
  const std::vector<std::string> given;  // the options, for the start line
  std::optional<HeldFolder> watched, outputfolder, done, failed;
  std::string stagingname;  // in the output folder
  std::optional<HeldFolder> staging;
  // The links that give each image's process its image's name.
  std::shared_ptr<PrivateTempDir> tempdir;
  std::optional<HeldFolder> names;
  int watch = -1;
  ImageScheduler scheduler;
  std::map<std::string, Seen> waiting;       // by name
  std::map<std::string, Running> running;    // by image path
  std::set<Turn> queue;                      // names taken, to start in turn
  bool starting = false;
  std::map<std::string, FileIdentity> left;  // by name: files that stay where they are
  std::string replaced;  // why the folder stopped: a folder it moves into was replaced
  unsigned taken = 0;
  unsigned donecount = 0, failedcount = 0;  // for the line that ends the run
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
