#pragma once
// Wall time since a start, on the monotonic clock: for telling how long a
// step took.

#include <chrono>

class Stopwatch {
public:
  // Seconds since construction or the last Lap().
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The seconds so far, and starts again from now.
  double Lap() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
  }

private:
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
