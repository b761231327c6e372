#include "core/KyrProcessingLine.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

KyrProcessingLine::KyrProcessingLine() : ObjectBase(CLSID_KyrProcessingLine) {}

KyrProcessingLine::~KyrProcessingLine() = default;

void KyrProcessingLine::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr
