/*
 * Builds, wires and takes down the objects one processing unit works with, and files the
 * registrations that reach it. SetUpLogging comes first, since the creators need the server it
 * stores; SetUpSimulation and FinishStartUp follow on the way up, and Clear undoes them. Bare
 * internal pointers go into registry_, while the lists here hold the references that keep those
 * objects alive. While deferRemovals_ is set, changes to the registry wait in pending_, and
 * DeferRemovals(false) replays them in order of arrival.
 */
#include "core/Repository.h"

#include "core/IoProcessingUnit.h"
#include "core/KyrProcessingLine.h"
#include "core/MoverProcessingUnit.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/messages/MessageCatalogue.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kTraceSelection = 0x10;
constexpr uint32_t kTraceError = 0x14;
constexpr uint32_t kTraceDebugNotice = 0;

// An entry names the object when it holds the very interface, or when both
// answer the same IComponentObject.
bool SameObject(IBaseInterface* held, IBaseInterface* given) {
  // A null on either side matches nothing, so places emptied by an earlier removal are passed over
  // in every search.
  if (!held || !given) return false;
  if (held == given) return true;
  ComponentObjectRef a(held);
  ComponentObjectRef b(given);
  // Two different interface pointers can belong to one object; comparing the component object
  // behind each settles it. If either answers none, the two count as different.
  return a && b && a.Get() == b.Get();
}

template <typename Internal, typename Interface, typename Lookup>
Internal* InternalOf(Interface* object, Lookup lookup) {
  // The look-up is passed as a member pointer so that parts, tracks and movers share this body. A
  // failed look-up answers null whatever it left in the out pointer.
  Internal* internal = nullptr;
  if (!object || QbFailed((object->*lookup)(&internal))) return nullptr;
  return internal;
}

PartInterface* PartOf(IPart* part) { return InternalOf<PartInterface>(part, &IPart::GetObject); }
TrackTopologyInterface* TopologyOf(ITrack* track) { return InternalOf<TrackTopologyInterface>(track, &ITrack::GetTopology); }
MoverInterface* MoverOf(IMover* mover) { return InternalOf<MoverInterface>(mover, &IMover::GetOwner); }

LypControllerInterface* LypControllerOf(IBaseInterface* controller) {
  void* found = nullptr;
  if (!controller || QbFailed(controller->QueryInterface(IID_ILypBaseUnitRegistry, &found)) || !found) return nullptr;
  auto* registration = static_cast<ILypBaseUnitRegistry*>(found);
  LypControllerInterface* internal = nullptr;
  const QbResult r = registration->GetObject(&internal);
  // The queried reference is given back before the return, so the internal pointer carries none of
  // its own: whoever keeps it must also hold the controller, as RegisterLypController does through
  // lypController_.
  registration->Release();
  return QbSucceeded(r) ? internal : nullptr;
}

template <typename T>
T* Ask(IBaseInterface* of, const QbGuid& iid) {
  // A successful query hands out a reference that the caller must release, as CreateChild and
  // SelectSink do once they are done with it.
  void* found = nullptr;
  if (!of || QbFailed(of->QueryInterface(iid, &found))) return nullptr;
  return static_cast<T*>(found);
}

// An object the Repository made back to INIT; OP is left through SAFEOP,
// and one already in INIT stays.
void TakeDown(IComponentObject* object) {
  if (!object) return;
  uint32_t state = 0;
  // Only OP gets the step in between. An object in PREOP or SAFEOP, or one whose state cannot be
  // read, is asked for INIT directly.
  if (QbSucceeded(object->GetObjState(&state)) && state == QB_STATE_OP)
    object->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr);
  object->SetObjState(QB_STATE_INIT, nullptr, nullptr);
}

void TakeToInit(IBaseInterface* child) {
  ComponentObjectRef object(child);
  TakeDown(object.Get());
}

}  // namespace

Repository::Repository() {
  // The registry keeps the address of a sibling member. It stays valid because the Repository can
  // be neither copied nor assigned.
  registry_.noise = &noise_;
  noise_.SetDefaults();
  // Both objects made here live until the destructor; Clear leaves them alone. Without the
  // module's creators they stay null, so users test the pointers first.
  if (const NeighbourViewCreators* creators = InstalledNeighbourViewCreators()) {
    if (creators->createModulePositionTables) positionTables_ = creators->createModulePositionTables();
    if (creators->createSignalChainCache) signalChains_ = creators->createSignalChainCache();
  }
}

