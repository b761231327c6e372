// The Repository: the one member of a processing unit that holds every
// system object the unit works with (registry, tables, data store, detection
// and teaching objects, the newer generation's and the LYP systems'
// storage, the simulation) and the message sink all of them report through.
// It accepts the registrations that reach the unit, keeping one interface
// reference per registered object, and creates the processing lines and
// their units through the runtime's object creator.
//
// It is no runtime object: no id, no parameters; the unit forwards to it.
// Everything here runs in the configuration context of transitions and
// registrations; the cycle only reads what start-up built.
//
// Removal: an entry is found by the identity of its object and released and
// emptied in place, so the lists only grow. While removals are deferred (the
// unit in OP) a removed object keeps its reference and its registry entries
// until the unit leaves OP, so that no cycle meets a released object.
#pragma once

#include <cstdint>

#include "core/KyrConfigBlock.h"
#include "core/ModuleDataStore.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/NeighbourInterfaces.h"
#include "core/NeighbourViews.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/RepositoryInterface.h"
#include "core/RepositoryObjectTable.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/messages/MessageCounter.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SharedPtr.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr {

struct ProcessingUnitAccess;
struct ProcessingLineControl;

// Where the data files of the system lie, and their two extensions.
inline constexpr const char* kDataFileFolder = "%QB_TARGETPATH%\\Config\\QbIoKyr";
inline constexpr const char* kDataFileExtension = "bootdata";
inline constexpr const char* kDataFileAlternativeExtension = "bootdata-old";

// What a removal that waited for the unit to leave OP takes out of the
// registry when it is performed.
enum class RepositoryRemovalKind : uint32_t { Part, Track, Mover, Other };
// A registration change that waits for the unit to leave OP: a removal, or
// an addition with the object's internal view (a PartInterface, a
// TrackTopologyInterface or a MoverInterface by kind).
struct RepositoryPendingRemoval {
  InterfaceEntry<> entry;
  RepositoryRemovalKind kind;
  bool addition = false;
  void* internal = nullptr;
};
template <>
struct SdkRelocatable<RepositoryPendingRemoval> : std::true_type {};

class Repository final : public RepositoryInterface {
 public:
  Repository();
  ~Repository();
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  // --- the Repository's table --------------------------------------------------
  // Held in place by its unit: flags 0 only run the destructor.
  void Destroy(uint32_t flags) override;
  // Each creates the object as the unit's child in PREOP, configures its
  // internal interface and lists it; an object whose internal interface
  // cannot be had is answered unlisted.
  InterfaceEntry<> CreateProcessingLine(uint32_t taskObjectId) override;
  InterfaceEntry<> CreateIoProcessingUnit() override;
  InterfaceEntry<> CreateMoverProcessingUnit() override;

  // The unit's constructor, before anything else: its access interface and
  // its configuration become the registry's back-pointers.
  void BindUnit(ProcessingUnitAccess* access, KyrConfigBlock* config);

  // --- services ------------------------------------------------------------------
  // INIT->PREOP: keeps both entries, makes a new MessageCounter and selects
  // the sink in use (the unit's own when it holds one), then the data-file
  // access. Either entry empty: 0x80004003.
  QbResult SetUpLogging(const InterfaceEntry<IObjectServer>& server, const InterfaceEntry<>& owner);
  // PREOP->SAFEOP, operating mode 2 only: the module-wide simulation, else
  // one of the Repository's own, moved to PREOP.
  void SetUpSimulation(KyrSimulationInterface* moduleSimulation);
  // The module-wide simulation object, or null; the Repository holds it
  // from then on until Clear, so it cannot go while it may be in use.
  KyrSimulationInterface* ModuleSimulation();
  // The end of the start-up of operating modes 1 and 2 (also run when the
  // mode is switched there): the noise generator reseeded, teaching counted
  // as ready, the position tables in task mode; in mode 2 the simulation
  // set up and, when it is the Repository's own, moved on to OP.
  void FinishStartUp();
  // PREOP->INIT: takes the lines and units it created to INIT and releases
  // them and every registration, the sink, the counter, the file access and
  // the detection and teaching objects, and empties the registry. The
  // further children, the teaching data file and the tables stay.
  void Clear();

