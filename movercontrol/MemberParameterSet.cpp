/*
 * Keeps a group of range-checked parameters described by a table and links them to the controller
 * manager and the parent container. A write passes the selector, table, size and range tests
 * before it is stored, and in OP the derived class then recomputes its records in the manager's
 * groups. Entering through SetObjStateIP takes the manager first, then its logger, then registers
 * at the container; SetObjStatePI undoes this. Without a manager the group list is empty, so
 * parameters can still be stored.
 */
#include "movercontrol/MemberParameterSet.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/binding/ParentBinding.h"
#include "framework/util/RuntimeException.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

// Callers get a reference, so the empty list has to outlive the call; a static gives loops over
// groups something to walk when no manager is held.
const SharedPtrVector<ControllerGroup>& NoGroups() {
  static const SharedPtrVector<ControllerGroup> none;
  return none;
}

}  // namespace

bool InRange(const ParameterSpec& spec, const void* data) {
  double v = 0.0;
  switch (spec.type) {
    case ParameterType::F64:
      std::memcpy(&v, data, 8);
      break;
    case ParameterType::U32: {
      uint32_t u;
      std::memcpy(&u, data, 4);
      // A double holds each 32-bit unsigned value exactly, so the comparison with the bounds loses
      // nothing, even at 4294967295.
      v = u;
      break;
    }
    case ParameterType::U8:
      v = *static_cast<const uint8_t*>(data);
      break;
  }
  switch (spec.rule) {
    case RangeRule::Any:
      return true;
    case RangeRule::Closed:
      return v >= spec.lower && v <= spec.upper;  // false for NaN
    case RangeRule::NotNegative:
      // A lower bound alone would let +infinity through, which switches a
      // limit off or turns a product with 0 into NaN further on.
      return v >= 0.0 && std::isfinite(v);
  }
  // Reached only with a rule outside the enumeration; such a value counts as out of range.
  return false;
}

MemberParameterSet::MemberParameterSet(const QbGuid& classId, const QbGuid& kindId, const ParameterSpec* specs,
                                       size_t specCount, void* values, bool dataAreaIdsToArea)
    : DataAreaObjectBase(classId),
      kindId_(kindId),
      specs_(specs),
      specCount_(specCount),
      values_(values),
      dataAreaIdsToArea_(dataAreaIdsToArea) {}

MemberParameterSet::~MemberParameterSet() {
  recordIndices_.Clear();
  logger_.Release();
  DropManager();
}

// The derived class passes its own kind interface in, because this base knows only the id. The
// output is cleared first, so an unknown id leaves null behind.
QbResult MemberParameterSet::AnswerQuery(const QbGuid& iid, void** out, IBaseInterface* kind) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == kindId_) return AnswerInterface(kind, out);
  return QB_DEV_NOIFACE;
}

const ParameterSpec* MemberParameterSet::Find(uint32_t pid) const {
  for (size_t i = 0; i < specCount_; ++i)
    if (specs_[i].id == pid) return &specs_[i];
  return nullptr;
}

const SharedPtrVector<ControllerGroup>& MemberParameterSet::GroupsOfManager() const {
  return manager_ ? manager_->Groups() : NoGroups();
}

QbResult MemberParameterSet::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  if (const ParameterSpec* spec = Find(pid))
    return ReadParameterValue(ValueOf(*spec), SizeOf(spec->type), size, data);
  return GetVersionPara(pid, size, data);
}

QbResult MemberParameterSet::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  // Only the versions: a pointer to a ranged parameter would let a holder
  // write past the range test and past the recomputation in OP.
  return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
}

void MemberParameterSet::StoreValue(const ParameterSpec& spec, const void* data) {
  std::memcpy(ValueOf(spec), data, SizeOf(spec.type));
}

bool MemberParameterSet::WriteParticular(const ParameterSpec&, const void*, QbResult*) { return false; }

QbResult MemberParameterSet::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) {
    if (dataAreaIdsToArea_) return WriteDataAreaParameter(*this, pid, size, data);
    return UnknownParameterWrite(pid);
  }
  const ParameterSpec* spec = Find(pid);
  if (!spec) return UnknownParameterWrite(pid);
  // InRange and StoreValue copy as many bytes as the type has and never see the size. An F64
  // offered with 4 bytes must therefore stop here, or 8 bytes would be read.
  if (size != SizeOf(spec->type)) return QB_DEV_SIZE;
  if (!data) return QB_E_POINTER;
  if (!InRange(*spec, data)) {
    ReportRefused(*spec);
    return kRefusedValue;
  }
  QbResult particular = QB_OK;
  // The hook comes before the test for an unchanged value, so a set also sees rewrites of the same
  // value. Once it answers true, nothing is stored or applied here.
  if (WriteParticular(*spec, data, &particular)) return particular;
  const void* stored = ValueOf(*spec);
  if (spec->type == ParameterType::F64) {
    double now, next;
    std::memcpy(&now, stored, 8);
    std::memcpy(&next, data, 8);
    // Compared as numbers, not bytes: writing -0.0 over 0.0 counts as unchanged and causes no
    // recomputation.
    if (now == next) return QB_OK;
  } else if (std::memcmp(stored, data, SizeOf(spec->type)) == 0) {
    return QB_OK;
  }
  StoreValue(*spec, data);
  // ApplyInOp receives no value, so the new one must already be stored. Outside OP the write only
  // stores.
  if (State() == QB_STATE_OP) ApplyInOp();
  return QB_OK;
}

