// Ona movers under a processing unit with the newer generation enabled, in
// a stand-in runtime: modules with OnaModuleDrive records over a fixture
// commutation (one request queue of two per module), one part of them on a
// real topology filed in the unit's registry, the unit's mover table and an
// OnaMoverSystem (or its legacy twin) set up over the registry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/UnitWorld.h"
#include "framework/object/InitListBuilder.h"
#include "ona/OnaMover.h"
#include "ona/OnaMoverLegacy.h"
#include "ona/OnaMoverSystem.h"
#include "signals/DriveStatus.h"
#include "signals/OnaModuleDrive.h"
#include "signals/drive/DriveFixtures.h"
#include "track/StateCounter6.h"
#include "track/TrackTopology.h"
#include "track/topology/TrackModules.h"

namespace onamovertest {

using namespace QbIoKyr;
using Core::MoverBase;
using Core::QbCom::OnaMover;
using Core::QbCom::OnaMoverLegacy;

inline constexpr uint32_t kTaskId = 0x02010010;
inline constexpr uint32_t kTrackId = 0x03040001;
inline constexpr uint32_t kOtherTrackId = 0x03040002;
inline constexpr uint32_t kPartId = 0x03030001;
inline constexpr uint32_t kOtherPartId = 0x03030002;
inline constexpr uint32_t kMoverId = 0x03070001;
inline constexpr double kModuleLength = 250.0;

// Status words that a drive decodes into the drive states 0-7.
inline constexpr uint16_t kStatusOfState[8] = {0x0007, 0x000F, 0x0008, 0x0000, 0x0040, 0x0021, 0x0023, 0x0027};

// The commutation that owns the modules' drive records: a queue of two
// requests per module.
class FixtureCommutation final : public OnaDriveOwner {
 public:
  explicit FixtureCommutation(uint32_t modules) {
    for (uint32_t i = 0; i < modules; ++i) {
      entries.emplace_back(2);
      ModuleRequestQueue& queue = queues.emplace_back();
      queue.capacity = 2;
      queue.count.store(0);
      queue.entries = entries.back().data();
    }
  }
  void CountLineState(uint32_t, uint32_t) override {}
  OnaCommutationValue Evaluate(float, uint32_t) override { return {1.0f, 0.0f}; }
  float GetCurrentLimit() override { return 10.0f; }
  float GetCurrentScale() override { return 1.0f; }
  float GetCommutationOffset() override { return 0.0f; }
  ModuleRequestQueue* GetRequestQueue(uint16_t moduleIndex) override {
    return moduleIndex < queues.size() ? &queues[moduleIndex] : nullptr;
  }
  // The requests queued for the module so far, oldest first.
  std::vector<MoverRequest> Queued(uint16_t moduleIndex) {
    ModuleRequestQueue& queue = queues[moduleIndex];
    const uint32_t n = queue.count.load() < queue.capacity ? queue.count.load() : queue.capacity;
    return std::vector<MoverRequest>(queue.entries, queue.entries + n);
  }
  void ClearQueues() {
    for (ModuleRequestQueue& queue : queues) queue.count.store(0);
  }

  std::deque<std::vector<MoverRequest>> entries;
  std::deque<ModuleRequestQueue> queues;
};

// An Ona module: its drive record, orientation, drive-link values and
// extended range.
class OnaWorldModule final : public drivetest::DriveFixtureModule {
 public:
  OnaWorldModule(uint32_t id, FixtureCommutation& owner, uint16_t index) : drive(&owner, index) {
    objectId = id;
    typeCode = 1025;
    name = "Module" + std::to_string(id & 0xFF);
    drive.SetDataPointers(&words[0], &words[1], &words[2], &words[3]);
    drive.Attach(this, 0);
  }
  void* GetLink(uint32_t kind) override { return kind == kDriveRecordKind ? &drive : nullptr; }
  // Takes its module-table row (and keeps its own drive record).
  bool AttachRecord(uint32_t, void*) override { return true; }
  double GetLength() override { return kModuleLength; }
  double GetLowerMargin() override { return reach; }
  double GetUpperMargin() override { return reach; }
  bool IsPositionOnModule(double p) override { return -reach < p && p < kModuleLength + reach; }
  void ProcessSensors(IDumpTrigger*) override { ++sensorSteps; }
  // The reading of the scripted mover position in the module's coordinates.
  void PrepareAndConvert(OnaPositionRecord* record) override {
    if (!record || !moverAt) return;
    // A sensor that does not find the mover marks the reading unknown.
    if (lost) {
      record->inputPosition = kOnaPositionUnknown;
      return;
    }
    double p = *moverAt - trackStart;
    // On a closed track of that length the module reads the nearer way round.
    if (wrapLength > 0.0) {
      p = std::fmod(p, wrapLength);
      if (p < 0.0) p += wrapLength;
      if (p > wrapLength * 0.5) p -= wrapLength;
    }
    record->modulePosition = static_cast<float>(p);
    record->inputPosition = record->modulePosition;
  }
  uint32_t GetPolarity() override { return polarity; }
  double GetValue107() override { return 3.0; }
  double GetValue108() override { return 10.0; }
  const char* GetObjectName() override { return name.c_str(); }

  // The drive decodes driveState from then on.
  void SetDriveState(uint32_t driveState) {
    words[0] = kStatusOfState[driveState];
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) drive.UpdateStatus(nullptr);
  }

  OnaModuleDrive drive;
  uint16_t words[4] = {};
  uint32_t polarity = 1;
  double reach = 10.0;       // both margins of the extended range
  double trackStart = 0.0;   // where the scripted position is read from
  double wrapLength = 0.0;   // the closed track's length, 0 on an open one
  const double* moverAt = nullptr;
  bool lost = false;  // the sensors do not find the mover
  uint32_t sensorSteps = 0;
  std::string name;
};

