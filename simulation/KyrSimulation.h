// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation": the
// simulation object of operating mode 2.
//
// This is the part the processing core drives: the set-up that files the
// object in the registry, the cycle step, the owned-by-repository flag and
// the configuration block. The simulated system and its engine are filled
// in by the simulation; until then a cycle step does nothing.
#pragma once

#include "core/NeighbourViews.h"
#include "framework/module/ClassTable.h"
#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_KyrSimulation = QbMakeGuid("{E33ED1ED-35DD-434C-B634-5C7895029991}");

class KyrSimulation final : public ObjectBase, public KyrSimulationInterface {
 public:
  KyrSimulation();
  ~KyrSimulation();
  void Destroy(uint32_t flags) override;

  // The module's one instance, stored by the class factory and cleared when
  // the object goes.
  static ModuleSingleton& ModuleInstance();
  // A reference to the instance the factory made, or an empty one.
  static ComponentObjectRef Instance();

  // The creators the module file installs: the factory's instance, and an
  // object of the Repository's own.
  static KyrSimulationInterface* ModuleSimulation(ComponentObjectRef& reference);
  static SharedPtr<KyrSimulationInterface> CreateOwned();

  // --- KyrSimulationInterface
  void Setup(ObjectRegistry* registry) override;
  void Cycle() override {}
  void SetOwnedByRepository(bool owned) override { ownedByRepository_ = owned ? 1 : 0; }
  bool IsOwnedByRepository() override { return ownedByRepository_ != 0; }
  void SetConfig(KyrConfigBlock* config) override { config_ = config; }
  IComponentObject* GetComponentObject() override { return this; }

  ObjectRegistry* Registry() const { return registry_; }
  KyrConfigBlock* Config() const { return config_; }

 private:
  uint8_t ownedByRepository_ = 0;
  KyrConfigBlock* config_ = nullptr;
  ObjectRegistry* registry_ = nullptr;
};

}  // namespace QbIoKyr::Core::Simulation
