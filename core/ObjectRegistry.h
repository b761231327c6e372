// The directory through which the objects of one processing unit find each
// other: typed lists of every module, mover, part, track, processing line,
// I/O processing unit, LYP base unit and mover companion, maps from ids to
// them, and back-pointers to the tables, the newer generation's systems, the
// simulation, the teaching procedure, the configuration and the logger. It
// owns nothing it lists.
//
// Written only in the configuration context (registrations and start-up
// steps); the cycle reads the lists and pointers directly and without
// locks, so nothing here changes once the cycle runs.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"

namespace QbIoKyr {

class KyrConfigBlock;
class NoiseRecord;
struct ModulePositionTablesInterface;
class OnaCommutation;
class OnaCommutationLegacy;
class SimulatedModuleIo;
class ModuleTable;
class MoverTable;
class OnaMoverSystem;
class OnaMoverSystemLegacy;
class LypAntennaSubSystem;
struct LypBaseUnitSystemInterface;
class LypBlockGroupSystem;
class LypCommandSystem;
struct LypModuleSystemInterface;
class LypRegisterDatabase;
struct LypSettings;
class MoverCompanion;
struct ILypBaseUnit;
struct ProcessingUnitAccess;
struct ProcessingLineInterface;
struct IoProcessingInterface;
struct TeachingProcedureInterface;
struct LypControllerInterface;
struct KyrSimulationInterface;
struct SimulationEngineView;

namespace Core {
namespace QbCom {
class LypController;
}  // namespace QbCom
}  // namespace Core

class ObjectRegistry {
 public:
  ObjectRegistry() = default;
  ObjectRegistry(const ObjectRegistry&) = delete;
  ObjectRegistry& operator=(const ObjectRegistry&) = delete;
  ~ObjectRegistry() = default;

  // --- adding: each appends at the end of its list; none checks for
  // duplicates. A map entry under a key already present is overwritten, so
  // the map holds the object registered last under that key.
  void AddModule(IMotorModule* module);
  void AddMover(MoverInterface* mover);
  void AddBaseUnit(ILypBaseUnit* baseUnit);
  void AddCompanion(MoverCompanion* companion);
  // Also gives the part its 1-based place in the list and files it under
  // its secondary key, unless that key is 0 or some part's id.
  void AddPart(PartInterface* part);
  void AddTrack(TrackTopologyInterface* track);
  void AddProcessingLine(ProcessingLineInterface* line);
  void AddIoProcessingUnit(IoProcessingInterface* unit);

  // --- removing, for an object whose registration is withdrawn: it leaves
  // its list (the others keep their order) and every map entry that names
  // it becomes empty, so that no walk or lookup meets it once it is gone.
  void RemoveMover(MoverInterface* mover);
  void RemovePart(PartInterface* part);
  void RemoveTrack(TrackTopologyInterface* track);

  // --- lookups: the object, or null.
  IMotorModule* FindModuleById(uint32_t objectId) const;
  IMotorModule* ModuleAt(uint64_t index) const;
  // The first module in list order whose identity key equals both halves.
  IMotorModule* FindModuleByIdentity(const uint64_t identity[2]) const;
  PartInterface* FindPartById(uint32_t partId) const;
  PartInterface* FindPartBySecondId(uint32_t secondId) const;
  TrackTopologyInterface* FindTrackById(uint32_t trackId) const;
  ProcessingLineInterface* FindProcessingLineByTask(uint32_t taskObjectId) const;

  // Null selects the embedded null logger again.
  void SetLogger(ObjectLogger* sink);

  // Empties every list and map and forgets what registrations and start-up
  // steps pointed it at, so that a unit taken back to INIT and up again
  // rebuilds it without duplicates or released objects. What the unit and
  // its Repository set at construction (access interface, configuration,
  // noise record, teaching procedure) and the logger stay.
  void Clear();

  // --- sorting module pointers by order key (the position index), ascending.
  // The three elements at `elements`.
  static void SortThree(IMotorModule** elements);
  // The inclusive range [first, last]; countMinusOne = last - first. An
  // iterative quicksort: ranges of more than 16 elements are partitioned
  // around a median of three, the larger side waits on a heap stack, and
  // what is left is finished by insertion sort (stable for 16 or fewer).
  static void SortByOrderKey(IMotorModule** first, IMotorModule** last, uint64_t countMinusOne);
  // A part's module sort by count: nothing, one swap, SortThree, insertion
  // sort up to 15, SortByOrderKey from 16.
  static void SortModules(IMotorModule** modules, uint64_t count);

  // --- back-pointers, null until their owners set them.
  ProcessingUnitAccess* access = nullptr;
  ModulePositionTablesInterface* positionTables = nullptr;
  OnaCommutation* commutation = nullptr;
  OnaCommutationLegacy* commutationLegacy = nullptr;
  SimulatedModuleIo* simulatedIo = nullptr;
  ModuleTable* moduleTable = nullptr;
  MoverTable* moverTable = nullptr;
  OnaMoverSystem* moverSystem = nullptr;
  OnaMoverSystemLegacy* moverSystemLegacy = nullptr;
  LypAntennaSubSystem* antennaSystem = nullptr;
  LypBaseUnitSystemInterface* baseUnitSystem = nullptr;
  LypBlockGroupSystem* blockGroupSystem = nullptr;
  LypCommandSystem* commandSystem = nullptr;
  LypModuleSystemInterface* moduleSystem = nullptr;
  LypRegisterDatabase* registerDatabase = nullptr;
  LypControllerInterface* lypController = nullptr;
  KyrSimulationInterface* simulation = nullptr;
  SimulationEngineView* engine = nullptr;
  TeachingProcedureInterface* teaching = nullptr;

  // --- lists and maps.
  SdkVector<IMotorModule*> modules;
  OrderedMap<uint32_t, IMotorModule*> moduleMap;
  SdkVector<MoverInterface*> movers;
  SdkVector<ILypBaseUnit*> baseUnits;
  SdkVector<MoverCompanion*> companions;
  SdkVector<PartInterface*> parts;
  OrderedMap<uint32_t, PartInterface*> partMap;
  OrderedMap<uint32_t, PartInterface*> partSecondIdMap;
  SdkVector<ProcessingLineInterface*> lines;
  SdkVector<TrackTopologyInterface*> tracks;
  OrderedMap<uint32_t, TrackTopologyInterface*> trackMap;
  SdkVector<IoProcessingInterface*> ioUnits;

  KyrConfigBlock* config = nullptr;
  NoiseRecord* noise = nullptr;
  LypSettings* lypSettings = nullptr;
  ObjectLogger* logger = &nullLogger_;

  ObjectLogger* EmbeddedNullLogger() { return &nullLogger_; }

 private:
  NullObjectLogger nullLogger_;
};

}  // namespace QbIoKyr
