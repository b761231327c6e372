#include "simulation/ComponentInfo.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

ComponentInfo::ComponentInfo() : ObjectBase(CLSID_ComponentInfo) {}

ComponentInfo::~ComponentInfo() = default;

void ComponentInfo::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::Simulation
