// The Repository's start-up steps: what the processing unit's transitions
// build through it, step by step (configuration context only; no cycle runs
// while they do).
#include <cmath>
#include <limits>

#include "core/ModuleDataRecord.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/Repository.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageDebug = 15000;
constexpr uint32_t kMessageNotInitialized = 9030;
constexpr uint32_t kMessageNoCurrentTable = 9040;
constexpr uint32_t kTraceLegacyLine = 0;
constexpr uint32_t kDataStoreAlignment = 64;
constexpr uint32_t kCorrectedEncoderArea = 20;
constexpr uint32_t kOnaTypeCode = 1025;
constexpr uint32_t kOnaLegacyTypeCode = 1026;

constexpr QbGuid CLSID_OnaProcessingLine = QbMakeGuid("{B9E4770F-897A-494D-9B93-5C7A4422EE85}");
constexpr QbGuid CLSID_OnaProcessingLineLegacy = QbMakeGuid("{1E214A28-1E7A-43BD-893F-3FC40F01A6C0}");

// Both ends belong to the range: 257 and 260 are in, 256 and 261 are out.
bool IsHallType(uint32_t typeCode) { return typeCode >= 257 && typeCode <= 260; }

// The module behind a part's list entry (null for an emptied entry).
IMotorModule* ModuleAt(IPart* part, uint32_t index) {
  // A failed lookup and a null handle are treated alike, as an entry without a module, so one bad
  // entry does not stop a walk over the part.
  IModuleHandle* handle = nullptr;
  if (QbFailed(part->GetModule(index, &handle)) || !handle) return nullptr;
  IMotorModule* module = nullptr;
  if (QbFailed(handle->GetMotorModule(&module))) module = nullptr;
  // The part keeps the module alive; the registry holds no references.
  handle->Release();
  return module;
}

// A part that fails to answer counts as having no modules; loops over it then do not run.
uint32_t ModuleCountOf(IPart* part) {
  uint32_t count = 0;
  return QbSucceeded(part->GetModuleCount(&count)) ? count : 0;
}

// Calls visit in index order for the modules that ModuleAt can resolve. Entries without a module
// are left out, so there can be fewer visits than ModuleCountOf reports.
template <typename Visit>
void ForEachModule(IPart* part, Visit visit) {
  const uint32_t count = ModuleCountOf(part);
  for (uint32_t i = 0; i < count; ++i) {
    if (IMotorModule* module = ModuleAt(part, i)) visit(module);
  }
}

PartInterface* InternalPart(IPart* part) {
  PartInterface* internal = nullptr;
  if (!part || QbFailed(part->GetObject(&internal))) return nullptr;
  return internal;
}

// Compares pointers, not ids or types. The search is linear and RegisterPartModules runs it once
// per listed module, so its cost grows with the square of the module count; it belongs in
// start-up, not in the cycle.
bool Lists(const SdkVector<IMotorModule*>& modules, IMotorModule* module) {
  for (IMotorModule* listed : modules)
    if (listed == module) return true;
  return false;
}

// The pattern class and its p3, p4 and p6 by magnet plate type; false for a
// type without a pattern.
bool PatternOf(uint32_t magnetPlateType, CoilCurrentPatternKind* kind, double* p3, double* p4, double* p6) {
  // In each row p6 is a quarter of p4, for example 20.83 / 4 = 5.2075 for type 1 and 21.429 / 4 =
  // 5.35725 for type 6265, so the two have to be changed together to keep that relation. An
  // unlisted type leaves the outputs untouched, and the caller must not use them.
  switch (magnetPlateType) {
    case 0:
    case 2:
    case 8192: *kind = CoilCurrentPatternKind::Standard, *p3 = 15.333, *p4 = 20.0, *p6 = 5.0; return true;
    case 1: *kind = CoilCurrentPatternKind::Type1, *p3 = 15.542, *p4 = 20.83, *p6 = 5.2075; return true;
    case 6263: *kind = CoilCurrentPatternKind::P6263, *p3 = 20.333, *p4 = 20.0, *p6 = 5.0; return true;
    case 6264: *kind = CoilCurrentPatternKind::P6264, *p3 = 27.079, *p4 = 20.833, *p6 = 5.20825; return true;
    case 6265: *kind = CoilCurrentPatternKind::P6265, *p3 = 26.404, *p4 = 21.429, *p6 = 5.35725; return true;
    default: return false;
  }
}

}  // namespace