  // --- the start-up steps of the unit's PREOP->SAFEOP, in the unit's order
  // (configuration context; no cycle runs). Each answers 0 or the failure.
  // What an earlier start-up filed goes first, so that a repeated one (after
  // a failed attempt or a way down to PREOP) starts from empty lists: the
  // registry's modules, companions and base units and every I/O unit's
  // modules and image areas.
  void ResetStartUp();
  // The module count summed over the registered parts.
  uint32_t CountPartModules();
  // Gaps, module offsets (parameter 0x308028B) and lengths of every part in
  // millimetres, summed in single precision.
  float ComputePathLength();
  // Every part's modules into the registry, in part order; a module that
  // two parts list is filed once.
  QbResult RegisterPartModules();
  QbResult CheckOnaModuleRule(uint32_t masterTaskObjectId);
  ProcessingLineInterface* EnsureOnaProcessingLine(uint32_t taskObjectId, bool legacy);
  QbResult InitializePartTables();
  QbResult InitializeTables();
  QbResult InitializeMoverTable();
  QbResult InitializeDetection();
  QbResult AllocateCorrectedEncoderImage();
  QbResult InitializeTeachingProcedure();
  QbResult InitializeOnaDriveSystem();
  QbResult InitializeModulePositionTables();
  // The pattern of the magnet plate type, with the hall types' p3; empty for
  // a plate type without one.
  SharedPtr<CoilCurrentPatternInterface> CreateCoilCurrentPattern(uint32_t moduleTypeCode, uint32_t magnetPlateType);
  QbResult InitializeLypModuleSystem();
  QbResult InitializeAntennaSubSytem();
  QbResult InitializeLypBlockGroupSystem();
  QbResult InitializeLypBaseUnitSystem();
  QbResult InitializeLypCommandSystem();
  // Destroys the LYP systems of an earlier start-up.
  void DestroyLypSystems();
  // Destroys the mover system of an earlier start-up.
  void DestroyMoverSystem();
  OnaMoverSystemInterface* MoverSystem() const { return moverSystem_; }
  // The drive system of the variant the configuration names (null before
  // its first start-up step or without the module's creators).
  OnaDriveSystemInterface* DriveSystem() const;
  // Sink, ranges and task of every line, then the master line, chosen anew:
  // the non-auxiliary line of the master task, else the first non-auxiliary
  // line, else the only line. Then the cycle values of the first line.
  QbResult InitializeProcessingLines(uint32_t masterTaskObjectId);
  QbResult SetLinesOp();
  QbResult SetLinesSafeop();
  QbResult SetLinesPreop();
  void SelectCorrectionCurves();
  // The control interface of a registry line (null when it has none).
  ProcessingLineControl* LineControl(ProcessingLineInterface* line);

  // --- lazily made objects: made on the first call (null without their
  // creator or memory) ------------------------------------------------------------
  MoverDetectionInterface* GetMoverDetection();
  MoverIdDetectionInterface* GetMoverIdDetection();
  TeachingProcedureInterface* GetTeachingProcedure();
  TeachingDataFileInterface* GetTeachingDataFile() { return teachingFile_; }

  // --- registrations: each takes the object's interface and its object id.
  // The list entry is made first and stays when the internal look-up fails.
  QbResult AddPart(IPart* part, uint32_t objectId);
  QbResult RemovePart(IPart* part);
  QbResult AddTrack(ITrack* track, uint32_t objectId);
  // The unit's own track removal: 0x9811070C when the track is not listed.
  QbResult RemoveTrack(ITrack* track);
  // The registry gets the mover when its look-up succeeds; the answer is the
  // look-up's (the unit reports).
  QbResult AddMover(IMover* mover, uint32_t objectId);
  QbResult AddOnaMover(IMover* mover, uint32_t objectId);
  QbResult RemoveMover(IBaseInterface* mover);
  QbResult RegisterLypController(IBaseInterface* controller, uint32_t objectId);
  QbResult UnregisterLypController(IBaseInterface* controller);
  QbResult RegisterChild(IBaseInterface* child, uint32_t objectId);
  QbResult UnregisterChild(IBaseInterface* child);

  // While set (the unit in OP), removals keep their objects and parts,
  // tracks and movers registered wait outside the registry lists that the
  // cycle reads; clearing it performs what waited, in the order it came.
  void DeferRemovals(bool defer);
  uint64_t PendingRemovalCount() const { return pending_.Size(); }

  // --- queries -------------------------------------------------------------------
  // The part's entry with a reference of the caller's own, or empty.
  InterfaceEntry<IPart> GetPartInterface(uint32_t partId);
  // The registered LYP controller's setting (parameter 0x3080505), 0 without.
  uint32_t GetLypControllerValue();

  // --- members, for the unit and the start-up steps ---------------------------
  ObjectRegistry& Registry() { return registry_; }
  NoiseRecord& Noise() { return noise_; }
  ObjectLogger* SinkInUse() const { return sinkInUse_; }
  const SharedPtr<ObjectLogger>& MadeSink() const { return madeSink_; }
  const SharedPtr<MessageCounter>& Counter() const { return counter_; }
  FileSystemAccess* Files() const { return files_.Get(); }
  IObjectServer* Server() const { return server_.Interface(); }
  KyrSimulationInterface* SimulationInUse() const { return simulation_; }
  uint32_t MasterTaskObjectId() const { return masterTaskObjectId_; }
  void SetMasterTaskObjectId(uint32_t id) { masterTaskObjectId_ = id; }

  InterfaceList<IPart>& Parts() { return parts_; }
  InterfaceList<>& Children() { return children_; }
  InterfaceList<IMover>& Movers() { return movers_; }
  InterfaceList<ITrack>& Tracks() { return tracks_; }
  InterfaceList<>& Lines() { return lines_; }
  InterfaceList<>& IoUnits() { return ioUnits_; }
  InterfaceList<>& MoverUnits() { return moverUnits_; }
  SdkVector<SharedPtr<MoverCompanion>>& Companions() { return companions_; }
  const InterfaceEntry<>& LypController() const { return lypController_; }

