#include "simulation/KyrSimulation.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

namespace {
constinit ModuleSingleton g_instance;
}  // namespace

ModuleSingleton& KyrSimulation::ModuleInstance() { return g_instance; }

ComponentObjectRef KyrSimulation::Instance() { return g_instance.Acquire(); }

KyrSimulation::KyrSimulation() : ObjectBase(CLSID_KyrSimulation) {}

KyrSimulation::~KyrSimulation() { g_instance.Clear(this); }

void KyrSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::Simulation
