// The least part's view answers the processing unit's start-up: its modules
// sorted by their order keys, stably and with emptied entries last, and
// whether the keys follow each other without a gap.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/fakes/FakeMotorModule.h"
#include "track/leastpart/LeastTrackModelFixture.h"

namespace partordertest {
namespace {

using namespace leastparttest;

// A module handle whose motor module has an order key.
class KeyedHandle final : public FakeModuleHandle {
 public:
  explicit KeyedHandle(uint32_t key) { module.positionIndex = key; }
  QbResult GetMotorModule(IMotorModule** out) override {
    if (!out) return QB_E_POINTER;
    *out = &module;
    return QB_OK;
  }
  coretest::FakeMotorModule module;
};

class PartOrder : public LeastTrackModelTest {
 protected:
  void SetUp() override {
    LeastTrackModelTest::SetUp();
    part = Make<Core::Part>(kPartId, "Part1");
    ASSERT_EQ(MoveTo(part, QB_STATE_PREOP), QB_OK);
  }
  void TearDown() override {
    EXPECT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
    EXPECT_EQ(part->Release(), 0u);
    LeastTrackModelTest::TearDown();
  }
  // The listed handles in list order; null for an emptied entry.
  std::vector<IModuleHandle*> Listed() {
    std::vector<IModuleHandle*> listed;
    uint32_t count = 0;
    part->GetModuleCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      IModuleHandle* handle = nullptr;
      part->GetModule(i, &handle);
      if (handle) handle->Release();
      listed.push_back(handle);
    }
    return listed;
  }
  PartInterface& View() { return *Core::Part::ViewOf(part); }
  // A handle that outlives the part's references to it.
  KeyedHandle* Add(uint32_t key) {
    handles.push_back(std::make_unique<KeyedHandle>(key));
    EXPECT_EQ(part->AddModule(handles.back().get()), QB_OK);
    return handles.back().get();
  }

  std::vector<std::unique_ptr<KeyedHandle>> handles;
  Core::Part* part = nullptr;
};

TEST_F(PartOrder, SortsByOrderKeyKeepingEqualKeysInTheirOrderAndEmptiedEntriesLast) {
  KeyedHandle* third = Add(3);
  KeyedHandle* first = Add(1);
  KeyedHandle* gone = Add(0);
  KeyedHandle* secondA = Add(2);
  KeyedHandle* secondB = Add(2);
  ASSERT_EQ(part->RemoveModule(gone), QB_OK);
  View().SortModules();
  EXPECT_EQ(Listed(), (std::vector<IModuleHandle*>{first, secondA, secondB, third, nullptr}));
}

TEST_F(PartOrder, KeysMustFollowEachOtherWithoutAGap) {
  struct Case {
    std::vector<uint32_t> keys;
    bool consistent;
  };
  const Case cases[] = {
      {{}, true}, {{7}, true}, {{4, 2, 3}, true}, {{1, 2, 4}, false}, {{1, 2, 2}, false}, {{5, 1}, false}};
  for (const Case& c : cases) {
    std::vector<KeyedHandle*> added;
    for (uint32_t key : c.keys) added.push_back(Add(key));
    View().SortModules();
    EXPECT_EQ(View().CheckModuleOrder(), c.consistent) << ::testing::PrintToString(c.keys);
    for (KeyedHandle* h : added) part->RemoveModule(h);
    // Emptied entries count for nothing.
    EXPECT_TRUE(View().CheckModuleOrder());
    ASSERT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
    ASSERT_EQ(MoveTo(part, QB_STATE_PREOP), QB_OK);
  }
}

}  // namespace
}  // namespace partordertest
