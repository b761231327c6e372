/*
 * Keeps one station's configured values and serves them to tools by parameter id. GetObjPara and
 * SetObjPara map each id they know to one member, and the values play no part in the transitions.
 * SetObjStateIP sets up the logger and then registers the station's interface with the parent;
 * SetObjStatePI goes the other way, leaving the parent before the base transition and dropping the
 * logger last.
 */
#include "track/StationInfo.h"

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

namespace {

const ExpectedParent kExpectedInfoServer{IID_IInfoProviderRegistry, "parent - InfoServer is expected", "InfoServer"};

// A count that tools read with a buffer of exactly its size.
QbResult ReadCount(uint32_t count, uint32_t& size, void* data) {
  // A larger buffer is refused too: with 8 bytes offered, size comes back as 4 with QB_DEV_SIZE.
  if (size != sizeof count) {
    size = sizeof count;
    return QB_DEV_SIZE;
  }
  return ReadParameterValue(count, size, data);
}

}  // namespace

StationInfo::StationInfo() : ObjectBase(CLSID_StationInfo) {}

StationInfo::~StationInfo() = default;

void StationInfo::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult StationInfo::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IStationInfo) return AnswerInterface(&stationInterface_, out);
  return QB_DEV_NOIFACE;
}

QbResult StationInfo::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidStationContextValue:
      return ReadParameterValue(contextValue_, size, data);
    case kPidStationFirstNumber:
      return ReadParameterValue(firstNumber_, size, data);
    case kPidStationSecondNumber:
      return ReadParameterValue(secondNumber_, size, data);
    case kPidStationFlag:
      return ReadParameterValue(flag_, size, data);
    case kPidStationFirstValue:
      return ReadParameterValue(firstValue_, size, data);
    case kPidStationSecondValue:
      return ReadParameterValue(secondValue_, size, data);
    case kPidStationThirdValue:
      return ReadParameterValue(thirdValue_, size, data);
    case kPidStationDataBlock:
      // The block needs its size passed along; sizeof gives the full 1024 bytes because dataBlock_
      // is a member array, not a pointer.
      return ReadParameterValue(dataBlock_, sizeof dataBlock_, size, data);
    case kPidStationEntries:
      return entries_.Read(size, data);
    case kPidStationEntryCount:
      return ReadCount(entries_.Count(), size, data);
    case kPidStationIds:
      return ids_.Read(size, data);
    case kPidStationIdCount:
      return ReadCount(ids_.Count(), size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult StationInfo::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidStationContextValue:
      return WriteParameterValue(contextValue_, size, data);
    case kPidStationFirstNumber:
      return WriteParameterValue(firstNumber_, size, data);
    case kPidStationSecondNumber:
      return WriteParameterValue(secondNumber_, size, data);
    case kPidStationFlag:
      return WriteParameterValue(flag_, size, data);
    case kPidStationFirstValue:
      return WriteParameterValue(firstValue_, size, data);
    case kPidStationSecondValue:
      return WriteParameterValue(secondValue_, size, data);
    case kPidStationThirdValue:
      return WriteParameterValue(thirdValue_, size, data);
    case kPidStationDataBlock:
      return WriteParameterValue(dataBlock_, sizeof dataBlock_, size, data);
    case kPidStationEntries:
      return entries_.Assign(size, data);
    case kPidStationIds:
      return ids_.Assign(size, data);
    // Writes to the two counts land here, since the counts come from the lists and have no value
    // of their own to set.
    default:
      return UnknownParameterWrite(pid);
  }
}

QbResult StationInfo::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = ObjectBase::SetObjStateIP(server, initList);
  // Set up before the result is checked, so this step runs even when the base transition failed,
  // and before BindParent, which is handed the logger.
  SetUpObjectLogger(logging_, server, static_cast<IComponentObject*>(this));
  if (QbFailed(r)) return r;
  return BindParent(parent_, kExpectedInfoServer, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                    OwnLogger(), [this](IInfoProviderRegistry* infoServer) {
                      // The interface member is registered, not the object's primary interface;
                      // SetObjStatePI must pass the same pointer to take the entry out again.
                      return infoServer->Register(&stationInterface_);
                    });
}

QbResult StationInfo::SetObjStatePI() {
  // Null when no parent is bound, as when INIT->PREOP returned before BindParent; then there is
  // nothing to unregister.
  if (IInfoProviderRegistry* infoServer = parent_.Interface()) {
    infoServer->Unregister(&stationInterface_);
    parent_.Reset();
  }
  const QbResult r = ObjectBase::SetObjStatePI();
  // The logging members are dropped whatever the base transition answered, and its result is
  // returned only afterwards.
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
  return r;
}

}  // namespace QbIoKyr::Core
