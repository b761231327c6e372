// The processing core's view of the neighbours it drives in the cycle and
// at start-up: the module position tables and the mover companions of the
// track model, the signal chain cache and the coil-current patterns of the
// signal processing, the LYP controller and the LYP module and base-unit
// systems, the newer generation's mover and drive systems, the simulation
// object and the dump writer. Each neighbour's class
// lives in its own folder and implements its view; the core makes them only
// through the creators that the module file installs at load, so it never
// includes those folders.
//
// Declaration order is slot order (slot 0 first); operations are only ever
// appended. No virtual destructor: an object made by a creator as a plain
// pointer ends through its Destroy (bit 0: free the memory); an object made
// as a SharedPtr ends with its last reference.
#pragma once

#include <cstdint>

#include "core/ProcessingRange.h"
#include "core/TrackModelInterfaces.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
class KyrConfigBlock;
struct TaskInfo;
struct ProcessingUnitAccess;
struct MoverIdDetectionInterface;
struct LypSettings;

namespace Core {
class Part;
}  // namespace Core

// --- signal processing -------------------------------------------------------

// The six parameters a coil-current pattern is built from, p1 first.
struct CoilCurrentPatternParameters {
  double values[6];
};
static_assert(sizeof(CoilCurrentPatternParameters) == 48);

// Which of the five pattern classes a pattern is.
enum class CoilCurrentPatternKind : uint32_t {
  Standard,  // magnet plate types 0, 2 and 8192
  Type1,     // magnet plate type 1
  P6263,
  P6264,
  P6265,
};

// Shared by the Repository and the module position tables.
struct CoilCurrentPatternInterface {
  virtual CoilCurrentPatternKind GetKind() = 0;                        // 0
  virtual const CoilCurrentPatternParameters* GetParameters() = 0;     // 1
};

// The Repository's cache of signal chains by table, empty when made.
struct SignalChainCacheInterface {
  virtual void Destroy(uint32_t flags) = 0;                            // 0
  virtual uint64_t GetChainCount() = 0;                                // 1
};

// --- track model -------------------------------------------------------------

// Per-module drive data of the coil set-value passes and the per-line drive
// and mover state counts. Every per-line record is indexed by the line index
// (a module's LineIndex, a line's GetLineIndex) and there is one per line;
// an index at or past the line count is ignored. The task ordinal the
// passes receive only names the line's task, never a record.
struct ModulePositionTablesInterface {
  virtual void Destroy(uint32_t flags) = 0;                                           // 0
  // Start-up: one zeroed record per processing line (existing ones kept).
  virtual void ResizeTaskRecords(uint64_t lineCount) = 0;                             // 1
  // Null selects the object's own null logger.
  virtual void SetLogger(ObjectLogger* logger) = 0;                                   // 2
  // Start-up sizing from the registry; the registry points back to it.
  virtual QbResult Initialize(ObjectRegistry* registry) = 0;                          // 3
  virtual void SelectCorrectionCurves(bool enabled, uint32_t magnetPlateType) = 0;    // 4
  virtual void SelectSecondCurves(uint32_t magnetPlateType) = 0;                      // 5
  // Operating modes 1 and 2: the combination uses the mover states.
  virtual void EnableTaskMode() = 0;                                                  // 6
  // Replaces the shared pattern it keeps (an empty pointer drops it).
  virtual void SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>& pattern) = 0;  // 7
  virtual CoilCurrentPatternInterface* GetCoilCurrentPattern() = 0;                   // 8
  // Master line, after barrier 1: sums and clears the lines' drive-state
  // counts into the system drive state.
  virtual void CombineTaskStates() = 0;                                               // 9
  virtual uint32_t GetSystemDriveState() = 0;                                         // 10
  // A module pass counts one module in drive state 0-7 for its line.
  virtual void CountState(uint32_t lineIndex, uint32_t driveState) = 0;               // 11
  // Start of a line's input step: empties the request queues of the
  // modules in the ranges (a range whose first row is above its last is empty).
  virtual void ClearRanges(const SdkVector<ProcessingRange>* ranges) = 0;             // 12
  // A line's output step: clears the line's mover-state counts and runs the
  // cycle update of every included mover of the list; null entries are skipped.
  virtual void RunMoverUpdates(uint32_t lineIndex, SdkVector<MoverInterface*>* movers) = 0;  // 13
  // A line's second output step: the hardware pass (operating mode 0),
  // which writes the control words and coil set values of the modules in
  // the ranges, and its twin for the simulated modules (mode 2).
  virtual void WriteDriveOutputs(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) = 0;      // 14
  virtual void WriteSimulatedOutputs(uint16_t taskOrdinal, const SdkVector<ProcessingRange>* ranges) = 0;  // 15
};

