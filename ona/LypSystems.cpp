/*
 * Builds the arrays of the LYP systems at start-up and runs the receive and send passes of the
 * cycle over them. Each Initialize enters its object into the registry, sizes its arrays in a
 * first arena pass, places them in a second, fills the records and sets its ready flag last. The
 * steps have an order: the antennas need a ready module system, the block groups need both, and
 * the base units need an initialized MoverTable. The module system's records tie the parts
 * together, since the later steps hang antennas and block groups on them.
 */
#include "ona/LypSystems.h"

#include <new>

#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypFrameLayer.h"
#include "ona/LypRegisterDatabase.h"
#include "qb/QbOsSys.h"
#include "track/Part.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageDebug = 15000;
// Key under which a module holds its LypModuleInternal: ConfigureModules attaches the record with
// it and ConfigureBlockGroups fetches it back.
inline constexpr uint32_t kLypRecordKind = 3;

// Constructs in a block from QbMemAllocate, so that DestroySystem can return it with QbMemFree. A
// failed allocation gives null.
template <typename T, typename View>
View* MakeSystem() {
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  return block ? new (block) T() : nullptr;
}

// The destructor runs in either case, but the memory goes back only when the flag asks for it, so
// an owner of the storage can end the object alone. Callers must not touch the object afterwards.
template <typename T>
void DestroySystem(T* system, uint32_t flags) {
  system->~T();
  if (flags & kDestroyFreesMemory) QbMemFree(system);
}

// n records of T out of the arena: counted in the first pass, placed in the
// second. Sizes are 64-bit, so no product wraps.
template <typename T>
T* Place(Arena& arena, uint64_t n) {
  // An empty array is null in both passes, so callers must tell it from a failed one by its count.
  if (n == 0) return nullptr;
  return static_cast<T*>(arena.Allocate(n * sizeof(T), alignof(T)));
}

// The two passes over one arena: false when the block cannot be committed
// or the second pass does not fit it.
template <typename LayOutPass>
bool TwoPass(Arena& arena, LayOutPass&& layOut) {
  // The result of the first pass is ignored, because no block exists yet. Both passes must request
  // the same sizes in the same order, or the second would not match what the first measured.
  arena.Init();
  layOut();
  if (!arena.Commit()) return false;
  return layOut();
}

bool IsLypType(uint32_t typeCode) { return typeCode == 16 || typeCode == 17; }

}  // namespace

void LypDebug(ObjectRegistry* registry, const char* text, float a, float b, float c) {
  // Report site: listed in ReportSites.h.
  ReportMessage(registry ? registry->logger : nullptr, kMessageDebug, MessageKind::Debug, text, a, b, c);
}

LypSettings LypSettingsOf(const ObjectRegistry* registry) {
  LypSettings copy{};
  if (registry && registry->lypSettings) LypSettingsAccess::Copy(*registry->lypSettings, copy);
  return copy;
}

// --- module system -------------------------------------------------------------------------

LypModuleSystemInterface* LypModuleSystem::Create() { return MakeSystem<LypModuleSystem, LypModuleSystemInterface>(); }

void LypModuleSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

// A null list entry counts as no LYP module, so the loops over module lists need no check of their
// own.
bool LypModuleSystem::IsLypModule(IMotorModule* module) { return module && IsLypType(module->GetTypeCode()); }

// The arrays run parallel, indexed by LYP module, and are followed by one block of request entries
// per module, sized by that module's own mover-list capacity.
bool LypModuleSystem::LayOut(const SdkVector<IMotorModule*>& lypModules, uint32_t logDepth) {
  const uint64_t n = lypModules.Size();
  records_ = Place<LypModuleInternal>(arena_, n);
  expectations_ = Place<LypExpectationQueue>(arena_, n);
  queueLogs_ = Place<LypQueueLog>(arena_, n);
  logPool_ = Place<LypExpectation>(arena_, n * logDepth);
  queues_ = Place<LypModuleQueue>(arena_, n);
  // With modules present each array must be there, except that a log pool of depth 0 is null by
  // design and no failure.
  bool placed = n == 0 || (records_ && expectations_ && queueLogs_ && queues_ && (logDepth == 0 || logPool_));
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t capacity = lypModules[i]->GetMoverListCapacity();
    LypRequest* entries = Place<LypRequest>(arena_, capacity);
    // The sizing pass has only to request the entries; queues_ may not be written before the block
    // exists. The loop goes on so that the capacity of every module is counted.
    if (!arena_.IsCommitted()) continue;
    // A module of capacity 0 keeps a queue with null entries; only a block that was wanted and not
    // had fails the layout.
    if (capacity && !entries) placed = false;
    if (queues_) queues_[i] = LypModuleQueue{capacity, 0, entries};
  }
  return placed;
}

