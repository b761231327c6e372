#include "track/PartBlock.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

PartBlock::PartBlock() : ObjectBase(CLSID_PartBlock) {}

PartBlock::~PartBlock() = default;

void PartBlock::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
