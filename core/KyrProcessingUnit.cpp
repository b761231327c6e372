#include "core/KyrProcessingUnit.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

KyrProcessingUnit::KyrProcessingUnit() : ObjectBase(CLSID_KyrProcessingUnit) {}

KyrProcessingUnit::~KyrProcessingUnit() = default;

void KyrProcessingUnit::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr
