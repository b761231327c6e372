/*
 * Implements the outward face of the processing unit: parameter and data-area access, registration
 * of controllers, children, tracks, parts and movers, id lists for streams, and ADS reads of
 * module, mover and register data. Registrations pass through to the Repository, which owns the
 * lists; a mover is also placed on the processing line of its task unless OnaEnabled is set.
 * Lookups go through the Registry, whose lines are created on demand. The parameter table reaches
 * back into the unit through ParameterSource. The logger, detection and teaching pointers are
 * borrowed from the Repository, so they must be renewed or dropped whenever it is cleared.
 */
#include "core/KyrProcessingUnit.h"

#include <cstring>

#include "ads/AdsCodes.h"
#include "core/DataKinds.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "core/ServolinImages.h"
#include "core/SimulatedModuleIo.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/StreamWriter.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageRegistrationFailed = 9034;
constexpr uint32_t kTraceOnaNotEnabled = 20;
// Highest reason RequestDump accepts. It also bounds the index into dumpReasonEnabled_, so raising
// it requires that array to have an entry for the new reason.
constexpr uint32_t kLastDumpReason = 5;
// Index offset that asks ReadLypRegisters for the whole record database instead of the records of
// one base unit.
constexpr uint32_t kAllRegisterRecords = 0xFFFFFFFFu;

// Module values of the object table, by module parameter.
constexpr uint32_t kPidDriveValue = 160;
constexpr uint32_t kPidDriveControlWord = 0x03080331;
constexpr uint32_t kPidDriveStatusWord = 0x03080332;
// The simulated module I/O store's per-module values and group sums.
constexpr uint32_t kPidSimulatedModuleValues = 0x03080339;
constexpr uint32_t kPidSimulatedGroupSums = 0x0308033A;
// Mover table columns and the object table's mover records.
constexpr uint32_t kPidServolinInputs = 0x03080324;
constexpr uint32_t kPidServolinOutputs = 0x03080325;
constexpr uint32_t kPidMoverRecords = 0x03080326;

// The object id of the object behind iface, 0 when it answers no
// IComponentObject.
bool IdentifiedObjectId(IBaseInterface* iface, uint32_t* objectId) {
  // Both failure returns leave *objectId untouched, which is why ObjectIdOf starts from 0. A true
  // result means the object could be asked, not that its id is nonzero.
  if (!iface) return false;
  ComponentObjectRef object(iface);
  if (!object) return false;
  *objectId = 0;
  object->GetObjectId(objectId);
  return true;
}

uint32_t ObjectIdOf(IBaseInterface* iface) {
  uint32_t id = 0;
  IdentifiedObjectId(iface, &id);
  return id;
}

// Holds a reference on an interface handed in for the length of a call.
class HeldFor {
 public:
  // The reference keeps the object alive while the Repository adds or drops its own. Without it,
  // removing an entry that held the last reference would destroy the object while the calling
  // method still uses it.
  explicit HeldFor(IBaseInterface* iface) : iface_(iface) {
    if (iface_) iface_->AddRef();
  }
  ~HeldFor() {
    if (iface_) iface_->Release();
  }
  // A copy would release a reference it never took, so copying is ruled out.
  HeldFor(const HeldFor&) = delete;
  HeldFor& operator=(const HeldFor&) = delete;

 private:
  IBaseInterface* iface_;
};

// Gets from the public mover interface to the internal one that the lines work with. Null covers
// both a null mover and a failed GetOwner, so callers need a single test.
MoverInterface* MoverObjectOf(IMover* mover) {
  MoverInterface* internal = nullptr;
  if (!mover || QbFailed(mover->GetOwner(&internal))) return nullptr;
  return internal;
}

// The answered pointer carries the reference QueryInterface took, and the caller has to release
// it. The cast from void* is only valid when T is the interface that iid names; nothing here
// checks the pair.
template <typename T>
T* Ask(IBaseInterface* of, const QbGuid& iid) {
  void* found = nullptr;
  if (!of || QbFailed(of->QueryInterface(iid, &found))) return nullptr;
  return static_cast<T*>(found);
}

}  // namespace

// --- construction ------------------------------------------------------------------

