// Init-parameter lists: layout, application in INIT->PREOP, the folding of
// the failing entry's index and the trace of a failing entry.
#include <gtest/gtest.h>

#include <vector>

#include "FixtureObject.h"
#include "InitListBuilder.h"
#include "framework/object/InitParameterList.h"
#include "server/ObjectServer.h"

namespace objtest {
namespace {

// Checks init-parameter lists at three levels: the folding function alone, the reader on a
// hand-written block, and whole lists applied by a fixture object on its way from INIT to PREOP. A
// list is applied in order up to the first failing entry. What earlier entries wrote stays, but
// the object remains in INIT and is not registered. Tests that reach PREOP lead the object back to
// INIT with the same server, which is declared first and so outlives the object.
constexpr uint32_t kObjectId = 0x0A000001u;

// Codes are held unsigned because their top bit is set, which would not fit a signed 32-bit
// literal without a cast.
struct FoldCase {
  uint32_t result;
  uint32_t index;
  uint32_t folded;
};

TEST(InitListFoldTest, IndexGoesIntoDeviceErrorsOfTheFirstFifteenEntries) {
  // The index plus one goes into bits 12 to 15, where zero means that no index is present. For
  // 0x98110706 at index 2 that is 3 shifted by 12, or 0x3000, giving 0x98113706. Index 14 gives F,
  // the largest value four bits hold, so index 15 leaves the code plain. A code is folded only if
  // it starts with 0x98110; one whose four bits are already in use keeps them.
  const FoldCase cases[] = {
      {0x98110703u, 0, 0x98111703u},  {0x98110703u, 1, 0x98112703u},
      {0x98110706u, 2, 0x98113706u},  {0x98110702u, 14, 0x9811F702u},
      {0x98110000u, 3, 0x98114000u},  {0x98110FFFu, 0, 0x98111FFFu},
      {0x98110703u, 15, 0x98110703u},  // sixteenth entry: plain
      {0x80004003u, 2, 0x80004003u},   // not a device error
      {0x98111703u, 0, 0x98111703u},   // already carries an index
      {0x98120703u, 0, 0x98120703u},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(FoldInitEntryIndex(static_cast<QbResult>(c.result), c.index)), c.folded)
        << std::hex << c.result << " index " << std::dec << c.index;
  }
}

TEST(InitListReaderTest, ReadsCountAndStepsOverPaddedData) {
  // Header bytes other than the count are not read; entry 1 has 5 data bytes
  // and 3 fill bytes, so entry 2 starts 20 bytes after it.
  std::vector<uint8_t> block = {
      0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0, 0, 0, 0, 0x00, 0x01, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE,
      7, 0, 0, 0, 0x00, 0x02, 0, 0, 1, 0, 0, 0, 9, 0xEE, 0xEE, 0xEE,
  };
  InitParameterReader reader(block.data());
  ASSERT_EQ(reader.Count(), 2u);
  InitParameterEntry entry{};
  ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.pid, 0x100u);
  EXPECT_EQ(entry.length, 5u);
  // 12 header bytes plus the 12 bytes of selector, pid and length put the first data at 24.
  EXPECT_EQ(entry.data, block.data() + 24);
  ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.selector, 7u);
  EXPECT_EQ(entry.pid, 0x200u);
  EXPECT_EQ(entry.length, 1u);
  // The 5 data bytes take up 8 with their fill, so entry 2 starts at 24 + 8 = 32 and its data at
  // 44.
  EXPECT_EQ(entry.data, block.data() + 44);
  EXPECT_FALSE(reader.Next(entry));

  // A null list reads as an empty one, so callers need no check of their own.
  InitParameterReader none(nullptr);
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_FALSE(none.Next(entry));
}

struct Entry {
  uint32_t pid;
  uint32_t value;
  // Last and defaulted, so that most table rows can give just pid and value.
  uint32_t selector = 0;
};

struct ApplyCase {
  const char* name;
  std::vector<Entry> entries;
  QbResult result;
  uint32_t value;  // kPidValue afterwards
};

// GoogleTest finds this by argument-dependent lookup and shows the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class InitListApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(InitListApplyTest, ResultAndWhatWasApplied) {
  const ApplyCase& c = GetParam();
  InitListBuilder list;
  for (const Entry& e : c.entries) list.AddU32(e.pid, e.value, e.selector);
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);

  EXPECT_EQ(object->SetObjState(QB_STATE_PREOP, &server, list.Data()), c.result);
  EXPECT_EQ(object->value, c.value);
  // One flag settles three outcomes: a failed list leaves the object in INIT, unregistered, and
  // with exactly one trace; a good one leaves no trace.
  bool applied = QbSucceeded(c.result);
  EXPECT_EQ(object->State(), applied ? QB_STATE_PREOP : QB_STATE_INIT);
  EXPECT_EQ(server.IsRegistered(kObjectId), applied);
  EXPECT_EQ(server.traces.Size(), applied ? 0u : 1u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// The values run from 1 to count, so the value found afterwards tells how many entries were
// applied.
std::vector<Entry> GoodEntries(uint32_t count) {
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < count; ++i) entries.push_back({kPidValue, i + 1});
  return entries;
}