QbResult LypModuleSystem::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  // Entered before the checks below, so a start-up that fails leaves the system reachable here.
  // Users must ask IsReady before they rely on it.
  registry->moduleSystem = this;
  if (!registry->moduleTable || !registry->moduleTable->IsInitialized()) return QB_DEV_INVALIDSTATE;
  const LypSettings settings = LypSettingsOf(registry);

  // List order matters: a module's position in this selection is the index of its record, queues
  // and antennas, and ConfigureModules counts the same way.
  SdkVector<IMotorModule*> lypModules;
  for (IMotorModule* module : registry->modules)
    if (IsLypModule(module)) lypModules.PushBack(module);
  const uint32_t logDepth = settings.ModuleQueueLogs ? settings.QueueLogDepth : 0;
  if (!TwoPass(arena_, [&] { return LayOut(lypModules, logDepth); })) {
    arena_.Free();
    // With records_ null IndexOf finds no record, so the queries by handle answer with empty
    // results.
    records_ = nullptr;
    LypDebug(registry, "LypModuleSystem: Allocation of resources failed!");
    return QB_DEV_NOMEMORY;
  }
  count_ = static_cast<uint32_t>(lypModules.Size());
  ConfigureModules();
  if (settings.ModuleQueueLogs && count_ > 0) {
    // Each module gets a slice of the pool to itself: at a depth of 100, module 2 starts at entry
    // 200. The index is widened first so that the product cannot wrap in 32 bits.
    for (uint32_t i = 0; i < count_; ++i) queueLogs_[i] = LypQueueLog{logPool_ + uint64_t{i} * logDepth, logDepth, 0};
    LypDebug(registry, "LypModuleSystem: Initialization receive queue logs succeeded!",
             static_cast<float>(queueLogs_[0].count), static_cast<float>(queueLogs_[0].capacity));
  }
  // One profile serves all modules. It is built for the fixed length, not for the length each
  // module reports.
  profile_ = LypAntennaProfile::Build(kLypModuleLength_mm, settings.AntennaOverlap, settings.AntennaRamp);
  // Set last, because ReceiveRanges and SendRanges return at once until it is true.
  ready_ = true;
  LypDebug(registry, "LypModuleSystem initialized!");
  return QB_OK;
}

// Walks the whole module list once per task and turns each unbroken run of the task's modules into
// one range of LYP indices. A module of another task or of another type ends a run, but only LYP
// modules advance the index. For the list A, A, non-LYP, A, B the LYP modules have the indices 0,
// 1, 2 and 3; task A gets the ranges 0 to 1 and 2 to 2, task B gets 3 to 3.
void LypModuleSystem::ConfigureModules() {
  ranges_.Clear();
  const SdkVector<IMotorModule*>& modules = registry_->modules;
  for (uint32_t task : registry_->moduleTable->TaskList()) {
    uint32_t lypIndex = 0;
    bool inRun = false;
    uint32_t first = 0;
    for (uint64_t i = 0; i < modules.Size(); ++i) {
      IMotorModule* module = modules[i];
      const bool lyp = IsLypModule(module);
      const bool ofTask = lyp && module->GetTaskObjectId() == task;
      if (ofTask) {
        LypModuleInternal& record = records_[lypIndex];
        record.owner = this;
        record.moduleListIndex = static_cast<uint16_t>(i);
        record.lypModuleIndex = static_cast<uint16_t>(lypIndex);
        record.module = module;
        module->AttachRecord(kLypRecordKind, &record);
        if (!inRun) first = lypIndex;
        inRun = true;
      } else if (inRun) {
        // The current module is not counted yet, so lypIndex - 1 is the last module of the run. A
        // run holds at least one module, so the subtraction cannot wrap.
        ranges_.PushBack(TaskRange{task, MakeProcessingRange(first, lypIndex - 1)});
        inRun = false;
      }
      if (lyp) ++lypIndex;
    }
    // A run that reaches the end of the list has no later module to close it.
    if (inRun) ranges_.PushBack(TaskRange{task, MakeProcessingRange(first, lypIndex - 1)});
  }
}