  ModuleDataStore& DataStore() { return dataStore_; }
  RepositoryObjectTable& ObjectTable() { return objectTable_; }
  ModuleTable& Modules() { return moduleTable_; }
  MoverTable& MoverRows() { return moverTable_; }
  ModulePositionTablesInterface* PositionTables() const { return positionTables_; }
  SignalChainCacheInterface* SignalChains() const { return signalChains_; }
  LypBaseUnitSystemInterface* BaseUnitSystem() const { return baseUnitSystem_; }
  LypModuleSystemInterface* LypModules() const { return lypModuleSystem_; }

 private:
  using RemovalKind = RepositoryRemovalKind;
  using PendingRemoval = RepositoryPendingRemoval;

  InterfaceEntry<> CreateChild(const QbGuid& classId, const QbGuid& interfaceId, const char* name);
  QbResult SelectSink();
  void MakeFileAccess();
  // Takes the object's entry out of its list (released, or kept for later
  // while removals are deferred); false when no entry names the object.
  template <typename I>
  bool TakeOut(InterfaceList<I>& list, IBaseInterface* object, RemovalKind kind);
  void Perform(PendingRemoval& removal);
  // Registrations made while the unit is in OP wait with the removals.
  void Defer(RemovalKind kind, IBaseInterface* object, uint32_t objectId, void* internal);
  void PerformAddition(PendingRemoval& addition);
  // Drops the waiting addition of the object; false when none waits.
  bool CancelPendingAddition(IBaseInterface* object);
  void ReleaseCreatedChildren();
  void ReleaseDetectionAndTeaching();
  uint32_t UnitObjectId() const;
  ObjectLogger* Sink() const { return sinkInUse_ ? sinkInUse_ : registry_.logger; }
  void Debug(const char* text);
  InterfaceEntry<> CreateLine(const QbGuid& classId, const char* name, uint32_t taskObjectId);
  template <typename Step>
  QbResult ForEachLine(Step step);

  // Members in construction order.
  ObjectRegistry registry_;
  NoiseRecord noise_;
  uint32_t masterTaskObjectId_ = 0;
  InterfaceEntry<IObjectServer> server_;
  InterfaceEntry<> owner_;
  InterfaceEntry<> lypController_;
  KyrSimulationInterface* simulation_ = nullptr;
  InterfaceEntry<IRuntimeEventLogger> eventLogger_;
  SharedPtr<MessageCounter> counter_;
  SharedPtr<ObjectLogger> madeSink_;
  ObjectLogger* sinkInUse_ = nullptr;
  SharedPtr<FileSystemAccess> files_;
  SharedPtr<KyrSimulationInterface> ownSimulation_;
  ComponentObjectRef moduleSimulationHold_;
  InterfaceList<IPart> parts_;
  InterfaceList<> children_;
  InterfaceList<IMover> movers_;
  InterfaceList<ITrack> tracks_;
  InterfaceList<> lines_;
  InterfaceList<> ioUnits_;
  InterfaceList<> moverUnits_;
  SdkVector<SharedPtr<MoverCompanion>> companions_;
  OrderedMap<uint32_t, InterfaceEntry<IPart>> partMap_;
  MoverDetectionInterface* moverDetection_ = nullptr;
  MoverIdDetectionInterface* moverIdDetection_ = nullptr;
  TeachingProcedureInterface* teaching_ = nullptr;
  TeachingDataFileInterface* teachingFile_ = nullptr;
  ModuleDataStore dataStore_;
  RepositoryObjectTable objectTable_;
  ModuleTable moduleTable_;
  ModulePositionTablesInterface* positionTables_ = nullptr;
  MoverTable moverTable_;
  SignalChainCacheInterface* signalChains_ = nullptr;
  // The LYP systems of the last start-up, each made afresh by its step.
  LypBaseUnitSystemInterface* baseUnitSystem_ = nullptr;
  LypModuleSystemInterface* lypModuleSystem_ = nullptr;
  LypStartUpSystemInterface* antennaSystem_ = nullptr;
  LypStartUpSystemInterface* blockGroupSystem_ = nullptr;
  LypStartUpSystemInterface* commandSystem_ = nullptr;
  LypStartUpSystemInterface* registerDatabase_ = nullptr;
  // The newer generation's mover system of the last start-up.
  OnaMoverSystemInterface* moverSystem_ = nullptr;
  // Its drive systems, each made on the first start-up step of its variant
  // and kept until the Repository goes: the modules keep pointers to their
  // drive records.
  OnaDriveSystemInterface* driveSystem_ = nullptr;
  OnaDriveSystemInterface* driveSystemLegacy_ = nullptr;

  bool deferRemovals_ = false;
  SdkVector<PendingRemoval> pending_;
};

}  // namespace QbIoKyr
