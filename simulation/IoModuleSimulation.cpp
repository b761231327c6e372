#include "simulation/IoModuleSimulation.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

IoModuleSimulation::IoModuleSimulation() : ObjectBase(CLSID_IoModuleSimulation) {}

IoModuleSimulation::~IoModuleSimulation() = default;

void IoModuleSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::Simulation
