// The group filter bank: the coefficient store's ranges and blocks, the
// bank's positions, step functions and handles, steps and resets through
// handles, and the states that follow their stages through a rebuild.
#include <gtest/gtest.h>

#include <cmath>

#include "drive/ControlElements.h"
#include "drive/FilterBank.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// Runs drives' filter settings through the whole chain: a settings block is filed in the
// coefficient store, its stage is designed, a rebuild lays the stages out in a bank, and a handle
// from that bank steps or resets one stage. Design has to come between filing and stepping,
// because a freshly filed stage only passes its input. Expected outputs are either worked out by
// hand from a pole of 0.8 or taken from a FilterElement stepped beside the bank with the same
// input. The sample time of 0.00025 s is shared by all designs, so both sides get equal
// coefficients.
constexpr double kT = 0.00025;
constexpr double kPi = 3.14159265358979323846;

// Takes low-pass frequency and damping first, then the high-pass pair. The second field, Usage,
// stays 0.
FilterSettingsBlock Settings(uint32_t type, double fL, double dL = 0.0, double fH = 0.0, double dH = 0.0) {
  return FilterSettingsBlock{type, 0, fL, dL, fH, dH};
}

// The low-pass frequency whose type-1 design has a1 = −pole.
double FrequencyOfPole(double pole) { return -std::log(pole) / (2.0 * kPi * kT); }

// Files a drive with the given filters at `slot` and designs its stages, as
// the manager does.
void File(GroupFilterBank& bank, uint64_t slot, std::initializer_list<FilterSettingsBlock> filters) {
  CoefficientStore& store = bank.Store();
  // A failed ASSERT returns from this helper only; the calling test goes on, though it is marked
  // as failed.
  ASSERT_EQ(store.InsertDriveStages(slot, static_cast<uint8_t>(filters.size()), filters.begin()), QB_OK);
  const StageRange range = store.Range(slot);
  // Filing leaves pass coefficients in the store, so without this loop each stage would return its
  // input unchanged.
  for (uint64_t f = 0; f < range.Count; ++f) store.DesignStage(range.First + f, kT);
}

TEST(CoefficientStore, InsertsRangesAndBlocksAtTheirSlot) {
  CoefficientStore store;
  const FilterSettingsBlock a[] = {Settings(1, 100.0), Settings(4, 200.0, 0.7)};
  const FilterSettingsBlock b[] = {Settings(2, 0.0, 0.0, 50.0)};
  const FilterSettingsBlock c[] = {Settings(5, 0.0, 0.0, 300.0, 0.7)};
  ASSERT_EQ(store.InsertDriveStages(0, 2, a), QB_OK);
  ASSERT_EQ(store.InsertDriveStages(1, 1, b), QB_OK);
  EXPECT_EQ(store.LargestFilterCount(), 2);
  // Both addresses are taken while this stage has index 0. After the next insertion it has index
  // 1, and equal addresses then prove that its blocks did not move.
  FilterSettingsBlock* first = store.Settings(0);
  const CoefficientBlock* firstCoefficients = store.Coefficients(0);

  // A drive filed before both: their first stages move up, blocks stay put.
  ASSERT_EQ(store.InsertDriveStages(0, 1, c), QB_OK);
  ASSERT_EQ(store.SlotCount(), 3u);
  ASSERT_EQ(store.StageCount(), 4u);
  // Each pair is count, then first stage. The first stage is the sum of the counts before it: 0,
  // then 1, then 1 + 2 = 3.
  const StageRange expected[] = {{1, 0}, {2, 1}, {1, 3}};
  for (uint64_t s = 0; s < 3; ++s) {
    EXPECT_EQ(store.Range(s).Count, expected[s].Count) << s;
    EXPECT_EQ(store.Range(s).First, expected[s].First) << s;
  }
  EXPECT_EQ(store.Settings(1), first);
  EXPECT_EQ(store.Coefficients(1), firstCoefficients);
  const uint32_t types[] = {5, 1, 4, 2};
  for (uint64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(store.Settings(k)->FilterType, types[k]) << k;
    // Insertion files settings without designing them: B0 = 1 and zeros elsewhere give y = x.
    const CoefficientBlock& fresh = *store.Coefficients(k);
    EXPECT_EQ(fresh.A1, 0.0);
    EXPECT_EQ(fresh.A2, 0.0);
    EXPECT_EQ(fresh.B0, 1.0);
    EXPECT_EQ(fresh.B1, 0.0);
    EXPECT_EQ(fresh.B2, 0.0);
  }

  // Index 2 is now the type 4 filter, which had index 1 before the insertion.
  store.DesignStage(2, kT);
  const FilterCoefficients designed = DesignFilterElement(4, 200.0, 0.7, 0.0, 0.0, kT);
  EXPECT_EQ(store.Coefficients(2)->A1, designed.A1);
  EXPECT_EQ(store.Coefficients(2)->B2, designed.B2);

  // With three slots filed, slot 3 appends, while slot 5 would leave a gap and is refused without
  // changing the count.
  EXPECT_EQ(store.InsertDriveStages(5, 1, c), QbCode(0x98110706));
  EXPECT_EQ(store.SlotCount(), 3u);
  ASSERT_EQ(store.InsertDriveStages(3, 0, nullptr), QB_OK);  // a drive without filters
  // An empty drive still gets a range, starting at the current stage total of 4.
  EXPECT_EQ(store.Range(3).First, 4u);
}

TEST(FilterBank, PassStagesPassTheirInput) {
  GroupFilterBank bank;
  File(bank, 0, {Settings(0, 100.0), Settings(4, 0.0, 0.7)});  // type 0; a zero-frequency design
  FilterBank* b = bank.Rebuild();
  for (uint64_t f = 0; f < 2; ++f) {
    const FilterStageHandle* h = b->StageHandle(0, f);
    ASSERT_NE(h, nullptr);
    // Exact equality holds because a pass stage does no rounding on these values.
    for (double x : {1.0, -2.5, 0.125}) EXPECT_EQ(StepStage(h, x), x) << f;
  }
}

TEST(FilterBank, FirstOrderLowPassStepFromAZeroState) {
  GroupFilterBank bank;
  File(bank, 0, {Settings(1, FrequencyOfPole(0.8))});
  FilterBank* b = bank.Rebuild();
  const FilterStageHandle* h = b->StageHandle(0, 0);
  EXPECT_NEAR(bank.Store().Coefficients(0)->B0, 0.2, 1e-15);
  EXPECT_NEAR(bank.Store().Coefficients(0)->A1, -0.8, 1e-15);
  // With b0 = 0.2 and a1 = -0.8, a constant 1 gives 0.2, then 0.2 + 0.8 * 0.2 = 0.36, then 0.2 +
  // 0.8 * 0.36 = 0.488.
  const double expected[] = {0.2, 0.36, 0.488};
  for (double y : expected) EXPECT_NEAR(StepStage(h, 1.0), y, 1e-14);
  ResetStage(h);
  // Without the reset this step would continue from 0.488 and give 0.5904.
  EXPECT_NEAR(StepStage(h, 1.0), 0.2, 1e-14);
}

TEST(FilterBank, OutputsBelowTheSnapBecomeZero) {
  GroupFilterBank bank;
  File(bank, 0, {Settings(0, 0.0), Settings(1, FrequencyOfPole(0.8))});
  FilterBank* b = bank.Rebuild();
  // The snap applies to pass stages too. These three inputs place its limit above 1.9e-12 and at
  // most at 2e-12.
  EXPECT_EQ(b->Step(0, 1e-13), 0.0);
  EXPECT_EQ(b->Step(0, -1.9e-12), 0.0);
  EXPECT_EQ(b->Step(0, 2e-12), 2e-12);
  EXPECT_EQ(b->Step(1, 5e-13), 0.0);
  // Had the unsnapped 0.2 * 5e-13 = 1e-13 been kept as y1, it would add 8e-14 here, more than the
  // tolerance.
  EXPECT_NEAR(b->Step(1, 1.0), 0.2, 1e-14);  // the snapped y1 was stored as 0
}

TEST(FilterBank, StagesSitAtFTimesSlotPlusFilter) {
  GroupFilterBank bank;
  File(bank, 0, {Settings(1, 100.0), Settings(1, 200.0)});
  File(bank, 1, {Settings(1, FrequencyOfPole(0.8))});
  FilterBank* b = bank.Rebuild();
  // F is the largest filter count of any drive, here 2. The second drive has one filter but still
  // takes two positions, which makes four for three filters.
  ASSERT_EQ(b->FilterCount(), 2);
  ASSERT_EQ(b->SlotCount(), 2u);
  ASSERT_EQ(b->StageCount(), 4u);
  EXPECT_EQ(b->SlotStageCount(0), 2);
  EXPECT_EQ(b->SlotStageCount(1), 1);
  for (uint64_t s = 0; s < 2; ++s)
    for (uint64_t f = 0; f < 2; ++f) {
      const FilterStageHandle* h = b->StageHandle(s, f);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->Index, 2 * s + f);
      EXPECT_EQ(h->Bank, b);
    }
  EXPECT_NEAR(StepStage(b->StageHandle(1, 0), 1.0), 0.2, 1e-14);  // the second drive's stage is 2
  EXPECT_EQ(StepStage(b->StageHandle(1, 1), 3.0), 3.0);           // its f = 1 passes
  EXPECT_EQ(b->StageHandle(2, 0), nullptr);
  // The filter index is checked by itself: 2 * 0 + 2 = 2 is a position in the bank, but it belongs
  // to the second drive.
  EXPECT_EQ(b->StageHandle(0, 2), nullptr);
  EXPECT_EQ(b->StageHandle(7, 1), nullptr);

  const StageRange tooLong{3, 0};
  // Three stages do not fit into the two positions of a slot; the next call fails on slot 2, as
  // only slots 0 and 1 exist.
  EXPECT_EQ(b->AssignSlot(tooLong, 0), QbCode(0x98110706));
  EXPECT_EQ(b->AssignSlot(StageRange{1, 2}, 2), QbCode(0x98110706));
}

TEST(FilterBank, AHandleWithoutABankPassesAndResetsNothing) {
  const FilterStageHandle own{0, nullptr};
  EXPECT_EQ(StepStage(&own, 1.5), 1.5);
  ResetStage(&own);
  EXPECT_EQ(StepStage(nullptr, -1.5), -1.5);
  GroupFilterBank empty;
  EXPECT_EQ(empty.Current(), nullptr);
  // An empty store still rebuilds to a bank, one with no stages, so the result can be used without
  // a null check here.
  FilterBank* b = empty.Rebuild();
  EXPECT_EQ(b->StageCount(), 0u);
  EXPECT_EQ(b->StageHandle(0, 0), nullptr);
}

// Steps a FilterElement of the same settings beside the bank's stage.
struct ReferenceStage {
  FilterElement element;
  explicit ReferenceStage(const FilterSettingsBlock& settings) {
    element.SetSampleTime(kT);
    element.SetSettings(settings);
  }
};

TEST(FilterBank, SecondOrderStagesStepLikeTheFilterElement) {
  const FilterSettingsBlock settings[] = {Settings(4, 300.0, 0.5), Settings(5, 0.0, 0.0, 200.0, 0.7),
                                          Settings(6, 300.0, 0.5, 500.0, 0.1), Settings(3, 100.0, 0.0, 300.0),
                                          Settings(2, 0.0, 0.0, 40.0)};
  for (const FilterSettingsBlock& s : settings) {
    GroupFilterBank bank;
    File(bank, 0, {s});
    const FilterStageHandle* h = bank.Rebuild()->StageHandle(0, 0);
    ReferenceStage reference(s);
    for (int k = 0; k < 50; ++k) {
      // The sine with an offset keeps the state changing, so a wrong delay term shows up within
      // the 50 steps.
      const double x = std::sin(0.3 * k) + 0.5;
      EXPECT_DOUBLE_EQ(StepStage(h, x), reference.element.Step(x)) << s.FilterType << " " << k;
    }
  }
}

