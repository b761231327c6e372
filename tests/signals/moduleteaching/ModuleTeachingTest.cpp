// The teaching operations of real modules of each family: the encoder's
// standstill run through its sensor step with truncated means, the hall
// runs by value, the teaching data sizes per type, export and reset, the
// range the revision and the configuration select, the checks' messages
// through the module's report logger, the newer generation's answers, and
// every operation without an allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TeachingPlant.h"
#include "framework/util/StreamWriter.h"
#include "modules/ModuleClasses.h"

namespace moduleteachingtest {
namespace {

using moduletest::ModuleTest;
using Core::QbCom::kTeachingModeMovement;
using Core::QbCom::kTeachingModeStandstill;

constexpr uint16_t kValid = ModuleStatus::TeachingValid;
constexpr uint16_t kRunning = ModuleStatus::TeachingRunning;

// What ExportTeachingData writes into a fresh buffer.
std::vector<uint8_t> Exported(IMotorModule* module) {
  // 2048 bytes hold the largest set used here, 1080 bytes. The buffer is then cut to the writer's
  // position, so an empty result means that the module wrote nothing at all.
  std::vector<uint8_t> buffer(2048, 0xEE);
  StreamWriter writer(buffer.data(), uint32_t(buffer.size()));
  module->ExportTeachingData(&writer);
  buffer.resize(size_t(writer.GetPosition()));
  return buffer;
}

template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  // Copies the values in the machine's own memory layout. Comparing this with an export therefore
  // requires the export to be the plain values, without a header or conversion.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The whole text is compared, so bounds must be given exactly as they are printed, with six
// decimals.
std::string OutOfRange(const char* module, const char* bounds) {
  return std::string("Some teaching values of KYR module ") + module + " are not in the expected range (" + bounds +
         ").";
}

class ModuleTeaching : public ModuleTest {};

TEST_F(ModuleTeaching, EncoderStandstillRunTakesTruncatedMeansThroughTheSensorStep) {
  TeachingPlant plant({{2, 0x03020001, "Seg 1"}});
  PlantModule& m = plant[0];
  EXPECT_TRUE(m->SupportsTeachingMode(kTeachingModeStandstill));
  EXPECT_FALSE(m->SupportsTeachingMode(kTeachingModeMovement));
  // 32 references of two bytes each. The valid size stays 0 until the module is taught, while the
  // data size is fixed by the type.
  EXPECT_EQ(m->GetTeachingDataSize(), 64u);
  EXPECT_EQ(m->GetValidTeachingDataSize(), 0u);

  m->StartTeaching();
  EXPECT_TRUE(m->IsTeachingRunning());
  EXPECT_FALSE(m->IsTeachingValid());
  // Step gives channel i the value v + i, so after three cycles channel 0 has the sum -10 - 11 -
  // 13 = -34 and channel i has -34 + 3i.
  for (int16_t v : {-10, -11, -13}) m.Step(v);
  m->FinishTeaching();
  EXPECT_FALSE(m->IsTeachingRunning());
  EXPECT_TRUE(m->IsTeachingValid());
  EXPECT_EQ(m->GetValidTeachingDataSize(), 64u);

  std::vector<int16_t> expected(32);
  // Integer division drops the fraction: -34 / 3 gives -11 and -31 / 3 gives -10. Rounding down
  // would give -12 and -11, so the negative sums tell the two apart.
  for (int i = 0; i < 32; ++i) expected[i] = int16_t((-34 + 3 * i) / 3);  // toward zero
  EXPECT_EQ(expected[0], -11);
  EXPECT_EQ(expected[1], -10);
  EXPECT_EQ(Exported(m.Motor()), BytesOf(expected));
  // From now on the references are subtracted.
  m.Step(100);
  // Subtracting a negative reference raises the value: 100 - (-11) = 111. For channel 31 the
  // reference is 59 / 3 = 19, so 131 becomes 112.
  EXPECT_EQ(m.corrected[0], 111.0);
  EXPECT_EQ(m.corrected[31], 100.0 + 31 - expected[31]);
}

TEST_F(ModuleTeaching, EncoderRangeFromTheRevisionAndTheSelector) {
  TeachingPlant plant({{2, 0x03020001, "Seg 1"}});
  PlantModule& m = plant[0];
  std::vector<int16_t> references(32, 20);
  references[3] = -10;  // 0xFFF6: minus ten, inside (-400, 400)
  ASSERT_TRUE(m->SetTeachingData(2, references.data(), 64));

  struct RangeCase {
    uint32_t selector;
    int16_t reference5;
    bool passes;
    const char* bounds;  // of the 5008 reported, or null for none
  };
  // Only reference 5 changes between the cases; the others stay at 20 and -10. So 450 fails for
  // selector 2 but passes for 3, and 101 is just beyond the range of selector 1. In range 0 even
  // the ordinary 20 is too large.
  const RangeCase cases[] = {
      {2, 20, true, nullptr},
      {2, 450, false, "-400.000000, 400.000000"},
      {1, 101, false, "-100.000000, 100.000000"},
      {3, 450, true, nullptr},
      {0, 20, false, "0.000000, 1.000000"},
      {4, 20, false, "0.000000, 1.000000"},  // any other selector: range 0
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selector " << c.selector << ", reference " << c.reference5);
    plant.rows.config.Pid308028C = c.selector;
    references[5] = c.reference5;
    // The check reads the copy inside the module, so a changed reference has to be set again
    // before each case.
    ASSERT_TRUE(m->SetTeachingData(2, references.data(), 64));
    plant.logger.Clear();
    EXPECT_EQ(m->SelectTeachingRange(), c.passes);
    const std::vector<std::string> texts =
        c.bounds ? std::vector<std::string>{OutOfRange("Seg 1", c.bounds)} : std::vector<std::string>{};
    // Comparing the full list also proves that a passing check reports nothing and a failing one
    // reports once.
    EXPECT_EQ(plant.logger.Texts(), texts);
  }
  // Below revision 18 the early revision's ranges apply.
  m->GetEncoderOnlineIdentity()->revision = (17u << 16) | 2;
  // The module still holds the references of the last case, 20 at index 5 and -10 at index 3.
  plant.rows.config.Pid308028C = 2;
  plant.logger.Clear();
  EXPECT_TRUE(m->SelectTeachingRange());
  EXPECT_TRUE(plant.logger.reports.empty());
}

TEST_F(ModuleTeaching, EncoderWithoutACycleOrAfterAResetIsTaughtButFailsTheCheck) {
  TeachingPlant plant({{3, 0x03020001, "Seg 1"}});
  PlantModule& m = plant[0];
  plant.rows.config.Pid308028C = 2;
  std::vector<int16_t> references(32, 33);
  ASSERT_TRUE(m->SetTeachingData(0, references.data(), 64));
  // A run without a collected cycle: the references stay, the module is taught.
  m->StartTeaching();
  m->FinishTeaching();
  // A run that saw no cycle has nothing to average, yet it ends as taught and keeps what was there
  // before.
  EXPECT_TRUE(m->IsTeachingValid());
  EXPECT_EQ(Exported(m.Motor()), BytesOf(references));
  EXPECT_TRUE(m->SelectTeachingRange());

  m->ResetTeachingData();
  EXPECT_FALSE(m->IsTeachingValid());
  // The export follows the valid bit: once the reset clears it, nothing is written.
  EXPECT_TRUE(Exported(m.Motor()).empty());
  m->StartTeaching();
  m->FinishTeaching();
  EXPECT_TRUE(m->IsTeachingValid());
  // The reset also zeroed the references, so the empty run brings back 32 zeros instead of the
  // earlier 33.
  EXPECT_EQ(Exported(m.Motor()), BytesOf(std::vector<int16_t>(32, 0)));
  plant.logger.Clear();
  // Zeros have a message of their own. A range around zero would accept them, so the limits alone
  // could not find this case.
  EXPECT_FALSE(m->SelectTeachingRange());
  EXPECT_EQ(plant.logger.Texts(), std::vector<std::string>{"All teaching values of KYR module Seg 1 are zero."});
}

// Per type: the size GetTeachingDataSize answers is the only one taken;
// any other is refused, clears bit 0x2 and keeps the data.
TEST_F(ModuleTeaching, SetTeachingDataTakesExactlyTheTypesSize) {
  struct SizeCase {
    uint32_t code;
    uint32_t size;
  };
  // Encoder types hold 32 two-byte references, 64 bytes. Hall types hold one double per factor,
  // for example 54 x 8 = 432, 46 x 8 = 368 and 135 x 8 = 1080.
  const SizeCase cases[] = {{2, 64},    {18, 64},    {257, 432}, {258, 384}, {259, 368},
                            {260, 400}, {513, 1080}, {1025, 0},  {1026, 0}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code);
    TeachingPlant plant({{c.code, 0x03020001, "Seg 1"}});
    PlantModule& m = plant[0];
    EXPECT_EQ(m->GetTeachingDataSize(), c.size);
    std::vector<uint8_t> data(1200);
    // The byte pattern repeats only after 256 bytes, so shifted data would show. It makes no
    // sensible factors, which is fine because setting checks only the size and the pointer, not
    // the values.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
    if (c.size == 0) {
      // The newer generation keeps no teaching data.
      EXPECT_FALSE(m->SetTeachingData(2, data.data(), 64));
      EXPECT_FALSE(m->IsTeachingValid());
      EXPECT_TRUE(Exported(m.Motor()).empty());
      continue;
    }
    EXPECT_TRUE(m->SetTeachingData(7, data.data(), c.size));  // the record kind is not used
    EXPECT_TRUE(m->IsTeachingValid());
    EXPECT_EQ(m->GetValidTeachingDataSize(), c.size);
    const std::vector<uint8_t> taken(data.begin(), data.begin() + c.size);
    EXPECT_EQ(Exported(m.Motor()), taken);
    // Tries one double too few, one too many, the size that is right for type 257, and nothing.
    // The next line skips 432 where it is the correct size.
    for (uint32_t wrong : {c.size - 8, c.size + 8, 432u, 0u}) {
      if (wrong == c.size) continue;
      std::vector<uint8_t> other(1200, 0x3F);
      EXPECT_FALSE(m->SetTeachingData(2, other.data(), wrong)) << wrong;
      EXPECT_FALSE(m->IsTeachingValid());
      EXPECT_EQ(m->GetValidTeachingDataSize(), 0u);
      // The refusal cleared the valid bit, so the right data is set again and the next wrong size
      // also starts from a taught module.
      ASSERT_TRUE(m->SetTeachingData(2, data.data(), c.size));
      EXPECT_EQ(Exported(m.Motor()), taken) << "data kept after " << wrong;
    }
    // A null pointer is refused even with the right size and clears the valid bit in the same way.
    EXPECT_FALSE(m->SetTeachingData(2, nullptr, c.size));
    EXPECT_FALSE(m->IsTeachingValid());
  }
}

TEST_F(ModuleTeaching, HallRunByValueThenResetKeepsTheCollectedFactors) {
  TeachingPlant plant({{257, 0x03020001, "Seg 1"}});
  PlantModule& m = plant[0];
  EXPECT_TRUE(m->SupportsTeachingMode(kTeachingModeMovement));
  EXPECT_FALSE(m->SupportsTeachingMode(kTeachingModeStandstill));
  // Teaching collects only once the evaluation is running, so the collecting phase has to be
  // completed first.
  m.CollectAll();
  ASSERT_TRUE(m->IsEvaluationReady());
  // The cast is unchecked: the template argument must match the type code given to the plant.
  auto* hall = static_cast<HallSensorEvaluation<257>*>(m.Hall());

  m->StartTeaching();
  EXPECT_TRUE(m->IsTeachingRunning());
  EXPECT_EQ(hall->GetState(), uint32_t(kHallTeaching));
  // The factor comes from the largest value of the run, so the 640 in the middle counts and the
  // smaller 320 after it changes nothing.
  m.Step(500);
  m.Step(640);
  m.Step(320);
  m->FinishTeaching();
  EXPECT_FALSE(m->IsTeachingRunning());
  EXPECT_TRUE(m->IsTeachingValid());
  EXPECT_EQ(hall->GetState(), uint32_t(kHallRunning));
  // 800 / 640 and 850 / 640 on the first pair, 1.0 where nothing passed.
  std::vector<double> factors(54, 1.0);
  // 800 / 640 = 1.25 and 850 / 640 = 1.328125 are exact in binary, which is why the corrected
  // value below can be compared with 850.0 without a tolerance.
  factors[0] = 800.0 / 640.0;
  factors[1] = 850.0 / 640.0;
  EXPECT_EQ(Exported(m.Motor()), BytesOf(factors));
  m.Step(640);
  EXPECT_EQ(m.corrected[1], 850.0);
  EXPECT_TRUE(m->SelectTeachingRange());  // range 1: (0.2, 2.0)

  // The reset clears the valid bit and puts 1.0 into use, but does not touch the factors held by
  // the evaluation.
  m->ResetTeachingData();
  EXPECT_FALSE(m->IsTeachingValid());
  EXPECT_TRUE(Exported(m.Motor()).empty());
  m.Step(640);
  EXPECT_EQ(m.corrected[1], 640.0);  // 1.0 in use
  EXPECT_EQ(hall->TeachingFactor(1), 850.0 / 640.0);  // the collected factor stays
}

TEST_F(ModuleTeaching, HallEmptyRunAfterAResetKeepsFactorsOneAndTheCheckSeesThem) {
  TeachingPlant plant({{259, 0x03020001, "Seg 9"}});
  PlantModule& m = plant[0];
  m.CollectAll();
  m->StartTeaching();
  // This first run gives channel 0 the factor 800 / 400 = 2.0. If the empty run after the reset
  // brought it back, the corrected value below would be 800 instead of 400.
  m.Step(400);
  m->FinishTeaching();
  m->ResetTeachingData();

  m->StartTeaching();
  m->FinishTeaching();  // no cycle in this run
  EXPECT_TRUE(m->IsTeachingValid());
  m.Step(400);
  EXPECT_EQ(m.corrected[0], 400.0);
  // What the module uses is what the check reads and the file gets.
  EXPECT_EQ(Exported(m.Motor()), BytesOf(std::vector<double>(46, 1.0)));
  plant.logger.Clear();
  EXPECT_FALSE(m->SelectTeachingRange());
  EXPECT_EQ(plant.logger.Texts(), std::vector<std::string>{"All teaching values of KYR module Seg 9 are one."});
}

TEST_F(ModuleTeaching, HallStartInStateTwoSetsTheBitButCollectsNothing) {
  TeachingPlant plant({{258, 0x03020001, "Seg 1"}});
  PlantModule& m = plant[0];
  auto* hall = static_cast<HallSensorEvaluation<258>*>(m.Hall());
  // CollectAll is left out on purpose here, so the evaluation is still collecting when teaching
  // starts.
  ASSERT_EQ(hall->GetState(), uint32_t(kHallCollecting));
  m->StartTeaching();
  EXPECT_TRUE(plant.Has(0, kRunning));
  EXPECT_EQ(hall->GetState(), uint32_t(kHallCollecting));
  m.Step(700);
  EXPECT_EQ(hall->TeachingFactor(0), 1.0);
  m->FinishTeaching();
  // Masking both bits shows in one comparison that the running bit is gone and the valid bit is
  // set.
  EXPECT_EQ(plant.Status(0) & (kRunning | kValid), kValid);
  EXPECT_EQ(Exported(m.Motor()), BytesOf(std::vector<double>(48, 1.0)));
  plant.logger.Clear();
  EXPECT_FALSE(m->SelectTeachingRange());
  // 5030 is the report for factors that are all one, the same finding as for Seg 9 above.
  EXPECT_EQ(plant.logger.Ids(), std::vector<uint32_t>{5030});
}

TEST_F(ModuleTeaching, HallFactorsOutOfRangeOrZero) {
  TeachingPlant plant({{260, 0x03020001, "Seg 1"}, {513, 0x03020002, "Seg 2"}});
  struct FactorCase {
    size_t module;
    double first, rest;
    std::vector<uint32_t> ids;
    const char* bounds;
  };
  // The range depends on the type: 2.5 is too large for 260 but fits 513, where 3.5 fails. A
  // factor of 0.2, equal to the printed lower bound, still passes. All zeros give 5005 alone,
  // without the range message, although 0 lies outside the range.
  const FactorCase cases[] = {
      {0, 2.5, 1.0, {5008}, "0.200000, 2.000000"}, {0, 0.0, 0.0, {5005}, nullptr},
      {0, 1.9, 0.2, {}, nullptr},                  {1, 2.5, 1.0, {}, nullptr},
      {1, 3.5, 1.0, {5008}, "0.100000, 3.000000"}, {1, 1.0, 1.0, {5030}, nullptr},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "module " << c.module << ", " << c.first << " and " << c.rest);
    PlantModule& m = plant[c.module];
    // The factor count comes from the module's own size, eight bytes each, so one loop serves both
    // types.
    std::vector<double> factors(m->GetTeachingDataSize() / 8, c.rest);
    factors[0] = c.first;
    ASSERT_TRUE(m->SetTeachingData(0, factors.data(), uint32_t(factors.size() * 8)));
    plant.logger.Clear();
    EXPECT_EQ(m->SelectTeachingRange(), c.ids.empty());
    EXPECT_EQ(plant.logger.Ids(), c.ids);
    if (c.bounds) {
      EXPECT_EQ(plant.logger.Texts()[0], OutOfRange(m->GetObjectName(), c.bounds));
    }
  }
}

