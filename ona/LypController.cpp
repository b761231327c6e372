#include "ona/LypController.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::QbCom {

namespace {

// The identity of an object: its {00000001} interface.
IBaseInterface* IdentityOf(IBaseInterface* iface) {
  void* identity = nullptr;
  if (!iface || QbFailed(iface->QueryInterface(IID_IBaseInterface, &identity)) || !identity) return nullptr;
  auto* base = static_cast<IBaseInterface*>(identity);
  base->Release();
  return base;
}

}  // namespace

LypController::LypController() : ObjectBase(CLSID_LypController) {}

LypController::~LypController() = default;

void LypController::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult LypController::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_ILypBaseUnitRegistry) return AnswerInterface(static_cast<ILypBaseUnitRegistry*>(this), out);
  return ObjectBase::QueryInterface(iid, out);
}

QbResult LypController::GetObject(LypControllerInterface** out) {
  if (!out) return QB_E_POINTER;
  *out = this;
  return QB_OK;
}

QbResult LypController::Register(IBaseInterface* baseUnit) {
  if (!baseUnit) return QB_E_POINTER;
  baseUnits_.PushBack(InterfaceList<>::Entry(baseUnit, 0));
  return QB_OK;
}

QbResult LypController::Unregister(IBaseInterface* baseUnit) {
  if (!baseUnit) return QB_E_POINTER;
  IBaseInterface* identity = IdentityOf(baseUnit);
  for (InterfaceList<>::Entry& entry : baseUnits_) {
    IBaseInterface* held = entry.Interface();
    if (held && (held == baseUnit || (identity && IdentityOf(held) == identity))) {
      entry.Reset();
      return QB_OK;
    }
  }
  return QB_DEV_NONAME;
}

}  // namespace QbIoKyr::Core::QbCom
