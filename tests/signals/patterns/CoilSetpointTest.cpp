// Coil set values through the system's pattern: the worked examples of the
// standard pattern, the hall sign, positions off the module, inputs that are
// not finite, the lookup's grid and every variant's window on its cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "signals/drive/DriveFixtures.h"

namespace drivetest {
namespace {

// Checks the way from a mover's position and set value to the words written for its coils, first
// as a whole and then step by step. Whole requests go through WriteCoilSetpoints on a CoilFixture,
// whose set words are then compared. The steps follow the same path: CoilIndexAt and
// PositionInCoil split a position, Lookup picks the cells for it and the current, and CoilWord
// encodes a cell. The last test recomputes the cells of every listed variant from a sine inside a
// window.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An empty words list means that the request must write nothing.
struct SetpointCase {
  std::string name;
  uint32_t plateType;
  float sign;
  float position;
  float setValue;
  CoilWords words;
};

TEST(CoilSetpoints, WorkedExamplesAndInputsThatWriteNothing) {
  // Pitches to add to a position so that a 16-bit coil index would wrap
  // back onto coil 5.
  const float wrapped = 100.0f + float(65536.0 * kCoilPitch);
  // Position 100 falls on coil index 5, and the standard pattern has one cell before and two after
  // it, hence coils 4 to 7. Position 2 gives index -1, so the cells aim at coils -2 to 1 and only
  // 0 and 1 exist. Zero current still writes words, because the enable bit is set apart from the
  // current.
  const SetpointCase cases[] = {
      {"standard +2 A", 0, 1.0f, 100.0f, 2.0f, {{4, 0xF3A1}, {5, 0xF197}, {6, 0xFDF7}, {7, 0x0C61}}},
      {"standard -2 A", 0, 1.0f, 100.0f, -2.0f, {{4, 0x0C61}, {5, 0x0E69}, {6, 0x0209}, {7, 0xF3A1}}},
      {"no current: enable bits only", 0, 1.0f, 100.0f, 0.0f, {{4, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {"13 A has no row", 0, 1.0f, 100.0f, 13.0f, {}},
      {"above the range", 0, 1.0f, 100.0f, 14.0f, {}},
      {"below the range", 0, 1.0f, 100.0f, -13.5f, {}},
      {"first coils only", 0, 1.0f, 2.0f, 2.0f, {{0, 0x07CD}, {1, 0x0F99}}},
      // A hall module's sign turns +2 A into the words of -2 A.
      {"hall sign", 0, -1.0f, 100.0f, 2.0f, {{4, 0x0C61}, {5, 0x0E69}, {6, 0x0209}, {7, 0xF3A1}}},
      {"beyond the module", 0, 1.0f, 300.0f, 2.0f, {}},
      {"far below the module", 0, 1.0f, -120.0f, 2.0f, {}},
      {"a position that wraps in 16 bits", 0, 1.0f, wrapped, 2.0f, {}},
      {"huge", 0, 1.0f, 1e30f, 2.0f, {}},
      {"huge negative", 0, 1.0f, -1e30f, 2.0f, {}},
      {"NaN position", 0, 1.0f, kNaN, 2.0f, {}},
      {"infinite position", 0, 1.0f, kInf, 2.0f, {}},
      {"minus infinite position", 0, 1.0f, -kInf, 2.0f, {}},
      {"NaN set value", 0, 1.0f, 100.0f, kNaN, {}},
      {"infinite set value", 0, 1.0f, 100.0f, kInf, {}},
      {"minus infinite set value", 0, 1.0f, 100.0f, -kInf, {}},
  };
  for (const SetpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that words left by one request cannot pass for the result of
    // the next.
    CoilFixture fixture(c.plateType, c.sign);
    fixture.drive.WriteCoilSetpoints(Request(c.position, c.setValue));
    fixture.ExpectWords(c.words);
  }
}

// Coils written: every coil of the range is enabled, no other coil is.
void ExpectEnabledCoils(const CoilFixture& fixture, uint32_t first, uint32_t last) {
  for (uint32_t k = 0; k < fixture.module.coilCount; ++k) {
    // Inside the range only bit 0 is checked, as the current differs from coil to coil. Outside it
    // the whole word must be 0, so the fixture may have taken no other request.
    if (k >= first && k <= last)
      EXPECT_EQ(fixture.areas.set[k] & 1, 1) << "coil " << k;
    else
      EXPECT_EQ(fixture.areas.set[k], 0) << "coil " << k;
  }
}

TEST(CoilSetpoints, WideVariantsReachTheirCoilsAroundTheMover) {
  // 6263: coil index 5, in-coil position 1.333665, column 10; six of the
  // nine cells lie in the window: coils 3 to 8.
  CoilFixture p6263(6263);
  // With four cells on each side of index 5 the pattern spans coils 1 to 9. Cells outside the
  // window have weight 0 and current 0, which makes a zero word, and so coils 1, 2 and 9 stay
  // untouched.
  p6263.drive.WriteCoilSetpoints(Request(100.0f, 2.0f));
  ExpectEnabledCoils(p6263, 3, 8);
  // 6264: coil index 4; its seven cells go to coils 1 to 7, of which the
  // first lies outside the window.
  CoilFixture p6264(6264);
  p6264.drive.WriteCoilSetpoints(Request(100.0f, 2.0f));
  ExpectEnabledCoils(p6264, 2, 7);
  // 6265: coil index 4, cells to coils 3 to 8, the last outside the window.
  CoilFixture p6265(6265);
  p6265.drive.WriteCoilSetpoints(Request(100.0f, 2.0f));
  ExpectEnabledCoils(p6265, 3, 7);
}

TEST(CoilSetpoints, ALaterRequestDecidesTheSharedCoilsUnlessItsWordIsZero) {
  // The first two fixtures take one request each and serve as references for the third, which
  // takes both. The order of the two calls on it matters: on a shared coil the later nonzero word
  // stays.
  CoilFixture first(0), second(0), both(0);
  const MoverRequest lower = Request(100.0f, 2.0f);
  const MoverRequest upper = Request(110.0f, -3.0f);
  first.drive.WriteCoilSetpoints(lower);
  second.drive.WriteCoilSetpoints(upper);
  both.drive.WriteCoilSetpoints(lower);
  both.drive.WriteCoilSetpoints(upper);
  // The upper request's first cell lies outside its window: a zero word that
  // leaves coil 4 to the lower one.
  EXPECT_EQ(second.areas.set[4], 0);
  EXPECT_EQ(both.areas.set[4], first.areas.set[4]);
  for (uint32_t k = 5; k <= 7; ++k) {
    // Without a nonzero word here the next check would not apply, since a zero word leaves the
    // earlier request's value in place.
    ASSERT_NE(second.areas.set[k], 0);
    EXPECT_EQ(both.areas.set[k], second.areas.set[k]) << k;
  }
}

TEST(CoilSetpoints, NoPatternWritesNothing) {
  CoilFixture fixture(0);
  // Cleared after the fixture is built, so the drive has to notice the owner's pattern as it is at
  // the time of the request.
  fixture.owner.pattern = nullptr;
  fixture.drive.WriteCoilSetpoints(Request(100.0f, 2.0f));
  fixture.ExpectWords({});
}

TEST(CoilGeometry, IndexAndInCoilPositionOfAShiftedPosition) {
  const CoilCurrentPattern& pattern = *PatternOf(0);
  struct Case {
    double x;
    int32_t truncated;
    int32_t index;
    double inCoil;
  };
  // The pattern's first coil starts at 15.333 and the pitch is 16.666667. For -30 the distance is
  // -45.333, which truncates to index -2 and leaves -12; PositionInCoil then lowers the index to
  // -3 and adds a pitch, giving 4.667001. Indexes too large for 32 bits stop at the limits, and
  // NaN gives the smallest one.
  const Case cases[] = {
      {105.0, 5, 5, 6.333665},
      {7.0, 0, -1, 8.333667},
      {15.333, 0, 0, 0.0},
      {-30.0, -2, -3, 4.667001},
      {1e300, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0.0},
      {-1e300, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 0.0},
      {std::nan(""), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // Not const, because PositionInCoil corrects it in place. The truncated value must therefore
    // be checked before that call and the final one after it.
    int32_t index = ModuleDrive::CoilIndexAt(c.x, pattern);
    EXPECT_EQ(index, c.truncated);
    const double inCoil = ModuleDrive::PositionInCoil(c.x, pattern, index);
    EXPECT_EQ(index, c.index);
    // For huge and NaN positions only the index is defined by the cases; the in-coil value is not
    // compared.
    if (std::fabs(c.x) < 1e6) {
      EXPECT_NEAR(inCoil, c.inCoil, 1e-6);
      EXPECT_GE(inCoil, 0.0);
      EXPECT_LT(inCoil, kCoilPitch);
    }
  }
}

TEST(CoilGeometry, WordsOfCells) {
  struct Case {
    PatternCell cell;
    uint16_t word;
  };
  // One ampere is 1966 counts, and a weight of 1 sets bit 0: 1.0 A gives 1966, or 0x07AE, and with
  // the bit 0x07AF. A weight of 0.05 does not set it. At 20 A the 39320 counts still fit the
  // unsigned word; at 20.5 A or NaN the current part becomes 0 while the bit still follows the
  // weight.
  for (const Case c : {Case{{-1.6116, 1.0}, 0xF3A1}, Case{{1.0, 1.0}, 0x07AF}, Case{{1.0, 0.05}, 0x07AE},
                       Case{{0.0, 1.0}, 0x0001}, Case{{0.0, 0.0}, 0x0000}, Case{{20.0, 1.0}, uint16_t(39320 | 1)},
                       Case{{20.5, 1.0}, 0x0001}, Case{{-20.5, 0.0}, 0x0000}, Case{{std::nan(""), 1.0}, 0x0001}}) {
    EXPECT_EQ(ModuleDrive::CoilWord(c.cell), c.word) << c.cell.current << " " << c.cell.weight;
  }
}

TEST(CoilCurrentPatternLookup, RowsAndColumnsOfTheGrid) {
  const CoilCurrentPattern& pattern = *PatternOf(0);
  struct Case {
    double inCoil;
    double setCurrent;
    int32_t row;  // -1: empty
    uint32_t column;
  };
  // Rows are 26/512 A apart, with row 256 at 0 A, and a current between two rows takes the one
  // further from zero: 2 A lies 39.4 rows up and gives 296, -2 A gives 216. Columns round down, so
  // 6.333665 of 16.666667 gives 48, and the end of the pitch still counts as column 127. The
  // current range includes -13 but not 13.
  const Case cases[] = {
      {6.333665, 2.0, 296, 48},  {6.333665, -2.0, 216, 48}, {6.333665, 0.0, 256, 48},
      {6.333665, 12.99, 512, 48}, {6.333665, 13.0, -1, 0},  {6.333665, -13.0, 0, 48},
      {6.333665, 13.01, -1, 0},  {0.0, 2.0, 296, 0},        {16.666667, 2.0, 296, 127},
      {16.67, 2.0, -1, 0},       {-0.001, 2.0, -1, 0},      {std::nan(""), 2.0, -1, 0},
      {6.0, std::nan(""), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inCoil) + " " + std::to_string(c.setCurrent));
    const PatternCellSpan cells = pattern.Lookup(c.inCoil, c.setCurrent);
    // Handled first, since -1 cast to an unsigned row would become a huge index.
    if (c.row < 0) {
      EXPECT_TRUE(cells.Empty());
      continue;
    }
    // Equal pointers show that Lookup hands out the pattern's own cells and not a copy.
    const PatternCellSpan expected = pattern.Row(uint32_t(c.row))->CellsOf(c.column);
    EXPECT_EQ(cells.cells, expected.cells);
    EXPECT_EQ(cells.count, 4u);
  }
}

// A column holds before + after + 1 cells, nine for 6263. The window need not be symmetric, nor
// need it reach the outermost cells.
struct VariantCase {
  uint32_t plateType;
  uint32_t before, after;
  double low, high;  // window in periods
  double phase;
};

TEST(CoilCurrentPatternBuild, EachVariantsWindowOnItsCells) {
  const VariantCase cases[] = {
      {0, 1, 2, -1.5, 1.5, 0.0},
      {1, 1, 2, -1.25, 1.25, -std::numbers::pi / 2},
      {6263, 4, 4, -2.5, 3.0, 0.0},
      {6264, 3, 3, -2.5, 2.0, 0.0},
      {6265, 1, 4, -1.5, 2.5, 0.0},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.plateType);
    const CoilCurrentPattern& pattern = *PatternOf(c.plateType);
    const uint32_t cells = c.before + c.after + 1;
    EXPECT_EQ(pattern.CoilsBefore(), c.before);
    EXPECT_EQ(pattern.CoilsAfter(), c.after);
    EXPECT_EQ(pattern.Rows(), 512u);
    EXPECT_EQ(pattern.Columns(), 128u);
    // 512 steps need 513 rows, as both ends of the range, -13 and 13, have one.
    ASSERT_EQ(pattern.RowCount(), 513u);
    EXPECT_EQ(pattern.Row(513), nullptr);
    const double period = pattern.Period();
    // The width is twice the longer side, not the distance between the ends: 6263 runs from -2.5
    // to 3.0 periods and reports 6, not 5.5.
    EXPECT_DOUBLE_EQ(pattern.WindowWidth(), 2.0 * std::fmax(-c.low, c.high) * period);

    uint32_t inside = 0, outside = 0;
    double level = -13.0;
    for (uint32_t r = 0; r <= 512; ++r, level += 26.0 / 512) {
      // Every 64th row and row 296, the one used for 2 A, are enough. The continue still runs the
      // loop's increment, so level stays in step with r; at row 296 it is 2.03125.
      if (r % 64 != 0 && r != 296) continue;
      const PatternRow* row = pattern.Row(r);
      ASSERT_NE(row, nullptr);
      ASSERT_EQ(row->CellsPerColumn(), cells);
      double inCoil = 0.0;
      for (uint32_t col = 0; col < 128; ++col, inCoil += kCoilPitch / 128) {
        const PatternCellSpan span = row->CellsOf(col);
        for (uint32_t j = 0; j < cells; ++j) {
          // Signed distance from the mover's place in its coil to cell j; the cell with j equal to
          // before belongs to the indexed coil itself. In the standard pattern, cell 0 of column 0
          // lies one pitch below.
          const double d = (double(j) - double(c.before)) * kCoilPitch - inCoil;
          const PatternCell& cell = span.cells[j];
          // Both ends are exclusive, and the weight is either 1 or 0 with nothing between. The
          // current follows the sine of the row's level, shifted by the variant's phase.
          if (d > c.low * period && d < c.high * period) {
            ++inside;
            ASSERT_EQ(cell.weight, 1.0) << r << " " << col << " " << j;
            ASSERT_NEAR(cell.current, std::sin(2.0 * std::numbers::pi * d / period + c.phase) * level, 1e-9);
          } else {
            ++outside;
            ASSERT_EQ(cell.weight, 0.0) << r << " " << col << " " << j;
            ASSERT_EQ(cell.current, 0.0);
          }
        }
      }
    }
    // Both counts must be above 0, or one branch of the comparison would have passed without
    // checking a cell.
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside, 0u);
  }
}

}  // namespace
}  // namespace drivetest
