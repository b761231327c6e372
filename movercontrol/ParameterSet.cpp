/*
 * Gathers one general, encoder, position, velocity and feed-forward member set and a list of
 * filter sets, and carries their values into the controller groups. Members arrive through the
 * registration calls, or ResolveMemberSets looks them up by their configured ids at the object
 * server. ApplyToGroups then lets each member rework the group's record at this set's index. The
 * set holds a reference on each member and on the manager, which ForgetMembers and DropManager
 * give back. SetObjStateIP fetches the manager and registers with it; SetObjStatePI undoes that.
 */
#include "movercontrol/ParameterSet.h"

#include <cstring>
#include <new>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

namespace {

// The id parameters and their names in events.
struct IdParameter {
  uint32_t pid;
  const char* name;
};
// SetObjPara searches this table for the name to report when a write is refused in OP. The filter
// id list has its own branch there and so no entry here.
constexpr IdParameter kIdParameters[] = {
    {kPidGeneralSetId, "GeneralParameterSet"},     {kPidEncoderSetId, "EncoderParameterSet"},
    {kPidPositionSetId, "PositionControllerParameterSet"}, {kPidVelocitySetId, "VelocityControllerParameterSet"},
    {kPidFeedForwardSetId, "FeedForwardParameterSet"},
};

// Turns the exceptions of a growing list into false, so that callers can undo their work and
// answer an error code.
template <typename T>
bool PushBack(SdkVector<T>& list, const T& value) {
  try {
    list.PushBack(value);
  } catch (const RuntimeException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Empties the slot before the release, so code that runs during Release finds null there and not a
// pointer to a set that may be gone. An empty slot is left alone, which makes repeated calls
// harmless.
template <typename Set>
void ReleaseMember(Set*& set) {
  if (set) {
    Set* old = set;
    set = nullptr;
    old->Release();
  }
}

// A second member of a single kind.
constexpr QbResult kMemberAlreadyRegistered = QbDeviceError(0x0F);

}  // namespace

ParameterSet::ParameterSet() : ObjectBase(CLSID_ParameterSet) {}

// Repeats the clean-up of SetObjStatePI for an object that is destroyed without it. After a normal
// shutdown the slots are already empty and no reference is given back twice.
ParameterSet::~ParameterSet() {
  ForgetMembers();
  logger_.Release();
  DropManager();
}

void ParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult ParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The casts matter: a void pointer carries no type, so each answer must be the address of
  // exactly the base that the caller will assume.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IParameterSet) return AnswerInterface(static_cast<IParameterSet*>(this), out);
  return QB_DEV_NOIFACE;
}

// Hands out the concrete object without adding a reference; a caller that keeps the pointer has to
// add its own.
QbResult ParameterSet::GetObject(ParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

// --- parameters ---------------------------------------------------------------------------

QbResult ParameterSet::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidGeneralSetId:
      return ReadParameterValue(generalId_, size, data);
    case kPidEncoderSetId:
      return ReadParameterValue(encoderId_, size, data);
    case kPidPositionSetId:
      return ReadParameterValue(positionId_, size, data);
    case kPidVelocitySetId:
      return ReadParameterValue(velocityId_, size, data);
    case kPidFeedForwardSetId:
      return ReadParameterValue(feedForwardId_, size, data);
    case kPidFilterSetIds: {
      // Until a first list has fixed the length, a read fails instead of returning an empty list.
      if (!filterIdListAssigned_) return QB_DEV_INVALIDVALUE;
      return ReadParameterValue(filterIdList_.Data(), static_cast<uint32_t>(filterIdList_.Size() * 4), size, data);
    }
    case kPidFilterSetCount: {
      // Counts the registered filter sets, not the configured ids: with three ids written and none
      // resolved yet it reads 0. The value is narrowed to 16 bits.
      const uint16_t count = static_cast<uint16_t>(filters_.Size());
      return ReadParameterValue(count, size, data);
    }
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult ParameterSet::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // Maps the five single-member ids to their fields so that they share one set of checks. A null
  // result means the filter list or an unknown parameter.
  uint32_t* id = pid == kPidGeneralSetId       ? &generalId_
                 : pid == kPidEncoderSetId     ? &encoderId_
                 : pid == kPidPositionSetId    ? &positionId_
                 : pid == kPidVelocitySetId    ? &velocityId_
                 : pid == kPidFeedForwardSetId ? &feedForwardId_
                                               : nullptr;
  if (id) {
    // Size and pointer are checked before the state, so a malformed write gets its own error even
    // in OP and no event is reported for it.
    if (size != 4) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    if (State() == QB_STATE_OP) {
      const char* name = "";
      for (const IdParameter& p : kIdParameters)
        if (p.pid == pid) name = p.name;
      ReportMessage(logger_.Get(), ControllerEvent::NotWritableInOp, MessageKind::Warning, GetNamePointer(), name);
      return QB_DEV_INVALIDSTATE;
    }
    uint32_t value;
    // Copied bytewise because the caller's buffer need not be aligned for a uint32_t.
    std::memcpy(&value, data, 4);
    // The first nonzero id stays; a registration overwrites it.
    if (value != 0 && *id == 0) *id = value;
    // An id that was ignored is also answered with success: after 5, a write of 7 leaves 5 in
    // place and returns QB_OK.
    return QB_OK;
  }
  if (pid == kPidFilterSetIds) {
    if (State() == QB_STATE_OP) {
      ReportMessage(logger_.Get(), ControllerEvent::NotWritableInOp, MessageKind::Warning, GetNamePointer(),
                    "FilterParameterSets");
      return QB_DEV_INVALIDSTATE;
    }
    return AssignIdList(size, data);
  }
  return UnknownParameterWrite(pid);
}

// The first list with at least one id fixes the length, and ForgetMembers does not lift that.
// After a first write of 12 bytes the list has three ids; another 12 bytes replace them, while 8
// bytes answer QB_DEV_SIZE. Both SetObjPara and AddFilterParameterSet come through here.
QbResult ParameterSet::AssignIdList(uint32_t size, const void* data) {
  if (size % 4 != 0) return QB_DEV_SIZE;
  if (!filterIdListAssigned_) {
    if (size < 4) return QB_OK;  // nothing to fix a length with
    try {
      filterIdList_.Resize(size / 4, 0u);
    } catch (const RuntimeException&) {
      return QB_DEV_NOMEMORY;
    } catch (const std::bad_alloc&) {
      return QB_DEV_NOMEMORY;
    }
    // Set only after the resize succeeded, so that a failed allocation leaves the length open for
    // a later attempt.
    filterIdListAssigned_ = true;
  }
  if (size / 4 != filterIdList_.Size()) return QB_DEV_SIZE;
  if (size != 0) {
    if (!data) return QB_E_POINTER;
    std::memcpy(filterIdList_.Data(), data, size);
  }
  return QB_OK;
}

// --- registrations --------------------------------------------------------------------------

template <typename Set, typename Kind>
QbResult ParameterSet::RegisterSingle(Set*& slot, uint32_t& id, Kind* kind) {
  // Gets the concrete set behind the interface and stores it together with its object id. Slot and
  // id are written last, so a failure on the way leaves both as they were.
  if (!kind) return QB_E_POINTER;
  if (slot) return kMemberAlreadyRegistered;  // one member per single kind
  Set* set = nullptr;
  const QbResult r = kind->GetObject(&set);
  if (QbFailed(r)) return r;
  if (!set) return QB_E_POINTER;
  // This reference belongs to the slot and is given back by ReleaseMember. GetObject is not relied
  // on to add one.
  set->AddRef();
  slot = set;
  id = set->ObjectId();
  return QB_OK;
}

// The typed registrations tie each slot to its id field. ResolveSingle also calls them through
// member pointers, so a looked-up member takes the same path as one that registers itself.
QbResult ParameterSet::RegisterGeneralParameterSet(IGeneralParameterSet* set) {
  return RegisterSingle(general_, generalId_, set);
}
QbResult ParameterSet::RegisterEncoderParameterSet(IEncoderParameterSet* set) {
  return RegisterSingle(encoder_, encoderId_, set);
}
QbResult ParameterSet::RegisterPositionControllerParameterSet(IPositionControllerParameterSet* set) {
  return RegisterSingle(position_, positionId_, set);
}
QbResult ParameterSet::RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet* set) {
  return RegisterSingle(velocity_, velocityId_, set);
}
QbResult ParameterSet::RegisterFeedForwardParameterSet(IFeedForwardParameterSet* set) {
  return RegisterSingle(feedForward_, feedForwardId_, set);
}

