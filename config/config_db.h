#pragma once
// Typed option databases: one section of the settings file, declared by a
// static table of names, types and defaults. Option names are matched ignoring
// ASCII case; the table's spelling is the one written back.

#include <cstdio>
#include <optional>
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
  // the entry's default. The table must outlive the database.
  explicit ConfigDB(const ConfigTemplate* table);
  virtual ~ConfigDB() = default;

  // The option called `name` ignoring ASCII case, or nullptr after writing
  // "Warning: option NAME not found" to stderr. Owned by the database.
  ConfigOption* FindOption(const char* name);

  // Parses one "Name=value" line of the settings file into its option. False
  // (nothing changed) without "=", with an empty value, or for an unknown name.
  bool ParseConfigLine(const char* line);

  // The getters and setters report a missing option or a wrong type on the
  // console (see the .cpp) and then return 0 / nullptr or change nothing.
  // GetString lends the option's text (nullptr = none), valid until it is set.
  const char* GetString(const char* name);
  // Copies `text`; nullptr clears the option.
  void SetString(const char* name, const char* text);
  int GetInt(const char* name);
  void SetInt(const char* name, int value);
  double GetFloat(const char* name);
  void SetFloat(const char* name, double value);
  // The CONFIG_* code, CONFIG_NULL for a missing option.
  int GetOptionType(const char* name);

  // Writes every option as one line, in table order ("# Name=" for no text,
  // "%f" for floats). Throws VL_Error("the value of NAME holds a line
  // break") for a text that holds "\n" or ends in "\r", which would not read
  // back as itself, having written the options before it.
  virtual void SaveDB(FILE* file);

private:
  // How a getter or setter reports a missing option after FindOption's warning.
  enum class Missing { Silent, NameToStderr, ToStdout };
  // The option `name` when it has `type`; otherwise null, after the missing
  // or wrong-type message.
  ConfigOption* TypedOption(const char* name, int type, Missing missing);

  std::vector<ConfigOption> options;
};
