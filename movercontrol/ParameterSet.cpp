#include "movercontrol/ParameterSet.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

ParameterSet::ParameterSet() : ObjectBase(CLSID_ParameterSet) {}

ParameterSet::~ParameterSet() = default;

void ParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult ParameterSet::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IParameterSet) return AnswerInterface(static_cast<IParameterSet*>(this), out);
  return QB_DEV_NOIFACE;
}

QbResult ParameterSet::GetObject(ParameterSet** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult ParameterSet::RegisterFeedForwardParameterSet(IFeedForwardParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::AddFilterParameterSet(IFilterParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet*) {
  return QB_E_NOTIMPL;
}
QbResult ParameterSet::RegisterPositionControllerParameterSet(IPositionControllerParameterSet*) {
  return QB_E_NOTIMPL;
}
QbResult ParameterSet::RegisterEncoderParameterSet(IEncoderParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::RegisterGeneralParameterSet(IGeneralParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::UnregisterFeedForwardParameterSet(IFeedForwardParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::RemoveFilterParameterSet(IFilterParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet*) {
  return QB_E_NOTIMPL;
}
QbResult ParameterSet::UnregisterPositionControllerParameterSet(IPositionControllerParameterSet*) {
  return QB_E_NOTIMPL;
}
QbResult ParameterSet::UnregisterEncoderParameterSet(IEncoderParameterSet*) { return QB_E_NOTIMPL; }
QbResult ParameterSet::UnregisterGeneralParameterSet(IGeneralParameterSet*) { return QB_E_NOTIMPL; }

}  // namespace QbIoKyr::MoverControllerCore::QbCom
