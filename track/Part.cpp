/*
 * Holds the modules and control areas of one part and answers its parameters. Modules are kept
 * twice: modules_ lists the registered handles and may contain emptied entries, while
 * moduleVector_ holds the motor modules behind them without gaps and serves length, order check
 * and dump. A part registers with its processing unit in SetObjStateIP, needs at least one motor
 * module to pass SetObjStatePS, and gives everything up in SetObjStatePI. Resets and the part
 * state cross between lines through atomics: RequestReset raises a request that StepResetRequest
 * carries out over two calls, and UpdateState publishes the state gathered from the registered
 * sources.
 */
#include "track/Part.h"

#include <cstring>
#include <utility>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/RepositoryObjectTable.h"
#include "core/StateCounter8.h"
#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/util/ByteStreamWriter.h"
#include "framework/util/StreamWriter.h"
#include "track/ControlArea.h"

namespace QbIoKyr::Core {

namespace {

// A module index at or past the end of the list.
constexpr QbResult kIndexOutOfRange = QbDeviceError(0x21);

inline constexpr uint32_t kMessagePartWithoutModules = 9051;  // "The part '%s' (0x%08x) has no modules. ..."
inline constexpr uint32_t kMessageResetWithoutPartHandling = 9067;  // "Part reset is not done. ..."

const ExpectedParent kParentUnit{IID_ProcessingUnitRegistration, "parent - KyrProcessingUnit is expected",
                                 "KyrProcessingUnit"};

// The {00000001} identity of an object, compared without keeping a
// reference; null when the object has none.
IBaseInterface* IdentityOf(IBaseInterface* object) {
  void* identity = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IBaseInterface, &identity)) || !identity) return nullptr;
  // The caller's own reference keeps the object alive, so the pointer is still good for comparing
  // after this release. It must not be called through.
  static_cast<IBaseInterface*>(identity)->Release();
  return static_cast<IBaseInterface*>(identity);
}

// The object id of a listed object, read through its object interface.
bool ObjectIdOf(IBaseInterface* object, uint32_t& id) {
  void* found = nullptr;
  if (QbFailed(object->QueryInterface(IID_IComponentObject, &found)) || !found) return false;
  InterfaceEntry<IComponentObject> component =
      InterfaceEntry<IComponentObject>::Adopt(static_cast<IComponentObject*>(found), 0);
  return QbSucceeded(component->GetObjectId(&id));
}

// Null covers an emptied entry as well as a handle that yields no motor module; sorting and the
// upkeep of the module vector rely on both being answered alike.
IMotorModule* MotorModuleOf(IModuleHandle* module) {
  IMotorModule* motor = nullptr;
  if (!module || QbFailed(module->GetMotorModule(&motor))) return nullptr;
  return motor;
}

}  // namespace

Part::Part() : Part(CLSID_Part) {}

Part::Part(const QbGuid& classId) : ObjectBase(classId) {}

Part::~Part() = default;

// A derived part overrides Destroy for itself; this one ends a Part.
void Part::Destroy(uint32_t flags) {
  // The qualified call runs Part's destructor without virtual dispatch. Memory is given back only
  // if the flag asks for it, so an object can also be ended in place.
  this->Part::~Part();
  if (flags & kDestroyFreesMemory) QbMemFree(this);
}

QbResult Part::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IPart) return AnswerInterface(static_cast<IPart*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  return QB_DEV_NOIFACE;
}

// --- the primary interface's own operations ------------------------------------------------------

QbResult Part::GetDataAreaPointer(uint32_t, uint32_t, uint32_t&, void**, uint32_t) { return QB_DEV_NODATAAREA; }

QbResult Part::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  switch (pid) {
    case kPidPartTaskObjectId:
      return ParameterStoragePointer(&taskObjectId_, sizeof taskObjectId_, size, out);
    case kPidPartModuleSide:
      return ParameterStoragePointer(&moduleSide_, sizeof moduleSide_, size, out);
    case kPidPartGlobalNumber:
      return ParameterStoragePointer(&globalNumber_, sizeof globalNumber_, size, out);
    case kPidPartState:
      // The atomic keeps the plain u32 layout; a holder reads it as one.
      static_assert(sizeof partState_ == sizeof(uint32_t));
      return ParameterStoragePointer(&partState_, sizeof(uint32_t), size, out);
    case kPidPartIsClosed:
      return ParameterStoragePointer(&isClosed_, sizeof isClosed_, size, out);
    case kPidPartOffset:
      return ParameterStoragePointer(offset_, sizeof offset_, size, out);
    case kPidPartOriginTransform:
      return ParameterStoragePointer(OriginTransform(), sizeof originTransform_, size, out);
    case kPidPartLength:
      // Length and counts have no storage of their own, so the value is computed into the mirror,
      // which outlives the call. The caller holds a snapshot that changes only when the
      // parameter's pointer is requested again.
      mirror_.length = GetLength();
      return ParameterStoragePointer(&mirror_.length, sizeof mirror_.length, size, out);
    case kPidPartModuleCount:
      mirror_.moduleCount = static_cast<uint32_t>(modules_.Size());
      return ParameterStoragePointer(&mirror_.moduleCount, sizeof mirror_.moduleCount, size, out);
    case kPidPartAreaCount:
      mirror_.controlAreaCount = static_cast<uint32_t>(controlAreas_.Size());
      return ParameterStoragePointer(&mirror_.controlAreaCount, sizeof mirror_.controlAreaCount, size, out);
    default:
      return GetVersionParaPtr(pid, size, out);
  }
}