KyrProcessingUnit::KyrProcessingUnit()
    : DataAreaObjectBase(CLSID_KyrProcessingUnit),
      parameters_(config_, repository_.Noise(), {&startUpCounter_, &dumpRequest_}) {
  // The Repository gets the address of config_, not a copy, so later changes such as the one in
  // SetOperationMode are visible to it without another call.
  repository_.BindUnit(static_cast<ProcessingUnitAccess*>(this), &config_);
  parameters_.SetSource(&parameterSource_);
  // What may raise comes first: a failed construction leaves nothing
  // registered.
  SharedValueTable::Ensure(kSharedValueCount);
  // Each construction writes the start values again: entry 0 becomes 0.01, entry 1 becomes 0.02,
  // and so on. Entry can answer null, so the pointer is tested before the write.
  sharedValues_ = SharedValueTable::Get();
  for (uint32_t i = 0; i < kSharedValueCount; ++i) {
    if (double* entry = sharedValues_->Entry(i)) *entry = (i + 1.0) * 0.01;
  }
  // Needs the bound Repository, because the detection and teaching objects are fetched from it.
  TakeNeighbours();
  if (const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
      creators && creators->createDumpWriter)
    dumpWriter_ = creators->createDumpWriter();
  // Other code can find the unit from here on, so this stays the last step. registered_ records
  // that both lists were entered, and the destructor withdraws only then.
  if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get()) {
    units->AddUnit(this);
    units->AddAccess(this);
    registered_ = true;
  }
}

KyrProcessingUnit::~KyrProcessingUnit() {
  // The registry outlives no unit it lists: withdraw before anything goes.
  if (ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get(); units && registered_) {
    units->RemoveAccess(this);
    units->RemoveUnit(this);
  }
  if (dumpWriter_) dumpWriter_->Destroy(kDestroyFreesMemory);
  dumpWriter_ = nullptr;
  // The member is cleared before the release, so nothing that runs during Release can reach the
  // pointer through the unit.
  if (IRealtimeSystem* held = realtime_) {
    realtime_ = nullptr;
    held->Release();
  }
  ReleaseNotifications();
  ReleaseCompanionCaller();
  // The parameter table holds plain pointers to the neighbours and to parameterSource_; they are
  // cut before the members are destroyed.
  parameters_.SetNeighbours(nullptr, nullptr, nullptr);
  parameters_.SetSource(nullptr);
  SharedValueTable::Reset(sharedValues_);
}

void KyrProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

// The detection and teaching objects as the Repository has them now; they
// exist from construction on and again after each Clear.
void KyrProcessingUnit::TakeNeighbours() {
  // All three are fetched before any is stored, and the table and the unit's own copies are set
  // together, so both refer to the same generation of objects.
  MoverIdDetectionInterface* idDetection = repository_.GetMoverIdDetection();
  MoverDetectionInterface* detection = repository_.GetMoverDetection();
  TeachingProcedureInterface* teaching = repository_.GetTeachingProcedure();
  parameters_.SetNeighbours(detection, idDetection, teaching);
  detection_ = detection;
  teaching_ = teaching;
}

// The interfaces cast from this object in QueryInterface share this one reference count, so a
// reference taken through one of them may be released through another.
uint32_t KyrProcessingUnit::AddRef() { return DataAreaObjectBase::AddRef(); }
uint32_t KyrProcessingUnit::Release() { return DataAreaObjectBase::Release(); }

QbResult KyrProcessingUnit::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  // The casts matter: each base interface lies at its own address within the object, and
  // AnswerInterface has to be given the pointer of the requested one. adiImage_ and
  // parameterPointer_ are members that answer on the unit's behalf.
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  if (iid == IID_ICyclicIoDriver) return AnswerInterface(static_cast<ICyclicIoDriver*>(this), out);
  if (iid == IID_IRuntimeNotificationSink) return AnswerInterface(static_cast<IRuntimeNotificationSink*>(this), out);
  if (iid == IID_ProcessingUnitRegistration)
    return AnswerInterface(static_cast<ProcessingUnitRegistration*>(this), out);
  if (iid == IID_ControlAreaLookup) return AnswerInterface(static_cast<ControlAreaLookup*>(this), out);
  if (iid == IID_TrackInfoLookup) return AnswerInterface(static_cast<TrackInfoLookup*>(this), out);
  return QB_DEV_NOIFACE;
}

// --- parameters and data areas ----------------------------------------------------------

QbResult KyrProcessingUnit::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  // No parameter here is split by selector, so any value but 0 is refused before the id is looked
  // at.
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return ReadDataAreaParameter(*this, pid, size, data);
  // The ids are tried in order: data areas, the parameter table, then the version parameters. Only
  // QB_DEV_UNKNOWNPARA moves on to the next stage; any other failure, such as one about the size,
  // belongs to a known id and is final.
  const QbResult r = parameters_.Read(State(), pid, size, data);
  if (r != QB_DEV_UNKNOWNPARA) return r;
  return GetVersionPara(pid, size, data);
}

QbResult KyrProcessingUnit::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (IsDataAreaPid(pid)) return WriteDataAreaParameter(*this, pid, size, data);
  // Writes have no version stage, so the parameter table's answer is the final one.
  return parameters_.Write(State(), pid, size, data);
}

