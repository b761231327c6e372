// A drive-side object for tests of what looks a mover's drive up through
// IDriveLink {05100010}: a component object whose IDriveLink slot 4 hands
// out the object itself (no reference added), as the software drive does.
#pragma once

#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "qb/QbMotion.h"

namespace commontest {

using namespace QbIoKyr;

class FakeDriveLink final : public ObjectBase {
 public:
  FakeDriveLink() : ObjectBase(QbGuid{}) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (out && iid == IID_IDriveLink) return AnswerInterface(&link_, out);
    return ObjectBase::QueryInterface(iid, out);
  }

 private:
  struct Link final : IDriveLink {
    explicit Link(FakeDriveLink& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    QbResult Reserved3() override { return QB_OK; }
    QbResult GetObject(IComponentObject** out) override {
      if (!out) return QB_E_POINTER;
      *out = &owner;
      return QB_OK;
    }
    FakeDriveLink& owner;
  } link_{*this};
};

}  // namespace commontest
