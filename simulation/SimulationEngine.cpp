#include "simulation/SimulationEngine.h"

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "signals/ModuleDrive.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/KyrSimulation.h"

namespace QbIoKyr::Core::Simulation {

SimulationEngine::~SimulationEngine() { ReleaseModules(); }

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
  // 5. (Module curves, step 4, come with the engine's curve work.)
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
    object->SetModuleRecord(store_.ModuleIoRecord(i));
    module->AttachSimulatedModule(object);
  }
  firstCycle_ = 1;
  return true;
}

}  // namespace QbIoKyr::Core::Simulation
