// The plausibility checks as one table: references compared as signed
// 16-bit values, factors as f64 (a NaN lies in no range), the all-one test;
// each with the message text it reports through the given logger.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TextLogger.h"
#include "signals/ModuleTeaching.h"

namespace moduleteachingtest {
namespace {

// Runs the three plausibility checks over arrays of teaching values and compares both the returned
// answer and the collected message texts. Each table row gives the input, the allowed range and
// the expected result, and a fresh TextLogger per row keeps reports from leaking into the next.
// The last two tests cover null arguments and heap use. The checks differ in polarity: the range
// checks report when they answer false, the all-one check when it answers true.
constexpr const char* kName = "Seg 4";
const std::string kZero = "All teaching values of KYR module Seg 4 are zero.";
const std::string kOne = "All teaching values of KYR module Seg 4 are one.";
// The bounds are passed as ready text with six decimals, so the tables fix the number format as
// well as the range.
std::string OutOfRange(const char* bounds) {
  return std::string("Some teaching values of KYR module Seg 4 are not in the expected range (") + bounds + ").";
}

// The references are written signed for readability, and empty texts mean that no report may
// appear. A set of zeros fails even when the range contains 0, while {0, 1, 1, 0} passes: the zero
// test concerns the whole set, not single values.
struct ReferenceCase {
  const char* what;
  std::vector<int16_t> references;
  TeachingRange range;
  bool passes;
  std::vector<std::string> texts;
};

TEST(TeachingChecks, ReferencesAsSignedValues) {
  const ReferenceCase cases[] = {
      {"all zero", std::vector<int16_t>(32, 0), {-400.0, 400.0}, false, {kZero}},
      {"minus ten is minus ten, not 65526", {0, -10, 5}, {-400.0, 400.0}, true, {}},
      {"minus ten below a range from zero", {0, -10, 5}, {0.0, 1.0}, false, {OutOfRange("0.000000, 1.000000")}},
      {"bounds included", {-400, 400, 0}, {-400.0, 400.0}, true, {}},
      {"450 above", {12, 450, -3}, {-400.0, 400.0}, false, {OutOfRange("-400.000000, 400.000000")}},
      {"range 0 takes zeros and ones", {0, 1, 1, 0}, {0.0, 1.0}, true, {}},
      {"range 0 refuses a two", {0, 1, 2}, {0.0, 1.0}, false, {OutOfRange("0.000000, 1.000000")}},
      {"the extremes of 16 bits", {-32768, 32767}, {-32768.0, 32767.0}, true, {}},
      {"bounds shown as f32", {5}, {0.1, 3.3}, false, {OutOfRange("0.100000, 3.300000")}},
      {"no references at all", {}, {-400.0, 400.0}, false, {kZero}},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TextLogger logger;
    // Converting to uint16_t wraps modulo 65536, so -10 is handed over as 65526. The check has to
    // turn it back into -10 to find it inside -400 to 400.
    std::vector<uint16_t> values(c.references.begin(), c.references.end());
    EXPECT_EQ(CheckTeachingValuesU16(values.data(), values.size(), c.range, kName, &logger), c.passes);
    EXPECT_EQ(logger.Texts(), c.texts);
    for (const TextReport& r : logger.reports) EXPECT_EQ(r.kind, MessageKind::Warning);
  }
}

struct FactorCase {
  const char* what;
  std::vector<double> factors;
  TeachingRange range;
  // Independent of inRange: 54 factors of 1.0 are reported as all one and still lie within 0.2 to
  // 2.0, so both answers are true.
  bool allOne;  // CheckTeachingValuesAllOne's answer
  bool inRange;  // CheckTeachingValuesF64's answer
  std::vector<std::string> allOneTexts;
  std::vector<std::string> rangeTexts;
};

TEST(TeachingChecks, FactorsAllOneAndInRange) {
  // Comparisons with NaN are false, so a test for "below minimum or above maximum" alone would let
  // it through. The NaN row guards against that.
  const double nan = std::nan("");
  const FactorCase cases[] = {
      {"never taught", std::vector<double>(54, 1.0), {0.2, 2.0}, true, true, {kOne}, {}},
      {"one value 2.5", {1.0, 2.5, 0.9}, {0.2, 2.0}, false, false, {}, {OutOfRange("0.200000, 2.000000")}},
      {"all zero", std::vector<double>(46, 0.0), {0.2, 2.0}, false, false, {}, {kZero}},
      {"minus zero is zero", {-0.0, 0.0}, {0.2, 2.0}, false, false, {}, {kZero}},
      {"taught within", {0.5, 1.0, 1.9}, {0.2, 2.0}, false, true, {}, {}},
      {"one zero among taught ones", {0.0, 1.2}, {0.0, 2.0}, false, true, {}, {}},
      {"negative factors are not one", {-1.0, -1.0}, {0.2, 2.0}, false, false, {}, {OutOfRange("0.200000, 2.000000")}},
      {"close to one is not one", {1.0, 1.0 + 1e-12}, {0.2, 2.0}, false, true, {}, {}},
      {"a NaN lies in no range", {1.1, nan, 0.9}, {0.2, 2.0}, false, false, {}, {OutOfRange("0.200000, 2.000000")}},
      {"an infinite factor", {1.1, HUGE_VAL}, {0.1, 3.0}, false, false, {}, {OutOfRange("0.100000, 3.000000")}},
      {"no factors", {}, {0.2, 2.0}, false, false, {}, {kZero}},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TextLogger logger;
    EXPECT_EQ(CheckTeachingValuesAllOne(c.factors.data(), c.factors.size(), kName, &logger), c.allOne);
    EXPECT_EQ(logger.Texts(), c.allOneTexts);
    // Without this the all-one message of the "never taught" row would still be in the logger and
    // be counted against the range check.
    logger.Clear();
    EXPECT_EQ(CheckTeachingValuesF64(c.factors.data(), c.factors.size(), c.range, kName, &logger), c.inRange);
    EXPECT_EQ(logger.Texts(), c.rangeTexts);
  }
}

TEST(TeachingChecks, WithoutALoggerTheAnswersStay) {
  const uint16_t zeros[4] = {};
  const double ones[3] = {1.0, 1.0, 1.0};
  EXPECT_FALSE(CheckTeachingValuesU16(zeros, 4, {-1.0, 1.0}, kName, nullptr));
  EXPECT_TRUE(CheckTeachingValuesAllOne(ones, 3, kName, nullptr));
  // Ones lie below 2.0, so this takes the out-of-range path with both the name and the logger
  // null.
  EXPECT_FALSE(CheckTeachingValuesF64(ones, 3, {2.0, 3.0}, nullptr, nullptr));
  // Null values count as none.
  EXPECT_FALSE(CheckTeachingValuesU16(nullptr, 4, {-1.0, 1.0}, kName, nullptr));
  EXPECT_FALSE(CheckTeachingValuesAllOne(nullptr, 3, kName, nullptr));
}

TEST(TeachingChecks, ChecksAllocateNothing) {
  TextLogger logger;
  std::vector<uint16_t> references(32, 450);
  std::vector<double> factors(135, 1.0);
  // Opened after the vectors are filled, so their own allocations are not counted. TextLogger
  // pauses the counting while it stores a report.
  qbstandin::AllocationScope scope;
  EXPECT_FALSE(CheckTeachingValuesU16(references.data(), references.size(), {-400.0, 400.0}, kName, &logger));
  EXPECT_TRUE(CheckTeachingValuesAllOne(factors.data(), factors.size(), kName, &logger));
  EXPECT_TRUE(CheckTeachingValuesF64(factors.data(), factors.size(), {0.1, 3.0}, kName, &logger));
  EXPECT_EQ(scope.Count(), 0u);
  // Read after the count, because Ids() builds a vector. 450 above 400 gives 5008 and the ones
  // give 5030; the last check finds 1.0 within 0.1 to 3.0 and adds nothing.
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{5008, 5030}));
}

}  // namespace
}  // namespace moduleteachingtest
