#pragma once
// Typed option databases: one section of the settings file, declared by a
// static table of names, types and defaults. Option names are matched ignoring
// ASCII case; the table's spelling is the one written back.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum {
  CONFIG_NULL = 0,     // ends a template table
  CONFIG_STRING = 1,
  CONFIG_INTEGER = 2,
  CONFIG_FLOAT = 3,
};

// One entry of a section's static table; a table ends with a CONFIG_NULL entry.
// Only the default that matches `type` is used.
struct ConfigTemplate {
  const char* name;
  int type;
  const char* defaultstring;
  int defaultint;
  double defaultfloat;
};

struct ConfigOption {
  const char* name;                  // the table's text, not copied
  int type;
  std::optional<std::string> string; // CONFIG_STRING; nullopt = no text
  int intval = 0;
  double floatval = 0.0;
};

// Whether the line "NAME=text" reads back as `text`.
bool FitsOnOneLine(const std::string& text);

class ConfigDB {
public:
  // Creates one option per entry of `table` up to its CONFIG_NULL entry, with
  // the entry's default. `retired` names options the program no longer has,
  // whose lines an older settings file may still hold: they are read without
  // a word and never written back. Both must outlive the database.
  explicit ConfigDB(const ConfigTemplate* table, std::span<const char* const> retired = {});
  virtual ~ConfigDB() = default;

  // Parses one "Name=value" line of the settings file into its option. False
  // (nothing changed) without "=", with an empty value, for a retired name,
  // and for an unknown name after "Warning: option NAME not found" on stderr:
  // the file is the user's, and a mistyped line in it no reason to stop.
  bool ParseConfigLine(const char* line);

  // The accessors take an option of the table (its name in any ASCII case)
  // of the accessor's type; any other name is the program's own mistake and
  // throws std::logic_error naming it, with nothing printed and nothing
  // changed. GetString lends the option's text (nullptr = none), valid until
  // it is set.
  const char* GetString(const char* name);
  // Copies `text`; nullptr clears the option.
  void SetString(const char* name, const char* text);
  int GetInt(const char* name);
  void SetInt(const char* name, int value);
  double GetFloat(const char* name);
  void SetFloat(const char* name, double value);

  // Writes every option as one line, in table order ("# Name=" for no text,
  // "%f" for floats). Throws VL_Error("the value of NAME holds a line
  // break") for a text that holds "\n" or ends in "\r", which would not read
  // back as itself, having written the options before it.
  virtual void SaveDB(FILE* file);

private:
  // The option called `name` ignoring ASCII case, or nullptr.
  ConfigOption* FindOption(const char* name);
  // The option `name` of `type`; throws std::logic_error for any other.
  ConfigOption& TypedOption(const char* name, int type);

  std::vector<ConfigOption> options;
  std::span<const char* const> retired;
};