QbResult KyrProcessingUnit::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (IsDataAreaPid(pid)) return DataAreaParameterPointer(*this, pid, size, out);
  // Follows the same order as GetObjPara, so an id resolves to the same stage whether it is read
  // or asked for by pointer.
  const QbResult r = parameters_.Pointer(State(), pid, size, out);
  if (r != QB_DEV_UNKNOWNPARA) return r;
  return GetVersionParaPtr(pid, size, out);
}

QbResult KyrProcessingUnit::GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** out,
                                        uint32_t clip) {
  if (!size) return QB_E_POINTER;
  // The callee takes the size by reference, so what it stores there reaches the caller through
  // *size.
  return GetDataAreaPointer(area, offset, *size, out, clip);
}

QbResult KyrProcessingUnit::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                               uint32_t flags) {
  // The areas hand out the unit's live memory, not a copy. A reader through such a pointer sees
  // later cycle updates, and the pointer must not outlive the unit's storage.
  switch (area) {
    case kStatusWordArea:
      return DataAreaPointer(statusWords_, sizeof statusWords_, offset, size, out, flags);
    case kSharedValueArea: {
      SharedValueTable* table = sharedValues_.Get();
      if (!table || table->Count() == 0) return QB_DEV_NODATAAREA;
      // The offset selects an entry; a size query counts from the offset
      // itself. Offsets at or past the table's end are refused.
      const uint32_t at = size == 0 ? offset : offset - offset % sizeof(double);
      // With a nonzero size the offset is rounded down to the start of its double: offset 20
      // becomes 20 - 20 % 8 = 16, which is entry 2. With size 0 the offset stays 20, so the
      // remaining size is counted from there.
      return DataAreaPointer(table->Values(), table->SizeInBytes(), at, size, out, flags);
    }
    case kLineTimingArea:
      return DataAreaPointer(lineTimings_, sizeof lineTimings_, offset, size, out, flags);
    case kCorrectedEncoderArea:
      // Until ResizeCorrectedEncoderImage has given the image at least one slot, the area is
      // reported as absent rather than as empty.
      if (correctedEncoderImage_.Empty()) return QB_DEV_NODATAAREA;
      return DataAreaPointer(correctedEncoderImage_.Data(), GetCorrectedEncoderImageSize(), offset, size, out,
                             flags);
    default:
      return QB_DEV_NODATAAREA;
  }
}

void KyrProcessingUnit::ResizeCorrectedEncoderImage(uint32_t slots) { correctedEncoderImage_.Resize(slots, 0); }

uint32_t KyrProcessingUnit::GetCorrectedEncoderImageSize() {
  // Slots are 64 bits wide and the area is measured in bytes: 10 slots give 80.
  return static_cast<uint32_t>(correctedEncoderImage_.Size() * sizeof(uint64_t));
}

// --- transitions --------------------------------------------------------------------------
// The start-up and the stop are in KyrProcessingUnitStartUp.cpp, the cycle in
// KyrProcessingUnitCycle.cpp.

void KyrProcessingUnit::ForgetRepositoryState() {
  // Clear comes first because TakeNeighbours below must fetch the objects that exist after it;
  // fetched earlier, the pointers would refer to the ones just dropped.
  repository_.Clear();
  // The Repository let go of the sink, the counter and the detection and
  // teaching objects; nothing here may keep reaching them.
  logger_ = nullptr;
  counter_.Release();
  parameters_.SetLogger(nullptr);
  TakeNeighbours();
}

QbResult KyrProcessingUnit::OnRuntimeNotification(uint32_t notificationId, void*) {
  // A stop is only counted here; the atomic increment lets the notification arrive on another
  // thread than the one reading the count. Other notifications are accepted and ignored.
  if (notificationId == QB_NOTIFY_STOP) notificationCount_.fetch_add(1);
  return QB_OK;
}

// --- registrations ------------------------------------------------------------------------------

