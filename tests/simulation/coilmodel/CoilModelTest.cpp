// The coil load model as tables: actual currents, thermal load and its
// percent, the power of the coils under a mover, and the store's set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/SimulatedModuleIo.h"
#include "modules/ModuleMembers.h"
#include "signals/ModuleDrive.h"
#include "signals/drive/DriveFixtures.h"
#include "simulation/CoilLoadModel.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using Model = Core::Simulation::CoilLoadModel;

// One module's coil arrays in vectors of exactly its coil count, so that
// ASan sees any write past them.
struct ModuleArrays {
  // The records hold raw pointers into this object's own vectors and words, so a copy would still
  // point at the original and a resize would leave them dangling. They are filled in the body,
  // once the vectors have their final size.
  explicit ModuleArrays(uint16_t coils)
      : actual(coils), previous(coils), set(coils), percent(coils), load(coils), power(coils) {
    drive = DriveRecord{coils, &status, actual.data(), &control, set.data()};
    // No store and module index 0: the model calls in these tests get everything they need from
    // the arrays.
    record = ModuleSimRecord{nullptr, percent.data(), previous.data(), power.data(), load.data(), {}, 0};
  }
  uint16_t status = 0, control = 0;
  std::vector<int16_t> actual, previous;
  // Set counts are signed values kept as their 16-bit pattern; tests cast on the way in.
  std::vector<uint16_t> set;
  std::vector<uint8_t> percent;
  std::vector<double> load, power;
  DriveRecord drive;
  ModuleSimRecord record;
};

class CoilModelTest : public ::testing::Test {
 protected:
  // The cycle frequency is static state of the model, shared by all tests of the process. Each
  // test starts at 4000 Hz, and TearDown restores the defaults so that a test that changes it does
  // not affect the next.
  void SetUp() override { Model::SetCycleTime(4000.0f); }
  void TearDown() override { Model::InitialiseDefaults(); }
  static const CoilCurrentPattern& Pattern() {
    // The static pointer keeps the pattern alive for the references handed out.
    static SharedPtr<CoilCurrentPatternInterface> shared = drivetest::SharedPattern(0);
    return *static_cast<const CoilCurrentPattern*>(shared.Get());
  }
};

TEST_F(CoilModelTest, CycleTimeSetsFrequencyAndSmoothing) {
  struct Row {
    float frequency;
    double expected;
  };
  // The argument is a frequency in Hz, despite the method's name. Zero, negative and NaN all fall
  // back to 4000.
  const Row rows[] = {{4000.0f, 4000.0}, {2000.0f, 2000.0}, {0.0f, 4000.0}, {-5.0f, 4000.0}, {NAN, 4000.0}};
  for (const Row& r : rows) {
    Model::SetCycleTime(r.frequency);
    EXPECT_EQ(Model::CycleFrequency(), r.expected) << r.frequency;
    // The smoothing factor belongs to a time constant of 33 s counted in cycles: at 4000 Hz that
    // is 132000 cycles, so alpha = exp(-1/132000).
    EXPECT_DOUBLE_EQ(Model::SmoothingFactor(), std::exp(-1.0 / (r.expected * 33.0))) << r.frequency;
  }
}

TEST_F(CoilModelTest, UpdateTruncatesNineTenthsOfTheSetCounts) {
  struct Row {
    int16_t set, actual;
  };
  // Truncation is towards zero on both sides: 1001 gives 900.9 and reads 900, -1001 reads -900,
  // and -32768 gives -29491.2 and reads -29491.
  const Row rows[] = {{1000, 900}, {1001, 900}, {-1001, -900}, {0, 0}, {32767, 29490}, {-32768, -29491}, {9, 8}};
  ModuleArrays m(uint16_t(std::size(rows)));
  for (size_t c = 0; c < std::size(rows); ++c) {
    m.set[c] = uint16_t(rows[c].set);
    // A different old value per coil shows that each actual is moved to previous before it is
    // overwritten, and to the right coil.
    m.actual[c] = int16_t(100 + c);
  }
  Model::Update(m.record, m.drive);
  for (size_t c = 0; c < std::size(rows); ++c) {
    EXPECT_EQ(m.actual[c], rows[c].actual) << rows[c].set;
    EXPECT_EQ(m.previous[c], int16_t(100 + c));
  }
  Model::Update(m.record, m.drive);
  EXPECT_EQ(m.previous[0], 900);
}

