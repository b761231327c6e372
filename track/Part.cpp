#include "track/Part.h"

#include <cstring>
#include <utility>

#include "core/RepositoryObjectTable.h"
#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/util/StreamWriter.h"
#include "track/ControlArea.h"

namespace QbIoKyr::Core {

namespace {

// A module index at or past the end of the list.
constexpr QbResult kIndexOutOfRange = QbDeviceError(0x21);

const ExpectedParent kParentUnit{IID_ProcessingUnitRegistration, "parent - KyrProcessingUnit is expected",
                                 "KyrProcessingUnit"};

// The {00000001} identity of an object, compared without keeping a
// reference; null when the object has none.
IBaseInterface* IdentityOf(IBaseInterface* object) {
  void* identity = nullptr;
  if (!object || QbFailed(object->QueryInterface(IID_IBaseInterface, &identity)) || !identity) return nullptr;
  static_cast<IBaseInterface*>(identity)->Release();
  return static_cast<IBaseInterface*>(identity);
}

// The object id of a listed module, read through its object interface.
bool ObjectIdOf(IBaseInterface* object, uint32_t& id) {
  void* found = nullptr;
  if (QbFailed(object->QueryInterface(IID_IComponentObject, &found)) || !found) return false;
  InterfaceEntry<IComponentObject> component =
      InterfaceEntry<IComponentObject>::Adopt(static_cast<IComponentObject*>(found), 0);
  return QbSucceeded(component->GetObjectId(&id));
}

}  // namespace

Part::Part() : ObjectBase(CLSID_Part) {}

Part::~Part() = default;

void Part::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult Part::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IPart) return AnswerInterface(static_cast<IPart*>(this), out);
  return QB_DEV_NOIFACE;
}

// --- parameters ---------------------------------------------------------------------

QbResult Part::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // The part has no data areas.
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  switch (pid) {
    case kPidPartModuleCount: {
      if (size != sizeof(uint32_t)) {
        size = sizeof(uint32_t);
        return QB_DEV_SIZE;
      }
      const uint32_t count = static_cast<uint32_t>(modules_.Size());
      return ReadParameterValue(count, size, data);
    }
    case kPidPartModuleObjectIds:
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return ReadModuleObjectIds(size, data);
    case kPidPartOriginTransform:
      // Exactly 12 bytes; another size is refused without being told it.
      if (size != sizeof originTransform_) return QB_DEV_SIZE;
      if (!data) return QB_E_POINTER;
      std::memcpy(data, OriginTransform(), sizeof originTransform_);
      return QB_OK;
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult Part::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidPartOriginTransform) {
    if (size != sizeof originTransform_) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    std::memcpy(OriginTransform(), data, sizeof originTransform_);
    return QB_OK;
  }
  return MayIgnorePid(pid) ? QB_S_IGNORED : QB_DEV_UNKNOWNPARA;
}

// The ids of the listed modules in list order, empty entries left out;
// what does not fit is not written and the size needed is answered.
QbResult Part::ReadModuleObjectIds(uint32_t& size, void* data) {
  StreamWriter out(data, data ? size : 0);
  for (InterfaceEntry<IModuleHandle>& entry : modules_) {
    uint32_t id = 0;
    if (entry.Interface() && ObjectIdOf(entry.Interface(), id)) out.WriteU32(id);
  }
  const uint64_t needed = static_cast<uint32_t>(out.GetTotal());
  if (needed > size || (needed > 0 && !data)) {
    size = static_cast<uint32_t>(needed);
    return QB_DEV_SIZE;
  }
  size = static_cast<uint32_t>(needed);
  return QB_OK;
}

uint8_t* Part::OriginTransform() { return record_ ? record_->bytes : originTransform_; }

void Part::BindRecord(PartRecord* record) {
  if (!record) return;
  std::memcpy(record->bytes, OriginTransform(), sizeof record->bytes);
  record_ = record;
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
  if (module) module->AddRef();
  *out = module;
  return QB_OK;
}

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
  controlAreas_[at].Reset();
  return QB_OK;
}

template <typename I>
uint64_t Part::FindEntry(InterfaceList<I>& list, I* object) {
  IBaseInterface* identity = IdentityOf(object);
  for (uint64_t i = 0; i < list.Size(); ++i) {
    I* listed = list[i].Interface();
    if (!listed) continue;
    if (listed == object || (identity && IdentityOf(listed) == identity)) return i;
  }
  return list.Size();
}

QbResult Part::AddModule(IModuleHandle* module) {
  if (!module) return QB_E_POINTER;
  // A module that registers again (a second INIT->PREOP without the
  // removal between) stays listed once.
  if (FindEntry(modules_, module) < modules_.Size()) return QB_OK;
  modules_.PushBack(InterfaceEntry<IModuleHandle>(module, 0));
  return QB_OK;
}

QbResult Part::RemoveModule(IModuleHandle* module) {
  if (!module) return QB_E_POINTER;
  const uint64_t at = FindEntry(modules_, module);
  if (at == modules_.Size()) return QB_DEV_NONAME;
  modules_[at].Reset();
  return QB_OK;
}

// --- transitions ----------------------------------------------------------------------

QbResult Part::SetObjStateIP(IObjectServer* server, const void* initList) {
  QbResult r = RunDefaultInitToPreop(*this, server, initList);
  if (QbFailed(r)) return r;
  SetUpObjectLogger(ownLogging_, ObjectServer(), static_cast<IComponentObject*>(this));
  r = BindParent(parent_, kParentUnit, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                 MessageLogger(), [this](ProcessingUnitRegistration* unit) { return unit->AddPart(this); });
  // A unit that refused the part keeps no claim on it.
  if (QbFailed(r)) {
    messageLogger_ = nullptr;
    registry_ = nullptr;
  }
  return r;
}

QbResult Part::SetObjStatePI() {
  const QbResult r = RunDefaultPreopToInit();
  if (ProcessingUnitRegistration* unit = parent_.Interface()) unit->RemovePart(this);
  parent_.Reset();
  messageLogger_ = nullptr;
  registry_ = nullptr;
  modules_.Clear();
  controlAreas_.Clear();
  stateSources_.Clear();
  record_ = nullptr;
  ownLogging_.logger = {};
  ownLogging_.eventLogger.Reset();
  ownLogging_.counter = {};
  return r;
}

uint64_t Part::OrderKeyOf(const InterfaceEntry<IModuleHandle>& entry) {
  constexpr uint64_t kNoModule = uint64_t{1} << 32;
  IMotorModule* module = nullptr;
  if (!entry.Interface() || QbFailed(entry.Interface()->GetMotorModule(&module)) || !module) return kNoModule;
  return module->GetPositionIndex();
}

void Part::SortModules() {
  // Insertion sort: stable, allocation-free and quick for a part's few modules.
  for (uint64_t i = 1; i < modules_.Size(); ++i) {
    for (uint64_t j = i; j > 0 && OrderKeyOf(modules_[j]) < OrderKeyOf(modules_[j - 1]); --j)
      std::swap(modules_[j], modules_[j - 1]);
  }
}

bool Part::CheckModuleOrder() {
  uint64_t previous = 0;
  bool first = true;
  for (const InterfaceEntry<IModuleHandle>& entry : modules_) {
    if (!entry.Interface()) continue;
    const uint64_t key = OrderKeyOf(entry);
    if (!first && key != previous + 1) return false;
    previous = key;
    first = false;
  }
  return true;
}

void Part::AddStateSource(StateCounter8* record) {
  if (record) stateSources_.PushBack(record);
}

}  // namespace QbIoKyr::Core