// A mover's ID-detection client: made by the Repository for every mover at
// start-up, shared by the Repository's companion list, the registry and the
// mover's table row.
class MoverCompanion {
 public:
  virtual MoverInterface* GetMover() = 0;                              // 0
  // The mover fills it in when the companion is attached to it.
  virtual void SetMover(MoverInterface* mover) = 0;                    // 1
  virtual MoverIdDetectionInterface* GetDetection() = 0;               // 2
  virtual uint32_t GetRetryLimit() = 0;                                // 3: 5
  virtual uint32_t GetAnswerTimeout() = 0;                             // 4: 4 cycles

 protected:
  ~MoverCompanion() = default;
};

// --- LYP communication -------------------------------------------------------

inline constexpr QbGuid IID_ILypBaseUnitRegistry = QbMakeGuid("{02A30A33-22D0-4775-A06D-79A88949158A}");

struct LypControllerInterface;

// What a LYP controller registers with its processing unit; the unit reaches
// the controller's values through GetObject.
struct ILypBaseUnitRegistry : IBaseInterface {
  virtual QbResult GetObject(LypControllerInterface** out) = 0;        // 3: null out 0x80004003
  virtual QbResult Register(IBaseInterface* baseUnit) = 0;             // 4
  virtual QbResult Unregister(IBaseInterface* baseUnit) = 0;           // 5
};

inline constexpr QbGuid IID_ILypBaseUnit = QbMakeGuid("{7655B190-298C-41A1-ABB9-8DAB1EEC553A}");

// What a registered base-unit interface object answers; the registry lists
// it for the base-unit system.
struct ILypBaseUnit : IBaseInterface {
  // The base unit's internal object, of the newer generation's own type.
  virtual QbResult GetObject(void** out) = 0;                          // 3
};

// The values of a LYP controller that the processing core reads.
struct LypControllerInterface {
  // The registered base-unit interfaces in registration order; a slot whose
  // interface unregistered is empty.
  virtual InterfaceList<>* GetBaseUnitEntries() = 0;                   // 0
  // Processing-unit parameter 0x3080505.
  virtual uint32_t GetSetting() = 0;                                   // 1
  // The register database is readable while this byte is set.
  virtual uint8_t GetEnableByte() = 0;                                 // 2
  // Register database records per base unit: the two counts' sum.
  virtual uint32_t GetRegisterCountA() = 0;                            // 3
  virtual uint32_t GetRegisterCountB() = 0;                            // 4
  virtual LypSettings* GetSettings() = 0;                              // 5
};

// One record of the LYP register database.
struct LypRegisterRecord {
  uint8_t bytes[40];
};
static_assert(sizeof(LypRegisterRecord) == 40);

// The per-line LYP stages take the line's task values and its ranges of the
// system's own rows; none reports a result.
struct LypModuleSystemInterface {
  virtual void Destroy(uint32_t flags) = 0;                                                  // 0
  // Start-up; stores itself in the registry.
  virtual QbResult Initialize(ObjectRegistry* registry) = 0;                                 // 1
  virtual bool IsReady() = 0;                                                                // 2
  // {task object id, range} of every task's LYP modules.
  virtual const SdkVector<TaskRange>* GetRanges() = 0;                                       // 3
  virtual void ClearReceiveFlags(uint16_t lineIndex, const SdkVector<ProcessingRange>* ranges) = 0;  // 4
  virtual void ReceiveRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) = 0;    // 5
  virtual void SendRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) = 0;       // 6
};