TEST_F(CoilModelTest, ThreeAmperesDriveTheLoadTowardsOneHundredPercent) {
  ModuleArrays m(1);
  m.set[0] = 6554;  // 0.9 x 6554 = 5898 counts = 3.0 A
  Model::Update(m.record, m.drive);
  EXPECT_EQ(m.actual[0], 5898);
  const double alpha = Model::SmoothingFactor();
  // 1966 counts are one ampere and the load is the squared current over 9, so 3 A settles at
  // exactly 1.0.
  const double steady = std::pow(5898.0 / 1966.0, 2) / 9.0;
  // From zero, one pass adds only the (1 - alpha) share of the steady value.
  EXPECT_NEAR(m.load[0], (1.0 - alpha) * steady, 1e-15);
  // Five time constants (33 s at 4000 Hz each): 99.3 % of the way.
  for (int i = 1; i < 5 * 33 * 4000; ++i) Model::Update(m.record, m.drive);
  // After n passes the load is steady x (1 - alpha^n). The loop starts at 1 because the pass above
  // already counts as the first, giving n = 660000.
  EXPECT_NEAR(m.load[0], steady * (1.0 - std::pow(alpha, 5 * 33 * 4000)), 1e-9);
  // 1 - e^-5 is 0.9933, and the percent is truncated, not rounded.
  EXPECT_EQ(m.percent[0], 99);
}

TEST_F(CoilModelTest, PercentSaturatesAt255) {
  struct Row {
    double load;  // before one pass without current: then load x alpha
    uint8_t percent;
  };
  // 2.57 and 2.6 would read 0 and 3 as the low byte of 256 and 259.
  const Row rows[] = {{0.5, 49}, {2.54, 253}, {2.57, 255}, {2.6, 255}, {100.0, 255}, {0.0, 0}};
  // The set counts stay zero, so one pass only decays the load by alpha. That is why 0.5 reads 49:
  // it falls just below 50 before truncation.
  ModuleArrays m(uint16_t(std::size(rows)));
  for (size_t c = 0; c < std::size(rows); ++c) m.load[c] = rows[c].load;
  Model::Update(m.record, m.drive);
  for (size_t c = 0; c < std::size(rows); ++c) EXPECT_EQ(m.percent[c], rows[c].percent) << rows[c].load;
}

// The coils a request covers, as the set-value writer finds them.
struct Span {
  // Signed, because a cell may start before coil 0 of the module.
  int64_t first;
  PatternCellSpan cells;
};
// Shifts the position by the pattern's offset, finds the coil under it and looks up the cells for
// the place within that coil. The first cell lies CoilsBefore() coils ahead of that one; the
// subtraction is done in 64-bit signed so that it can go negative.
Span SpanOf(const CoilCurrentPattern& pattern, float position) {
  const double x = double(position) + pattern.PositionOffset();
  int32_t index = ModuleDrive::CoilIndexAt(x, pattern);
  const double inCoil = ModuleDrive::PositionInCoil(x, pattern, index);
  return {int64_t(index) - int64_t(pattern.CoilsBefore()), pattern.Lookup(inCoil, 1.0)};
}

// Reference power of one coil from its actual current ia, previous current ib, cell weight w and
// the mover's position change per cycle. At 2 A after 0 A with no movement it is (0.0036 + 2.78) x
// 2 = 5.5672, whatever the weight.
double Expected(double ia, double ib, double w, double change) {
  // The long constant is 0.001f widened to double. A plain 0.001 differs by about 5e-8 relative,
  // too much for EXPECT_DOUBLE_EQ.
  const double v = change * 4000.0 * 0.0010000000474974513;
  return ((ia - ib) * 0.0018 + ia * 1.39 + w * 7.8 * v) * ia;
}

TEST_F(CoilModelTest, MoverPowerCoversTheCellInsideTheModule) {
  struct Row {
    float position;
    float change;
  };
  // A cell starting before the module, one inside it, one reaching past its
  // end, and one beyond it.
  const Row rows[] = {{2.0f, 0.5f}, {120.0f, -0.25f}, {245.0f, 1.0f}, {400.0f, 1.0f}, {-60.0f, 1.0f}};
  for (const Row& r : rows) {
    ModuleArrays m(15);
    for (uint32_t c = 0; c < 15; ++c) {
      m.actual[c] = int16_t(1966 + 100 * c);
      // Exactly 1 A, the ib of 1.0 expected below, while the actual current differs from coil to
      // coil so that a mixed-up index shows.
      m.previous[c] = 1966;
      m.power[c] = -1.0;  // marks untouched coils
    }
    Model::AddMoverPower(m.record, m.drive, Pattern(), {r.position, r.change});
    const Span span = SpanOf(Pattern(), r.position);
    ASSERT_FALSE(span.cells.Empty()) << r.position;
    for (int64_t c = 0; c < 15; ++c) {
      // k is the coil's place in the cell span; outside 0 to count - 1 the coil must keep its
      // marker.
      const int64_t k = c - span.first;
      if (k < 0 || k >= int64_t(span.cells.count)) {
        EXPECT_EQ(m.power[c], -1.0) << r.position << " coil " << c;
        continue;
      }
      // An exact match also shows that the power is assigned: adding to the old value would leave
      // the -1 in it.
      EXPECT_DOUBLE_EQ(m.power[c], Expected(m.actual[c] / 1966.0, 1.0, span.cells.cells[k].weight, r.change))
          << r.position << " coil " << c;
    }
  }
}

TEST_F(CoilModelTest, OverlappingCellsKeepTheLaterRequestAndBadRequestsAreSkipped) {
  ModuleArrays m(15);
  for (uint32_t c = 0; c < 15; ++c) m.actual[c] = 3932;  // 2 A
  Model::AddMoverPower(m.record, m.drive, Pattern(), {100.0f, 0.0f});
  const std::vector<double> first = m.power;
  Model::AddMoverPower(m.record, m.drive, Pattern(), {110.0f, 2.0f});
  const Span later = SpanOf(Pattern(), 110.0f);
  for (uint32_t k = 0; k < later.cells.count; ++k) {
    const int64_t c = later.first + k;
    // The previous counts are still zero, hence ib = 0. Only the second request moves, so its
    // weight term tells the two apart where they overlap.
    if (c >= 0 && c < 15) EXPECT_DOUBLE_EQ(m.power[c], Expected(2.0, 0.0, later.cells.cells[k].weight, 2.0));
  }
  EXPECT_NE(m.power, first);
  const std::vector<double> kept = m.power;
  // Besides NaN and infinity, the finite positions of 3.0e38 must be refused too: they fit a
  // float, but no int32_t coil index can hold the result.
  for (CoilModelRequest bad : {CoilModelRequest{NAN, 0.0f}, CoilModelRequest{100.0f, INFINITY},
                               CoilModelRequest{INFINITY, 1.0f}, CoilModelRequest{100.0f, NAN},
                               CoilModelRequest{-3.0e38f, 1.0f}, CoilModelRequest{3.0e38f, 1.0f}}) {
    Model::AddMoverPower(m.record, m.drive, Pattern(), bad);
    EXPECT_EQ(m.power, kept);
  }
  double sum = 0.0;
  for (double p : m.power) sum += p;
  // SumLoad totals the coil power, not the thermal load, including coils that only the first
  // request reached.
  EXPECT_DOUBLE_EQ(Model::SumLoad(m.record, m.drive), sum);
}

