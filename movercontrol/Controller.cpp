#include "movercontrol/Controller.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

Controller::Controller() : ObjectBase(CLSID_Controller) {}

Controller::~Controller() = default;

void Controller::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
