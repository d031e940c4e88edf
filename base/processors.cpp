#include "base/processors.h"

#include <sched.h>
#include <unistd.h>

#include <memory>

int AvailableProcessors()
{
  const long online = sysconf(_SC_NPROCESSORS_CONF);
  // The mask must cover every processor the kernel may report; a machine
  // with more than CPU_SETSIZE of them needs one allocated to size.
  const int count = online > CPU_SETSIZE ? static_cast<int>(online) : CPU_SETSIZE;
  std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(count), [](cpu_set_t* s) { CPU_FREE(s); });
  const std::size_t size = CPU_ALLOC_SIZE(count);
  if (set && sched_getaffinity(0, size, set.get()) == 0) {
    const int allowed = CPU_COUNT_S(size, set.get());
    if (allowed > 0)
      return allowed;
  }
  const long available = sysconf(_SC_NPROCESSORS_ONLN);
  return available > 0 ? static_cast<int>(available) : 1;
}
