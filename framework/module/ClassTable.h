// The class factory of a module as a table: one row per class, in the order
// the enumeration hands the class ids out, each with its factory name and its
// creator. RunClassFactoryRequest answers the four factory operations over
// such a table; a module's ClassFactoryRequest hands its table to it.
//
// Creators allocate through the runtime allocator, construct the object,
// hand out the requested interface and destroy the object again when it
// does not answer that interface, so a failed creation leaves nothing behind.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/object/ComponentObjectRef.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// Creates an object of one class and answers the interface iid through out
// (with the caller's reference). out is not null.
using ClassCreator = QbResult (*)(const QbGuid& iid, void** out);

struct ClassTableRow {
  QbGuid classId;
  const char* name;  // "<module>!<namespace-qualified class name>"
  ClassCreator create;
};

struct ClassTable {
  const ClassTableRow* rows;
  uint32_t count;

  // The row of a class id, or null.
  const ClassTableRow* Find(const QbGuid& classId) const;
};

// The factory operations over a table:
//   0  class id of row `index` into *clsid: 0; 1 from `count` on (nothing written)
//   1  create an object of *clsid answering *iid into *out
//   2  the constant name text of *clsid into *name: 0
//   3  0x98110709 (known class) for a class of the table
// A null clsid gives QB_E_POINTER for every operation, so do a null iid or
// out for operation 1 and a null name for operation 2; a class id outside the
// table and any other operation give QB_DEV_UNKNOWNCLASS. A runtime exception
// raised while an object is built is answered with QB_DEV_NOMEMORY.
QbResult RunClassFactoryRequest(const ClassTable& table, uint32_t operation, uint32_t index, QbGuid* clsid,
                                const QbGuid* iid, void** out, const char** name);

// Hands out iid of a new object: on failure the object is destroyed (and
// freed) and *out is null.
QbResult AnswerNewObject(IComponentObject* object, const QbGuid& iid, void** out);

// The creator of an ordinary class.
template <typename T>
QbResult CreateComponent(const QbGuid& iid, void** out) {
  T* object = NewComponentObject<T>();
  if (!object) return QB_DEV_NOMEMORY;
  return AnswerNewObject(object, iid, out);
}

// The module-wide instance of a class that exists at most once at a time.
// The instance stores itself when the factory has made it and clears the slot
// in its destructor, so the class can be created again after its object is
// gone, and nobody reads a freed instance through the slot.
//
// Get only peeks: its pointer carries no reference, so it is good only while
// the caller otherwise knows the instance lives. Whoever uses the instance
// while its last holder may let it go takes it with Acquire, which adds a
// reference unless the instance is already being destroyed. Acquire and the
// destructor's Clear exclude each other, so the instance's memory cannot go
// while Acquire looks at it.
class ModuleSingleton {
 public:
  constexpr ModuleSingleton() = default;
  ModuleSingleton(const ModuleSingleton&) = delete;
  ModuleSingleton& operator=(const ModuleSingleton&) = delete;

  IComponentObject* Get() const { return instance_.load(std::memory_order_acquire); }
  bool IsSet() const { return Get() != nullptr; }
  // The instance with a reference of the caller's; empty when there is none
  // or its last Release is destroying it.
  ComponentObjectRef Acquire() const;
  // Takes the slot for object; false when another instance holds it.
  bool Claim(ObjectBase* object);
  // Empties the slot when object holds it (the object's destructor).
  void Clear(const ObjectBase* object);

 private:
  void Lock() const;
  void Unlock() const;

  std::atomic<ObjectBase*> instance_{nullptr};
  mutable std::atomic<bool> locked_{false};
};

// The creator of a singleton class: `refusal` while an instance exists.
template <typename T>
QbResult CreateSingleton(ModuleSingleton& slot, QbResult refusal, const QbGuid& iid, void** out) {
  if (slot.IsSet()) return refusal;
  T* object = NewComponentObject<T>();
  if (!object) return QB_DEV_NOMEMORY;
  if (!slot.Claim(object)) {
    object->Destroy(kDestroyFreesMemory);
    return refusal;
  }
  // A refused interface destroys the new object, whose destructor frees the
  // slot again: the class stays creatable.
  return AnswerNewObject(object, iid, out);
}

}  // namespace QbIoKyr
