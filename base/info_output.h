#pragma once
// The informational lines the program writes to stderr as it works: what it
// loads, the tools it calls, sizes, temporary names, the progress messages.
// Quiet mode (-q) turns all of them off at once for the whole process.
// Warnings ("Warning: ...") and errors never go through here, so they stay.

#include <ostream>
#include <sstream>

// Off (false) until set; safe to read from any thread.
void SetQuiet(bool quiet);
bool Quiet();
// The developer's trace (--verbose): off until set; safe to read from any thread.
void SetVerbose(bool verbose);
bool Verbose();

// One informational message, gathered and written to stderr in one piece
// when the object goes, so that no other thread's line lands inside it;
// nothing while Quiet():
//   Info() << "Loading filename: " << name << std::endl;
class Info {
public:
  Info();
  ~Info();
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;

  template <typename T>
  Info& operator<<(const T& value) {
    if (shown) text << value;
    return *this;
  }
  Info& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    if (shown) text << manipulator;
    return *this;
  }

protected:
  explicit Info(bool shown) : shown(shown) {}

private:
  const bool shown;
  std::ostringstream text;
};

// A line only the program's developer reads (buffer addresses, byte counts,
// each strip read): written as Info writes, only when Verbose() and not Quiet().
//   Trace() << "Reading strip" << std::endl;
class Trace : public Info {
public:
  Trace();
};
