#include "config/config_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    fprintf(stderr, "Warning: settings file %s %s; using the defaults\n", path, problem);
    fflush(stderr);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

}  // namespace

bool ConfigFile::ParseConfigFile(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(OpenSettingsFile(path));
  if (!file) return false;
  // A line longer than the buffer arrives in pieces, each read as a line.
  char buffer[4096];
  ConfigSectionHandler* current = nullptr;
  while (fgets(buffer, sizeof buffer, file.get())) {
    std::size_t length = std::strlen(buffer);
    while (length > 1 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n'))
      buffer[--length] = '\0';
    if (length <= 2) continue;
    if (buffer[0] == '#') continue;
    if (buffer[0] == '[') {
      if (current) current->EndSection();
      current = FindHandler(buffer);
      if (current) current->BeginSection();
      continue;
    }
    if (current) current->ParseLine(buffer);
  }
  if (current) current->EndSection();
  return true;
}

bool ConfigFile::SaveConfigFile(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "w"));
  if (!file) return false;
  for (const auto& handler : handlers) {
    fprintf(file.get(), "\n%s\n", handler->GetName().c_str());
    handler->SaveSection(file.get());
  }
  // A full disk shows only here: report it rather than claim the save worked.
  bool written = !ferror(file.get());
  return (fclose(file.release()) == 0) && written;
}
