// The server's index-group dispatch as an outside client sees it through
// the router: symbol downloads by write, the instance byte, the upload
// information, the groups answered without work and the refused ones.
#include <gtest/gtest.h>

#include <cstring>

#include "../tables/AdsTableBytes.h"
#include "ServerOverRouter.h"

namespace adsservertest {
namespace {

using Data = std::vector<uint8_t>;

// Drives the server's index groups with Read and Write requests sent through the router and checks
// result codes and payload bytes. WriteGroup and ReadGroup wrap each exchange: they build the
// request, check the response's shape and hand back the result. Most tests first read a group
// before any table exists, then install one by writing a symbol download, then read again. The
// expected bytes come from the same table builders that made the download, so the two sides cannot
// drift apart.
adstabletest::Tables TwoSymbols() {
  adstabletest::Tables t;
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.a"});
  t.Add(adstabletest::SymbolSpec{.name = "MAIN.b", .offset = 2});
  t.Add(adstabletest::DatatypeSpec{.name = "T_Pair", .size = 4});
  return t;
}

// Gives 0 when four bytes are not there, which would read as success for a result word; the
// callers therefore check the size first. The copy avoids an unaligned access.
uint32_t Word(const Data& d, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= d.size()) std::memcpy(&v, d.data() + at, 4);
  return v;
}

// The test framework creates a new fixture for each test, so every test begins without a symbol
// table and its first download gets instance 1.
class GroupDispatch : public ServerOverRouter {
 protected:
  struct Answer {
    // A value the tests never expect, so a missing or short answer cannot pass for a success.
    uint32_t result = 0xFFFFFFFF;
    Data data;
  };
  // A Write request; answers the response's result.
  uint32_t WriteGroup(uint32_t group, uint32_t offset, const Data& value) {
    Data request = Bytes({group, offset, uint32_t(value.size())});
    request.insert(request.end(), value.begin(), value.end());
    const std::vector<Delivered> answers = Ask(kAdsCommandWrite, request, ++invoke_);
    EXPECT_EQ(answers.size(), 1u);
    // The EXPECT above records a failure but does not stop, so this return guards the access to
    // answers[0]. A write response is exactly one result word.
    if (answers.size() != 1 || answers[0].data.size() != 4) return 0xFFFFFFFF;
    EXPECT_EQ(answers[0].header.invokeId, invoke_);
    EXPECT_EQ(answers[0].header.commandId, kAdsCommandWrite);
    return Word(answers[0].data, 0);
  }
  // A Read request; answers result and data, the length field checked
  // against the bytes that came.
  Answer ReadGroup(uint32_t group, uint32_t offset, uint32_t length) {
    const std::vector<Delivered> answers = Ask(kAdsCommandRead, Bytes({group, offset, length}), ++invoke_);
    Answer answer;
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || answers[0].data.size() < 8) return answer;
    answer.result = Word(answers[0].data, 0);
    const uint32_t count = Word(answers[0].data, 4);
    // Also holds for refused reads, whose length field must then be 0 with nothing behind it.
    EXPECT_EQ(answers[0].data.size(), 8u + count);
    answer.data.assign(answers[0].data.begin() + 8, answers[0].data.end());
    return answer;
  }
  uint32_t invoke_ = 100;
};

TEST_F(GroupDispatch, DownloadsByWriteInstallTheTableAndF008AnswersItsInstance) {
  EXPECT_EQ(ReadGroup(kAdsGroupSymbolInstance, 0, 1).result, 0x710u);
  ASSERT_EQ(WriteGroup(kAdsGroupSymbolDownload, 0, adstabletest::SymbolDownload(TwoSymbols(), 5)), 0u);
  EXPECT_EQ(server.SymbolTables().SymbolCount(), 2u);
  // The offset is ignored, and asking for four bytes still yields the single instance byte. A
  // length of 0 has no room for it and gives 0x705.
  Answer instance = ReadGroup(kAdsGroupSymbolInstance, 0x1234, 4);
  EXPECT_EQ(instance.result, 0u);
  EXPECT_EQ(instance.data, Data{1});
  EXPECT_EQ(ReadGroup(kAdsGroupSymbolInstance, 0, 0).result, 0x705u);

  // The 64-byte form installs the next table with the next instance byte.
  ASSERT_EQ(WriteGroup(kAdsGroupNewSymbolData, 0, adstabletest::NewSymbolData(TwoSymbols())), 0u);
  EXPECT_EQ(ReadGroup(kAdsGroupSymbolInstance, 0, 1).data, Data{2});
  // The instance byte is the top byte of a symbol handle: instance 2 and index 0 make 0x02000000.
  // Handles from the previous table therefore differ from those of the new one.
  EXPECT_EQ(server.SymbolTables().Installed()->pSymbolArray[0].handle, 0x02000000u);
}