struct LypBaseUnitSystemInterface {
  virtual void Destroy(uint32_t flags) = 0;                                                  // 0
  virtual QbResult Initialize(ObjectRegistry* registry) = 0;                                 // 1
  virtual bool IsReady() = 0;                                                                // 2
  virtual const SdkVector<TaskRange>* GetRanges() = 0;                                       // 3
  virtual void CycleRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) = 0;  // 4
  // The register database: records of all base units, unit after unit.
  virtual const LypRegisterRecord* GetRegisterRecords() = 0;                                 // 5
  virtual uint32_t GetRegisterRecordCount() = 0;                                             // 6
};

// The LYP antenna, block-group and command systems and the register
// database: the core makes each afresh in its start-up step, sets it up and
// destroys it; it reads nothing of them.
inline constexpr uint32_t kLypRegisterAlignment = 64;

struct LypStartUpSystemInterface {
  virtual void Destroy(uint32_t flags) = 0;                                                  // 0
  // Start-up; stores itself in the registry. The alignment is the register
  // database's (64); the other systems ignore it.
  virtual QbResult Initialize(ObjectRegistry* registry, uint32_t alignment) = 0;            // 1
};

// --- newer generation: the Ona mover systems ----------------------------------

// The mover system that follows the newer generation's movers (or its
// legacy twin). The Repository's mover-table step makes one afresh when the
// newer generation is enabled and answers its Initialize.
struct OnaMoverSystemInterface {
  virtual void Destroy(uint32_t flags) = 0;                                                  // 0
  // Start-up: stores itself in the registry, binds the registry's movers
  // and looks up their linked movers through the server.
  virtual QbResult Initialize(ObjectRegistry* registry, IObjectServer* server) = 0;          // 1
  virtual bool IsReady() = 0;                                                                // 2
};

// --- newer generation: the Ona drive systems ----------------------------------

// The drive system that turns the newer generation's current requests into
// its modules' drive words (or its legacy twin). The Repository makes the
// variant in use on its first drive-system step and keeps it for its own
// life: the modules hold pointers to its drive records.
struct OnaDriveSystemInterface {
  virtual void Destroy(uint32_t flags) = 0;                                                  // 0
  // The logger handed to the movers' cycle update; null selects its own
  // null logger.
  virtual void SetLogger(ObjectLogger* logger) = 0;                                          // 1
  // Start-up: stores itself in the registry, lays out the request queues
  // and hands every module its drive record.
  virtual QbResult Initialize(ObjectRegistry* registry) = 0;                                 // 2
  // Master line, after barrier 1: folds every line's drive-state counts
  // into the overall state (by the configuration's operating mode).
  virtual void UpdateState() = 0;                                                            // 3
  // The overall state (processing-unit parameter 0xA0).
  virtual uint32_t GetOverallState() = 0;                                                    // 4
};

// --- simulation --------------------------------------------------------------

// The simulation object of operating mode 2.
struct KyrSimulationInterface {
  // Builds the simulated system and stores itself in the registry.
  virtual void Setup(ObjectRegistry* registry) = 0;                    // 0
  // One step of the simulation engine (master line, output call).
  virtual void Cycle() = 0;                                            // 1
  virtual void SetOwnedByRepository(bool owned) = 0;                   // 2
  virtual bool IsOwnedByRepository() = 0;                              // 3
  virtual void SetConfig(KyrConfigBlock* config) = 0;                  // 4
  // The runtime object, through which it is moved between states.
  virtual IComponentObject* GetComponentObject() = 0;                  // 5
  // The registry is about to be cleared (the unit's way down): the
  // simulation drops its references into it and clears the registry's
  // references to the simulation, its engine and its store.
  virtual void ForgetRegistry(ObjectRegistry* registry) = 0;           // 6
};