// Only the counts go to 0; the old entries stay in memory. The relaxed store keeps the write whole
// but orders nothing against other threads, so the cycle itself has to separate this step from the
// filling of the queues.
void LypModuleSystem::ClearReceiveFlags(uint16_t, const SdkVector<ProcessingRange>* ranges) {
  if (!ranges) return;
  for (ProcessingRange range : *ranges) {
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < count_; ++i)
      std::atomic_ref<uint32_t>(queues_[i].count).store(0, std::memory_order_relaxed);
  }
}

// The settings are copied anew for each pass, so they stay constant within a pass and a change
// shows from the next one on. registry_ is used unchecked because both callers test ready_ first.
void LypModuleSystem::BuildContext(const TaskInfo* task, LypModuleContext& context) const {
  context.settings = LypSettingsOf(registry_);
  context.task = task;
  context.units = static_cast<LypBaseUnitSystem*>(registry_->baseUnitSystem);
  // A base-unit system or database that is not ready is handed on as null, so users of the context
  // have just the pointer to test.
  if (context.units && !context.units->IsReady()) context.units = nullptr;
  context.database = registry_->registerDatabase;
  if (context.database && !context.database->IsInitialized()) context.database = nullptr;
  context.logger = registry_->logger;
}

// One context serves all modules of the call. Record, expectation queue and log of the same index
// belong to the same module, and the bound by count_ cuts off ranges that reach past the arrays.
void LypModuleSystem::ReceiveRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) {
  if (!ready_ || !task || !ranges) return;
  LypModuleContext context;
  BuildContext(task, context);
  for (ProcessingRange range : *ranges)
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < count_; ++i)
      OnReceive(records_[i], expectations_[i], queueLogs_[i], context);
}

// Adds the request queue and the antenna profile to what the receive pass uses. Both passes work
// on the same expectation queue and log of a module, which is how they are linked.
void LypModuleSystem::SendRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) {
  if (!ready_ || !task || !ranges) return;
  LypModuleContext context;
  BuildContext(task, context);
  for (ProcessingRange range : *ranges)
    for (uint32_t i = FirstRowOf(range); i <= LastRowOf(range) && i < count_; ++i)
      SendFrame(records_[i], queues_[i], expectations_[i], queueLogs_[i], profile_, context);
}

ObjectLogger* LypModuleSystem::GetLogger() { return registry_ ? registry_->logger : nullptr; }

// Recovers the index from the record's place in the array. Null or a pointer from elsewhere gives
// count_, which is no valid index and which callers test for.
uint32_t LypModuleSystem::IndexOf(const LypModuleInternal* record) const {
  if (!record || !records_ || record < records_ || record >= records_ + count_) return count_;
  return static_cast<uint32_t>(record - records_);
}

// The size given is the queue's capacity, not the number of requests held, so a reader can also
// meet entries left from earlier cycles.
LypValueList LypModuleSystem::ValueByHandle(const LypModuleInternal* record) {
  const uint32_t i = IndexOf(record);
  if (i >= count_) return {0, nullptr};
  return {queues_[i].capacity, reinterpret_cast<const uint8_t*>(queues_[i].entries)};
}

