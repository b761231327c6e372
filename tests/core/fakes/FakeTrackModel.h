// A track topology, a mover and a part for tests of the processing core:
// they answer the core's views of the track model from plain fields and
// record what the core hands them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MoverTable.h"
#include "core/RepositoryObjectTable.h"
#include "core/TrackModelInterfaces.h"

namespace coretest {

using namespace QbIoKyr;

// Stands in for the track side of the core with a topology built on a module list, a mover and a
// part. The test fills plain fields, the core reads them through the virtual getters, and what the
// core passes in stays in fields the test can inspect. Binding changes where data lives: the mover
// then answers from the row its handle names, and the part's bytes are copied into the record.
// Task id and part bytes must therefore be set before binding.
class FakeTrackTopology : public TrackTopologyInterface {
 public:
  uint32_t trackId = 0;
  double offset = 0.0;
  double length = 0.0;
  uint32_t polarity = 1;
  bool closed = false;
  std::vector<IMotorModule*> modules;
  uint32_t reservedCapacity = 0;
  uint32_t detectionValue = 1;

  uint32_t GetTrackId() override { return trackId; }
  double GetOffset() override { return offset; }
  double GetLength() override { return length; }
  uint32_t GetPolarity() override { return polarity; }
  bool IsClosed() override { return closed; }
  // The capacity only grows, while the value is the latest one: calls with (8, 1) and then (4, 2)
  // leave reservedCapacity at 8 and detectionValue at 2.
  void ReserveDetectionCandidates(uint32_t capacity, uint32_t value) override {
    if (capacity > reservedCapacity) reservedCapacity = capacity;
    detectionValue = value;
  }
  uint32_t GetModuleCount() override { return static_cast<uint32_t>(modules.size()); }
  IMotorModule* ModuleAt(uint32_t index) override { return index < modules.size() ? modules[index] : nullptr; }
  // The module count doubles as the answer for no neighbour and for an index out of range. With
  // three modules, index 0 gives 2 on a closed track and 3 on an open one.
  uint32_t PreviousModuleIndex(uint32_t index) override {
    const uint32_t n = GetModuleCount();
    if (index >= n) return n;
    if (index > 0) return index - 1;
    return closed ? n - 1 : n;
  }
  // With three modules, index 2 gives 0 when closed and 3 when open. The only module of a closed
  // track is its own neighbour.
  uint32_t NextModuleIndex(uint32_t index) override {
    const uint32_t n = GetModuleCount();
    if (index >= n) return n;
    if (index + 1 < n) return index + 1;
    return closed ? 0 : n;
  }
};

// Copies its task id into its row when bound and from then on answers from
// the row, as the movers do.
class FakeMover final : public MoverInterface {
 public:
  uint32_t objectId = 0;
  uint32_t taskObjectId = 0;
  uint32_t detectedId = 0;
  MoverHandle* handle = nullptr;
  uint32_t bindCount = 0;

  uint32_t GetTaskObjectId() override { return handle ? *handle->table->TaskObjectId(*handle) : taskObjectId; }
  uint32_t GetDetectedId() override { return detectedId; }
  // Keeps the pointer and not a copy, so the handle must outlive the mover's use of it; bindCount
  // shows a test whether a row was bound again.
  void BindRow(MoverHandle* h) override {
    handle = h;
    ++bindCount;
    h->table->SetTaskObjectId(*h, taskObjectId);
  }
  uint32_t GetObjectId() override { return objectId; }
  double GetActPosition() override { return handle ? handle->table->ServolinInput(*handle)->ActPosition : 0.0; }
  MoverPositionState* GetPositionState() override { return handle ? handle->table->PositionState(*handle) : nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  OnaTarget* GetOnaTarget() override { return nullptr; }
};

class FakePartModel final : public PartInterface {
 public:
  uint32_t partId = 0;
  uint32_t number = 0;
  uint8_t parameter3080260[12] = {};  // the part's own copy until a record is bound
  PartRecord* record = nullptr;
  ObjectLogger* logger = nullptr;
  ObjectRegistry* registry = nullptr;
  std::vector<StateCounter8*> stateSources;

  uint32_t GetPartId() override { return partId; }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t n) override { number = n; }
  uint32_t GetGlobalNumber() override { return number; }
  void BindRecord(PartRecord* r) override {
    record = r;
    std::memcpy(r->bytes, parameter3080260, sizeof parameter3080260);
  }
  void SetMessageLogger(ObjectLogger* l) override { logger = l; }
  void SetRegistry(ObjectRegistry* r) override { registry = r; }
  void AddStateSource(StateCounter8* source) override {
    // Null sources are dropped, but a source added twice is kept twice.
    if (source) stateSources.push_back(source);
  }
  float GetStartGap() override { return startGap; }
  float GetEndGap() override { return endGap; }
  void SortModules() override { ++sorts; }
  bool CheckModuleOrder() override { return orderConsistent; }
  void StepResetRequest() override { ++resetSteps; }
  void UpdateState() override { ++stateUpdates; }

  float startGap = 0.0f;
  float endGap = 0.0f;
  bool orderConsistent = true;
  uint32_t sorts = 0;
  uint32_t resetSteps = 0;
  uint32_t stateUpdates = 0;
};

}  // namespace coretest
