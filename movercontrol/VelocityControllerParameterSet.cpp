#include "movercontrol/VelocityControllerParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

VelocityControllerParameterSet::VelocityControllerParameterSet()
    : ObjectBase(CLSID_VelocityControllerParameterSet) {}

VelocityControllerParameterSet::~VelocityControllerParameterSet() = default;

void VelocityControllerParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