void Repository::Debug(const char* text) { ReportMessage(Sink(), kMessageDebug, MessageKind::Debug, text, 0.0f, 0.0f, 0.0f); }

void Repository::ResetStartUp() {
  registry_.modules.Clear();
  registry_.moduleMap.Clear();
  // The registry lists plain pointers to companions that companions_ shares ownership of. Its list
  // is emptied before companions_ drops the references, so it never names a companion that is
  // already gone.
  registry_.companions.Clear();
  registry_.baseUnits.Clear();
  companions_.Clear();
  for (IoProcessingInterface* unit : registry_.ioUnits)
    if (unit) unit->ClearModules();
}

// --- counts and the registry's module list -----------------------------------------------

uint32_t Repository::CountPartModules() {
  // Sums list entries, not distinct modules: a module listed by two parts counts twice, and an
  // emptied entry still counts. The sum can therefore be larger than the registry's module list.
  uint32_t sum = 0;
  for (InterfaceEntry<IPart>& part : parts_)
    if (part.Interface()) sum += ModuleCountOf(part.Interface());
  return sum;
}

// Adds per part the start gap, two values for each module, and the end gap. With gaps 1 and 2 and
// two modules of GetColumn16 0.5 and length 250, the part gives 1 + 250.5 + 250.5 + 2 = 504. A
// part without its internal interface adds nothing, not even its modules, and a module listed by
// two parts is added twice.
float Repository::ComputePathLength() {
  float length = 0.0f;
  for (InterfaceEntry<IPart>& entry : parts_) {
    IPart* part = entry.Interface();
    PartInterface* internal = InternalPart(part);
    if (!internal) continue;
    length += internal->GetStartGap();
    ForEachModule(part, [&](IMotorModule* module) {
      length += static_cast<float>(module->GetColumn16());
      length += static_cast<float>(module->GetLength());
    });
    length += internal->GetEndGap();
  }
  return length;
}

// Adds to the registry's list without emptying it. ResetStartUp does that beforehand; without it,
// modules that no part lists any more would stay registered from the last start-up.
QbResult Repository::RegisterPartModules() {
  for (InterfaceEntry<IPart>& part : parts_) {
    if (!part.Interface()) continue;
    ForEachModule(part.Interface(), [&](IMotorModule* module) {
      // Two parts may list one module; the tables give every module one row.
      if (!Lists(registry_.modules, module)) registry_.AddModule(module);
    });
  }
  return QB_OK;
}

// --- the newer generation --------------------------------------------------------------------

QbResult Repository::CheckOnaModuleRule(uint32_t) {
  // Without a configuration the non-legacy type is expected. Checking and line creation share one
  // loop, so the first module that breaks the rule ends the walk, while lines already made for the
  // modules before it stay.
  const bool legacy = registry_.config && registry_.config->OnaLegacy;
  for (IMotorModule* module : registry_.modules) {
    if (!module) continue;
    const uint32_t type = module->GetTypeCode();
    if (type != kOnaTypeCode && type != kOnaLegacyTypeCode) {
      Debug("Only Ona modules are allowed!!!");
      return QB_DEV_INVALIDSTATE;
    }
    // Type and setting have to agree in both directions: 1026 passes only with OnaLegacy set, 1025
    // only without it. Type 1025 with the setting on compares false with true and is refused.
    if ((type == kOnaLegacyTypeCode) != legacy) {
      Debug("If Ona legacy modules are enabled via KPU only legacy modules are allowed and vica versa!!!");
      return QB_DEV_INVALIDSTATE;
    }
    if (!EnsureOnaProcessingLine(module->GetTaskObjectId(), legacy)) return QB_DEV_ERROR;
  }
  // Movers come after the modules, so a mover whose task object already has a line gets that line,
  // whichever class it was made from. Only a task object still without a line gets a new one here.
  for (MoverInterface* mover : registry_.movers) {
    if (mover && !EnsureOnaProcessingLine(mover->GetTaskObjectId(), false)) return QB_DEV_ERROR;
  }
  return QB_OK;
}

