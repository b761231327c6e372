// The three curve selectors row by row, and the mover-kind limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "signals/CompiledCurves.h"

using namespace QbIoKyr;

namespace {

// Tables of expected results drive these tests: a row names a selector with its arguments and
// gives the shape of the curve it must return, or nothing if no curve exists. Select turns a row
// into the matching factory call, and the result is compared by count, range, end samples and
// extremes. Further tests evaluate curves at their range ends, check that sample tables are shared
// between curves, and check the limits kept for each mover kind.
struct Dimensions {
  int32_t count;
  double start;
  double end;
  double first;
  double last;
  double minimum;
  double maximum;
};

enum class Selector { Correction, Module, Factor };

// One row serves all three selectors, so kindOrPlate is a mover kind for correction curves and a
// magnet-plate type for the other two.
struct SelectionCase {
  Selector selector;
  uint32_t moduleType;
  uint32_t kindOrPlate;
  uint32_t revision;  // correction curves only
  double offset;      // module and factor curves only
  // An empty value means that the selector must return a null pointer for these arguments.
  std::optional<Dimensions> expected;
};

const char* NameOf(Selector s) {
  return s == Selector::Correction ? "correction" : s == Selector::Module ? "module" : "factor";
}

// The factories take their arguments in different orders: a correction curve has the revision
// before the kind, while the other two have the plate type before the offset. A field the chosen
// selector does not use is ignored.
SharedPtr<SampledCurve> Select(const SelectionCase& c) {
  switch (c.selector) {
    case Selector::Correction:
      return CreateCorrectionCurve(c.moduleType, c.revision, c.kindOrPlate);
    case Selector::Module:
      return CreateModuleCurve(c.moduleType, c.kindOrPlate, c.offset);
    case Selector::Factor:
      return CreateModuleCurveVariant6265(c.moduleType, c.kindOrPlate, c.offset);
  }
  // Reached only if the selector holds a value outside the enumeration; the caller then sees a
  // null curve.
  return {};
}

// The key fills the upper 16 bits and low the lower 16. Rev(17) is 0x110000 and Rev(17, 0xFFFF) is
// 0x11FFFF, one below Rev(18) at 0x120000, so the rows can show that the low half does not change
// the choice.
constexpr uint32_t Rev(uint32_t key, uint32_t low = 0) { return key << 16 | low; }

// The count follows from the range and the step of 0.1, with both ends included: from -4 to 254 is
// 258 mm, or 2580 steps, so 2581 samples. A changed range needs a changed count.
constexpr Dimensions kC4Kind13Rev17{2581, -4.0, 254.0, 0.566524, 0, -0.357341, 0.566524};
constexpr Dimensions kC5Kind13Rev17{2601, -4.0, 256.0, 0, -0.654398, -0.719303, 0.437669};
constexpr Dimensions kC4Kind2Rev18{2541, -4.0, 250.0, 0, -0.00433469, -1.60622, 0.34377};
constexpr Dimensions kC5Kind2Rev18{2541, 0.0, 254.0, -0.00433469, 0, -0.459778, 1.08034};
constexpr Dimensions kC23Rev17{2621, -6.0, 256.0, -0.1, -0.3, -0.368034, 0.0449357};
constexpr Dimensions kC23Rev18{2619, -5.9, 255.9, -0.0372197, 0.117242, -0.0477988, 0.121278};
constexpr Dimensions kC69Rev18{2621, -6.0, 256.0, -0.324868, 0.2675, -0.356938, 0.2675};
constexpr Dimensions kC710Rev18{2621, -6.0, 256.0, 0.0174544, -0.00409319, -0.034969, 0.0256623};

// One constant serves module types 2, 3 and 14, which share a curve on this plate type.
constexpr Dimensions kM0T2{3501, -50, 300, -0.123704, -0.123704, -0.143288, 0.166275};
constexpr Dimensions kM0T8{2701, -10, 260, -0.030089, -0.037716, -0.298406, 0.33242};
constexpr Dimensions kM0T4{2701, -10, 260, -0.030089, -0.140908, -0.446287, 0.412802};
constexpr Dimensions kM0T5{2701, -10, 260, -0.177883, -0.037716, -0.446512, 0.467255};
constexpr Dimensions kM2T2{2701, -10, 260, -0.182969, -0.0645109, -0.447051, 0.431912};
constexpr Dimensions kM2T4{2701, -10, 260, -0.182944, 0.0029862, -0.99321, 0.995358};
constexpr Dimensions kM2T5{2701, -10, 260, -0.171066, -0.0645109, -0.989238, 0.978048};
constexpr Dimensions kM6263T2{4501, -100, 350, -0.0545552, -0.0545552, -0.0669987, 0.0993148};
constexpr Dimensions kM6265T2{3501, -50, 300, 0.0589444, 0.0589639, -0.0963252, 0.0997719};
// The type 4 curve ends on the sample 0.396189 with which the type 5 curve begins, and the outer
// end of each is 0. Their ranges differ by 10 mm, so the two constants are not interchangeable.
constexpr Dimensions kM6265T4{2601, -10, 250, 0, 0.396189, -0.399969, 0.399969};
constexpr Dimensions kM6265T5{2601, 0, 260, 0.396189, 0, -0.399969, 0.399969};
constexpr Dimensions kM8192T257{3501, -50, 300, 0.0078886, 0.00815163, -0.472646, 0.563155};
constexpr Dimensions kM8192T258{3501, -50, 300, 0.0078886, -0.217187, -0.78008, 1.04004};
constexpr Dimensions kM8192T259{3501, -50, 300, 0.195774, 0.00815163, -0.833209, 0.98162};

constexpr Dimensions kF6265T2{3501, -50, 300, 0.933417, 0.933417, 0.896194, 1.10333};
constexpr Dimensions kF6265T4{2501, 0, 250, 0.910036, 0.818268, 0.809777, 1.19038};
// The type 4 and type 5 factors are not exact mirror images: the outer ends are 0.910036 and
// 0.910032. The samples are compared exactly, so one cannot be copied from the other.
constexpr Dimensions kF6265T5{2501, 0, 250, 0.818268, 0.910032, 0.809777, 1.19038};

constexpr std::optional<Dimensions> kNone;

// The argument is a copy, so the shared constant stays as it is. Only the ends move: an offset of
// 12.5 turns -50 to 300 into -37.5 to 312.5, while the count and sample values remain.
Dimensions Shifted(Dimensions d, double offset) {
  d.start += offset;
  d.end += offset;
  return d;
}

TEST(CurveSelection, EverySelectorRow) {
  using S = Selector;
  // The correction rows sit on both sides of the step from key 17 to key 18. For types 4 and 5,
  // kinds 1 and 3 have a curve up to key 17 and kind 2 has one from key 18. Among the other kinds,
  // types 2 and 3 switch from one curve to another there, and types 6, 7, 9 and 10 are given a
  // curve from 18 on.
  const SelectionCase cases[] = {
      // Correction curves: mover kinds 1 and 3.
      {S::Correction, 4, 1, Rev(17), 0, kC4Kind13Rev17},
      {S::Correction, 4, 3, Rev(0), 0, kC4Kind13Rev17},
      {S::Correction, 4, 1, Rev(18), 0, kNone},
      {S::Correction, 5, 1, Rev(17, 0xFFFF), 0, kC5Kind13Rev17},
      {S::Correction, 5, 3, Rev(18), 0, kNone},
      {S::Correction, 2, 1, Rev(17), 0, kNone},
      {S::Correction, 6, 3, Rev(18), 0, kNone},
      // Mover kind 2.
      {S::Correction, 4, 2, Rev(18), 0, kC4Kind2Rev18},
      {S::Correction, 4, 2, Rev(17), 0, kNone},
      {S::Correction, 5, 2, Rev(0x7FFF, 0x1234), 0, kC5Kind2Rev18},
      {S::Correction, 5, 2, Rev(17, 0xFFFF), 0, kNone},
      {S::Correction, 3, 2, Rev(18), 0, kNone},
      // Any other mover kind.
      {S::Correction, 2, 0, Rev(17), 0, kC23Rev17},
      {S::Correction, 3, 256, Rev(0), 0, kC23Rev17},
      {S::Correction, 2, 0, Rev(18), 0, kC23Rev18},
      {S::Correction, 3, 7, Rev(18, 0xABCD), 0, kC23Rev18},
      {S::Correction, 6, 0, Rev(18), 0, kC69Rev18},
      {S::Correction, 9, 4, Rev(20), 0, kC69Rev18},
      {S::Correction, 6, 0, Rev(17), 0, kNone},
      {S::Correction, 7, 0, Rev(18), 0, kC710Rev18},
      {S::Correction, 10, 5, Rev(0xFFFF), 0, kC710Rev18},
      {S::Correction, 10, 0, Rev(17), 0, kNone},
      {S::Correction, 4, 0, Rev(17), 0, kNone},
      {S::Correction, 5, 0, Rev(18), 0, kNone},
      {S::Correction, 8, 0, Rev(18), 0, kNone},
      {S::Correction, 11, 0, Rev(18), 0, kNone},
      {S::Correction, 14, 0, Rev(18), 0, kNone},
      {S::Correction, 257, 0, Rev(18), 0, kNone},
      {S::Correction, 1026, 0, Rev(18), 0, kNone},
      // Module curves by magnet-plate type.
      {S::Module, 2, 0, 0, 0, kM0T2},
      {S::Module, 3, 0, 0, 0, kM0T2},
      {S::Module, 14, 0, 0, 0, kM0T2},
      {S::Module, 8, 0, 0, 0, kM0T8},
      {S::Module, 11, 0, 0, 0, kM0T8},
      {S::Module, 4, 0, 0, 0, kM0T4},
      {S::Module, 5, 0, 0, 0, kM0T5},
      {S::Module, 257, 0, 0, 0, kNone},
      {S::Module, 2, 2, 0, 0, kM2T2},
      {S::Module, 3, 2, 0, 0, kM2T2},
      {S::Module, 14, 2, 0, 0, kM2T2},
      {S::Module, 4, 2, 0, 0, kM2T4},
      {S::Module, 5, 2, 0, 0, kM2T5},
      {S::Module, 8, 2, 0, 0, kNone},
      {S::Module, 2, 6263, 0, 0, kM6263T2},
      {S::Module, 3, 6263, 0, 0, kM6263T2},
      {S::Module, 14, 6263, 0, 0, kM6263T2},
      {S::Module, 4, 6263, 0, 0, kNone},
      {S::Module, 5, 6263, 0, 0, kNone},
      {S::Module, 2, 6265, 0, 0, kM6265T2},
      {S::Module, 3, 6265, 0, 0, kM6265T2},
      {S::Module, 14, 6265, 0, 0, kM6265T2},
      {S::Module, 4, 6265, 0, 0, kM6265T4},
      {S::Module, 5, 6265, 0, 0, kM6265T5},
      {S::Module, 257, 8192, 0, 0, kM8192T257},
      {S::Module, 258, 8192, 0, 0, kM8192T258},
      {S::Module, 259, 8192, 0, 0, kM8192T259},
      {S::Module, 260, 8192, 0, 0, kNone},
      {S::Module, 2, 8192, 0, 0, kNone},
      {S::Module, 2, 0, 0, 12.5, Shifted(kM0T2, 12.5)},
      {S::Module, 259, 8192, 0, -3.0, Shifted(kM8192T259, -3.0)},
      // Factor curves: magnet-plate type 6265 only.
      {S::Factor, 2, 6265, 0, 0, kF6265T2},
      {S::Factor, 3, 6265, 0, 0, kF6265T2},
      {S::Factor, 14, 6265, 0, 0, kF6265T2},
      {S::Factor, 4, 6265, 0, 0, kF6265T4},
      {S::Factor, 5, 6265, 0, 0, kF6265T5},
      {S::Factor, 5, 6265, 0, 7.25, Shifted(kF6265T5, 7.25)},
      {S::Factor, 8, 6265, 0, 0, kNone},
      {S::Factor, 257, 6265, 0, 0, kNone},
      {S::Factor, 2, 6263, 0, 0, kNone},
      {S::Factor, 2, 0, 0, 0, kNone},
      {S::Factor, 4, 2, 0, 0, kNone},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.selector) << " type " << c.moduleType << " kind/plate "
                                    << c.kindOrPlate << " revision 0x" << std::hex << c.revision
                                    << std::dec << " offset " << c.offset);
    const SharedPtr<SampledCurve> curve = Select(c);
    // A curve must exist exactly where one is expected. The assertion ends the test on a mismatch,
    // because the code below dereferences both the curve and the expected dimensions.
    ASSERT_EQ(bool(curve), c.expected.has_value());
    // Both sides are empty here, so the row has already passed.
    if (!curve) continue;
    const Dimensions& d = *c.expected;
    // This has to be an assertion: the reads below trust d.count, and a shorter curve would be
    // read past its last sample.
    ASSERT_EQ(curve->Count(), d.count);
    EXPECT_EQ(curve->Step(), 0.1);
    EXPECT_EQ(curve->Mode(), 1u);
    EXPECT_DOUBLE_EQ(curve->Start(), d.start);
    // The end is derived by adding start and span, and a step of 0.1 has no exact binary form, so
    // a small tolerance is allowed here.
    EXPECT_NEAR(curve->Start() + curve->Span(), d.end, 1e-9);
    const double* s = curve->Samples();
    // Samples are compared without tolerance, so the constants above must carry the same decimal
    // digits as the tables.
    EXPECT_EQ(s[0], d.first);
    EXPECT_EQ(s[d.count - 1], d.last);
    EXPECT_EQ(*std::min_element(s, s + d.count), d.minimum);
    EXPECT_EQ(*std::max_element(s, s + d.count), d.maximum);
  }
}