void MemberParameterSet::ReportRefused(const ParameterSpec& spec) {
  ObjectLogger* logger = logger_.Get();
  const char* name = GetNamePointer();
  // The event decides the argument types of the message: a reported bound of 2.5 stays 2.5 as a
  // float but would become 2 as a whole number. An event not listed reports nothing, yet the write
  // is still refused.
  switch (spec.event) {
    case ControllerEvent::RangeWhole:
      ReportMessage(logger, spec.event, MessageKind::Warning, name, spec.name,
                    static_cast<uint32_t>(spec.eventLower), static_cast<uint32_t>(spec.eventUpper));
      break;
    case ControllerEvent::RangeFractional:
      ReportMessage(logger, spec.event, MessageKind::Warning, name, spec.name, static_cast<float>(spec.eventLower),
                    static_cast<float>(spec.eventUpper));
      break;
    case ControllerEvent::RangeNotNegative:
      ReportMessage(logger, spec.event, MessageKind::Warning, name, spec.name, 0u);
      break;
    case ControllerEvent::RangeNotNegativeF32:
      ReportMessage(logger, spec.event, MessageKind::Warning, name, spec.name, 0.0f);
      break;
    default:
      break;
  }
}

void MemberParameterSet::ReportObjectError(uint32_t id, uint32_t objectId) {
  ReportMessage(logger_.Get(), id, MessageKind::Error, GetNamePointer(), Hex{objectId});
}

// Exceptions from growing the list end here as false. Duplicates are not filtered, so an index
// appended twice is visited twice per group.
bool MemberParameterSet::AppendRecordIndex(uint16_t index) {
  try {
    recordIndices_.PushBack(index);
  } catch (const RuntimeException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void MemberParameterSet::DropManager() {
  if (manager_) {
    ControllerManager* manager = manager_;
    // Cleared before the release, so the member never points at a manager whose reference is
    // already given back; a second call does nothing.
    manager_ = nullptr;
    manager->Release();
  }
}

QbResult MemberParameterSet::SetObjStateIP(IObjectServer* server, const void* initList) {
  DropManager();
  manager_ = ControllerManager::GetInstance(false);
  // Fetched before the base transition receives the init list, so reports made during it can
  // already use the logger.
  logger_ = manager_ ? manager_->GetEventLogger(server) : SharedPtr<ObjectLogger>();
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) {
    logger_.Release();
    DropManager();
    return r;
  }
  if (parentId_ == 0) return QB_OK;  // the container finds the set by its object id
  void* found = nullptr;
  r = objectServer_ ? objectServer_->GetObjectInterface(parentId_, IID_IParameterSet, &found) : QB_E_POINTER;
  // A lookup that succeeds without an interface is turned into a failure, which keeps the cast and
  // calls below from meeting null.
  if (QbSucceeded(r) && !found) r = QB_E_POINTER;
  if (QbSucceeded(r)) {
    auto* container = static_cast<IParameterSet*>(found);
    r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), container, logger_.Get());
    if (QbSucceeded(r)) r = RegisterAtContainer(container);
    // Gives back the reference from the lookup, whether or not the version check and registration
    // succeeded.
    container->Release();
  }
  if (QbFailed(r)) {
    // The report has to come before the logger is released.
    ReportMessage(logger_.Get(), ControllerEvent::CouldNotRegister, MessageKind::Error, GetNamePointer(),
                  Hex{objectId_}, "ParameterSet");
    logger_.Release();
    DropManager();
  }
  return r;
}

// The container is looked up again because no pointer to it is kept. If it can't be found,
// unregistering is skipped and the manager and logger are still released.
QbResult MemberParameterSet::SetObjStatePI() {
  if (parentId_ != 0 && objectServer_) {
    void* found = nullptr;
    if (QbSucceeded(objectServer_->GetObjectInterface(parentId_, IID_IParameterSet, &found)) && found) {
      auto* container = static_cast<IParameterSet*>(found);
      UnregisterAtContainer(container);
      container->Release();
    }
  }
  DropManager();
  logger_.Release();
  return DataAreaObjectBase::SetObjStatePI();
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
