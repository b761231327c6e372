// The simulation object's drive, mover and load set-up on the stand-in
// runtime, and the loading simulation as a child of it: registration,
// parameters on the bound record, refusals with their messages, loads that
// leave before the next set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <vector>

#include "EngineWorld.h"
#include "framework/object/ObjectMemory.h"
#include "qb/QbMotion.h"
#include "server/Runtime.h"
#include "simulation/KyrSimulation.h"
#include "simulation/LoadingSimulation.h"

namespace simtest {
namespace {

using Core::Simulation::KyrSimulation;
using Core::Simulation::LoadingSimulation;

// The fixture gives this id to its simulation, and AddLoad passes it to a load as the parent id.
// Both must agree, or the load does not find its parent on the change to PREOP.
constexpr uint32_t kSimulationId = 0x03090001;

// A parent that answers the child registry but another version.
class OtherVersionParent final : public ObjectBase, public Core::Simulation::ISimulationChildRegistry {
 public:
  OtherVersionParent() : ObjectBase(QbGuid{}) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // A null out falls through to the base class, so the cast pointer is handed out just when there
  // is somewhere to put it.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (out && iid == Core::Simulation::IID_ISimulationChildRegistry)
      return AnswerInterface(static_cast<Core::Simulation::ISimulationChildRegistry*>(this), out);
    return ObjectBase::QueryInterface(iid, out);
  }
  // Answers the one version parameter itself and leaves other ids to the base. A short or null
  // buffer is refused before the copy, with size left as the caller set it.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
    if (pid != 0x3080510) return ObjectBase::GetObjPara(pid, size, data, selector);
    const uint32_t version[4] = {4, 0, 97, 0};
    if (size < 16 || !data) return QB_DEV_SIZE;
    std::memcpy(data, version, 16);
    size = 16;
    return QB_OK;
  }
  // Both registration calls succeed, so the refusal the last test expects can come from the
  // version alone.
  QbResult RegisterChild(Core::Simulation::ISimulationChild*) override { return QB_OK; }
  QbResult UnregisterChild(Core::Simulation::ISimulationChild*) override { return QB_OK; }
};

// Works on a snapshot and keeps order and duplicates, so a test can count how often one event was
// logged.
std::vector<uint32_t> EventIds(qbstandin::Runtime& runtime) {
  std::vector<uint32_t> ids;
  for (const auto& event : runtime.eventLogger.events.Snapshot()) ids.push_back(event.id);
  return ids;
}

class SimulationSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulation = Made<KyrSimulation>(kSimulationId);
    ASSERT_EQ(simulation->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  }
  // The EngineWorld is a local of the test body and already destroyed here, so nothing in this
  // method may step the engine, whose movers point into that world's rows.
  void TearDown() override {
    simulation->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    simulation->Release();
  }
  // The mass is written while the load has no record yet; the change to PREOP then registers it
  // with the simulation. The caller owns the returned reference and has to take the load back to
  // INIT before releasing it. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  LoadingSimulation* AddLoad(uint32_t id, double grams) {
    LoadingSimulation* load = Made<LoadingSimulation>(id, kSimulationId);
    EXPECT_EQ(load->SetObjPara(LoadingSimulation::kPidMass, 8, &grams, 0), QB_OK);
    EXPECT_EQ(load->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    return load;
  }
  double Mass(LoadingSimulation* load) {
    double grams = 0.0;
    uint32_t size = 8;
    void* data = &grams;
    EXPECT_EQ(load->GetObjPara(LoadingSimulation::kPidMass, size, data, 0), QB_OK);
    return grams;
  }

  qbstandin::Runtime runtime;
  KyrSimulation* simulation = nullptr;
};

