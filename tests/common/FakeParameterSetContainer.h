// A test stand-in for the controller core's parameter-set container: a
// runtime object answering IParameterSet that records every registration
// and unregistration of a member set, of a chosen version, with a chosen
// answer to the registrations.
#pragma once

#include <vector>

#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerInterfaces.h"

namespace motiontest {

using namespace QbIoKyr;

// Registration and unregistration overrides all funnel into Record, which appends one Call to the
// public calls vector and picks the answer. A test sets registrationAnswer, runs the code that
// binds its sets, then reads calls in order. The object keeps no table of registered sets, so it
// accepts duplicates and unregistrations that had no registration before them.
inline constexpr QbGuid kFakeContainerClass = QbMakeGuid("{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}");

class FakeParameterSetContainer final : public ObjectBase, public IParameterSet {
 public:
  enum Kind { General, Encoder, Position, Velocity, Filter, FeedForward };
  struct Call {
    Kind kind;
    bool registration;  // false: unregistration
    // Stored without AddRef, so recording leaves the set's reference count unchanged. An entry can
    // outlive its set; compare the pointer, and dereference it only while the test holds the set.
    IBaseInterface* set;
  };

  explicit FakeParameterSetContainer(ObjectVersion version = kModuleVersion)
      : ObjectBase(kFakeContainerClass, version) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  // Forwards to the ObjectBase count, so references taken through IParameterSet and through the
  // component object keep the same object alive.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // The cast picks the base subobject whose address goes out; the two interfaces sit in
    // different bases.
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IParameterSet) return AnswerInterface(static_cast<IParameterSet*>(this), out);
    return QB_DEV_NOIFACE;
  }

  QbResult GetObject(MoverControllerCore::QbCom::ParameterSet**) override { return QB_E_NOTIMPL; }
  QbResult RegisterFeedForwardParameterSet(IFeedForwardParameterSet* s) override { return Record(FeedForward, true, s); }
  QbResult AddFilterParameterSet(IFilterParameterSet* s) override { return Record(Filter, true, s); }
  QbResult RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet* s) override {
    return Record(Velocity, true, s);
  }
  QbResult RegisterPositionControllerParameterSet(IPositionControllerParameterSet* s) override {
    return Record(Position, true, s);
  }
  QbResult RegisterEncoderParameterSet(IEncoderParameterSet* s) override { return Record(Encoder, true, s); }
  QbResult RegisterGeneralParameterSet(IGeneralParameterSet* s) override { return Record(General, true, s); }
  QbResult UnregisterFeedForwardParameterSet(IFeedForwardParameterSet* s) override {
    return Record(FeedForward, false, s);
  }
  QbResult RemoveFilterParameterSet(IFilterParameterSet* s) override { return Record(Filter, false, s); }
  QbResult UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet* s) override {
    return Record(Velocity, false, s);
  }
  QbResult UnregisterPositionControllerParameterSet(IPositionControllerParameterSet* s) override {
    return Record(Position, false, s);
  }
  QbResult UnregisterEncoderParameterSet(IEncoderParameterSet* s) override { return Record(Encoder, false, s); }
  QbResult UnregisterGeneralParameterSet(IGeneralParameterSet* s) override { return Record(General, false, s); }

  std::vector<Call> calls;
  QbResult registrationAnswer = QB_OK;

 private:
  // Records before answering, so a refused registration is logged too. With registrationAnswer set
  // to QB_E_NOTIMPL, registering and then unregistering encoder set s leaves {Encoder, true, s}
  // and {Encoder, false, s}; the first call answers QB_E_NOTIMPL, the second QB_OK.
  QbResult Record(Kind kind, bool registration, IBaseInterface* set) {
    calls.push_back({kind, registration, set});
    return registration ? registrationAnswer : QB_OK;
  }
};

}  // namespace motiontest