LypQueueLogView LypModuleSystem::QueueLogByHandle(const LypModuleInternal* record) {
  const uint32_t i = IndexOf(record);
  if (i >= count_) return {nullptr, 0};
  // The relaxed load gives a whole but momentary count; it does not order the entries behind it.
  return {reinterpret_cast<const uint8_t*>(queueLogs_[i].entries), LoadRelaxed(queueLogs_[i].count)};
}

// --- antenna system --------------------------------------------------------------------------

LypStartUpSystemInterface* LypAntennaSubSystem::Create() {
  return MakeSystem<LypAntennaSubSystem, LypStartUpSystemInterface>();
}

void LypAntennaSubSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

// Splits each LYP module into two antennas of half its length, stored side by side so that module
// i owns the antennas 2i and 2i + 1. The module system must be ready, since its count sizes the
// array and its records receive the pointers.
QbResult LypAntennaSubSystem::Initialize(ObjectRegistry* registry, uint32_t) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  registry->antennaSystem = this;
  auto* modules = static_cast<LypModuleSystem*>(registry->moduleSystem);
  if (!modules || !modules->IsReady()) return QB_DEV_INVALIDSTATE;
  const uint32_t n = modules->ModuleCount();
  if (!TwoPass(arena_, [&] {
        antennas_ = Place<LypAntenna>(arena_, uint64_t{2} * n);
        return n == 0 || antennas_;
      })) {
    arena_.Free();
    antennas_ = nullptr;
    LypDebug(registry, "LypAntennaSubSystem: Allocation of resources failed!");
    return QB_DEV_NOMEMORY;
  }
  count_ = 2 * n;
  for (uint32_t i = 0; i < n; ++i) {
    LypModuleInternal* record = modules->Record(i);
    // ConfigureModules sets the module only for tasks in the task list, so a record can be without
    // one; its antennas then get length 0.
    const float half = record->module ? static_cast<float>(record->module->GetLength() * 0.5) : 0.0f;
    // For module 3 with a length of 250 this makes antenna 6 from 0 to 125 and antenna 7 from 125
    // to 250.
    antennas_[2 * i] = LypAntenna{2 * i, i, 0.0f, half};
    antennas_[2 * i + 1] = LypAntenna{2 * i + 1, i, half, 2 * half};
    // The record borrows this pointer into the antenna system's arena and must not use it once
    // that system is destroyed.
    record->antennas = &antennas_[2 * i];
    record->antennaCount = 2;
  }
  ready_ = true;
  LypDebug(registry, "LypAntennaSubSystem initialized!");
  return QB_OK;
}

// --- block groups ------------------------------------------------------------------------------

namespace {

// The LYP modules of a part, in part order: a part of the track model lists
// its modules; any other part has none to group.
const SdkVector<IMotorModule*>* ModulesOfPart(PartInterface* part) {
  auto* object = dynamic_cast<Core::Part*>(part);
  return object ? &object->Modules() : nullptr;
}

// Uses the same test as ConfigureBlockGroups. The two must stay in step, or the groups and entries
// counted here would not match those filled there.
uint64_t LypModulesOf(PartInterface* part) {
  uint64_t k = 0;
  if (const SdkVector<IMotorModule*>* modules = ModulesOfPart(part))
    for (IMotorModule* module : *modules)
      if (LypModuleSystem::IsLypModule(module)) ++k;
  return k;
}

}  // namespace

LypStartUpSystemInterface* LypBlockGroupSystem::Create() {
  return MakeSystem<LypBlockGroupSystem, LypStartUpSystemInterface>();
}

// groupCount_ is set only after a successful layout and the locks are initialized right after it,
// so each lock deleted here was initialized. The locks lie in the arena, which as a member is
// destroyed after this body.
LypBlockGroupSystem::~LypBlockGroupSystem() {
  if (groups_)
    for (uint64_t i = 0; i < groupCount_; ++i) groups_[i].lock.Delete();
}

void LypBlockGroupSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

