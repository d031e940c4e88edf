#pragma once
// How many processors the program may use.

// The processors this process's calling thread may run on: its CPU affinity
// (taskset, a cgroup's cpuset), as nproc counts them, which on a shared
// machine is often fewer than the machine has. At least 1.
int AvailableProcessors();
