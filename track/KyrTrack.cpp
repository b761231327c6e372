/*
 * Turns a configured list of part ids into a topology of part objects laid end to end. SetObjPara
 * stores the list in INIT, SetObjStateIP gives the topology its identity and registers the track
 * at its parent, and BuildTopology then resolves each id through the object server and records
 * where the part starts. The stored build status ties the later steps together: it makes repeated
 * builds return the first result until SetObjStatePI empties the topology and resets it. The read
 * calls serve the configuration, the topology's values and the recorded placements.
 */
#include "track/KyrTrack.h"

#include <cstring>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/object/ObjectParameters.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/StreamWriter.h"
#include "track/Part.h"

namespace QbIoKyr::Core {

namespace {

inline constexpr uint32_t kMessageCannotAccessPart = 9046;  // "Cannot access part with object ID 0x%08x."

const ExpectedParent kParentUnit{IID_ProcessingUnitRegistration, "parent - KyrProcessingUnit is expected",
                                 "KyrProcessingUnit"};

}  // namespace

KyrTrack::KyrTrack() : ObjectBase(CLSID_KyrTrack) {}

KyrTrack::~KyrTrack() = default;

void KyrTrack::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult KyrTrack::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The class has more than one interface base, so the cast fixes which one stands for the object:
  // callers that compare identities need the same pointer from each query.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ITrack) return AnswerInterface(static_cast<ITrack*>(this), out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  return QB_DEV_NOIFACE;
}

ObjectLogger* KyrTrack::MessageLogger() { return messageLogger_ ? messageLogger_ : ownLogging_.logger.Get(); }

// --- the primary interface's own operations --------------------------------------------------------

QbResult KyrTrack::GetDataAreaPointer(uint32_t, uint32_t, uint32_t&, void**, uint32_t) { return QB_DEV_NODATAAREA; }

// Hands out the address of the live value instead of a copy, so the storage behind each case must
// stay where it is for as long as the track exists.
QbResult KyrTrack::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  switch (pid) {
    case kPidTrackLength:
      return ParameterStoragePointer(topology_.LengthField(), sizeof(double), size, out);
    case kPidTrackPolarity:
      return ParameterStoragePointer(&topology_.PolarityValue(), sizeof(uint32_t), size, out);
    case kPidTrackOffset:
      return ParameterStoragePointer(&topology_.OffsetValue(), sizeof(double), size, out);
    case kPidTrackIsClosed:
      return ParameterStoragePointer(&topology_.ClosedFlag(), sizeof(uint8_t), size, out);
    case kPidTrackIsIncludedInDetection:
      return ParameterStoragePointer(&topology_.IncludedInDetectionFlag(), sizeof(uint8_t), size, out);
    case kPidTrackPartConfigs:
      // Before the first write there is no storage to point to. After it the list is not resized
      // again, which keeps a pointer handed out here valid across later writes.
      if (!partConfigsWritten_) return QB_DEV_INVALIDVALUE;
      return ParameterStoragePointer(partConfigs_.Data(), static_cast<uint32_t>(partConfigs_.Size() * sizeof(PartConfig)),
                                     size, out);
    case kPidTrackPartCount:
      // The count is copied to the mirror to give it a fixed address. A pointer kept by the caller
      // shows the count as of the latest request and does not follow a later build by itself.
      mirror_.partCount = topology_.PartCount();
      return ParameterStoragePointer(&mirror_.partCount, sizeof mirror_.partCount, size, out);
    case kPidTrackModuleCount:
      mirror_.moduleCount = topology_.ModuleCount();
      return ParameterStoragePointer(&mirror_.moduleCount, sizeof mirror_.moduleCount, size, out);
    default:
      return GetVersionParaPtr(pid, size, out);
  }
}

// --- parameters -------------------------------------------------------------------------------------