// A plain part has no such key; GetDumpValues passes this null on as the motion track id.
const uint32_t* Part::GetSecondaryKey() { return nullptr; }

bool Part::GetDumpValues(PartDumpValues& out) {
  out.objectId = ObjectId();
  out.parentId = parentId_;
  const char* name = GetNamePointer();
  out.name = name ? name : "";
  // Handed out by address, not copied: whoever reads the dump values sees the live vector and has
  // to finish before modules join or leave.
  out.modules = &moduleVector_;
  out.taskObjectId = taskObjectId_;
  out.globalNumber = globalNumber_;
  out.isClosed = isClosed_;
  out.length = GetLength();
  out.moduleSide = static_cast<int32_t>(moduleSide_);
  std::memcpy(out.origin, OriginTransform(), sizeof out.origin);
  out.startExtension = startExtension_;
  out.endExtension = endExtension_;
  out.motionTrackId = GetSecondaryKey();
  return true;
}

double Part::GetLength() {
  // The extensions are added as f32 before the modules join in f64.
  double length = static_cast<double>(startExtension_ + endExtension_);
  // With extensions of 10 and 5 and two modules of length 250 whose GetColumn16 is 0.5, the result
  // is 15 + 250.5 + 250.5 = 516. Nothing is cached, so a module that joins or leaves changes the
  // next answer.
  for (IMotorModule* module : moduleVector_) length += module->GetColumn16() + module->GetLength();
  return length;
}

QbResult Part::AssignModuleIndices() { return QB_E_NOTIMPL; }

QbResult Part::CheckParent() {
  const QbResult r =
      BindParent(parent_, kParentUnit, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                 MessageLogger(), [this](ProcessingUnitRegistration* unit) { return unit->AddPart(this); });
  // A unit that refused the part keeps no claim on it, and its logger is
  // not the part's to use: the part reports through its own.
  if (QbFailed(r)) {
    messageLogger_ = nullptr;
    registry_ = nullptr;
  }
  return r;
}

QbResult Part::Unregister() {
  // The unit is reached through the binding, so the part has to be removed before the binding is
  // reset. A part that never bound skips this and only clears its pointers.
  if (ProcessingUnitRegistration* unit = parent_.Interface()) unit->RemovePart(this);
  parent_.Reset();
  messageLogger_ = nullptr;
  registry_ = nullptr;
  return QB_OK;
}

// --- parameters ---------------------------------------------------------------------

