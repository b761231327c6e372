#include "track/ControlArea.h"

#include <algorithm>
#include <utility>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

namespace {

inline constexpr uint32_t kMessageNoParameterSet = 9075;      // "%s: No parameter set is configured."
inline constexpr uint32_t kMessageParameterSetNotFound = 9076;  // "%s: Failed to get parameter set ..."

inline constexpr const char* kMissingPartText = "parent - KyrPart is expected.";
inline constexpr const char* kPartClassName = "KyrPart";

QbResult ReadF64(const std::atomic<double>& value, uint32_t& size, void* data) {
  const double v = value.load(std::memory_order_relaxed);
  return ReadParameterValue(v, size, data);
}

QbResult WriteF64(std::atomic<double>& value, uint32_t size, const void* data) {
  double v = 0.0;
  const QbResult r = WriteParameterValue(v, size, data);
  if (QbSucceeded(r)) value.store(v, std::memory_order_relaxed);
  return r;
}

// The interface iid of object id, with a reference; the server's code when
// it has no such object or the object no such interface.
QbResult LookUpObject(IObjectServer* server, uint32_t id, const QbGuid& iid, void** out) {
  *out = nullptr;
  if (!server) return QB_E_POINTER;
  const QbResult r = server->GetObjectInterface(id, iid, out);
  if (QbSucceeded(r) && !*out) return QB_DEV_NOIFACE;
  return r;
}

}  // namespace

ControlArea::ControlArea() : ObjectBase(CLSID_ControlArea) {}

ControlArea::~ControlArea() = default;

void ControlArea::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult ControlArea::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IControlArea) return AnswerInterface(&areaInterface_, out);
  return QB_DEV_NOIFACE;
}

// --- IControlArea -------------------------------------------------------------------------