// Appends the set to filters_ and its id to registeredFilterIds_, which stay parallel. The
// position in filters_ selects the filter record in ApplyToGroups, so the order of the additions
// decides which record a set fills.
QbResult ParameterSet::AddFilterParameterSet(IFilterParameterSet* kind) {
  if (!kind) return QB_E_POINTER;
  FilterParameterSet* set = nullptr;
  const QbResult r = kind->GetObject(&set);
  if (QbFailed(r)) return r;
  if (!set) return QB_E_POINTER;
  if (!PushBack(filters_, set)) return QB_DEV_NOMEMORY;
  if (!PushBack(registeredFilterIds_, set->ObjectId())) {
    // Takes back the first append so that both lists keep the same length.
    filters_.Resize(filters_.Size() - 1);
    return QB_DEV_NOMEMORY;
  }
  // Added after both appends, so the failure paths above have no reference to give back. With
  // three ids configured, the first two additions leave the id list alone because the lengths
  // differ; the third replaces it with the ids actually registered.
  set->AddRef();
  // A list of another length keeps its ids; that is not reported.
  AssignIdList(static_cast<uint32_t>(registeredFilterIds_.Size() * 4), registeredFilterIds_.Data());
  return r;
}

// These six calls accept the request but keep the member, its id and its reference. Members are
// let go together in ForgetMembers.
QbResult ParameterSet::UnregisterFeedForwardParameterSet(IFeedForwardParameterSet*) { return QB_OK; }
QbResult ParameterSet::RemoveFilterParameterSet(IFilterParameterSet*) { return QB_OK; }
QbResult ParameterSet::UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet*) { return QB_OK; }
QbResult ParameterSet::UnregisterPositionControllerParameterSet(IPositionControllerParameterSet*) { return QB_OK; }
QbResult ParameterSet::UnregisterEncoderParameterSet(IEncoderParameterSet*) { return QB_OK; }
QbResult ParameterSet::UnregisterGeneralParameterSet(IGeneralParameterSet*) { return QB_OK; }

