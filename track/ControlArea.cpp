#include "track/ControlArea.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

ControlArea::ControlArea() : ObjectBase(CLSID_ControlArea) {}

ControlArea::~ControlArea() = default;

void ControlArea::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