TEST_F(GroupDispatch, MalformedDownloadsAnswerTheirCodeAndKeepTheTable) {
  ASSERT_EQ(WriteGroup(kAdsGroupSymbolDownload, 0, adstabletest::SymbolDownload(TwoSymbols())), 0u);
  Data cut = adstabletest::SymbolDownload(TwoSymbols());
  // The sizes declared in the download now exceed the bytes sent by three, which gives 0x706. The
  // 63-byte header below is one byte short of its fixed form and gives 0x705 instead.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(WriteGroup(kAdsGroupSymbolDownload, 0, cut), 0x706u);
  Data header(63, 0);
  EXPECT_EQ(WriteGroup(kAdsGroupNewSymbolData, 0, header), 0x705u);
  // Still 1, so a failed download neither replaces the table nor uses up an instance number.
  EXPECT_EQ(ReadGroup(kAdsGroupSymbolInstance, 0, 1).data, Data{1});
  EXPECT_EQ(server.SymbolTables().SymbolCount(), 2u);
}

TEST_F(GroupDispatch, UploadInformationGivesItsFormsAndSizeChecks) {
  EXPECT_EQ(ReadGroup(0xF00C, 0, 8).result, 0x710u);
  EXPECT_EQ(ReadGroup(0xF00F, 0, 24).result, 0x710u);
  const adstabletest::Tables tables = TwoSymbols();
  // Extension: pass-through word 0x5A, flag bits 0-1 and 3 set (kept bits
  // 0, 1 and 3; only 0-1 are answered).
  adstabletest::Bytes extension(64, 0);
  adstabletest::Put32(extension, 0, 0x5A);
  adstabletest::Put32(extension, 4, 0xB);
  ASSERT_EQ(WriteGroup(kAdsGroupSymbolDownload, 0, adstabletest::SymbolDownload(tables, 5, 0, extension)), 0u);
  // Nine words make 36 bytes, and the rest of the 64-byte form is zero. Sizes are in bytes:
  // tables.symbols is the encoded list, while the leading 2 and 1 count its symbols and data
  // types.
  Data longForm = Bytes({2, uint32_t(tables.symbols.size()), 1, uint32_t(tables.datatypes.size()), 5, 0, 0, 0x5A, 3});
  longForm.resize(64, 0);
  const uint32_t symbolBytes = uint32_t(tables.symbols.size());
  const uint32_t datatypeBytes = uint32_t(tables.datatypes.size());

  struct Case {
    uint32_t group, length, result;
    Data data;
  };
  // The requested length selects the form: 24 to 63 bytes get the 24-byte form, 64 or more the
  // long one. A larger buffer is not padded, so 1000 still returns 64 bytes, and a length below
  // the smallest form is refused.
  const Case cases[] = {
      {0xF00C, 8, 0, Bytes({2, symbolBytes})},
      {0xF00C, 100, 0, Bytes({2, symbolBytes})},
      {0xF00C, 7, 0x705, {}},
      {0xF00F, 24, 0, Bytes({2, symbolBytes, 1, datatypeBytes, 5, 0})},
      {0xF00F, 32, 0, Bytes({2, symbolBytes, 1, datatypeBytes, 5, 0})},
      {0xF00F, 63, 0, Bytes({2, symbolBytes, 1, datatypeBytes, 5, 0})},
      {0xF00F, 64, 0, longForm},
      {0xF00F, 1000, 0, longForm},
      {0xF00F, 23, 0x705, {}},
      {0xF00F, 8, 0x705, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << " length " << std::dec << c.length);
    const Answer answer = ReadGroup(c.group, 0, c.length);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.data, c.data);
  }
}