TEST(SimulatedStoreTest, SetUpSlicesTheArraysPerModuleInRegistryOrder) {
  SimulatedModuleIo store;
  // Module 1 has no coils and so shares its start, 15, with module 2; the total is 15 + 0 + 45 + 3
  // = 63. Module 3 has no drive record, yet its slice and its record are still set up.
  const uint16_t coils[] = {15, 0, 45, 3};
  DriveRecord drives[4] = {};
  DriveRecord* pointers[4] = {&drives[0], &drives[1], &drives[2], nullptr};
  Core::Simulation::StoreCoilModel model(nullptr);
  ASSERT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(store, nullptr, 4, coils, pointers, 250, 4000.0f, &model));
  EXPECT_EQ(store.ModuleCount(), 4u);
  EXPECT_EQ(store.CoilCount(), 63u);
  EXPECT_EQ(store.coilModel, &model);
  EXPECT_EQ(store.period, 40u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(store.records) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(store.load) % alignof(double), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(store.actualCounts) % alignof(int16_t), 0u);
  const uint32_t starts[] = {0, 15, 15, 60};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(store.coilCounts[i], coils[i]);
    const ModuleSimRecord& r = store.records[i];
    EXPECT_EQ(r.store, &store);
    EXPECT_EQ(r.moduleIndex, i);
    EXPECT_EQ(r.load, store.load + starts[i]);
    EXPECT_EQ(r.loadPercent, store.loadPercent + starts[i]);
    EXPECT_EQ(r.previousActualCounts, store.previousActualCounts + starts[i]);
    EXPECT_EQ(r.coilPower, store.coilPower + starts[i]);
    // Its drive pointer is null, so there is nothing to compare.
    if (i == 3) continue;
    EXPECT_EQ(drives[i].coilCount, coils[i]);
    EXPECT_EQ(drives[i].statusWord, &store.statusWords[i]);
    EXPECT_EQ(drives[i].controlWord, &store.controlWords[i]);
    EXPECT_EQ(drives[i].actualCurrents, store.actualCounts + starts[i]);
    // The drive sees the set counts as unsigned; the cast only lets the two addresses be compared.
    EXPECT_EQ(reinterpret_cast<int16_t*>(drives[i].setValues), store.setCounts + starts[i]);
  }
}

TEST(SimulatedStoreTest, PeriodsAndTheDefaultFrequency) {
  struct Row {
    uint32_t cycleUs;
    float frequency;
    uint32_t period;
    double modelFrequency;
  };
  // The expected periods are 10000 / cycleUs truncated, so 333 gives 30; a cycle time of 0 gives 1
  // instead of a division by zero.
  const Row rows[] = {{250, 4000.0f, 40, 4000.0}, {333, 3003.0f, 30, 3003.0}, {500, 2000.0f, 20, 2000.0},
                      {0, 0.0f, 1, 4000.0}};
  for (const Row& r : rows) {
    SimulatedModuleIo store;
    const uint16_t coils[] = {15};
    ASSERT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(store, nullptr, 1, coils, nullptr, r.cycleUs,
                                                              r.frequency, nullptr));
    EXPECT_EQ(store.period, r.period) << r.cycleUs;
    // Setting up a store also sets the model's shared frequency, and 0 falls back to 4000 there.
    EXPECT_EQ(Model::CycleFrequency(), r.modelFrequency) << r.cycleUs;
  }
  // No modules, no coils: an empty store.
  SimulatedModuleIo empty;
  EXPECT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(empty, nullptr, 0, nullptr, nullptr, 250, 4000.0f, nullptr));
  EXPECT_EQ(empty.ModuleCount(), 0u);
  // These tests do not use the fixture, so the shared frequency is put back by hand.
  Model::InitialiseDefaults();
}

}  // namespace
}  // namespace simtest
