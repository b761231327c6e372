// The configuration block's defaults and derived cycle values, and the noise
// record's defaults and reseed rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/KyrConfigBlock.h"
#include "core/NoiseRecord.h"
#include "qb/QbOsSysControl.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Pins the values that a fresh configuration block and noise record start with, and the rules by
// which they change. The block derives a cycle rate and a report cycle count from its cycle time
// and report period, so the tests set one of these and read back the derived values. The noise
// tests run under a clock that the fixture holds still, which lets a seed drawn from the tick
// count be worked out in advance. Call order counts there, because a draw moves later seeds on by
// a fixed step.
TEST(KyrConfigBlock, DefaultsOfEveryField) {
  const KyrConfigBlock c;
  EXPECT_EQ(c.AuxTaskMode, 0u);
  EXPECT_EQ(c.MagnetPlateType, 0u);
  EXPECT_EQ(c.MoverType, 1u);
  EXPECT_EQ(c.MessageSinkKind, 1u);
  EXPECT_EQ(c.MoverSortOrder, 1u);
  EXPECT_EQ(c.OperationMode, 0u);
  EXPECT_EQ(c.CorrectionCurveMode, 1u);
  EXPECT_EQ(c.Pid308028C, 3u);
  EXPECT_EQ(c.DumpWriterFallbackMode, 0u);
  EXPECT_EQ(c.TeachingAssignmentMode, 0u);
  EXPECT_EQ(c.ExpectedMoverCount, 0u);
  EXPECT_EQ(c.Pid30802F1, 0u);
  EXPECT_EQ(c.DetectionTimeLimit, 10u);
  EXPECT_EQ(c.TeachingFileNumber, 0u);
  EXPECT_EQ(c.DebugMessagesEnabled, 0);
  EXPECT_EQ(c.CyclicModuleDataRefresh, 1);
  EXPECT_EQ(c.OnaEnabled, 0);
  EXPECT_EQ(c.OnaLegacy, 0);
  EXPECT_EQ(c.IsAbortOnTeachingWarningsEnabled, 1);
  EXPECT_EQ(c.DumpEnabled, 0);
  EXPECT_EQ(c.DumpReason1 | c.DumpReason2 | c.DumpReason3 | c.DumpReason4 | c.DumpReason5, 0);
  EXPECT_EQ(c.AuxTaskPresent, 0);
  EXPECT_EQ(c.Pid30802B1, 0);
  EXPECT_EQ(c.CycleTimeWarningOff, 0);
  EXPECT_EQ(c.SecondCorrectionCurves, 0);
  EXPECT_EQ(c.LegacySwitch95, 1);
  EXPECT_EQ(c.LegacySwitch96, 1);
  EXPECT_EQ(c.Pid3080283, 0);
  EXPECT_EQ(c.LegacySwitch77, 1);
  EXPECT_EQ(c.Pid97, 0);
  EXPECT_EQ(c.PartResetEnabled, 0);
  EXPECT_EQ(c.Pid92, 0);
  EXPECT_EQ(c.LegacySwitch52, 1);
  EXPECT_EQ(c.TableStatusRecordsEnabled, 0);
  EXPECT_EQ(c.TeachingDigestCheck, 0);
  EXPECT_EQ(c.TeachingEnabled, 1);
  EXPECT_EQ(c.NoIoRequested, 0);
  EXPECT_EQ(c.LegacyCommutationValue1, 0.0f);
  EXPECT_EQ(c.LegacyCommutationValue2, 0.0f);
  EXPECT_EQ(c.StartupReportPeriod, 5.0f);
  EXPECT_EQ(c.MoverWidth, 0.0);
  for (uint8_t b : c.TeachingDigest) EXPECT_EQ(b, 0);
  EXPECT_EQ(c.Commutation.Setting1, 3);
  EXPECT_EQ(c.Commutation.Setting2, 4);
  EXPECT_EQ(c.Commutation.Setting3, 6);
  EXPECT_EQ(c.Commutation.Setting4, 32.0f);
  EXPECT_EQ(c.Commutation.Setting5, 48.0f);
  EXPECT_EQ(c.Commutation.Setting6, 0.0f);
  EXPECT_EQ(c.Commutation.Setting7, 0.0f);
  EXPECT_EQ(c.Commutation.Setting8, 3.0f);
  EXPECT_EQ(c.Commutation.Setting9, 0.0f);
  // The next three values belong together: the rate is 1,000,000 / 250 = 4000, and the report
  // count is the period times the rate, 5.0 * 4000 = 20000.
  EXPECT_EQ(c.CycleTime, 250u);
  EXPECT_EQ(c.CyclesPerSecond, 4000.0f);
  EXPECT_EQ(c.StartupReportCycles, 20000u);
}

