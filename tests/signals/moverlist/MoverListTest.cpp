// The mover list's operations as sequences over fixture movers.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framework/util/UtilTestSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/MoverList.h"
#include "signals/moverlist/FixtureMover.h"

using namespace QbIoKyr;
using moverlisttest::FixtureMover;

namespace {

// Runs short scripts of list operations over a fixed set of movers and compares the list with a
// string of mover letters. InsertAll and Then build the scripts, Apply turns each step into one
// call, and Contents reads the list back through CopyEntries and names the entries by address.
// Further tests check the counts that CopyEntries returns, a list of capacity 0 and the blocks
// allocated. Movers must outlive the list contents they are read from, so each test declares its
// MoverSet before its list.
enum class Op { InsertSorted, PushFront, PushBack, Remove, PopFront, PopBack, MoveTo };

// The defaults let a script leave out what an operation does not use: {O::PopFront} is complete.
// An operation that does take a mover but is given none, such as {O::InsertSorted}, passes null to
// the list.
struct Step {
  Op op;
  char mover = 0;         // 'a'.. for the operations that take one, 0 for none
  double position = 0.0;  // MoveTo only
};

struct SequenceCase {
  const char* name;
  uint32_t capacity;
  std::vector<Step> steps;
  std::string expected;  // the movers in list order
};

// Movers 'a' to 'q' at the positions given; 'm' and 'n' share a position.
struct MoverSet {
  // The letter is the index into this table: 'c' is index 2, so it has position 30 and id
  // 0x03020003. A new position needs the loop bound of 17 raised as well.
  MoverSet() {
    const double positions[] = {50, 10, 30, 30, 70, 20, 60, 40, 80, 90, 15, 25, 35, 35, 45, 55, 65};
    for (int i = 0; i < 17; ++i) movers.emplace_back(uint32_t(0x03020001 + i), positions[i]);
  }
  // There is no range check: the letter must lie in 'a' to 'q'. Apply therefore handles 0 itself
  // before it calls this.
  FixtureMover* Get(char name) { return &movers[size_t(name - 'a')]; }
  // Compares addresses, not positions, so movers at the same position, such as 'c' and 'd', stay
  // distinct. A pointer from outside the set, null included, shows up as '?'.
  char NameOf(MoverInterface* mover) {
    for (size_t i = 0; i < movers.size(); ++i)
      if (&movers[i] == mover) return char('a' + i);
    return '?';
  }
  // A deque, because a fixture mover holds an atomic and can be neither copied nor moved, which a
  // growing vector would need. Appending to a deque also leaves the earlier movers at their
  // addresses.
  std::deque<FixtureMover> movers;
};

// CopyEntries returns the length of the list even when that exceeds the room given, so the loop is
// bounded by both the count and the array size.
std::string Contents(MoverList& list, MoverSet& set) {
  MoverInterface* entries[32] = {};
  const uint32_t count = list.CopyEntries(entries, 32);
  std::string names;
  for (uint32_t i = 0; i < count && i < 32; ++i) names += set.NameOf(entries[i]);
  return names;
}

// MoveTo dereferences the mover and so needs a letter in its step. It changes the mover alone; the
// list is not told and keeps its order.
void Apply(MoverList& list, MoverSet& set, const Step& step) {
  FixtureMover* mover = step.mover ? set.Get(step.mover) : nullptr;
  switch (step.op) {
    case Op::InsertSorted: return list.InsertSorted(mover);
    case Op::PushFront: return list.PushFront(mover);
    case Op::PushBack: return list.PushBack(mover);
    case Op::Remove: return list.Remove(mover);
    case Op::PopFront: return list.PopFront();
    case Op::PopBack: return list.PopBack();
    case Op::MoveTo: return mover->MoveTo(step.position);
  }
}

// The order of the letters is the order of insertion, which decides ties and which movers find the
// list already full.
std::vector<Step> InsertAll(const char* names) {
  std::vector<Step> steps;
  for (const char* p = names; *p; ++p) steps.push_back({Op::InsertSorted, *p});
  return steps;
}

// Takes the steps by value, so the extra ones are appended to a copy that belongs to this case.
std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}

