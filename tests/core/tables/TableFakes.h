// Fakes for the table tests: a module that binds its row the way a module
// does, an I/O processing unit with a readiness answer, a logger that counts
// what it is handed without allocating, and a registry set-up.
#pragma once

#include <cstdint>
#include <deque>
#include <iomanip>
#include <ostream>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeTrackModel.h"
#include "framework/messages/ObjectLogger.h"

namespace coretest {

using namespace QbIoKyr;

// Copies its configured task id into its row when bound and from then on
// answers from the row, as the module classes do.
class TableModule final : public FakeMotorModule {
 public:
  uint32_t taskId = 0;
  uint32_t typeCode = 0;
  uint16_t controlWord = 0;
  uint16_t statusWord = 0;
  double value107 = 0.0;
  double value108 = 0.0;
  ModuleHandle* handle = nullptr;
  uint32_t attachCount = 0;

  uint32_t GetTaskObjectId() override { return handle ? *handle->table->TaskObjectId(*handle) : taskId; }
  bool AttachRecord(uint32_t kind, void* record) override {
    if (kind != 2) return false;
    handle = static_cast<ModuleHandle*>(record);
    ++attachCount;
    *handle->table->TaskObjectId(*handle) = taskId;
    handle->table->DataRecord(*handle)->module = this;
    return true;
  }
  uint32_t GetGlobalNumber() override { return handle ? handle->row + 1 : 0; }
  uint32_t GetTypeCode() override { return typeCode; }
  uint16_t GetDriveControlWord() override { return controlWord; }
  uint16_t GetDriveStatusWord() override { return statusWord; }
  double GetValue107() override { return value107; }
  double GetValue108() override { return value108; }
};

class FakeIoUnit final : public IoProcessingInterface {
 public:
  bool ready = true;

  void Destroy(uint32_t) override {}
  ProcessImageRegistry* GetProcessImageRegistry() override { return nullptr; }
  bool AreModulesReady() override { return ready; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return nullptr; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  void SetRegistry(ObjectRegistry*) override {}
  ProcessingLineInterface* GetLine() override { return nullptr; }
  void SetLine(ProcessingLineInterface*) override {}
  void AddModule(IMotorModule*) override {}
  bool RemoveModule(IMotorModule*) override { return false; }
  void CycleInput(uint16_t, const SdkVector<uint32_t>*) override {}
  void CycleOutput(uint16_t, const SdkVector<uint32_t>*) override {}
  void ClearModules() override {}
};

// Counts reports by id and kind in fixed slots, so it can sit inside an
// allocation scope.
class CountingLogger final : public ObjectLogger {
 public:
  static constexpr uint32_t kSlots = 16;
  struct Entry {
    uint32_t id;
    uint32_t kind;
  };
  Entry entries[kSlots] = {};
  uint32_t count = 0;

  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override {
    if (count < kSlots) entries[count] = Entry{message.GetId(), message.GetKind()};
    ++count;
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}
};

// A registry with its configuration block and the objects it lists.
struct TableWorld {
  KyrConfigBlock config;
  ObjectRegistry registry;
  std::deque<TableModule> modules;
  std::deque<FakeMover> movers;
  std::deque<FakeIoUnit> ioUnits;

  TableWorld() { registry.config = &config; }

  TableModule& AddModule(uint32_t taskId, uint32_t objectId = 0) {
    TableModule& module = modules.emplace_back();
    module.taskId = taskId;
    module.objectId = objectId ? objectId : 0x03010000u + static_cast<uint32_t>(modules.size());
    registry.AddModule(&module);
    return module;
  }

  FakeMover& AddMover(uint32_t taskId, uint32_t objectId = 0) {
    FakeMover& mover = movers.emplace_back();
    mover.taskObjectId = taskId;
    mover.objectId = objectId ? objectId : 0x04010000u + static_cast<uint32_t>(movers.size());
    registry.AddMover(&mover);
    return mover;
  }

  FakeIoUnit& AddIoUnit(bool ready) {
    FakeIoUnit& unit = ioUnits.emplace_back();
    unit.ready = ready;
    registry.AddIoProcessingUnit(&unit);
    return unit;
  }
};

inline constexpr uint32_t A = 0x02010010, B = 0x02010020, C = 0x02010030;

struct RangeCase {
  const char* name;
  std::vector<uint32_t> taskOfRow;
  std::vector<uint32_t> tasks;
  std::vector<TaskRange> ranges;
};

// Shared with the mover table test: the same runs give the same pairs.
inline const std::vector<RangeCase>& RangeCases() {
  static const std::vector<RangeCase> cases = {
      {"none", {}, {}, {}},
      {"one row", {A}, {A}, {{A, 0x00000000}}},
      {"A in 0-2 and 5, B in 3-4", {A, A, A, B, B, A}, {A, B}, {{A, 0x00020000}, {A, 0x00050005}, {B, 0x00040003}}},
      {"alternating", {A, B, A, B}, {A, B},
       {{A, 0x00000000}, {A, 0x00020002}, {B, 0x00010001}, {B, 0x00030003}}},
      {"first appearance orders the tasks", {B, B, A, A, C}, {B, A, C},
       {{B, 0x00010000}, {A, 0x00030002}, {C, 0x00040004}}},
      {"one task", {C, C, C}, {C}, {{C, 0x00020000}}},
  };
  return cases;
}

inline std::vector<TaskRange> RangesOf(const SdkVector<TaskRange>& ranges) {
  return std::vector<TaskRange>(ranges.begin(), ranges.end());
}

}  // namespace coretest

namespace QbIoKyr {

inline bool operator==(const TaskRange& a, const TaskRange& b) {
  return a.taskObjectId == b.taskObjectId && a.range == b.range;
}

inline void PrintTo(const TaskRange& r, std::ostream* os) {
  *os << "{0x" << std::hex << r.taskObjectId << ", 0x" << std::setw(8) << std::setfill('0') << r.range << std::dec << "}";
}

}  // namespace QbIoKyr
