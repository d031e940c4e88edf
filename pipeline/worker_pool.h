#pragma once
// A small pool of worker threads owned by one pipeline stage, for splitting the
// conversion of a block of pixels across the machine's cores. A pool of N
// threads starts N - 1 workers: the calling thread is the N-th, taking part
// whenever it waits for a run.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads a stage should use: VELLUMINE_THREADS when it holds a positive
// integer, else the processors this process may use (AvailableProcessors).
int imagesource_worker_threads();

class WorkerPool {
public:
  // `threads` >= 1 (smaller values act as 1); 1 runs everything on the caller.
  // The workers start on the first run that can use them.
  explicit WorkerPool(int threads);
  // Waits for a submitted run (dropping its failure), then stops the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts calling job(i) once for every i in 0..count-1 on the workers and
  // returns at once; Wait() finishes the run. A run still in progress is
  // waited for first.
  void Submit(int count, std::function<void(int)> job);
  // Takes part in the submitted run until every call has returned. Rethrows
  // the first exception a call threw. Does nothing when no run is pending.
  void Wait();
  // Submit and Wait.
  void Run(int count, std::function<void(int)> job);

  bool Pending() const { return pending; }
  int Threads() const { return threads; }

private:
  void Start();
  void WorkerLoop();
  void Work();

  int threads;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::uint64_t generation = 0;
  int checkedout = 0;
  bool stopping = false;
  bool pending = false;  // touched by the owning thread only
  std::function<void(int)> job;
  int jobcount = 0;
  int nextindex = 0;  // guarded by mutex
  std::exception_ptr failure;
};
