// The request queue of a module and the drive link's push: the capacity,
// the race for the last slot, the two curves and the direction sign.
#include <gtest/gtest.h>

#include <vector>

#include "signals/drive/DriveFixtures.h"

namespace drivetest {
namespace {

// A queue over exactly capacity entries, so that ASan sees any access past
// them.
struct QueueFixture {
  explicit QueueFixture(uint32_t capacity) : entries(capacity), queue{capacity, {0}, entries.data()} {}
  std::vector<MoverRequest> entries;
  ModuleRequestQueue queue;
};

TEST(RequestQueue, NinePushesIntoEightPlacesKeepTheFirstEight) {
  QueueFixture fixture(8);
  DriveRecord record{};
  ModuleDrive drive(nullptr, &record, &fixture.queue, 0, 1.0f);
  for (uint32_t i = 0; i < 9; ++i) {
    MoverRequest request = Request(10.0f * i, 1.0f, uint16_t(i));
    EXPECT_EQ(drive.PushMoverRequest(request, 1.0f), i < 8) << i;
  }
  // The ninth is dropped before it raises the count.
  EXPECT_EQ(fixture.queue.count.load(), 8u);
  EXPECT_EQ(fixture.queue.Held(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(fixture.entries[i].moverType, i);
}

// Two tasks that both find seven requests queued both raise the count; the
// one that lands past the capacity drops its request, and readers still
// take only the capacity.
TEST(RequestQueue, TheRaceForTheLastSlotLeavesTheCountAboveTheCapacity) {
  QueueFixture fixture(8);
  fixture.queue.count.store(7);
  MoverRequest* first = fixture.queue.Reserve();
  ASSERT_EQ(first, &fixture.entries[7]);
  // The other task passed the first test before this one raised the count.
  const uint32_t late = fixture.queue.count.fetch_add(1) + 1;
  EXPECT_GT(late, fixture.queue.capacity);
  EXPECT_EQ(fixture.queue.count.load(), 9u);
  EXPECT_EQ(fixture.queue.Held(), 8u);
  EXPECT_EQ(fixture.queue.Reserve(), nullptr);
  EXPECT_EQ(fixture.queue.count.load(), 9u);
  fixture.queue.Clear();
  EXPECT_EQ(fixture.queue.Held(), 0u);
  EXPECT_EQ(fixture.queue.Reserve(), &fixture.entries[0]);
}

TEST(RequestQueue, AModuleWithoutAQueueOrWithoutRoomDropsEveryPush) {
  DriveRecord record{};
  ModuleDrive noQueue(nullptr, &record, nullptr, 0, 1.0f);
  QueueFixture empty(0);
  ModuleDrive noRoom(nullptr, &record, &empty.queue, 0, 1.0f);
  MoverRequest request = Request(10.0f, 1.0f);
  EXPECT_FALSE(noQueue.PushMoverRequest(request, 1.0f));
  EXPECT_FALSE(noRoom.PushMoverRequest(request, 1.0f));
  EXPECT_EQ(empty.queue.count.load(), 0u);
}

// Samples every 10 mm over [0, 100].
std::vector<double> Constant(double value) { return std::vector<double>(11, value); }

TEST(RequestQueue, FactorCurveThenSetValueCurveThenTheSign) {
  const std::vector<double> factorSamples = Constant(2.0);
  const std::vector<double> zeroFactorSamples = Constant(0.0);
  const std::vector<double> addedSamples = Constant(0.5);
  SharedPtr<SampledCurve> factor = MakeSharedSampledCurve(factorSamples.data(), 11, 10.0, SampledCurve::kModeLinear);
  SharedPtr<SampledCurve> zeroFactor =
      MakeSharedSampledCurve(zeroFactorSamples.data(), 11, 10.0, SampledCurve::kModeLinear);
  SharedPtr<SampledCurve> added = MakeSharedSampledCurve(addedSamples.data(), 11, 10.0, SampledCurve::kModeLinear);

  struct Case {
    const char* name;
    SharedPtr<SampledCurve> factorCurve;
    SharedPtr<SampledCurve> setValueCurve;
    float position;
    float setValue;
    float sign;
    float stored;
  };
  const Case cases[] = {
      {"no curves", {}, {}, 50.0f, 1.5f, 1.0f, 1.5f},
      {"sign only", {}, {}, 50.0f, 1.5f, -1.0f, -1.5f},
      // (1.0 x 2.0) + 0.5, not (1.0 + 0.5) x 2.0.
      {"factor first", factor, added, 50.0f, 1.0f, 1.0f, 2.5f},
      {"both and the sign", factor, added, 50.0f, 1.0f, -1.0f, -2.5f},
      {"a zero factor leaves the value", zeroFactor, {}, 50.0f, 1.0f, 1.0f, 1.0f},
      {"outside the curves", factor, added, 150.0f, 1.0f, 1.0f, 1.0f},
      {"set-value curve alone", {}, added, 0.0f, -1.0f, 1.0f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture fixture(2);
    DriveRecord record{};
    ModuleDrive drive(nullptr, &record, &fixture.queue, 0, 1.0f);
    drive.SetCurves(c.setValueCurve, c.factorCurve);
    MoverRequest request = Request(c.position, c.setValue, 6265, 0.25f);
    ASSERT_TRUE(drive.PushMoverRequest(request, c.sign));
    const MoverRequest& stored = fixture.entries[0];
    EXPECT_EQ(stored.moverType, 6265);
    EXPECT_EQ(stored.position, c.position);
    EXPECT_EQ(stored.positionChange, 0.25f);
    EXPECT_FLOAT_EQ(stored.setValue, c.stored);
    // The caller's request keeps the curves' value, without the sign.
    EXPECT_FLOAT_EQ(request.setValue, c.stored * c.sign);
  }
}

TEST(RequestQueue, InsertionSortKeepsTheOrderOfEqualPositions) {
  MoverRequest requests[] = {Request(30.0f, 1.0f, 1), Request(10.0f, 1.0f, 2), Request(30.0f, 1.0f, 3),
                             Request(-5.0f, 1.0f, 4), Request(10.0f, 1.0f, 5)};
  SortRequestsByInsertion(requests, 5);
  const uint16_t order[] = {4, 2, 5, 1, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(requests[i].moverType, order[i]) << i;
  SortRequestsByInsertion(requests, 0);
  SortRequestsByInsertion(requests, 1);
}

}  // namespace
}  // namespace drivetest
