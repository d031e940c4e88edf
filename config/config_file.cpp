#include "config/config_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "base/error.h"
#include "base/output_file.h"
#include "base/printable_text.h"
#include "config/config_db.h"

void ConfigDBHandler::ParseLine(const char* line) { db->ParseConfigLine(line); }

void ConfigDBHandler::SaveSection(FILE* file) { db->SaveDB(file); }

void ConfigFile::Register(std::unique_ptr<ConfigSectionHandler> handler) {
  handler->owner = this;
  handlers.push_back(std::move(handler));
}

ConfigSectionHandler* ConfigFile::FindHandler(const char* line) const {
  for (const auto& handler : handlers) {
    const std::string& name = handler->GetName();
    if (std::strncmp(line, name.c_str(), name.size()) == 0) return handler.get();
  }
  return nullptr;
}

namespace {
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
}  // namespace

namespace {

// Opens the settings file for reading, or returns nullptr. Only a regular file
// of reasonable size is read: a link to a device or a FIFO would block the
// start (O_NONBLOCK keeps even the open from waiting on a FIFO), and a huge
// file is no settings file. Those get one warning; a missing or unreadable
// file stays silent.
FILE* OpenSettingsFile(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const char* problem = nullptr;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    problem = "is not a regular file";
  else if (info.st_size > SETTINGS_FILE_MAX_BYTES)
    problem = "is larger than 1 MiB";
  if (problem) {
    close(fd);
    fprintf(stderr, "Warning: settings file %s %s; using the defaults\n", PrintableText(path).c_str(),
            problem);
    fflush(stderr);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

}  // namespace

// Reads the whole file (no more than the size limit allows, should it grow
// while being read): a line is then never cut where a buffer ends, which
// would read the rest of a long value as a line of its own.
bool ConfigFile::ParseConfigFile(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(OpenSettingsFile(path));
  if (!file) return false;
  std::string content;
  char block[8192];
  std::size_t got;
  while (content.size() <= SETTINGS_FILE_MAX_BYTES &&
         (got = fread(block, 1, sizeof block, file.get())) > 0)
    content.append(block, got);

  ConfigSectionHandler* current = nullptr;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Read as text: up to a NUL byte in it.
    line.resize(std::strlen(line.c_str()));
    start = end + 1;
    while (line.size() > 1 && line.back() == '\r') line.pop_back();
    if (line.size() <= 2) continue;
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      if (current) current->EndSection();
      current = FindHandler(line.c_str());
      if (current) current->BeginSection();
      continue;
    }
    if (current) current->ParseLine(line.c_str());
  }
  if (current) current->EndSection();
  return true;
}

void ConfigFile::WriteSections(FILE* file) {
  for (const auto& handler : handlers) {
    fprintf(file, "\n%s\n", handler->GetName().c_str());
    handler->SaveSection(file);
  }
}

namespace {

// The file a settings path names once links are followed (a settings file
// kept with other dotfiles and linked into the home folder stays where it
// is kept, and stays a link). A link to a missing file gives that file.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    g_autofree gchar* target = g_file_read_link(current.c_str(), nullptr);
    if (!target) return current;
    if (g_path_is_absolute(target)) {
      current = target;
    } else {
      g_autofree gchar* dir = g_path_get_dirname(current.c_str());
      current = std::string(dir) + "/" + target;
    }
  }
  throw VL_Error("Can't write " + path + ": " + std::strerror(ELOOP));
}

}  // namespace

namespace {

// A section as its lines were read, written back unchanged.
class VerbatimSection : public ConfigSectionHandler {
public:
  using ConfigSectionHandler::ConfigSectionHandler;
  void ParseLine(const char* line) override { lines.emplace_back(line); }
  void SaveSection(FILE* file) override {
    for (const std::string& line : lines) fprintf(file, "%s\n", line.c_str());
  }
  std::vector<std::string> lines;
};

// The option name of a "Name=value" line, as ParseConfigLine reads it.
std::string LineName(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  const std::size_t equals = line.find('=');
  if (start == std::string::npos || equals == std::string::npos || equals < start) return {};
  return line.substr(start, equals - start);
}

}  // namespace

void ConfigFile::StoreOption(const char* path, const char* section, const char* name,
                             const char* value) {
  const std::string text = value ? value : "";
  if (!FitsOnOneLine(text))
    throw VL_Error(std::string("Can't write ") + path + ": the value of " + name + " holds a line break");
  ConfigFile disk;
  VerbatimSection* changed = nullptr;
  for (const auto& handler : handlers) {
    VerbatimSection& copy = disk.AddHandler<VerbatimSection>(handler->GetName().c_str());
    if (handler->GetName() == section) changed = &copy;
  }
  if (!changed) throw VL_Error(std::string("Can't write ") + path + ": no section " + section);
  // Rewriting a file that could not be read would lose every other setting.
  if (!disk.ParseConfigFile(path) && g_file_test(path, G_FILE_TEST_EXISTS))
    throw VL_Error(std::string("Can't write ") + path + ": it cannot be read");
  std::erase_if(changed->lines, [&](const std::string& line) {
    return g_ascii_strcasecmp(LineName(line).c_str(), name) == 0;
  });
  // An empty text is written as the comment SaveDB writes for it.
  changed->lines.push_back(text.empty() ? std::string("# ") + name + "=" : std::string(name) + "=" + text);
  disk.SaveConfigFile(path);
}

void ConfigFile::SaveConfigFile(const char* path) {
  const std::string target = FollowLinks(path);
  // The new file is renamed over the old: a device or a FIFO in its place
  // (a settings file linked to /dev/null) must stay what it is.
  struct stat info;
  if (lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw VL_Error("Can't write " + target + ": it is not a regular file");
  OutputFile output(target, OutputFile::Permissions::OfReplaced);
  std::unique_ptr<FILE, FileCloser> file(output.Target().OpenStream());
  if (!file) throw VL_Error("Can't write " + target + ": " + std::strerror(errno));
  try {
    WriteSections(file.get());
  } catch (const VL_Error& error) {
    throw VL_Error("Can't write " + target + ": " + error.what());
  }
  // A full disk or a size limit shows only here.
  const bool flushed = fflush(file.get()) == 0 && !ferror(file.get());
  const int error = errno;
  if (fclose(file.release()) != 0 || !flushed)
    throw VL_Error("Can't write " + target + ": " + std::strerror(flushed ? errno : error));
  output.Commit();
}
