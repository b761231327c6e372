#include "ona/LypController.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

LypController::LypController() : ObjectBase(CLSID_LypController) {}

LypController::~LypController() = default;

void LypController::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::Core::QbCom
