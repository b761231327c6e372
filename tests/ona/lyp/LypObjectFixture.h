// A processing unit of the core in a stand-in runtime, under which LYP
// controllers, base-unit interfaces and peers are made in INIT as the
// runtime makes them, with the runtime's events and traces at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/fakes/UnitWorld.h"
#include "framework/object/ObjectMemory.h"
#include "ona/LypBaseUnitInterface.h"
#include "ona/LypController.h"
#include "ona/Peer.h"

namespace lyptest {

using namespace QbIoKyr;
using Core::QbCom::LypBaseUnitInterface;
using Core::QbCom::LypController;
using Core::QbCom::Peer;

inline constexpr uint32_t kControllerId = 0x03060001u;
inline constexpr uint32_t kInterfaceId = 0x03070001u;

class LypObjectTest : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit("Kyr1");
  }
  void TearDown() override {
    ReleaseObjects();
    UnitWorld::TearDown();
  }

  // Every object made here, last made first, back to INIT and released.
  void ReleaseObjects() {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
      IComponentObject* object = *it;
      uint32_t state = 0;
      object->GetObjState(&state);
      if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(object->Release(), 0u);
    }
    objects_.clear();
  }

  template <typename T>
  T* Make(uint32_t id, const char* name, uint32_t parentId) {
    T* object = NewComponentObject<T>();
    object->AddRef();
    object->SetObjectId(id);
    object->SetObjectName(name);
    object->SetParentId(parentId);
    objects_.push_back(static_cast<IComponentObject*>(object));
    return object;
  }

  // Released by the caller, before TearDown.
  template <typename T>
  void Forget(T* object) {
    std::erase(objects_, static_cast<IComponentObject*>(object));
  }

  // Up to OP through SAFEOP, as the runtime steps.
  QbResult MoveTo(IComponentObject* object, uint32_t state, const void* initList = nullptr) {
    uint32_t current = 0;
    object->GetObjState(&current);
    if (state == QB_STATE_OP && current < QB_STATE_SAFEOP) {
      const QbResult r = object->SetObjState(QB_STATE_SAFEOP, &runtime.server, initList);
      if (QbFailed(r)) return r;
    }
    return object->SetObjState(state, &runtime.server, initList);
  }
  template <typename T>
  QbResult MoveTo(T* object, uint32_t state, const void* initList = nullptr) {
    return MoveTo(static_cast<IComponentObject*>(object), state, initList);
  }

  template <typename T>
  static QbResult Read(T* object, uint32_t pid, void* data, uint32_t& size, uint32_t selector = 0) {
    void* at = data;
    return object->GetObjPara(pid, size, at, selector);
  }
  template <typename T, typename V>
  static QbResult Write(T* object, uint32_t pid, const V& value, uint32_t selector = 0) {
    return object->SetObjPara(pid, sizeof value, &value, selector);
  }

  // The ids and first text arguments of the runtime events so far.
  std::vector<std::pair<uint32_t, std::string>> Events() const {
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      found.emplace_back(e.id, e.arguments.empty() ? std::string() : e.arguments[0]);
    return found;
  }
  std::vector<std::string> Traces() const {
    std::vector<std::string> found;
    for (const auto& t : runtime.server.traces.Snapshot()) found.push_back(t.text);
    return found;
  }
  // The traces that contain `part`.
  std::vector<std::string> TracesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& t : Traces())
      if (t.find(part) != std::string::npos) found.push_back(t);
    return found;
  }

  uint32_t UnitRefs() {
    const uint32_t refs = unit->AddRef() - 1;
    unit->Release();
    return refs;
  }
  template <typename T>
  static uint32_t RefsOf(T* object) {
    const uint32_t refs = object->AddRef() - 1;
    object->Release();
    return refs;
  }

  // The unit in PREOP with a controller registered in PREOP.
  LypController* ControllerInPreop(const char* name = "LypController1") {
    EXPECT_EQ(ToPreop(), QB_OK);
    LypController* controller = Make<LypController>(kControllerId, name, coretest::kUnitId);
    EXPECT_EQ(MoveTo(controller, QB_STATE_PREOP), QB_OK);
    return controller;
  }

 private:
  std::vector<IComponentObject*> objects_;
};

}  // namespace lyptest
