#include "simulation/KyrSimulation.h"

#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr::Core::Simulation {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& KyrSimulation::ModuleInstance() { return g_instance; }

ComponentObjectRef KyrSimulation::Instance() { return g_instance.Acquire(); }

KyrSimulation::KyrSimulation() : ObjectBase(CLSID_KyrSimulation) {}

KyrSimulation::~KyrSimulation() { g_instance.Clear(this); }

void KyrSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

KyrSimulationInterface* KyrSimulation::ModuleSimulation(ComponentObjectRef& reference) {
  reference = Instance();
  // The factory's instance is of this class; its IComponentObject is this object.
  return reference ? static_cast<KyrSimulation*>(reference.Get()) : nullptr;
}

SharedPtr<KyrSimulationInterface> KyrSimulation::CreateOwned() {
  try {
    SharedPtr<KyrSimulation> simulation = MakeShared<KyrSimulation>();
    // The shared owner's own reference: the object server's references come
    // and go with its states and must never end an object whose memory
    // belongs to the shared block.
    simulation->AddRef();
    return simulation;
  } catch (const RuntimeException&) {
    return {};
  }
}

void KyrSimulation::Setup(ObjectRegistry* registry) {
  registry_ = registry;
  if (registry) registry->simulation = this;
}

}  // namespace QbIoKyr::Core::Simulation
