// ModuleTable: the structure-of-arrays store of the live and configured
// values of every motor module, one row per module of the object registry's
// module list, in that order.
//
// Built once per start-up by Initialize, after the registry's module list has
// its final order; a repeated start-up rebuilds it from empty. Each module
// gets a ModuleHandle {table, row, task ordinal} when its row is bound, keeps
// a pointer to it and reads and writes its values through the accessors
// below, which are plain address arithmetic: column start + row.
//
// The processing lines read the {task object id, range} pairs to find the
// rows of their task. GroupByNetId and MarkGroupLeaders order the modules by
// EtherCAT device and name each row's group leader.
//
// Concurrency: in the cycle each task touches only the rows of its ranges,
// without locks. StatusWord is the exception: its bits are changed from
// several tasks and contexts, so every change is one atomic OR or AND of the
// word (SetStatusBits, ClearStatusBits); readers load the whole word.
#pragma once

#include <cstdint>

#include "core/ModuleDataRecord.h"
#include "core/ProcessingRange.h"
#include "core/TableColumn.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

class ModuleTable;
class ObjectRegistry;
class ModuleDataStore;
class ModuleDataCallback;

struct ModuleHandle {
  ModuleTable* table;
  uint32_t row;
  uint32_t taskOrdinal;
};
static_assert(sizeof(ModuleHandle) == 16);

// Bits of a module's StatusWord. Bits 0x0004 and 0x1000-0x8000 are unused.
namespace ModuleStatus {
inline constexpr uint16_t DataReceived = 0x0001;       // the terminal's module data arrived
inline constexpr uint16_t TeachingValid = 0x0002;
inline constexpr uint16_t DriveLinked = 0x0008;
inline constexpr uint16_t IdentityApplied = 0x0010;
inline constexpr uint16_t GroupLeader = 0x0020;        // written by this table
inline constexpr uint16_t GroupStart = 0x0040;         // the module's configured group-start flag
inline constexpr uint16_t CorrectionEnabled = 0x0080;
inline constexpr uint16_t EvaluationEnabled = 0x0100;
inline constexpr uint16_t ScoreScaling = 0x0200;
inline constexpr uint16_t TeachingRunning = 0x0400;
inline constexpr uint16_t Revision18 = 0x0800;         // applied identity's revision key >= 18
inline constexpr uint16_t Ready = DriveLinked | IdentityApplied;
}  // namespace ModuleStatus

// Bit of DriveTerminalWord that extends a device's group past the module.
inline constexpr uint16_t kDriveWordContinuesGroup = 0x0040;

// The 6-byte AMS NetId of an EtherCAT device.
struct EtherCatNetIdBytes {
  uint8_t bytes[6];
};
static_assert(sizeof(EtherCatNetIdBytes) == 6);

// What a module's parameter pointers point into when the processing unit
// asks for status records: module number (row + 1), type code and two flag
// bytes that only the parameter pointers write.
struct IdentificationRecord {
  uint32_t moduleNumber = 0;   // parameter 0x3080227
  uint32_t typeCode = 0;       // parameter 0x3080308
  uint8_t groupLeaderFlag = 0; // parameter 0x308033B
  uint8_t groupStartFlag = 0;  // parameter 0x308033C
  uint8_t reserved[2] = {};
};
static_assert(sizeof(IdentificationRecord) == 12);

class ModuleTable {
 public:
  static constexpr uint16_t kNoTask = kNoTaskOrdinal;

  ModuleTable() = default;
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;
  // Lets its modules go first (Release).
  ~ModuleTable();

  // One row per registry module, each bound to its module; registers the
  // table with the registry. Starts from an empty table every time.
  void Initialize(ObjectRegistry* registry);

  // Empties the table: every module still bound to one of its rows is
  // detached first (IMotorModule::AttachRecord kind 2 with null) and
  // answers from its configuration record again, so that no module keeps a
  // row past its table. The unit's PREOP->INIT, a failed or undone start-up
  // and the table's end run it; Initialize does it before new rows replace
  // the old ones.
  void Release();
  // A module that lets go of its row itself (its end): the table no longer
  // counts it as bound. Nothing when the row names another module.
  void ForgetModule(const ModuleHandle& handle, const IMotorModule* module);
  // The module bound to the row, or null.
  IMotorModule* BoundModule(uint32_t row) const { return row < modules_.Size() ? modules_[row] : nullptr; }

