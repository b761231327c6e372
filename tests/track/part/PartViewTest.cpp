// The part's side of the processing core's part view, as far as it stands:
// its ids, its place in the unit's list and the state sources that the I/O
// processing units hand it.
#include <gtest/gtest.h>

#include "core/StateCounter8.h"
#include "framework/object/ObjectMemory.h"
#include "track/Part.h"

namespace {

using namespace QbIoKyr;

class PartViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    part = NewComponentObject<Core::Part>();
    part->AddRef();
  }
  void TearDown() override { EXPECT_EQ(part->Release(), 0u); }

  Core::Part* part = nullptr;
};

TEST_F(PartViewTest, ItsViewIsThePartItself) {
  PartInterface* view = Core::Part::ViewOf(part);
  ASSERT_EQ(view, static_cast<PartInterface*>(part));
  EXPECT_EQ(Core::Part::ViewOf(nullptr), nullptr);
  ASSERT_EQ(part->SetObjectId(0x05000007), QB_OK);
  EXPECT_EQ(view->GetPartId(), 0x05000007u);
  EXPECT_EQ(view->GetSecondaryKey(), nullptr);
  view->SetGlobalNumber(3);
  EXPECT_EQ(view->GetGlobalNumber(), 3u);
}

TEST_F(PartViewTest, StateSourcesAreKeptInTheOrderGivenAndNullIsIgnored) {
  StateCounter8 lineA;
  StateCounter8 lineB;
  PartInterface* view = Core::Part::ViewOf(part);
  view->AddStateSource(&lineA);
  view->AddStateSource(nullptr);
  view->AddStateSource(&lineB);
  ASSERT_EQ(part->StateSources().Size(), 2u);
  EXPECT_EQ(part->StateSources()[0], &lineA);
  EXPECT_EQ(part->StateSources()[1], &lineB);
}

}  // namespace
