// The list ids: n x 4 and n x 12 lists through a bounded stream (what fits,
// the size needed), n x 16 and n x 8 lists whole or not at all, and the
// counts that pointer access snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ParameterFixture.h"

namespace coretest {
namespace {

// Bytes that do not fill a word are dropped, so 9 bytes give 2 words.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Ties the id that gives a list's length to the id that gives its entries and to the source list
// behind both.
struct ListCase {
  uint32_t countPid;
  uint32_t listPid;
  UnitList list;
};

class IdLists : public ::testing::TestWithParam<ListCase> {};

// Follows one list from its count through pointer access to full, short and empty buffers. The
// count can be read in PREOP, while the entries are refused there.
TEST_P(IdLists, CountAnywhereListOnlyInOpAndAShortBufferGetsWhatFits) {
  const ListCase& c = GetParam();
  ParameterFixture f;
  f.source.ids[static_cast<size_t>(c.list)] = {0x03010010, 0x03010020, 0x03010030};

  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_PREOP, c.countPid), 3u);
  uint32_t size = 4;
  void* at = nullptr;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_PREOP, c.countPid, size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(at), 3u);  // the value the read gives
  // Adds a fourth id while the pointer is still held, so the source now says 4 and the earlier
  // snapshot must go on saying 3.
  f.source.ids[static_cast<size_t>(c.list)].push_back(0x03010040);
  EXPECT_EQ(*static_cast<uint32_t*>(at), 3u);  // a snapshot, taken at the call

  std::vector<uint8_t> out;
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP}) {
    EXPECT_EQ(f.Read(state, c.listPid, out, 64), QB_DEV_INVALIDSTATE) << state;
  }
  ASSERT_EQ(f.Read(QB_STATE_OP, c.listPid, out, 64), QB_OK);
  // The size is set to what was written, 4 ids x 4 bytes, and not left at the 64 offered.
  EXPECT_EQ(f.lastSize, 16u);
  EXPECT_EQ(Words(out), (std::vector<uint32_t>{0x03010010, 0x03010020, 0x03010030, 0x03010040}));

  // Nine bytes take two whole ids and the first byte of the third. The size still comes back as
  // 16, which tells the caller how large a buffer to bring.
  EXPECT_EQ(f.Read(QB_STATE_OP, c.listPid, out, 9), QB_DEV_SIZE);
  EXPECT_EQ(f.lastSize, 16u);
  EXPECT_EQ(Words(out), (std::vector<uint32_t>{0x03010010, 0x03010020}));  // the part that fits
  EXPECT_EQ(out[8], 0x30);  // the straddling value keeps its low byte

  uint32_t none = 0;
  // A null buffer of length 0 asks for the needed size without receiving any data.
  EXPECT_EQ(f.parameters.Read(QB_STATE_OP, c.listPid, none, nullptr), QB_DEV_SIZE);
  EXPECT_EQ(none, 16u);
  none = 0;
  // The ids of a list have no pointer access; only its count has.
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_OP, c.listPid, none, nullptr), QB_DEV_UNKNOWNPARA);
}

INSTANTIATE_TEST_SUITE_P(Lists, IdLists,
                         ::testing::Values(ListCase{0x0000009C, 0x0000009D, UnitList::Lines},
                                           ListCase{0x03080203, 0x03080224, UnitList::Parts},
                                           ListCase{0x0308020A, 0x0308020B, UnitList::Movers},
                                           ListCase{0x0308020E, 0x0308020F, UnitList::Tracks},
                                           ListCase{0x0308031C, 0x0308031D, UnitList::Children}));

TEST(ParameterLists, AnEmptyListIsWrittenAsNothing) {
  ParameterFixture f;
  std::vector<uint8_t> out;
  // An empty list needs 0 bytes, which fit even into an empty buffer, so the answer is QB_OK and
  // not QB_DEV_SIZE.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x0308020B, out, 0), QB_OK);
  EXPECT_EQ(f.lastSize, 0u);
  uint32_t size = 0;
  EXPECT_EQ(f.parameters.Read(QB_STATE_OP, 0x0308020B, size, nullptr), QB_OK);
  EXPECT_EQ(size, 0u);
}

TEST(ParameterLists, DetectedMoverIdsAreStreamed) {
  ParameterFixture f;
  f.source.detectedIds = {'A', 'B', '1'};
  std::vector<uint8_t> out;
  EXPECT_EQ(f.Read(QB_STATE_PREOP, 0x0308027C, out, 64), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x0308027C, out, 64), QB_OK);
  EXPECT_EQ(Words(out), (std::vector<uint32_t>{'A', 'B', '1'}));
  // Each character takes a 4-byte word, so three need 12 bytes and a buffer of 4 is too short.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x0308027C, out, 4), QB_DEV_SIZE);
  EXPECT_EQ(f.lastSize, 12u);
}

TEST(ParameterLists, PartRecordsAreStreamedAndPointedAt) {
  ParameterFixture f;
  // 36 bytes are three records of 12.
  for (int i = 0; i < 36; ++i) f.source.partRecords.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> out;
  EXPECT_EQ(f.Read(QB_STATE_SAFEOP, 0x03080261, out, 64), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x03080261, out, 64), QB_OK);
  EXPECT_EQ(f.lastSize, 36u);
  EXPECT_EQ(out, f.source.partRecords);
  // The stream cuts inside a record: 20 bytes hold the first record and 8 bytes of the second.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x03080261, out, 20), QB_DEV_SIZE);
  EXPECT_EQ(f.lastSize, 36u);
  EXPECT_EQ(out, std::vector<uint8_t>(f.source.partRecords.begin(), f.source.partRecords.begin() + 20));

  // Pointer access in two calls: the first, with size 0 and no target, asks for the size, and the
  // second passes that size back to get the address. The address is that of the source's own
  // bytes, not of a copy.
  uint32_t size = 0;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x03080261, size, nullptr), QB_OK);
  EXPECT_EQ(size, 36u);
  void* at = nullptr;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x03080261, size, &at), QB_OK);
  EXPECT_EQ(at, f.source.partRecords.data());
  size = 0;
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_PREOP, 0x03080261, size, nullptr), QB_DEV_INVALIDSTATE);
}

TEST(ParameterLists, SixteenByteRecordsComeWholeOrNotAtAll) {
  ParameterFixture f;
  // Three records whose bytes run from 0x40 to 0x6F. None of them equals the 0xEE filling, so
  // written bytes can be told from untouched ones.
  for (int i = 0; i < 48; ++i) f.source.records.push_back(static_cast<uint8_t>(0x40 + i));
  std::vector<uint8_t> out;
  EXPECT_EQ(f.Read(QB_STATE_PREOP, 0x0308020D, out, 64), QB_DEV_INVALIDSTATE);
  // One byte short of 48 yields no record at all, where the streamed lists would deliver the part
  // that fits.
  EXPECT_EQ(f.Read(QB_STATE_OP, 0x0308020D, out, 47), QB_DEV_SIZE);
  EXPECT_EQ(f.lastSize, 48u);
  EXPECT_EQ(out, std::vector<uint8_t>(47, 0xEE));  // nothing written
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x0308020D, out, 64), QB_OK);
  EXPECT_EQ(f.lastSize, 48u);
  EXPECT_EQ(out, f.source.records);
  uint32_t size = 48;
  void* at = nullptr;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x0308020D, size, &at), QB_OK);
  EXPECT_EQ(at, f.source.records.data());

  // Without records the two ways of access differ: a pointer is refused, as there is nothing to
  // point at, but a read succeeds with 0 bytes.
  f.source.records.clear();
  size = 16;
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x0308020D, size, &at), QB_DEV_INVALIDVALUE);
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x0308020D, out, 16), QB_OK);
  EXPECT_EQ(f.lastSize, 0u);
}

TEST(ParameterLists, ExpectedMoverIdsAreReplacedAndReadWhole) {
  ParameterFixture f;
  uint32_t size = 0;
  void* at = nullptr;
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x03080267, size, &at), QB_DEV_INVALIDVALUE);  // empty

  const ExpectedMoverId ids[3] = {{'A', 2}, {'B', 5}, {'-', 1}};
  // An entry takes 8 bytes, so 12 would be one and a half. The write is refused before the list
  // changes.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080267, 12, ids), QB_DEV_SIZE);  // not a multiple of 8
  EXPECT_TRUE(f.idDetection.GetExpectedIds()->Empty());
  EXPECT_EQ(f.parameters.Write(QB_STATE_PREOP, 0x03080267, sizeof ids, ids), QB_OK);  // any state
  ASSERT_EQ(f.idDetection.GetExpectedIds()->Size(), 3u);

  std::vector<uint8_t> out;
  // Three entries need 24 bytes. With 23 the buffer keeps its filling and only the size is
  // reported.
  EXPECT_EQ(f.Read(QB_STATE_INIT, 0x03080267, out, 23), QB_DEV_SIZE);
  EXPECT_EQ(f.lastSize, 24u);
  EXPECT_EQ(out, std::vector<uint8_t>(23, 0xEE));
  ASSERT_EQ(f.Read(QB_STATE_INIT, 0x03080267, out, 32), QB_OK);
  EXPECT_EQ(f.lastSize, 24u);
  EXPECT_EQ(std::memcmp(out.data(), ids, sizeof ids), 0);

  size = 24;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_OP, 0x03080267, size, &at), QB_OK);
  // The pointer leads to the mover-ID detection's own list, so a later write to this id changes
  // what it refers to.
  EXPECT_EQ(at, f.idDetection.GetExpectedIds()->Data());

  // Passes only the second entry, and the list shrinks from 3 entries to that one instead of
  // growing to 4.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080267, 8, ids + 1), QB_OK);  // a whole replacement
  ASSERT_EQ(f.idDetection.GetExpectedIds()->Size(), 1u);
  EXPECT_EQ((*f.idDetection.GetExpectedIds())[0].idCharacter, uint32_t{'B'});
  // A write of length 0 clears the list and may come without data.
  EXPECT_EQ(f.parameters.Write(QB_STATE_OP, 0x03080267, 0, nullptr), QB_OK);
  EXPECT_TRUE(f.idDetection.GetExpectedIds()->Empty());
}

TEST(ParameterLists, MoverSystemValueAndItsPointerToThePositionTables) {
  ParameterFixture f;
  // The two sources get different values so that the test can see which one answers: the read
  // gives 7 from the mover system, and the pointer leads to the 3 of the position tables.
  f.source.moverSystemValue = 7;
  f.source.positionTablesValue = 3;
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_PREOP, 0x000000A0), 7u);
  uint32_t size = 4;
  void* at = nullptr;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_PREOP, 0x000000A0, size, &at), QB_OK);
  EXPECT_EQ(at, &f.source.positionTablesValue);
  // Without position tables there is no address to give, although the read has its value from
  // elsewhere.
  f.source.havePositionTables = false;
  EXPECT_EQ(f.parameters.Pointer(QB_STATE_PREOP, 0x000000A0, size, &at), QB_DEV_INVALIDVALUE);

  f.source.lypValue = 0x55;
  f.source.amsPort = 350;
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_INIT, 0x03080505), 0x55u);
  EXPECT_EQ(f.ReadAs<uint16_t>(QB_STATE_INIT, 0x030802DA), 350);
  size = 2;
  ASSERT_EQ(f.parameters.Pointer(QB_STATE_INIT, 0x030802DA, size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint16_t*>(at), 350);
  // The source returns the port by value, so the pointer has to lead to a copy that the parameters
  // keep in their own buffer.
  EXPECT_EQ(at, &f.parameters.Buffer().amsPort);
}

TEST(ParameterLists, WithoutASourceTheListsAreEmpty) {
  ParameterFixture f;
  f.parameters.SetSource(nullptr);
  // The fixture's source is filled but no longer connected, so an answer other than 0 would mean
  // it was still being asked.
  f.source.ids[0] = {1, 2};
  EXPECT_EQ(f.ReadAs<uint32_t>(QB_STATE_OP, 0x0000009C), 0u);
  std::vector<uint8_t> out;
  ASSERT_EQ(f.Read(QB_STATE_OP, 0x0000009D, out, 16), QB_OK);
  EXPECT_EQ(f.lastSize, 0u);
}

}  // namespace
}  // namespace coretest