TEST_F(SimulationSetupTest, ThreeMoversTwoDrivesAndTheDrivesMayGoFirst) {
  EngineWorld world({2, 4}, 3);
  ASSERT_TRUE(world.ok);
  // Rows 0 and 2 have a drive that answers IDriveLink; row 1's is unknown.
  std::vector<TestDrive*> drives;
  for (uint32_t k : {0u, 2u}) {
    drives.push_back(Made<TestDrive>(EngineWorld::DriveId(k)));
    ASSERT_EQ(runtime.server.AddObject(EngineWorld::DriveId(k), static_cast<IComponentObject*>(drives.back())),
              QB_OK);
  }
  // Set-up looks the drives up by object id and skips row 1, so engine indexes are dense while
  // rows are not: index 1 stands for row 2.
  simulation->Setup(&world.registry);
  Core::Simulation::SimulationEngine* engine = simulation->Engine();
  ASSERT_EQ(engine->DriveCount(), 2u);
  EXPECT_EQ(engine->Drive(0).row, 0u);
  EXPECT_EQ(engine->Drive(0).driveObjectId, EngineWorld::DriveId(0));
  EXPECT_EQ(engine->Drive(1).row, 2u);
  ASSERT_EQ(engine->MoverCount(), 2u);
  EXPECT_EQ(engine->Mover(1).row, 2u);
  // The engine keeps the addresses of the row's own structures, not copies, which is why it can go
  // on without the drives.
  EXPECT_EQ(engine->Mover(1).output, world.table.ServolinOutput(world.Row(2)));
  EXPECT_EQ(engine->Mover(1).input, world.table.ServolinInput(world.Row(2)));
  EXPECT_EQ(engine->Parameters().moverType, 1u);
  // The drives go; the engine reads what they wrote into the rows.
  for (TestDrive* drive : drives) {
    uint32_t id = 0;
    drive->GetObjectId(&id);
    runtime.server.RemoveObject(id);
    drive->Release();
  }
  world.Place(2, 1, 100.0, 250.0);
  engine->Step();
  // Row 2 is on module 1, type 4, at 100 mm, which is past the blend, so the curve values apply:
  // (250 - 10) * 0.0008 + 1.0 = 1.192.
  EXPECT_DOUBLE_EQ(engine->Mover(1).CurrentValue(), 240.0 * 0.0008 + 1.0);
  // A second set-up finds no drive any more.
  simulation->Setup(&world.registry);
  EXPECT_EQ(engine->MoverCount(), 0u);
}

