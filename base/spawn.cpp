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
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
// Spawns between posix_spawn() and registration; the handler waits for them
// briefly so that no child slips through unkilled.
std::atomic<int> pendingspawns{0};
std::atomic<bool> terminating{false};

char cleanupfile[PATH_MAX];
std::atomic<bool> cleanupset{false};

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
  terminating.store(true);
  KillRegistered();
  for (int i = 0; i < 20 && pendingspawns.load() > 0; ++i) SleepFor(10'000'000);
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

  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  errno = savederrno;
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  _exit(128 + sig);
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void PrepareAttributes(SpawnAttributes& sa) {
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);

  posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&sa.actions, STDERR_FILENO, STDOUT_FILENO);
  // Our own open files (images being written, profiles) are none of the
  // tool's business.
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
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
    if (limited && !termsent && now >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGTERM);
      termsent = true;
      killdeadline = now + KILL_GRACE;
    }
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
  // Whatever the timed-out program left running in its group goes too.
  if (result.timedOut) kill(-pid, SIGKILL);
}

}  // namespace

SpawnResult RunProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw VL_Error("No program to run");
  SpawnResult result;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  SpawnAttributes sa;
  PrepareAttributes(sa);

  // No termination signal is handled on this thread between the start and
  // the registration of the child; other threads' handlers wait for
  // `pendingspawns`.
  sigset_t termination, saved;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, &saved);
  pendingspawns.fetch_add(1);
  pid_t pid = -1;
  int error = options.searchPath
                  ? posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ)
                  : posix_spawn(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ);
  int slot = error == 0 ? Register(pid) : -1;
  pendingspawns.fetch_sub(1);
  if (error == 0 && terminating.load()) kill(-pid, SIGKILL);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  if (error != 0) {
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
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void SetInterruptCleanupFile(const char* path) {
  cleanupset.store(false);
  if (!path) return;
  size_t length = std::strlen(path);
  if (length >= sizeof cleanupfile) return;
  std::memcpy(cleanupfile, path, length + 1);
  cleanupset.store(true);
}