QbResult Part::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // The part has no data areas.
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  switch (pid) {
    case kPidPartTaskObjectId:
      return ReadParameterValue(taskObjectId_, size, data);
    case kPidPartOffset:
      return ReadParameterValue(offset_, sizeof offset_, size, data);
    case kPidPartLength:
      return ReadParameterExactly(GetLength(), size, data);
    case kPidPartModuleCount:
      return ReadParameterExactly(static_cast<uint32_t>(modules_.Size()), size, data);
    case kPidPartModuleObjectIds:
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return ReadListIds(modules_, size, data);
    case kPidPartIsClosed:
      return ReadParameterValue(isClosed_, size, data);
    case kPidPartGlobalNumber:
      return ReadParameterValue(globalNumber_, size, data);
    case kPidPartAreaCount:
      return ReadParameterExactly(static_cast<uint32_t>(controlAreas_.Size()), size, data);
    case kPidPartAreaObjectIds:
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return ReadListIds(controlAreas_, size, data);
    case kPidPartOriginTransform:
      // Exactly 12 bytes; another size is refused without being told it.
      if (size != sizeof originTransform_) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      std::memcpy(data, OriginTransform(), sizeof originTransform_);
      return QB_OK;
    case kPidPartModuleSide:
      return ReadParameterValue(moduleSide_, size, data);
    case kPidPartStartExtension:
      return ReadParameterValue(startExtension_, size, data);
    case kPidPartEndExtension:
      return ReadParameterValue(endExtension_, size, data);
    case kPidPartState:
      return ReadParameterValue(PartState(), size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult Part::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidPartTaskObjectId:
      return WriteParameterValue(taskObjectId_, size, data);
    case kPidPartOffset:
      return WriteParameterValue(offset_, sizeof offset_, size, data);
    case kPidPartIsClosed:
      return WriteParameterValue(isClosed_, size, data);
    case kPidPartOriginTransform:
      // Goes to the bound record once BindRecord has run, and to the part's own bytes before that.
      return WriteParameterValue(OriginTransform(), sizeof originTransform_, size, data);
    case kPidPartModuleSide:
      return WriteParameterValue(moduleSide_, size, data);
    case kPidPartReset:
      return RequestReset();
    case kPidPartStartExtension:
      return WriteExtension(startExtension_, size, data);
    case kPidPartEndExtension:
      return WriteExtension(endExtension_, size, data);
    default:
      // Length, counts, id lists, state and global number end up here as well: GetObjPara reads
      // them, but they cannot be written.
      return UnknownParameterWrite(pid);
  }
}

// The extensions place the modules: they are configuration, written with
// the init-parameter list before the part has registered.
QbResult Part::WriteExtension(float& extension, uint32_t size, const void* data) {
  if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
  return WriteParameterValue(extension, size, data);
}

// The ids of the listed objects in list order, empty entries left out;
// what does not fit is not written and the size needed is answered.
template <typename I>
QbResult Part::ReadListIds(InterfaceList<I>& list, uint32_t& size, void* data) {
  // Without a buffer the writer gets size 0 and only counts. Three ids need 12 bytes: a caller
  // offering 8 gets QB_DEV_SIZE with size set to 12, one offering 16 gets success and also 12.
  StreamWriter out(data, data ? size : 0);
  for (InterfaceEntry<I>& entry : list) {
    uint32_t id = 0;
    if (entry.Interface() && ObjectIdOf(entry.Interface(), id)) out.WriteU32(id);
  }
  const uint32_t needed = static_cast<uint32_t>(out.GetTotal());
  if (needed > size || (needed > 0 && !data)) {
    size = needed;
    return QB_DEV_SIZE;
  }
  size = needed;
  return QB_OK;
}

uint8_t* Part::OriginTransform() { return record_ ? record_->bytes : originTransform_; }

void Part::BindRecord(PartRecord* record) {
  if (!record) return;
  // The copy must come before the switch: once record_ is set, OriginTransform answers the record
  // itself, and the values configured so far would not reach it.
  std::memcpy(record->bytes, OriginTransform(), sizeof record->bytes);
  record_ = record;
}

// --- part reset -----------------------------------------------------------------------

