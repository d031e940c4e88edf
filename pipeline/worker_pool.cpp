/*
 * Runs numbered jobs on worker threads and the calling thread, which draw indices from one counter
 * under the mutex. Submit publishes a run by raising the generation and waking the workers; Wait
 * helps with the indices left, then blocks until each worker has checked out. Submit and Wait
 * belong to the owning thread, since pending is not guarded.
 */
#include "pipeline/worker_pool.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/processors.h"

int imagesource_worker_threads()
{
  if (const char* text = std::getenv("VELLUMINE_THREADS")) {
    int value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    // Text that is not wholly a positive int, such as "4x", "0" or an overflowing number, falls
    // through to the processor count.
    if (ec == std::errc() && ptr == end && value > 0)
      return value;
  }
  return AvailableProcessors();
}

WorkerPool::WorkerPool(int threads) : threads(threads > 1 ? threads : 1)
{
}

WorkerPool::~WorkerPool()
{
  try {
    Wait();
  } catch (...) {
    // Nobody is left to hear about it.
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers)
    worker.join();
}

void WorkerPool::Start()
{
  workers.reserve(static_cast<std::size_t>(threads - 1));
  for (int i = 1; i < threads; ++i)
    workers.emplace_back([this] { WorkerLoop(); });
}

// Takes indices until none is left; shared by the workers and the caller.
void WorkerPool::Work()
{
  for (;;) {
    int index;
    {
      std::lock_guard lock(mutex);
      if (nextindex >= jobcount)
        return;
      index = nextindex++;
    }
    try {
      job(index);
    } catch (...) {
      std::lock_guard lock(mutex);
      // Only the first exception is kept, and the loop carries on, so the remaining indices still
      // run after a failure.
      if (!failure)
        failure = std::current_exception();
    }
  }
}

void WorkerPool::WorkerLoop()
{
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // Comparing generations guards against a missed or spurious wake-up: a worker that reaches
      // this line after the notification still sees the new number and joins the run.
      wake.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping)
        return;
      seen = generation;
    }
    Work();
    {
      std::lock_guard lock(mutex);
      ++checkedout;
    }
    finished.notify_one();
  }
}

void WorkerPool::Submit(int count, std::function<void(int)> function)
{
  Wait();
  if (count <= 0)
    return;
  if (threads > 1 && workers.empty())
    Start();
  {
    std::lock_guard lock(mutex);
    job = std::move(function);
    jobcount = count;
    nextindex = 0;
    checkedout = 0;
    failure = nullptr;
    ++generation;
  }
  pending = true;
  wake.notify_all();
}

void WorkerPool::Wait()
{
  if (!pending)
    return;
  // Cleared before anything can be rethrown, so a later Wait or the destructor does not wait for
  // this run again.
  pending = false;
  Work();
  std::exception_ptr error;
  {
    // Every worker checks out of a run before the next can start, so none
    // can still be calling the job once this returns.
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return checkedout == static_cast<int>(workers.size()); });
    // Frees whatever the job captured now, not at the next Submit.
    job = nullptr;
    error = failure;
    failure = nullptr;
  }
  if (error)
    std::rethrow_exception(error);
}

void WorkerPool::Run(int count, std::function<void(int)> function)
{
  Submit(count, std::move(function));
  Wait();
}
