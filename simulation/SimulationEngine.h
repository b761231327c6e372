// SimulationEngine: the simulated system of operating mode 2, owned by the
// simulation object (shared ownership, one block with its count). So far it
// holds the simulated module I/O store with its coil model and the
// simulated I/O object of every module, and sets them up: the modules'
// drive records point at the store, each module's object gets the store's
// record of the module and the module attaches it.
//
// The module set-up runs in the configuration context during the
// processing unit's PREOP->SAFEOP. The step runs in the master line's
// output call: it hands the coils' load percent to the processing core,
// which copies it into data kind 45 of the modules' value store.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "core/SimulatedModuleData.h"
#include "core/SimulatedModuleIo.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "simulation/CoilLoadModel.h"

namespace QbIoKyr {
class ObjectRegistry;
}

namespace QbIoKyr::Core::Simulation {

class IoModuleSimulation;
class KyrSimulation;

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

  // One step (master line, output call): the load percent of every coil,
  // read value by value, goes to the processing core's copy of kind 45.
  // Allocates nothing.
  void Step();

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

 private:
  void ReleaseModules();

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
  SdkVector<IoModuleSimulation*> simulatedModules_;  // one reference each
  SdkVector<IoModuleSimulation*> localModules_;      // made here, owned here
  SimulatedModuleIo store_;
  StoreCoilModel coilModel_{nullptr};
  ValueStoreSource valueSource_{*this};
  SdkVector<uint8_t> loadPercentCopy_;  // the step's block, sized by the set-up
  SimulatedDataCopy dataCopy_{nullptr, nullptr, 0};
  uint8_t firstCycle_ = 1;
};

}  // namespace QbIoKyr::Core::Simulation
