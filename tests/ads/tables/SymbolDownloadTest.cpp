// Symbol downloads through the writes 0xF00D and 0xF01C: what installs a
// table, the instance byte and the handles it hands out, and one table of
// malformed requests, each answered with its code and leaving the
// installed table as it was.
#include <gtest/gtest.h>

#include "AdsTableBytes.h"
#include "ads/CAdsQueuedWatchServer.h"
#include "qb/QbOsSysControl.h"

namespace adstabletest {
namespace {

using namespace QbIoKyr;

// The names are already in order, so MAIN.a gets number 0 and MAIN.b number 1 whether or not the
// table is sorted.
Tables TwoSymbols() {
  Tables t;
  t.Add(SymbolSpec{.name = "MAIN.a"});
  t.Add(SymbolSpec{.name = "MAIN.b", .offset = 2});
  t.Add(DatatypeSpec{.name = "T_Pair", .size = 4});
  return t;
}

TEST(SymbolDownloadTest, FullDownloadInstallsTheTableAndNumbersItsHandles) {
  AdsSymbolTables tables;
  uint8_t instance = 0;
  EXPECT_EQ(tables.ReadInstanceByte(&instance), 0x710u);
  EXPECT_EQ(tables.IsSymbolDataInstalled(), 0u);
  EXPECT_EQ(tables.SymbolCount(), 0u);

  ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, SymbolDownload(TwoSymbols(), 5)), 0u);
  EXPECT_EQ(tables.IsSymbolDataInstalled(), 1u);
  EXPECT_EQ(tables.ReadInstanceByte(&instance), 0u);
  EXPECT_EQ(instance, 1);
  EXPECT_EQ(tables.StaticSymbolCount(), 2u);
  EXPECT_EQ(tables.SymbolCount(), 2u);
  EXPECT_EQ(tables.DatatypeCount(), 1u);
  const SymbolData* data = tables.Installed();
  // A static handle is the instance byte in bits 24 to 31 with the symbol's index below it: (1 <<
  // 24) | 1 = 0x01000001 for the second symbol.
  EXPECT_EQ(data->pSymbolArray[0].handle, 0x01000000u);
  EXPECT_EQ(data->pSymbolArray[1].handle, 0x01000001u);
  EXPECT_EQ(data->handleTable[1], &data->pSymbolArray[1]);
  // Pool 0: five entries on the free list, handles with bit 23.
  ASSERT_EQ(data->poolCounts[0], 5u);
  EXPECT_EQ(data->nDynSymbolPools, 5u);
  // Bit 23 marks a dynamic entry: 0x01000000 | 0x00800000 | 4 = 0x01800004. It keeps these handles
  // apart from static ones with the same index.
  EXPECT_EQ(data->poolBlocks[0][4].handle, 0x01800004u);
  EXPECT_EQ(data->poolEntries[0][4], &data->poolBlocks[0][4]);
  uint32_t onList = 0;
  for (const AdsDynSymbolArrayEntry* e = data->freeHead; e; e = e->next) ++onList;
  EXPECT_EQ(onList, 5u);
  EXPECT_EQ(data->freeTail, &data->poolBlocks[0][4]);
  EXPECT_FALSE(tables.Busy());

  // The 64-byte form installs the next table; the old one is freed.
  ASSERT_EQ(Write(tables, kAdsGroupNewSymbolData, NewSymbolData(TwoSymbols())), 0u);
  // From here on data points into the freed first table, so the checks go through
  // tables.Installed() again. The new instance byte gives the same symbol another handle,
  // 0x02000000 in place of 0x01000000.
  EXPECT_EQ(tables.InstanceByte(), 2);
  EXPECT_EQ(tables.Installed()->pSymbolArray[0].handle, 0x02000000u);
  // The new pool 0 holds at least what the old table held.
  EXPECT_EQ(tables.Installed()->poolCounts[0], 5u);
}

