// The stretch of a control area: its trapezoid weight, the residual weight
// and whether it contains a position, over valid, exactly filled and never
// written stretches, and how a write that breaks the ramps is taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/object/ObjectMemory.h"
#include "qb/AllocationCounter.h"
#include "track/ControlArea.h"

namespace tracktest {
namespace {

using namespace QbIoKyr;
using Core::ControlArea;

// The ramps are lengths measured inwards from start and end, not positions. With {0, 100, 10, 20}
// the weight climbs from 0 to 10, stays at 1 up to 80 and falls to 0 at 100.
struct Stretch {
  double start, end, rampIn, rampOut;
};

// Takes a reference when made and gives it back at the end of the scope, so a test that leaves
// early through a failed ASSERT still releases its area.
struct AreaPtr {
  ControlArea* area = NewComponentObject<ControlArea>();
  AreaPtr() { area->AddRef(); }
  ~AreaPtr() { area->Release(); }
  ControlArea* operator->() const { return area; }
};

// A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
// carries on with its next line.
void Write(ControlArea* area, uint32_t pid, double value) {
  ASSERT_EQ(area->SetObjPara(pid, sizeof value, &value, 0), QB_OK) << std::hex << pid;
}

// Four separate writes, so the area passes through mixtures of old and new values. For {0, 30, 10,
// 20} on a fresh area the first three writes leave 0, 30, 10, 1, which still fits; the last one
// makes the ramps as long as the stretch.
void WriteStretch(ControlArea* area, const Stretch& s) {
  Write(area, Core::kPidAreaStart, s.start);
  Write(area, Core::kPidAreaEnd, s.end);
  Write(area, Core::kPidAreaRampIn, s.rampIn);
  Write(area, Core::kPidAreaRampOut, s.rampOut);
}

uint8_t ValidFlag(ControlArea* area) {
  // Starts at a value that is neither 0 nor 1, so a read that leaves the buffer alone cannot pass
  // for an answer.
  uint8_t valid = 0xFF;
  uint32_t size = 1;
  void* data = &valid;
  EXPECT_EQ(area->GetObjPara(Core::kPidAreaValid, size, data, 0), QB_OK);
  return valid;
}

struct WeightCase {
  const char* name;
  bool written;  // false: the area keeps its defaults 0, 5, 1, 1
  Stretch stretch;
  double position;
  // Expected from both Weight and GetWeight; the expected residual is derived from it as 1 -
  // weight.
  double weight;
  bool contains;
};

// gtest calls this when it prints a parameter, so a failure shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class AreaWeight : public ::testing::TestWithParam<WeightCase> {};

// Every value is asked for directly and again through the interface, and both ways have to agree.
TEST_P(AreaWeight, WeightResidualAndContains) {
  const WeightCase& c = GetParam();
  AreaPtr area;
  if (c.written) WriteStretch(area.area, c.stretch);
  EXPECT_DOUBLE_EQ(area->Weight(c.position), c.weight);
  EXPECT_EQ(area->Contains(c.position), c.contains);
  // -1 lies outside the range of a weight, so an operation that reports QB_OK without writing its
  // result is noticed.
  double weight = -1.0, residual = -1.0;
  EXPECT_EQ(area->AreaInterface()->GetWeight(c.position, &weight), QB_OK);
  EXPECT_EQ(area->AreaInterface()->GetResidualWeight(c.position, &residual), QB_OK);
  EXPECT_DOUBLE_EQ(weight, c.weight);
  // Outside the stretch the weight is 0 and the residual therefore 1, as at position -1; the
  // residual does not drop to 0 there.
  EXPECT_DOUBLE_EQ(residual, 1.0 - c.weight);
}

// At 5 the weight is 5 / 10 = 0.5 and at 90 it is (100 - 90) / 20 = 0.5.
constexpr Stretch kTrapezoid{0.0, 100.0, 10.0, 20.0};
// Ramps of 10 and 20 use up all 30, which counts as invalid. Position 10, where the two ramps
// would meet at 1, must therefore weigh 0.
constexpr Stretch kExactlyFilled{0.0, 30.0, 10.0, 20.0};
// Fills the stretch member of cases with written == false; its zeros are not written to the area.
constexpr Stretch kUnused{};
// NaN compares false with every number. As a position it must count as outside; as a start it must
// make the area invalid.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both ends belong to the stretch: 0 and 100 are contained although they weigh 0, and 100.0001 is
// not. An area without any write weighs 0 even at 2.5, where its defaults 0, 5, 1, 1 would give 1
// once checked.
INSTANTIATE_TEST_SUITE_P(
    Stretches, AreaWeight,
    ::testing::Values(WeightCase{"BeforeStart", true, kTrapezoid, -1.0, 0.0, false},
                      WeightCase{"AtStart", true, kTrapezoid, 0.0, 0.0, true},
                      WeightCase{"HalfwayUpTheRampIn", true, kTrapezoid, 5.0, 0.5, true},
                      WeightCase{"EndOfRampIn", true, kTrapezoid, 10.0, 1.0, true},
                      WeightCase{"StartOfRampOut", true, kTrapezoid, 80.0, 1.0, true},
                      WeightCase{"HalfwayDownTheRampOut", true, kTrapezoid, 90.0, 0.5, true},
                      WeightCase{"AtEnd", true, kTrapezoid, 100.0, 0.0, true},
                      WeightCase{"JustPastEnd", true, kTrapezoid, 100.0001, 0.0, false},
                      WeightCase{"NaNPosition", true, kTrapezoid, kNaN, 0.0, false},
                      WeightCase{"FilledStretchInside", true, kExactlyFilled, 15.0, 0.0, true},
                      WeightCase{"FilledStretchAtRampJoint", true, kExactlyFilled, 10.0, 0.0, true},
                      WeightCase{"FilledStretchPastEnd", true, kExactlyFilled, 31.0, 0.0, false},
                      WeightCase{"NeverWrittenAtStart", false, kUnused, 0.0, 0.0, true},
                      WeightCase{"NeverWrittenMiddle", false, kUnused, 2.5, 0.0, true},
                      WeightCase{"NeverWrittenAtEnd", false, kUnused, 5.0, 0.0, true},
                      WeightCase{"NeverWrittenPastEnd", false, kUnused, 5.1, 0.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag holds the outcome of the check that a write runs, not a judgement made when it is read.
// Writing the end that is already there changes no value and still turns the flag from 0 to 1.
TEST(AreaValidity, ANeverWrittenAreaIsInvalidAlthoughItsDefaultsWouldFit) {
  AreaPtr area;
  EXPECT_EQ(ValidFlag(area.area), 0u);
  EXPECT_FALSE(area->IsValid());
  // Writing one default back runs the check, which the defaults pass.
  Write(area.area, Core::kPidAreaEnd, 5.0);
  EXPECT_EQ(ValidFlag(area.area), 1u);
  // The default ramp in is 1 long and begins at 0, so 0.5 is halfway up.
  EXPECT_DOUBLE_EQ(area->Weight(0.5), 0.5);
}

// One value written on top of kTrapezoid, enough by itself to make the area invalid.
struct InvalidCase {
  const char* name;
  uint32_t pid;
  double value;
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

class AreaInvalidWrite : public ::testing::TestWithParam<InvalidCase> {};

// A write that breaks the ramps makes the area weigh 0 while Contains
// follows the written stretch; writing the old value back brings the old
// weights back.
TEST_P(AreaInvalidWrite, WeighsZeroUntilTheRampsFitAgain) {
  const InvalidCase& c = GetParam();
  AreaPtr area;
  WriteStretch(area.area, kTrapezoid);
  ASSERT_EQ(ValidFlag(area.area), 1u);
  double old = 0.0;
  uint32_t size = sizeof old;
  void* data = &old;
  // The old value comes from the area itself, so restoring works for whichever parameter the case
  // names.
  ASSERT_EQ(area->GetObjPara(c.pid, size, data, 0), QB_OK);

  // The breaking write is accepted with QB_OK, which Write asserts; only the flag and the weights
  // show the effect.
  Write(area.area, c.pid, c.value);
  EXPECT_EQ(ValidFlag(area.area), 0u);
  // One position on each part of the trapezoid, where the weights were 0.5, 1 and 0.5 before the
  // write.
  for (double p : {5.0, 50.0, 90.0}) EXPECT_EQ(area->Weight(p), 0.0) << p;
  double residual = 0.0;
  EXPECT_EQ(area->AreaInterface()->GetResidualWeight(50.0, &residual), QB_OK);
  EXPECT_EQ(residual, 1.0);

  Write(area.area, c.pid, old);
  EXPECT_EQ(ValidFlag(area.area), 1u);
  EXPECT_DOUBLE_EQ(area->Weight(5.0), 0.5);
  EXPECT_DOUBLE_EQ(area->Weight(50.0), 1.0);
  EXPECT_DOUBLE_EQ(area->Weight(90.0), 0.5);
}

// Ramps of 80 + 20 equal the length of 100, and equality is already too much. A ramp in of 0 or a
// ramp out of -1 would pass a check of the sum alone, so each ramp also has to be positive.
INSTANTIATE_TEST_SUITE_P(Writes, AreaInvalidWrite,
                         ::testing::Values(InvalidCase{"EndBeforeStart", Core::kPidAreaEnd, -10.0},
                                           InvalidCase{"EndAtStart", Core::kPidAreaEnd, 0.0},
                                           InvalidCase{"RampsFillTheStretch", Core::kPidAreaRampIn, 80.0},
                                           InvalidCase{"RampInZero", Core::kPidAreaRampIn, 0.0},
                                           InvalidCase{"RampOutNegative", Core::kPidAreaRampOut, -1.0},
                                           InvalidCase{"StartNaN", Core::kPidAreaStart, kNaN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AreaValidity, ContainsFollowsAnInvalidStretch) {
  AreaPtr area;
  WriteStretch(area.area, kTrapezoid);
  Write(area.area, Core::kPidAreaStart, 60.0);  // 40 left for 30 of ramps: still valid
  EXPECT_EQ(ValidFlag(area.area), 1u);
  // 50 was on the plateau before the start moved to 60.
  EXPECT_FALSE(area->Contains(50.0));
  // The ramp in now runs from 60 to 70, which puts 65 halfway up.
  EXPECT_DOUBLE_EQ(area->Weight(65.0), 0.5);
  Write(area.area, Core::kPidAreaStart, 75.0);  // 25 left: invalid
  EXPECT_EQ(ValidFlag(area.area), 0u);
  // Contains looks at start and end alone: 76 lies within 75 to 100 and 74 does not, whatever the
  // flag says.
  EXPECT_TRUE(area->Contains(76.0));
  EXPECT_FALSE(area->Contains(74.0));
  EXPECT_EQ(area->Weight(76.0), 0.0);
}

TEST(AreaWeightOperations, NullOutPointersAndNoAllocations) {
  AreaPtr area;
  WriteStretch(area.area, kTrapezoid);
  EXPECT_EQ(area->AreaInterface()->GetWeight(5.0, nullptr), QB_E_POINTER);
  EXPECT_EQ(area->AreaInterface()->GetResidualWeight(5.0, nullptr), QB_E_POINTER);
  // Opened after the area has been made and written, so that the allocations of the setup are not
  // counted.
  qbstandin::AllocationScope scope;
  double sum = 0.0;
  // Half steps from -5 to 109.5 pass through both outsides, both ramps and the plateau, so each of
  // these is covered by the allocation count.
  for (double p = -5.0; p < 110.0; p += 0.5) {
    double w = 0.0;
    area->AreaInterface()->GetWeight(p, &w);
    sum += w + area->Weight(p) + (area->Contains(p) ? 1.0 : 0.0);
  }
  MoverControllerCore::QbCom::ParameterSet* set = nullptr;
  EXPECT_EQ(area->GetParameterSet(0, &set), QB_E_POINTER);  // nothing resolved
  EXPECT_EQ(scope.Count(), 0u);
  // Uses the results of the loop and shows that it met real weights rather than zeros throughout.
  EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace tracktest
