// A stand-in runtime with a processing unit registered under its id, under
// which parts and tracks are made in INIT as the runtime makes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DriverFakes.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "track/KyrTrack.h"
#include "track/Part.h"

namespace leastparttest {

using namespace QbIoKyr;
using namespace drivertest;

inline constexpr uint32_t kUnitId = 0x03020001u;
inline constexpr uint32_t kPartId = 0x03030001u;
inline constexpr uint32_t kTrackId = 0x03040001u;

class LeastTrackModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = NewComponentObject<FakeUnit>();
    unit->AddRef();
    unit->SetObjectName("Kyr1_ProcessingUnit");
    unit->logger = &unitLogger;
    ASSERT_EQ(runtime.server.AddObject(kUnitId, static_cast<IComponentObject*>(unit)), QB_OK);
  }
  void TearDown() override {
    runtime.server.RemoveObject(kUnitId);
    EXPECT_EQ(unit->Release(), 0u);
  }

  template <typename T>
  T* Make(uint32_t id, const char* name, uint32_t parentId = kUnitId) {
    T* object = NewComponentObject<T>();
    object->AddRef();
    object->SetObjectId(id);
    object->SetObjectName(name);
    object->SetParentId(parentId);
    return object;
  }

  template <typename T>
  QbResult MoveTo(T* object, uint32_t state) {
    return object->SetObjState(state, &runtime.server, nullptr);
  }

  // The ids and first text arguments of the runtime events reported so far.
  std::vector<std::pair<uint32_t, std::string>> Events() const {
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      found.emplace_back(e.id, e.arguments.empty() ? std::string() : e.arguments[0]);
    return found;
  }

  qbstandin::Runtime runtime;
  NullObjectLogger unitLogger;
  FakeUnit* unit = nullptr;
};

}  // namespace leastparttest
