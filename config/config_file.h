#pragma once
// The settings file: sections of lines, each section read and written by the
// handler registered under its header. Handlers are owned by the ConfigFile
// and kept in registration order, which is the order of the sections on save.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ConfigDB;
class ConfigFile;

// The largest settings file that is read (1 MiB).
inline constexpr long SETTINGS_FILE_MAX_BYTES = 1L << 20;

class ConfigSectionHandler {
public:
  // `name` is the header including the brackets, e.g. "[VLSettings]".
  explicit ConfigSectionHandler(const char* name) : name(name) {}
  virtual ~ConfigSectionHandler() = default;
  ConfigSectionHandler(const ConfigSectionHandler&) = delete;
  ConfigSectionHandler& operator=(const ConfigSectionHandler&) = delete;

  // Called when the section's header is read and after its last line.
  virtual void BeginSection() {}
  virtual void EndSection() {}
  // One line of the section (line ends already stripped).
  virtual void ParseLine(const char* line) = 0;
  // Writes the section's lines (not the header).
  virtual void SaveSection(FILE* file) = 0;

  const std::string& GetName() const { return name; }
  // The file this handler is registered with; nullptr before AddHandler.
  ConfigFile* GetOwner() const { return owner; }

private:
  friend class ConfigFile;
  std::string name;
  ConfigFile* owner = nullptr;
};

// A section that is one ConfigDB: lines go to ParseConfigLine, SaveDB writes it.
class ConfigDBHandler : public ConfigSectionHandler {
public:
  // `db` is not owned and must outlive the handler's use.
  ConfigDBHandler(const char* name, ConfigDB* db) : ConfigSectionHandler(name), db(db) {}
  void ParseLine(const char* line) override;
  void SaveSection(FILE* file) override;

protected:
  ConfigDB* db;
};

class ConfigFile {
public:
  ConfigFile() = default;
  virtual ~ConfigFile() = default;
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Constructs a handler H(args...) owned by this file and appends it to the
  // registration order. Returns a reference valid for the file's lifetime.
  //   file.AddHandler<ConfigDBHandler>("[VLSettings]", &db);
  template <class H, class... Args>
  H& AddHandler(Args&&... args) {
    auto handler = std::make_unique<H>(std::forward<Args>(args)...);
    H& ref = *handler;
    Register(std::move(handler));
    return ref;
  }

  // Reads the file at `path` into the registered handlers, each line whole
  // however long. False, with nothing changed, when it cannot be opened, and
  // also, after one warning line on stderr naming it, when it is not a
  // regular file or is larger than SETTINGS_FILE_MAX_BYTES.
  virtual bool ParseConfigFile(const char* path);
  // Writes every section in registration order to `path` as an OutputFile
  // does: a failure leaves the earlier file whole. A link is followed, and
  // its target replaced, keeping its permissions. Throws VL_Error("Can't
  // write PATH: REASON") (or OutputFile's "Can't create a file beside"),
  // PATH the file replaced; REASON names an option whose value a line of
  // the file cannot hold.
  virtual void SaveConfigFile(const char* path);
  // Sets the one option `name` of `section` (the header of a registered
  // section) to `value` in the file at `path` as it is on disk, keeping every
  // other line of the sections registered here as the file has it: a choice
  // the program remembers by itself, without saving what else was changed
  // in memory since. A missing file becomes one holding only that line.
  // Throws as SaveConfigFile, and VL_Error("Can't write PATH: REASON") for a
  // file that exists but cannot be read, an unknown section or a value
  // holding a line break.
  void StoreOption(const char* path, const char* section, const char* name, const char* value);
  // Writes every section to `file`. Throws VL_Error(REASON) as above for a
  // value a line cannot hold, having written part of the file.
  void WriteSections(FILE* file);

  // The first handler whose whole name is a case-sensitive prefix of `line`.
  ConfigSectionHandler* FindHandler(const char* line) const;

private:
  void Register(std::unique_ptr<ConfigSectionHandler> handler);
  std::vector<std::unique_ptr<ConfigSectionHandler>> handlers;
};
