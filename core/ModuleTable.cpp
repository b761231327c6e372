/*
 * Keeps one value column per module property, all of equal length and indexed by the same row, and
 * ties each registry module to its row through a handle. Initialize collects the task ids,
 * replaces the columns, then binds the modules; grouping comes afterwards and writes the leader
 * rows and leader bits. Modules hold the address of their handle, so they are detached before the
 * columns are replaced or emptied. Status words are accessed atomically because several tasks
 * change them.
 */
#include "core/ModuleTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingLineInterfaces.h"

namespace QbIoKyr {

namespace {
// IMotorModule::AttachRecord kind of a module-table row.
constexpr uint32_t kModuleTableRecordKind = 2;
}  // namespace

ModuleTable::~ModuleTable() { Release(); }

void ModuleTable::DetachModules() {
  for (uint64_t row = 0; row < modules_.Size(); ++row) {
    IMotorModule* module = modules_[row];
    if (!module) continue;
    // The row is cleared before the module is called, so a ForgetModule arriving during the detach
    // finds no match and does nothing.
    modules_[row] = nullptr;
    // A module bound into another table since keeps that row.
    if (module->GetLink(kModuleTableRecordKind) == &handles_[row]) module->AttachRecord(kModuleTableRecordKind, nullptr);
  }
}

void ModuleTable::Release() {
  DetachModules();
  // The accessors index by row without a bounds check, so a new column has to be listed both here
  // and in Resize to keep all lengths equal.
  ResizeTogether([&](auto&& visit) {
    visit(handles_, 0);
    visit(modules_, 0);
    visit(contextId_, 0);
    visit(driveTerminalPort_, 0);
    visit(encoderTerminalPort_, 0);
    visit(driveTerminalWord_, 0);
    visit(groupLeaderRow_, 0);
    visit(addressOrder_, 0);
    visit(statusWord_, 0);
    visit(positionIndex_, 0);
    visit(lineIndex_, 0);
    visit(driveObjectId_, 0);
    visit(encoderObjectId_, 0);
    visit(lypTerminalObjectId_, 0);
    visit(taskObjectId_, 0);
    visit(etherCatNetId_, 0);
    visit(pid3080221_, 0);
    visit(pid308028B_, 0);
    visit(offset_, 0);
    visit(scaling_, 0);
    visit(inverseScaling_, 0);
    visit(driveConfigIdentity_, 0);
    visit(driveOnlineIdentity_, 0);
    visit(encoderConfigIdentity_, 0);
    visit(encoderOnlineIdentity_, 0);
    visit(dataRecord_, 0);
    visit(identification_, 0);
  });
  tasks_.Clear();
  ranges_.Clear();
  registry_ = nullptr;
  initialized_ = false;
  grouped_ = false;
}

// The handle counts only if it belongs to this table, its row exists and the row still names this
// module. Clearing the row keeps a later DetachModules from calling a module that has ended.
void ModuleTable::ForgetModule(const ModuleHandle& handle, const IMotorModule* module) {
  if (handle.table != this || handle.row >= modules_.Size() || modules_[handle.row] != module) return;
  modules_[handle.row] = nullptr;
}

void ModuleTable::Initialize(ObjectRegistry* registry) {
  // Cleared first and set again as the last step, so a start-up that raises midway leaves the
  // table marked as not initialized.
  initialized_ = false;
  grouped_ = false;
  registry_ = registry;
  if (registry_) registry_->moduleTable = this;
  // Everything the new rows need is gathered before they replace the old
  // ones: a bound module answers its task from its row, and a start-up that
  // runs out of memory must leave those rows readable. The lists are new
  // each time, so a repeated start-up cannot double the ranges.
  SdkVector<uint32_t> taskOfRow;
  SdkVector<uint32_t> tasks;
  SdkVector<TaskRange> ranges;
  CollectTaskIds(taskOfRow, tasks);
  ranges.Reserve(tasks.Size());
  ComputeTaskRanges(taskOfRow, tasks, ranges);
  // The modules of the old rows let go of them before the rows go.
  DetachModules();
  Resize(taskOfRow.Size(), TableStatusRecordsEnabled());
  // BindRows reads tasks_ to derive each handle's task ordinal, so the new list must be in place
  // before it runs.
  tasks_ = std::move(tasks);
  ranges_ = std::move(ranges);
  BindRows(taskOfRow);
  if (HasIdentificationRecords()) FillIdentificationRecords();
  initialized_ = true;
}

uint16_t ModuleTable::FindTaskOrdinal(uint32_t taskObjectId) const {
  return FindTaskOrdinalIn(tasks_, taskObjectId);
}

// Modules with tasks 7, 9, 7 give taskOfRow {7, 9, 7} and tasks {7, 9}. The registry list must
// hold no null, as each module is dereferenced.
void ModuleTable::CollectTaskIds(SdkVector<uint32_t>& taskOfRow, SdkVector<uint32_t>& tasks) const {
  const uint64_t n = RegistryModuleCount();
  taskOfRow.Reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    taskOfRow.PushBack(RegistryModule(i)->GetTaskObjectId());
    AddTaskOnce(tasks, taskOfRow.Back());
  }
}

