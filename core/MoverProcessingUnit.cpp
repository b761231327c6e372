#include "core/MoverProcessingUnit.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core {

MoverProcessingUnit::MoverProcessingUnit() : ObjectBase(CLSID_MoverProcessingUnit) {}

MoverProcessingUnit::~MoverProcessingUnit() = default;

void MoverProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core
