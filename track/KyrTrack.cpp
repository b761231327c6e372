#include "track/KyrTrack.h"

#include <cstring>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"

namespace QbIoKyr::Core {

namespace {

const ExpectedParent kParentUnit{IID_ProcessingUnitRegistration, "parent - KyrProcessingUnit is expected",
                                 "KyrProcessingUnit"};

// A flag of exactly one byte; any other size is told the size it needs.
QbResult ReadFlag(uint8_t flag, uint32_t& size, void* data) {
  if (size != sizeof flag) {
    size = sizeof flag;
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, &flag, sizeof flag);
  return QB_OK;
}

}  // namespace

KyrTrack::KyrTrack() : ObjectBase(CLSID_KyrTrack) {}

KyrTrack::~KyrTrack() = default;

void KyrTrack::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult KyrTrack::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ITrack) return AnswerInterface(static_cast<ITrack*>(this), out);
  return QB_DEV_NOIFACE;
}

ObjectLogger* KyrTrack::MessageLogger() { return messageLogger_ ? messageLogger_ : ownLogging_.logger.Get(); }

QbResult KyrTrack::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // The track has no data areas.
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  switch (pid) {
    case kPidTrackIsClosed:
      return ReadFlag(topology_.ClosedFlag(), size, data);
    case kPidTrackIsIncludedInDetection:
      return ReadFlag(topology_.IncludedInDetectionFlag(), size, data);
    case kPidTrackPartConfigs:
      return ReadPartConfigs(size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult KyrTrack::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidTrackIsClosed:
      return WriteParameterValue(topology_.ClosedFlag(), size, data);
    case kPidTrackIsIncludedInDetection:
      return WriteParameterValue(topology_.IncludedInDetectionFlag(), size, data);
    case kPidTrackPartConfigs:
      return WritePartConfigs(size, data);
    default:
      return MayIgnorePid(pid) ? QB_S_IGNORED : QB_DEV_UNKNOWNPARA;
  }
}

// The part list is configuration: written in INIT only, whole entries, and
// always with the number of entries that the first write gave.
QbResult KyrTrack::WritePartConfigs(uint32_t size, const void* data) {
  if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
  if (size % sizeof(PartConfig) != 0) return QB_DEV_SIZE;
  const uint64_t count = size / sizeof(PartConfig);
  if (partConfigsWritten_ && count != partConfigs_.Size()) return QB_DEV_SIZE;
  if (count == 0) return QB_OK;
  if (!data) return QB_E_POINTER;
  if (!partConfigsWritten_) {
    partConfigs_.Resize(count, PartConfig{0, 1});
    partConfigsWritten_ = true;
  }
  std::memcpy(partConfigs_.Data(), data, size);
  // The topology's copy follows the list: a second write replaces it rather
  // than listing every part twice.
  topology_.ClearPartConfigs();
  for (const PartConfig& entry : partConfigs_) topology_.AddPartConfig(entry);
  return QB_OK;
}

QbResult KyrTrack::ReadPartConfigs(uint32_t& size, void* data) {
  if (!partConfigsWritten_) return QB_DEV_INVALIDVALUE;
  const uint64_t needed = partConfigs_.Size() * sizeof(PartConfig);
  if (size < needed) {
    size = static_cast<uint32_t>(needed);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, partConfigs_.Data(), needed);
  size = static_cast<uint32_t>(needed);
  return QB_OK;
}

QbResult KyrTrack::GetTopology(TrackTopologyInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = &topology_;
  return QB_OK;
}

QbResult KyrTrack::BuildTopology() { return QB_OK; }

QbResult KyrTrack::SetMessageLogger(ObjectLogger* logger) {
  messageLogger_ = logger;
  return QB_OK;
}

QbResult KyrTrack::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  SetUpObjectLogger(ownLogging_, ObjectServer(), static_cast<IComponentObject*>(this));
  topology_.SetTrackId(ObjectId());
  if (QbFailed(r)) return r;
  return RegisterAtParent();
}

QbResult KyrTrack::RegisterAtParent() {
  const QbResult r =
      BindParent(parent_, kParentUnit, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                 MessageLogger(), [this](ProcessingUnitRegistration* unit) { return unit->AddTrack(this); });
  // A unit that refused the track keeps no claim on it, and its logger is
  // not the track's to use.
  if (QbFailed(r)) messageLogger_ = nullptr;
  return r;
}

QbResult KyrTrack::SetObjStatePS(const void*) { return BuildTopology(); }

QbResult KyrTrack::SetObjStatePI() {
  const QbResult r = RunDefaultPreopToInit();
  if (ProcessingUnitRegistration* unit = parent_.Interface()) unit->RemoveTrack(this);
  parent_.Reset();
  messageLogger_ = nullptr;
  ownLogging_.logger = {};
  ownLogging_.eventLogger.Reset();
  ownLogging_.counter = {};
  return r;
}

}  // namespace QbIoKyr::Core
