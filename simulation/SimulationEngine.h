// SimulationEngine: the simulated system of operating mode 2, owned by the
// simulation object (shared ownership, one block with its count). It holds
// the simulated module I/O store with its coil model and the simulated I/O
// object of every module, one simulated mover per mover row whose drive was
// found, the load records copied from the loading simulations and the
// parameters chosen by the unit's MoverType and MagnetPlateType.
//
// The set-up runs in the configuration context during the processing
// unit's PREOP->SAFEOP. The step runs in the master line's output call:
// it maps loads to movers (first step, and after a mover's load link
// changed), estimates every simulated mover's current from its row's set
// velocity, and hands the coils' load percent to the processing core,
// which copies it into data kind 45 of the modules' value store. The
// engine keeps no drive object: what it reads of a drive, the drive writes
// into its mover's row.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourViews.h"
#include "core/SimulatedModuleData.h"
#include "core/SimulatedModuleIo.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/SimulationParameters.h"

namespace QbIoKyr {
class ObjectRegistry;
struct ServolinInput;
struct ServolinOutput;
}

namespace QbIoKyr::Core::Simulation {

class IoModuleSimulation;
class KyrSimulation;
class LoadingSimulation;

struct SimulatedMover;

// What a simulated mover offers: operation 0 its current, 1 its end.
struct SimulatedMoverOperations {
  double (*currentValue)(const SimulatedMover& mover);  // 0
  void (*destroy)(SimulatedMover& mover);               // 1
};

// The current a mover would draw, from its row's set values. Plain data,
// so that the engine's vector moves it as bytes.
struct SimulatedMover {
  static const SimulatedMoverOperations kOperations;

  double CurrentValue() const { return operations->currentValue(*this); }

  const SimulatedMoverOperations* operations = &kOperations;
  ServolinInput* input = nullptr;
  ServolinOutput* output = nullptr;
  SimulationEngine* engine = nullptr;
  uint32_t row = 0;
  double current = 0.0;
  double energy = 0.0;
  double previousEnergy = 0.0;
};

// A mover row whose drive answered IDriveLink, with that drive's object id.
struct SimulatedDrive {
  uint32_t driveObjectId;
  uint32_t row;
};

class SimulationEngine final : public SimulationEngineView {
 public:
  SimulationEngine();
  ~SimulationEngine();
  SimulationEngine(const SimulationEngine&) = delete;
  SimulationEngine& operator=(const SimulationEngine&) = delete;

  // The module set-up: registry and engine point at each other, the store
  // is laid out over the registry's modules (their drive records pointed at
  // it), and every module gets its simulated I/O object (the simulation's,
  // else one made here, unregistered) with the store's record and attaches
  // it. A second set-up starts from empty lists. False when the store cannot
  // be had.
  bool SetupModules(ObjectRegistry* registry, KyrSimulation* simulation);

  // The drive list (configuration context): emptied and reserved for the
  // mover count, then one entry per row whose drive was found.
  void ReserveDrives(uint32_t movers);
  void AddDrive(uint32_t driveObjectId, uint32_t row);

  // One simulated mover per drive list entry with its row's images, and
  // the drive map (drive object id -> simulated mover).
  void SetupMovers(ObjectRegistry* registry);
  // Record 0 (no load) and one record per load, in order; every load
  // copies its values into its record and is bound to it. Loads bound by
  // an earlier set-up are let go first. Null entries (loads that left)
  // keep an empty record.
  void SetupLoads(LoadingSimulation* const* loads, uint32_t count);
  // The parameters for the unit's MoverType and MagnetPlateType.
  void SetupParameters(uint32_t moverType, uint32_t magnetPlateType);
  // A load that leaves: let go, and never bound again by this engine.
  void ForgetLoad(LoadingSimulation* load);

  // One step (master line, output call): the load mapping when due, the
  // mover dynamics of every simulated mover, and the load percent of every
  // coil, read value by value, to the processing core's copy of kind 45.
  // Allocates nothing.
  void Step();

  // The mover dynamics of simulated mover k (step 2 of the step).
  void StepMover(uint32_t k);
  // The parameter record for a mover on a module of type code t at x mm
  // on it (a zero record when even the straight record is missing).
  SimulationParameterRecord ParameterRecordFor(uint32_t t, double x) const;
  // The path radius in mm at x mm on a module of type code t.
  double PathRadius(uint32_t t, double x) const;