Repository::~Repository() {
  // Whatever waited for the unit to leave OP goes now: the unit goes too.
  for (PendingRemoval& removal : pending_) removal.entry.Reset();
  // The waiting changes are dropped, not performed: the registry they would alter is destroyed
  // with this object.
  pending_.Clear();
  // A module-wide simulation is not destroyed here, so it has to let go of the registry's address
  // before the registry disappears.
  if (simulation_) simulation_->ForgetRegistry(&registry_);
  ReleaseDetectionAndTeaching();
  // The teaching procedure was created with this file, so the file goes only after
  // ReleaseDetectionAndTeaching has destroyed the procedure.
  if (teachingFile_) teachingFile_->Destroy(kDestroyFreesMemory);
  teachingFile_ = nullptr;
  DestroyLypSystems();
  DestroyMoverSystem();
  if (driveSystem_) driveSystem_->Destroy(kDestroyFreesMemory);
  if (driveSystemLegacy_) driveSystemLegacy_->Destroy(kDestroyFreesMemory);
  if (signalChains_) signalChains_->Destroy(kDestroyFreesMemory);
  if (positionTables_) positionTables_->Destroy(kDestroyFreesMemory);
  registry_.SetLogger(nullptr);
}

void Repository::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

void Repository::BindUnit(ProcessingUnitAccess* access, KyrConfigBlock* config) {
  // Both pointers are borrowed. Without them the code falls back to object id 0, message sink kind
  // 1 and operating mode 0.
  registry_.access = access;
  registry_.config = config;
}

uint32_t Repository::UnitObjectId() const { return registry_.access ? registry_.access->GetObjectId() : 0; }

// --- lazily made objects ------------------------------------------------------------

MoverIdDetectionInterface* Repository::GetMoverIdDetection() {
  // When no creator is installed or creation fails, the member stays null and the next call tries
  // again.
  if (!moverIdDetection_) {
    const NeighbourCreators* creators = InstalledNeighbourCreators();
    if (creators && creators->createMoverIdDetection) moverIdDetection_ = creators->createMoverIdDetection(&registry_);
  }
  return moverIdDetection_;
}

MoverDetectionInterface* Repository::GetMoverDetection() {
  if (!moverDetection_) {
    const NeighbourCreators* creators = InstalledNeighbourCreators();
    if (creators && creators->createMoverDetection) moverDetection_ = creators->createMoverDetection(&registry_);
    // The detection is handed the id detection, which this call may create as well.
    // ReleaseDetectionAndTeaching therefore destroys the detection before the id detection.
    if (moverDetection_) moverDetection_->SetMoverIdDetection(GetMoverIdDetection());
  }
  return moverDetection_;
}

TeachingProcedureInterface* Repository::GetTeachingProcedure() {
  if (!teaching_) {
    const NeighbourCreators* creators = InstalledNeighbourCreators();
    if (!creators) return nullptr;
    // The file outlives the procedure: after Clear a new procedure is made with the same file, so
    // it is created only when there is none yet.
    if (!teachingFile_ && creators->createTeachingDataFile) teachingFile_ = creators->createTeachingDataFile();
    if (creators->createTeachingProcedure) teaching_ = creators->createTeachingProcedure(teachingFile_, &registry_);
    // The registry gets a bare copy of the pointer, which ReleaseDetectionAndTeaching must
    // withdraw before it destroys the procedure.
    registry_.teaching = teaching_;
  }
  return teaching_;
}

void Repository::ReleaseDetectionAndTeaching() {
  // Withdrawn first, and only if the registry still names this procedure, so that a pointer set by
  // someone else is left as it is.
  if (registry_.teaching == teaching_) registry_.teaching = nullptr;
  if (teaching_) teaching_->Destroy(kDestroyFreesMemory);
  if (moverDetection_) moverDetection_->Destroy(kDestroyFreesMemory);
  if (moverIdDetection_) moverIdDetection_->Destroy(kDestroyFreesMemory);
  teaching_ = nullptr;
  moverDetection_ = nullptr;
  moverIdDetection_ = nullptr;
}