// The instance byte is eight bits wide and steps over 0: after 255 comes 1, so the top byte of an
// installed table's handles stays nonzero.
TEST(SymbolDownloadTest, InstanceByteRunsFrom255BackTo1) {
  AdsSymbolTables tables;
  const Bytes request = SymbolDownload(TwoSymbols());
  for (int i = 1; i <= 255; ++i) {
    ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, request), 0u);
    ASSERT_EQ(tables.InstanceByte(), i);
  }
  ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, request), 0u);
  EXPECT_EQ(tables.InstanceByte(), 1);
  // After the wrap the handles repeat those of the first table, so a handle kept across exactly
  // 255 further installs would match again.
  EXPECT_EQ(tables.Installed()->pSymbolArray[1].handle, 0x01000001u);
}

TEST(SymbolDownloadTest, EmptyDownloadGivesAnEmptyTableWithItsDynamicEntries) {
  AdsSymbolTables tables;
  ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, SymbolDownload(Tables{}, 7)), 0u);
  // An empty table still counts as installed; the pointer, not a symbol count of 0, tells it from
  // having no table.
  ASSERT_NE(tables.Installed(), nullptr);
  EXPECT_EQ(tables.SymbolCount(), 0u);
  EXPECT_EQ(tables.DatatypeCount(), 0u);
  EXPECT_EQ(tables.Installed()->poolCounts[0], 7u);
  uint32_t onList = 0;
  for (const AdsDynSymbolArrayEntry* e = tables.Installed()->freeHead; e; e = e->next) ++onList;
  EXPECT_EQ(onList, 7u);
  EXPECT_EQ(tables.FindSymbol("MAIN.a"), nullptr);
  EXPECT_EQ(tables.FindDatatype("T_Pair"), nullptr);
}

TEST(SymbolDownloadTest, ReadF008ThroughTheServer) {
  CAdsQueuedWatchServer server;
  uint8_t byte = 0xEE;
  uint32_t read = 0;
  EXPECT_EQ(server.LocalRead(kAdsGroupSymbolInstance, 0, 1, &byte, &read), 0x710u);
  ASSERT_EQ(Write(server.SymbolTables(), kAdsGroupSymbolDownload, SymbolDownload(TwoSymbols())), 0u);
  // Four bytes are asked for, but the variable has room for one. The server must write the single
  // instance byte, report read = 1 and leave the memory behind it alone.
  EXPECT_EQ(server.LocalRead(kAdsGroupSymbolInstance, 0, 4, &byte, &read), 0u);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(byte, 1);
}

TEST(SymbolDownloadTest, AMemoryFailureAnswers0x70AAndKeepsTheTable) {
  AdsSymbolTables tables;
  ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, SymbolDownload(TwoSymbols())), 0u);
  const SymbolData* before = tables.Installed();
  QbMemStats start{};
  QbStandInGetMemStats(&start);
  for (int64_t n = 0; n < 2; ++n) {  // the object, then the raw block
    // n allocations succeed before one fails. With n = 0 the object itself cannot be made; with n
    // = 1 it already exists when the raw block fails and has to be freed again, which the block
    // count at the end checks.
    QbStandInFailAllocationsAfter(n);
    const uint32_t result = Write(tables, kAdsGroupSymbolDownload, SymbolDownload(TwoSymbols()));
    QbStandInFailAllocationsAfter(-1);
    EXPECT_EQ(result, 0x70Au) << n;
    EXPECT_EQ(tables.Installed(), before);
  }
  QbMemStats end{};
  QbStandInGetMemStats(&end);
  EXPECT_EQ(end.liveBlocks, start.liveBlocks);
}

// --- malformed requests -----------------------------------------------------

struct BadCase {
  const char* what;
  uint32_t group;
  Bytes request;
  uint32_t expected;
  const char* message;  // logged at level 20, or none
};