// Apart from the dump reasons 5 and 4, which must be adjacent, the block's fields are compared by
// relative order, so padding or a field put between two of them does not fail the test.
TEST(KyrConfigBlock, FieldsKeepTheirOrder) {
  // The five dump reasons sit in the order 1, 2, 3, 5, 4.
  EXPECT_LT(offsetof(KyrConfigBlock, DumpReason3), offsetof(KyrConfigBlock, DumpReason5));
  EXPECT_LT(offsetof(KyrConfigBlock, DumpReason5), offsetof(KyrConfigBlock, DumpReason4));
  EXPECT_EQ(offsetof(KyrConfigBlock, DumpReason4), offsetof(KyrConfigBlock, DumpReason5) + 1);
  EXPECT_LT(offsetof(KyrConfigBlock, AuxTaskMode), offsetof(KyrConfigBlock, MagnetPlateType));
  EXPECT_LT(offsetof(KyrConfigBlock, MagnetPlateType), offsetof(KyrConfigBlock, MoverType));
  EXPECT_LT(offsetof(KyrConfigBlock, TeachingFileNumber), offsetof(KyrConfigBlock, DebugMessagesEnabled));
  EXPECT_LT(offsetof(KyrConfigBlock, NoIoRequested), offsetof(KyrConfigBlock, LegacyCommutationValue1));
  EXPECT_LT(offsetof(KyrConfigBlock, StartupReportPeriod), offsetof(KyrConfigBlock, MoverWidth));
  EXPECT_LT(offsetof(KyrConfigBlock, TeachingDigest), offsetof(KyrConfigBlock, Commutation));
  EXPECT_LT(offsetof(KyrConfigBlock, Commutation), offsetof(KyrConfigBlock, CycleTime));
  EXPECT_LT(offsetof(KyrConfigBlock, CyclesPerSecond), offsetof(KyrConfigBlock, StartupReportCycles));
  // From offset 8 on the settings are four bytes apart: Setting6 is at 8 + 2 * 4 = 16 and Setting9
  // at 8 + 5 * 4 = 28.
  EXPECT_EQ(offsetof(CommutationRecord, Setting4), 8u);
  EXPECT_EQ(offsetof(CommutationRecord, Setting6), 16u);
  EXPECT_EQ(offsetof(CommutationRecord, Setting9), 28u);
}

// SetCycleTime works with the report period already held, so the count follows the rate: 5 * 2000
// = 10000.
TEST(KyrConfigBlock, CycleTimeChangesTheTwoDerivedValues) {
  KyrConfigBlock c;
  c.SetCycleTime(500);
  EXPECT_EQ(c.CycleTime, 500u);
  EXPECT_EQ(c.CyclesPerSecond, 2000.0f);
  EXPECT_EQ(c.StartupReportCycles, 10000u);
  c.SetCycleTime(0);  // no rate: kept
  EXPECT_EQ(c.CycleTime, 500u);
  EXPECT_EQ(c.CyclesPerSecond, 2000.0f);
}

// The count is the period times the rate, cut to a whole number: 2 * 4000 = 8000. A period of zero
// is legal and gives a count of zero.
TEST(KyrConfigBlock, AReportPeriodIsCountedAtTheCurrentRate) {
  KyrConfigBlock c;
  ASSERT_TRUE(c.AcceptsStartupReportPeriod(2.0f));
  c.SetStartupReportPeriod(2.0f);
  EXPECT_EQ(c.StartupReportCycles, 8000u);
  c.SetStartupReportPeriod(0.0f);
  EXPECT_EQ(c.StartupReportCycles, 0u);
  c.SetStartupReportPeriod(0.3f);
  EXPECT_EQ(c.StartupReportCycles, static_cast<uint32_t>(4000.0f * 0.3f));
}

// The limit depends on the rate: at 4000 per second, 1.0e7 would be 4e10 cycles, above the
// 4294967295 that a uint32_t holds. -0.0001 is refused for its sign, although cut to a whole
// number it would be 0.
TEST(KyrConfigBlock, PeriodsWithoutAU32CycleCountAreNotAccepted) {
  const KyrConfigBlock c;
  const float refused[] = {-1.0f, -0.0001f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           1.0e7f, std::numeric_limits<float>::max()};
  for (float s : refused) EXPECT_FALSE(c.AcceptsStartupReportPeriod(s)) << s;
  EXPECT_TRUE(c.AcceptsStartupReportPeriod(0.0f));
  EXPECT_TRUE(c.AcceptsStartupReportPeriod(1.0e6f));  // 4e9 cycles still fit
}

// A period that was acceptable when set can outgrow the count when the cycle time changes later.
// SetCycleTime then holds the count at 4294967295 instead of letting it wrap to a small number.
TEST(KyrConfigBlock, AFasterCycleHoldsTheCountAtItsLargestValue) {
  KyrConfigBlock c;
  c.SetStartupReportPeriod(1.0e6f);  // 4e9 cycles at 4000 per second
  c.SetCycleTime(125);               // 8e9 would not fit
  EXPECT_EQ(c.StartupReportCycles, std::numeric_limits<uint32_t>::max());
}

uint64_t ReadClock(void* context) { return *static_cast<uint64_t*>(context); }

class NoiseRecordTest : public ::testing::Test {
 protected:
  // The clock is given the address of a fixture field, so TearDown has to take it back before the
  // fixture is gone.
  void SetUp() override { QbStandInSetClock(ReadClock, ReadClock, &ticks); }
  void TearDown() override { QbStandInSetClock(nullptr, nullptr, nullptr); }
  // The high word is 7 and the low word 0x1000. The seeds expected below start from 0x1000, so the
  // high word must not enter them.
  uint64_t ticks = 0x0000'0007'0000'1000ull;
};

TEST_F(NoiseRecordTest, AMadeRecordIsZeroWithAFixedGeneratorAtSeedZero) {
  NoiseRecord r;
  EXPECT_EQ(r.Spacing, 0.0);
  EXPECT_EQ(r.StartPosition, 0.0);
  EXPECT_EQ(r.JitterRange, 0.0);
  EXPECT_EQ(r.SpacingNoise, 0.0);
  EXPECT_EQ(r.Seed, 0u);
  EXPECT_EQ(r.Shortcut | r.JitterEnabled | r.PlacementNoiseEnabled, 0);
  EXPECT_EQ(r.IdGenerationMode, 1u);
  EXPECT_EQ(r.PlacementMode, 0u);
  EXPECT_EQ(r.FixedSeed(), 1u);
  EXPECT_EQ(r.LastSeed(), 0u);
  EXPECT_EQ(offsetof(NoiseRecord, Seed), 32u);
  EXPECT_EQ(offsetof(NoiseRecord, Shortcut), 36u);
  EXPECT_EQ(offsetof(NoiseRecord, IdGenerationMode), 40u);
  EXPECT_EQ(offsetof(NoiseRecord, Generator), 48u);
}

// SetDefaults also clears the fixed-seed flag and draws a seed, the low tick word plus one offset
// step. No number is taken afterwards, so the generator's state is still the seed itself.
TEST_F(NoiseRecordTest, DefaultsAndAGeneratorSeededFromTheTickCount) {
  NoiseRecord r;
  r.SetDefaults();
  EXPECT_EQ(r.Spacing, 60.0);
  EXPECT_EQ(r.StartPosition, 40.0);
  EXPECT_EQ(r.JitterRange, 0.02);
  EXPECT_EQ(r.SpacingNoise, 10.0);
  EXPECT_EQ(r.JitterEnabled, 1);
  EXPECT_EQ(r.PlacementNoiseEnabled, 1);
  EXPECT_EQ(r.Shortcut, 0);
  EXPECT_EQ(r.IdGenerationMode, 1u);
  EXPECT_EQ(r.PlacementMode, 0u);
  EXPECT_EQ(r.FixedSeed(), 0u);
  EXPECT_EQ(r.LastSeed(), 0x1000u + Random::kSeedOffsetStep);
  EXPECT_EQ(r.Generator.state, r.LastSeed());
}

// Setting the flag loads the written seed into the generator, and Reseed loads it again while the
// flag is set, so the same two numbers come back.
TEST_F(NoiseRecordTest, AFixedSeedRepeatsTheSequenceFromTheWrittenSeed) {
  NoiseRecord r;
  r.SetDefaults();
  r.SetSeed(1234);
  EXPECT_EQ(r.LastSeed(), 1234u);
  r.SetFixedSeed(1);
  EXPECT_EQ(r.Generator.state, 1234u);
  const uint16_t first = r.Generator.Next15();
  const uint16_t second = r.Generator.Next15();
  r.Reseed();
  EXPECT_EQ(r.Generator.Next15(), first);
  EXPECT_EQ(r.Generator.Next15(), second);
}

// With the clock at rest the seeds differ by the offset step alone: SetDefaults draws with one
// step, SetFixedSeed(0) with two and Reseed with three. SetSeed in between uses up no step.
TEST_F(NoiseRecordTest, ClearingTheFlagDrawsNewSeedsThatMoveOnWithEachReseed) {
  NoiseRecord r;
  r.SetDefaults();  // the first draw from the tick count
  r.SetSeed(99);
  r.SetFixedSeed(0);
  EXPECT_EQ(r.LastSeed(), 0x1000u + 2 * Random::kSeedOffsetStep);
  r.Reseed();
  EXPECT_EQ(r.LastSeed(), 0x1000u + 3 * Random::kSeedOffsetStep);
  EXPECT_EQ(r.Seed, 99u);  // the record keeps the written seed
}

}  // namespace
}  // namespace coretest
