#include "core/IoProcessingUnit.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

IoProcessingUnit::IoProcessingUnit() : ObjectBase(CLSID_IoProcessingUnit) {}

IoProcessingUnit::~IoProcessingUnit() = default;

void IoProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
