// The selection of a start request: numbers, ranges, the complement, and
// numbers too large for a module number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signals/TeachingProcedure.h"
#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

// Parses the selection text of start requests and compares the listed module numbers, their order
// included. Each test sets the allowed range on a table, builds a request from an option and a
// text, and reads the ids back after Parse. Option 0 turns the listing into its complement within
// the allowed range; other values list the numbers as given. The later tests deal with text that
// fills its field, with ranges that would make the list grow, and with a table used again.
std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> ids;
  for (uint32_t k = first; k <= last; ++k) ids.push_back(k);
  return ids;
}

std::vector<uint32_t> IdsOf(const TeachIdTable& table) {
  return std::vector<uint32_t>(table.Ids().begin(), table.Ids().end());
}

// The ids are compared only for an accepted selection; what a refused one leaves in the list is
// not checked.
struct ParseCase {
  const char* what;
  uint32_t modules;
  uint32_t option;
  std::string selection;
  bool accepted;
  std::vector<uint32_t> ids;  // when accepted
};

// A dash lists the numbers after the previous one up to its end. "3-1-2" lists 3, nothing for the
// descending step to 1, then 2 for the step from 1. "-3" starts from 0 and so gives 1, 2, 3.
// Repeats are dropped where they occur, so "4, 1-3, 2-5" ends with 5 alone: 4, 1, 2, 3, 5.
TEST(TeachIdTable, ParsesSelectionsOfAStartRequest) {
  const ParseCase cases[] = {
      {"option 0, empty: every module", 12, 0, "", true, Range(1, 12)},
      {"list and range", 12, 1, "1, 2, 5 - 10", true, {1, 2, 5, 6, 7, 8, 9, 10}},
      {"descending range: its start only", 12, 1, "3-1", true, {3}},
      {"range from the start", 12, 1, "-3", true, {1, 2, 3}},
      {"number above the module count", 12, 1, "2, 13", false, {}},
      {"zero is no module number", 12, 1, "0", false, {}},
      {"the last module", 12, 1, "12", true, {12}},
      {"a number listed again is dropped", 12, 1, "1,1", true, {1}},
      {"overlapping ranges list each number once", 12, 1, "4, 1-3, 2-5", true, {4, 1, 2, 3, 5}},
      {"option 0 with a number listed twice", 12, 0, "2, 2, 1-11", true, {12}},
      {"option 1, empty: nothing", 12, 1, "", true, {}},
      {"any nonzero option lists", 12, 7, "4", true, {4}},
      {"option 0 leaves the listed ones out", 12, 0, "2, 5-7", true, {1, 3, 4, 8, 9, 10, 11, 12}},
      {"option 0 with everything listed", 12, 0, "1-12", true, {}},
      {"letters and blanks separate numbers", 12, 1, "a1b 2;3", true, {1, 2, 3}},
      {"a range without its end", 12, 1, "5-", true, {5}},
      {"a second dash waits for the same end", 12, 1, "2--4", true, {2, 3, 4}},
      {"leading zeros", 12, 1, "0000000000000000000000003", true, {3}},
      {"a number past 32 bits saturates instead of wrapping to 1", 12, 1, "4294967297", false, {}},
      {"a range to the largest number ends at once", 12, 1, "1-4294967295", false, {}},
      {"a range end past the modules", 12, 1, "10-13", false, {}},
      {"a range after a descending one", 12, 1, "3-1-2", true, {3, 2}},
      {"no modules, option 0", 0, 0, "", true, {}},
      {"no modules, a number", 0, 1, "1", false, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    TeachIdTable table;
    // The range is inclusive, and true makes a number outside it refuse the whole selection. With
    // no modules it runs from 1 to 0 and allows nothing.
    table.SetRange(1, c.modules, true);
    const std::vector<uint8_t> request = Request(c.option, c.selection.c_str());
    EXPECT_EQ(table.Parse(request.data()), c.accepted);
    EXPECT_EQ(table.HasError(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(IdsOf(table), c.ids);
    }
  }
}

TEST(TeachIdTable, AWholeFieldWithoutTerminatorIsReadToItsEnd) {
  TeachIdTable table;
  table.SetRange(1, 12, true);
  std::string selection;
  while (selection.size() < TeachIdTable::kSelectionSize) selection += "1,";
  std::vector<uint8_t> request = Request(1, selection.c_str());
  // Without a terminator the parser has to stop by the field's size; looking for a NUL would run
  // past the request.
  ASSERT_EQ(request.size(), 1028u);  // no NUL inside the text field
  ASSERT_TRUE(table.Parse(request.data()));
  EXPECT_EQ(IdsOf(table), std::vector<uint32_t>{1});

  // A number running into the end of the field ends there.
  std::string digits(TeachIdTable::kSelectionSize - 1, ',');
  // The digit is the last byte of the field, with no separator behind it, so the end of the field
  // itself must complete the number.
  digits += "9";
  request = Request(1, digits.c_str());
  ASSERT_TRUE(table.Parse(request.data()));
  EXPECT_EQ(IdsOf(table), std::vector<uint32_t>{9});
}

TEST(TeachIdTable, ALargeRangeOutsideTheModulesFailsWithoutGrowingTheList) {
  // Every range reaching past the modules would otherwise walk up to four
  // billion numbers, each refused, in the parameter write.
  TeachIdTable table;
  table.SetRange(1, 4048, true);
  std::string selection;
  while (selection.size() + 16 < TeachIdTable::kSelectionSize) selection += "1-4294967295,";
  const std::vector<uint8_t> request = Request(1, selection.c_str());
  EXPECT_FALSE(table.Parse(request.data()));
  // The capacity is still the reserved one, so no refused number made the list grow.
  EXPECT_EQ(table.Ids().Capacity(), uint64_t{TeachIdTable::kReservedIds});
}

TEST(TeachIdTable, RepeatedRangesListEveryModuleOnceWithoutGrowingTheList) {
  // 78 copies of "1-4048," fill the text: listed as they stand, about
  // 300 000 numbers, every module started 78 times in one cycle.
  TeachIdTable table;
  table.SetRange(1, 4048, true);
  std::string selection;
  while (selection.size() + 7 < TeachIdTable::kSelectionSize) selection += "1-4048,";
  // The request is a temporary that ends with this statement, so the ids checked below must be
  // held by the table itself.
  ASSERT_TRUE(table.Parse(Request(1, selection.c_str()).data()));
  EXPECT_EQ(IdsOf(table), Range(1, 4048));
  EXPECT_EQ(table.Ids().Capacity(), uint64_t{TeachIdTable::kReservedIds});
}

TEST(TeachIdTable, AParseStartsAfreshAndTheComplementIsOfTheAllowedNumbers) {
  TeachIdTable table;
  table.SetRange(1, 5, true);
  // Leaves an error and 9 as the last number. Were the 9 kept, "-2" would be a descending range
  // and list nothing.
  ASSERT_FALSE(table.Parse(Request(1, "9").data()));
  ASSERT_TRUE(table.Parse(Request(1, "-2").data()));  // the previous number starts at 0 again
  EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{1, 2}));
  // Within 1 to 5 the complement of 1, 2 is 3, 4, 5, and taking it again restores the first list.
  table.Complement();
  EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{3, 4, 5}));
  table.Complement();
  EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{1, 2}));
}

TEST(TeachIdTable, WithoutTheBoundsCheckNumbersOutsideAreDropped) {
  TeachIdTable table;  // before the procedure is bound: no module numbers
  // No range has been set, so each number is outside and is dropped, yet the parse succeeds with
  // an empty list.
  EXPECT_TRUE(table.Parse(Request(1, "1, 3-4294967295").data()));
  EXPECT_TRUE(table.Ids().Empty());
  // With false as the last argument, numbers outside are left out instead of refusing the
  // selection: 0 goes, 2 stays, and 3-9 is cut to 3, 4.
  table.SetRange(1, 4, false);
  EXPECT_TRUE(table.Parse(Request(1, "0, 2, 3-9").data()));
  EXPECT_EQ(IdsOf(table), (std::vector<uint32_t>{2, 3, 4}));
}

}  // namespace
}  // namespace teachingproceduretest