// The curves as their users evaluate them, at the ends of their ranges and
// just outside, against values worked out by hand from the selection
// tables: a correction is x plus the end sample inside the range and x
// outside it; a set-value curve adds its end sample to the set value; a
// factor curve evaluated at (position, 0) is its end sample. The offset
// moves the range and nothing else.
TEST(CurveSelection, TheEndsOfTheSelectedCurvesAsTheirUsersEvaluateThem) {
  // The curves are built while the case array is filled, and each row then makes one Evaluate
  // call. Its second argument is the value the sample is added to, which is why correction rows
  // pass the position twice and factor rows pass 0.
  struct Case {
    const char* what;
    SharedPtr<SampledCurve> curve;
    double x, y, expected;
  };
  // Worked through: the first row gives -4 + 0.566524 = -3.433476, and plate 0, type 2 at -50
  // gives 2 - 0.123704 = 1.876296. With an offset of 12.5 that range starts at -37.5, so -50 lies
  // outside and the set value 2.0 comes back unchanged. The last row evaluates at 250 + 7.25, the
  // shifted end.
  const Case cases[] = {
      {"type 4, kind 1, key 17 at -4", CreateCorrectionCurve(4, Rev(17), 1), -4.0, -4.0, -3.433476},
      {"type 4, kind 1, key 17 at 254", CreateCorrectionCurve(4, Rev(17), 1), 254.0, 254.0, 254.0},
      {"type 4, kind 1, key 17 before -4", CreateCorrectionCurve(4, Rev(17), 1), -4.05, -4.05, -4.05},
      {"type 4, kind 1, key 17 past 254", CreateCorrectionCurve(4, Rev(17), 1), 254.05, 254.05, 254.05},
      {"type 2, kind 0, key 18 at -5.9", CreateCorrectionCurve(2, Rev(18), 0), -5.9, -5.9, -5.9372197},
      {"type 2, kind 0, key 18 at 255.9", CreateCorrectionCurve(2, Rev(18), 0), 255.9, 255.9, 256.017242},
      {"type 5, kind 2, key 18 at 0", CreateCorrectionCurve(5, Rev(18), 2), 0.0, 0.0, -0.00433469},
      {"set value, plate 0, type 2 at -50", CreateModuleCurve(2, 0, 0.0), -50.0, 2.0, 1.876296},
      {"set value, plate 0, type 2 at 300", CreateModuleCurve(2, 0, 0.0), 300.0, 2.0, 1.876296},
      {"set value, plate 0, type 2 offset 12.5 at -37.5", CreateModuleCurve(2, 0, 12.5), -37.5, 2.0, 1.876296},
      {"set value, plate 0, type 2 offset 12.5 at -50", CreateModuleCurve(2, 0, 12.5), -50.0, 2.0, 2.0},
      {"set value, plate 6265, type 4 at -10", CreateModuleCurve(4, 6265, 0.0), -10.0, 1.0, 1.0},
      {"set value, plate 6265, type 4 at 250", CreateModuleCurve(4, 6265, 0.0), 250.0, 1.0, 1.396189},
      {"set value, plate 8192, type 259 at -50", CreateModuleCurve(259, 8192, 0.0), -50.0, 0.0, 0.195774},
      {"factor, type 4 at 0", CreateModuleCurveVariant6265(4, 6265, 0.0), 0.0, 0.0, 0.910036},
      {"factor, type 4 at 250", CreateModuleCurveVariant6265(4, 6265, 0.0), 250.0, 0.0, 0.818268},
      {"factor, type 2 at -50", CreateModuleCurveVariant6265(2, 6265, 0.0), -50.0, 0.0, 0.933417},
      {"factor, type 5 offset 7.25 at 257.25", CreateModuleCurveVariant6265(5, 6265, 7.25), 257.25, 0.0, 0.910032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.curve);
    EXPECT_NEAR(c.curve->Evaluate(c.x, c.y), c.expected, 1e-9);
  }
}

