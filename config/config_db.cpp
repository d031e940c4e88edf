#include "config/config_db.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <glib.h>

#include "base/error.h"

ConfigDB::ConfigDB(const ConfigTemplate* table, std::span<const char* const> retired)
    : retired(retired) {
  for (const ConfigTemplate* entry = table; entry && entry->type != CONFIG_NULL; ++entry) {
    ConfigOption option{entry->name, entry->type, std::nullopt, 0, 0.0};
    switch (entry->type) {
      case CONFIG_STRING:
        if (entry->defaultstring) option.string = entry->defaultstring;
        break;
      case CONFIG_INTEGER:
        option.intval = entry->defaultint;
        break;
      case CONFIG_FLOAT:
        option.floatval = entry->defaultfloat;
        break;
    }
    options.push_back(std::move(option));
  }
}

ConfigOption* ConfigDB::FindOption(const char* name) {
  for (ConfigOption& option : options)
    if (g_ascii_strcasecmp(option.name, name) == 0) return &option;
  return nullptr;
}

// Line ends are stripped from the end only, and never the first character, so
// a line that is nothing but a line end keeps one character and is skipped as
// too short by the file reader.
static void StripLineEnd(std::string& line) {
  while (line.size() > 1 && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
}

// atoi's reading (leading digits with an optional sign, 0 without any), but
// clamped instead of undefined when the number does not fit.
static int ReadInt(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool ConfigDB::ParseConfigLine(const char* line) {
  while (*line == ' ') ++line;
  std::string copy(line);
  StripLineEnd(copy);
  std::size_t equals = copy.find('=');
  if (equals == std::string::npos) return false;
  // Spaces around the "=" belong to the name and the value: "Blur = 1" names
  // the option "Blur ".
  std::string name = copy.substr(0, equals);
  std::string value = copy.substr(equals + 1);
  if (value.empty()) return false;
  ConfigOption* option = FindOption(name.c_str());
  if (!option) {
    for (const char* old : retired)
      if (g_ascii_strcasecmp(old, name.c_str()) == 0) return false;
    fprintf(stderr, "Warning: option %s not found\n", name.c_str());
    return false;
  }
  switch (option->type) {
    case CONFIG_STRING:
      option->string = value;
      break;
    case CONFIG_INTEGER:
      option->intval = ReadInt(value.c_str());
      break;
    case CONFIG_FLOAT:
      option->floatval = std::atof(value.c_str());
      break;
    default:
      fprintf(stderr, "Error: Unknown type for option: %s\n", name.c_str());
      break;
  }
  return true;
}

ConfigOption& ConfigDB::TypedOption(const char* name, int type) {
  if (!name) throw std::logic_error("a settings accessor was given no key");
  ConfigOption* option = FindOption(name);
  if (!option) throw std::logic_error(std::string("no settings key ") + name);
  if (option->type != type) {
    const char* kind = type == CONFIG_STRING ? "a string" : type == CONFIG_INTEGER ? "an integer" : "a float";
    throw std::logic_error(std::string("settings key ") + name + " is not " + kind + " option");
  }
  return *option;
}

const char* ConfigDB::GetString(const char* name) {
  const ConfigOption& option = TypedOption(name, CONFIG_STRING);
  return option.string ? option.string->c_str() : nullptr;
}

void ConfigDB::SetString(const char* name, const char* text) {
  ConfigOption& option = TypedOption(name, CONFIG_STRING);
  // Setting an option to the text it lends out must not free that text first.
  if (option.string && text == option.string->c_str()) return;
  if (text)
    option.string = std::string(text);
  else
    option.string.reset();
}

int ConfigDB::GetInt(const char* name) { return TypedOption(name, CONFIG_INTEGER).intval; }

void ConfigDB::SetInt(const char* name, int value) { TypedOption(name, CONFIG_INTEGER).intval = value; }

double ConfigDB::GetFloat(const char* name) { return TypedOption(name, CONFIG_FLOAT).floatval; }

void ConfigDB::SetFloat(const char* name, double value) {
  TypedOption(name, CONFIG_FLOAT).floatval = value;
}

// A line break would end the line early (the rest read as a line of its
// own, another option even), and a carriage return at its end is taken for
// part of the line end.
bool FitsOnOneLine(const std::string& text) {
  return text.find('\n') == std::string::npos && (text.empty() || text.back() != '\r');
}

void ConfigDB::SaveDB(FILE* file) {
  for (const ConfigOption& option : options) {
    switch (option.type) {
      case CONFIG_STRING:
        if (option.string && !FitsOnOneLine(*option.string))
          throw VL_Error(std::string("the value of ") + option.name + " holds a line break");
        // An empty text is saved as a comment, so reading the file back gives
        // the option its default again.
        if (option.string && !option.string->empty())
          fprintf(file, "%s=%s\n", option.name, option.string->c_str());
        else
          fprintf(file, "# %s=\n", option.name);
        break;
      case CONFIG_INTEGER:
        fprintf(file, "%s=%d\n", option.name, option.intval);
        break;
      case CONFIG_FLOAT:
        fprintf(file, "%s=%f\n", option.name, option.floatval);
        break;
      default:
        fprintf(file, "# Error: bad type for option %s\n", option.name);
        break;
    }
  }
}
