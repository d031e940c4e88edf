#include "base/spawn.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include "base/error.h"
#include "base/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds POLL_INTERVAL{50};
constexpr milliseconds KILL_GRACE{2000};

// Process groups of the running children, readable from a signal handler:
// lock-free atomics in a fixed table, no heap.
constexpr size_t MAX_CHILDREN = 64;
std::array<std::atomic<pid_t>, MAX_CHILDREN> running{};
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Live TerminationHolds (among them spawns between fork() and registration);
// the handler waits for them briefly so that nothing slips through.
std::atomic<int> holds{0};
std::atomic<bool> terminating{false};
// The thread that cleans up, and whether it has begun.
std::atomic<pid_t> cleaner{0};
std::atomic<bool> cleaning{false};

char cleanupfile[PATH_MAX];
std::atomic<bool> cleanupset{false};

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

int Register(pid_t pid) {
  for (size_t i = 0; i < MAX_CHILDREN; ++i) {
    pid_t expected = 0;
    if (running[i].compare_exchange_strong(expected, pid)) return static_cast<int>(i);
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) running[slot].store(0);
}

void SleepFor(long nanoseconds) {
  timespec ts{0, nanoseconds};
  while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

void KillRegistered() {
  for (auto& slot : running) {
    pid_t pid = slot.load();
    if (pid > 0) kill(-pid, SIGKILL);
  }
}

// True once the child has ended; leaves it unreaped, so its process group
// id cannot be taken by a new process while we still signal the group.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno == ECHILD;
  return info.si_pid == pid;
}

extern "C" void OnTerminationSignal(int sig) {
  int savederrno = errno;
  // A signal for the process goes to any thread that does not block it, and
  // a terminal's Ctrl-C often comes twice (to the process group, and passed
  // on by a parent vellumine). Only one thread cleans up, the one that
  // installed the handlers, where the handler holds further signals back
  // until the process ends; another thread passes its signal on to it, and
  // never ends the process while the clean-up is under way.
  const pid_t main = cleaner.load();
  if (main != 0 && gettid() != main && tgkill(getpid(), main, sig) == 0) {
    errno = savederrno;
    return;
  }
  if (cleaning.exchange(true)) {
    for (;;) pause();
  }
  terminating.store(true);
  KillRegistered();
  for (int i = 0; i < 20 && holds.load() > 0; ++i) SleepFor(10'000'000);
  KillRegistered();
  // Let the killed tools go before their directory is emptied, so none of
  // them writes a file into it afterwards. Bounded: a tool stuck in the
  // kernel must not keep us from ending.
  for (auto& slot : running) {
    pid_t pid = slot.load();
    for (int i = 0; pid > 0 && i < 100 && !HasEnded(pid); ++i) SleepFor(5'000'000);
  }
  PrivateTempDir::RemoveNow();
  if (cleanupset.exchange(false)) unlink(cleanupfile);
  EndWithSignal(sig);
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// What the child needs between fork() and exec, all made before the fork:
// in a process with threads the child may only make system calls.
struct ChildPlan {
  const char* path;
  char** argv;
  pid_t parent;
  int report;  // write end of the pipe that carries a failed exec's errno
  int maxfd;   // for closing descriptors where close_range is missing
  // The signals the program starts with at their default action, whatever
  // we do with them.
  sigset_t defaults;
};

[[noreturn]] void ExecChild(const ChildPlan& plan) {
  // Every signal is blocked here (see StartChild): the handlers go before
  // the mask does, so that none of ours runs in this copy of the process.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    const bool handled = (current.sa_flags & SA_SIGINFO) ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || sigismember(&plan.defaults, sig) == 1) sigaction(sig, &fallback, nullptr);
  }
  setpgid(0, 0);
  // Killed when the thread that started us ends, which waits for us: when
  // vellumine dies, also by SIGKILL. If it died before this line, our parent
  // is already another process.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != plan.parent) _exit(127);
  int input = open("/dev/null", O_RDONLY);
  if (input >= 0 && input != STDIN_FILENO) {
    dup2(input, STDIN_FILENO);
    close(input);
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  // Our own open files (images being written, profiles) are none of the
  // tool's business. The report pipe closes itself on exec.
  if ((plan.report > 3 && close_range(3, plan.report - 1, 0) != 0) ||
      close_range(plan.report + 1, ~0u, 0) != 0)
    for (int fd = 3; fd < plan.maxfd; ++fd)
      if (fd != plan.report) close(fd);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, environ);
  int error = errno;
  while (write(plan.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Starts the child in a process group of its own; returns its pid, or -1
// with `error` set. The caller holds the termination signals back.
pid_t StartChild(const char* path, char** argv, int& error) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  ChildPlan plan{path, argv, getpid(), report[1],
                 static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)), TerminationSet()};
  sigaddset(&plan.defaults, SIGPIPE);
  sigaddset(&plan.defaults, SIGCHLD);
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  pid_t pid = fork();
  if (pid == 0) ExecChild(plan);
  error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (pid > 0) {
    // Made here too: a signal to the group may come before the child has
    // made it.
    setpgid(pid, pid);
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
    }
  }
  close(report[0]);
  return pid;
}

