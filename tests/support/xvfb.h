#pragma once
// A private X server for tests and benchmarks that need a display: Xvfb on a
// display number it picks itself (-displayfd), stopped on destruction.

#include <string>

#include <glib.h>

class XvfbServer {
public:
  // Starts /usr/bin/Xvfb and waits (up to 10 s) for its display number.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or "" when the server did not start.
  const std::string& Name() const { return name; }
  static bool Available();  // Xvfb is installed

private:
  GPid pid = 0;
  std::string name;
};
