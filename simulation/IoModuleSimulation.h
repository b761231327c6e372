// IoModuleSimulation: the simulated I/O object of one motor module in
// operating mode 2, "QbIoKyr!QbIoKyr::Core::Simulation::IoModuleSimulation".
// It stands in for the module's drive terminal: its data areas are the
// module's arrays in the simulated module I/O store (0 actual coil currents,
// 1 coil set values, 3 thermal load in percent), and it publishes them as
// three ADS symbols of the module's task (".ActCurrent_Simu", ".I2T_Simu",
// ".SetCurrent_Simu" behind its path of object names).
//
// Parameters, transitions and the symbol block run in the configuration
// context; CountStartDelay runs in the module's input cycle (it publishes
// once, for the objects of an internal simulation). Parameter reads and
// writes of the data areas reach the store's arrays without a lock while the
// cycle writes them.
#pragma once

#include <cstdint>

#include "ads/AdsTypeDesc.h"
#include "core/SimulatedModuleIo.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {
struct KyrConfigBlock;
class ModuleDrive;
}

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_IoModuleSimulation = QbMakeGuid("{9DD1091E-991D-4364-B26B-226C13629954}");
inline constexpr QbGuid IID_ISimulatedComponent = QbMakeGuid("{F00D71A1-FAB0-468F-9569-A2DCEE053D81}");

class IoModuleSimulation;

// {F00D71A1-...}: slot 3 hands out the simulated object itself.
struct ISimulatedComponent : IBaseInterface {
  virtual QbResult GetSimulatedComponent(void** out) = 0;  // 3
};

// One published array.
struct SimulatedVariable {
  uint32_t pid;  // data-area parameter id
  char name[261];
  const CAdsDataTypeDesc* elementType;
  uint32_t elementCount;
};

class IoModuleSimulation final : public DataAreaObjectBase {
 public:
  static constexpr uint32_t kPidTaskObjectId = 0x3002060;
  static constexpr uint32_t kDefaultStartDelay = 20000;  // cycles
  static constexpr uint32_t kDefaultCoilCount = 15;
  static constexpr uint32_t kPathCapacity = 1024;
  static constexpr uint32_t kParentNameCapacity = 256;
  static constexpr uint32_t kAreaActual = 0, kAreaSet = 1, kAreaLoad = 3;

  IoModuleSimulation();
  ~IoModuleSimulation();
  void Destroy(uint32_t flags) override;

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;

  // The three arrays, each of coil-count elements (the set-up runs this once
  // the coil count is known). Raises the runtime exception without memory.
  void RegisterVariables();
  // Hands the symbol block to the symbol task's registry: 0x98110718
  // without a block, 0x9811071D without a task, else the lookup's or the
  // registry's result.
  QbResult PublishSymbols();
  // The tick of the module's simulation step.
  void CountStartDelay();

  // The hooks the module file installs for the motor modules: the
  // simulation step's tick, and the addresses of the module's first
  // (0x308033A: its group's power) and second (0x3080339: its own power)
  // value in the store, which the module reads with one relaxed load; none
  // without an object, record or drive.
  static void CountStartDelayOf(IoModuleSimulation* simulated);
  static const void* FirstValueOf(ModuleDrive* drive, IoModuleSimulation* simulated);
  static const void* SecondValueOf(ModuleDrive* drive, IoModuleSimulation* simulated);

  // --- set-up.
  void SetTaskObjectId(uint32_t id) { taskObjectId_ = id; }
  void SetConfiguration(KyrConfigBlock* config) { configuration_ = config; }
  void SetCoilCount(uint32_t coils) { coilCount_ = coils; }
  void SetModuleRecord(ModuleSimRecord* record) { moduleRecord_ = record; }
  void SetInternal(bool internal) { internal_ = internal ? 1 : 0; }

  ModuleSimRecord* ModuleRecord() const { return moduleRecord_; }
  uint32_t TaskObjectId() const { return taskObjectId_; }
  uint32_t CoilCount() const { return coilCount_; }
  uint32_t StartCounter() const { return startCounter_; }
  bool Internal() const { return internal_ != 0; }
  const uint8_t* SymbolBlock() const { return symbolBlock_; }
  const SdkVector<SimulatedVariable>& Variables() const { return variables_; }
  ITaskSymbolRegistry* SymbolService() const { return symbolService_; }
  // The path the last PREOP->SAFEOP built.
  const char* PathText() const { return path_; }

 private:
  class SimulatedComponent final : public ISimulatedComponent {
   public:
    explicit SimulatedComponent(IoModuleSimulation& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult GetSimulatedComponent(void** out) override;

   private:
    IoModuleSimulation& owner_;
  };

  void BuildPath();
  QbResult BuildSymbolBlock();
  void CleanUpSymbols();
  void WithdrawSymbols();
  // The module's coil arrays in the store, none without a record.
  void* AreaBase(uint32_t area) const;

  ITaskSymbolRegistry* symbolService_ = nullptr;
  uint32_t symbolTask_ = 0;
  uint8_t* symbolBlock_ = nullptr;
  SdkVector<SimulatedVariable> variables_;
  SdkVector<SharedPtr<CAdsItemDesc>> itemDescriptors_;
  SdkVector<SharedPtr<CAdsArrayTypeDesc>> arrayTypes_;
  SdkVector<const CAdsItemDesc*> descriptorList_;
  uint32_t taskObjectId_ = 0;
  ModuleSimRecord* moduleRecord_ = nullptr;
  KyrConfigBlock* configuration_ = nullptr;
  uint32_t startCounter_ = 0;
  uint32_t startDelay_ = kDefaultStartDelay;
  uint32_t coilCount_ = kDefaultCoilCount;
  uint8_t internal_ = 0;

  char path_[kPathCapacity + 1] = {};
  SimulatedComponent simulatedComponent_{*this};
  AdiImageAdapter<IoModuleSimulation> adiImage_{*this};
  ParameterPointerAdapter<IoModuleSimulation> parameterPointer_{*this};
};

}  // namespace QbIoKyr::Core::Simulation