  // The task's index in the task list; kNoTask when absent.
  uint16_t FindTaskOrdinal(uint32_t taskObjectId) const;

  // Operating mode 0, once every I/O processing unit reports its modules
  // ready: orders all rows by (NetId, drive terminal port) into AddressOrder
  // and marks the leader of each group. Does nothing while a unit is not ready.
  void GroupByNetId();
  // The master line's call after barrier 1, every cycle of operating mode 0:
  // the grouping above runs once, in the first cycle in which every I/O
  // processing unit reports its modules ready (each unit sets its flag in
  // its own input step, before barrier 1), and not again until the table is
  // rebuilt. It writes rows of every task, which is why only the master
  // line runs it. True once the rows are grouped.
  bool GroupByNetIdOnce();
  bool IsGrouped() const { return grouped_; }

  // Operating modes 1 and 2: marks the flagged rows of the given ranges as
  // leaders (the first row of the first range when none is flagged) and
  // names each row's leader. Touches only the rows of the ranges.
  void MarkGroupLeaders(const SdkVector<ProcessingRange>& ranges);

  bool IsInitialized() const { return initialized_; }
  bool HasIdentificationRecords() const { return !identification_.Empty(); }
  uint32_t RowCount() const { return static_cast<uint32_t>(handles_.Size()); }
  ObjectRegistry* Registry() const { return registry_; }
  const SdkVector<uint32_t>& TaskList() const { return tasks_; }
  // Pairs grouped by task in task-list order, ascending rows within a task.
  const SdkVector<TaskRange>& Ranges() const { return ranges_; }
  ModuleHandle* Handle(uint32_t row) { return &handles_[row]; }

  // --- column accessors: a pointer to the handle's row element.
  uint16_t* ContextId(const ModuleHandle& h) { return &contextId_[h.row]; }
  uint16_t* DriveTerminalPort(const ModuleHandle& h) { return &driveTerminalPort_[h.row]; }
  uint16_t* EncoderTerminalPort(const ModuleHandle& h) { return &encoderTerminalPort_[h.row]; }
  uint16_t* DriveTerminalWord(const ModuleHandle& h) { return &driveTerminalWord_[h.row]; }
  uint16_t* GroupLeaderRow(const ModuleHandle& h) { return &groupLeaderRow_[h.row]; }
  uint16_t* AddressOrder(const ModuleHandle& h) { return &addressOrder_[h.row]; }
  // Read through ReadStatusWord and change through Set/ClearStatusBits.
  uint16_t* StatusWord(const ModuleHandle& h) { return &statusWord_[h.row]; }
  uint32_t* PositionIndex(const ModuleHandle& h) { return &positionIndex_[h.row]; }
  uint32_t* LineIndex(const ModuleHandle& h) { return &lineIndex_[h.row]; }
  uint32_t* DriveObjectId(const ModuleHandle& h) { return &driveObjectId_[h.row]; }
  uint32_t* EncoderObjectId(const ModuleHandle& h) { return &encoderObjectId_[h.row]; }
  uint32_t* LypTerminalObjectId(const ModuleHandle& h) { return &lypTerminalObjectId_[h.row]; }
  uint32_t* TaskObjectId(const ModuleHandle& h) { return &taskObjectId_[h.row]; }
  uint8_t* EtherCatNetId(const ModuleHandle& h) { return etherCatNetId_[h.row].bytes; }
  float* Pid3080221(const ModuleHandle& h) { return &pid3080221_[h.row]; }
  double* Pid308028B(const ModuleHandle& h) { return &pid308028B_[h.row]; }
  double* Offset(const ModuleHandle& h) { return &offset_[h.row]; }
  double* Scaling(const ModuleHandle& h) { return &scaling_[h.row]; }
  double* InverseScaling(const ModuleHandle& h) { return &inverseScaling_[h.row]; }
  ModuleIdentity* DriveConfigIdentity(const ModuleHandle& h) { return &driveConfigIdentity_[h.row]; }
  ModuleIdentity* DriveOnlineIdentity(const ModuleHandle& h) { return &driveOnlineIdentity_[h.row]; }
  ModuleIdentity* EncoderConfigIdentity(const ModuleHandle& h) { return &encoderConfigIdentity_[h.row]; }
  ModuleIdentity* EncoderOnlineIdentity(const ModuleHandle& h) { return &encoderOnlineIdentity_[h.row]; }
  ModuleDataRecord* DataRecord(const ModuleHandle& h) { return &dataRecord_[h.row]; }
  // Only while HasIdentificationRecords.
  IdentificationRecord* Identification(const ModuleHandle& h) { return &identification_[h.row]; }

