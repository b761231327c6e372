/*
 * Keeps a shared registry of drives, their tasks and groups, their filter stages, and the
 * parameter sets handed in. RegisterDrive hashes a drive's context to find its group, places the
 * drive in a slot beside others of its task, and passes its filter settings to the coefficient
 * store. The slot number is the common index of the drive list, the store and the bank, so an
 * insertion renumbers later drives, after which the bank is rebuilt and the filter modules are
 * attached again. Parameter sets sit in a lookup table and in an ordered list, and the list owns
 * the references.
 */
#include "drive/CQbServolinManager.h"

#include <atomic>
#include <cstdarg>

#include "drive/ServolinEvents.h"
#include "drive/ServolinVersion.h"
#include "framework/messages/VersionBanner.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectTracer.h"
#include "framework/util/Md5.h"

namespace QbIoKyr {

namespace {

// Holds no reference: the holders of the manager keep it alive, and its
// destructor empties the slot, so nobody reaches a freed manager through it.
constinit std::atomic<CQbServolinManager*> g_instance{nullptr};

constexpr uint32_t kPidTaskObjectId = 0x03002060u;

// The {00000001} answer of an interface: the object's identity. The
// reference the query added is given back at once.
IBaseInterface* IdentityOf(IBaseInterface* iface) {
  void* out = nullptr;
  if (!iface || QbFailed(iface->QueryInterface(IID_IBaseInterface, &out)) || !out) return nullptr;
  IBaseInterface* identity = static_cast<IBaseInterface*>(out);
  // The pointer goes back without a reference, so it serves for comparison and is good only as
  // long as the object lives.
  identity->Release();
  return identity;
}

}  // namespace

// Contexts with the same cycle time and the same motor bytes share a key; GroupIndex takes no
// part. The cycle time goes in lowest byte first, whatever the machine's byte order: 1000000 ns is
// 0x000F4240 and gives 40 42 0F 00.
ContextKey ComputeContextKey(const ServolinContext& context) {
  uint8_t input[4 + sizeof(MotorData)];
  const uint32_t ns = context.CycleTimeNs;
  input[0] = static_cast<uint8_t>(ns);
  input[1] = static_cast<uint8_t>(ns >> 8);
  input[2] = static_cast<uint8_t>(ns >> 16);
  input[3] = static_cast<uint8_t>(ns >> 24);
  std::memcpy(input + 4, &context.Motor, sizeof(MotorData));
  ContextKey key;
  Md5 md5;
  md5.Digest(input, sizeof input, key.bytes);
  return key;
}

// The first call creates the manager. A non-null answer carries a reference that the caller has to
// release; null means that the creation failed.
CQbServolinManager* CQbServolinManager::GetInstance(bool mark) {
  CQbServolinManager* manager = g_instance.load(std::memory_order_acquire);
  if (!manager) {
    manager = NewComponentObject<CQbServolinManager>();
    if (!manager) return nullptr;
    manager->SetObjectName("QbServolinManager");
    g_instance.store(manager, std::memory_order_release);
  }
  if (mark) manager->SetManaged();
  manager->AddRef();
  return manager;
}

CQbServolinManager::CQbServolinManager() : DataAreaObjectBase(CLSID_CQbServolinManager) {}

CQbServolinManager::~CQbServolinManager() {
  CQbServolinManager* self = this;
  // The slot is emptied only if it still names this manager.
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // Event reporting first, then groups, drives, tasks, the bank and store,
  // and the parameter sets.
  ownHandle_ = nullptr;
  reporter_ = nullptr;
  eventLogger_.Reset();
  eventMap_ = nullptr;
  groupMap_.Clear();
  groups_.Clear();
  // Gives back the reference that RegisterDrive added. An unlinked drive was released earlier and
  // left a null entry.
  for (DriveEntry& entry : drives_)
    if (entry.drive) entry.drive->Release();
  drives_.Clear();
  tasks_.Clear();
  for (IServolinParameterSet* set : parameterSetOrder_) set->Release();
  parameterSetOrder_.Clear();
  if (handedServer_) handedServer_->Release();
}

void CQbServolinManager::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

QbResult CQbServolinManager::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IServolinManager) return AnswerInterface(&managerInterface_, out);
  return QB_DEV_NOIFACE;
}