QbResult LypBlockGroupSystem::Initialize(ObjectRegistry* registry, uint32_t) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  registry->blockGroupSystem = this;
  auto* modules = static_cast<LypModuleSystem*>(registry->moduleSystem);
  if (!modules || !modules->IsReady() || !registry->antennaSystem || !registry->antennaSystem->IsInitialized())
    return QB_DEV_INVALIDSTATE;
  const uint32_t blockSize = LypSettingsOf(registry).BlockSize;
  // The rounding below divides by the block size.
  if (blockSize == 0) return QB_DEV_INVALIDSTATE;
  uint64_t groups = 0, entries = 0;
  for (PartInterface* part : registry->parts) {
    const uint64_t k = LypModulesOf(part);
    // Rounded up for each part, because parts do not share groups. With a block size of 4, parts
    // of 5 and 3 LYP modules need 2 + 1 = 3 groups and 10 + 6 = 16 entries, although 8 modules in
    // a row would fill only 2 groups.
    groups += (k + blockSize - 1) / blockSize;
    entries += 2 * k;
  }
  if (!TwoPass(arena_, [&] {
        groups_ = Place<LypBlockGroup>(arena_, groups);
        entries_ = Place<LypBlockGroupEntry>(arena_, entries);
        return groups == 0 || (groups_ && entries_);
      })) {
    arena_.Free();
    groups_ = nullptr;
    LypDebug(registry, "LypBlockGroupSystem: Allocation of resources failed!");
    return QB_DEV_NOMEMORY;
  }
  groupCount_ = groups;
  entryCount_ = entries;
  // Comes before the configuration, so that the destructor can delete every lock even when that
  // step fails.
  for (uint64_t i = 0; i < groupCount_; ++i) groups_[i].lock.Init();
  const QbResult r = ConfigureBlockGroups(blockSize);
  if (QbFailed(r)) {
    LypDebug(registry, "LypBlockGroupSystem: Configuration of BlockGroups failed!");
    return r;
  }
  ready_ = true;
  LypDebug(registry, "LypBlockGroupSystem initialized!", static_cast<float>(groupCount_));
  return QB_OK;
}

// Fills groups and entries in the order in which Initialize counted them, so the entries of a
// group are contiguous. With a block size of 4 and parts of 5 and 3 LYP modules, the groups start
// at the entries 0, 8 and 10 and hold 8, 2 and 6 of them.
QbResult LypBlockGroupSystem::ConfigureBlockGroups(uint32_t blockSize) {
  // Without a LYP module in any part there is nothing to group, and the whole step fails instead
  // of becoming ready.
  if (groupCount_ == 0) return QB_DEV_INVALIDSTATE;
  const uint64_t fullCount = uint64_t{2} * blockSize;  // two entries per module
  uint64_t next = 0;
  uint64_t entry = 0;
  uint32_t running = 0;
  for (PartInterface* part : registry_->parts) {
    const SdkVector<IMotorModule*>* modules = ModulesOfPart(part);
    if (!modules) continue;
    LypBlockGroup* group = nullptr;  // parts never share a group
    for (IMotorModule* module : *modules) {
      if (!LypModuleSystem::IsLypModule(module)) continue;
      if (!group || group->count == fullCount) {
        if (next >= groupCount_) return QB_OK;  // no group record left
        group = &groups_[next];
        group->owner = this;
        group->groupIndex = next;
        group->entries = entries_ + entry;
        ++next;
      }
      // A module without a record gets no link to its group but still takes its two entries and
      // its number, which keeps the numbering in step with the count.
      if (auto* record = static_cast<LypModuleInternal*>(module->GetLink(kLypRecordKind))) record->blockGroup = group;
      entries_[entry++] = LypBlockGroupEntry{running, 0};
      entries_[entry++] = LypBlockGroupEntry{running, 1};
      group->count += 2;
      ++running;
    }
  }
  return QB_OK;
}

// --- base-unit system -------------------------------------------------------------------------