  // --- StatusWord, changed one atomic read-modify-write at a time.
  void SetStatusBits(const ModuleHandle& h, uint16_t bits);
  void ClearStatusBits(const ModuleHandle& h, uint16_t bits);
  uint16_t ReadStatusWord(const ModuleHandle& h) const;

 private:
  // Each registry module's task id by row, and each task once in order of
  // first appearance.
  void CollectTaskIds(SdkVector<uint32_t>& taskOfRow, SdkVector<uint32_t>& tasks) const;
  // Every column new and of n rows (the identification column only when
  // asked), or, when memory runs out, every column as it was.
  void Resize(uint64_t n, bool identification);
  // Gives every row its handle and binds its module, in the order of the ranges.
  void BindRows(const SdkVector<uint32_t>& taskOfRow);
  // Detaches every module still bound to a row.
  void DetachModules();
  void FillIdentificationRecords();
  bool AllUnitsReady() const;
  void GroupRows();
  void SetStatusBitsOfRow(uint32_t row, uint16_t bits);
  uint16_t StatusOfRow(uint32_t row) const;
  bool NetIdOrder(uint16_t a, uint16_t b) const;
  bool SameNetId(uint32_t row, const EtherCatNetIdBytes& id) const;
  bool TableStatusRecordsEnabled() const;
  uint64_t RegistryModuleCount() const;
  IMotorModule* RegistryModule(uint64_t index) const;

  ObjectRegistry* registry_ = nullptr;
  SdkVector<uint32_t> tasks_;
  SdkVector<TaskRange> ranges_;
  TableColumn<ModuleHandle> handles_;
  // The module each row was bound to, until it is detached or lets go.
  TableColumn<IMotorModule*> modules_;
  TableColumn<uint16_t> contextId_;
  TableColumn<uint16_t> driveTerminalPort_;
  TableColumn<uint16_t> encoderTerminalPort_;
  TableColumn<uint16_t> driveTerminalWord_;
  TableColumn<uint16_t> groupLeaderRow_;
  TableColumn<uint16_t> addressOrder_;
  TableColumn<uint16_t> statusWord_;
  TableColumn<uint32_t> positionIndex_;
  TableColumn<uint32_t> lineIndex_;
  TableColumn<uint32_t> driveObjectId_;
  TableColumn<uint32_t> encoderObjectId_;
  TableColumn<uint32_t> lypTerminalObjectId_;
  TableColumn<uint32_t> taskObjectId_;
  TableColumn<EtherCatNetIdBytes> etherCatNetId_;
  TableColumn<float> pid3080221_;
  TableColumn<double> pid308028B_;
  TableColumn<double> offset_;
  TableColumn<double> scaling_;
  TableColumn<double> inverseScaling_;
  TableColumn<ModuleIdentity> driveConfigIdentity_;
  TableColumn<ModuleIdentity> driveOnlineIdentity_;
  TableColumn<ModuleIdentity> encoderConfigIdentity_;
  TableColumn<ModuleIdentity> encoderOnlineIdentity_;
  TableColumn<ModuleDataRecord> dataRecord_;
  TableColumn<IdentificationRecord> identification_;
  bool initialized_ = false;
  bool grouped_ = false;  // the master line's, after the table is built
};

}  // namespace QbIoKyr
