// Reports from several tasks at once while one task advances the counter.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MessageTestObjects.h"

namespace msgtest {
namespace {

TEST(ObjectLoggerThreads, ConcurrentReportsWhileTheCounterAdvances) {
  constexpr int kTasks = 4;
  constexpr uint64_t kCycles = 20000;
  constexpr uint32_t kInterval = 1000;
  CountingLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  logger.SetCounter(counter);
  logger.SetRepeatInterval(5001, kInterval);

  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      while (!go.load()) {
      }
      for (uint64_t i = 0; i < kCycles; ++i) {
        if (t == 0) counter->Advance();
        ReportMessage(&logger, 5001, MessageKind::Warning, 5u, 4u);  // filtered
        ReportMessage(&logger, 9029, MessageKind::Error, "x");       // unfiltered
      }
    });
  }
  go.store(true);
  for (auto& task : tasks) task.join();

  const uint64_t unfiltered = kTasks * kCycles;
  const uint64_t filtered = logger.count.load() - unfiltered;
  // At least one report per interval the counter passed (the advancing task
  // reports after every step). Concurrent reports of one interval may each
  // go out, but the filter still holds back nearly all of them.
  EXPECT_GE(filtered, kCycles / kInterval);
  EXPECT_LT(filtered, unfiltered / 10);
}

}  // namespace
}  // namespace msgtest