// Finds or creates, so asking again for the same task object does not make a second line. A task
// object id of 0 gets no line, and CheckOnaModuleRule turns that null into QB_DEV_ERROR.
ProcessingLineInterface* Repository::EnsureOnaProcessingLine(uint32_t taskObjectId, bool legacy) {
  if (taskObjectId == 0) return nullptr;
  if (ProcessingLineInterface* line = registry_.FindProcessingLineByTask(taskObjectId)) return line;
  if (legacy && server_.Interface()) server_->Trace(kTraceLegacyLine, "%s", "Create legacy version of Ona processing line");
  InterfaceEntry<> created =
      CreateLine(legacy ? CLSID_OnaProcessingLineLegacy : CLSID_OnaProcessingLine, "OnaProcessingLine", taskObjectId);
  if (!created.Interface()) return nullptr;
  // The answer is looked up again rather than taken from the created entry, which carries a
  // different interface. It is null if the new line is not registered under this task object id.
  return registry_.FindProcessingLineByTask(taskObjectId);
}

// --- tables ----------------------------------------------------------------------------------

QbResult Repository::InitializePartTables() {
  // Sizing comes before binding: BindParts stops at the number of sized records, so on a first
  // start-up the reverse order would bind no part at all.
  objectTable_.InitializeParts(registry_.parts);
  objectTable_.BindParts(registry_.parts);
  return QB_OK;
}

QbResult Repository::InitializeTables() {
  moduleTable_.Initialize(&registry_);
  objectTable_.SetRegistry(&registry_);
  objectTable_.InitializeModules(registry_.modules);
  for (IMotorModule* module : registry_.modules) {
    module->SetRegistry(&registry_);
    if (ModuleDataRecord* record = module->GetModuleInfo()) record->store = &dataStore_;
  }
  // Both calls take the same list, with Size first, so the store has its dimensions before Assign
  // deals with the modules.
  dataStore_.Size(registry_.modules, kDataStoreAlignment);
  dataStore_.Assign(registry_.modules);
  return QB_OK;
}

QbResult Repository::InitializeMoverTable() {
  moverTable_.Initialize(&registry_);
  objectTable_.InitializeMovers(registry_.movers);
  // The system of an earlier start-up goes before the configuration is looked at. Otherwise it
  // would live on after a change to a configuration with OnaEnabled off.
  DestroyMoverSystem();
  if (!registry_.config || !registry_.config->OnaEnabled) return QB_OK;
  // create points to a member of the creators' table. The generation is chosen once, and the same
  // slot is then both tested and called.
  const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
  auto create = registry_.config->OnaLegacy ? &NeighbourViewCreators::createOnaMoverSystemLegacy
                                            : &NeighbourViewCreators::createOnaMoverSystem;
  // Without the module's creators there is no mover system to set up.
  if (!creators || !(creators->*create)) return QB_OK;
  moverSystem_ = (creators->*create)();
  if (!moverSystem_) return QB_DEV_NOMEMORY;
  // A system whose Initialize fails stays in moverSystem_; the next DestroyMoverSystem takes it
  // away.
  return moverSystem_->Initialize(&registry_, server_.Interface());
}

void Repository::DestroyMoverSystem() {
  // The registry's back-pointers go first: nothing may reach a destroyed system.
  registry_.moverSystem = nullptr;
  registry_.moverSystemLegacy = nullptr;
  if (moverSystem_) moverSystem_->Destroy(kDestroyFreesMemory);
  moverSystem_ = nullptr;
}

