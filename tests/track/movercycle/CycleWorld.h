// Movers of a processing unit in a stand-in runtime, bound to rows of the
// unit's mover table and placed on a track of drive-layer modules: each
// module has its own mover list, its drive areas and its record of a set of
// module position tables, so that a test writes a module's status word and
// the mover sees the decoded drive state. The track is a real topology of
// one part holding all modules, filed in the unit's registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/ObjectRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeTrackModel.h"
#include "core/fakes/UnitWorld.h"
#include "framework/object/InitListBuilder.h"
#include "signals/MoverList.h"
#include "signals/drive/DriveFixtures.h"
#include "track/ModulePositionTables.h"
#include "track/Mover.h"
#include "track/MoverSupport.h"
#include "track/StateCounter6.h"
#include "track/TrackTopology.h"
#include "track/topology/TrackModules.h"

namespace cycletest {

using namespace QbIoKyr;
using Core::Mover;
using Core::MoverBase;

inline constexpr uint32_t kTaskId = 0x02010010;
inline constexpr uint32_t kTrackId = 0x03040001;
inline constexpr uint32_t kPartId = 0x03030001;
inline constexpr double kModuleLength = 250.0;

// Status words that the drives decode into the drive states 0-7.
inline constexpr uint16_t kStatusOfState[8] = {0x0007, 0x000F, 0x0008, 0x0000, 0x0040, 0x0021, 0x0023, 0x0027};

// A drive-layer module with a mover list, a length and names.
class CycleModule final : public drivetest::DriveFixtureModule {
 public:
  explicit CycleModule(uint32_t id) {
    objectId = id;
    name = "Module" + std::to_string(id & 0xFF);
    driveName = "Drive" + std::to_string(id & 0xFF);
  }
  MoverList* GetMoverList() override { return &list; }
  double GetLength() override { return length; }
  double GetColumn16() override { return gap; }
  bool IsPositionOnModule(double p) override { return -10.0 < p && p < length + 10.0; }
  const char* GetObjectName() override { return name.c_str(); }
  const char* GetDriveName() override { return driveName.c_str(); }

  std::vector<MoverInterface*> Listed() {
    MoverInterface* entries[16] = {};
    const uint32_t n = list.CopyEntries(entries, 16);
    return std::vector<MoverInterface*>(entries, entries + (n < 16 ? n : 16));
  }

  double length = kModuleLength;
  double gap = 0.0;  // room on the track before the module
  std::string name;
  std::string driveName;
  MoverList list{MoverList::kStandardCapacity};
};

// A placement on module index `module`, at position p on that module; the
// track and part positions are the same (one part from 0, no gaps).
inline MoverPositionState StateAt(uint32_t module, double p, uint32_t partId = kPartId) {
  MoverPositionState state;
  state.trackId = kTrackId;
  state.currentModuleIndex = module;
  state.neighbourModuleIndex = module;
  state.partModuleIndex = module;
  state.partPosition = module * kModuleLength + p;
  state.trackPosition = state.partPosition;
  state.current.position = p;
  state.partInfo.partObjectId = partId;
  state.partInfo.partLength = 3 * kModuleLength;
  state.valid = 1;
  return state;
}

class CycleWorld : public coretest::UnitWorld {
 protected:
  static constexpr uint32_t kModules = 3;

  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
    ASSERT_EQ(ToPreop(), QB_OK);
    access = unit;
    for (uint32_t i = 0; i < kModules; ++i) {
      modules.emplace_back(0x03050001 + i);
      if (i < moduleGaps.size()) modules.back().gap = moduleGaps[i];
    }
    for (CycleModule& module : modules) {
      moduleRegistry.AddModule(&module);
      handles.emplace_back(&module);
      areas.emplace_back();
    }
    part = MakePart(kPartId, 0, kModules);
    ASSERT_NE(part, nullptr);
    BuildTrack(topology, kTrackId, part, false);
    tables = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    tables->ResizeTaskRecords(2);
    ASSERT_EQ(tables->Initialize(&moduleRegistry), QB_OK);
    for (uint32_t i = 0; i < kModules; ++i) drivetest::LinkDrive(*tables->DriveAt(i), modules[i], areas[i], 0);
  }
  void TearDown() override {
    for (Mover*& mover : movers) Finish(mover);
    movers.clear();
    tables->Destroy(1);
    for (Core::Part* made : parts) made->Release();
    parts.clear();
    UnitWorld::TearDown();
  }

  // A part of the modules first .. first + count - 1, in that order.
  Core::Part* MakePart(uint32_t id, uint32_t first, uint32_t count) {
    auto* made = NewComponentObject<Core::Part>();
    made->AddRef();
    parts.push_back(made);
    made->SetObjectId(id);
    made->SetObjectName("Part");
    for (uint32_t i = first; i < first + count; ++i) {
      if (made->AddModule(&handles[i]) != QB_OK) return nullptr;
    }
    return made;
  }
  // A track of the part, filed in the unit's registry under its id.
  void BuildTrack(TrackTopology& track, uint32_t id, Core::Part* of, bool closed) {
    track.SetTrackId(id);
    track.ClosedFlag() = closed ? 1 : 0;
    ASSERT_EQ(track.AddPart(of), QB_OK);
    access->GetRegistry()->AddTrack(&track);
  }

  // A mover of kTaskId in PREOP under the unit, one reference held here.
  Mover* MakeMover(uint32_t id, const char* name) {
    Mover* mover = NewComponentObject<Mover>();
    mover->AddRef();
    mover->SetObjectId(id);
    mover->SetObjectName(name);
    mover->SetParentId(coretest::kUnitId);
    movers.push_back(mover);
    objtest::InitListBuilder list;
    list.AddU32(Core::MoverPid::TaskObjectId, kTaskId);
    EXPECT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK) << name;
    return mover;
  }
  // What the unit's PREOP->SAFEOP does for the movers: one row each.
  void BindRows() { access->GetMoverTable()->Initialize(access->GetRegistry()); }
  // One bound mover, placed and included, at p on module `module`.
  Mover* PlacedMover(uint32_t module, double p, uint32_t id = 0x03070001, const char* name = "Mover1") {
    Mover* mover = MakeMover(id, name);
    BindRows();
    mover->PlaceOnTrack(&topology, StateAt(module, p));
    mover->SetFlagIncluded(true);
    return mover;
  }

  // The module's drive decodes driveState from then on.
  void SetDriveState(uint32_t module, uint32_t driveState) {
    areas[module].status = kStatusOfState[driveState];
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) tables->DriveAt(module)->UpdateStatus(nullptr);
    ASSERT_EQ(tables->DriveAt(module)->DriveState(), driveState);
  }
  void SetAllDriveStates(uint32_t driveState) {
    for (uint32_t i = 0; i < kModules; ++i) SetDriveState(i, driveState);
  }

  void Finish(Mover*& mover) {
    if (!mover) return;
    uint32_t state = 0;
    mover->GetObjState(&state);
    if (state == QB_STATE_OP) {
      EXPECT_EQ(mover->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    }
    EXPECT_EQ(mover->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(mover->Release(), 0u);
    mover = nullptr;
  }

  MoverTable& Table() { return *access->GetMoverTable(); }
  uint32_t& DriveErrorCount(Mover* mover) { return *Table().DriveErrorCounts(*mover->Row()); }

  ProcessingUnitAccess* access = nullptr;
  std::deque<CycleModule> modules;
  std::deque<drivetest::DriveAreas> areas;
  ObjectRegistry moduleRegistry;
  ModulePositionTables* tables = nullptr;
  // Gaps before the modules, set by a fixture before SetUp; none by default.
  std::vector<double> moduleGaps;
  std::deque<topologytest::TrackModuleHandle> handles;
  std::vector<Core::Part*> parts;
  Core::Part* part = nullptr;
  TrackTopology topology;
  coretest::CapturingLogger logger;
  std::vector<Mover*> movers;
};

}  // namespace cycletest
