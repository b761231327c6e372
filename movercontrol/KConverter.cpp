#include "movercontrol/KConverter.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::KConverterCore {

KConverter::KConverter() : ObjectBase(CLSID_KConverter) {}

KConverter::~KConverter() = default;

void KConverter::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::KConverterCore