// The simulation engine as the registry lists it (set by the engine's
// module set-up).
struct SimulationEngineView {
  // Reads the cycle time and frequency of the configuration block again:
  // the period of the group power average and the coil load's smoothing
  // factor. Configuration context only, before any cycle.
  virtual void RefreshCycleTime() = 0;  // 0
  // A mover's load link (its parameter 0x30802DB) changed: the engine maps
  // loads to movers again in its next step. Any context; sets a flag.
  virtual void RequestMoverMapping() = 0;  // 1
};

// --- diagnostics -------------------------------------------------------------

// The processing unit's dump writer.
struct DumpWriterInterface {
  virtual void Destroy(uint32_t flags) = 0;                            // 0
  // Start-up: sizes the buffer for the worst case of this system.
  virtual QbResult Initialize(ProcessingUnitAccess* access) = 0;       // 1
  // Writes the structure and live parts of a dump into the buffer.
  virtual void WriteDump(ProcessingUnitAccess* access) = 0;            // 2
  // Whether the last dump fitted into the buffer.
  virtual bool IsComplete() = 0;                                       // 3
  // Grows the buffer to the last dump's needed total x 1.1 plus extra and
  // starts a new stream.
  virtual void Resize(uint32_t extra) = 0;                             // 4
  virtual const uint8_t* GetBuffer() = 0;                              // 5
  // Bytes the last dump put into the buffer.
  virtual uint32_t GetSize() = 0;                                      // 6
};

// --- creators ----------------------------------------------------------------

// How the core makes the neighbours above. The module file installs them at
// load; a plain-pointer creator answers null and a shared one an empty
// pointer when memory runs out. modulePositionTables and signalChainCache
// are Repository members, made with it.
struct NeighbourViewCreators {
  ModulePositionTablesInterface* (*createModulePositionTables)();
  SignalChainCacheInterface* (*createSignalChainCache)();
  SharedPtr<CoilCurrentPatternInterface> (*createCoilCurrentPattern)(CoilCurrentPatternKind kind,
                                                                     const CoilCurrentPatternParameters& parameters);
  SharedPtr<MoverCompanion> (*createMoverCompanion)(MoverInterface* mover, MoverIdDetectionInterface* detection);
  LypModuleSystemInterface* (*createLypModuleSystem)();
  LypBaseUnitSystemInterface* (*createLypBaseUnitSystem)();
  // The module-wide simulation object of the class factory, or null; the
  // reference keeps it alive while it is held.
  KyrSimulationInterface* (*moduleSimulation)(ComponentObjectRef& reference);
  // A simulation object of the Repository's own, in INIT.
  SharedPtr<KyrSimulationInterface> (*createSimulation)();
  DumpWriterInterface* (*createDumpWriter)();
  // The core's view of the part object a module answers as its part
  // (IMotorModule::GetPart); null for a null part.
  PartInterface* (*partView)(Core::Part* part);
  LypStartUpSystemInterface* (*createLypAntennaSubSystem)() = nullptr;
  LypStartUpSystemInterface* (*createLypBlockGroupSystem)() = nullptr;
  LypStartUpSystemInterface* (*createLypCommandSystem)() = nullptr;
  LypStartUpSystemInterface* (*createLypRegisterDatabase)() = nullptr;
  OnaMoverSystemInterface* (*createOnaMoverSystem)() = nullptr;
  OnaMoverSystemInterface* (*createOnaMoverSystemLegacy)() = nullptr;
  OnaDriveSystemInterface* (*createOnaDriveSystem)() = nullptr;
  OnaDriveSystemInterface* (*createOnaDriveSystemLegacy)() = nullptr;
};

// Null removes them; afterwards the core makes none of these neighbours.
void InstallNeighbourViewCreators(const NeighbourViewCreators* creators);
const NeighbourViewCreators* InstalledNeighbourViewCreators();

// The view of a module's part through the installed creators; null without
// a part or without creators that know parts.
PartInterface* PartViewOf(Core::Part* part);

}  // namespace QbIoKyr
