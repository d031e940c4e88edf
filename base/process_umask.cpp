#include "base/process_umask.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include <glib.h>

namespace {

// Linux shows the umask in /proc/self/status, which reads it without
// changing it.
std::optional<mode_t> UmaskFromStatus() {
  g_autofree gchar* status = nullptr;
  if (!g_file_get_contents("/proc/self/status", &status, nullptr, nullptr)) return std::nullopt;
  const char* line = std::strstr(status, "\nUmask:");
  if (!line) return std::nullopt;
  char* end = nullptr;
  const long mask = std::strtol(line + 7, &end, 8);
  if (end == line + 7 || mask < 0 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

// umask() reads the mask only by setting one: for that moment a file
// another thread creates gets mode 0666, which is why this runs once.
mode_t ReadUmask() {
  if (const std::optional<mode_t> mask = UmaskFromStatus()) return *mask;
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

mode_t ProcessUmask() {
  static const mode_t mask = ReadUmask();
  return mask;
}
