// The detection on one task's line while two to four lines track their own
// movers, with detections on the included tracks and redetections asked
// for from the parameter context: every release is done by the mover's own
// line, the counters stay consistent with the movers, and nothing
// allocates in the cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "track/detection/DetectionWorld.h"

namespace detectiontest {
namespace {

using qbstandin::AllocationScope;
using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

struct ThreadCase {
  HarnessMode mode;
  uint32_t tasks;
  uint64_t seed;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << (c.mode == HarnessMode::LockStep ? "lock-step" : "serialised") << ", " << c.tasks << " tasks, seed "
      << c.seed;
}

constexpr uint32_t kMovers = 4;

class DetectionOnLines : public ScanWorld, public ::testing::WithParamInterface<ThreadCase> {
 protected:
  void SetUp() override {
    ScanWorld::SetUp();
    MakeMovers(kMovers);
    MakeTrack(8, true);
    for (uint32_t k : {0u, 2u, 4u, 6u}) scripted[k]->found = {{100.0, 0.8}};
    // With a detection task: the lines do the releases.
    Config().AuxTaskPresent = 1;
    Detection().SetLogger(nullptr);
    Start();
    RunToIdle();
    ASSERT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
    for (auto& m : scripted) m->step = 0.05;
    dumps.reasons.reserve(4096);  // the test's record of dumps is no allocation of the cycle
    const uint32_t tasks = GetParam().tasks;
    for (uint32_t i = 0; i < kMovers; ++i) lines[i % tasks].PushBack(movers[i]->CoreView());
  }

  SdkVector<MoverInterface*> lines[4];
  uint32_t index[4] = {0, 1, 2, 3};
};

TEST_P(DetectionOnLines, ReleasesAreTheLinesAndTheCountersFollowTheMovers) {
  const ThreadCase c = GetParam();
  HarnessConfig config;
  config.mode = c.mode;
  config.taskCount = c.tasks;
  config.seed = c.seed;
  Harness harness(runtime, config);
  std::atomic<uint64_t> allocations{0};
  qbtest::FnIoDriver driver;
  // Task 0 is the detection task's line; every task tracks its own movers.
  driver.onInput = [&](const qbtest::CallInfo& info) {
    const uint32_t t = *static_cast<const uint32_t*>(info.context);
    AllocationScope scope;
    if (t == 0) {
      Detection().FinishIfFinalState();
      Detection().Cycle();
    }
    Detection().CyclicMoverUpdate(t, &lines[t]);
    allocations.fetch_add(scope.Count());
  };
  uint64_t cookies[4] = {};
  for (uint32_t t = 0; t < c.tasks; ++t)
    ASSERT_EQ(harness.Task(t).AddIoDriver(&driver, &index[t], 210, &cookies[t]), QB_OK);
  Detection().SetEnabled(true);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> accepted{0};
  // The run waits after every block of cycles until the parameter thread
  // has made one whole request since: however slowly that thread is
  // scheduled, its requests are spread over the cycles, and the first one
  // tried in an idle detection is accepted.
  constexpr uint32_t kBlocks = 40;
  constexpr uint32_t kBlockCycles = 10;
  std::atomic<uint32_t> block{0};
  std::atomic<uint32_t> triedIn{0};
  std::thread parameters([&] {
    // What the parameter context allocates is not the cycle's.
    qbstandin::AllocationPause pause;
    for (uint32_t i = 0; !stop.load(); ++i) {
      const uint32_t now = block.load();
      const QbResult r = i % 3 == 2 ? Detection().RequestRedetection() : Detection().RequestDetection();
      if (r == QB_OK) accepted.fetch_add(1);
      triedIn.store(now);
      std::this_thread::yield();
    }
  });
  bool ran = true;
  for (uint32_t b = 1; ran && b <= kBlocks; ++b) {
    ran = harness.RunCycles(kBlockCycles);
    block.store(b);
    while (triedIn.load() < b) std::this_thread::yield();
  }
  stop.store(true);
  parameters.join();
  ASSERT_TRUE(ran) << harness.FailureText();
  // The last request runs out on the lines alone, one filed after the
  // last cycle too.
  for (uint32_t i = 0; i < 100 && (Detection().State() != MoverDetection::kStateIdle ||
                                   Detection().PendingRequests() != 0);
       ++i)
    ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  for (uint32_t t = 0; t < c.tasks; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);

  EXPECT_GT(accepted.load(), 0u);
  // One dump (reason 1) per successful detection, none for a lost mover.
  EXPECT_EQ(std::count(dumps.reasons.begin(), dumps.reasons.end(), 2u), 0);
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_EQ(Detection().State(), MoverDetection::kStateIdle);
  EXPECT_EQ(Detection().PendingRequests(), 0u);
  EXPECT_EQ(Detection().Result(), MoverDetection::kResultSuccess);
  // No mover leaves the closed track: all are detected and valid, however
  // often they were released and detected again.
  uint32_t included = 0;
  for (Mover* m : movers) {
    EXPECT_EQ(MailboxOf(m).releaseRequest.load(), 0u);
    included += m->IsIncluded() ? 1 : 0;
  }
  EXPECT_EQ(included, kMovers);
  EXPECT_EQ(Detection().MoversDetected(), kMovers);
  EXPECT_EQ(Detection().MoversValid(), kMovers);
  // Every mover is listed once, on the module under it.
  for (uint32_t k = 0; k < scripted.size(); ++k) {
    MoverInterface* entries[16] = {};
    const uint32_t n = scripted[k]->list.CopyEntries(entries, 16);
    for (uint32_t i = 0; i < n; ++i) {
      Core::MoverBase* m = Core::MoverBase::OfCoreView(entries[i]);
      EXPECT_EQ(m->Links()->module, scripted[k].get()) << k;
    }
  }
}

std::vector<ThreadCase> Cases() {
  std::vector<ThreadCase> cases;
  for (uint32_t tasks = 2; tasks <= 4; ++tasks) {
    cases.push_back({HarnessMode::LockStep, tasks, 1});
    for (uint64_t seed : {3u, 11u, 29u}) cases.push_back({HarnessMode::Serialised, tasks, seed * 7919 + tasks});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, DetectionOnLines, ::testing::ValuesIn(Cases()));

}  // namespace
}  // namespace detectiontest