TEST(MoverList, OperationSequences) {
  using O = Op;
  // In the sixteen-entry case seventeen movers are inserted, and 'q' at 65 comes last, finds no
  // room and is missing from the result. In the case that moves 'b' from 10 to 26, the list holds
  // 26 and 20 when 'l' at 25 arrives: it goes before the first larger position, giving "lbf", and
  // the entries already listed are not sorted again.
  const SequenceCase cases[] = {
      // a 50, b 10, c 30
      {"50, 10 and 30 come out sorted", 8, InsertAll("abc"), "bca"},
      // c and d both at 30
      {"an equal position goes after its twin", 8, InsertAll("cbd"), "bcd"},
      {"its twin inserted later goes after it again", 8, InsertAll("dbc"), "bdc"},
      {"a ninth insertion leaves a full list unchanged", 8, InsertAll("abcdefghi"), "bfcdhage"},
      {"a full list ignores pushes at either end", 8,
       Then(InsertAll("abcdefgh"), {{O::PushFront, 'k'}, {O::PushBack, 'l'}}), "bfcdhage"},
      {"sixteen entries fit a 45-coil module's list", 16, InsertAll("abcdefghijklmnopq"),
       "bkflcdmnhoapgeij"},
      {"a newer-generation module's list holds two", 2, {{O::PushBack, 'a'}, {O::PushFront, 'b'}, {O::PushBack, 'c'}}, "ba"},
      {"push front shifts every entry up", 8, {{O::PushBack, 'a'}, {O::PushBack, 'b'}, {O::PushFront, 'c'}}, "cab"},
      {"remove takes only the first entry of a mover listed twice", 8,
       {{O::PushBack, 'a'}, {O::PushBack, 'b'}, {O::PushBack, 'a'}, {O::Remove, 'a'}}, "ba"},
      {"remove closes the gap", 8, Then(InsertAll("abc"), {{O::Remove, 'c'}}), "ba"},
      {"remove of a mover not listed changes nothing", 8, Then(InsertAll("ab"), {{O::Remove, 'e'}}), "ba"},
      {"pop back of one entry empties the list", 8, {{O::InsertSorted, 'a'}, {O::PopBack}}, ""},
      {"pop front of one entry empties the list", 8, {{O::InsertSorted, 'a'}, {O::PopFront}}, ""},
      {"pops of an empty list do nothing", 8, {{O::PopFront}, {O::PopBack}, {O::Remove, 'a'}}, ""},
      {"pop front takes the first, pop back the last", 8,
       Then(InsertAll("abce"), {{O::PopFront}, {O::PopBack}}), "ca"},
      {"the list is refilled after pops", 8,
       Then(InsertAll("ab"), {{O::PopFront}, {O::PopFront}, {O::PopFront}, {O::InsertSorted, 'c'}}), "c"},
      {"positions are read anew at each insertion", 8,
       {{O::InsertSorted, 'b'}, {O::InsertSorted, 'f'}, {O::MoveTo, 'b', 26.0}, {O::InsertSorted, 'l'}}, "lbf"},
      {"a null mover is never listed", 8,
       {{O::InsertSorted}, {O::PushFront}, {O::PushBack}, {O::InsertSorted, 'a'}, {O::Remove}}, "a"},
      {"a mover handed over travels from the back of one list to the front", 8,
       Then(InsertAll("bca"), {{O::PopBack}, {O::PushFront, 'a'}}), "abc"},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, since a MoveTo step would otherwise carry its changed position into
    // the next one.
    MoverSet set;
    MoverList list(c.capacity);
    // A list whose array could not be allocated reports capacity 0, so this stops the test before
    // the steps run on such a list.
    ASSERT_EQ(list.Capacity(), c.capacity);
    for (const Step& step : c.steps) Apply(list, set, step);
    EXPECT_EQ(Contents(list, set), c.expected);
  }
}

