// SimulationEngine: the simulated system of operating mode 2, owned by the
// simulation object (shared ownership, one block with its count). So far it
// holds the simulated module I/O store with its coil model and the
// simulated I/O object of every module, and sets them up: the modules'
// drive records point at the store, each module's object gets the store's
// record of the module and the module attaches it.
//
// The module set-up runs in the configuration context during the
// processing unit's PREOP->SAFEOP; nothing here runs in the cycle yet.
#pragma once

#include <cstdint>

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

class SimulationEngine {
 public:
  SimulationEngine() = default;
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

  ObjectRegistry* Registry() const { return registry_; }
  SimulatedModuleIo& Store() { return store_; }
  uint32_t ModuleCount() const { return uint32_t(simulatedModules_.Size()); }
  IoModuleSimulation* SimulatedModule(uint32_t i) const {
    return i < simulatedModules_.Size() ? simulatedModules_[i] : nullptr;
  }
  uint32_t LocalModuleCount() const { return uint32_t(localModules_.Size()); }

 private:
  void ReleaseModules();

  ObjectRegistry* registry_ = nullptr;
  SdkVector<IoModuleSimulation*> simulatedModules_;  // one reference each
  SdkVector<IoModuleSimulation*> localModules_;      // made here, owned here
  SimulatedModuleIo store_;
  StoreCoilModel coilModel_{nullptr};
  uint8_t firstCycle_ = 1;
};

}  // namespace QbIoKyr::Core::Simulation