void DecodeStatus(int status, SpawnResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Waits for `pid` to end, calling `poll` every POLL_INTERVAL and enforcing the
// time limit; returns with the child ended but not yet reaped.
void WaitForEnd(pid_t pid, const SpawnOptions& options, SpawnResult& result) {
  int pidfd = OpenPidFd(pid);
  const auto start = Clock::now();
  const bool limited = options.timeout.count() > 0;
  const auto deadline = start + options.timeout;
  auto nextpoll = start;
  auto killdeadline = Clock::time_point::max();
  bool termsent = false, killsent = false;

  while (!HasEnded(pid)) {
    auto now = Clock::now();
    auto terminate = [&](bool& reason) {
      reason = true;
      kill(-pid, SIGTERM);
      termsent = true;
      killdeadline = now + KILL_GRACE;
    };
    if (limited && !termsent && now >= deadline) terminate(result.timedOut);
    if (options.stop && !termsent && options.stop->load()) terminate(result.stopped);
    if (termsent && !killsent && now >= killdeadline) {
      kill(-pid, SIGKILL);
      killsent = true;
    }
    if (options.poll && now >= nextpoll) {
      options.poll();
      now = Clock::now();
      nextpoll = now + POLL_INTERVAL;
    }
    auto wake = now + POLL_INTERVAL;
    if (options.poll) wake = std::min(wake, nextpoll);
    if (limited && !termsent) wake = std::min(wake, deadline);
    if (termsent && !killsent) wake = std::min(wake, killdeadline);
    auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
    wait = std::clamp<long>(wait, 1, POLL_INTERVAL.count());
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      poll(&fd, 1, static_cast<int>(wait));
    } else {
      SleepFor(std::min<long>(wait, 5) * 1'000'000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  // Whatever the program left running in its group goes with it (its group
  // id stays ours until it is reaped).
  kill(-pid, SIGKILL);
}

}  // namespace

SpawnResult RunProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw VL_Error("No program to run");
  SpawnResult result;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::string path = argv[0];
  if (options.searchPath && path.find('/') == std::string::npos) {
    g_autofree gchar* found = g_find_program_in_path(path.c_str());
    if (!found) {
      result.startError = std::strerror(ENOENT);
      return result;
    }
    path = found;
  }

  pid_t pid = -1;
  int error = 0, slot = -1;
  {
    // No termination signal is handled on this thread between the start
    // and the registration of the child, and other threads' handlers wait.
    TerminationHold hold;
    pid = StartChild(path.c_str(), args.data(), error);
    if (pid > 0) {
      slot = Register(pid);
      if (terminating.load()) kill(-pid, SIGKILL);
    }
  }
  if (pid < 0) {
    result.startError = std::strerror(error);
    return result;
  }
  result.started = true;

  WaitForEnd(pid, options, result);
  Unregister(slot);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped == pid) DecodeStatus(status, result);
  return result;
}

void InstallTerminationHandlers() {
  struct sigaction action{};
  action.sa_handler = OnTerminationSignal;
  action.sa_mask = TerminationSet();
  action.sa_flags = 0;
  cleaner.store(gettid());
  for (int sig : kTerminationSignals) {
    // A signal ignored from the start (nohup, a shell's trap '' HUP) stays
    // ignored: whoever started us asked for that.
    struct sigaction current{};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void EndWithSignal(int sig) {
  // The core SIGQUIT would leave of a process that has cleaned up is of no
  // use to anyone, and one more file left behind.
  rlimit nocore{0, 0};
  setrlimit(RLIMIT_CORE, &nocore);
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(128 + sig);
}

TerminationHold::TerminationHold() {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved);
  holds.fetch_add(1);
}

TerminationHold::~TerminationHold() {
  holds.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void SetInterruptCleanupFile(const char* path) {
  cleanupset.store(false);
  if (!path) return;
  size_t length = std::strlen(path);
  if (length >= sizeof cleanupfile) return;
  std::memcpy(cleanupfile, path, length + 1);
  cleanupset.store(true);
}