// Gives back all member references and clears the single ids, so those must be written again or
// set by a registration before members can be resolved anew. The filter id list is kept.
void ParameterSet::ForgetMembers() {
  ReleaseMember(general_);
  ReleaseMember(encoder_);
  ReleaseMember(position_);
  ReleaseMember(velocity_);
  ReleaseMember(feedForward_);
  generalId_ = encoderId_ = positionId_ = velocityId_ = feedForwardId_ = 0;
  for (FilterParameterSet* set : filters_)
    if (set) set->Release();
  filters_.Clear();
  registeredFilterIds_.Clear();
}

// --- the manager's start -------------------------------------------------------------------

template <typename Set, typename Kind>
QbResult ParameterSet::ResolveSingle(Set*& slot, uint32_t id, const QbGuid& kindId, const char* text,
                                     QbResult (ParameterSet::*registration)(Kind*)) {
  // A registered member takes precedence; the object server is asked only for an empty slot with a
  // nonzero id.
  if (!slot && id != 0 && ObjectServer()) {
    void* found = nullptr;
    if (QbSucceeded(ObjectServer()->GetObjectInterface(id, kindId, &found)) && found) {
      (this->*registration)(static_cast<Kind*>(found));
      // Gives back the reference from the lookup. The registration took its own, so one remains
      // with the slot.
      static_cast<Kind*>(found)->Release();
    }
  }
  // The slot alone decides. No id, no server, a failed lookup and a refused registration all end
  // in the same event and error.
  if (!slot) {
    ReportMessage(logger_.Get(), ControllerEvent::MemberSetMissing, MessageKind::Error, GetNamePointer(), text);
    return QB_E_POINTER;
  }
  return QB_OK;
}

// Resolves the members in a fixed order and stops at the first missing one, so a call reports at
// most one of them. Members found before that stay registered, and a repeated call skips their
// filled slots.
QbResult ParameterSet::ResolveMemberSets() {
  QbResult r = ResolveSingle(general_, generalId_, IID_IGeneralParameterSet, "General Parameter Set",
                             &ParameterSet::RegisterGeneralParameterSet);
  if (QbFailed(r)) return r;
  r = ResolveSingle(encoder_, encoderId_, IID_IEncoderParameterSet, "Encoder Parameter Set",
                    &ParameterSet::RegisterEncoderParameterSet);
  if (QbFailed(r)) return r;
  r = ResolveSingle(position_, positionId_, IID_IPositionControllerParameterSet,
                    "Position Controller Parameter Set", &ParameterSet::RegisterPositionControllerParameterSet);
  if (QbFailed(r)) return r;
  r = ResolveSingle(velocity_, velocityId_, IID_IVelocityControllerParameterSet,
                    "Velocity Controller Parameter Set", &ParameterSet::RegisterVelocityControllerParameterSet);
  if (QbFailed(r)) return r;
  // The configured ids are used only when no filter set has registered itself; the two sources are
  // not merged.
  if (filters_.Empty() && !filterIdList_.Empty() && ObjectServer()) {
    // Copied first: each addition rewrites the list from the registered ids.
    const uint64_t count = filterIdList_.Size();
    for (uint64_t i = 0; i < count && i < filterIdList_.Size(); ++i) {
      const uint32_t id = filterIdList_[i];
      // Skipped ids leave no gap: for the list 5, 0, 7 the sets 5 and 7 take the first and second
      // filter record.
      if (id == 0) continue;
      void* found = nullptr;
      if (QbSucceeded(ObjectServer()->GetObjectInterface(id, IID_IFilterParameterSet, &found)) && found) {
        AddFilterParameterSet(static_cast<IFilterParameterSet*>(found));
        static_cast<IFilterParameterSet*>(found)->Release();
      }
    }
  }
  // One filter set is enough to go on; without any, the set is treated like one with a missing
  // single member.
  if (filters_.Empty()) {
    ReportMessage(logger_.Get(), ControllerEvent::MemberSetMissing, MessageKind::Error, GetNamePointer(),
                  "Filter Parameter Set");
    return QB_E_POINTER;
  }
  return ResolveSingle(feedForward_, feedForwardId_, IID_IFeedForwardParameterSet, "Feed Forward Parameter Set",
                       &ParameterSet::RegisterFeedForwardParameterSet);
}

void ParameterSet::ApplyToGroups() {
  // Without a manager there are no groups to reach, so nothing is written.
  if (!manager_) return;
  for (const SharedPtr<ControllerGroup>& group : manager_->Groups()) {
    if (!group) continue;
    // Read per group, because the same parameters give different records at different cycle times.
    const uint64_t ns = group->CycleTimeNs();
    // The record passed in by value fixes the type and serves as a work copy. LoadRecord puts the
    // group's present content into it first, since a fill may leave fields untouched and storing a
    // blank record would wipe them. An absent member or a failed load skips that kind only.
    auto fill = [&](auto* set, uint32_t index, auto record) {
      if (!set || !group->LoadRecord(index, record)) return;
      set->FillRecord(record, ns);
      group->StoreRecord(index, record);
    };
    fill(general_, parameterSetIndex_, GeneralParameterRecord{});
    fill(encoder_, parameterSetIndex_, EncoderParameterRecord{});
    fill(position_, parameterSetIndex_, PositionParameterRecord{});
    fill(velocity_, parameterSetIndex_, VelocityParameterRecord{});
    // Filter sets use a block of consecutive records of their own: with a first index of 4, the
    // third set fills record 6.
    for (uint64_t k = 0; k < filters_.Size(); ++k)
      fill(filters_[k], firstFilterRecordIndex_ + static_cast<uint32_t>(k), FilterParameterRecord{});
    fill(feedForward_, parameterSetIndex_, FeedForwardParameterRecord{});
    // The movers on this index take the new records with the group's stage
    // set-up in its next cycle.
    group->RequestStageSetupOfIndex(parameterSetIndex_, StageSetup::Both);
  }
}

// --- transitions ---------------------------------------------------------------------------

void ParameterSet::DropManager() {
  // Clears the member before the release, as ReleaseMember does, and does nothing when no manager
  // is held.
  if (manager_) {
    ControllerManager* manager = manager_;
    manager_ = nullptr;
    manager->Release();
  }
}

QbResult ParameterSet::SetObjStateIP(IObjectServer* server, const void* initList) {
  // Gives back a manager still held from before; overwriting the pointer would lose that
  // reference.
  DropManager();
  manager_ = ControllerManager::GetInstance(false);
  // Fetched before the base class transition so that the later steps have a logger for their
  // events.
  logger_ = manager_ ? manager_->GetEventLogger(server) : SharedPtr<ObjectLogger>();
  QbResult r = ObjectBase::SetObjStateIP(server, initList);
  // The base class transition runs even without a manager, and its own error is kept; a missing
  // manager becomes an error only when that step succeeded.
  if (QbSucceeded(r) && !manager_) r = QB_E_POINTER;
  else if (QbSucceeded(r)) {
    // The version check comes before the registration, so the manager does not get to know a set
    // that fails it.
    r = CheckVersionCompatibility(static_cast<IComponentObject*>(this), static_cast<IComponentObject*>(manager_),
                                  logger_.Get());
    if (QbSucceeded(r)) r = manager_->RegisterParameterSet(this);
    if (QbFailed(r))
      ReportMessage(logger_.Get(), ControllerEvent::CouldNotRegister, MessageKind::Error, GetNamePointer(),
                    Hex{objectId_}, "ControllerManager");
  }
  // Any failure gives up members, logger and manager together, so a new attempt starts without
  // references from this one.
  if (QbFailed(r)) {
    ForgetMembers();
    logger_.Release();
    DropManager();
  }
  return r;
}

QbResult ParameterSet::SetObjStatePI() {
  ForgetMembers();
  logger_.Release();
  // Must precede DropManager, which clears the pointer needed for this call. The members are
  // already released by now, and the base class transition comes last.
  if (manager_) manager_->UnregisterParameterSet(this);
  DropManager();
  return ObjectBase::SetObjStatePI();
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
