#include "simulation/KyrSimulation.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& KyrSimulation::ModuleInstance() { return g_instance; }

KyrSimulation* KyrSimulation::Instance() { return static_cast<KyrSimulation*>(g_instance.Get()); }

KyrSimulation::KyrSimulation() : ObjectBase(CLSID_KyrSimulation) {}

KyrSimulation::~KyrSimulation() { g_instance.Clear(this); }

void KyrSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::Simulation
