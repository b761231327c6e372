#include "movercontrol/FilterParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

FilterParameterSet::FilterParameterSet() : ObjectBase(CLSID_FilterParameterSet) {}

FilterParameterSet::~FilterParameterSet() = default;

void FilterParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
