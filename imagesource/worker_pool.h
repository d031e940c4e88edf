#pragma once
// A small pool of worker threads owned by one pipeline stage, for splitting the
// conversion of a block of pixels across the machine's cores. The calling
// thread takes part in every run, so a pool of N threads starts N - 1 workers.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads a stage should use: VELLUMINE_THREADS when it holds a positive
// integer, else the machine's core count (at least 1).
int imagesource_worker_threads();

class WorkerPool {
public:
  // `threads` >= 1 (smaller values act as 1); 1 runs everything on the caller.
  // The workers start on the first Run that can use them.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls job(i) once for every i in 0..count-1, spread over the workers and
  // the calling thread, and returns when all calls have returned. The first
  // exception a call throws is rethrown here once every call has finished.
  void Run(int count, const std::function<void(int)>& job);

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
  const std::function<void(int)>* job = nullptr;
  int jobcount = 0;
  int nextindex = 0;  // guarded by mutex
  std::exception_ptr failure;
};