// --- creators -----------------------------------------------------------------------

InterfaceEntry<> Repository::CreateChild(const QbGuid& classId, const QbGuid& interfaceId, const char* name) {
  // The server is known only between SetUpLogging and Clear; outside that span every creator
  // answers an empty entry.
  IObjectServer* server = server_.Interface();
  if (!server) return {};
  auto* creator = Ask<IObjectCreator>(server, IID_IObjectCreator);
  if (!creator) return {};
  void* created = nullptr;
  const QbResult r =
      creator->Create(classId, interfaceId, &created, QB_OID_ASSIGN, UnitObjectId(), name, QB_STATE_PREOP, nullptr);
  creator->Release();
  if (QbFailed(r) || !created) return {};
  auto* child = static_cast<IBaseInterface*>(created);
  // The id is read back from the new object for the entry; it stays 0 when the object answers no
  // component object.
  uint32_t objectId = 0;
  if (ComponentObjectRef object(child); object) object->GetObjectId(&objectId);
  // Adopt takes over the reference that Create handed out, which is why there is no Release here.
  return InterfaceEntry<>::Adopt(child, objectId);
}

InterfaceEntry<> Repository::CreateProcessingLine(uint32_t taskObjectId) {
  return CreateLine(CLSID_KyrProcessingLine, "ProcessingLine", taskObjectId);
}

InterfaceEntry<> Repository::CreateLine(const QbGuid& classId, const char* name, uint32_t taskObjectId) {
  InterfaceEntry<> entry = CreateChild(classId, IID_ProcessingLineControl, name);
  if (!entry.Interface()) return entry;
  ProcessingLineInterface* line = nullptr;
  auto* control = static_cast<ProcessingLineControl*>(entry.Interface());
  // A line answered from here is in neither lines_ nor the registry, so ReleaseCreatedChildren
  // will not take it to INIT.
  if (QbFailed(control->GetLineInterface(&line)) || !line) return entry;
  // Taken before the push, so the index equals the line's place in the list: with two lines
  // listed, the third gets 2. Clear empties the list, and numbering then starts at 0 again.
  line->SetLineIndex(static_cast<uint32_t>(lines_.Size()));
  line->SetTaskObjectId(taskObjectId);
  line->SetRepository(this);
  line->SetRegistry(&registry_);
  registry_.AddProcessingLine(line);
  lines_.PushBack(entry);
  return entry;
}

InterfaceEntry<> Repository::CreateIoProcessingUnit() {
  InterfaceEntry<> entry = CreateChild(Core::CLSID_IoProcessingUnit, IID_IIoProcessingUnitHandle, "IOPU");
  if (!entry.Interface()) return entry;
  IoProcessingInterface* unit = static_cast<IIoProcessingUnitHandle*>(entry.Interface())->GetProcessingInterface();
  if (!unit) return entry;
  unit->SetRegistry(&registry_);
  // This can be null: SetUpLogging stores the server before it selects a sink, so children can be
  // created even after a failed selection.
  unit->SetLogger(sinkInUse_);
  registry_.AddIoProcessingUnit(unit);
  ioUnits_.PushBack(entry);
  return entry;
}

InterfaceEntry<> Repository::CreateMoverProcessingUnit() {
  InterfaceEntry<> entry = CreateChild(Core::CLSID_MoverProcessingUnit, IID_IMoverProcessingUnitHandle, "MPU");
  if (!entry.Interface()) return entry;
  MoverProcessingInterface* unit =
      static_cast<IMoverProcessingUnitHandle*>(entry.Interface())->GetProcessingInterface();
  if (!unit) return entry;
  unit->SetModulePositionTables(positionTables_);
  // This may be the call that makes the detection and its id detection. Like the position tables,
  // it is null when the module has no creator for it.
  unit->SetMoverDetection(GetMoverDetection());
  moverUnits_.PushBack(entry);
  return entry;
}

// --- logging, simulation, clear -------------------------------------------------------

QbResult Repository::SetUpLogging(const InterfaceEntry<IObjectServer>& server, const InterfaceEntry<>& owner) {
  if (!server.Interface() || !owner.Interface()) return QB_E_POINTER;
  // Stored before anything can fail, so both entries stay held after a failure below until Clear
  // lets them go.
  server_ = server;
  owner_ = owner;
  counter_ = MakeShared<MessageCounter>();

  QbResult result = QB_OK;
  ObjectLogger* kept = registry_.access ? registry_.access->GetLogger() : nullptr;
  // The unit may answer the very sink made here in an earlier run. That one is not the unit's own,
  // so it is selected anew instead of being kept.
  if (kept && kept != madeSink_.Get()) {
    // The unit's own sink (the I/O driver's, as a rule) reports on this
    // unit's clock from now on.
    madeSink_.Release();
    sinkInUse_ = kept;
    kept->SetCounter(counter_);
  } else {
    result = SelectSink();
    // The test for a sink matters because kind 2 may pass on the same code from its event logger
    // look-up while still leaving a usable sink. Only an answer without a sink ends here.
    if (result == QB_DEV_NOTSUPPORTED && !sinkInUse_) return result;
  }
  if (sinkInUse_) {
    const bool debug = registry_.config && registry_.config->DebugMessagesEnabled != 0;
    sinkInUse_->SetKindEnabled(MessageKind::Debug, debug);
    if (debug) server_->Trace(kTraceDebugNotice, "%s", "QbIoKyr: DEBUG messages are enabled.");
  }
  registry_.SetLogger(sinkInUse_);
  // With kind 2 and a failed event logger look-up, the sink is already in use at this point, so
  // the failure can be reported through it; just the file access is left out.
  if (QbFailed(result)) return result;
  MakeFileAccess();
  return QB_OK;
}

QbResult Repository::SelectSink() {
  // Nothing made earlier may stay in use once this selection fails.
  registry_.SetLogger(nullptr);
  sinkInUse_ = nullptr;
  madeSink_.Release();
  IObjectServer* server = server_.Interface();
  ComponentObjectRef reporter(owner_.Interface());
  // Without a configuration the server's event logger, kind 1, is chosen.
  const uint32_t kind = registry_.config ? registry_.config->MessageSinkKind : 1;
  QbResult result = QB_OK;
  switch (kind) {
    case 0: {
      server->Trace(kTraceSelection, "%s", "StandardMessageInterface is used.");
      SharedPtr<MessageTextTable> table = BuildMessageTextTable();
      madeSink_ = ObjectLogger::CreateStandardMessageSink(server, reporter.Get(), *table);
      break;
    }
    case 1: {
      server->Trace(kTraceSelection, "%s", "EventLogger is used.");
      auto* serverLog = Ask<IServerLogger>(server, IID_IServerLogger);
      if (!serverLog) {
        server->Trace(kTraceError, "%s", "KYR: Event reporting is not supported.");
        // Nothing has been made yet, and the members were emptied above, so the caller finds no
        // sink in use.
        return QB_DEV_NOTSUPPORTED;
      }
      madeSink_ = ObjectLogger::CreateEventLoggerSink(serverLog, reporter.Get());
      serverLog->Release();
      break;
    }
    case 2: {
      server->Trace(kTraceSelection, "%s", "Qb3EventLogger is used.");
      eventLogger_.Reset();
      void* found = nullptr;
      // A failure is remembered, not returned at once: the sink is still made, with an empty event
      // logger entry, and the code goes back to SetUpLogging at the end.
      result = server->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger, &found);
      if (QbSucceeded(result) && found)
        eventLogger_ = InterfaceEntry<IRuntimeEventLogger>::Adopt(static_cast<IRuntimeEventLogger*>(found),
                                                                  QB_OID_EVENT_LOGGER);
      SharedPtr<MessageEventMap> map = BuildMessageEventMap();
      madeSink_ = ObjectLogger::CreateRuntimeEventLogger(reporter.Get(), eventLogger_.Interface(), *map);
      break;
    }
    default:
      // Refused by the parameter write; nothing to make.
      return QB_OK;
  }
  // Reached by kinds 0 to 2 alone, each of which has assigned madeSink_; the other paths have
  // returned.
  madeSink_->SetCounter(counter_);
  sinkInUse_ = madeSink_.Get();
  return result;
}

void Repository::MakeFileAccess() {
  SharedPtr<FileSystemAccess> files = MakeShared<FileSystemAccess>(server_.Interface());
  files->SetFolder(kDataFileFolder);
  files->SetExtension(kDataFileExtension);
  files->SetAlternativeExtension(kDataFileAlternativeExtension);
  files->AcquireFileService();
  // The new access is fully set up before it replaces one from an earlier run.
  files_ = std::move(files);
}

KyrSimulationInterface* Repository::ModuleSimulation() {
  const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
  if (!creators || !creators->moduleSimulation) return nullptr;
  ComponentObjectRef hold;
  KyrSimulationInterface* found = creators->moduleSimulation(hold);
  // The earlier hold is replaced only after the new one was taken, so asking again for the same
  // simulation does not let go of it in between.
  moduleSimulationHold_ = std::move(hold);
  return found;
}

void Repository::SetUpSimulation(KyrSimulationInterface* moduleSimulation) {
  if (!registry_.config || registry_.config->OperationMode != 2) return;
  if (moduleSimulation) {
    // The ownership mark decides later whether FinishStartUp moves the simulation through its
    // states; one owned by the module is left in the state it has.
    moduleSimulation->SetOwnedByRepository(false);
    simulation_ = moduleSimulation;
  } else {
    // A repeated start-up reuses the simulation made before; it is released in Clear.
    if (!ownSimulation_) {
      const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
      if (creators && creators->createSimulation) ownSimulation_ = creators->createSimulation();
    }
    // Without a simulation nothing is published, so FinishStartUp skips its mode 2 part if
    // simulation_ was still null.
    if (!ownSimulation_) return;
    ownSimulation_->SetOwnedByRepository(true);
    simulation_ = ownSimulation_.Get();
    if (IComponentObject* object = simulation_->GetComponentObject())
      object->SetObjState(QB_STATE_PREOP, server_.Interface(), nullptr);
  }
  registry_.simulation = simulation_;
  simulation_->SetConfig(registry_.config);
}

void Repository::FinishStartUp() {
  const uint32_t mode = registry_.config ? registry_.config->OperationMode : 0;
  if (mode == 1 || mode == 2) {
    noise_.Reseed();
    if (TeachingProcedureInterface* teaching = GetTeachingProcedure()) teaching->MarkReady();
    if (MoverDetectionInterface* detection = GetMoverDetection()) detection->RequestRedetectionState();
    if (positionTables_) positionTables_->EnableTaskMode();
    if (MoverIdDetectionInterface* idDetection = GetMoverIdDetection()) idDetection->SetGenerated();
  }
  if (mode == 2 && simulation_) {
    // Setup gets the registry before the state changes, so the simulation knows the unit's objects
    // by the time it enters OP.
    simulation_->Setup(&registry_);
    if (simulation_->IsOwnedByRepository()) {
      if (IComponentObject* object = simulation_->GetComponentObject()) {
        // The simulation was left in PREOP by SetUpSimulation and climbs one state at a time:
        // SAFEOP first, then OP.
        object->SetObjState(QB_STATE_SAFEOP, server_.Interface(), nullptr);
        object->SetObjState(QB_STATE_OP, server_.Interface(), nullptr);
      }
    }
  }
  // Not tied to an operating mode: with mode 0 this can be what creates the teaching and detection
  // objects, and with mode 1 or 2 teaching is simply marked ready again.
  if (noise_.Shortcut) {
    if (TeachingProcedureInterface* teaching = GetTeachingProcedure()) teaching->MarkReady();
    if (MoverDetectionInterface* detection = GetMoverDetection()) detection->SetFrozenSupervision(false);
  }
}

void Repository::ReleaseCreatedChildren() {
  // A line takes its two units down in its own PREOP->INIT; units no line
  // took down go on their own. Every one is in INIT before its last
  // reference goes, so nothing stays registered at the server.
  for (InterfaceEntry<>& line : lines_) TakeToInit(line.Interface());
  for (InterfaceEntry<>& unit : ioUnits_) TakeToInit(unit.Interface());
  for (InterfaceEntry<>& unit : moverUnits_) TakeToInit(unit.Interface());
  // The references go in a separate pass, after all three loops, because a line may still need its
  // units while it goes to INIT.
  lines_.Shrink(0);
  ioUnits_.Shrink(0);
  moverUnits_.Shrink(0);
}