// Makes two passes over the same modules in the same order: the first counts the slots, the second
// deals them out. Both go through one visitor, so a line skipped while counting is skipped while
// dealing too, and the ranges add up to exactly the size asked for.
QbResult Repository::AllocateCorrectedEncoderImage() {
  ProcessingUnitAccess* access = registry_.access;
  if (!access) return QB_E_POINTER;
  auto forEachLineModule = [&](auto visit) {
    for (ProcessingLineInterface* line : registry_.lines) {
      if (!line || line->GetModuleCount() == 0) continue;
      IoProcessingInterface* unit = line->GetIoProcessingInterface();
      SdkVector<IMotorModule*>* modules = unit ? unit->GetModuleList() : nullptr;
      if (!modules) continue;
      for (IMotorModule* module : *modules)
        if (module) visit(module);
    }
  };
  uint32_t slots = 0;
  forEachLineModule([&](IMotorModule* module) { slots += module->GetCorrectedValueCount(); });
  access->ResizeCorrectedEncoderImage(slots);
  // Fetched only after the resize, since resizing may move the image.
  uint64_t* base = access->GetCorrectedEncoderImage();
  const uint32_t unitId = access->GetObjectId();
  // k is the next free slot. Modules with 2, 0 and 3 values need 5 slots: the first gets slots 0
  // to 1, the second none, the third 2 to 4. Their links start at bytes 0, 16 and 16 and are 16, 0
  // and 24 bytes long.
  uint32_t k = 0;
  forEachLineModule([&](IMotorModule* module) {
    const uint32_t n = module->GetCorrectedValueCount();
    module->SetCorrectedValuesLink(AreaLink{unitId, kCorrectedEncoderArea, 8 * k, 8 * n});
    // A module without values gets no slots rather than a range ending
    // before it starts.
    if (n != 0 && base) {
      // The second pointer is the last slot itself, not one past it, hence the - 1. The link above
      // counts in bytes, these pointers in 8-byte elements.
      module->SetCorrectedValueBuffer(reinterpret_cast<double*>(base + k), reinterpret_cast<double*>(base + k + n - 1));
    } else {
      module->SetCorrectedValueBuffer(nullptr, nullptr);
    }
    k += n;
  });
  return QB_OK;
}

// --- detection and teaching --------------------------------------------------------------------

QbResult Repository::InitializeDetection() {
  // Falls back to a default block, so the steps below can read settings without testing for a
  // configuration each time.
  const KyrConfigBlock config = registry_.config ? *registry_.config : KyrConfigBlock{};
  for (InterfaceEntry<ITrack>& track : tracks_) {
    InterfaceEntry<ITrack> held = track;
    if (!held.Interface()) continue;
    const QbResult r = held->BuildTopology();
    if (QbFailed(r)) return r;
  }
  QbResult r = AllocateCorrectedEncoderImage();
  if (QbFailed(r)) return r;
  // This is the number of movers in the whole system, not per track, so every track is asked to
  // reserve for all of them.
  const uint32_t moverCount = static_cast<uint32_t>(registry_.movers.Size());
  for (TrackTopologyInterface* track : registry_.tracks)
    if (track) track->ReserveDetectionCandidates(moverCount, config.MoverSortOrder);

  MoverDetectionInterface* detection = GetMoverDetection();
  MoverIdDetectionInterface* idDetection = GetMoverIdDetection();
  // The detection is only configured here. Its Initialize waits until the end of the step, when
  // the companions exist and the id detection it was given has been initialised.
  if (detection) {
    detection->SetMoverIdDetection(idDetection);
    detection->SetLogger(Sink());
    detection->SetSortOrder(config.MoverSortOrder);
    detection->SetDetectionWindow(config.MoverType, config.MoverWidth);
    detection->SetParameter97(config.Pid97);
  }
  const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
  // row advances over skipped movers as well. An empty entry, or a mover whose companion could not
  // be made, therefore does not shift the later movers away from their table rows.
  for (uint32_t row = 0; row < registry_.movers.Size(); ++row) {
    MoverInterface* mover = registry_.movers[row];
    if (!mover || !creators || !creators->createMoverCompanion) continue;
    SharedPtr<MoverCompanion> companion = creators->createMoverCompanion(mover, idDetection);
    if (!companion) continue;
    // companions_ keeps the shared reference; the registry and the mover table get the plain
    // pointer and depend on this list to keep the companion alive.
    companions_.PushBack(companion);
    registry_.AddCompanion(companion.Get());
    companion->SetMover(mover);
    // Row r of the mover table belongs to registry mover r.
    if (moverTable_.IsInitialized() && row < moverTable_.RowCount())
      moverTable_.SetCompanion(*moverTable_.Handle(row), companion.Get());
  }
  if (idDetection) {
    idDetection->SetLogger(Sink());
    idDetection->SetSortOrder(config.MoverSortOrder);
    idDetection->Initialize();
  }
  // Failures have already returned, so r is a success here. The step succeeds only if an id
  // detection exists and reports itself initialised. The mover detection is initialised in either
  // case, and its outcome does not enter the result.
  r = idDetection && idDetection->IsInitialised() ? r : QB_DEV_ERROR;
  if (detection) detection->Initialize();
  return r;
}