namespace {

// The base-unit interface object behind a registered ILypBaseUnit; null for
// an object of another class.
Core::QbCom::LypBaseUnitInterface* InterfaceObjectOf(ILypBaseUnit* baseUnit) {
  void* found = nullptr;
  if (!baseUnit || QbFailed(baseUnit->QueryInterface(IID_IComponentObject, &found)) || !found) return nullptr;
  auto* object = static_cast<IComponentObject*>(found);
  QbGuid classId{};
  // The class id is compared before the downcast because static_cast checks nothing itself.
  const bool ours = QbSucceeded(object->GetClassId(&classId)) && classId == Core::QbCom::CLSID_LypBaseUnitInterface;
  auto* unit = ours ? static_cast<Core::QbCom::LypBaseUnitInterface*>(object) : nullptr;
  // The reference of the query stays with the system while it binds the unit.
  if (!unit) object->Release();
  return unit;
}

}  // namespace

LypBaseUnitSystemInterface* LypBaseUnitSystem::Create() {
  return MakeSystem<LypBaseUnitSystem, LypBaseUnitSystemInterface>();
}

LypBaseUnitSystem::~LypBaseUnitSystem() {
  for (Core::QbCom::LypBaseUnitInterface* unit : interfaces_) {
    if (!unit) continue;
    // Unbinding comes first, since Release may give up the last reference and the unit could not
    // be called after that.
    unit->BindNode(nullptr);
    unit->Release();
  }
}

void LypBaseUnitSystem::Destroy(uint32_t flags) { DestroySystem(this, flags); }

// Needs interfaces_ filled, and must run before ConfigureInterfaces, which walks tasks_.
void LypBaseUnitSystem::DetermineTasks() {
  LypDebug(registry_, "LypBaseUnitSystem::DetermineTasks!");
  tasks_.Clear();
  for (Core::QbCom::LypBaseUnitInterface* unit : interfaces_)
    if (unit) AddTaskOnce(tasks_, unit->TaskObjectId());
}

// Node arrays go by unit, mover records and frame logs by mover row. The three counts must be set
// beforehand and stay unchanged between the passes; an array of count 0 is null and counts as
// placed.
bool LypBaseUnitSystem::LayOut() {
  nodes_ = Place<LypNode>(arena_, unitCount_);
  timedValues_ = Place<LypTimedValue>(arena_, unitCount_);
  nodeRecords_ = Place<LypNodeRecord>(arena_, unitCount_);
  moverRecords_ = Place<LypMoverRecord>(arena_, rowCount_);
  receiveLogs_ = Place<LypFrameLog>(arena_, rowCount_);
  sendLogs_ = Place<LypFrameLog>(arena_, rowCount_);
  logPool_ = Place<LypFrameLogRecord>(arena_, logRecordCount_);
  return (unitCount_ == 0 || (nodes_ && timedValues_ && nodeRecords_)) &&
         (rowCount_ == 0 || (moverRecords_ && receiveLogs_ && sendLogs_)) && (logRecordCount_ == 0 || logPool_);
}

