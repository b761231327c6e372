#include "simulation/LoadingSimulation.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

LoadingSimulation::LoadingSimulation() : ObjectBase(CLSID_LoadingSimulation) {}

LoadingSimulation::~LoadingSimulation() = default;

void LoadingSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::Simulation