TEST_F(GroupDispatch, UploadsWholeSingleEntryAndPaged) {
  EXPECT_EQ(ReadGroup(0xF00B, 0, 1000).result, 0x710u);
  EXPECT_EQ(ReadGroup(0xF00E, 0, 1000).result, 0x710u);
  const adstabletest::SymbolSpec specs[] = {{.name = "MAIN.a"}, {.name = "MAIN.b", .offset = 2},
                                            {.name = "MAIN.c", .offset = 4}};
  adstabletest::Tables tables;
  Data entries[3];
  for (int i = 0; i < 3; ++i) {
    tables.Add(specs[i]);
    // Each entry is encoded separately as well, so single and paged uploads can be compared with
    // exact slices of the list.
    entries[i] = adstabletest::SymbolEntry(specs[i]);
  }
  tables.Add(adstabletest::DatatypeSpec{.name = "T_Pair", .size = 4});
  ASSERT_EQ(WriteGroup(kAdsGroupSymbolDownload, 0, adstabletest::SymbolDownload(tables)), 0u);
  const uint32_t total = uint32_t(tables.symbols.size());
  auto join = [](std::initializer_list<Data> parts) {
    Data out;
    for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const uint32_t two = uint32_t(entries[1].size() + entries[2].size());

  struct Case {
    uint32_t group, offset, length, result;
    Data data;
  };
  // Offset 0 asks for the whole list and a plain offset for one entry counted from 1, so 2 is
  // entries[1]. With the top bit set, the rest is a start index counted from 0, and as many whole
  // entries as fit are returned: at 0x80000001, two - 1 bytes hold just the second entry. If not
  // even the first one fits, the answer is 0x705. A start equal to the count gives 0x705, one
  // further an empty success.
  const Case cases[] = {
      {0xF00B, 0, total, 0, tables.symbols},
      {0xF00B, 0, total + 50, 0, tables.symbols},
      {0xF00B, 0, total - 1, 0x705, {}},
      {0xF00B, 2, 1000, 0, entries[1]},
      {0xF00B, 3, uint32_t(entries[2].size()), 0, entries[2]},
      {0xF00B, 3, uint32_t(entries[2].size()) - 1, 0x705, {}},
      {0xF00B, 0x80000001, two, 0, join({entries[1], entries[2]})},
      {0xF00B, 0x80000001, two - 1, 0, entries[1]},
      {0xF00B, 0x80000000, uint32_t(entries[0].size()) - 1, 0x705, {}},
      {0xF00B, 0x80000003, 1000, 0x705, {}},
      {0xF00B, 0x80000004, 1000, 0, {}},
      {0xF00B, 4, 1000, 0, {}},
      {0xF00E, 0, 1000, 0, tables.datatypes},
      {0xF00E, 1, 1000, 0, tables.datatypes},
      {0xF00E, 0x80000000, 1000, 0, tables.datatypes},
      {0xF00E, 0x80000001, 1000, 0x705, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << " offset " << c.offset << std::dec << " length "
                                    << c.length);
    const Answer answer = ReadGroup(c.group, c.offset, c.length);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.data, c.data);
  }
}

// No table is downloaded here, so these answers do not depend on one. Offset 7 and the two data
// bytes are arbitrary. Writing the instance group is refused with 0x701 although it can be read.
TEST_F(GroupDispatch, FixedAnswersAndRefusedGroups) {
  struct Case {
    bool write;
    uint32_t group, result;
  };
  const Case cases[] = {
      {false, 0xF013, 0},     {false, 0xF015, 0},     {false, 0xF014, 0x704}, {false, 0xF016, 0x704},
      {false, 0xF01A, 0x704}, {false, 0xF01B, 0x704}, {false, 0xF019, 0x70E}, {false, 0xE000, 0x701},
      {true, 0xF014, 0x704},  {true, 0xF016, 0x704},  {true, 0xF01A, 0x704},  {true, 0xF01B, 0x704},
      {true, 0xF019, 0x70E},  {true, 0xE000, 0x701},  {true, kAdsGroupSymbolInstance, 0x701},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << std::hex << c.group);
    if (c.write) {
      EXPECT_EQ(WriteGroup(c.group, 7, Data{1, 2}), c.result);
    } else {
      const Answer answer = ReadGroup(c.group, 7, 16);
      EXPECT_EQ(answer.result, c.result);
      // Applies to the two successful groups too: they answer result 0 with no data, although 16
      // bytes were asked for.
      EXPECT_TRUE(answer.data.empty());
    }
  }
}

}  // namespace
}  // namespace adsservertest