void Repository::Clear() {
  // The file access was built on the server's interface, so its service is given back while
  // server_ still holds the server.
  if (files_) files_->ReleaseFileService();
  // The children first: they may still report through the sink.
  ReleaseCreatedChildren();
  // Waiting additions and removals are discarded, since the lists and the registry they refer to
  // are emptied here too.
  for (PendingRemoval& removal : pending_) removal.entry.Reset();
  pending_.Clear();
  // Registrations that come after this act on the registry at once again.
  deferRemovals_ = false;
  parts_.Shrink(0);
  movers_.Shrink(0);
  tracks_.Shrink(0);
  companions_.Clear();
  partMap_.Clear();
  // This must precede the loss of simulation_, the last pointer through which the simulation can
  // be told to drop the registry.
  if (simulation_) simulation_->ForgetRegistry(&registry_);
  if (ownSimulation_) {
    TakeDown(ownSimulation_->GetComponentObject());
    ownSimulation_.Release();
  }
  simulation_ = nullptr;
  // The hold goes after simulation_ is null, so no pointer to the module's simulation remains in
  // use here without a reference behind it.
  moduleSimulationHold_.Reset();
  ReleaseDetectionAndTeaching();
  // No module keeps a row of the table past this start-up.
  moduleTable_.Release();
  // Nothing may reach a released sink on the next way up.
  registry_.Clear();
  DestroyLypSystems();
  DestroyMoverSystem();
  registry_.SetLogger(nullptr);
  sinkInUse_ = nullptr;
  server_.Reset();
  owner_.Reset();
  lypController_.Reset();
  eventLogger_.Reset();
  counter_.Release();
  madeSink_.Release();
  files_.Release();
}

// --- registrations ---------------------------------------------------------------------

template <typename I>
bool Repository::TakeOut(InterfaceList<I>& list, IBaseInterface* object, RemovalKind kind) {
  for (InterfaceEntry<I>& entry : list) {
    if (!SameObject(entry.Interface(), object)) continue;
    // The removal takes a reference of its own before the list entry gives up its one, so the
    // object stays alive until the registry has let go of it.
    PendingRemoval removal{InterfaceEntry<>(entry.Interface(), entry.Id()), kind};
    entry.Reset();
    // Order carries the meaning here. An object listed before OP, then removed and added again,
    // leaves a removal followed by an addition, and the replay ends with it registered. Removing
    // it once more cancels just the addition, and the replay ends with it gone.
    if (deferRemovals_) {
      // An object registered in this OP and withdrawn in it never reaches
      // the registry.
      if (!CancelPendingAddition(object)) pending_.PushBack(std::move(removal));
    } else {
      Perform(removal);
    }
    // One call empties one entry: an object registered twice has to be removed twice.
    return true;
  }
  return false;
}

bool Repository::CancelPendingAddition(IBaseInterface* object) {
  for (PendingRemoval& change : pending_) {
    if (!change.addition || !SameObject(change.entry.Interface(), object)) continue;
    // The record is not erased but made harmless: as a removal of kind Other with no object, its
    // replay does nothing. The other changes keep their order, and PendingRemovalCount still
    // counts it until the list is cleared.
    change.entry.Reset();
    change.kind = RemovalKind::Other;
    change.addition = false;
    change.internal = nullptr;
    return true;
  }
  return false;
}

void Repository::Defer(RemovalKind kind, IBaseInterface* object, uint32_t objectId, void* internal) {
  // The entry holds a reference for as long as the change waits; the bare internal pointer next to
  // it relies on that.
  PendingRemoval addition{InterfaceEntry<>(object, objectId), kind};
  addition.addition = true;
  addition.internal = internal;
  pending_.PushBack(std::move(addition));
}

