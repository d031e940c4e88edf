#include "base/processors.h"

#include <gtest/gtest.h>

#include "support/affinity.h"

// A process limited to some processors (taskset, a cgroup's cpuset) counts
// only those, as nproc does.
TEST(AvailableProcessors, FollowTheAffinity) {
  const int all = AvailableProcessors();
  EXPECT_GE(all, 1);
  for (int count : {1, 2}) {
    ScopedAffinity limited(count);
    EXPECT_EQ(all, limited.Before());
    EXPECT_EQ(AvailableProcessors(), std::min(count, all)) << count;
  }
  EXPECT_EQ(AvailableProcessors(), all);
}
