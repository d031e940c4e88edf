/*
 * Backs tests with a scratch directory and environment overrides that their destructors undo, plus
 * small file helpers. Removing the directory walks the tree through ListDirectory, which returns a
 * finished list, so entries can be deleted during the walk.
 */
#include "support/base_scratch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <glib.h>
#include <glib/gstdio.h>

namespace {
void RemoveRecursively(const std::string& path) {
  // The directory test follows symbolic links. Without the second test, a link to a directory
  // would have its target emptied.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) &&
      !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) {
    for (const std::string& name : ListDirectory(path)) RemoveRecursively(path + "/" + name);
    g_rmdir(path.c_str());
  } else {
    g_remove(path.c_str());
  }
}
}  // namespace

ScratchDir::ScratchDir() {
  // g_mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string pattern = "/tmp/vltest-XXXXXX";
  if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make scratch directory");
  path = pattern;
}

ScratchDir::~ScratchDir() { RemoveRecursively(path); }

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name(name) {
  // Copied before the change below, which may invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) saved = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved)
    setenv(name.c_str(), saved->c_str(), 1);
  else
    unsetenv(name.c_str());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& path) {
  // The first test follows links and misses a dangling one; the second counts it as existing.
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ||
         g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
}
