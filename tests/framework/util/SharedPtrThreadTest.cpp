#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/util/SharedPtr.h"

namespace {

using QbIoKyr::MakeShared;
using QbIoKyr::SharedPtr;

struct Counted {
  explicit Counted(std::atomic<int>* destroyed) : destroyed(destroyed) {}
  ~Counted() { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
  int payload = 17;
};

// Copies of one pointer taken and released on several threads: the counts
// stay exact and the object goes exactly once, after the last release.
TEST(SharedPtrThreadTest, CopiesOnManyThreads) {
  std::atomic<int> destroyed{0};
  SharedPtr<Counted> shared = MakeShared<Counted>(&destroyed);
  std::vector<std::thread> threads;
  std::atomic<int> payloadSum{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread starts with a copy of its own and releases it at the end.
    threads.emplace_back([copy = shared, &payloadSum]() mutable {
      for (int i = 0; i < 20000; ++i) {
        SharedPtr<Counted> local = copy;
        SharedPtr<Counted> second;
        second = local;
        payloadSum.fetch_add(second->payload - 17, std::memory_order_relaxed);
      }
      copy.Release();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(payloadSum.load(), 0);
  EXPECT_EQ(shared.UseCount(), 1u);
  EXPECT_EQ(destroyed.load(), 0);

  // The last release may happen on another thread.
  std::thread last([p = std::move(shared)]() mutable { p.Release(); });
  last.join();
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