void Repository::PerformAddition(PendingRemoval& addition) {
  switch (addition.kind) {
    case RemovalKind::Part: {
      // The kind alone tells what the untyped pointer is, so Defer must be given the internal view
      // that belongs to its kind.
      auto* internal = static_cast<PartInterface*>(addition.internal);
      registry_.AddPart(internal);
      internal->SetRegistry(&registry_);
      // The id's node is made or reused, and its value overwritten: if two parts carry id 7, the
      // map names the one added last.
      partMap_.Insert(internal->GetPartId()).node->value =
          InterfaceEntry<IPart>(static_cast<IPart*>(addition.entry.Interface()), addition.entry.Id());
      break;
    }
    case RemovalKind::Track:
      registry_.AddTrack(static_cast<TrackTopologyInterface*>(addition.internal));
      break;
    case RemovalKind::Mover:
      registry_.AddMover(static_cast<MoverInterface*>(addition.internal));
      break;
    case RemovalKind::Other:
      break;
  }
  // This ends only the waiting change's reference; the list entry made at registration holds its
  // own.
  addition.entry.Reset();
}

void Repository::Perform(PendingRemoval& removal) {
  if (removal.addition) {
    PerformAddition(removal);
    return;
  }
  // A removal carries no internal pointer, so the internal view is looked up again through the
  // reference kept in the entry, which is released last.
  IBaseInterface* object = removal.entry.Interface();
  switch (removal.kind) {
    case RemovalKind::Part:
      registry_.RemovePart(PartOf(static_cast<IPart*>(object)));
      break;
    case RemovalKind::Track:
      registry_.RemoveTrack(TopologyOf(static_cast<ITrack*>(object)));
      break;
    case RemovalKind::Mover:
      registry_.RemoveMover(MoverOf(static_cast<IMover*>(object)));
      break;
    case RemovalKind::Other:
      break;
  }
  removal.entry.Reset();
}

void Repository::DeferRemovals(bool defer) {
  // Setting the flag again leaves what already waits untouched. Clearing it with nothing waiting
  // does nothing further.
  deferRemovals_ = defer;
  if (defer) return;
  for (PendingRemoval& removal : pending_) Perform(removal);
  pending_.Clear();
}

QbResult Repository::AddPart(IPart* part, uint32_t objectId) {
  if (!part) return QB_E_POINTER;
  parts_.PushBack(InterfaceEntry<IPart>(part, objectId));
  PartInterface* internal = nullptr;
  const QbResult r = part->GetObject(&internal);
  // The list entry made above stays, so a part that failed here is unknown to the registry but can
  // still be removed with RemovePart.
  if (QbFailed(r)) return r;
  if (!internal) return QB_E_POINTER;
  // While the unit is in OP the cycle walks the part list: the part waits
  // for the unit to leave OP, and the next start-up binds it.
  if (deferRemovals_) {
    Defer(RemovalKind::Part, part, objectId, internal);
    return QB_OK;
  }
  registry_.AddPart(internal);
  internal->SetRegistry(&registry_);
  partMap_.Insert(internal->GetPartId()).node->value = InterfaceEntry<IPart>(part, objectId);
  return QB_OK;
}

QbResult Repository::RemovePart(IPart* part) {
  if (!part) return QB_E_POINTER;
  // This pointer borrows the list entry's reference, so the map must be dealt with before TakeOut
  // empties that entry.
  IPart* listed = nullptr;
  for (InterfaceEntry<IPart>& entry : parts_)
    if (SameObject(entry.Interface(), part)) {
      listed = entry.Interface();
      break;
    }
  if (!listed) return QB_DEV_NONAME;
  // The map entry goes only when it names this part: of two parts with one
  // id the map holds the later, which stays registered.
  if (PartInterface* internal = PartOf(listed)) {
    auto found = partMap_.Find(internal->GetPartId());
    // The map is changed at once even while removals are deferred: GetPartInterface stops
    // answering this part, though the registry lists it until the unit leaves OP. The node itself
    // stays, with an empty value.
    if (!found.IsEnd() && SameObject(found->value.Interface(), part)) found->value.Reset();
  }
  // The answer needs no check, since the search above has already found an entry for this object.
  TakeOut(parts_, part, RemovalKind::Part);
  return QB_OK;
}

QbResult Repository::AddTrack(ITrack* track, uint32_t objectId) {
  if (!track) return QB_E_POINTER;
  tracks_.PushBack(InterfaceEntry<ITrack>(track, objectId));
  TrackTopologyInterface* topology = nullptr;
  const QbResult r = track->GetTopology(&topology);
  if (QbFailed(r)) return r;
  if (!topology) return QB_E_POINTER;
  // A track waits as a part does, but has no map entry to make and no registry to be given.
  if (deferRemovals_) {
    Defer(RemovalKind::Track, track, objectId, topology);
    return QB_OK;
  }
  registry_.AddTrack(topology);
  return QB_OK;
}

