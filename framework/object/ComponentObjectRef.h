// ComponentObjectRef: an owning reference to an object's IComponentObject,
// made from any interface pointer of the object by QueryInterface. The
// pointer it was made from keeps the reference count it had.
#pragma once

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ComponentObjectRef {
 public:
  ComponentObjectRef() = default;
  // Empty when iface is null or the object does not answer {00000012}.
  explicit ComponentObjectRef(IBaseInterface* iface);
  ~ComponentObjectRef() { Reset(); }
  // Takes over a reference on object that the caller already holds.
  static ComponentObjectRef Adopt(IComponentObject* object) {
    ComponentObjectRef ref;
    ref.object_ = object;
    return ref;
  }

  ComponentObjectRef(const ComponentObjectRef&) = delete;
  ComponentObjectRef& operator=(const ComponentObjectRef&) = delete;
  ComponentObjectRef(ComponentObjectRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  ComponentObjectRef& operator=(ComponentObjectRef&& other) noexcept;

  IComponentObject* Get() const { return object_; }
  IComponentObject* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives the reference back; the ref is empty afterwards.
  void Reset();

 private:
  IComponentObject* object_ = nullptr;
};

}  // namespace QbIoKyr
