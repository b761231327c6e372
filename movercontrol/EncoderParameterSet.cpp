#include "movercontrol/EncoderParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

EncoderParameterSet::EncoderParameterSet() : ObjectBase(CLSID_EncoderParameterSet) {}

EncoderParameterSet::~EncoderParameterSet() = default;

void EncoderParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