TEST(CurveSelection, NoModuleCurveForPlateTypes1And6264) {
  // These are direct neighbours of the plate types that do have curves: 1 and 3 around 2, 6264 and
  // 6266 around 6265, and 8191 just below 8192. A selector that compared ranges instead of exact
  // values would be caught here.
  for (uint32_t plate : {1u, 3u, 6264u, 6266u, 8191u}) {
    // The upper bound is included, so 1027 module types are tried for each plate with both
    // selectors.
    for (uint32_t type = 0; type <= 1026; ++type) {
      EXPECT_FALSE(CreateModuleCurve(type, plate, 0.0)) << plate << " " << type;
      EXPECT_FALSE(CreateModuleCurveVariant6265(type, plate, 0.0)) << plate << " " << type;
    }
  }
}

// Types 2 and 14 select the same samples on plate 0, so the two curve objects must differ while
// their sample pointers are equal. The offset belongs to the object: the second curve starts at
// -50 + 5 = -45 and the first stays at -50.
TEST(CurveSelection, EachCallMakesItsOwnCurveOverTheSharedTable) {
  SharedPtr<SampledCurve> a = CreateModuleCurve(2, 0, 0.0);
  SharedPtr<SampledCurve> b = CreateModuleCurve(14, 0, 5.0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->Samples(), b->Samples());
  // A count of one shows that the factory keeps no reference of its own, so the curve goes away
  // with its last user.
  EXPECT_EQ(a.UseCount(), 1u);
  EXPECT_DOUBLE_EQ(a->Start(), -50.0);
  EXPECT_DOUBLE_EQ(b->Start(), -45.0);
  // The types differ in their tables where the rows differ.
  EXPECT_NE(CreateModuleCurve(4, 0, 0.0)->Samples(), CreateModuleCurve(5, 0, 0.0)->Samples());
  // Type and plate are the same on both sides, so only the selector can account for the different
  // tables.
  EXPECT_NE(CreateModuleCurve(4, 6265, 0.0)->Samples(), CreateModuleCurveVariant6265(4, 6265, 0.0)->Samples());
}

