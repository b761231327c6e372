// What the stand-in's runtime objects share as component objects: a fixed
// object id and name, always in OP, no parameters, not renamed or moved by
// callers. Each object keeps its own reference count and QueryInterface.
#pragma once

#include <cstring>

#include "qb/QbInterfaces.h"
#include "server/RefCounted.h"

namespace qbstandin {

class RuntimeObjectBase : public IComponentObject {
 public:
  QbResult GetClassId(QbGuid* out) override { return Put(out, QbGuid{}); }
  QbResult GetObjectId(uint32_t* out) override { return Put(out, objectId_); }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    if (buffer && size) {
      std::strncpy(buffer, name_, size - 1);
      buffer[size - 1] = '\0';
    }
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t) override { return QB_DEV_ACCESS; }
  QbResult SetObjectName(const char*) override { return QB_DEV_ACCESS; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_DEV_ACCESS; }
  QbResult GetObjState(uint32_t* out) override { return Put(out, QB_STATE_OP); }
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult GetParentId(uint32_t* out) override { return Put(out, 0u); }
  QbResult SetParentId(uint32_t) override { return QB_DEV_ACCESS; }
  void Destroy(uint32_t) override {}  // owned by the Runtime, never freed by callers

 protected:
  RuntimeObjectBase(uint32_t objectId = 0, const char* name = "") : objectId_(objectId), name_(name) {}
  // For objects whose id and name are known only once their members exist;
  // the name must live as long as the object.
  void SetIdentity(uint32_t objectId, const char* name) {
    objectId_ = objectId;
    name_ = name;
  }
  ~RuntimeObjectBase() = default;

  template <typename T>
  static QbResult Put(T* out, T value) {
    if (!out) return QB_E_POINTER;
    *out = value;
    return QB_OK;
  }

 private:
  uint32_t objectId_;
  const char* name_;  // not owned
};

// A further interface of a runtime object that forwards reference counting
// and QueryInterface to its owner.
template <typename Owner, typename Interface>
class Facet : public Interface {
 public:
  explicit Facet(Owner* owner) : owner_(owner) {}
  uint32_t AddRef() override { return owner_->refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    return owner_->QueryInterface(iid, out);
  }
  uint32_t Release() override { return owner_->refs.Drop(); }

 protected:
  Owner* owner() const { return owner_; }

 private:
  Owner* owner_;
};

}  // namespace qbstandin