// Outside OP a request is taken and forgotten. In OP it needs the unit's
// part-based handling; one request at a time, until the master line has
// stepped it through.
QbResult Part::RequestReset() {
  if (State() != QB_STATE_OP) return QB_OK;
  if (!registry_) return QB_DEV_INVALIDSTATE;
  if (!registry_->config || !registry_->config->PartResetEnabled) {
    ReportMessage(MessageLogger(), kMessageResetWithoutPartHandling, MessageKind::Error);
    return QB_DEV_INVALIDSTATE;
  }
  uint32_t idle = 0;
  // Two writers at once: only one of them starts the reset.
  if (!resetPending_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return QB_DEV_BUSY;
  return QB_OK;
}

// A request takes two calls. The first sees it pending and raises resetStep_; the second lowers
// resetStep_ and then takes the request back. The step is therefore up for one interval between
// calls, and RequestReset answers busy until the second call. The count cannot wrap, because a
// request is only ever raised from 0 to 1.
void Part::StepResetRequest() {
  if (resetStep_) {
    resetStep_ = 0;
    resetPending_.fetch_sub(1, std::memory_order_acq_rel);
  } else if (resetPending_.load(std::memory_order_acquire) != 0) {
    resetStep_ = 1;
  }
}

void Part::UpdateState() {
  StateCounter8 sum;
  for (StateCounter8* source : stateSources_) {
    sum.Add(*source);
    // Cleared once added, so each update covers just what the sources have gathered since the
    // previous one.
    source->Clear();
  }
  // Relaxed is enough, as the state is a single value and no other data is published with it.
  partState_.store(sum.FirstNonZero(), std::memory_order_relaxed);
}

void Part::AddStateSource(StateCounter8* record) {
  // Only the pointer is kept. The record has to stay alive until SetObjStatePI clears the list,
  // since UpdateState both reads and clears it.
  if (record) stateSources_.PushBack(record);
}

// --- start-up -----------------------------------------------------------------------------

// The unit's start-up hands the modules to their lines in list order, so the
// list is sorted with the modules vector: stably, emptied entries last.
void Part::SortModules() {
  ObjectRegistry::SortModules(moduleVector_.Data(), moduleVector_.Size());
  // Insertion sort: allocation-free and quick for a part's few modules.
  for (uint64_t i = 1; i < modules_.Size(); ++i) {
    // The strict comparison leaves equal keys in their order. Keys 3, none, 1 become 3, 1, none
    // and then 1, 3, none.
    for (uint64_t j = i; j > 0 && OrderKeyOf(modules_[j]) < OrderKeyOf(modules_[j - 1]); --j)
      std::swap(modules_[j], modules_[j - 1]);
  }
}

uint64_t Part::OrderKeyOf(const InterfaceEntry<IModuleHandle>& entry) {
  // One above the largest 32-bit value, so an emptied entry sorts behind a module with any 32-bit
  // position index.
  constexpr uint64_t kNoModule = uint64_t{1} << 32;
  IMotorModule* module = MotorModuleOf(entry.Interface());
  return module ? module->GetPositionIndex() : kNoModule;
}

// Expects the vector already sorted. The indices may start anywhere but must rise by exactly one:
// 4, 5, 6 passes, while 4, 6 (a gap) and 4, 4 (a duplicate) fail. An empty vector or a single
// module passes.
bool Part::CheckModuleOrder() {
  if (moduleVector_.Size() <= 1) return true;
  const uint32_t first = moduleVector_[0]->GetPositionIndex();
  for (uint64_t i = 1; i < moduleVector_.Size(); ++i) {
    if (moduleVector_[i]->GetPositionIndex() != first + static_cast<uint32_t>(i)) return false;
  }
  return true;
}

// The length is summed at the time of the call, so a record taken earlier does not follow modules
// that join or leave later.
PartInfo Part::GetPartInfo() {
  PartInfo info;
  info.isClosed = isClosed_;
  info.partObjectId = ObjectId();
  info.partLength = GetLength();
  return info;
}

void Part::WriteModuleIds(ByteStreamWriter* stream) {
  if (!stream) return;
  // The count goes first so that a reader knows how many ids follow; two modules make three words.
  // The ids come from the vector, so a handle without a motor module is not among them, unlike in
  // ReadListIds.
  stream->WriteU32(static_cast<uint32_t>(moduleVector_.Size()));
  for (IMotorModule* module : moduleVector_) stream->WriteU32(module->GetObjectId());
}

// --- IPart --------------------------------------------------------------------------

QbResult Part::GetObject(PartInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult Part::GetModule(uint32_t index, IModuleHandle** out) {
  if (!out) return QB_E_POINTER;
  if (index >= modules_.Size()) return kIndexOutOfRange;
  IModuleHandle* module = modules_[index].Interface();
  // An emptied entry is still a valid index: the caller then gets success with a null module and
  // has to test for it.
  if (module) module->AddRef();
  *out = module;
  return QB_OK;
}

// Counts emptied entries too, so it is the upper bound for GetModule's index rather than the
// number of modules present.
QbResult Part::GetModuleCount(uint32_t* out) {
  if (!out) return QB_E_POINTER;
  *out = static_cast<uint32_t>(modules_.Size());
  return QB_OK;
}

QbResult Part::FindControlArea(double position, IControlArea** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  QbResult result = QB_S_IGNORED;
  for (InterfaceEntry<IControlArea>& entry : controlAreas_) {
    IControlArea* area = entry.Interface();
    if (!area) continue;
    ControlArea* object = nullptr;
    if (QbFailed(area->GetObject(&object)) || !object) {
      // Remembered instead of returned, because a later area may still contain the position. If
      // none does, the caller can tell an incomplete search from a plain miss, which answers
      // QB_S_IGNORED.
      result = QB_DEV_INVALIDSTATE;
      continue;
    }
    if (object->Contains(position)) {
      area->AddRef();
      *out = area;
      return QB_OK;
    }
  }
  return result;
}

QbResult Part::AddControlArea(IControlArea* area) {
  if (!area) return QB_E_POINTER;
  controlAreas_.PushBack(InterfaceEntry<IControlArea>(area, 0));
  return QB_OK;
}

QbResult Part::RemoveControlArea(IControlArea* area) {
  if (!area) return QB_E_POINTER;
  const uint64_t at = FindEntry(controlAreas_, area);
  if (at == controlAreas_.Size()) return QB_DEV_NONAME;
  // The entry is emptied but stays in the list, so the areas behind it keep their places.
  // FindControlArea and ReadListIds step over it, while the area count still includes it.
  controlAreas_[at].Reset();
  return QB_OK;
}

template <typename I>
uint64_t Part::FindEntry(InterfaceList<I>& list, I* object) {
  IBaseInterface* identity = IdentityOf(object);
  for (uint64_t i = 0; i < list.Size(); ++i) {
    I* listed = list[i].Interface();
    if (!listed) continue;
    // The same object can be reached through different interface pointers, so unequal pointers are
    // compared once more by identity. The list's size as the result means not found.
    if (listed == object || (identity && IdentityOf(listed) == identity)) return i;
  }
  return list.Size();
}

QbResult Part::AddModule(IModuleHandle* module) {
  if (!module) return QB_E_POINTER;
  // A module that registers again (a second INIT->PREOP without the
  // removal between) stays listed once.
  if (FindEntry(modules_, module) < modules_.Size()) return QB_OK;
  bool placed = false;
  // The first emptied entry is reused, which keeps the list from growing when modules leave and
  // return. With entries A, empty, C a new D gives A, D, C here but A, C, D in the vector;
  // SortModules brings both into the same order.
  for (InterfaceEntry<IModuleHandle>& entry : modules_) {
    if (entry.Interface()) continue;
    entry = InterfaceEntry<IModuleHandle>(module, 0);
    placed = true;
    break;
  }
  if (!placed) modules_.PushBack(InterfaceEntry<IModuleHandle>(module, 0));
  TakeIntoModuleVector(module);
  return QB_OK;
}

void Part::TakeIntoModuleVector(IModuleHandle* module) {
  IMotorModule* motor = MotorModuleOf(module);
  // Such a handle stays in the list and counts in GetModuleCount, but it adds no length and does
  // not satisfy SetObjStatePS.
  if (!motor) return;
  for (IMotorModule* known : moduleVector_)
    if (known == motor) return;
  motor->SetReportLogger(MessageLogger());
  moduleVector_.PushBack(motor);
}

QbResult Part::RemoveModule(IModuleHandle* module) {
  if (!module) return QB_E_POINTER;
  const uint64_t at = FindEntry(modules_, module);
  if (at == modules_.Size()) return QB_DEV_NONAME;
  // The module may be destroyed once it has left: nothing of the part may
  // still reach it.
  DropFromModuleVector(modules_[at].Interface());
  modules_[at].Reset();
  return QB_OK;
}

void Part::DropFromModuleVector(IModuleHandle* module) {
  IMotorModule* motor = MotorModuleOf(module);
  if (!motor) return;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < moduleVector_.Size(); ++i) {
    // Closes the gap in place: kept never runs ahead of i, so no pointer is overwritten before it
    // has been read, and the remaining modules keep their order.
    if (moduleVector_[i] != motor) moduleVector_[kept++] = moduleVector_[i];
  }
  moduleVector_.Resize(kept);
}

// --- transitions ----------------------------------------------------------------------

QbResult Part::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  if (QbFailed(r)) return r;
  // Set up before the parent is looked for, so that a failed binding can already be reported
  // through the part's own logger.
  SetUpObjectLogger(ownLogging_, ObjectServer(), static_cast<IComponentObject*>(this));
  return CheckParent();
}

QbResult Part::SetObjStatePS(const void*) {
  // Modules must have registered by now. The vector is tested rather than the list, whose entries
  // may be empty or lack a motor module.
  if (!moduleVector_.Empty()) return QB_OK;
  ReportMessage(MessageLogger(), kMessagePartWithoutModules, MessageKind::Error, GetNamePointer(), ObjectId());
  return QB_DEV_INVALIDSTATE;
}

QbResult Part::SetObjStatePI() {
  // The result is only kept for the answer: the clean-up below runs even if the default transition
  // failed. Unregistering comes first, so the unit has let go of the part before its lists are
  // emptied.
  const QbResult r = RunDefaultPreopToInit();
  Unregister();
  modules_.Clear();
  controlAreas_.Clear();
  moduleVector_.Clear();
  stateSources_.Clear();
  // From here on OriginTransform answers the part's own bytes again, and the record is no longer
  // touched.
  record_ = nullptr;
  ownLogging_.logger = {};
  ownLogging_.eventLogger.Reset();
  ownLogging_.counter = {};
  return r;
}

}  // namespace QbIoKyr::Core
