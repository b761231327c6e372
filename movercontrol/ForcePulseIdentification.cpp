#include "movercontrol/ForcePulseIdentification.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore {

ForcePulseIdentification::ForcePulseIdentification() : ObjectBase(CLSID_ForcePulseIdentification) {}

ForcePulseIdentification::~ForcePulseIdentification() = default;

void ForcePulseIdentification::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore
