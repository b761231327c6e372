// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation": the
// simulation object of operating mode 2.
//
// The processing core drives the set-up that files the object in the
// registry, the cycle step, the owned-by-repository flag and the
// configuration block. The object creates the simulated I/O object of every
// module (CreateModuleSimulation), which then follow its state transitions,
// and keeps the children (loading simulations) that register with it. The
// engine runs the cycle step.
#pragma once

#include "core/NeighbourViews.h"
#include "framework/module/ClassTable.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/InterfaceList.h"

namespace QbIoKyr {
struct IMotorModule;
}

namespace QbIoKyr::Core::Simulation {

class IoModuleSimulation;
class SimulationEngine;
struct ISimulatedComponent;

inline constexpr QbGuid CLSID_KyrSimulation = QbMakeGuid("{E33ED1ED-35DD-434C-B634-5C7895029991}");
inline constexpr QbGuid IID_ISimulationChildRegistry = QbMakeGuid("{28D660CB-3FB3-46F2-B437-1385F884D941}");

// What a child of the simulation (a loading simulation) offers the registry:
// slot 3 hands out the object behind the interface.
struct ISimulationChild : IBaseInterface {
  virtual QbResult GetSimulationObject(void** out) = 0;  // 3
};

// {28D660CB-...}: children register with the simulation object.
struct ISimulationChildRegistry : IBaseInterface {
  virtual QbResult RegisterChild(ISimulationChild* child) = 0;    // 3
  virtual QbResult UnregisterChild(ISimulationChild* child) = 0;  // 4
};

class KyrSimulation final : public DataAreaObjectBase, public KyrSimulationInterface {
 public:
  static constexpr uint32_t kPidContextValue = 0x3002090;
  static constexpr uint32_t kPidTaskObjectId = 0x3002060;

  KyrSimulation();
  ~KyrSimulation();
  void Destroy(uint32_t flags) override;

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // ISimulationChildRegistry: 0x80004003 without an interface; unregister
  // finds the child by its {00000001} pointer, releases and clears the
  // entry (0x9811070C when it is not in the list).
  QbResult RegisterChild(ISimulationChild* child);
  QbResult UnregisterChild(ISimulationChild* child);

  // The simulated I/O object of one module, created through the object
  // server as the module's child "<module>_Simulation" and put into PREOP;
  // none without an object server, creator or object. The coil count is set
  // whether or not PREOP succeeded; an object created while this one is in
  // SAFEOP or OP is taken on to that state.
  IoModuleSimulation* CreateModuleSimulation(IMotorModule* module);

  uint32_t CreatedCount() const { return uint32_t(createdObjects_.Size()); }
  IComponentObject* CreatedObject(uint32_t i) const {
    return i < createdObjects_.Size() ? createdObjects_[i].Interface() : nullptr;
  }
  uint32_t ChildCount() const { return uint32_t(children_.Size()); }
  IBaseInterface* Child(uint32_t i) const { return i < children_.Size() ? children_[i].Interface() : nullptr; }
  uint32_t LoadCount() const { return uint32_t(loads_.Size()); }
  void* Load(uint32_t i) const { return i < loads_.Size() ? loads_[i] : nullptr; }
  uint16_t ContextValue() const { return contextValue_; }
  SimulationEngine* Engine() const { return engine_.Get(); }
  uint32_t TaskObjectId() const { return taskObjectId_; }
  void SetConfigured(bool configured) { configured_ = configured ? 1 : 0; }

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
  void Cycle() override;
  void SetOwnedByRepository(bool owned) override { ownedByRepository_ = owned ? 1 : 0; }
  bool IsOwnedByRepository() override { return ownedByRepository_ != 0; }
  void SetConfig(KyrConfigBlock* config) override { config_ = config; }
  IComponentObject* GetComponentObject() override { return this; }
  void ForgetRegistry(ObjectRegistry* registry) override;

  ObjectRegistry* Registry() const { return registry_; }
  KyrConfigBlock* Config() const { return config_; }

 private:
  class ChildRegistry final : public ISimulationChildRegistry {
   public:
    explicit ChildRegistry(KyrSimulation& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult RegisterChild(ISimulationChild* child) override { return owner_.RegisterChild(child); }
    QbResult UnregisterChild(ISimulationChild* child) override { return owner_.UnregisterChild(child); }

   private:
    KyrSimulation& owner_;
  };

  // Moves every created module object to target: stopping at the first
  // failure when stopOnFailure (answered), else ignoring the results.
  QbResult MoveModules(uint32_t target, bool stopOnFailure);

  InterfaceRefList<ISimulatedComponent> createdModules_;
  InterfaceRefList<IComponentObject> createdObjects_;
  InterfaceRefList<IBaseInterface> children_;
  SdkVector<void*> loads_;
  SharedPtr<SimulationEngine> engine_;
  uint32_t taskObjectId_ = 0;
  uint16_t contextValue_ = 0;
  KyrConfigBlock* config_ = nullptr;
  uint8_t configured_ = 1;
  uint8_t ownedByRepository_ = 0;
  ObjectRegistry* registry_ = nullptr;
  ChildRegistry childRegistry_{*this};
  AdiImageAdapter<KyrSimulation> adiImage_{*this};
  ParameterPointerAdapter<KyrSimulation> parameterPointer_{*this};
};

}  // namespace QbIoKyr::Core::Simulation
