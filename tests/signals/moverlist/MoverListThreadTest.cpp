// Two tasks hand movers on between the lists of two modules of a closed
// track while the configuration context keeps copying the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"
#include "signals/MoverList.h"
#include "signals/moverlist/FixtureMover.h"

using namespace QbIoKyr;
using namespace qbstandin;
using moverlisttest::FixtureMover;

namespace {

constexpr uint32_t kMovers = 6;

// Travel is forward on both modules: a mover leaves the upper end of its
// module (the back of its list) and enters the lower end of the next (the
// front of that list). Only this task takes movers off `from`, so the back
// entry it copied is still the back entry when it pops it.
void HandOverLast(MoverList& from, MoverList& to) {
  MoverInterface* entries[MoverList::kStandardCapacity];
  const uint32_t count = from.CopyEntries(entries, MoverList::kStandardCapacity);
  if (count == 0) return;
  MoverInterface* leaving = entries[count - 1];
  from.PopBack();
  to.PushFront(leaving);
}

std::vector<uint32_t> IdsOf(MoverList& list) {
  MoverInterface* entries[MoverList::kStandardCapacity];
  const uint32_t count = list.CopyEntries(entries, MoverList::kStandardCapacity);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < std::min(count, MoverList::kStandardCapacity); ++i)
    ids.push_back(entries[i]->GetObjectId());
  return ids;
}

TEST(MoverListThreads, HandOversLoseNoMoverAndListNoneTwice) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    SCOPED_TRACE(mode == HarnessMode::LockStep ? "lock-step" : "serialised");
    std::deque<FixtureMover> movers;
    for (uint32_t i = 0; i < kMovers; ++i) movers.emplace_back(0x03020001 + i, 20.0 * i);
    MoverList lower(MoverList::kStandardCapacity);  // module 1
    MoverList upper(MoverList::kStandardCapacity);  // module 2
    for (uint32_t i = 0; i < kMovers / 2; ++i) lower.InsertSorted(&movers[i]);
    for (uint32_t i = kMovers / 2; i < kMovers; ++i) upper.InsertSorted(&movers[i]);

    Runtime runtime;
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = 2;
    Harness harness(runtime, config);
    qbtest::FnIoDriver firstTask, secondTask;
    firstTask.onInput = firstTask.onOutput = [&](auto&) { HandOverLast(lower, upper); };
    secondTask.onInput = secondTask.onOutput = [&](auto&) { HandOverLast(upper, lower); };
    uint64_t cookies[2];
    ASSERT_EQ(harness.Task(0).AddIoDriver(&firstTask, nullptr, 210, &cookies[0]), QB_OK);
    ASSERT_EQ(harness.Task(1).AddIoDriver(&secondTask, nullptr, 210, &cookies[1]), QB_OK);

    // The configuration context reads the ids as the module parameter does.
    std::atomic<bool> running{true};
    std::atomic<uint64_t> copies{0}, faults{0};
    std::thread configuration([&] {
      while (running.load(std::memory_order_acquire)) {
        for (MoverList* list : {&lower, &upper}) {
          std::vector<uint32_t> ids = IdsOf(*list);
          std::sort(ids.begin(), ids.end());
          const bool known = std::all_of(ids.begin(), ids.end(), [](uint32_t id) {
            return id >= 0x03020001 && id < 0x03020001 + kMovers;
          });
          if (!known || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) faults.fetch_add(1);
          copies.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
    const bool ran = harness.RunCycles(500);
    while (copies.load() < 100) std::this_thread::yield();
    running.store(false, std::memory_order_release);
    configuration.join();
    ASSERT_TRUE(ran) << harness.FailureText();
    harness.Task(0).RemoveIoDriver(cookies[0]);
    harness.Task(1).RemoveIoDriver(cookies[1]);
    EXPECT_EQ(faults.load(), 0u);

    // Every mover is listed exactly once, and the two lists together still
    // hold the movers in their order around the track.
    std::vector<uint32_t> around = IdsOf(lower);
    const std::vector<uint32_t> second = IdsOf(upper);
    around.insert(around.end(), second.begin(), second.end());
    ASSERT_EQ(around.size(), kMovers);
    const auto first = std::find(around.begin(), around.end(), 0x03020001u);
    ASSERT_NE(first, around.end());
    std::rotate(around.begin(), first, around.end());
    for (uint32_t i = 0; i < kMovers; ++i) EXPECT_EQ(around[i], 0x03020001 + i) << i;
  }
}

}  // namespace
