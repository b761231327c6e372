#include "movercontrol/FeedForwardParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

FeedForwardParameterSet::FeedForwardParameterSet() : ObjectBase(CLSID_FeedForwardParameterSet) {}

FeedForwardParameterSet::~FeedForwardParameterSet() = default;

void FeedForwardParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