TEST(FilterBank, StatesFollowTheirStagesThroughARenumbering) {
  GroupFilterBank bank;
  const FilterSettingsBlock a = Settings(4, 300.0, 0.5);
  const FilterSettingsBlock b = Settings(1, 150.0);
  File(bank, 0, {a});
  File(bank, 1, {b, a});
  FilterBank* first = bank.Rebuild();
  // These elements are never reset, so they carry the history that the bank's states must still
  // have after the rebuild.
  ReferenceStage refA(a), refB0(b), refB1(a);
  // The first and third stage have equal settings. Only their different inputs, x and 2x, would
  // reveal states that were swapped.
  for (int k = 0; k < 10; ++k) {
    const double x = 0.1 * k;
    EXPECT_DOUBLE_EQ(StepStage(first->StageHandle(0, 0), x), refA.element.Step(x));
    EXPECT_DOUBLE_EQ(StepStage(first->StageHandle(1, 0), -x), refB0.element.Step(-x));
    EXPECT_DOUBLE_EQ(StepStage(first->StageHandle(1, 1), 2 * x), refB1.element.Step(2 * x));
  }
  // A drive with three filters filed before both: F and every position change.
  File(bank, 0, {Settings(1, 10.0), Settings(1, 20.0), Settings(1, 30.0)});
  // F grows from 2 to 3, so the old positions 0, 2 and 3 become 3, 6 and 7. States copied by
  // position would land in the wrong stages.
  FilterBank* second = bank.Rebuild();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->FilterCount(), 3);
  EXPECT_EQ(bank.Current(), second);
  EXPECT_EQ(bank.BuildCount(), 2u);
  for (int k = 10; k < 20; ++k) {
    const double x = 0.1 * k;
    EXPECT_DOUBLE_EQ(StepStage(second->StageHandle(1, 0), x), refA.element.Step(x)) << k;
    EXPECT_DOUBLE_EQ(StepStage(second->StageHandle(2, 0), -x), refB0.element.Step(-x)) << k;
    EXPECT_DOUBLE_EQ(StepStage(second->StageHandle(2, 1), 2 * x), refB1.element.Step(2 * x)) << k;
  }
  // The new drive's stages start from zero; the replaced bank is still there.
  EXPECT_NEAR(StepStage(second->StageHandle(0, 0), 1.0), bank.Store().Coefficients(0)->B0, 1e-15);
  EXPECT_EQ(first->StageHandle(1, 1)->Bank, first);
}

TEST(FilterBank, ARedesignOfAnotherTypeChangesTheStepFunction) {
  GroupFilterBank bank;
  File(bank, 0, {Settings(1, 100.0)});
  FilterBank* b = bank.Rebuild();
  // Taken before the redesign and used after it: the handle names a position, and the bank's step
  // function behind it is what changes.
  const FilterStageHandle* h = b->StageHandle(0, 0);
  *bank.Store().Settings(0) = Settings(4, 300.0, 0.5);  // the filter module writes its block in place
  bank.Store().DesignStage(0, kT);
  // The design replaces only the coefficients in the store; the bank picks its step function by
  // type, so it has to be told to choose again.
  b->RefreshStepFunctions(0);
  ResetStage(h);
  ReferenceStage reference(Settings(4, 300.0, 0.5));
  for (int k = 0; k < 20; ++k) EXPECT_DOUBLE_EQ(StepStage(h, 1.0), reference.element.Step(1.0)) << k;
}

TEST(FilterBank, StepsResetsAndDesignsAllocateNothing) {
  GroupFilterBank bank;
  for (uint64_t s = 0; s < 8; ++s) File(bank, s, {Settings(4, 300.0 + s, 0.5), Settings(1, 100.0)});
  FilterBank* b = bank.Rebuild();
  // Opened after filing and rebuilding, so that only the cyclic calls are counted.
  qbstandin::AllocationScope scope;
  double sum = 0.0;
  for (int k = 0; k < 1000; ++k) {
    for (uint64_t s = 0; s < 8; ++s)
      for (uint64_t f = 0; f < 2; ++f) sum += StepStage(b->StageHandle(s, f), std::cos(0.01 * k));
    if (k % 100 == 0) {
      // k is a multiple of 100 here, so k % 8 gives 0 or 4, and k % 16 below gives 0, 4, 8 or 12.
      ResetStage(b->StageHandle(k % 8, 0));
      bank.Store().DesignStage(k % 16, kT);
      b->RefreshStepFunctions(k % 8);
    }
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
