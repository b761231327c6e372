#include "movercontrol/GeneralParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

GeneralParameterSet::GeneralParameterSet() : ObjectBase(CLSID_GeneralParameterSet) {}

GeneralParameterSet::~GeneralParameterSet() = default;

void GeneralParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