QbResult KyrTrack::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // The track has no data areas.
  if (IsDataAreaPid(pid)) return QB_DEV_NODATAAREA;
  switch (pid) {
    case kPidTrackTaskObjectId:
      return ReadParameterValue(taskObjectId_, size, data);
    case kPidTrackPolarity:
      return ReadParameterExactly(topology_.PolarityValue(), size, data);
    case kPidTrackOffset:
      return ReadParameterExactly(topology_.OffsetValue(), size, data);
    case kPidTrackPartCount:
      return ReadParameterExactly(topology_.PartCount(), size, data);
    case kPidTrackPartConfigs:
      return ReadPartConfigs(size, data);
    case kPidTrackPlacements:
      // Placements can be read in OP only, when the build of this start has been done; the other
      // values here are answered without a state check.
      if (State() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
      return ReadPlacements(size, data);
    case kPidTrackLength:
      return ReadParameterExactly(topology_.Length(), size, data);
    case kPidTrackModuleCount:
      return ReadParameterExactly(topology_.ModuleCount(), size, data);
    case kPidTrackIsClosed:
      return ReadParameterExactly(topology_.ClosedFlag(), size, data);
    case kPidTrackIsIncludedInDetection:
      return ReadParameterExactly(topology_.IncludedInDetectionFlag(), size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult KyrTrack::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  // Length, counts and placements are results of the build and have no case here, so writing them
  // ends in the default branch.
  switch (pid) {
    case kPidTrackTaskObjectId:
      return WriteParameterValue(taskObjectId_, size, data);
    case kPidTrackPolarity:
      return WriteParameterValue(topology_.PolarityValue(), size, data);
    case kPidTrackOffset:
      return WriteParameterValue(topology_.OffsetValue(), size, data);
    case kPidTrackIsClosed:
      return WriteParameterValue(topology_.ClosedFlag(), size, data);
    case kPidTrackIsIncludedInDetection:
      return WriteParameterValue(topology_.IncludedInDetectionFlag(), size, data);
    case kPidTrackPartConfigs:
      return WritePartConfigs(size, data);
    default:
      return UnknownParameterWrite(pid);
  }
}

// The part list is configuration: written in INIT only, whole entries, and
// always with the number of entries that the first write gave.
QbResult KyrTrack::WritePartConfigs(uint32_t size, const void* data) {
  if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
  if (size % sizeof(PartConfig) != 0) return QB_DEV_SIZE;
  const uint64_t count = size / sizeof(PartConfig);
  // Later writes may change the entries but not their number: after a first write of three parts,
  // a write of two or of none is refused.
  if (partConfigsWritten_ && count != partConfigs_.Size()) return QB_DEV_SIZE;
  // Reached with no entries only while the list is unwritten. Such a write succeeds and fixes
  // nothing, so the next one can still choose the number of parts.
  if (count == 0) return QB_OK;
  if (!data) return QB_E_POINTER;
  if (!partConfigsWritten_) {
    try {
      // The one place where the list grows. The flag is set only after this has succeeded, so a
      // write that ran out of memory can be repeated as a first write.
      partConfigs_.Resize(count, PartConfig{0, 1});
    } catch (const RuntimeException&) {
      return QB_DEV_NOMEMORY;
    }
    partConfigsWritten_ = true;
  }
  std::memcpy(partConfigs_.Data(), data, size);
  // The topology's copy follows the list: a second write replaces it rather
  // than listing every part twice, which the build would refuse.
  topology_.ClearPartConfigs();
  for (const PartConfig& entry : partConfigs_) topology_.AddPartConfig(entry);
  return QB_OK;
}

QbResult KyrTrack::ReadPartConfigs(uint32_t& size, void* data) {
  if (!partConfigsWritten_) return QB_DEV_INVALIDVALUE;
  const uint64_t needed = partConfigs_.Size() * sizeof(PartConfig);
  // The size is tested before the pointer, so a caller can pass size 0 and no buffer to learn how
  // many bytes to provide.
  if (size < needed) {
    size = static_cast<uint32_t>(needed);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::memcpy(data, partConfigs_.Data(), needed);
  size = static_cast<uint32_t>(needed);
  return QB_OK;
}

QbResult KyrTrack::ReadPlacements(uint32_t& size, void* data) {
  // Without a buffer the writer gets a capacity of 0 and just adds up the bytes. Each placement
  // takes 4 + 4 + 8 + 8 = 24, so two placements ask for 48.
  StreamWriter out(data, data ? size : 0);
  for (const PartPlacement& placement : placements_) {
    out.WriteU32(placement.ObjectId);
    out.WriteU32(placement.Polarity);
    out.WriteF64(placement.StartOnTrack);
    out.WriteF64(placement.PartLength);
  }
  const uint32_t needed = static_cast<uint32_t>(out.GetTotal());
  // A missing buffer counts as too small even when the size given would do. With no placements the
  // call succeeds without a buffer and sets size to 0.
  if (needed > size || (needed > 0 && !data)) {
    size = needed;
    return QB_DEV_SIZE;
  }
  size = needed;
  return QB_OK;
}

// --- ITrack ----------------------------------------------------------------------------------------

QbResult KyrTrack::GetTopology(TrackTopologyInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = &topology_;
  return QB_OK;
}

QbResult KyrTrack::SetMessageLogger(ObjectLogger* logger) {
  // Stored as a plain pointer: the logger stays its owner's and has to be dropped here before that
  // owner goes.
  messageLogger_ = logger;
  return QB_OK;
}

QbResult KyrTrack::BuildTopology() {
  if (buildStatus_ != kTopologyNotBuilt) return buildStatus_;
  // Set before the loop so that an empty part list also counts as built. A failure below replaces
  // it and sticks until SetObjStatePI.
  buildStatus_ = QB_OK;
  double start = 0.0;
  try {
    // Room for all placements is made up front, so that recording one in PlacePart does not run
    // out of memory after the topology has already taken the part.
    placements_.Reserve(partConfigs_.Size());
  } catch (const RuntimeException&) {
    buildStatus_ = QB_DEV_NOMEMORY;
    return buildStatus_;
  }
  for (const PartConfig& config : partConfigs_) {
    const QbResult r = PlacePart(config, start);
    if (QbFailed(r)) {
      // Parts placed before stay on the track.
      buildStatus_ = r;
      ReportMessage(MessageLogger(), kMessageCannotAccessPart, MessageKind::Error, config.ObjectId);
      break;
    }
  }
  return buildStatus_;
}

QbResult KyrTrack::PlacePart(const PartConfig& config, double& start) {
  IObjectServer* server = ObjectServer();
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  QbResult r = server->GetObjectInterface(config.ObjectId, IID_IPart, &found);
  if (QbFailed(r)) return r;
  // A success code without an interface is treated as a missing one, because the pointer is
  // dereferenced below.
  if (!found) return QB_DEV_NOIFACE;
  InterfaceEntry<IPart> part = InterfaceEntry<IPart>::Adopt(static_cast<IPart*>(found), config.ObjectId);
  PartInterface* view = nullptr;
  r = part->GetObject(&view);
  if (QbFailed(r)) return r;
  // Only the track model's own parts can be placed: the topology reads
  // their modules and extensions directly.
  auto* object = dynamic_cast<Part*>(view);
  // Catches a null view as well, since dynamic_cast of a null pointer gives null.
  if (!object) return QB_DEV_NOIFACE;
  // The topology has to accept the part before anything is recorded, so a refused part leaves
  // neither a placement nor a shifted start.
  r = topology_.AddPart(object);
  if (QbFailed(r)) return r;
  const double length = object->GetLength();
  placements_.PushBack(PartPlacement{config.ObjectId, config.Polarity, start, length});
  // The next part begins where this one ends: lengths 0.5 and 0.25 give starts 0 and 0.5, and a
  // third part would start at 0.75. Polarity is recorded but does not affect the position.
  start += length;
  return QB_OK;
}

// --- transitions ---------------------------------------------------------------------------------------

QbResult KyrTrack::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = RunDefaultInitToPreop(*this, server, initList);
  SetUpObjectLogger(ownLogging_, ObjectServer(), static_cast<IComponentObject*>(this));
  // Id, name and parent id must be in the topology before RegisterAtParent, because the unit files
  // the topology under the track's id. They are set even when the default transition failed; only
  // the registration depends on its result.
  topology_.SetTrackId(ObjectId());
  topology_.SetName(GetNamePointer());
  topology_.SetParentId(parentId_);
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

// A part that cannot be placed fails this transition with its own code, also when the unit's
// earlier call ran the build and only the stored status is returned.
QbResult KyrTrack::SetObjStatePS(const void*) { return BuildTopology(); }

// The topology points at parts and modules that the runtime may destroy
// once they are back in INIT: it is emptied here and built again by the
// next start; the configured part list stays.
QbResult KyrTrack::SetObjStatePI() {
  const QbResult r = RunDefaultPreopToInit();
  // The unit has to let go of the track while parent_ still holds its interface and before the
  // topology is emptied below.
  if (ProcessingUnitRegistration* unit = parent_.Interface()) unit->RemoveTrack(this);
  parent_.Reset();
  messageLogger_ = nullptr;
  ownLogging_.logger = {};
  ownLogging_.eventLogger.Reset();
  ownLogging_.counter = {};
  placements_.Clear();
  topology_.ClearPlacement();
  // Belongs with the two clears above: with the old status kept, the next BuildTopology would
  // report the earlier result over an empty topology.
  buildStatus_ = kTopologyNotBuilt;
  // The default transition's result is returned only now, so the clean-up runs even when that
  // transition failed.
  return r;
}

}  // namespace QbIoKyr::Core
