#include "movercontrol/PositionControllerParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

PositionControllerParameterSet::PositionControllerParameterSet()
    : ObjectBase(CLSID_PositionControllerParameterSet) {}

PositionControllerParameterSet::~PositionControllerParameterSet() = default;

void PositionControllerParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