QbResult Repository::InitializeTeachingProcedure() {
  TeachingProcedureInterface* teaching = GetTeachingProcedure();
  // The teaching procedure is required: its absence fails the step, whereas a drive system without
  // creators is passed over with QB_OK.
  if (!teaching) return QB_DEV_INVALIDSTATE;
  return teaching->Init(&registry_, files_.Get(), Sink());
}

QbResult Repository::InitializeOnaDriveSystem() {
  const bool legacy = registry_.config && registry_.config->OnaLegacy;
  // A reference to the member itself, so the assignment below fills the very slot that DriveSystem
  // later picks by the same setting.
  OnaDriveSystemInterface*& system = legacy ? driveSystemLegacy_ : driveSystem_;
  // An existing system is kept and only initialised again, unlike the mover system, which is made
  // afresh at each start-up.
  if (!system) {
    const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
    auto create = legacy ? &NeighbourViewCreators::createOnaDriveSystemLegacy
                         : &NeighbourViewCreators::createOnaDriveSystem;
    // Without the module's creators there is no drive system to set up.
    if (!creators || !(creators->*create)) {
      if (!legacy) Debug("Initialize OnaDriveSystem");
      return QB_OK;
    }
    system = (creators->*create)();
    if (!system) return QB_DEV_NOMEMORY;
  }
  system->SetLogger(Sink());
  const QbResult r = system->Initialize(&registry_);
  if (!legacy) Debug("Initialize OnaDriveSystem");
  return r;
}

OnaDriveSystemInterface* Repository::DriveSystem() const {
  // Follows the current setting, not the system that was made: if OnaLegacy changes, this answers
  // the other slot, which is null until InitializeOnaDriveSystem has run for it.
  return registry_.config && registry_.config->OnaLegacy ? driveSystemLegacy_ : driveSystem_;
}

// --- position tables and patterns ----------------------------------------------------------

SharedPtr<CoilCurrentPatternInterface> Repository::CreateCoilCurrentPattern(uint32_t moduleTypeCode,
                                                                           uint32_t magnetPlateType) {
  CoilCurrentPatternKind kind{};
  double p3 = 0, p4 = 0, p6 = 0;
  // An unknown plate type and missing creators both end in an empty pointer, which
  // InitializeModulePositionTables reports as an error.
  if (!PatternOf(magnetPlateType, &kind, &p3, &p4, &p6)) return {};
  // Type codes 257 to 260 replace the plate's p3 and nothing else. With plate type 1 the pattern
  // gets p3 = 13.0 instead of 15.542, while p4 stays 20.83 and p6 stays 5.2075.
  if (IsHallType(moduleTypeCode)) p3 = 13.0;
  const CoilCurrentPatternParameters parameters{{13.0, 1.0 / 26.0, p3, p4, 0.0, p6}};
  const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
  if (!creators || !creators->createCoilCurrentPattern) return {};
  return creators->createCoilCurrentPattern(kind, parameters);
}

QbResult Repository::InitializeModulePositionTables() {
  if (!positionTables_) return QB_OK;
  positionTables_->ResizeTaskRecords(lines_.Size());
  positionTables_->SetLogger(Sink());
  QbResult result = QB_OK;
  // One pattern serves all modules, chosen by the type code of the first. Without a configuration
  // the plate type is 0, which selects the Standard row. An empty module list needs no pattern and
  // is no error.
  if (!registry_.modules.Empty()) {
    const uint32_t plateType = registry_.config ? registry_.config->MagnetPlateType : 0;
    SharedPtr<CoilCurrentPatternInterface> pattern =
        CreateCoilCurrentPattern(registry_.modules[0]->GetTypeCode(), plateType);
    if (pattern) {
      positionTables_->SetCoilCurrentPattern(pattern);
    } else {
      ReportMessage(Sink(), kMessageNoCurrentTable, MessageKind::Error);
      // Kept for later instead of returned at once, so the tables are still initialised. A failure
      // of their own then takes precedence over this value.
      result = QB_DEV_INVALIDVALUE;
    }
  }
  // Without its records no module may be linked to a drive: a start-up
  // whose tables could not be made stops with their result.
  const QbResult made = positionTables_->Initialize(&registry_);
  return QbFailed(made) ? made : result;
}

void Repository::SelectCorrectionCurves() {
  if (!registry_.config) return;
  const KyrConfigBlock& config = *registry_.config;
  // Keep is not the same as Clear: mode 2 and unlisted modes leave each module's flag as it was.
  // Mode 0 selects curves with false and clears the flag, mode 1 only sets the flag, mode 2 only
  // selects with true, and mode 3 does both.
  enum class Flag { Clear, Set, Keep } flag = Flag::Keep;
  switch (config.CorrectionCurveMode) {
    case 0:
      if (positionTables_) positionTables_->SelectCorrectionCurves(false, config.MagnetPlateType);
      flag = Flag::Clear;
      break;
    case 1: flag = Flag::Set; break;
    case 2:
      if (positionTables_) positionTables_->SelectCorrectionCurves(true, config.MagnetPlateType);
      break;
    case 3:
      if (positionTables_) positionTables_->SelectCorrectionCurves(true, config.MagnetPlateType);
      flag = Flag::Set;
      break;
    default: break;
  }
  // In simulation the modules keep their own correction flag.
  if (flag != Flag::Keep && config.OperationMode != 2) {
    for (IMotorModule* module : registry_.modules)
      if (module) module->SetCorrectionEnabled(flag == Flag::Set);
  }
  // Independent of the mode switch, so the second curves can be selected even when the mode
  // changed nothing.
  if (config.SecondCorrectionCurves && positionTables_) positionTables_->SelectSecondCurves(config.MagnetPlateType);
}

// --- LYP systems -------------------------------------------------------------------------------

namespace {

// Destroys what slot holds and makes a new one with the installed creator
// (none without creators).
template <typename View>
using ViewCreator = View* (*)();

template <typename View>
View* Renew(View*& slot, ViewCreator<View> NeighbourViewCreators::*creator) {
  if (slot) slot->Destroy(kDestroyFreesMemory);
  // Nulled before the creator is looked up, so that without one the slot reads as empty instead of
  // pointing to the destroyed system.
  slot = nullptr;
  const NeighbourViewCreators* creators = InstalledNeighbourViewCreators();
  if (creators && creators->*creator) slot = (creators->*creator)();
  return slot;
}

// Passes over an empty slot and nulls the one it destroys, so a repeated call destroys nothing
// twice.
template <typename View>
void DestroySystem(View*& slot) {
  if (slot) slot->Destroy(kDestroyFreesMemory);
  slot = nullptr;
}

}  // namespace

void Repository::DestroyLypSystems() {
  // The registry's back-pointers go first: nothing may reach a destroyed system.
  registry_.moduleSystem = nullptr;
  registry_.antennaSystem = nullptr;
  registry_.blockGroupSystem = nullptr;
  registry_.baseUnitSystem = nullptr;
  registry_.registerDatabase = nullptr;
  registry_.commandSystem = nullptr;
  // The register database goes before the base-unit system it is created after, and the module
  // system, the first to be made, goes last.
  DestroySystem(commandSystem_);
  DestroySystem(registerDatabase_);
  DestroySystem(baseUnitSystem_);
  DestroySystem(blockGroupSystem_);
  DestroySystem(antennaSystem_);
  DestroySystem(lypModuleSystem_);
}

// Each step makes its system afresh. A Repository without the module's
// creators has no LYP systems to set up; a missing system answers 0.
QbResult Repository::InitializeLypModuleSystem() {
  // A new start-up: every system of the last one goes.
  DestroyLypSystems();
  // This step has to run before the other LYP steps: run after them, the call above would take
  // away the systems they made. The slot is already empty here, so Renew only creates.
  LypModuleSystemInterface* system = Renew(lypModuleSystem_, &NeighbourViewCreators::createLypModuleSystem);
  return system ? system->Initialize(&registry_) : QB_OK;
}

// This step and the next two have the same shape: each replaces its own slot only and answers its
// system's result. A system that fails to initialise stays in its slot until it is renewed or
// DestroyLypSystems runs.
QbResult Repository::InitializeAntennaSubSytem() {
  Debug("Repository::InitializeAntennaSubSytem");
  LypStartUpSystemInterface* system = Renew(antennaSystem_, &NeighbourViewCreators::createLypAntennaSubSystem);
  return system ? system->Initialize(&registry_, 0) : QB_OK;
}

QbResult Repository::InitializeLypBlockGroupSystem() {
  Debug("Repository::InitializeLypBlockGroupSystem");
  LypStartUpSystemInterface* system = Renew(blockGroupSystem_, &NeighbourViewCreators::createLypBlockGroupSystem);
  return system ? system->Initialize(&registry_, 0) : QB_OK;
}

QbResult Repository::InitializeLypCommandSystem() {
  Debug("Repository::InitializeLypCommandSystem");
  LypStartUpSystemInterface* system = Renew(commandSystem_, &NeighbourViewCreators::createLypCommandSystem);
  return system ? system->Initialize(&registry_, 0) : QB_OK;
}

QbResult Repository::InitializeLypBaseUnitSystem() {
  Debug("Repository::InitializeLypBaseUnitSystem");
  registry_.baseUnits.Clear();
  // A missing controller and one without an entry list are handled alike: no base units are
  // listed, a debug message says so, and the base-unit system is still made.
  if (InterfaceList<>* entries = registry_.lypController ? registry_.lypController->GetBaseUnitEntries() : nullptr) {
    for (InterfaceEntry<>& entry : *entries) {
      if (!entry.Interface()) continue;
      void* found = nullptr;
      const QbResult r = entry->QueryInterface(IID_ILypBaseUnit, &found);
      if (QbFailed(r)) return r;
      if (!found) return r;
      // The controller's entry keeps the base unit alive.
      auto* baseUnit = static_cast<ILypBaseUnit*>(found);
      registry_.AddBaseUnit(baseUnit);
      baseUnit->Release();
    }
  }
  if (registry_.baseUnits.Empty()) Debug("-- No BaseUnitInterfaces --");
  LypBaseUnitSystemInterface* system = Renew(baseUnitSystem_, &NeighbourViewCreators::createLypBaseUnitSystem);
  // Without a base-unit system no register database is made either, and the step counts as done.
  if (!system) return QB_OK;
  const QbResult r = system->Initialize(&registry_);
  if (QbFailed(r)) return r;
  // The register database follows the base-unit system, in the same step.
  LypStartUpSystemInterface* database = Renew(registerDatabase_, &NeighbourViewCreators::createLypRegisterDatabase);
  return database ? database->Initialize(&registry_, kLypRegisterAlignment) : QB_OK;
}

