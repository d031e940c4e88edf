#pragma once
// Limits the calling thread to the first `count` processors it may run on
// (as taskset does for a process) until destroyed.

#include <sched.h>

class ScopedAffinity {
public:
  explicit ScopedAffinity(int count) {
    sched_getaffinity(0, sizeof saved, &saved);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &limited);
        ++taken;
      }
    sched_setaffinity(0, sizeof limited, &limited);
  }
  ~ScopedAffinity() { sched_setaffinity(0, sizeof saved, &saved); }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

  // How many processors the thread could use before.
  int Before() const { return CPU_COUNT(&saved); }

private:
  cpu_set_t saved;
};
