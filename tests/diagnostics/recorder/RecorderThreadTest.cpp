// Trigger from another thread while the recorder's task cycles on its own
// thread (lock-step harness): the trigger flag and the file job's mark are
// the only words the two share, and every accepted trigger becomes a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RecorderFixture.h"

namespace recordertest {
namespace {

class RecorderThreadTest : public RecorderFixture {
 protected:
  qbstandin::HarnessMode Mode() const override { return qbstandin::HarnessMode::LockStep; }
};

TEST_F(RecorderThreadTest, TriggersFromAnotherThreadBecomeFiles) {
  Configure(20000, 5);
  ToOp();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> accepted{0}, refused{0};
  std::thread triggering([&] {
    while (!done.load(std::memory_order_acquire)) {
      const QbResult r = control->Trigger();
      (r == QB_OK ? accepted : refused).fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  bool ran = true;
  for (int i = 0; i < 40 && ran; ++i) {
    ran = harness->RunCycles(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done.store(true, std::memory_order_release);
  triggering.join();
  ASSERT_TRUE(ran) << harness->FailureText();
  // Let the last job end.
  ASSERT_TRUE(harness->RunCycles(40)) << harness->FailureText();
  EXPECT_GT(accepted.load(), 0u);
  EXPECT_GT(Opens(), 0u);
  EXPECT_EQ(RecordFiles().size(), Opens());
  for (const std::string& name : RecordFiles()) {
    RecordedCycles(name);
    EXPECT_EQ(file.bytesPerCycle, 204u) << name;
  }
}

}  // namespace
}  // namespace recordertest
