#include "ona/OnaProcessingLine.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

OnaProcessingLine::OnaProcessingLine() : ObjectBase(CLSID_OnaProcessingLine) {}

OnaProcessingLine::~OnaProcessingLine() = default;

void OnaProcessingLine::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
