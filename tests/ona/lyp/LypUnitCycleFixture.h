// A track of three 250 mm modules (LYP, LYP, standard) in one part with its
// topology, and movers with base units placed on it: what the base-unit
// cycle's tests run on.
#pragma once

#include <memory>
#include <vector>

#include "core/ProcessingRange.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "framework/task/TaskInfo.h"
#include "ona/LypFrameLayer.h"
#include "ona/lyp/LypSystemsFixture.h"
#include "track/TrackTopology.h"

namespace lyptest {

constexpr uint32_t kFirstMover = 0x03040001;

class UnitCycle : public LypSystemsTest {
 protected:
  // Modules 0 and 1 of type 16, module 2 of type 2, one part; n movers with
  // a unit each (priorities as given, else 0).
  void Build(uint32_t n, std::vector<uint16_t> priorities = {}, uint32_t capacity = 8,
             std::vector<uint32_t> unitTasks = {}, uint32_t secondModuleTask = kTask1) {
    for (uint32_t type : {16u, 16u, 2u}) {
      FakeLypModule& m = AddModule(type, modules.size() == 1 ? secondModuleTask : kTask1);
      m.capacity = capacity;
      lists.push_back(std::make_unique<MoverList>(16));
      m.moverList = lists.back().get();
    }
    AddPart({modules[0].get(), modules[1].get(), modules[2].get()});
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t t = i < unitTasks.size() ? unitTasks[i] : kTask1;
      AddMover(kFirstMover + i, t);
      AddUnit(t, kFirstMover + i, i < priorities.size() ? priorities[i] : 0);
    }
    BuildTables();
    ASSERT_EQ(topology.AddPart(parts[0]), QB_OK);
    ASSERT_EQ(StartUp(), QB_OK);
    for (uint32_t i = 0; i < 2; ++i) {
      LypModuleInternal* r = moduleSystem->Record(i);
      r->status = &io[i].status;
      r->control = &io[i].control;
    }
    ranges.PushBack(MakeProcessingRange(0, n ? n - 1 : 0));
    moduleRanges.PushBack(MakeProcessingRange(0, 1));
    task.cycleTimeUs = 250;
    task.cycleTimeSeconds = 0.00025f;
  }
  // Mover i at track position t, linked to the module under it and its
  // neighbours, listed on that module, with a valid position.
  void Place(uint32_t i, double t) {
    const uint32_t row = moverTable.FindRowByMoverId(kFirstMover + i);
    ASSERT_NE(row, MoverTable::kNoRow);
    MoverHandle& h = *moverTable.Handle(row);
    const uint32_t k = t < 250.0 ? 0 : t < 500.0 ? 1 : 2;
    ModuleNeighbourhood& links = *moverTable.DriveLinks(h);
    links.module = modules[k].get();
    links.index = k;
    links.previousModule = k > 0 ? modules[k - 1].get() : nullptr;
    links.previousIndex = k > 0 ? k - 1 : 3;
    links.nextModule = k < 2 ? modules[k + 1].get() : nullptr;
    links.nextIndex = k < 2 ? k + 1 : 3;
    moverTable.SetTrackTopology(h, &topology);
    moverTable.ServolinInput(h)->ActTrackPosition = t;
    moverTable.PositionState(h)->valid = 1;
    *moverTable.Flags(h) &= static_cast<uint16_t>(~MoverFlags::PositionNotValid);
    lists[k]->PushBack(movers[i].get());
  }
  void Cycle() {
    ++task.valueA;
    moduleSystem->ClearReceiveFlags(0, &moduleRanges);
    baseUnits->CycleRanges(&task, &ranges);
  }
  uint32_t Queued(uint32_t lypModule) { return QueuedRequests(*moduleSystem->Queue(lypModule)); }
  const LypRequest& Entry(uint32_t lypModule, uint32_t i) { return moduleSystem->Queue(lypModule)->entries[i]; }

  struct Io {
    uint16_t status, control;
  } io[2] = {};
  std::vector<std::unique_ptr<MoverList>> lists;
  TrackTopology topology;
  SdkVector<ProcessingRange> ranges;        // of the units
  SdkVector<ProcessingRange> moduleRanges;  // of the two LYP modules
  TaskInfo task;
};

}  // namespace lyptest