class OnaMoverWorld : public coretest::UnitWorld {
 protected:
  static constexpr uint32_t kModules = 4;

  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
    const uint8_t on = 1;
    ASSERT_EQ(unit->SetObjPara(0x03080349, 1, &on, 0), QB_OK);
    if (legacy) ASSERT_EQ(unit->SetObjPara(0x0308036E, 1, &on, 0), QB_OK);
    ASSERT_EQ(ToPreop(), QB_OK);
    access = unit;
    for (uint32_t i = 0; i < kModules; ++i) {
      modules.emplace_back(0x03050001 + i, commutation, static_cast<uint16_t>(i));
      handles.emplace_back(&modules.back());
    }
    // Modules 0-2 on the track, 1-3 on the other one.
    part = MakePart(kPartId, 0, 3);
    otherPart = MakePart(kOtherPartId, 1, 3);
    ASSERT_NE(part, nullptr);
    ASSERT_NE(otherPart, nullptr);
    BuildTrack(topology, kTrackId, part);
    BuildTrack(otherTopology, kOtherTrackId, otherPart);
    OnaMover::ArmOneTimeClear();
    OnaMoverLegacy::ArmOneTimeClear();
  }
  void TearDown() override {
    for (MoverBase*& mover : movers) Finish(mover);
    movers.clear();
    DestroySystem();
    for (Core::Part* made : parts) made->Release();
    parts.clear();
    UnitWorld::TearDown();
  }

  Core::Part* MakePart(uint32_t id, uint32_t first, uint32_t count) {
    auto* made = NewComponentObject<Core::Part>();
    made->AddRef();
    parts.push_back(made);
    made->SetObjectId(id);
    made->SetObjectName(id == kPartId ? "PartA" : "PartB");
    for (uint32_t i = first; i < first + count; ++i) {
      if (made->AddModule(&handles[i]) != QB_OK) return nullptr;
      // A module answers the first part it was placed in.
      if (!modules[i].part) modules[i].part = made;
    }
    return made;
  }
  void BuildTrack(TrackTopology& track, uint32_t id, Core::Part* of) {
    track.SetTrackId(id);
    track.SetName(id == kTrackId ? "TrackA" : "TrackB");
    ASSERT_EQ(track.AddPart(of), QB_OK);
    access->GetRegistry()->AddTrack(&track);
  }

  // A mover of kTaskId in PREOP under the unit, one reference held here.
  template <typename M = OnaMover>
  M* MakeMover(uint32_t id, const char* name, QbResult expected = QB_OK, uint32_t controllerId = 0) {
    M* mover = NewComponentObject<M>();
    mover->AddRef();
    mover->SetObjectId(id);
    mover->SetObjectName(name);
    mover->SetParentId(coretest::kUnitId);
    movers.push_back(mover);
    objtest::InitListBuilder list;
    list.AddU32(Core::MoverPid::TaskObjectId, kTaskId);
    list.AddU32(Core::MoverPid::DefaultTrackId, kTrackId);
    if (controllerId) list.AddU32(Core::MoverPid::ControllerObjectId, controllerId);
    EXPECT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), expected) << name;
    return mover;
  }
  // What the unit's PREOP->SAFEOP does for the movers: one row each, then
  // the mover system over them.
  void BindRows() { access->GetMoverTable()->Initialize(access->GetRegistry()); }
  QbResult SetUpSystem() {
    BindRows();
    DestroySystem();
    system = legacy ? OnaMoverSystemLegacy::Create() : OnaMoverSystem::Create();
    return system->Initialize(access->GetRegistry(), &runtime.server);
  }
  void DestroySystem() {
    if (!system) return;
    access->GetRegistry()->moverSystem = nullptr;
    access->GetRegistry()->moverSystemLegacy = nullptr;
    system->Destroy(1);
    system = nullptr;
  }
  OnaMoverSystem& System() { return *static_cast<OnaMoverSystem*>(system); }

  // The mover's target on the modules from `first` on (count of them) at
  // position p on the first, with readings equal to the converted positions.
  void PlaceOn(OnaMover* mover, uint32_t first, uint32_t count, float p) {
    OnaTarget& target = *mover->GetTarget();
    target.Clear();
    target.ResetToModule(first, p, topology);
    for (uint32_t i = 1; i < count; ++i) target.AppendRightNeighbour(topology, p - float(i * kModuleLength));
    for (uint32_t i = 0; i < target.moduleCount; ++i)
      target.modulePositions[i].reading = target.modulePositions[i].converted;
    topology.UpdateTargetPosition(target);
    mover->SetTrackFromSystem(&topology, &target);
    mover->SetFlagActive(false);
    mover->SetFlagIncluded(true);
  }

  MoverTable& Table() { return *access->GetMoverTable(); }
  // One bit of the mover's row flags, as the cycle would set it.
  void SetFlag(MoverBase* mover, uint16_t bit, bool on) {
    uint16_t& flags = *Table().Flags(*mover->Row());
    flags = on ? uint16_t(flags | bit) : uint16_t(flags & ~bit);
  }

  void Finish(MoverBase*& mover) {
    if (!mover) return;
    uint32_t state = 0;
    mover->GetObjState(&state);
    if (state == QB_STATE_OP) EXPECT_EQ(mover->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    mover->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    EXPECT_EQ(mover->Release(), 0u);
    mover = nullptr;
  }

  bool legacy = false;
  ProcessingUnitAccess* access = nullptr;
  FixtureCommutation commutation{kModules};
  std::deque<OnaWorldModule> modules;
  std::deque<topologytest::TrackModuleHandle> handles;
  std::vector<Core::Part*> parts;
  Core::Part* part = nullptr;
  Core::Part* otherPart = nullptr;
  TrackTopology topology;
  TrackTopology otherTopology;
  std::vector<MoverBase*> movers;
  OnaMoverSystemInterface* system = nullptr;
};

}  // namespace onamovertest