// Takes b by value, so one valid request can serve several cases. The size stays the same and one
// 32-bit word changes.
Bytes WithWord(Bytes b, size_t at, uint32_t v) {
  Put32(b, at, v);
  return b;
}

std::vector<BadCase> BadCases() {
  std::vector<BadCase> cases;
  const Tables good = TwoSymbols();
  const Bytes download = SymbolDownload(good);
  // Entry lengths: 0 and 3 (below the header) and 1 past the table's end.
  for (uint32_t length : {0u, 3u}) {
    // The length is the first word of an entry. A length of 0 would keep a walk on the same spot
    // for ever, and 3 does not even cover the length word itself.
    Tables t = good;
    Put32(t.symbols, 0, length);
    cases.push_back({"symbol entry length below its header", kAdsGroupSymbolDownload, SymbolDownload(t), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables d = good;
    Put32(d.datatypes, 0, length);
    cases.push_back({"datatype entry length below its header", kAdsGroupSymbolDownload, SymbolDownload(d), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
  }
  {
    Tables t = good;
    const uint32_t second = uint32_t(SymbolEntry(SymbolSpec{.name = "MAIN.a"}).size());
    // The bytes from the second entry to the end, plus one. If the table had 80 bytes and the
    // second entry began at 40, the length would be 41 and the end 81.
    Put32(t.symbols, second, uint32_t(t.symbols.size() - second + 1));
    cases.push_back({"symbol entry 1 past the end", kAdsGroupSymbolDownload, SymbolDownload(t), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, offs > m_nSymSize!"});
    Tables d = good;
    Put32(d.datatypes, 0, uint32_t(d.datatypes.size() + 1));
    cases.push_back({"datatype entry 1 past the end", kAdsGroupSymbolDownload, SymbolDownload(d), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, offs > m_nDataTSize!"});
  }
  {
    Tables t = good;
    // The name fills bytes 30 to 35, so its NUL is byte 36. No length is touched: the entry still
    // fits its table, and the lost NUL alone gets it refused.
    t.symbols[30 + 6] = 'x';  // the NUL after "MAIN.a"
    cases.push_back({"name without NUL", kAdsGroupSymbolDownload, SymbolDownload(t), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables c = good;
    Bytes& s = c.symbols;
    // The comment NUL is the entry's last byte: the texts claim one more.
    Put16(s, 28, 1);
    cases.push_back({"texts running past the entry", kAdsGroupSymbolDownload, SymbolDownload(c), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
  }
  {
    Tables t;
    t.Add(SymbolSpec{.name = "MAIN.s", .type = "T_S", .size = 4});
    // x covers bytes 0 and 1, but y starts at 3 with 2 bytes and ends at 5, one past the parent's
    // size of 4.
    t.Add(DatatypeSpec{.name = "T_S",
                       .size = 4,
                       .subItems = {DatatypeEntry({.name = "x", .type = "INT", .size = 2, .offs = 0}),
                                    DatatypeEntry({.name = "y", .type = "INT", .size = 2, .offs = 3})}});
    cases.push_back({"sub-item past its parent's size", kAdsGroupSymbolDownload, SymbolDownload(t), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables n;
    // The sub-item starts at 42 + 4 + 1 + 1 = 48: the fixed header, T_N with its NUL, then the
    // NULs of an empty type and an empty comment.
    n.Add(DatatypeSpec{.name = "T_N", .size = 4, .subItems = {DatatypeEntry({.name = "x", .size = 2})}});
    // The sub-item claims more bytes than its parent holds.
    Put32(n.datatypes, 42 + 4 + 1 + 1, 200);
    cases.push_back({"sub-item running past its parent entry", kAdsGroupSymbolDownload, SymbolDownload(n), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables g;
    g.Add(DatatypeSpec{.name = "T_G", .flags = kDtFlagTypeGuid, .guid = Bytes(16, 1)});
    g.datatypes.resize(g.datatypes.size() - 8);
    // The flag promises 16 GUID bytes and 8 are left. The length must shrink with the bytes, as
    // otherwise the entry would run past the table and be refused by that check instead.
    Put32(g.datatypes, 0, uint32_t(g.datatypes.size()));
    cases.push_back({"GUID cut by the entry's end", kAdsGroupSymbolDownload, SymbolDownload(g), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables a;
    // 0x10000 * 0x10000 is 2^32, and times 2 gives 2^33, which would wrap to 0 in 32 bits.
    a.Add(DatatypeSpec{.name = "T_A", .size = 2, .dims = {{0, 0x10000}, {0, 0x10000}, {0, 2}}});
    cases.push_back({"dimension product beyond 32 bits", kAdsGroupSymbolDownload, SymbolDownload(a), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
  }
  {
    Tables t;
    // The long comments give the table enough bytes for three entries of the smallest size, so a
    // count of 3 passes the early check and the walk itself has to notice that no third entry
    // follows.
    t.Add(SymbolSpec{.name = "MAIN.a", .comment = "a comment long enough for a third entry by count"});
    t.Add(SymbolSpec{.name = "MAIN.b", .comment = "a comment long enough for a third entry by count"});
    t.symbolCount = 3;  // the bytes hold two
    cases.push_back({"more symbols counted than the bytes hold", kAdsGroupSymbolDownload, SymbolDownload(t), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, offs > m_nSymSize!"});
    Tables e = good;
    e.symbolCount = 1;  // the bytes hold two
    cases.push_back({"more entries than counted", kAdsGroupSymbolDownload, SymbolDownload(e), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, offs != m_nSymSize!"});
    Tables d = good;
    d.datatypes.push_back(0);
    cases.push_back({"datatype bytes one longer than their entries", kAdsGroupSymbolDownload, SymbolDownload(d), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, offs != m_nDataTSize!"});
    Tables p;
    // The record would need 12 + 8 + 0x7FFFFFF0 = 0x80000004 bytes, so a small request would claim
    // more than 2 GiB.
    p.Add(SymbolSpec{.name = "P.huge", .size = 0x7FFFFFF0, .flags = kSymFlagPersistent});
    cases.push_back({"persistent data beyond the bound", kAdsGroupSymbolDownload, SymbolDownload(p), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
    Tables h = good;
    // Unlike the count of 3 above, this one is refused before the walk, hence the general message
    // in place of the one about offsets.
    h.symbolCount = 1000;  // far more than the bytes can hold
    cases.push_back({"symbol count above what the bytes can hold", kAdsGroupSymbolDownload, SymbolDownload(h), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
  }
  cases.push_back({"0xF00D shorter than its header", kAdsGroupSymbolDownload, Bytes(23), 0x706, nullptr});
  // Close to 2^32: added to a 24-byte header in 32 bits, the sum would wrap to 8 and seem to fit.
  cases.push_back({"0xF00D symbol bytes 0xFFFFFFF0", kAdsGroupSymbolDownload, WithWord(download, 4, 0xFFFFFFF0u),
                   0x706, nullptr});
  cases.push_back({"0xF00D datatype bytes beyond the request", kAdsGroupSymbolDownload,
                   WithWord(download, 12, 0x7FFFFFFFu), 0x706, nullptr});
  cases.push_back({"0xF00D N = 0x01000000", kAdsGroupSymbolDownload, WithWord(download, 16, 0x01000000u), 0x706,
                   "CAdsWatchServerR0::AllocSymbolData, failed!"});
  cases.push_back({"0xF00D packed tables", kAdsGroupSymbolDownload,
                   [&] {
                     Bytes ext(64);
                     Put32(ext, 32, 10);  // packed symbol bytes
                     return SymbolDownload(good, 0, 0, ext);
                   }(),
                   0x706, "CAdsWatchServerR0::AllocSymbolData, failed!"});
  const Bytes header64 = NewSymbolData(good);
  // In this form a wrong length answers 0x705 and a wrong version 0x706, whereas 0xF00D answers
  // 0x706 for a short request too.
  cases.push_back({"0xF01C shorter than 64", kAdsGroupNewSymbolData, Bytes(header64.begin(), header64.begin() + 63),
                   0x705, nullptr});
  {
    Bytes b = header64;
    b[0] = 5;
    cases.push_back({"0xF01C version 5", kAdsGroupNewSymbolData, b, 0x706, nullptr});
    Bytes z = header64;
    Put16(z, 2, 0);
    cases.push_back({"0xF01C header length 0", kAdsGroupNewSymbolData, z, 0x705, nullptr});
    Bytes s = header64;
    Put16(s, 2, 63);
    cases.push_back({"0xF01C header length 63", kAdsGroupNewSymbolData, s, 0x705, nullptr});
    cases.push_back({"0xF01C symbol bytes 0xFFFFFFF0", kAdsGroupNewSymbolData, WithWord(header64, 8, 0xFFFFFFF0u),
                     0x705, nullptr});
    Bytes l = header64;
    l.push_back(0);
    cases.push_back({"0xF01C one byte more than the header says", kAdsGroupNewSymbolData, l, 0x705, nullptr});
    cases.push_back({"0xF01C N = 0x01000000", kAdsGroupNewSymbolData, WithWord(header64, 20, 0x01000000u), 0x706,
                     "CAdsWatchServerR0::AllocSymbolData, failed!"});
  }
  return cases;
}

TEST(SymbolDownloadTest, MalformedRequestsAnswerTheirCodeAndKeepTheTable) {
  for (const BadCase& c : BadCases()) {
    // New tables for each case, so the valid download gives instance byte 1 and no case depends on
    // the one before.
    AdsSymbolTables tables;
    LogCapture log;
    // Attached before the valid download, so the cases without a message also require that this
    // download logs nothing.
    log.Attach(tables);
    ASSERT_EQ(Write(tables, kAdsGroupSymbolDownload, SymbolDownload(TwoSymbols())), 0u);
    const SymbolData* before = tables.Installed();
    QbMemStats start{};
    QbStandInGetMemStats(&start);
    EXPECT_EQ(Write(tables, c.group, c.request), c.expected) << c.what;
    // The same pointer, an instance byte that has not moved on and a name that is still found
    // together show the table untouched.
    EXPECT_EQ(tables.Installed(), before) << c.what;
    EXPECT_EQ(tables.InstanceByte(), 1) << c.what;
    EXPECT_NE(tables.FindSymbol("MAIN.b"), nullptr) << c.what;
    if (c.message)
      EXPECT_TRUE(log.Has(c.message)) << c.what;
    else
      EXPECT_TRUE(log.lines.empty()) << c.what;
    QbMemStats end{};
    QbStandInGetMemStats(&end);
    EXPECT_EQ(end.liveBlocks, start.liveBlocks) << c.what;
  }
}

TEST(SymbolDownloadTest, TheStaticHandleCountStaysBelowBit23) {
  AdsSymbolTables tables;
  // 0x800001 symbols would need bit 23; the count is refused before any
  // byte is read (the bytes the header claims are not even there).
  SymbolDataHeader header{};
  header.version = 3;
  header.headerSize = 64;
  header.symbolCount = 0x800001;
  // Just enough bytes for the count at the smallest entry size, so the check of count against
  // bytes passes and the handle limit is what refuses. The highest index would be 0x800000, which
  // is bit 23 itself.
  header.symbolBytes = 0x800001u * kMinSymbolEntry;
  uint32_t failure = 0;
  static const uint8_t none[1] = {};
  EXPECT_EQ(tables.AllocSymbolData(header, none, none, &failure), nullptr);
  EXPECT_EQ(failure, 0x706u);
}

}  // namespace
}  // namespace adstabletest
