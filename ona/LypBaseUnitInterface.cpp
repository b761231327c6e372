#include "ona/LypBaseUnitInterface.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

LypBaseUnitInterface::LypBaseUnitInterface() : ObjectBase(CLSID_LypBaseUnitInterface) {}

LypBaseUnitInterface::~LypBaseUnitInterface() = default;

void LypBaseUnitInterface::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