void ModuleTable::Resize(uint64_t n, bool identification) {
  ResizeTogether([&](auto&& visit) {
    visit(handles_, n);
    visit(modules_, n);
    visit(contextId_, n);
    visit(driveTerminalPort_, n);
    visit(encoderTerminalPort_, n);
    visit(driveTerminalWord_, n);
    visit(groupLeaderRow_, n);
    visit(addressOrder_, n);
    visit(statusWord_, n);
    visit(positionIndex_, n);
    visit(lineIndex_, n);
    visit(driveObjectId_, n);
    visit(encoderObjectId_, n);
    visit(lypTerminalObjectId_, n);
    visit(taskObjectId_, n);
    visit(etherCatNetId_, n);
    visit(pid3080221_, n);
    visit(pid308028B_, n);
    visit(offset_, n);
    visit(scaling_, n);
    visit(inverseScaling_, n);
    visit(driveConfigIdentity_, n);
    visit(driveOnlineIdentity_, n);
    visit(encoderConfigIdentity_, n);
    visit(encoderOnlineIdentity_, n);
    visit(dataRecord_, n);
    visit(identification_, identification ? n : 0);
  });
}

void ModuleTable::BindRows(const SdkVector<uint32_t>& taskOfRow) {
  BindRowsByTask(taskOfRow, tasks_, [this](uint32_t row, uint32_t taskOrdinal) {
    // The handle is filled before its address is handed out. A module that refuses the record
    // leaves its row null, so BoundModule reports none and DetachModules skips it.
    handles_[row] = ModuleHandle{this, row, taskOrdinal};
    IMotorModule* module = RegistryModule(row);
    if (module->AttachRecord(kModuleTableRecordKind, &handles_[row])) modules_[row] = module;
  });
}

void ModuleTable::FillIdentificationRecords() {
  for (uint32_t row = 0; row < RowCount(); ++row) {
    IMotorModule* module = RegistryModule(row);
    identification_[row].moduleNumber = module->GetGlobalNumber();
    identification_[row].typeCode = module->GetTypeCode();
  }
}

// Unlike GroupByNetIdOnce, this neither checks nor sets grouped_, so each call with all units
// ready groups again.
void ModuleTable::GroupByNetId() {
  if (AllUnitsReady()) GroupRows();
}

bool ModuleTable::GroupByNetIdOnce() {
  if (grouped_) return true;
  // Returning before anything is written lets the next cycle simply try again.
  if (!AllUnitsReady()) return false;
  GroupRows();
  grouped_ = true;
  return true;
}

// Without a registry, or with no units in it, the answer is true; empty unit slots are skipped.
bool ModuleTable::AllUnitsReady() const {
  if (!registry_) return true;
  for (IoProcessingInterface* unit : registry_->ioUnits) {
    if (unit && !unit->AreModulesReady()) return false;
  }
  return true;
}

// Sorts row numbers rather than rows, so handles and columns stay where they are. A group ends at
// a change of NetId or after a row without the continue bit. If rows 4, 2, 7, 5 share a NetId and
// only 4 and 2 have the bit, 4 leads 4, 2 and 7, and 5 leads itself.
void ModuleTable::GroupRows() {
  const uint32_t n = RowCount();
  for (uint32_t row = 0; row < n; ++row) addressOrder_[row] = static_cast<uint16_t>(row);
  std::sort(addressOrder_.begin(), addressOrder_.end(),
            [this](uint16_t a, uint16_t b) { return NetIdOrder(a, b); });

  EtherCatNetIdBytes current;
  std::memset(current.bytes, 0xFF, sizeof current.bytes);
  uint16_t leader = 0;
  // Makes the first row a leader even if its NetId equals the starting pattern.
  bool groupStart = true;
  for (uint32_t k = 0; k < n; ++k) {
    const uint16_t row = addressOrder_[k];
    if (!SameNetId(row, current)) {
      SetStatusBitsOfRow(row, ModuleStatus::GroupLeader);
      current = etherCatNetId_[row];
      leader = row;
    }
    if (groupStart) {
      SetStatusBitsOfRow(row, ModuleStatus::GroupLeader);
      leader = row;
    }
    groupLeaderRow_[row] = leader;
    // Decides about the next row in sorted order. A continue bit on a device's last row has no
    // effect beyond it, because the NetId check starts a new group.
    groupStart = (driveTerminalWord_[row] & kDriveWordContinuesGroup) == 0;
  }
}

void ModuleTable::MarkGroupLeaders(const SdkVector<ProcessingRange>& ranges) {
  if (ranges.Empty()) return;
  const uint32_t n = RowCount();
  // Rows of the ranges in order; rows the table does not have are skipped.
  auto forEachRow = [&](auto&& visit) {
    for (ProcessingRange range : ranges) {
      // For an empty table n - 1 would wrap, so 0 is used and row < n keeps the loop from running.
      const uint32_t last = std::min(LastRowOf(range), n == 0 ? 0 : n - 1);
      for (uint32_t row = FirstRowOf(range); row <= last && row < n; ++row) visit(row);
    }
  };

  bool anyFlagged = false;
  forEachRow([&](uint32_t row) {
    if (StatusOfRow(row) & ModuleStatus::GroupStart) {
      SetStatusBitsOfRow(row, ModuleStatus::GroupLeader);
      anyFlagged = true;
    }
  });
  const uint32_t firstRow = FirstRowOf(ranges[0]);
  if (!anyFlagged && firstRow < n) SetStatusBitsOfRow(firstRow, ModuleStatus::GroupLeader);

  // The second pass needs the leader bits of the first. With rows 3 to 8 and GroupStart on 5, rows
  // 3 and 4 name 3 and rows 5 to 8 name 5. The leader carries over from one range to the next.
  uint32_t leader = firstRow;
  forEachRow([&](uint32_t row) {
    if (StatusOfRow(row) & ModuleStatus::GroupLeader) leader = row;
    groupLeaderRow_[row] = static_cast<uint16_t>(leader);
  });
}

void ModuleTable::SetStatusBits(const ModuleHandle& h, uint16_t bits) { SetStatusBitsOfRow(h.row, bits); }

void ModuleTable::ClearStatusBits(const ModuleHandle& h, uint16_t bits) {
  // The complement is computed as int and cast back to 16 bits; the atomic AND keeps bits that
  // other tasks change at the same time.
  std::atomic_ref<uint16_t>(statusWord_[h.row]).fetch_and(static_cast<uint16_t>(~bits), std::memory_order_acq_rel);
}

uint16_t ModuleTable::ReadStatusWord(const ModuleHandle& h) const { return StatusOfRow(h.row); }

void ModuleTable::SetStatusBitsOfRow(uint32_t row, uint16_t bits) {
  // The release half pairs with the acquire load in StatusOfRow: a reader that sees the bit also
  // sees what the setting task wrote before it.
  std::atomic_ref<uint16_t>(statusWord_[row]).fetch_or(bits, std::memory_order_acq_rel);
}

uint16_t ModuleTable::StatusOfRow(uint32_t row) const {
  // atomic_ref is formed on a non-const word here, hence the cast; the word is only loaded.
  return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(statusWord_[row])).load(std::memory_order_acquire);
}

// Compares the bytes as unsigned values, first byte first. Rows equal in NetId and port have no
// defined order among themselves, since std::sort is not stable.
bool ModuleTable::NetIdOrder(uint16_t a, uint16_t b) const {
  const int byNetId = std::memcmp(etherCatNetId_[a].bytes, etherCatNetId_[b].bytes, sizeof(EtherCatNetIdBytes));
  if (byNetId != 0) return byNetId < 0;
  return driveTerminalPort_[a] < driveTerminalPort_[b];
}

bool ModuleTable::SameNetId(uint32_t row, const EtherCatNetIdBytes& id) const {
  return std::memcmp(etherCatNetId_[row].bytes, id.bytes, sizeof id.bytes) == 0;
}

// A missing registry or configuration counts as off, and Resize then gives the identification
// column no rows.
bool ModuleTable::TableStatusRecordsEnabled() const {
  return registry_ && registry_->config && registry_->config->TableStatusRecordsEnabled != 0;
}

uint64_t ModuleTable::RegistryModuleCount() const { return registry_ ? registry_->modules.Size() : 0; }

// Does not check for a null registry; callers stay below RegistryModuleCount or the row count
// taken from it, both 0 without a registry.
IMotorModule* ModuleTable::RegistryModule(uint64_t index) const { return registry_->modules[index]; }

}  // namespace QbIoKyr
