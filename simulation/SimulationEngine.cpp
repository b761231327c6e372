#include "simulation/SimulationEngine.h"

#include "core/KyrConfigBlock.h"
#include "core/DataKinds.h"
#include "core/ModuleDataStore.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "signals/CompiledCurves.h"
#include "signals/ModuleDrive.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/KyrSimulation.h"

namespace QbIoKyr::Core::Simulation {

SimulationEngine::SimulationEngine() = default;

SimulationEngine::~SimulationEngine() {
  ForgetRegistry();
  ReleaseModules();
}

void SimulationEngine::ForgetRegistry() {
  if (!registry_) return;
  if (registry_->engine == this) registry_->engine = nullptr;
  if (registry_->simulatedIo == &store_) registry_->simulatedIo = nullptr;
  store_.registry = nullptr;
  registry_ = nullptr;
}

void SimulationEngine::ReleaseModules() {
  for (IoModuleSimulation* module : simulatedModules_)
    if (module) module->Release();
  simulatedModules_.Clear();
  for (IoModuleSimulation* module : localModules_)
    if (module) module->Release();
  localModules_.Clear();
}

bool SimulationEngine::SetupModules(ObjectRegistry* registry, KyrSimulation* simulation) {
  if (!registry) return false;
  // 1.
  registry_ = registry;
  registry->engine = this;
  // 2. A second start-up begins with empty lists.
  ReleaseModules();
  const uint32_t n = uint32_t(registry->modules.Size());
  simulatedModules_.Reserve(n);
  localModules_.Reserve(n);
  // 3. The store over the modules in registry order.
  SdkVector<uint16_t> coils;
  SdkVector<DriveRecord*> drives;
  coils.Reserve(n);
  drives.Reserve(n);
  const CoilCurrentPattern* pattern = nullptr;
  for (IMotorModule* module : registry->modules) {
    coils.PushBack(uint16_t(module ? module->GetCoilCount() : 0));
    ModuleDrive* drive = module ? module->GetDrive() : nullptr;
    drives.PushBack(drive ? drive->GetDriveRecord() : nullptr);
    if (!pattern && drive && drive->Owner()) pattern = drive->Owner()->GetCoilPattern();
  }
  coilModel_.SetPattern(pattern);
  const KyrConfigBlock* config = registry->config;
  const uint32_t cycleTimeUs = config ? config->CycleTime : kDefaultCycleTimeUs;
  const float frequency = config ? config->CyclesPerSecond : 0.0f;
  if (!InitialiseSimulatedModuleIo(store_, registry, n, coils.Data(), drives.Data(), cycleTimeUs, frequency,
                                   &coilModel_))
    return false;
  registry->simulatedIo = &store_;
  loadPercentCopy_.Resize(store_.CoilCount(), uint8_t{0});
  dataCopy_ = SimulatedDataCopy{&valueSource_, loadPercentCopy_.Data(), uint32_t(loadPercentCopy_.Size())};
  // 4.
  const bool moduleCurves = config && config->CorrectionCurveMode < kModuleCurveModeLimit;
  const uint32_t plateType = config ? config->MagnetPlateType : 0;
  // 5.
  for (uint32_t i = 0; i < n; ++i) {
    IMotorModule* module = registry->modules[i];
    if (!module) continue;
    IoModuleSimulation* object = simulation ? simulation->CreateModuleSimulation(module) : nullptr;
    if (object) {
      object->AddRef();
    } else {
      object = NewComponentObject<IoModuleSimulation>();
      object->AddRef();
      object->SetCoilCount(module->GetCoilCount());
      object->AddRef();
      localModules_.PushBack(object);
    }
    simulatedModules_.PushBack(object);
    ModuleSimRecord* record = store_.ModuleIoRecord(i);
    object->SetModuleRecord(record);
    if (moduleCurves && record) record->moduleCurve = CreateModuleCurve(module->GetTypeCode(), plateType, 0.0);
    module->AttachSimulatedModule(object);
  }
  firstCycle_ = 1;
  return true;
}

void SimulationEngine::RefreshCycleTime() {
  const KyrConfigBlock* config = registry_ ? registry_->config : nullptr;
  if (!config) return;
  store_.period = SimulatedModuleIo::PeriodFor(config->CycleTime);
  CoilLoadModel::SetCycleTime(config->CyclesPerSecond);
}

void SimulationEngine::Step() {
  // 1. and 2., the movers' load mapping and dynamics, come with the
  // simulated movers.
  firstCycle_ = 0;
  // 3. Other lines' module passes may still write the load percent: each
  // byte is read on its own, and the core copies the engine's block.
  const uint32_t coils = uint32_t(loadPercentCopy_.Size());
  if (coils == 0 || !store_.loadPercent) return;
  uint8_t* copy = loadPercentCopy_.Data();
  for (uint32_t c = 0; c < coils; ++c) copy[c] = LoadRelaxed(store_.loadPercent[c]);
  CopySimulatedModuleData(&dataCopy_);
}

namespace {

ModuleDataStore* ValueStoreOf(ObjectRegistry* registry) {
  return registry && registry->access ? registry->access->GetModuleDataStore() : nullptr;
}

}  // namespace

const SimulatedDataInfo* SimulationEngine::ValueStoreSource::GetCurrentInfo() {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  info_.kind = store && store->GetKindBase(kSimulatedDataKind) ? kSimulatedDataCopyKind : 0;
  return &info_;
}

SimulatedDataView* SimulationEngine::ValueStoreSource::GetView(const SimulatedDataInfo* info) {
  return info == &info_ ? this : nullptr;
}

uint32_t SimulationEngine::ValueStoreSource::GetKindSize(uint16_t kind) {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  return store && store->GetKindBase(kind) ? store->GetKindCount(kind) * GetDataTypeSize(kind) : 0;
}

uint8_t* SimulationEngine::ValueStoreSource::GetKindData(uint16_t kind) {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  return store ? store->GetKindBase(kind) : nullptr;
}

}  // namespace QbIoKyr::Core::Simulation