TEST_F(SimulationSetupTest, ABoundLoadActsOnTheEnginesRecord) {
  EngineWorld world({2}, 2);
  ASSERT_TRUE(world.ok);
  LoadingSimulation* load = AddLoad(0x03080001, 1500.0);
  EXPECT_EQ(simulation->ChildCount(), 1u);
  ASSERT_EQ(simulation->LoadCount(), 1u);
  EXPECT_EQ(load->Parent() != nullptr, true);
  world.table.SetPid30802DBValue(world.Row(0), 0x03080001);
  world.table.SetPid30802DBValue(world.Row(1), 0x03089999);  // no such load: record 0
  TestDrive* drives[2] = {Made<TestDrive>(EngineWorld::DriveId(0)), Made<TestDrive>(EngineWorld::DriveId(1))};
  for (TestDrive* d : drives) {
    uint32_t id = 0;
    d->GetObjectId(&id);
    runtime.server.AddObject(id, static_cast<IComponentObject*>(d));
  }
  // Loads are bound here and links are resolved in the first step, so the load must be registered
  // and the drives must be on the server before this call.
  simulation->Setup(&world.registry);
  Core::Simulation::SimulationEngine* engine = simulation->Engine();
  // Record 0 stands for no load, so one registered load makes two records and gets index 1. Its
  // mass is held in kilograms: 1500 g becomes 1.5.
  ASSERT_EQ(engine->LoadCount(), 2u);
  EXPECT_EQ(engine->Load(1).mass, 1.5);
  EXPECT_EQ(load->BoundRecord(), &engine->Load(1));
  engine->Step();
  EXPECT_EQ(engine->MoverLoadIndex(0), 1u);
  EXPECT_EQ(engine->MoverLoadIndex(1), 0u);
  // Writes act on the record; reads come from it.
  const double grams = 2500.0;
  ASSERT_EQ(load->SetObjPara(LoadingSimulation::kPidMass, 8, &grams, 0), QB_OK);
  EXPECT_EQ(engine->Load(1).mass, 2.5);
  EXPECT_EQ(Mass(load), 2500.0);
  // Sizes.
  double small = 0.0;
  uint32_t size = 4;
  void* data = &small;
  // A read with too small a buffer fails but reports the size it needs, here 8 bytes for one
  // double.
  EXPECT_EQ(load->GetObjPara(LoadingSimulation::kPidMass, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);
  // The offset is three doubles, 24 bytes, and a shorter write is refused as a whole.
  EXPECT_EQ(load->SetObjPara(LoadingSimulation::kPidOffset, 16, &small, 0), QB_DEV_SIZE);
  // Values that are not finite are refused, the record keeps its own.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(load->SetObjPara(LoadingSimulation::kPidMass, 8, &bad, 0), QB_DEV_INVALIDVALUE);
    // The bad value is in the middle. The first element, 1.0, is finite, so the later check that
    // offset[0] is still 0.0 shows that nothing is written before all three have been tested.
    const double offsets[3] = {1.0, bad, 2.0};
    EXPECT_EQ(load->SetObjPara(LoadingSimulation::kPidOffset, 24, offsets, 0), QB_DEV_INVALIDVALUE);
  }
  EXPECT_EQ(engine->Load(1).mass, 2.5);
  EXPECT_EQ(engine->Load(1).offset[0], 0.0);
  // A mover's link written in OP: mapped again in the next step.
  world.table.SetPid30802DBValue(world.Row(1), 0x03080001);
  // The new link does not change the mapping by itself. The request stays pending until a step
  // takes it up and clears it, and mover 1 then goes from record 0 to record 1.
  engine->RequestMoverMapping();
  EXPECT_TRUE(engine->MappingRequested());
  engine->Step();
  EXPECT_FALSE(engine->MappingRequested());
  EXPECT_EQ(engine->MoverLoadIndex(1), 1u);
  // The load leaves and goes before the next set-up: it keeps its value,
  // and the next set-up calls nothing of it.
  ASSERT_EQ(load->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(load->BoundRecord(), nullptr);
  EXPECT_EQ(Mass(load), 2500.0);
  // The slots are set to null and not removed, so the positions of other children stay as they
  // are.
  EXPECT_EQ(simulation->Load(0), nullptr);
  EXPECT_EQ(simulation->Child(0), nullptr);
  load->Release();
  simulation->Setup(&world.registry);
  // The empty slot still gets a record, now with mass 0. Row 0 keeps its link to the departed id,
  // which matches no load any more, so the next step maps it to record 0.
  EXPECT_EQ(engine->LoadCount(), 2u);
  EXPECT_EQ(engine->Load(1).mass, 0.0);
  engine->Step();
  EXPECT_EQ(engine->MoverLoadIndex(0), 0u);
  for (TestDrive* d : drives) {
    uint32_t id = 0;
    d->GetObjectId(&id);
    runtime.server.RemoveObject(id);
    d->Release();
  }
}

TEST_F(SimulationSetupTest, RegisteredTwiceUnregisteredOnce) {
  LoadingSimulation* load = AddLoad(0x03080001, 100.0);
  void* found = nullptr;
  // The query hands out a reference of its own, given back by child->Release() below.
  ASSERT_EQ(load->QueryInterface(Core::Simulation::IID_ILoadingSimulation, &found), QB_OK);
  auto* child = static_cast<Core::Simulation::ILoadingSimulation*>(found);
  // Registering does not look for duplicates: the same load takes a second slot in both the child
  // list and the load list.
  EXPECT_EQ(simulation->RegisterChild(child), QB_OK);
  EXPECT_EQ(simulation->ChildCount(), 2u);
  EXPECT_EQ(simulation->LoadCount(), 2u);
  // One call clears the first matching slot in each list and leaves the second, so registrations
  // and removals have to be paired.
  EXPECT_EQ(simulation->UnregisterChild(child), QB_OK);
  EXPECT_EQ(simulation->Child(0), nullptr);
  EXPECT_NE(simulation->Child(1), nullptr);
  EXPECT_EQ(simulation->Load(0), nullptr);
  EXPECT_EQ(simulation->Load(1), load);
  EXPECT_EQ(simulation->RegisterChild(nullptr), QB_E_POINTER);
  child->Release();
  // The change to INIT unregisters once more and clears the remaining slot. It must come before
  // the release, or the simulation would keep a pointer to a load that is gone.
  ASSERT_EQ(load->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(simulation->Child(1), nullptr);
  load->Release();
}

TEST_F(SimulationSetupTest, AWrongParentOrAnotherVersionKeepsTheLoadInInit) {
  // A parent that is not a simulation: 9029 with the parent text.
  TestDrive* notASimulation = Made<TestDrive>(0x03090002);
  runtime.server.AddObject(0x03090002, static_cast<IComponentObject*>(notASimulation));
  LoadingSimulation* load = Made<LoadingSimulation>(0x03080001, 0x03090002);
  EXPECT_NE(load->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  uint32_t state = 0;
  load->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  std::vector<uint32_t> ids = EventIds(runtime);
  // The refusal is logged exactly once; a repeated message would fail here as well.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 9029u), 1);
  bool text = false;
  for (const auto& event : runtime.eventLogger.events.Snapshot())
    if (event.id == 9029 && !event.arguments.empty() &&
        event.arguments[0] == "parent - KyrMoverLoadingSimulation is expected")
      text = true;
  EXPECT_TRUE(text);
  load->Release();
  // Another version: 9074.
  OtherVersionParent* other = Made<OtherVersionParent>(0x03090003);
  runtime.server.AddObject(0x03090003, static_cast<IComponentObject*>(other));
  load = Made<LoadingSimulation>(0x03080002, 0x03090003);
  EXPECT_EQ(load->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_DEV_VERSION);
  ids = EventIds(runtime);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 9074u), 1);
  // The load was refused on its way to PREOP, so it is released without a change back to INIT.
  load->Release();
  for (uint32_t id : {0x03090002u, 0x03090003u}) runtime.server.RemoveObject(id);
  notASimulation->Release();
  other->Release();
}

}  // namespace
}  // namespace simtest
