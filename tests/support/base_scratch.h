#pragma once
// Scratch directories, whole-file reads and writes, and scoped environment
// variables for the settings and temporary-file tests.

#include <optional>
#include <string>
#include <vector>

// A fresh directory under /tmp, removed with its contents on destruction.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path; }
  // Path() + "/" + name.
  std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
  std::string path;
};

// Sets (or, for nullopt, unsets) an environment variable until destruction.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name;
  std::optional<std::string> saved;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);
bool PathExists(const std::string& path);