TEST_F(ModuleTeaching, TheNewerGenerationIsNotTaught) {
  TeachingPlant plant({{1025, 0x03020001, "Seg 1"}, {1026, 0x03020002, "Seg 2"}});
  for (size_t i = 0; i < 2; ++i) {
    PlantModule& m = plant[i];
    SCOPED_TRACE(m.code);
    EXPECT_FALSE(m->SupportsTeachingMode(kTeachingModeMovement));
    EXPECT_FALSE(m->SupportsTeachingMode(kTeachingModeStandstill));
    // The status word is compared as a whole, so the three calls may not change any bit, not only
    // the teaching ones.
    const uint16_t before = plant.Status(i);
    m->StartTeaching();
    m->FinishTeaching();
    m->ResetTeachingData();
    EXPECT_EQ(plant.Status(i), before);
    EXPECT_TRUE(m->SelectTeachingRange());
    // 5.0 and 6.0 lie outside the ranges of the hall types above, yet these modules accept them
    // without a message.
    EXPECT_TRUE(m->CheckTeachingValues({5.0, 6.0}));
    EXPECT_TRUE(plant.logger.reports.empty());
  }
}

TEST_F(ModuleTeaching, TeachingOperationsAllocateNothing) {
  TeachingPlant plant({{2, 0x03020001, "Seg 1"}, {257, 0x03020002, "Seg 2"}, {513, 0x03020003, "Seg 3"},
                       {1025, 0x03020004, "Seg 4"}});
  for (PlantModule& m : plant.modules) {
    // Collecting is done before the counting starts, so only the teaching operations themselves
    // are measured.
    if (m.IsHall()) m.CollectAll();
  }
  // Both buffers are allocated ahead of the scope, because their own memory would otherwise be
  // counted. 1080 zero bytes cover the largest type.
  std::vector<uint8_t> buffer(4096);
  std::vector<uint8_t> data(1080, 0);
  plant.rows.config.Pid308028C = 2;
  qbstandin::AllocationScope scope;
  for (PlantModule& m : plant.modules) {
    m->StartTeaching();
    m.Step(500);
    m->FinishTeaching();
    m->SelectTeachingRange();
    StreamWriter writer(buffer.data(), uint32_t(buffer.size()));
    m->ExportTeachingData(&writer);
    m->ResetTeachingData();
    // The zero data is in place for the second check, which makes it report. Writing a message is
    // thus part of what must not allocate.
    m->SetTeachingData(2, data.data(), m->GetTeachingDataSize());
    m->SelectTeachingRange();
  }
  EXPECT_EQ(scope.Count(), 0u);
  // Without this check the count of 0 could come from a loop in which no report was ever made.
  EXPECT_FALSE(plant.logger.reports.empty());
}

}  // namespace
}  // namespace moduleteachingtest