TEST(ModuleKindLimits, EveryKindOfTheTableAndOthers) {
  // The first column is the kind passed in and the second the kind the object must report. Kinds 0
  // to 5 and 256 keep their own number; the others tried, among them 255 and 257 on either side of
  // 256, fall back to kind 0 with all its limits.
  const struct {
    uint32_t given;
    uint32_t kind;
    double window, tolerance, width;
  } cases[] = {
      {0, 0, 50.0, 0.01, 49.0},   {1, 1, 50.0, 0, 49.0},     {2, 2, 70.0, 0, 54.5},
      {3, 3, 50.0, 0, 49.0},      {4, 4, 55.0, 0, 49.0},     {5, 5, 70.0, 0, 49.0},
      {256, 256, 75.0, 0, 57.5},  {6, 0, 50.0, 0.01, 49.0},  {7, 0, 50.0, 0.01, 49.0},
      {255, 0, 50.0, 0.01, 49.0}, {257, 0, 50.0, 0.01, 49.0}, {0xFFFFFFFF, 0, 50.0, 0.01, 49.0},
  };
  for (const auto& c : cases) {
    const ModuleKindLimits limits(c.given);
    EXPECT_EQ(limits.kind, c.kind) << c.given;
    EXPECT_EQ(limits.window, c.window) << c.given;
    // Of the kinds listed, only 0 has a tolerance other than zero, so an unknown kind that falls
    // back to it gets 0.01 as well.
    EXPECT_EQ(limits.tolerance, c.tolerance) << c.given;
    EXPECT_EQ(limits.width, c.width) << c.given;
  }
  // Without an argument the object must come out as kind 0, which its tolerance of 0.01 confirms.
  const ModuleKindLimits byDefault;
  EXPECT_EQ(byDefault.kind, 0u);
  EXPECT_EQ(byDefault.tolerance, 0.01);
}

}  // namespace
