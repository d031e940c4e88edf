/*
 * Makes awkward input files and runs programs on them under limits. One group of functions cuts or
 * alters existing bytes, or builds small images whose headers state whatever size the caller asks
 * for. Start then forks a program with a prepared environment, and Wait collects its output, exit
 * state, running time and peak memory, killing it when its time is up. A Child from Start has to
 * be passed to Wait, which reaps the process and closes the pipe. The rest reads, writes, lists
 * and removes the files such runs need.
 */
#include "support/hostile_fixtures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

extern char** environ;

namespace hostile {

std::vector<Variant> Truncations(const Bytes& bytes, int count) {
  // The set drops repeated lengths and sorts them, so names are unique and the shortest cut comes
  // first.
  std::set<size_t> lengths;
  const size_t size = bytes.size();
  // Short cuts are taken one by one: a file of 17 bytes or more gets lengths 0 to 16, a file of 10
  // bytes gets 0 to 9.
  for (size_t n = 0; n < std::min<size_t>(size, 17); ++n) lengths.insert(n);
  for (int i = 0; size > 17 && int(lengths.size()) < count && i < count * 2; ++i)
    lengths.insert(17 + (size - 18) * size_t(i) / size_t(std::max(1, count - 1)));
  std::vector<Variant> out;
  for (size_t n : lengths) {
    // A small count keeps the shortest cuts: 5 gives cut0 to cut4.
    if (int(out.size()) >= count) break;
    out.push_back({"cut" + std::to_string(n), Bytes(bytes.begin(), bytes.begin() + long(n))});
  }
  return out;
}

namespace {

void PutBE32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
// Writes the low `bytes` bytes, lowest first, and drops the rest: 300 in two bytes is 2C 01.
void PutLE(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint32_t CRC32(Bytes::const_iterator begin, Bytes::const_iterator end) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (; begin != end; ++begin) {
    crc ^= *begin;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the constant is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The length counts the data alone, while the checksum covers type and data; `start` is therefore
// taken after the length is written. `type` must have four characters.
void PNGChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBE32(out, std::uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, CRC32(out.begin() + long(start), out.end()));
}

}  // namespace

// The checksums are computed properly, so a reader gets past IHDR to the pixel data. That data is
// the same six bytes for any size, which keeps the file at 63 bytes however large the image claims
// to be.
Bytes PNGHeader(int width, int height, bool interlaced) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBE32(ihdr, std::uint32_t(width));
  PutBE32(ihdr, std::uint32_t(height));
  // Eight bits per channel, colour type 2 (RGB), the standard compression and filter methods, then
  // the interlace flag.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, std::uint8_t(interlaced ? 1 : 0)});
  PNGChunk(png, "IHDR", ihdr);
  PNGChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00});
  PNGChunk(png, "IEND", {});
  return png;
}

Bytes GIF(int width, int height) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  // The format has 16 bits for each side, so a value above 65535 loses its upper bits.
  PutLE(gif, std::uint32_t(width), 2);
  PutLE(gif, std::uint32_t(height), 2);
  gif.insert(gif.end(), {0x80, 0, 0, 0x20, 0x80, 0x40, 0xFF, 0xFF, 0xFF, ','});  // 2-colour table
  PutLE(gif, 0, 4);
  PutLE(gif, std::uint32_t(width), 2);
  PutLE(gif, std::uint32_t(height), 2);
  // No local table; LZW codes of 2 bits: clear, colour 0, end.
  gif.insert(gif.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});
  return gif;
}

