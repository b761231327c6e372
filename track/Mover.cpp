#include "track/Mover.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

Mover::Mover() : ObjectBase(CLSID_Mover) {}

Mover::~Mover() = default;

void Mover::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