QbResult LypBaseUnitSystem::Initialize(ObjectRegistry* registry) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  registry->baseUnitSystem = this;
  MoverTable* movers = registry->moverTable;
  if (!movers || !movers->IsInitialized()) return QB_DEV_INVALIDSTATE;
  // Done before ConfigureInterfaces, whose BindMover looks up rows by mover id.
  movers->BuildMoverIdIndex();
  settings_ = LypSettingsOf(registry);

  // A repeated Initialize gives back the references of the earlier one before it takes new ones.
  for (Core::QbCom::LypBaseUnitInterface* unit : interfaces_)
    if (unit) unit->Release();
  interfaces_.Clear();
  // A unit of another class keeps its place as null, so a unit index is also the position in the
  // registry's list.
  for (ILypBaseUnit* baseUnit : registry->baseUnits) interfaces_.PushBack(InterfaceObjectOf(baseUnit));
  DetermineTasks();
  unitCount_ = static_cast<uint32_t>(interfaces_.Size());
  rowCount_ = movers->RowCount();
  logRecordCount_ = settings_.FrameLogging
                        ? (uint64_t{settings_.ReceiveLogDepth} + settings_.SendLogDepth) * rowCount_
                        : 0;
  if (!TwoPass(arena_, [&] { return LayOut(); })) {
    arena_.Free();
    nodes_ = nullptr;
    // Zero counts make BindMover refuse every row and GetRegisterRecords return null, so neither
    // reaches the lost arrays.
    unitCount_ = rowCount_ = 0;
    logRecordCount_ = 0;
    LypDebug(registry, "LypBaseUnitSystem: Allocation of resources failed!");
    return QB_DEV_NOMEMORY;
  }
  for (uint32_t u = 0; u < unitCount_; ++u) {
    // Both indices start as unset. They stay so for a null interface, and the mover row also for a
    // unit without a known mover.
    nodes_[u] = LypNode{this, kLypNoIndex, kLypNoIndex};
    nodeRecords_[u].sendDataCount = 1;
  }
  ConfigureInterfaces();
  if (settings_.FrameLogging) {
    // Carves the pool row by row, the send log before the receive log. With depths of 30 and 50 a
    // row takes 80 records, so row 2 has its send log at 160 and its receive log at 190.
    LypFrameLogRecord* slice = logPool_;
    for (uint32_t row = 0; row < rowCount_; ++row) {
      if (settings_.SendLogDepth) {
        sendLogs_[row] = LypFrameLog{slice, settings_.SendLogDepth, 0, 0};
        slice += settings_.SendLogDepth;
      }
      if (settings_.ReceiveLogDepth) {
        receiveLogs_[row] = LypFrameLog{slice, settings_.ReceiveLogDepth, 0, 0};
        slice += settings_.ReceiveLogDepth;
      }
    }
  }
  ready_ = true;
  LypDebug(registry, "LypBaseUnitSystem initialized!", static_cast<float>(tasks_.Size()));
  return QB_OK;
}

// Forms ranges as ConfigureModules does, but over unit indices, where null interfaces count too
// and end a run. Units of the tasks 7, 7, null, 7 give task 7 the ranges 0 to 1 and 3 to 3.
void LypBaseUnitSystem::ConfigureInterfaces() {
  ranges_.Clear();
  for (uint32_t task : tasks_) {
    bool inRun = false;
    uint32_t first = 0;
    for (uint32_t u = 0; u < unitCount_; ++u) {
      Core::QbCom::LypBaseUnitInterface* unit = interfaces_[u];
      if (unit && unit->TaskObjectId() == task) {
        LypNode& node = nodes_[u];
        node.unitIndex = static_cast<uint16_t>(u);
        unit->BindNode(&node);
        nodeRecords_[u].priority = unit->Priority();
        // Mover id 0 is taken as no mover and leaves the node without a row.
        if (unit->MoverId() != 0) BindMover(node, unit->MoverId(), unit->Priority());
        if (!inRun) first = u;
        inRun = true;
      } else if (inRun) {
        ranges_.PushBack(TaskRange{task, MakeProcessingRange(first, u - 1)});
        inRun = false;
      }
    }
    if (inRun) ranges_.PushBack(TaskRange{task, MakeProcessingRange(first, unitCount_ - 1)});
  }
}

void LypBaseUnitSystem::BindMover(LypNode& node, uint32_t moverId, uint16_t priority) {
  const uint32_t row = registry_->moverTable->FindRowByMoverId(moverId);
  // The row has to fit the 16-bit field and must not equal kLypNoIndex, which marks an unbound
  // node. On a miss the node is left untouched.
  if (row == MoverTable::kNoRow || row >= rowCount_ || row >= kLypNoIndex) return;
  node.moverRow = static_cast<uint16_t>(row);
  // Priority 0 keeps what the row has. When several units name the same mover, the last nonzero
  // priority stays.
  if (priority != 0) moverRecords_[row].priority = priority;
}

// The one test covers frame logging switched off, depths of 0 and a failed layout alike.
const LypRegisterRecord* LypBaseUnitSystem::GetRegisterRecords() {
  return logRecordCount_ ? reinterpret_cast<const LypRegisterRecord*>(logPool_) : nullptr;
}

uint32_t LypBaseUnitSystem::GetRegisterRecordCount() {
  // Saturates at the 32-bit maximum instead of wrapping to a small count.
  return logRecordCount_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(logRecordCount_);
}

}  // namespace QbIoKyr
