#include "movercontrol/ParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

ParameterSet::ParameterSet() : ObjectBase(CLSID_ParameterSet) {}

ParameterSet::~ParameterSet() = default;

void ParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