Bytes RLETGA(int width, int height) {
  Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutLE(tga, std::uint32_t(width), 2);
  PutLE(tga, std::uint32_t(height), 2);
  tga.insert(tga.end(), {24, 0x20});  // top-down
  // Multiplied in 64 bits, as the product of two large sides can overflow an int.
  const std::int64_t pixels = std::int64_t(width) * height;
  tga.reserve(tga.size() + size_t(pixels / 128 + 1) * 4);
  // A packet repeats one pixel up to 128 times, and its header holds 0x80 plus the count less one.
  // 300 pixels give runs of 128, 128 and 44, with headers 0xFF, 0xFF and 0xAB.
  for (std::int64_t left = pixels; left > 0; left -= 128)
    tga.insert(tga.end(), {std::uint8_t(0x80 | (std::min<std::int64_t>(left, 128) - 1)), 0x30, 0x60, 0x90});
  return tga;
}

Bytes WebPHeader(int width, int height) {
  Bytes webp = {'R', 'I', 'F', 'F'};
  // The RIFF size covers "WEBP" (4), the chunk header (8) and five payload bytes with their pad
  // byte (6).
  PutLE(webp, 4 + 8 + 6, 4);
  webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  PutLE(webp, 5, 4);
  webp.push_back(0x2F);
  // Width and height are stored less one in 14 bits each, followed by the alpha bit. The sides
  // must lie in 1 to 16384, or they spill into the neighbouring field. No image data follows.
  PutLE(webp, std::uint32_t(width - 1) | std::uint32_t(height - 1) << 14 | 1u << 28, 4);
  webp.push_back(0);  // the chunk's pad byte
  return webp;
}

std::vector<Variant> ByteFlips(const Bytes& bytes, int count, std::uint32_t seed) {
  // The sequence of mt19937 is fixed by the standard, and plain remainders are used instead of
  // library distributions, so a seed gives the same variants everywhere.
  std::mt19937 random(seed);
  std::vector<Variant> out;
  if (bytes.empty()) return out;
  for (int i = 0; i < count; ++i) {
    Variant v{"flip" + std::to_string(i), bytes};
    const int flips = 1 + int(random() % 4);
    for (int f = 0; f < flips; ++f) {
      // About half the changes are confined to the first 512 bytes, where file headers usually
      // are; in a large file they would otherwise seldom be hit.
      size_t span = (random() & 1) ? std::min<size_t>(bytes.size(), 512) : bytes.size();
      size_t at = random() % span;
      // The mask is 1 to 255, never 0, so a single change always alters its byte.
      v.bytes[at] ^= std::uint8_t(1 + random() % 255);
    }
    out.push_back(std::move(v));
  }
  return out;
}

Child Start(const Launch& launch) {
  // Everything the child needs is built before fork: in a threaded parent the
  // child may only make system calls until exec.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Compares names only, so an inherited variable gives way to an entry of the same name.
    bool replaced = std::any_of(launch.env.begin(), launch.env.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) env.push_back(entry);
  }
  // An entry without "=" is not passed on, but its name was already dropped above: "LANG" alone
  // unsets LANG.
  for (const auto& entry : launch.env)
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  std::vector<char*> envp, argv;
  // These pointers lead into the strings of `env`, which must not change from here until exec.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Child child;
  child.outputfile = launch.outputfile;
  int pipefds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the program; the copies made by dup2 do
  // not inherit the flag and stay open.
  if (launch.outputfile.empty() && pipe2(pipefds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A group of its own lets Wait kill the program together with the processes it starts.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int o = pipefds[1];
    // Opened before the user is changed, so the output may go to a file that user could not open.
    if (o < 0) o = open(launch.outputfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(o, 2);
    if (launch.filesizelimit >= 0) {
      // An ignored signal stays ignored across exec, so a write beyond the limit fails with EFBIG
      // instead of ending the program.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(launch.filesizelimit), rlim_t(launch.filesizelimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The group has to change first: after setuid the process may lack the right to do it.
    if (launch.uid >= 0 && (setgid(gid_t(launch.uid)) != 0 || setuid(uid_t(launch.uid)) != 0))
      _exit(125);
    // execve does not search PATH, so argv[0] must be a usable path. A failure ends in status 127,
    // as 126 and 125 mark the earlier failures.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  child.pid = pid;
  // While the parent held a write end, the pipe could never report its end.
  if (pipefds[1] >= 0) close(pipefds[1]);
  child.output = pipefds[0];
  // Reading must return when the pipe is empty, or Wait could not watch its time limit.
  if (child.output >= 0) fcntl(child.output, F_SETFL, O_NONBLOCK);
  return child;
}

namespace {

void Drain(Child& child, std::string& into) {
  char buffer[4096];
  ssize_t got;
  while (child.output >= 0 && (got = read(child.output, buffer, sizeof buffer)) > 0)
    into.append(buffer, size_t(got));
}

}  // namespace

// Polls every 5 ms and reads the pipe each time, since a program with much output would otherwise
// block on a full pipe and never exit. `limit` is in seconds.
Ended Wait(Child& child, double limit) {
  const pid_t pid = child.pid;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Ended ended;
  int status = 0;
  for (;;) {
    rusage usage{};
    // wait4 also reports the resource use of this one child; Linux gives ru_maxrss in KiB.
    pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) ended.maxrsskib = usage.ru_maxrss;
    Drain(child, ended.output);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (!ended.killed && elapsed() > limit) {
      // The group may not exist yet if the child has not reached setpgid, hence the second kill by
      // process id. The loop goes on until the killed child is reaped.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      ended.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ended.seconds = elapsed();
  if (child.output >= 0) {
    // Non-blocking still: a grandchild left running may hold the pipe open.
    Drain(child, ended.output);
    close(child.output);
    child.output = -1;
  } else if (!child.outputfile.empty()) {
    ended.output = ReadText(child.outputfile);
  }
  // Either `status` or `signal` is set, not both; after a kill for time it is normally the signal.
  ended.exited = WIFEXITED(status);
  if (ended.exited)
    ended.status = WEXITSTATUS(status);
  else
    ended.signal = WTERMSIG(status);
  return ended;
}

// Marks are tried in list order, not by position, so an AddressSanitizer error is reported ahead
// of a "runtime error:" that stands earlier in the text. At most 400 characters are returned.
std::string SanitizerReport(const std::string& text) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "UndefinedBehaviorSanitizer", "AddressSanitizer:"}) {
    size_t at = text.find(mark);
    if (at != std::string::npos) return text.substr(at, 400);
  }
  return "";
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream in a failed state, so this check covers it too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text, bool executable) {
  WriteFile(path, Bytes(text.begin(), text.end()));
  if (executable) g_chmod(path.c_str(), 0755);
}

namespace {

void List(const std::string& base, const std::string& relative, std::vector<std::string>& out) {
  GDir* dir = g_dir_open((relative.empty() ? base : base + "/" + relative).c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    std::string child = relative.empty() ? name : relative + "/" + name;
    out.push_back(child);
    const std::string full = base + "/" + child;
    // A link to a directory is listed but not entered, which prevents endless loops and keeps the
    // walk inside `base`.
    if (g_file_test(full.c_str(), G_FILE_TEST_IS_DIR) &&
        !g_file_test(full.c_str(), G_FILE_TEST_IS_SYMLINK))
      List(base, child, out);
  }
  g_dir_close(dir);
}

}  // namespace

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> out;
  List(dir, "", out);
  // Directory order is arbitrary; sorting lets two listings be compared.
  std::sort(out.begin(), out.end());
  return out;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so the link is removed and its target is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A directory without read, write or search permission for its owner could not be emptied.
    chmod(path.c_str(), 0700);
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      std::vector<std::string> names;
      while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
      // The names are collected and the directory closed first, so nothing is deleted during the
      // reading and deep trees do not pile up open handles.
      g_dir_close(dir);
      for (const auto& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string MakeScratch(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "XXXXXX";
  // g_mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

std::string Quote(const std::string& text) {
  gchar* q = g_shell_quote(text.c_str());
  std::string quoted = q;
  g_free(q);
  return quoted;
}

}  // namespace hostile
