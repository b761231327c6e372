// A part for the tests of control areas and part blocks: a component object
// that answers IPart, keeps the areas that register with it and searches
// them in registration order as a part does, and hands out a view of itself
// that a processing unit files and a part block resolves. A switch makes it
// refuse areas.
#pragma once

#include <vector>

#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "core/TrackModelInterfaces.h"
#include "track/ControlArea.h"
#include "track/InfoProviderRegistry.h"
#include "track/PartBlock.h"
#include "track/TrackInterfaces.h"
#include "common/FakeBlockPartView.h"

namespace tracktest {

using namespace QbIoKyr;

// Keeps a list of control areas and answers position lookups by asking each area's resolved object
// whether it contains the position. AddControlArea takes a reference that RemoveControlArea gives
// back, leaving a null slot behind, so code walking the list has to skip nulls. The embedded view
// carries the part id and is reached through GetObject.
inline constexpr QbGuid kFakePartClass = QbMakeGuid("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

using FakePartView = commontest::FakeBlockPartView;

class FakePart final : public ObjectBase, public IPart {
 public:
  explicit FakePart(uint32_t partId = 0) : ObjectBase(kFakePartClass) { view.partId = partId; }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IPart) return AnswerInterface(static_cast<IPart*>(this), out);
    return QB_DEV_NOIFACE;
  }

  // Hands out the address of a member and adds no reference, so the view is valid only while this
  // part lives.
  QbResult GetObject(PartInterface** out) override {
    if (!out) return QB_E_POINTER;
    *out = &view;
    return QB_OK;
  }
  QbResult GetModule(uint32_t, IModuleHandle**) override { return QB_E_NOTIMPL; }
  QbResult GetModuleCount(uint32_t* out) override {
    *out = 0;
    return QB_OK;
  }
  QbResult FindControlArea(double position, IControlArea** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // The answer when no area matches and each one resolved, an empty list included.
    QbResult result = QB_S_IGNORED;
    for (IControlArea* area : areas) {
      if (!area) continue;
      Core::ControlArea* object = nullptr;
      if (QbFailed(area->GetObject(&object)) || !object) {
        // An area that can't be resolved does not end the search, it only changes the answer for a
        // miss. A broken area followed by one that contains the position still gives QB_OK; the
        // broken one alone gives QB_DEV_INVALIDSTATE.
        result = QB_DEV_INVALIDSTATE;
        continue;
      }
      if (object->Contains(position)) {
        // The caller receives its own reference and must release it. Where areas overlap, the one
        // registered first wins.
        area->AddRef();
        *out = area;
        return QB_OK;
      }
    }
    return result;
  }
  QbResult AddControlArea(IControlArea* area) override {
    if (!area) return QB_E_POINTER;
    if (refuseAreas) return QB_DEV_INVALIDSTATE;
    area->AddRef();
    areas.push_back(area);
    return QB_OK;
  }
  QbResult AddModule(IModuleHandle*) override { return QB_E_NOTIMPL; }
  QbResult RemoveControlArea(IControlArea* area) override {
    if (!area) return QB_E_POINTER;
    // Areas are matched by component object as well as by pointer, so another interface pointer of
    // the same area still finds it. The reference obtained here is released on both ways out of
    // the search.
    IComponentObject* object = ComponentObjectOf(area);
    for (IControlArea*& held : areas) {
      if (!held) continue;
      IComponentObject* heldObject = ComponentObjectOf(held);
      const bool same = held == area || heldObject == object;
      if (heldObject) heldObject->Release();
      if (!same) continue;
      held->Release();
      // The slot is cleared, not erased, so later areas keep their index. After adding A and B and
      // removing A, areas has size 2 and HeldAreas answers 1. An area added twice loses only its
      // first entry per call.
      held = nullptr;
      if (object) object->Release();
      return QB_OK;
    }
    if (object) object->Release();
    return QB_DEV_NONAME;
  }
  QbResult RemoveModule(IModuleHandle*) override { return QB_E_NOTIMPL; }

  uint32_t HeldAreas() const {
    uint32_t n = 0;
    for (IControlArea* area : areas) n += area != nullptr;
    return n;
  }

  FakePartView view;
  std::vector<IControlArea*> areas;
  bool refuseAreas = false;
};

}  // namespace tracktest