std::vector<Entry> Then(std::vector<Entry> entries, std::initializer_list<Entry> more) {
  entries.insert(entries.end(), more);
  return entries;
}

// In AllApplied the write of 2 to kPidResult answers a success code other than QB_OK; the list
// goes on and the transition still answers QB_OK. In ThirdFailsOutsideArea offset 8 is the first
// byte past the 8-byte area 1, so index 2 turns 0x98110706 into 0x98113706 and the final write of
// 9 is not reached, leaving 1. The last two cases sit on either side of the folding limit: index
// 14 gives 0x9811F703, index 15 the plain code.
INSTANTIATE_TEST_SUITE_P(
    Table, InitListApplyTest,
    ::testing::Values(
        ApplyCase{"Empty", {}, QB_OK, 0},
        ApplyCase{"AllApplied", {{kPidValue, 7}, {0x00008123u, 1}, {kPidResult, 2}, {DataAreaPid(1, 0), 5}}, QB_OK, 7},
        ApplyCase{"ThirdFailsOutsideArea",
                  {{kPidValue, 1}, {DataAreaPid(1, 0), 5}, {DataAreaPid(1, 8), 5}, {kPidValue, 9}},
                  QbCode(0x98113706u), 1},
        ApplyCase{"SelectorFolded", {{kPidValue, 3, 1}}, QbCode(0x98111702u), 0},
        ApplyCase{"UnknownSecond", {{kPidValue, 3}, {0x123u, 0}, {kPidValue, 4}}, QbCode(0x98112703u), 3},
        ApplyCase{"OtherFailurePlain", {{kPidValue, 3}, {kPidValue, 4}, {kPidResult, 0x80004003u}},
                  QB_E_POINTER, 4},
        ApplyCase{"FifteenthFolded", Then(GoodEntries(14), {{0x123u, 0}}), QbCode(0x9811F703u), 14},
        ApplyCase{"SixteenthPlain", Then(GoodEntries(15), {{0x123u, 0}}), QB_DEV_UNKNOWNPARA, 15}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

TEST(InitListTraceTest, FailingEntryIsTracedWithThePlainResult) {
  InitListBuilder list;
  // The failing entry has index 1, so the caller gets 0x98112703 while the trace keeps 0x98110703.
  // The length of 6 counts neither the string's terminator nor the two fill bytes.
  list.AddU32(kPidValue, 1).Add(0x123u, "abcdef", 6);
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, list.Data()), QbCode(0x98112703u));
  auto traces = server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level, 20u);
  EXPECT_EQ(traces[0].text,
            "QbSetObjPara failed ('Fixture' OID 0x0A000001) hr = 0x98110703, PID = 0x00000123, LEN = 6");
}

TEST(InitListEntryTest, OddLengthEntriesAndAreaBytes) {
  InitListBuilder list;
  // The 5-byte entry is filled up to 8, so the two entries behind it are found only if the fill is
  // stepped over.
  list.AddBytes(DataAreaPid(2, 4), {1, 2, 3, 4, 5}).AddBytes(DataAreaBitPid(1, 9), {1}).AddU32(kPidValue, 6);
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, list.Data()), QB_OK);
  EXPECT_EQ(std::vector<uint8_t>(object->area2 + 4, object->area2 + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Bit 9 of the area is bit 1 of byte 1 (9 = 1 * 8 + 1), hence 0x02.
  EXPECT_EQ(object->area1[1], 0x02);
  EXPECT_EQ(object->value, 6u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

// A list that failed once is corrected and handed over again.
TEST(InitListEntryTest, RetryAfterFailedListSucceeds) {
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(kObjectId);
  InitListBuilder bad;
  bad.AddU32(kPidValue, 1).AddU32(0x123u, 0);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, bad.Data()), QbCode(0x98112703u));
  EXPECT_FALSE(server.IsRegistered(kObjectId));
  InitListBuilder good;
  good.AddU32(kPidValue, 2);
  EXPECT_EQ(object->SetObjState(QB_STATE_PREOP, &server, good.Data()), QB_OK);
  // The failed list had already stored 1, so 2 shows that the second list was applied from its
  // start.
  EXPECT_EQ(object->value, 2u);
  object->SetObjState(QB_STATE_INIT, &server, nullptr);
}

}  // namespace
}  // namespace objtest
