#include "movercontrol/Controller.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

Controller::Controller() : ObjectBase(CLSID_Controller) {}

Controller::~Controller() = default;

void Controller::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult Controller::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IMoverController) return AnswerInterface(&moverController_, out);
  return QB_DEV_NOIFACE;
}

QbResult Controller::AttachMover(IMover*, uint32_t) { return QB_OK; }

uint16_t Controller::GetEventCode() { return 0; }

QbResult Controller::MoverControllerImpl::GetObject(MoverControllerInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

}  // namespace QbIoKyr::MoverControllerCore::QbCom