// The reporter is built on the first call and reused, so a server passed later is not asked.
// Without a server or an event logger it is built on an empty interface entry.
SharedPtr<ObjectLogger> CQbServolinManager::GetEventReporter(IObjectServer* server) {
  if (!reporter_) {
    eventMap_ = BuildServolinEventMap();
    void* logger = nullptr;
    if (server && QbSucceeded(server->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger, &logger)))
      eventLogger_ = InterfaceEntry<IRuntimeEventLogger>::Adopt(static_cast<IRuntimeEventLogger*>(logger), 0);
    reporter_ = ObjectLogger::CreateRuntimeEventLogger(static_cast<IComponentObject*>(this),
                                                       eventLogger_.Interface(), *eventMap_);
  }
  return reporter_;
}

void CQbServolinManager::TraceLine(uint32_t level, const char* format, ...) {
  IObjectServer* server = ObjectServer() ? ObjectServer() : handedServer_;
  if (!server) return;
  va_list arguments;
  va_start(arguments, format);
  server->TraceV(ObjectTracer::TraceCode(level), format, arguments);
  va_end(arguments);
}

// --- parameters -------------------------------------------------------------------

QbResult CQbServolinManager::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  switch (pid) {
    case kPidParameterSetCount:
      return ReadParameterExactly(static_cast<uint32_t>(parameterSetOrder_.Size()), size, data);
    case kPidParameterSetIds: {
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      const uint32_t needed = static_cast<uint32_t>(parameterSetOrder_.Size() * sizeof(uint32_t));
      // The size is checked before the pointer, so a caller can ask with size 0 first: three sets
      // answer 12 and QB_DEV_SIZE.
      if (size < needed) {
        size = needed;
        return QB_DEV_SIZE;
      }
      if (needed > 0 && !data) return QB_E_POINTER;
      uint32_t* ids = static_cast<uint32_t*>(data);
      for (uint64_t i = 0; i < parameterSetOrder_.Size(); ++i) {
        // A set that does not offer IComponentObject keeps its place in the answer with id 0.
        uint32_t id = 0;
        void* object = nullptr;
        if (QbSucceeded(parameterSetOrder_[i]->QueryInterface(IID_IComponentObject, &object)) && object) {
          static_cast<IComponentObject*>(object)->GetObjectId(&id);
          static_cast<IComponentObject*>(object)->Release();
        }
        std::memcpy(ids + i, &id, sizeof id);
      }
      size = needed;
      return QB_OK;
    }
    case kPidDriveSlotCount:
      // Emptied slots count too, so the number does not fall after UnlinkDrive.
      return ReadParameterExactly(static_cast<uint32_t>(drives_.Size()), size, data);
    case kPidGroupCount:
      return ReadParameterExactly(static_cast<uint32_t>(groups_.Size()), size, data);
    case kPidServolinVersionText:
      // data is turned to the manager's stored text; the caller's buffer is not filled.
      data = versionText_;
      return QB_OK;
    case kPidServolinVersion:
      return ReadParameterValue(version_, size, data);
    default:
      // The framework's version ids, which every class answers.
      return GetVersionPara(pid, size, data);
  }
}

QbResult CQbServolinManager::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (pid == kPidServolinVersionText) return ParameterStoragePointer(versionText_, sizeof versionText_, size, out);
  if (pid == kPidServolinVersion) return ParameterStoragePointer(&version_, sizeof version_, size, out);
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  return QB_DEV_UNKNOWNPARA;
}

// --- transitions ------------------------------------------------------------------

QbResult CQbServolinManager::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  ownHandle_ = GetEventReporter(server);
  // Report site: kServolinReportSites, 0 (once per module load).
  ShowVersionBanner(ownHandle_.Get());
  return r;
}

QbResult CQbServolinManager::SetObjStatePI() {
  // Drops just this handle; reporter_ stays and serves the next SetObjStateIP.
  ownHandle_ = nullptr;
  return DataAreaObjectBase::SetObjStatePI();
}

// --- IServolinManager ---------------------------------------------------------------

QbResult CQbServolinManager::SetObjectServer(IObjectServer* server) {
  if (!server) return QB_E_POINTER;
  // AddRef comes before the release, so that handing over the same server again cannot free it in
  // between.
  server->AddRef();
  if (handedServer_) handedServer_->Release();
  handedServer_ = server;
  managed_ = 1;
  return QB_OK;
}

QbResult CQbServolinManager::GetManaged(uint8_t* out) {
  if (!out) return QB_E_POINTER;
  *out = managed_;
  return QB_OK;
}

QbResult CQbServolinManager::AddParameterSet(IServolinParameterSet* set) {
  if (!set) return QB_E_POINTER;
  uint32_t key1 = 0, key2 = 0;
  QbResult r = set->GetKey1(&key1);
  if (QbSucceeded(r)) r = set->GetKey2(&key2);
  if (QbFailed(r)) return r;
  if (key1 >= kParameterSetRows) return QB_E_POINTER;  // no row of the table holds it
  auto found = parameterSets_.Find(RegistryKey(key1, key2));
  // A removed set leaves its table entry with a null value, which counts as free here.
  if (!found.IsEnd() && found->value) return QB_DEV_INVALIDSTATE;
  // Room is made before the table entry is written, so that PushBack needs no more memory and
  // table and list stay in step.
  parameterSetOrder_.Reserve(parameterSetOrder_.Size() + 1);
  parameterSets_.Insert(RegistryKey(key1, key2)).node->value = set;
  set->AddRef();
  parameterSetOrder_.PushBack(set);
  // While the switch is 0, UpdateGroupFilters answers QB_DEV_ACCESS.
  moduleFilterSwitch_ = 0;
  return QB_OK;
}

QbResult CQbServolinManager::RemoveParameterSet(IServolinParameterSet* set) {
  if (!set) return QB_E_POINTER;
  for (uint64_t i = 0; i < parameterSetOrder_.Size(); ++i) {
    IServolinParameterSet* held = parameterSetOrder_[i];
    if (held != set) continue;
    for (auto it = parameterSets_.begin(); !it.IsEnd(); ++it)
      if (it->value == set) it->value = nullptr;
    IServolinParameterSet** data = parameterSetOrder_.Data();
    // Closes the gap and keeps the order: removing index 1 of 4 moves two pointers.
    std::memmove(data + i, data + i + 1, (parameterSetOrder_.Size() - i - 1) * sizeof *data);
    parameterSetOrder_.Resize(parameterSetOrder_.Size() - 1);
    held->Release();
    return QB_OK;
  }
  return QB_DEV_NODATAAREA;
}

QbResult CQbServolinManager::GetParameterSet(uint32_t key1, uint32_t key2, IServolinParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  auto found = parameterSets_.Find(RegistryKey(key1, key2));
  if (found.IsEnd() || !found->value) return QB_E_POINTER;
  found->value->AddRef();
  *out = found->value;
  return QB_OK;
}

int64_t CQbServolinManager::FindDriveSlot(IBaseInterface* identity) const {
  if (!identity) return -1;
  for (uint64_t s = 0; s < drives_.Size(); ++s)
    if (drives_[s].drive && drives_[s].identity == identity) return static_cast<int64_t>(s);
  return -1;
}

// The slot is emptied, not removed, because the task ranges, the store and the other drives' slot
// numbers go by position. The entry is cleared before Release, which may destroy the drive.
QbResult CQbServolinManager::UnlinkDrive(IServolinDrive* drive) {
  if (!drive) return QB_E_POINTER;
  const int64_t slot = FindDriveSlot(IdentityOf(drive));
  if (slot < 0) return QB_DEV_INVALIDVALUE;
  DriveEntry& entry = drives_[static_cast<uint64_t>(slot)];
  IServolinDrive* held = entry.drive;
  entry.drive = nullptr;
  entry.identity = nullptr;
  held->Release();
  return QB_OK;
}

