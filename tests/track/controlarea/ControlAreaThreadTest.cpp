// Control areas read by the tasks' cycles while the parameter context writes
// their stretch: every weight a task sees lies in [0, 1], the resolved
// parameter set stays where it is, and the cycle allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "common/FakePart.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

using namespace qbstandin;
using Core::ControlArea;
using MoverControllerCore::QbCom::ParameterSet;

// Sets up one area with its part and parameter set, takes it to OP, then runs two harness tasks
// against a free-running writer thread, once for seed 1 and once for seed 5. Both tasks share one
// driver whose input call sweeps positions over the area and only counts violations in atomics;
// the test's thread judges the counters after the writer has joined. The area outlives both
// rounds, so the second starts from whatever stretch the first left.
constexpr uint32_t kPartId = 0x05010001;
constexpr uint32_t kAreaId = 0x05010101;
constexpr uint32_t kSetId = 0x05020007;

class ControlAreaThreads : public TrackObjectTest, public ::testing::WithParamInterface<HarnessMode> {};

TEST_P(ControlAreaThreads, TasksReadWhileTheStretchIsWritten) {
  FakePart* part = NewComponentObject<FakePart>();
  part->AddRef();
  ASSERT_EQ(runtime.server.AddObject(kPartId, static_cast<IComponentObject*>(part)), QB_OK);
  // The set has to exist before the area, whose init list names it by id.
  IComponentObject* set = Create(MoverControllerCore::QbCom::CLSID_ParameterSet, kSetId, 0, "Set1", QB_STATE_PREOP);
  ASSERT_NE(set, nullptr);
  InitListBuilder list;
  const double end = 100.0, rampIn = 10.0, rampOut = 20.0;
  list.Add(Core::kPidAreaEnd, &end, 8).Add(Core::kPidAreaRampIn, &rampIn, 8).Add(Core::kPidAreaRampOut, &rampOut, 8);
  list.AddU32(Core::kPidAreaParameterSetIds, kSetId);
  IComponentObject* object = Create(Core::CLSID_ControlArea, kAreaId, kPartId, "Area1", QB_STATE_SAFEOP, list.Data());
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(MoveTo(object, QB_STATE_OP), QB_OK);
  IControlArea* iface = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IControlArea, reinterpret_cast<void**>(&iface)), QB_OK);
  ControlArea* area = nullptr;
  iface->GetObject(&area);
  ParameterSet* expectedSet = nullptr;
  // This pointer is the yardstick: each later lookup must return the same object.
  ASSERT_EQ(area->GetParameterSet(0, &expectedSet), QB_OK);

  for (uint64_t seed : {1u, 5u}) {
    HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = 2;
    config.seed = seed;
    Harness harness(runtime, config);
    std::atomic<uint32_t> outOfRange{0}, wrongSet{0}, reads{0};
    std::atomic<uint64_t> allocations{0};
    qbtest::FnIoDriver reader;
    reader.onInput = [&](const qbtest::CallInfo&) {
      AllocationScope scope;
      // The step of 2.5 is exact in binary, so the sweep makes 89 calls and ends on 210, past the
      // furthest end written, 175.
      for (double p = -10.0; p <= 210.0; p += 2.5) {
        double weight = -1.0;
        iface->GetWeight(p, &weight);
        // The result code is not looked at: a weight left unwritten stays -1 and counts here, and
        // the negated test also catches NaN.
        if (!(weight >= 0.0 && weight <= 1.0)) outOfRange.fetch_add(1);
        if (area->Contains(p)) {
          ParameterSet* found = nullptr;
          if (area->GetParameterSet(0, &found) != QB_OK || found != expectedSet) wrongSet.fetch_add(1);
        }
      }
      allocations.fetch_add(scope.Count());
      reads.fetch_add(1);
    };
    uint64_t cookies[2] = {};
    for (uint32_t t = 0; t < 2; ++t) ASSERT_EQ(harness.Task(t).AddIoDriver(&reader, nullptr, 20, &cookies[t]), QB_OK);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
      // Moves the stretch between two valid places and one where the ramps
      // do not fit, as a tool writing in OP would.
      const double starts[] = {0.0, 50.0, 75.0};
      for (uint32_t i = 0; !stop.load(); ++i) {
        const double start = starts[i % 3];
        // Start and end are separate writes, so a reader can meet a new start with the old end:
        // going from 0 to 50 gives 50 to 100 before 50 to 150.
        object->SetObjPara(Core::kPidAreaStart, 8, &start, 0);
        const double newEnd = start + 100.0;
        object->SetObjPara(Core::kPidAreaEnd, 8, &newEnd, 0);
      }
    });
    // The result is kept, not asserted at once: an early return would destroy a joinable thread,
    // which terminates the process, and leave the local driver registered.
    const bool ran = harness.RunCycles(40);
    stop.store(true);
    writer.join();
    for (uint32_t t = 0; t < 2; ++t) harness.Task(t).RemoveIoDriver(cookies[t]);
    ASSERT_TRUE(ran) << harness.FailureText();
    // Two tasks times 40 cycles; without this the zero counts below could pass with no read made.
    EXPECT_EQ(reads.load(), 80u);
    EXPECT_EQ(outOfRange.load(), 0u);
    EXPECT_EQ(wrongSet.load(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
  }

  // Teardown runs from user to used: interface, area, set, then the part.
  iface->Release();
  Finish(object);
  Finish(set);
  runtime.server.RemoveObject(kPartId);
  part->Release();
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlAreaThreads, ::testing::Values(HarnessMode::LockStep, HarnessMode::Serialised),
                         [](const auto& info) {
                           return info.param == HarnessMode::LockStep ? std::string("LockStep")
                                                                      : std::string("Serialised");
                         });

}  // namespace
}  // namespace tracktest