// --- lines -------------------------------------------------------------------------------------

ProcessingLineControl* Repository::LineControl(ProcessingLineInterface* line) {
  if (!line) return nullptr;
  for (InterfaceEntry<>& entry : lines_) {
    // The cast has no check at run time, so lines_ may hold nothing but ProcessingLineControl
    // entries. A control matches when the line interface it reports is the very pointer asked for.
    auto* control = static_cast<ProcessingLineControl*>(entry.Interface());
    ProcessingLineInterface* own = nullptr;
    if (control && QbSucceeded(control->GetLineInterface(&own)) && own == line) return control;
  }
  return nullptr;
}

QbResult Repository::InitializeProcessingLines(uint32_t masterTaskObjectId) {
  if (registry_.lines.Empty()) return QB_DEV_ERROR;
  // A master of an earlier start-up may be gone or be the auxiliary line now.
  masterTaskObjectId_ = 0;
  for (ProcessingLineInterface* line : registry_.lines)
    if (line) line->SetMaster(false);
  // The first non-auxiliary line with the requested task object becomes master, otherwise the
  // first non-auxiliary line. With an auxiliary line on task 10 and others on 20 and 30, asking
  // for 30 gives 30, while asking for 10 or 99 gives 20.
  ProcessingLineInterface* master = nullptr;
  ProcessingLineInterface* firstWorking = nullptr;
  for (ProcessingLineInterface* line : registry_.lines) {
    if (!line) continue;
    line->SetLogger(Sink());
    line->ConfigureIndexRanges();
    const QbResult r = line->BindTask();
    // Stops before a master is chosen. The flags and masterTaskObjectId_ were cleared above, so
    // after a failed binding no line is master.
    if (QbFailed(r)) {
      ReportMessage(Sink(), kMessageNotInitialized, MessageKind::Error, "processing line");
      return r;
    }
    if (line->IsAuxiliary()) continue;
    if (!firstWorking) firstWorking = line;
    if (!master && line->GetTaskObjectId() == masterTaskObjectId) master = line;
  }
  if (!master) master = firstWorking;
  // Only a system of the auxiliary line alone runs its master steps there.
  if (!master && registry_.lines.Size() == 1) master = registry_.lines[0];
  // Several auxiliary lines without any other leave no master. The step still succeeds, and
  // masterTaskObjectId_ stays 0.
  if (master) {
    master->SetMaster(true);
    masterTaskObjectId_ = master->GetTaskObjectId();
  }
  // The cycle time comes from the first line in the registry, which need not be the master, and is
  // read only after the loop has bound that line to its task.
  if (registry_.config && registry_.lines[0]) registry_.config->SetCycleTime(registry_.lines[0]->GetCycleTimeUs());
  return QB_OK;
}

// Runs in registry order and stops at the first failure. The lines before it have then already
// taken the step and are not taken back; those after it have not been asked. A caller that gets a
// failure must expect lines in different states.
template <typename Step>
QbResult Repository::ForEachLine(Step step) {
  for (ProcessingLineInterface* line : registry_.lines) {
    if (!line) continue;
    const QbResult r = step(line);
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

QbResult Repository::SetLinesOp() {
  return ForEachLine([](ProcessingLineInterface* line) { return line->SetOp(); });
}

QbResult Repository::SetLinesSafeop() {
  return ForEachLine([](ProcessingLineInterface* line) { return line->SetSafeop(); });
}

QbResult Repository::SetLinesPreop() {
  return ForEachLine([](ProcessingLineInterface* line) { return line->SetPreop(); });
}

}  // namespace QbIoKyr