  void RequestMoverMapping() override;

  // The store's period and the coil load's smoothing factor from the
  // configuration block's cycle time and frequency as they are now.
  void RefreshCycleTime() override;

  // The registry is about to be cleared: its references to this engine and
  // its store are cleared, and the engine keeps none to it.
  void ForgetRegistry();

  // Module curves are used while unit parameter 0x47 is below this.
  static constexpr uint32_t kModuleCurveModeLimit = 2;

  ObjectRegistry* Registry() const { return registry_; }
  bool FirstCycle() const { return firstCycle_ != 0; }
  // The record the last step handed to the copy of kind 45.
  const SimulatedDataCopy& DataCopy() const { return dataCopy_; }
  SimulatedModuleIo& Store() { return store_; }
  uint32_t ModuleCount() const { return uint32_t(simulatedModules_.Size()); }
  IoModuleSimulation* SimulatedModule(uint32_t i) const {
    return i < simulatedModules_.Size() ? simulatedModules_[i] : nullptr;
  }
  uint32_t LocalModuleCount() const { return uint32_t(localModules_.Size()); }
  uint32_t DriveCount() const { return uint32_t(drives_.Size()); }
  const SimulatedDrive& Drive(uint32_t i) const { return drives_[i]; }
  uint32_t MoverCount() const { return uint32_t(movers_.Size()); }
  const SimulatedMover& Mover(uint32_t k) const { return movers_[k]; }
  SimulatedMover& Mover(uint32_t k) { return movers_[k]; }
  uint32_t MoverLoadIndex(uint32_t k) const { return moverLoadIndex_[k]; }
  uint32_t LoadCount() const { return uint32_t(loadRecords_.Size()); }
  LoadRecord& Load(uint32_t i) { return loadRecords_[i]; }
  const SimulationParameters& Parameters() const { return parameters_; }
  const CurveRadiusTable& Radii() const { return radii_; }
  bool MappingRequested() const { return mappingRequested_.load(std::memory_order_relaxed) != 0; }

 private:
  void ReleaseModules();
  void UnbindLoads();
  void MapLoads();

  // The processing core's value store as the copy of kind 45 sees it: the
  // current record is of kind 2 while the store holds values of kind 45,
  // and its view gives that kind's bytes.
  class ValueStoreSource final : public SimulatedDataSource, public SimulatedDataView {
   public:
    explicit ValueStoreSource(SimulationEngine& engine) : engine_(engine) {}
    const SimulatedDataInfo* GetCurrentInfo() override;
    SimulatedDataView* GetView(const SimulatedDataInfo* info) override;
    uint32_t GetKindSize(uint16_t kind) override;
    uint8_t* GetKindData(uint16_t kind) override;

   private:
    SimulationEngine& engine_;
    SimulatedDataInfo info_{0};
  };

  ObjectRegistry* registry_ = nullptr;
  CurveRadiusTable radii_ = DefaultCurveRadiusTable();
  SdkVector<IoModuleSimulation*> simulatedModules_;  // one reference each
  SdkVector<SimulatedDrive> drives_;
  SdkVector<IoModuleSimulation*> localModules_;      // made here, owned here
  SdkVector<SimulatedMover> movers_;
  SdkVector<LoadRecord> loadRecords_;
  SdkVector<uint32_t> moverLoadIndex_;
  OrderedMap<uint32_t, uint32_t> loadMap_;   // load object id -> load record
  OrderedMap<uint32_t, uint32_t> driveMap_;  // drive object id -> simulated mover
  SimulatedModuleIo store_;
  SimulationParameters parameters_;
  StoreCoilModel coilModel_{nullptr};
  ValueStoreSource valueSource_{*this};
  SdkVector<uint8_t> loadPercentCopy_;  // the step's block, sized by the set-up
  SimulatedDataCopy dataCopy_{nullptr, nullptr, 0};
  uint8_t firstCycle_ = 1;
  // Set by a mover whose load link changed (any context), taken by the step.
  // The writer stores the row's link before its release store; the step's
  // acquire exchange therefore sees that link when it maps. A request that
  // arrives during a mapping is kept for the next step.
  std::atomic<uint8_t> mappingRequested_{0};
  SdkVector<LoadingSimulation*> boundLoads_;  // the loads bound to the records
};

}  // namespace QbIoKyr::Core::Simulation