QbResult Repository::RemoveTrack(ITrack* track) {
  if (!track) return QB_E_POINTER;
  return TakeOut(tracks_, track, RemovalKind::Track) ? QB_OK : QB_DEV_NONAME;
}

QbResult Repository::AddMover(IMover* mover, uint32_t objectId) {
  if (!mover) return QB_E_POINTER;
  movers_.PushBack(InterfaceEntry<IMover>(mover, objectId));
  MoverInterface* internal = nullptr;
  const QbResult r = mover->GetOwner(&internal);
  if (QbFailed(r)) return r;
  if (!internal) return QB_E_POINTER;
  // The detection walks the mover list in OP and the mover table was sized
  // at start-up: the mover waits as a part does.
  if (deferRemovals_) {
    Defer(RemovalKind::Mover, mover, objectId, internal);
    return QB_OK;
  }
  registry_.AddMover(internal);
  return QB_OK;
}

// These movers share the list and the registry calls of the others, so RemoveMover finds them too.
QbResult Repository::AddOnaMover(IMover* mover, uint32_t objectId) { return AddMover(mover, objectId); }

QbResult Repository::RemoveMover(IBaseInterface* mover) {
  if (!mover) return QB_E_POINTER;
  // The search goes by object identity, so the caller need not pass the same interface pointer
  // that was registered.
  return TakeOut(movers_, mover, RemovalKind::Mover) ? QB_OK : QB_DEV_NONAME;
}

QbResult Repository::RegisterLypController(IBaseInterface* controller, uint32_t objectId) {
  if (!controller) return QB_E_POINTER;
  // One controller at a time: a second registration is refused, even of the same object, until the
  // first is withdrawn.
  if (lypController_.Interface()) return QB_DEV_INVALIDSTATE;
  LypControllerInterface* internal = LypControllerOf(controller);
  // Unlike a part, a controller whose internal view cannot be had leaves nothing behind, and
  // another may be registered next.
  if (!internal) return QB_DEV_INVALIDSTATE;
  lypController_ = InterfaceEntry<>(controller, objectId);
  // The registry's two pointers are bare and rely on the reference that lypController_ has just
  // taken.
  registry_.lypController = internal;
  registry_.lypSettings = internal->GetSettings();
  return QB_OK;
}

QbResult Repository::UnregisterLypController(IBaseInterface* controller) {
  // With no controller registered this succeeds whatever is passed, null included; the identity
  // check applies only when one is held.
  if (!lypController_.Interface()) return QB_OK;
  if (!SameObject(lypController_.Interface(), controller)) return QB_DEV_INVALIDSTATE;
  lypController_.Reset();
  registry_.lypController = nullptr;
  registry_.lypSettings = nullptr;
  return QB_OK;
}

QbResult Repository::RegisterChild(IBaseInterface* child, uint32_t objectId) {
  if (!child) return QB_E_POINTER;
  // Further children are listed without being entered in the registry, hence the kind Other on
  // their removal. Clear does not release them.
  children_.PushBack(InterfaceEntry<>(child, objectId));
  return QB_OK;
}

QbResult Repository::UnregisterChild(IBaseInterface* child) {
  if (!child) return QB_E_POINTER;
  // There is no registry entry to take out, but while removals are deferred the child's reference
  // still waits like the others.
  return TakeOut(children_, child, RemovalKind::Other) ? QB_OK : QB_DEV_NONAME;
}

// --- queries ------------------------------------------------------------------------------

InterfaceEntry<IPart> Repository::GetPartInterface(uint32_t partId) {
  auto found = partMap_.Find(partId);
  if (found.IsEnd()) return {};
  // The value can itself be empty, because RemovePart empties it and leaves the node; callers must
  // test the interface in both cases.
  return found->value;
}

uint32_t Repository::GetLypControllerValue() {
  // The pointer is followed only while the entry still holds the controller. A result of 0 can
  // mean no controller or a setting of 0.
  return registry_.lypController && lypController_.Interface() ? registry_.lypController->GetSetting() : 0;
}

}  // namespace QbIoKyr
