#include "framework/module/ClassTable.h"

#include "framework/module/ModuleControl.h"

namespace QbIoKyr {

const ClassTableRow* ClassTable::Find(const QbGuid& classId) const {
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i].classId == classId) return &rows[i];
  return nullptr;
}

QbResult RunClassFactoryRequest(const ClassTable& table, uint32_t operation, uint32_t index, QbGuid* clsid,
                                const QbGuid* iid, void** out, const char** name) {
  if (!clsid) return QB_E_POINTER;
  switch (operation) {
    case kFactoryEnumerate:
      if (index >= table.count) return QB_S_IGNORED;
      *clsid = table.rows[index].classId;
      return QB_OK;
    case kFactoryCreate: {
      if (!iid || !out) return QB_E_POINTER;
      *out = nullptr;
      // The id may live in memory the creation touches.
      const QbGuid requested = *iid;
      const ClassTableRow* row = table.Find(*clsid);
      if (!row) return QB_DEV_UNKNOWNCLASS;
      try {
        return row->create(requested, out);
      } catch (...) {
        // Nothing may leave the factory: a construction that raised (out
        // of memory, as the runtime exception says) has been unwound.
        *out = nullptr;
        return QB_DEV_NOMEMORY;
      }
    }
    case kFactoryClassName: {
      if (!name) return QB_E_POINTER;
      const ClassTableRow* row = table.Find(*clsid);
      if (!row) return QB_DEV_UNKNOWNCLASS;
      *name = row->name;
      return QB_OK;
    }
    case kFactoryIsKnown:
      return table.Find(*clsid) ? QB_DEV_KNOWNCLASS : QB_DEV_UNKNOWNCLASS;
    default:
      return QB_DEV_UNKNOWNCLASS;
  }
}

QbResult AnswerNewObject(IComponentObject* object, const QbGuid& iid, void** out) {
  QbResult r = object->QueryInterface(iid, out);
  if (QbFailed(r)) {
    *out = nullptr;
    object->Destroy(kDestroyFreesMemory);
  }
  return r;
}

// The section is a few instructions long on either side (a load and an
// increment, or a compare-exchange); a plain spin is enough.
void ModuleSingleton::Lock() const {
  while (locked_.exchange(true, std::memory_order_acquire)) {
  }
}

void ModuleSingleton::Unlock() const { locked_.store(false, std::memory_order_release); }

ComponentObjectRef ModuleSingleton::Acquire() const {
  Lock();
  ObjectBase* instance = instance_.load(std::memory_order_acquire);
  const bool taken = instance && instance->TryAddRef();
  Unlock();
  return taken ? ComponentObjectRef::Adopt(instance) : ComponentObjectRef();
}

bool ModuleSingleton::Claim(ObjectBase* object) {
  ObjectBase* expected = nullptr;
  return instance_.compare_exchange_strong(expected, object, std::memory_order_acq_rel);
}

void ModuleSingleton::Clear(const ObjectBase* object) {
  ObjectBase* expected = const_cast<ObjectBase*>(object);
  Lock();
  instance_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  Unlock();
}

}  // namespace QbIoKyr