QbResult ControlArea::AreaInterfaceImpl::GetObject(ControlArea** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

QbResult ControlArea::AreaInterfaceImpl::GetWeight(double position, double* out) {
  if (!out) return QB_E_POINTER;
  *out = owner_.Weight(position);
  return QB_OK;
}

QbResult ControlArea::AreaInterfaceImpl::GetResidualWeight(double position, double* out) {
  if (!out) return QB_E_POINTER;
  *out = 1.0 - owner_.Weight(position);
  return QB_OK;
}

// --- geometry -------------------------------------------------------------------------------

bool ControlArea::Contains(double position) const {
  return Load(start_) <= position && position <= Load(end_);
}

namespace {

// A ramp's value, kept within [0, 1]: a task that reads the stretch while
// the parameter context writes it may meet a new start with an old ramp
// end, and a weight outside [0, 1] would scale the controller's gains
// beyond both parameter sets.
double RampValue(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

double ControlArea::Weight(double position) const {
  if (!IsValid()) return 0.0;
  const double start = Load(start_);
  // Written as "not >=" so that a NaN position weighs 0.
  if (!(position >= start)) return 0.0;
  if (position <= Load(rampInEnd_)) return RampValue((position - start) * Load(rampInSlope_));
  const double rampOutStart = Load(rampOutStart_);
  if (position <= rampOutStart) return 1.0;
  if (!(position <= Load(end_))) return 0.0;
  return RampValue((position - rampOutStart) * Load(rampOutSlope_) + 1.0);
}

void ControlArea::Validate() {
  const double start = Load(start_);
  const double end = Load(end_);
  const double rampIn = Load(rampIn_);
  const double rampOut = Load(rampOut_);
  const bool fits = end > start && end - start > rampIn + rampOut && rampIn > 0.0 && rampOut > 0.0;
  if (!fits) {
    valid_.store(0, std::memory_order_relaxed);
    return;
  }
  rampInEnd_.store(start + rampIn, std::memory_order_relaxed);
  rampOutStart_.store(end - rampOut, std::memory_order_relaxed);
  rampInSlope_.store(1.0 / rampIn, std::memory_order_relaxed);
  rampOutSlope_.store(-1.0 / rampOut, std::memory_order_relaxed);
  valid_.store(1, std::memory_order_relaxed);
}

QbResult ControlArea::GetParameterSet(uint16_t index, MoverControllerCore::QbCom::ParameterSet** out) const {
  if (!out || index >= parameterSets_.Size()) return QB_E_POINTER;
  MoverControllerCore::QbCom::ParameterSet* set = parameterSets_[index];
  if (!set) return QB_E_POINTER;
  *out = set;
  return QB_OK;
}

// --- parameters -------------------------------------------------------------------------------

QbResult ControlArea::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidAreaStart:
      return ReadF64(start_, size, data);
    case kPidAreaEnd:
      return ReadF64(end_, size, data);
    case kPidAreaRampIn:
      return ReadF64(rampIn_, size, data);
    case kPidAreaRampOut:
      return ReadF64(rampOut_, size, data);
    case kPidAreaLength: {
      if (size != sizeof(double)) {
        size = sizeof(double);
        return QB_DEV_SIZE;
      }
      const double length = Load(end_) - Load(start_);
      return ReadParameterValue(length, size, data);
    }
    case kPidAreaFlag:
      return ReadParameterValue(flag_, size, data);
    case kPidAreaValid: {
      const uint8_t valid = valid_.load(std::memory_order_relaxed);
      return ReadParameterValue(valid, size, data);
    }
    case kPidAreaBlockA:
      return ReadParameterValue(blockA_, sizeof blockA_, size, data);
    case kPidAreaBlockB:
      return ReadParameterValue(blockB_, sizeof blockB_, size, data);
    case kPidAreaParameterSetIds:
      return parameterSetIds_.Read(size, data);
    case kPidAreaLastWrittenCount:
      return ReadParameterValue(lastWrittenCount_, size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult ControlArea::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidAreaStart:
    case kPidAreaEnd:
    case kPidAreaRampIn:
    case kPidAreaRampOut: {
      std::atomic<double>& value = pid == kPidAreaStart ? start_
                                   : pid == kPidAreaEnd ? end_
                                   : pid == kPidAreaRampIn ? rampIn_
                                                           : rampOut_;
      const QbResult r = WriteF64(value, size, data);
      if (QbSucceeded(r)) Validate();
      return r;
    }
    case kPidAreaFlag:
      return WriteParameterValue(flag_, size, data);
    case kPidAreaBlockA:
      return WriteParameterValue(blockA_, sizeof blockA_, size, data);
    case kPidAreaBlockB:
      return WriteParameterValue(blockB_, sizeof blockB_, size, data);
    case kPidAreaParameterSetIds:
      return WriteParameterSetIds(size, data);
    default:
      return UnknownParameterWrite(pid);
  }
}

// The count of the last write is kept whatever the write's fate, so a tool
// can see what it sent; the ids themselves are stored only when the write
// fits the list, and a write that does not is refused rather than taken as
// success, so a configuration error cannot pass unseen.
QbResult ControlArea::WriteParameterSetIds(uint32_t size, const void* data) {
  if (State() == QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  lastWrittenCount_ = static_cast<uint16_t>(size / 4);
  return parameterSetIds_.Assign(size, data);
}

// --- transitions -------------------------------------------------------------------------------

QbResult ControlArea::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = ObjectBase::SetObjStateIP(server, initList);
  if (QbFailed(r)) return r;
  SetUpObjectLogger(logging_, ObjectServer(), static_cast<IComponentObject*>(this));
  return RegisterWithPart();
}

// The part is the area's parent by object id; no version check is made
// against it.
QbResult ControlArea::RegisterWithPart() {
  parent_.Reset();
  void* found = nullptr;
  QbResult r = LookUpParent(ObjectServer(), parentId_, IID_IPart, &found);
  if (QbFailed(r)) {
    ReportCouldNotRegister(OwnLogger(), kMissingPartText);
    return r;
  }
  InterfaceEntry<IPart> part = InterfaceEntry<IPart>::Adopt(static_cast<IPart*>(found), parentId_);
  r = part->AddControlArea(&areaInterface_);
  if (QbFailed(r)) {
    ReportCouldNotRegister(OwnLogger(), kPartClassName);
    return r;
  }
  parent_ = std::move(part);
  return r;
}

// Every configured id is resolved, also after a set whose version does not
// match, and the first such mismatch is the answer: whether a mismatching
// set fails the start must not depend on its place in the list. A set that
// cannot be found at all ends the transition at once.
QbResult ControlArea::SetObjStatePS(const void*) {
  const uint32_t count = parameterSetIds_.Count();
  if (count == 0) {
    // Report site: listed in ReportSites.h.
    ReportMessage(OwnLogger(), kMessageNoParameterSet, MessageKind::Error, GetNamePointer());
    return QB_DEV_NODATAAREA;
  }
  parameterSetList_.Resize(count, InterfaceEntry<IParameterSet>());
  parameterSets_.Resize(count, nullptr);
  QbResult firstMismatch = QB_OK;
  for (uint32_t i = 0; i < count; ++i) {
    QbResult check = QB_OK;
    const QbResult r = ResolveParameterSet(i, parameterSetIds_.Entry<uint32_t>(i), check);
    if (QbFailed(r)) return r;
    if (QbFailed(check) && QbSucceeded(firstMismatch)) firstMismatch = check;
  }
  return firstMismatch;
}

QbResult ControlArea::ResolveParameterSet(uint32_t index, uint32_t id, QbResult& versionCheck) {
  parameterSetList_[index].Reset();
  parameterSets_[index] = nullptr;
  if (id == 0) return QB_OK;
  void* found = nullptr;
  const QbResult r = LookUpObject(ObjectServer(), id, IID_IParameterSet, &found);
  if (QbFailed(r)) {
    // Report site: listed in ReportSites.h.
    ReportMessage(OwnLogger(), kMessageParameterSetNotFound, MessageKind::Error, GetNamePointer(), id, id);
    return r;
  }
  parameterSetList_[index] = InterfaceEntry<IParameterSet>::Adopt(static_cast<IParameterSet*>(found), id);
  IParameterSet* set = parameterSetList_[index].Interface();
  versionCheck = CheckVersionCompatibility(static_cast<IComponentObject*>(this), set, OwnLogger());
  if (QbFailed(versionCheck)) return QB_OK;
  MoverControllerCore::QbCom::ParameterSet* object = nullptr;
  if (QbSucceeded(set->GetObject(&object))) parameterSets_[index] = object;
  return QB_OK;
}

void ControlArea::ReleaseParameterSets() {
  parameterSetList_ = InterfaceList<IParameterSet>();
  parameterSets_ = SdkVector<MoverControllerCore::QbCom::ParameterSet*>();
}

QbResult ControlArea::SetObjStatePI() {
  const QbResult r = ObjectBase::SetObjStatePI();
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
  ReleaseParameterSets();
  if (IPart* part = parent_.Interface()) {
    part->RemoveControlArea(&areaInterface_);
    parent_.Reset();
  }
  return r;
}

}  // namespace QbIoKyr::Core
