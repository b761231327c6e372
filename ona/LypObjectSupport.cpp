/*
 * Queries an object for one interface and gives the gained reference back before returning, so
 * callers receive a bare pointer or number and own nothing.
 */
#include "ona/LypObjectSupport.h"

namespace QbIoKyr::Core::QbCom {

IBaseInterface* LypIdentityOf(IBaseInterface* iface) {
  void* identity = nullptr;
  if (!iface || QbFailed(iface->QueryInterface(IID_IBaseInterface, &identity)) || !identity) return nullptr;
  auto* base = static_cast<IBaseInterface*>(identity);
  // The returned pointer stays valid only while someone else holds the object.
  base->Release();
  return base;
}

uint32_t LypObjectIdOf(IBaseInterface* iface) {
  void* found = nullptr;
  if (!iface || QbFailed(iface->QueryInterface(IID_IComponentObject, &found)) || !found) return 0;
  auto* object = static_cast<IComponentObject*>(found);
  uint32_t id = 0;
  if (QbFailed(object->GetObjectId(&id))) id = 0;
  object->Release();
  return id;
}

}  // namespace QbIoKyr::Core::QbCom
