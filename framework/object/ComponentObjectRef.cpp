/*
 * Keeps one counted reference per non-empty ref: the constructor obtains it by QueryInterface, a
 * move carries it over without touching the count, and Reset gives it back.
 */
#include "framework/object/ComponentObjectRef.h"

namespace QbIoKyr {

ComponentObjectRef::ComponentObjectRef(IBaseInterface* iface) {
  if (!iface) return;
  void* object = nullptr;
  if (QbSucceeded(iface->QueryInterface(IID_IComponentObject, &object))) {
    object_ = static_cast<IComponentObject*>(object);
  }
}

ComponentObjectRef& ComponentObjectRef::operator=(ComponentObjectRef&& other) noexcept {
  if (this != &other) {
    Reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

void ComponentObjectRef::Reset() {
  // The member is cleared before Release, so a destruction that leads back to this ref finds it
  // empty.
  IComponentObject* object = object_;
  object_ = nullptr;
  if (object) object->Release();
}

}  // namespace QbIoKyr
