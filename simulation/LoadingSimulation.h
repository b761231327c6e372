// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation":
// the load one mover carries (mass, centre-of-mass offset, nine further
// values). A child of the simulation object, with which it registers in
// INIT->PREOP; the engine's set-up copies its values into a load record
// and binds it, after which its parameters act on that record, so that a
// change at run time reaches the running simulation. Configuration
// context only; the engine's step reads the record's values, each one a
// relaxed atomic double.
#pragma once

#include "framework/binding/ParentBinding.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/InterfaceList.h"
#include "simulation/KyrSimulation.h"
#include "simulation/SimulationParameters.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_LoadingSimulation = QbMakeGuid("{4C5C24EC-8D34-4ADA-A747-5D308D8D23B5}");
inline constexpr QbGuid IID_ILoadingSimulation = QbMakeGuid("{522FEF08-63D1-44DD-BC2C-D6FED6C4CB2F}");

// {522FEF08-...}: slot 3 hands out the object itself.
struct ILoadingSimulation : ISimulationChild {};

class LoadingSimulation final : public DataAreaObjectBase {
 public:
  static constexpr uint32_t kPidContextValue = 0x3002090;
  static constexpr uint32_t kPidTaskObjectId = 0x3002060;
  static constexpr uint32_t kPidMass = 0x30802DC;     // f64, grams
  static constexpr uint32_t kPidOffset = 0x30802DD;   // 3 f64
  static constexpr uint32_t kPidValues = 0x30802DE;   // 9 f64
  static constexpr uint32_t kValueCount = 13;         // mass, offset, further values

  LoadingSimulation();
  ~LoadingSimulation();
  void Destroy(uint32_t flags) override;

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // The engine's load set-up: the record takes the values (mass in kg) and
  // the object is bound to it.
  void CopyInto(LoadRecord& record);
  // Lets go of the record; the object keeps the record's values as its own.
  void Unbind();
  const LoadRecord* BoundRecord() const { return record_; }
  ISimulationChildRegistry* Parent() const { return parent_.Interface(); }
  ObjectLogger* Logger() const { return logging_.logger.Get(); }

 private:
  class LoadingInterface final : public ILoadingSimulation {
   public:
    explicit LoadingInterface(LoadingSimulation& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult GetSimulationObject(void** out) override {
      if (!out) return QB_E_POINTER;
      *out = &owner_;
      return QB_OK;
    }

   private:
    LoadingSimulation& owner_;
  };

  // Where value i (0 the mass in grams, 1-3 the offset, 4-12 the further
  // values) reads from and writes to.
  double ReadValue(uint32_t i) const;
  void WriteValue(uint32_t i, double value);

  uint32_t taskObjectId_ = 0;
  uint16_t contextValue_ = 0;
  InterfaceEntry<ISimulationChildRegistry> parent_;
  LoadRecord* record_ = nullptr;
  double values_[kValueCount] = {};
  SharedPtr<MessageEventMap> eventMap_;
  ObjectLoggerMembers logging_;
  LoadingInterface loading_{*this};
  AdiImageAdapter<LoadingSimulation> adiImage_{*this};
  ParameterPointerAdapter<LoadingSimulation> parameterPointer_{*this};
};

}  // namespace QbIoKyr::Core::Simulation
