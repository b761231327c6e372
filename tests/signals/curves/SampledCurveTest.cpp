// SampledCurve::Evaluate at and around its range, in both modes, and the
// shared curve's creation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/VtableSlot.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/UtilTestSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/CompiledCurves.h"
#include "signals/SampledCurve.h"

using namespace QbIoKyr;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A heap copy of exactly count samples, so that AddressSanitizer sees any
// read past the last one.
struct HeapTable {
  // Takes the list by value and moves it in, so a braced list of samples ends up in a single heap
  // block of exactly that size.
  explicit HeapTable(std::vector<double> values) : samples(std::move(values)) {}
  HeapTable(const double* values, int32_t count) : samples(values, values + count) {}
  std::vector<double> samples;
  const double* Data() const { return samples.data(); }
  int32_t Count() const { return int32_t(samples.size()); }
};

TEST(SampledCurve, OperationsSitInTheirSlots) {
  // A virtual call goes through a slot's position, so inserting or reordering a virtual method
  // would send callers built against this layout to the wrong operation.
  testslots::ExpectSlots({SLOT(SampledCurve, Destroy, 0), SLOT(SampledCurve, Evaluate, 1),
                          SLOT(SampledCurve, Reserved, 2)});
}

TEST(SampledCurve, ConstructionAndOffset) {
  const double samples[] = {1.0, 2.0, 3.0};
  SampledCurve curve(samples, 3, 0.5, 1);
  EXPECT_EQ(curve.Start(), 0.0);
  // The span covers the gaps between samples, not the samples: (3 - 1) x 0.5 = 1.0.
  EXPECT_EQ(curve.Span(), 1.0);
  curve.SetOffset(-4.0);
  EXPECT_EQ(curve.Start(), -4.0);
  EXPECT_EQ(curve.Span(), 1.0);
  // A count of zero or less gives span 0, where (count - 1) x step would be -0.5 here and -2.0 for
  // the count of -3.
  EXPECT_EQ(SampledCurve(samples, 0, 0.5, 1).Span(), 0.0);
  EXPECT_EQ(SampledCurve(samples, -3, 0.5, 1).Span(), 0.0);
}

TEST(SampledCurve, RangeEndsOfACompiledInCurve) {
  // start -6, step 0.1, 2621 samples: the range is [-6, 256].
  const SharedPtr<SampledCurve> compiled = CreateCorrectionCurve(2, 0x110000, 0);
  ASSERT_TRUE(compiled);
  const HeapTable table(compiled->Samples(), compiled->Count());
  SampledCurve curve(table.Data(), table.Count(), 0.1, 1);
  curve.SetOffset(-6.0);
  const double first = table.samples.front();
  const double last = table.samples.back();
  const double y = 3.25;
  EXPECT_DOUBLE_EQ(curve.Evaluate(-6.0, y), first + y);
  // 0.1 has no exact binary form, so the scaled position at the end can miss index 2620 by a
  // rounding error; hence a tolerance here.
  EXPECT_NEAR(curve.Evaluate(256.0, y), last + y, 1e-12);
  EXPECT_NEAR(curve.Evaluate(std::nextafter(256.0, 0.0), y), last + y, 1e-9);
  // Outside the range y comes back untouched, with no arithmetic on it, so exact comparison is
  // right.
  EXPECT_EQ(curve.Evaluate(-6.0001, y), y);
  EXPECT_EQ(curve.Evaluate(256.0001, y), y);
  EXPECT_EQ(curve.Evaluate(std::nextafter(-6.0, -7.0), y), y);
  // Every ordered comparison with NaN is false, so a test for x below the start or above the end
  // would let it through to the index; it has to count as outside.
  EXPECT_EQ(curve.Evaluate(kNaN, y), y);
  EXPECT_EQ(curve.Evaluate(std::numeric_limits<double>::infinity(), y), y);
  EXPECT_EQ(curve.Evaluate(-std::numeric_limits<double>::infinity(), y), y);
  // The module's position correction: x plus the correction inside, x outside.
  EXPECT_DOUBLE_EQ(curve.Evaluate(-6.0, -6.0), -6.0 + first);
  EXPECT_EQ(curve.Evaluate(300.0, 300.0), 300.0);
}

TEST(SampledCurve, TheLastSampleIsNeverReadPast) {
  // Ends that land exactly on the last index, and just below and above it
  // through rounding, in both modes.
  const HeapTable table({1.0, 3.0, 7.0, 15.0});
  for (uint32_t mode : {1u, 0u, 2u}) {
    for (double step : {0.5, 0.1, 0.3, 1.0 / 3.0}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " step " << step);
      SampledCurve curve(table.Data(), table.Count(), step, mode);
      curve.SetOffset(0.7);
      const double end = curve.Start() + curve.Span();
      // At the last index linear mode has no right-hand neighbour to blend with, and reading index
      // 4 would leave the heap block. The result is 15.0 + 0.5.
      EXPECT_NEAR(curve.Evaluate(end, 0.5), 15.5, 1e-9);
      EXPECT_NEAR(curve.Evaluate(std::nextafter(end, 0.0), 0.5), 15.5, 1e-9);
      EXPECT_EQ(curve.Evaluate(std::nextafter(end, 100.0), 0.5), 0.5);
    }
  }
}

TEST(SampledCurve, LinearModeInterpolates) {
  const HeapTable table({1.0, 3.0, 7.0, 15.0});
  SampledCurve curve(table.Data(), table.Count(), 0.5, 1);
  curve.SetOffset(10.0);
  const struct {
    double x, y, expected;
  } cases[] = {
      {10.0, 0.0, 1.0},  {10.25, 0.0, 2.0}, {10.25, -1.5, 0.5}, {10.5, 0.0, 3.0},
      {10.6, 0.0, 3.8},  {11.0, 2.0, 9.0},  {11.25, 0.0, 11.0}, {11.5, 0.0, 15.0},
  };
  // For x = 10.6 the scaled position is (10.6 - 10.0) / 0.5 = 1.2, so the result lies 0.2 of the
  // way from 3.0 to 7.0, which is 3.8.
  for (const auto& c : cases) EXPECT_NEAR(curve.Evaluate(c.x, c.y), c.expected, 1e-12) << c.x;
}

TEST(SampledCurve, OtherModesTakeTheNearestSampleWithHalvesGoingUp) {
  const HeapTable table({1.0, 3.0, 7.0, 15.0});
  for (uint32_t mode : {0u, 2u, 0xFFFFFFFFu}) {
    // With step 0.5 the midpoints are exact doubles. 1.25 scales to 2.5 and takes index 3;
    // rounding halves to even would take index 2 and give 7.0.
    SampledCurve curve(table.Data(), table.Count(), 0.5, mode);
    const struct {
      double x, expected;
    } cases[] = {
        {0.0, 1.0},  {0.245, 1.0}, {0.25, 3.0}, {0.26, 3.0}, {0.5, 3.0},
        {0.74, 3.0}, {0.75, 7.0},  {1.25, 15.0}, {1.4, 15.0}, {1.5, 15.0},
    };
    for (const auto& c : cases) EXPECT_EQ(curve.Evaluate(c.x, 100.0), 100.0 + c.expected) << mode << " " << c.x;
    // Rounding does not widen the range: 1.6 scales to 3.2, whose nearest index is 3, yet it lies
    // past the end at 1.5.
    EXPECT_EQ(curve.Evaluate(1.6, 100.0), 100.0);
  }
}

TEST(SampledCurve, FewerThanTwoSamples) {
  const HeapTable one({4.5});
  // One sample gives span 0, so the range is the single point 2.0.
  SampledCurve single(one.Data(), 1, 0.1, 1);
  single.SetOffset(2.0);
  EXPECT_EQ(single.Evaluate(2.0, 1.0), 5.5);
  EXPECT_EQ(single.Evaluate(2.0000001, 1.0), 1.0);
  EXPECT_EQ(single.Evaluate(1.9999999, 1.0), 1.0);
  SampledCurve nearest(one.Data(), 1, 0.1, 0);
  EXPECT_EQ(nearest.Evaluate(0.0, 1.0), 5.5);
  SampledCurve none(nullptr, 0, 0.1, 1);
  // 0.0 equals both start and end here, so the range test alone would accept it; the empty table
  // must still yield y.
  EXPECT_EQ(none.Evaluate(0.0, 1.0), 1.0);
  EXPECT_EQ(none.Evaluate(0.5, 1.0), 1.0);
}

TEST(SampledCurve, ZeroStepReadsNoSampleBeyondTheTable) {
  const HeapTable table({2.0, 4.0, 6.0});
  SampledCurve curve(table.Data(), table.Count(), 0.0, 1);
  // Scaling by the step would be 0 / 0 at this point, and NaN is no usable index; the first sample
  // is expected, 2.0 + 1.0.
  EXPECT_EQ(curve.Evaluate(0.0, 1.0), 7.0);
  SampledCurve nearest(table.Data(), table.Count(), 0.0, 0);
  EXPECT_EQ(nearest.Evaluate(0.0, 1.0), 7.0);
  EXPECT_EQ(nearest.Evaluate(0.1, 1.0), 1.0);
}

TEST(SampledCurve, SharedCreation) {
  const HeapTable table({1.0, 2.0});
  // Taken after the table is built, so the table's own block is part of the baseline.
  const int64_t before = utiltest::LiveBlocks();
  {
    SharedPtr<SampledCurve> curve = MakeSharedSampledCurve(table.Data(), 2, 0.1, 1);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve.UseCount(), 1u);
    // The curve keeps the caller's pointer instead of copying the samples, so the table must
    // outlive every handle to the curve.
    EXPECT_EQ(curve->Samples(), table.Data());
    EXPECT_EQ(utiltest::LiveBlocks(), before + 1);  // counts and curve in one block
    SharedPtr<SampledCurve> copy = curve;
    EXPECT_EQ(curve.UseCount(), 2u);
  }
  EXPECT_EQ(utiltest::LiveBlocks(), before);
  {
    utiltest::FailAllocationsAfter fail(0);
    // The very first allocation fails, and creation must raise the error rather than return an
    // empty pointer.
    EXPECT_EQ(utiltest::RaisedCode([&] { MakeSharedSampledCurve(table.Data(), 2, 0.1, 1); }),
              QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(utiltest::RaisedCode([] { CreateModuleCurve(2, 0, 0.0); }), QB_EXC_OUTOFMEMORY);
  }
  EXPECT_EQ(utiltest::LiveBlocks(), before);
}

TEST(SampledCurve, EvaluationAllocatesNothing) {
  const SharedPtr<SampledCurve> curve = CreateModuleCurve(2, 6263, 0.0);
  ASSERT_TRUE(curve);
  double sum = 0.0;
  // Opened after the curve exists, so its creation is not counted.
  qbstandin::AllocationScope scope;
  for (double x = -120.0; x < 370.0; x += 0.37) sum += curve->Evaluate(x, 1.0);
  EXPECT_EQ(scope.Count(), 0u);
  // Once a NaN or infinity enters the sum it stays non-finite, so this one check covers every call
  // of the loop.
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
