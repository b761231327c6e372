// Movers deregistering while the lines cycle: in OP a removal keeps the
// mover and its registry entry until the unit leaves OP, so the tasks that
// walk the registry's movers never meet a released mover or a list being
// changed under them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/fakes/UnitWorld.h"
#include "harness/Harness.h"

namespace coretest {
namespace {

using namespace qbstandin;

constexpr uint32_t kMovers = 24;

// What a line's mover step does with the registry: every mover's task id.
class RegistryWalker final : public ICyclicIoDriver {
 public:
  explicit RegistryWalker(ObjectRegistry& registry) : registry_(registry) {}
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult InputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override {
    uint64_t sum = 0;
    for (MoverInterface* mover : registry_.movers) sum += mover->GetTaskObjectId();
    for (PartInterface* part : registry_.parts) sum += part->GetPartId();
    seen.fetch_add(sum == 0 ? 0 : 1);
    return QB_OK;
  }
  QbResult OutputCycle(ITaskCycleInfo*, uint64_t, uint64_t, void*) override { return QB_OK; }

  std::atomic<uint64_t> seen{0};

 private:
  ObjectRegistry& registry_;
};

class RemovalWhileCycling : public UnitWorld {};

TEST_F(RemovalWhileCycling, MoversRemovedInOpGoOnlyWhenTheUnitLeavesOp) {
  MakeUnit();
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  std::atomic<uint32_t> destroyed{0};
  struct CountedMover : FakeMoverObject {
    CountedMover(uint32_t id, std::atomic<uint32_t>& counter) : FakeMoverObject(id, 0x02010010), counter_(counter) {
      deleteAtZero = true;
    }
    ~CountedMover() override { counter_.fetch_add(1); }
    std::atomic<uint32_t>& counter_;
  };
  std::vector<CountedMover*> movers;
  for (uint32_t i = 0; i < kMovers; ++i) {
    movers.push_back(new CountedMover(0x03040001 + i, destroyed));
    ASSERT_EQ(unit->Repo().AddMover(movers.back(), movers.back()->objectId), QB_OK);
    movers.back()->Release();  // the Repository's reference is the last
  }
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);

  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  config.taskCount = 2;
  Harness harness(runtime, config);
  RegistryWalker walker(unit->Registry());
  uint64_t cookies[2] = {};
  for (uint32_t t = 0; t < 2; ++t) ASSERT_EQ(harness.Task(t).AddIoDriver(&walker, nullptr, 210, &cookies[t]), QB_OK);

  std::thread remover([&] {
    for (CountedMover* mover : movers) EXPECT_EQ(unit->Repo().RemoveMover(static_cast<IMover*>(mover)), QB_OK);
  });
  ASSERT_TRUE(harness.RunCycles(200)) << harness.FailureText();
  remover.join();
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  for (uint32_t t = 0; t < 2; ++t) ASSERT_EQ(harness.Task(t).RemoveIoDriver(cookies[t]), QB_OK);

  EXPECT_EQ(destroyed.load(), 0u);
  EXPECT_EQ(unit->Registry().movers.Size(), kMovers);
  EXPECT_EQ(unit->Repo().PendingRemovalCount(), kMovers);
  EXPECT_EQ(walker.seen.load(), 2u * 210u);

  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr), QB_OK);
  EXPECT_EQ(destroyed.load(), kMovers);
  EXPECT_TRUE(unit->Registry().movers.Empty());
}

// Parts and movers registered in OP wait outside the lists the cycle walks
// until the unit leaves OP: no list is reallocated under a running cycle
// (ASan, tsan), and the next start-up takes them.
TEST_F(RemovalWhileCycling, PartsAndMoversRegisteredInOpWaitForTheNextStartUp) {
  constexpr uint32_t kLate = 16;
  MakeUnit();
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeMoverObject first(0x03040001, 0x02010010);
  ASSERT_EQ(unit->Repo().AddMover(&first, first.objectId), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);

  std::vector<std::unique_ptr<FakeMoverObject>> movers;
  std::vector<std::unique_ptr<FakePartObject>> parts;
  for (uint32_t i = 0; i < kLate; ++i) {
    movers.push_back(std::make_unique<FakeMoverObject>(0x03040101 + i, 0x02010010));
    parts.push_back(std::make_unique<FakePartObject>(0x03050101 + i, 0x100 + i));
  }

  HarnessConfig config;
  config.mode = HarnessMode::LockStep;
  config.taskCount = 2;
  Harness harness(runtime, config);
  RegistryWalker walker(unit->Registry());
  uint64_t cookies[2] = {};
  for (uint32_t t = 0; t < 2; ++t) ASSERT_EQ(harness.Task(t).AddIoDriver(&walker, nullptr, 210, &cookies[t]), QB_OK);
  std::thread registrar([&] {
    for (uint32_t i = 0; i < kLate; ++i) {
      EXPECT_EQ(unit->Repo().AddMover(movers[i].get(), movers[i]->objectId), QB_OK);
      EXPECT_EQ(unit->Repo().AddPart(parts[i].get(), parts[i]->objectId), QB_OK);
    }
    // One of them withdrawn again in the same OP never reaches the lists.
    EXPECT_EQ(unit->Repo().RemoveMover(static_cast<IMover*>(movers[kLate - 1].get())), QB_OK);
  });
  ASSERT_TRUE(harness.RunCycles(200)) << harness.FailureText();
  registrar.join();
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  for (uint32_t t = 0; t < 2; ++t) ASSERT_EQ(harness.Task(t).RemoveIoDriver(cookies[t]), QB_OK);

  EXPECT_EQ(unit->Registry().movers.Size(), 1u);
  EXPECT_TRUE(unit->Registry().parts.Empty());
  EXPECT_EQ(walker.seen.load(), 2u * 210u);
  EXPECT_FALSE(unit->Repo().GetPartInterface(0x100).Interface());

  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr), QB_OK);
  EXPECT_EQ(unit->Registry().movers.Size(), kLate);  // the first and fifteen of the sixteen
  EXPECT_EQ(unit->Registry().parts.Size(), kLate);
  EXPECT_EQ(unit->Repo().PendingRemovalCount(), 0u);
  EXPECT_TRUE(unit->Repo().GetPartInterface(0x100).Interface());
  EXPECT_EQ(parts[0]->model.registry, &unit->Registry());

  // The next start-up takes them.
  ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, nullptr, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(unit->Registry().movers.Size(), kLate);
  EXPECT_EQ(unit->Registry().parts.Size(), kLate);
  ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, nullptr, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
}

}  // namespace
}  // namespace coretest