QbResult KyrProcessingUnit::GetAccess(ProcessingUnitAccess** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

// Pending means that the counter still stands at 0; any other value ends it.
bool KyrProcessingUnit::IsStartUpPending() { return startUpCounter_.load() == 0; }

QbResult KyrProcessingUnit::Reserved7() { return QB_DEV_INVALIDSTATE; }
QbResult KyrProcessingUnit::Reserved14() { return QB_DEV_INVALIDSTATE; }

void KyrProcessingUnit::ReportRegistrationFailure(const char* what, QbResult code) {
  ReportMessage(logger_, kMessageRegistrationFailed, MessageKind::Error, what, Hex{static_cast<uint32_t>(code)});
}

QbResult KyrProcessingUnit::RegisterLypController(IBaseInterface* controller) {
  if (!controller) return QB_E_POINTER;
  HeldFor held(controller);
  // An object that answers no IComponentObject is still passed on, with id 0, and the Repository
  // decides whether to take it.
  return repository_.RegisterLypController(controller, ObjectIdOf(controller));
}

QbResult KyrProcessingUnit::UnregisterLypController(IBaseInterface* controller) {
  if (!controller) return QB_E_POINTER;
  HeldFor held(controller);
  return repository_.UnregisterLypController(controller);
}

QbResult KyrProcessingUnit::RegisterChild(IBaseInterface* child) {
  if (!child) return QB_E_POINTER;
  HeldFor held(child);
  return repository_.RegisterChild(child, ObjectIdOf(child));
}

QbResult KyrProcessingUnit::UnregisterChild(IBaseInterface* child) {
  if (!child) return QB_E_POINTER;
  HeldFor held(child);
  return repository_.UnregisterChild(child);
}

QbResult KyrProcessingUnit::AddTrack(ITrack* track) {
  if (!track) return QB_E_POINTER;
  HeldFor held(track);
  // Set before the Repository gets the track, so that the track already has a logger while it is
  // being added.
  track->SetMessageLogger(logger_);
  return repository_.AddTrack(track, ObjectIdOf(track));
}

QbResult KyrProcessingUnit::RemoveTrack(ITrack* track) {
  if (!track) return QB_E_POINTER;
  HeldFor held(track);
  return repository_.RemoveTrack(track);
}

QbResult KyrProcessingUnit::AddPart(IPart* part) {
  if (!part) return QB_E_POINTER;
  HeldFor held(part);
  PartInterface* internal = nullptr;
  // The logger can only be set on the part's internal object. If the part does not give one, the
  // part is still handed to the Repository, just without a logger.
  if (QbSucceeded(part->GetObject(&internal)) && internal) internal->SetMessageLogger(logger_);
  return repository_.AddPart(part, ObjectIdOf(part));
}

QbResult KyrProcessingUnit::RemovePart(IPart* part) {
  if (!part) return QB_E_POINTER;
  // The part is used again after the Repository has dropped it, so this reference has to last to
  // the end of the method.
  HeldFor held(part);
  const QbResult r = repository_.RemovePart(part);
  // Only a part that was ours loses its owner link.
  PartInterface* internal = nullptr;
  if (QbSucceeded(r) && QbSucceeded(part->GetObject(&internal)) && internal) internal->SetMessageLogger(nullptr);
  return r;
}

QbResult KyrProcessingUnit::AddMover(IMover* mover) {
  if (!mover) {
    ReportRegistrationFailure("mover", QB_E_POINTER);
    return QB_E_POINTER;
  }
  HeldFor held(mover);
  // With OnaEnabled set, movers go to the Repository alone and no processing line is looked up or
  // created for them.
  if (config_.OnaEnabled) {
    const QbResult r = repository_.AddOnaMover(mover, ObjectIdOf(mover));
    if (QbFailed(r)) ReportRegistrationFailure("mover", r);
    return r;
  }
  MoverInterface* internal = MoverObjectOf(mover);
  ProcessingLineInterface* line = internal ? FindProcessingLine(internal->GetTaskObjectId()) : nullptr;
  // internal is null only together with line, so testing line covers both. The line is asked
  // before the Repository, so a mover that the line refuses never enters the Repository's list.
  if (!line || !line->AddMover(internal)) {
    ReportRegistrationFailure("mover", QB_DEV_INVALIDSTATE);
    return QB_DEV_INVALIDSTATE;
  }
  repository_.AddMover(mover, ObjectIdOf(mover));
  return QB_OK;
}

QbResult KyrProcessingUnit::AddOnaMover(IBaseInterface* mover) {
  // The mode is checked before the pointer, so with OnaEnabled off even a null mover gets
  // QB_DEV_INVALIDSTATE. The trace goes to the object server, if there is one, and not to the
  // logger.
  if (!config_.OnaEnabled) {
    if (IObjectServer* server = ObjectServer())
      server->Trace(kTraceOnaNotEnabled,
                    "%s: Detected use of Ona development modules - Make sure that they are enabled first via "
                    "parameter of the processing unit. %X",
                    GetNamePointer(), static_cast<uint32_t>(QB_DEV_INVALIDSTATE));
    return QB_DEV_INVALIDSTATE;
  }
  if (!mover) {
    ReportRegistrationFailure("Ona Mover", QB_E_POINTER);
    return QB_E_POINTER;
  }
  HeldFor held(mover);
  // The mover arrives as a base interface and must answer IID_IMover to be listed. Ask takes a
  // reference of its own, which is released below whether or not the Repository accepted the
  // mover.
  auto* asMover = Ask<IMover>(mover, IID_IMover);
  const QbResult r = asMover ? repository_.AddOnaMover(asMover, ObjectIdOf(mover)) : QB_E_NOINTERFACE;
  if (asMover) asMover->Release();
  if (QbFailed(r)) ReportRegistrationFailure("Ona Mover", r);
  return r;
}

QbResult KyrProcessingUnit::RemoveOnaMover(IBaseInterface* mover) {
  if (!mover) return QB_E_POINTER;
  HeldFor held(mover);
  auto* asMover = Ask<IMover>(mover, IID_IMover);
  if (!asMover) return QB_E_NOINTERFACE;
  // OnaEnabled is not asked here, so a mover can be removed whatever the setting is.
  const QbResult r = repository_.RemoveMover(asMover);
  asMover->Release();
  return r;
}

QbResult KyrProcessingUnit::RemoveMover(IMover* mover) {
  if (!mover) return QB_E_POINTER;
  HeldFor held(mover);
  if (config_.OnaEnabled) return repository_.RemoveMover(mover);
  // The Repository lets go first, then the line. The held reference keeps the mover valid for the
  // owner lookup that follows.
  repository_.RemoveMover(mover);
  MoverInterface* internal = MoverObjectOf(mover);
  // Uses the plain Registry lookup and not FindProcessingLine, because removing a mover must not
  // create a line for a task that has none.
  ProcessingLineInterface* line = internal ? Registry().FindProcessingLineByTask(internal->GetTaskObjectId()) : nullptr;
  return line && line->RemoveMover(internal) ? QB_OK : QB_DEV_INVALIDSTATE;
}

ProcessingLineInterface* KyrProcessingUnit::FindProcessingLine(uint32_t taskObjectId) {
  // An existing line is always preferred, so a task does not get a second one. The returned
  // pointer carries no reference; the line stays owned elsewhere.
  if (ProcessingLineInterface* line = Registry().FindProcessingLineByTask(taskObjectId)) return line;
  InterfaceEntry<> created = repository_.CreateProcessingLine(taskObjectId);
  if (!created.Interface()) return nullptr;
  // The lookup is repeated because creation alone does not prove that the line was listed. Once it
  // is found here, the local entry can give up its reference without ending the line.
  if (ProcessingLineInterface* line = Registry().FindProcessingLineByTask(taskObjectId)) return line;
  // A line the Repository could not list is of no use: it leaves its states
  // before the entry, its last reference, goes.
  if (ComponentObjectRef object(created.Interface()); object) object->SetObjState(QB_STATE_INIT, nullptr, nullptr);
  return nullptr;
}

// --- lookups -----------------------------------------------------------------------------------------

QbResult KyrProcessingUnit::FindControlArea(uint32_t partId, double position, IControlArea** out) {
  // The entry holds the part for the length of the call, so the part cannot go away while it
  // searches its areas.
  InterfaceEntry<IPart> part = repository_.GetPartInterface(partId);
  if (!part.Interface()) return QB_DEV_INVALIDOID;
  return part->FindControlArea(position, out);
}

bool KyrProcessingUnit::IsInControlArea(uint32_t partId, double position, Core::ControlArea** out) {
  if (!out) return false;
  IControlArea* area = nullptr;
  // The test is against QB_OK itself, so a success code other than QB_OK also counts as no area
  // found.
  if (FindControlArea(partId, position, &area) != QB_OK || !area) return false;
  const bool found = QbSucceeded(area->GetObject(out));
  // Gives back the reference that came with the area, on both outcomes of GetObject.
  area->Release();
  return found;
}

QbResult KyrProcessingUnit::GetTrackInfo(uint32_t trackId, TrackSummary* out) {
  if (!out) return QB_E_POINTER;
  TrackTopologyInterface* topology = Registry().FindTrackById(trackId);
  if (!topology) return QB_DEV_INVALIDOID;
  // Done only once the track is known, so *out keeps its old content on failure. It also zeroes
  // padding and any field not set below, so no stray bytes reach a reader that copies the whole
  // struct.
  std::memset(out, 0, sizeof *out);
  out->offset = topology->GetOffset();
  out->length = topology->GetLength();
  out->polarity = topology->GetPolarity();
  out->closed = topology->IsClosed() ? 1 : 0;
  return QB_OK;
}

// --- access -----------------------------------------------------------------------------------------

void KyrProcessingUnit::SetLogger(ObjectLogger* logger) {
  // The logger is kept in two places, here and in the parameter table, and both have to change
  // together.
  logger_ = logger;
  parameters_.SetLogger(logger);
}

QbResult KyrProcessingUnit::SetOperationMode(uint32_t mode) {
  if (mode > 2) return QB_DEV_INVALIDVALUE;
  // Stored before the calls below, since the Repository works on this same config_. Mode 0 only
  // stores the value; modes 1 and 2 also set up the module simulation and then finish the
  // start-up, in that order.
  config_.OperationMode = mode;
  if (mode == 0) return QB_OK;
  repository_.SetUpSimulation(repository_.ModuleSimulation());
  repository_.FinishStartUp();
  return QB_OK;
}

// Counts the entries that WriteIdentified will write. Both use the same test, and they must keep
// doing so, because a stream carries the count ahead of the ids.
template <typename I>
uint32_t KyrProcessingUnit::CountIdentified(InterfaceList<I>& list) {
  uint32_t count = 0;
  uint32_t id = 0;
  for (InterfaceEntry<I>& entry : list)
    if (IdentifiedObjectId(entry.Interface(), &id)) ++count;
  return count;
}

template <typename I>
void KyrProcessingUnit::WriteIdentified(InterfaceList<I>& list, StreamWriter& out) {
  uint32_t id = 0;
  for (InterfaceEntry<I>& entry : list)
    if (IdentifiedObjectId(entry.Interface(), &id)) out.WriteU32(id);
}

void KyrProcessingUnit::WriteMoverIds(StreamWriter* stream) {
  if (!stream) return;
  // Count first, then the ids. Of three listed movers, one of which answers no IComponentObject,
  // the stream gets 2 and two ids, 12 bytes in all.
  stream->WriteU32(CountIdentified(repository_.Movers()));
  WriteIdentified(repository_.Movers(), *stream);
}

void KyrProcessingUnit::WritePartIds(StreamWriter* stream) {
  if (!stream) return;
  stream->WriteU32(CountIdentified(repository_.Parts()));
  WriteIdentified(repository_.Parts(), *stream);
}

void KyrProcessingUnit::WriteTrackIds(StreamWriter* stream) {
  if (!stream) return;
  stream->WriteU32(CountIdentified(repository_.Tracks()));
  WriteIdentified(repository_.Tracks(), *stream);
}

void KyrProcessingUnit::WriteLineTaskIds(StreamWriter* stream) {
  if (!stream) return;
  const SdkVector<ProcessingLineInterface*>& lines = Registry().lines;
  // Here the count is the plain list size, so an empty slot must still be written, as 0, or the
  // reader would expect more ids than follow.
  stream->WriteU32(static_cast<uint32_t>(lines.Size()));
  for (ProcessingLineInterface* line : lines) stream->WriteU32(line ? line->GetTaskObjectId() : 0);
}

void KyrProcessingUnit::RequestDump(uint32_t reason) {
  // Valid reasons run from 1 to kLastDumpReason. The check must come before dumpReasonEnabled_ is
  // indexed.
  if (reason == 0 || reason > kLastDumpReason) return;
  // Only raises a flag and writes nothing itself. Repeated requests before the flag is taken merge
  // into one.
  if (config_.DumpEnabled && dumpReasonEnabled_[reason]) dumpRequest_.store(1);
}

// --- the parameter table's Repository-backed ids ---------------------------------------------------

uint32_t KyrProcessingUnit::ParameterSource::GetCount(UnitList list) {
  Repository& repository = unit_.repository_;
  switch (list) {
    case UnitList::Lines:
      // Matches WriteIds, which writes one value per line slot, empty ones included. The other
      // lists leave out entries without an object id in both methods.
      return static_cast<uint32_t>(unit_.Registry().lines.Size());
    case UnitList::Parts:
      return CountIdentified(repository.Parts());
    case UnitList::Movers:
      return CountIdentified(repository.Movers());
    case UnitList::Tracks:
      return CountIdentified(repository.Tracks());
    case UnitList::Children:
      return CountIdentified(repository.Children());
  }
  // Reached only by a value outside the enumeration.
  return 0;
}

void KyrProcessingUnit::ParameterSource::WriteIds(UnitList list, StreamWriter& out) {
  Repository& repository = unit_.repository_;
  switch (list) {
    case UnitList::Lines:
      for (ProcessingLineInterface* line : unit_.Registry().lines) out.WriteU32(line ? line->GetTaskObjectId() : 0);
      return;
    case UnitList::Parts:
      return WriteIdentified(repository.Parts(), out);
    case UnitList::Movers:
      return WriteIdentified(repository.Movers(), out);
    case UnitList::Tracks:
      return WriteIdentified(repository.Tracks(), out);
    case UnitList::Children:
      return WriteIdentified(repository.Children(), out);
  }
}

void KyrProcessingUnit::ParameterSource::WriteDetectedMoverIds(StreamWriter& out) {
  // Walks the Registry's movers and not the Repository's list. Empty slots are skipped, so fewer
  // values than slots may be written.
  for (MoverInterface* mover : unit_.Registry().movers)
    if (mover) out.WriteU32(mover->GetDetectedId());
}

void* KyrProcessingUnit::ParameterSource::GetRecordTable(uint32_t* count) {
  InterfaceList<IMover>& movers = unit_.repository_.Movers();
  *count = static_cast<uint32_t>(movers.Size());
  // Points at the list's own storage, and *count is its full size. It can therefore be larger than
  // GetCount's answer, which leaves out entries without an object id.
  return movers.Empty() ? nullptr : movers.Data();
}

void* KyrProcessingUnit::ParameterSource::GetPartRecords(uint32_t* count) {
  SdkVector<PartRecord>& records = unit_.repository_.ObjectTable().PartRecords();
  *count = static_cast<uint32_t>(records.Size());
  return records.Empty() ? nullptr : records.Data();
}

uint32_t KyrProcessingUnit::ParameterSource::GetMoverSystemValue() {
  // The newer generation answers its drive system's overall state, as the
  // position tables answer their system drive state.
  if (unit_.config_.OnaEnabled) {
    OnaDriveSystemInterface* drive = unit_.repository_.DriveSystem();
    return drive ? drive->GetOverallState() : 0;
  }
  ModulePositionTablesInterface* tables = unit_.repository_.PositionTables();
  return tables ? tables->GetSystemDriveState() : 0;
}

// The value is worked out on each call from the drive system or the position tables, so there is
// no memory to point at.
uint32_t* KyrProcessingUnit::ParameterSource::GetMoverSystemValuePointer() { return nullptr; }

uint32_t KyrProcessingUnit::ParameterSource::GetLypControllerValue() {
  return unit_.repository_.GetLypControllerValue();
}

uint16_t KyrProcessingUnit::ParameterSource::GetAmsPort() { return unit_.Port().PortNumber(); }

// --- ADS reads of the unit's own index groups ------------------------------------------------------

KyrProcessingUnit::AdsData KyrProcessingUnit::ReadModuleData(uint32_t indexOffset) {
  RepositoryObjectTable& table = repository_.ObjectTable();
  switch (indexOffset) {
    case kPidDriveValue:
      // The column is refilled before its address and size are taken, since filling may change
      // both. Sizes are in bytes: 12 modules with 32-bit values give 48.
      table.FillModuleDriveValues();
      return {table.ModuleDriveValues().Data(), table.ModuleDriveValues().Size() * sizeof(uint32_t)};
    case kPidDriveControlWord:
      table.FillModuleWordsA();
      return {table.ModuleWordsA().Data(), table.ModuleWordsA().Size() * sizeof(uint16_t)};
    case kPidDriveStatusWord:
      table.FillModuleWordsB();
      return {table.ModuleWordsB().Data(), table.ModuleWordsB().Size() * sizeof(uint16_t)};
    case kPidSimulatedModuleValues:
    case kPidSimulatedGroupSums: {
      // The sums are those of the master line's last update: a read must
      // neither advance the filter nor race the cycle that writes them, so
      // the answer is a copy made value by value with relaxed loads.
      SimulatedModuleIo* io = Registry().simulatedIo;
      // Without a simulated store both ids end as a read with no data, which OnAdsRead answers
      // with an invalid offset.
      if (!io) return {nullptr, 0};
      const double* values = io->CopyForRead(indexOffset == kPidSimulatedModuleValues ? io->modulePower
                                                                                          : io->groupPower);
      // Both ids answer one double per module, the group sums included, so the two replies have
      // the same length.
      return {values, uint64_t{io->ModuleCount()} * sizeof(double)};
    }
  }
  // Any other offset is taken as a CoE parameter id. Index 0 means the table does not know it, so
  // real kinds start at 1.
  const uint32_t kind = CoePidTable::Standard().IndexOf(indexOffset);
  if (kind == 0) return {nullptr, 0};
  ModuleDataStore& store = repository_.DataStore();
  const auto k = static_cast<uint16_t>(kind);
  // Answers the kind's values for all modules as one block. The product is formed in 64 bits so
  // that it cannot wrap before it is compared with the requested length; 30 items of 2 bytes give
  // 60.
  return {store.GetKindBase(k), uint64_t{GetDataTypeSize(k)} * store.GetKindCount(k)};
}

KyrProcessingUnit::AdsData KyrProcessingUnit::ReadModuleItemCounts(uint32_t indexOffset) {
  const uint32_t kind = CoePidTable::Standard().IndexOf(indexOffset);
  if (kind == 0) return {nullptr, 0};
  ModuleDataStore& store = repository_.DataStore();
  // The count array has one byte per module, so the module count is already the size in bytes.
  return {store.GetKindCountArray(static_cast<uint16_t>(kind)), store.ModuleCount()};
}

KyrProcessingUnit::AdsData KyrProcessingUnit::ReadMoverImages(uint32_t indexOffset) {
  MoverTable& movers = repository_.MoverRows();
  // An uninitialized mover table counts as having no rows. The two image cases then answer a null
  // pointer and size 0 instead of touching the table's columns.
  const uint64_t rows = movers.IsInitialized() ? movers.RowCount() : 0;
  switch (indexOffset) {
    case kPidServolinInputs:
      return {rows ? movers.ServolinInputs() : nullptr, rows * sizeof(ServolinInput)};
    case kPidServolinOutputs:
      return {rows ? movers.ServolinOutputs() : nullptr, rows * sizeof(ServolinOutput)};
    case kPidMoverRecords: {
      RepositoryObjectTable& table = repository_.ObjectTable();
      // The records come from the object table, which is filled for this read, so they do not
      // depend on the row count above.
      table.FillMoverRecords();
      return {table.MoverRecords().Data(), table.MoverRecords().Size() * sizeof(MoverObjectRecord)};
    }
  }
  return {nullptr, 0};
}

KyrProcessingUnit::AdsData KyrProcessingUnit::ReadLypRegisters(uint32_t indexOffset) {
  LypControllerInterface* controller = Registry().lypController;
  LypBaseUnitSystemInterface* baseUnits = Registry().baseUnitSystem;
  // Registers are answered only while the controller is present and enabled, its settings exist
  // and the base units report ready. Until then there are no records to rely on.
  if (!controller || !Registry().lypSettings || !controller->GetEnableByte()) return {nullptr, 0};
  if (!baseUnits || !baseUnits->IsReady()) return {nullptr, 0};
  const LypRegisterRecord* records = baseUnits->GetRegisterRecords();
  const uint64_t recordCount = baseUnits->GetRegisterRecordCount();
  if (!records || recordCount == 0) return {nullptr, 0};
  // Must be tested before the offset is used as a base-unit index below.
  if (indexOffset == kAllRegisterRecords) return {records, recordCount * sizeof(LypRegisterRecord)};
  // A base unit's records lie within the database or it has none: the index
  // is bounded by the records, not by the movers.
  const uint64_t perUnit = uint64_t{controller->GetRegisterCountA()} + controller->GetRegisterCountB();
  const uint64_t first = perUnit * indexOffset;
  // The last record of the unit has to lie within the database. With 3 + 5 registers per unit,
  // index 2 starts at record 16 and needs at least 24 records. A perUnit of 0 would pass the range
  // check and is refused separately.
  if (perUnit == 0 || first + perUnit > recordCount) return {nullptr, 0};
  return {records + first, perUnit * sizeof(LypRegisterRecord)};
}

bool KyrProcessingUnit::OwnReadLeavesNotificationsAlone(uint32_t indexGroup) const {
  // These are the five groups that OnAdsRead answers itself. A group added there has to be added
  // here too, or the two disagree about who serves it.
  switch (indexGroup) {
    case kAdsGroupModuleData:
    case kAdsGroupModuleItemCounts:
    case kAdsGroupMoverImages:
    case kAdsGroupReserved:
    case kAdsGroupLypRegisters:
      return true;
    default:
      return false;
  }
}

void KyrProcessingUnit::OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, uint32_t length) {
  // With OnaEnabled set, every read is refused here, including the groups that the base server
  // would otherwise serve.
  if (config_.OnaEnabled) {
    AdsReadRes(source, invokeId, kAdsErrorNoPendingRequest, 0, nullptr);
    return;
  }
  AdsData found{nullptr, 0};
  switch (indexGroup) {
    case kAdsGroupModuleData:
      found = ReadModuleData(indexOffset);
      break;
    case kAdsGroupModuleItemCounts:
      found = ReadModuleItemCounts(indexOffset);
      break;
    case kAdsGroupMoverImages:
      found = ReadMoverImages(indexOffset);
      break;
    // Leaves found empty, so the group is recognized but answered with an invalid offset.
    case kAdsGroupReserved:
      break;
    case kAdsGroupLypRegisters:
      found = ReadLypRegisters(indexOffset);
      break;
    default:
      // The base server sends its own reply, so the method returns at once; going on would answer
      // the same request twice.
      CAdsQueuedWatchServer::OnAdsRead(source, invokeId, indexGroup, indexOffset, length);
      return;
  }
  // The reply is all or nothing: for 40 bytes of data, a length of 39 is refused with an invalid
  // size, while a length of 64 gets exactly the 40 bytes.
  if (!found.data || found.size == 0) {
    AdsReadRes(source, invokeId, kAdsErrorInvalidOffset, 0, nullptr);
  } else if (length < found.size) {
    AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
  } else {
    AdsReadRes(source, invokeId, kAdsOk, static_cast<uint32_t>(found.size), found.data);
  }
}

}  // namespace QbIoKyr