// The filter modules of the drive in `slot`, in filter order, get the
// store's settings block and the published bank's handle of their stage.
QbResult CQbServolinManager::AttachSlot(uint64_t slot) {
  IServolinDrive* drive = drives_[slot].drive;
  FilterBank* bank = bank_.Current();
  // An emptied slot, no published bank or a slot the store does not hold yet counts as success
  // with nothing to attach.
  if (!drive || !bank || slot >= bank_.Store().SlotCount()) return QB_OK;
  const StageRange range = bank_.Store().Range(slot);
  for (uint64_t f = 0; f < range.Count; ++f) {
    IServolinFilterStage* stage = nullptr;
    QbResult r = drive->GetFilterStage(static_cast<uint32_t>(f), &stage);
    if (QbFailed(r)) return r;
    if (!stage) return QB_E_POINTER;
    // Store stages are numbered across the slots, bank handles within one: with First = 5 and two
    // filters, stages 5 and 6 go with handles 0 and 1 of this slot.
    r = stage->AttachBuffers(bank_.Store().Settings(range.First + f), bank->StageHandle(slot, f));
    stage->Release();
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

QbResult CQbServolinManager::AttachAll() {
  for (uint64_t slot = 0; slot < drives_.Size(); ++slot) {
    QbResult r = AttachSlot(slot);
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

// The drive's filter count and a copy of each filter's settings block.
QbResult CQbServolinManager::ReadDriveFilters(IServolinDrive* drive, uint8_t* count, FilterSettingsBlock* settings) {
  QbResult r = drive->GetFilterCount(count);
  if (QbFailed(r)) return r;
  // Two is the size of the settings array that RegisterDrive passes in; a higher count would write
  // past it.
  if (*count > 2) return QB_DEV_INVALIDVALUE;
  for (uint8_t f = 0; f < *count; ++f) {
    IServolinFilterStage* stage = nullptr;
    r = drive->GetFilterStage(f, &stage);
    if (QbFailed(r)) return r;
    if (!stage) return QB_E_POINTER;
    FilterSettingsBlock* block = nullptr;
    r = stage->GetSettingsBlock(&block);
    stage->Release();
    if (QbFailed(r)) return r;
    settings[f] = block ? *block : FilterSettingsBlock{};
  }
  return QB_OK;
}

QbResult CQbServolinManager::RegisterDrive(IServolinDrive* drive, uint32_t* groupIndex) {
  if (!drive) return QB_E_POINTER;
  drive->AddRef();
  // Gives the working reference back on each way out. The drive entry made further down takes a
  // reference of its own.
  struct Held {
    IServolinDrive* drive;
    ~Held() { drive->Release(); }
  } held{drive};

  ServolinContext context;
  QbResult r = drive->GetContext(&context);
  if (QbFailed(r)) return r;
  const ContextKey key = ComputeContextKey(context);
  IBaseInterface* identity = IdentityOf(drive);

  // A drive filed before (a module linked after the six, or the modules
  // linking again) keeps its slot and stages: its group is answered and its
  // filter modules are attached to the stages it was filed with.
  const int64_t filed = FindDriveSlot(identity);
  if (filed >= 0) {
    auto group = groupMap_.Find(key);
    if (groupIndex && !group.IsEnd()) *groupIndex = group->value.GroupIndex;
    return AttachSlot(static_cast<uint64_t>(filed));
  }

  // Task and filters first: a drive that cannot be filed leaves no group,
  // slot or stage behind.
  uint32_t task = 0;
  {
    void* object = nullptr;
    r = drive->QueryInterface(IID_IComponentObject, &object);
    if (QbFailed(r) || !object) return QB_DEV_NOMEMORY;
    uint32_t size = sizeof task;
    void* data = &task;
    r = static_cast<IComponentObject*>(object)->GetObjPara(kPidTaskObjectId, size, data, 0);
    static_cast<IComponentObject*>(object)->Release();
    if (QbFailed(r)) return QB_DEV_NOMEMORY;
  }
  uint8_t filterCount = 0;
  FilterSettingsBlock settings[2] = {};
  r = ReadDriveFilters(drive, &filterCount, settings);
  if (QbFailed(r)) return r;

  uint32_t index;
  auto group = groupMap_.Find(key);
  if (group.IsEnd()) {
    // The index is the position in groups_ and goes into the context before both copies are made.
    // UnlinkDrive leaves groups in place, so an index stays valid.
    index = static_cast<uint32_t>(groups_.Size());
    context.GroupIndex = index;
    groups_.PushBack(context);
    groupMap_.Insert(key).node->value = context;
  } else {
    index = group->value.GroupIndex;
  }
  if (groupIndex) *groupIndex = index;

  uint64_t entry = 0;
  while (entry < tasks_.Size() && tasks_[entry].task != task) ++entry;
  if (entry == tasks_.Size()) {
    // The slots of a task lie side by side. A new task starts behind the last one with an empty
    // range: after a last slot of 3 it gets 4 to 3, and the increment below makes it 4 to 4.
    const int16_t first = tasks_.Empty() ? 0 : static_cast<int16_t>(tasks_.Back().lastSlot + 1);
    tasks_.PushBack(TaskEntry{task, first, static_cast<int16_t>(first - 1)});
  }
  tasks_[entry].lastSlot = static_cast<int16_t>(tasks_[entry].lastSlot + 1);
  // With task A at slots 0 to 1 and B at 2 to 3, a new drive of A gets slot 2; A becomes 0 to 2
  // and B moves to 3 to 4.
  for (uint64_t later = entry + 1; later < tasks_.Size(); ++later) {
    tasks_[later].firstSlot = static_cast<int16_t>(tasks_[later].firstSlot + 1);
    tasks_[later].lastSlot = static_cast<int16_t>(tasks_[later].lastSlot + 1);
  }
  const uint64_t slot = static_cast<uint64_t>(tasks_[entry].lastSlot);
  const DriveEntry newEntry{drive, identity};
  drive->AddRef();
  drives_.InsertRange(drives_.Data() + slot, &newEntry, &newEntry + 1);
  // Drives behind the new one have moved up by one and must learn their new number.
  for (uint64_t s = slot; s < drives_.Size(); ++s)
    if (drives_[s].drive) drives_[s].drive->SetFilterBankSlot(static_cast<uint32_t>(s));

  CoefficientStore& store = bank_.Store();
  r = store.InsertDriveStages(slot, filterCount, settings);
  if (QbFailed(r)) return r;
  const StageRange range = store.Range(slot);
  for (uint64_t f = 0; f < range.Count; ++f) store.DesignStage(range.First + f, context.CycleTime);
  // The rebuild follows the design of the new stages and precedes AttachAll, which takes its
  // handles from the current bank. The other drives are attached again as well, because their
  // slots may have moved.
  bank_.Rebuild();
  return AttachAll();
}

QbResult CQbServolinManager::UpdateGroupFilters(uint32_t slot) {
  if (moduleFilterSwitch_ == 0) {
    TraceLine(2, "%s (0x%08X): Servolin parameters must be updated via a parameter set.", GetNamePointer(),
              ObjectId());
    return QB_DEV_ACCESS;
  }
  // The null test refuses a slot that UnlinkDrive has emptied.
  if (slot >= drives_.Size() || !drives_[slot].drive || slot >= bank_.Store().SlotCount())
    return QB_DEV_INVALIDVALUE;
  ServolinContext context;
  QbResult r = drives_[slot].drive->GetContext(&context);
  if (QbFailed(r)) return r;
  CoefficientStore& store = bank_.Store();
  const StageRange range = store.Range(slot);
  for (uint64_t f = 0; f < range.Count; ++f) store.DesignStage(range.First + f, context.CycleTime);
  // The stages were designed again in place, so refreshing this slot's step functions is enough:
  // the bank is not rebuilt and no module is attached again.
  if (FilterBank* bank = bank_.Current()) bank->RefreshStepFunctions(slot);
  return r;
}

}  // namespace QbIoKyr