TEST(MoverList, CopyTakesCountAndEntriesTogether) {
  MoverSet set;
  MoverList list(8);
  // Positions 50, 10, 30, 30 and 70 sort to b, c, d, a, e, the order that the pointer and id
  // checks below rely on.
  for (char m : std::string("abcde")) list.InsertSorted(set.Get(m));
  MoverInterface* out[3] = {};
  EXPECT_EQ(list.CopyEntries(out, 3), 5u);  // more than the room: only three copied
  EXPECT_EQ(out[0], set.Get('b'));
  EXPECT_EQ(out[2], set.Get('d'));
  // With a null array the call only reports the length, whatever room is claimed.
  EXPECT_EQ(list.CopyEntries(nullptr, 0), 5u);
  EXPECT_EQ(list.CopyEntries(nullptr, 8), 5u);
  std::vector<uint32_t> ids;
  MoverInterface* all[8] = {};
  const uint32_t count = list.CopyEntries(all, 8);
  for (uint32_t i = 0; i < count; ++i) ids.push_back(all[i]->GetObjectId());
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x03020002, 0x03020003, 0x03020004, 0x03020001, 0x03020005}));
}

TEST(MoverList, AListWithoutItsArrayAcceptsNothing) {
  MoverSet set;
  // Both ways to a list without an array must behave alike: the one allocation fails, or none is
  // asked for.
  for (bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "failed allocation" : "capacity 0");
    // Taken after the set is built, so that the movers' own storage does not count.
    const int64_t before = utiltest::LiveBlocks();
    {
      // The optional lets the list be built inside the scope of the failure guard and used after
      // that guard has ended.
      std::optional<MoverList> list;
      if (failed) {
        utiltest::FailAllocationsAfter fail(0);
        list.emplace(8u);
      } else {
        list.emplace(0u);
      }
      EXPECT_EQ(list->Capacity(), 0u);
      list->InsertSorted(set.Get('a'));
      list->PushFront(set.Get('b'));
      list->PushBack(set.Get('c'));
      list->PopFront();
      list->PopBack();
      list->Remove(set.Get('a'));
      EXPECT_EQ(Contents(*list, set), "");
      EXPECT_EQ(utiltest::LiveBlocks(), before);
    }
    EXPECT_EQ(utiltest::LiveBlocks(), before);
  }
}

TEST(MoverList, ConstructionTakesOneBlockAndDestructionFreesIt) {
  // The difference is compared, not the total, because other live blocks may exist at this point.
  const int64_t before = utiltest::LiveBlocks();
  {
    MoverList list(16);
    EXPECT_EQ(utiltest::LiveBlocks(), before + 1);
  }
  EXPECT_EQ(utiltest::LiveBlocks(), before);
}

TEST(MoverList, OperationsAllocateNothing) {
  MoverSet set;
  MoverList list(MoverList::kStandardCapacity);
  MoverInterface* out[8];
  // Starts after the set and the list are built, so their own allocations are left out. The
  // nine-letter string in the loop fits the in-place buffer of the common std::string
  // implementations.
  qbstandin::AllocationScope scope;
  // Each round ends by popping until the reported length is 0, so the next one starts from an
  // empty list.
  for (int round = 0; round < 10; ++round) {
    for (char m : std::string("abcdefghi")) list.InsertSorted(set.Get(m));
    list.Remove(set.Get('c'));
    list.PopFront();
    list.PopBack();
    list.PushFront(set.Get('c'));
    list.PushBack(set.Get('b'));
    list.CopyEntries(out, 8);
    while (list.CopyEntries(nullptr, 0) > 0) list.PopBack();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace
