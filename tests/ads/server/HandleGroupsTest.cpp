// The index groups that take symbol handles, values and notification
// settings, as an outside client sees them through the router, over a table
// whose symbols have data in the test server's block; the bit copy; dynamic
// entries by hand (as the path parser will make them) for the dynamic read,
// write, release and reference paths.
#include <gtest/gtest.h>

#include "ads/AdsDynEntryTree.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

// A server that also serves group 0x4020 by ReadByHandle, as a derived
// server whose own groups hold data would: linked handles read through it.
class ValueServer : public TestServer {
 public:
  // Handles its own group and passes the others to the base class. length is left as asked, so
  // success means exactly that many bytes were copied to out, which must have room for them.
  uint32_t ReadByHandle(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* out) override {
    if (indexGroup != kByteGroup) return TestServer::ReadByHandle(indexGroup, indexOffset, length, out);
    // The sum is taken in 64 bits because it can wrap in 32: offset 0xFFFFFFFF with length 2 would
    // give 1 and pass the check.
    if (uint64_t(indexOffset) + *length > kBlockBytes) return kAdsErrorInvalidSize;
    std::memcpy(out, block.data() + indexOffset, *length);
    return kAdsOk;
  }
  // The results of read answers to other NetIds, which go nowhere here.
  std::vector<uint32_t> foreignResults;
  // Notes the result of an answer to another NetId, then passes every answer on to the base class,
  // so the client of the fixture still gets its own.
  uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                      const void* data) override {
    if (!IsOwnNetId(target)) foreignResults.push_back(result);
    return TestServer::AdsReadRes(target, invokeId, result, length, data);
  }
};

// Fixture over a ValueServer with a known byte pattern in its block and the symbol table
// downloaded. Handles built in the tests carry the instance byte of that first download, so a
// second download within a test would make them stale.
class HandleGroups : public ServerFixture<ValueServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Neighbouring bytes differ by 7 modulo 256, so a read from a wrong offset shows up. Byte 0 is
    // 0xA0, byte 1 is 0xA7, byte 16 is 0x10 after wrapping.
    for (uint32_t i = 0; i < TestServer::kBlockBytes; ++i) server.block[i] = uint8_t(0xA0 + i * 7);
    ASSERT_EQ(Download(), 0u);
    // OtherInstance depends on this: with instance byte 1, taking off 0x01000000 gives instance
    // byte 0 and leaves the index alone. With byte 0 the subtraction would wrap.
    ASSERT_EQ(server.SymbolTables().InstanceByte(), 1u);
  }
  // Returns a copy of the bytes as they are at the time of the call. A case table that uses it
  // holds the values from before its requests run. at + n must not pass the end of the block.
  Data BlockBytes(uint32_t at, uint32_t n) const { return Data(server.block.begin() + at, server.block.begin() + at + n); }
  // The same symbol index under the previous instance byte, as a client would hold it from an
  // earlier table.
  uint32_t OtherInstance(uint32_t index) const { return Handle(index) - 0x01000000u; }
  // A dynamic entry as the path parser leaves one, with the address it
  // caches.
  AdsDynSymbolArrayEntry* MakeEntry(uint32_t symbol, uint32_t group, uint32_t offset, uint32_t size, void* address,
                                    uint32_t flags = 0) {
    AdsDynSymbolArrayEntry* e = MakeDynEntry(symbol, group, offset, size, flags);
    // MakeDynEntry may return null. The null is handed on, so that the test's own ASSERT_NE
    // reports it.
    if (e) e->cachedAddress = address;
    return e;
  }
};

// Collects 12 bits one at a time, lowest first, independently of CopyBits, which has its own test
// below. Bit 166 is byte 20, bit 6: two bits come from byte 20, eight from byte 21 and two from
// byte 22. With the fixture's pattern (0x2C, 0x33, 0x3A) the result is 0x8CC.
uint16_t Bits12At(const std::array<uint8_t, TestServer::kBlockBytes>& block, uint32_t bit) {
  uint16_t v = 0;
  for (uint32_t i = 0; i < 12; ++i) v |= uint16_t(((block[(bit + i) / 8] >> ((bit + i) % 8)) & 1) << i);
  return v;
}

TEST_F(HandleGroups, ReadsByHandleAnswerTheValueOrTheCheckThatFailed) {
  const uint16_t bits = Bits12At(server.block, 166);
  // The pattern gives byte 16 the value 0x10, so bit 5 reads as 0 while bit 4 next to it is 1.
  // Reading one bit too low would be noticed.
  const uint8_t flag = (server.block[16] >> 5) & 1;
  struct Case {
    const char* what;
    uint32_t group, offset, length, result;
    Data data;
  };
  // A plain value is cut to the shorter of its size and the length asked for, but a bit field
  // needs all its bytes: 12 bits into 1 byte fail with 0x705. The instance byte is checked as well
  // as the index, each with its own code. In group 0xF088 the second byte of the offset selects
  // what is read and the low byte is its parameter: 0x0201 is selector 2, time base 1. Failed
  // reads must carry no data.
  const Case cases[] = {
      {"2-byte symbol read with 8", 0xF005, Handle(kInt), 8, 0, BlockBytes(0, 2)},
      {"2-byte symbol read with 1", 0xF005, Handle(kInt), 1, 0, BlockBytes(0, 1)},
      {"DINT", 0xF005, Handle(kDint), 4, 0, BlockBytes(4, 4)},
      {"LREAL", 0xF005, Handle(kLreal), 100, 0, BlockBytes(8, 8)},
      {"one bit at bit 5", 0xF005, Handle(kFlag), 4, 0, Data{flag}},
      {"12 bits at bit 6", 0xF005, Handle(kBits), 2, 0, Data{uint8_t(bits), uint8_t(bits >> 8)}},
      {"12 bits into 1 byte", 0xF005, Handle(kBits), 1, 0x705, {}},
      {"no address", 0xF005, Handle(kNowhere), 2, 0x706, {}},
      {"address past the block", 0xF005, Handle(kOutside), 4, 0x706, {}},
      {"instance - 1", 0xF005, OtherInstance(kInt), 2, 0x711, {}},
      {"index at the count", 0xF005, Handle(kSymbols), 2, 0x703, {}},
      {"unused dynamic handle", 0xF005, Handle(0x800000), 2, 0x710, {}},
      {"dynamic beyond the pools", 0xF005, Handle(0x800100), 2, 0x710, {}},
      {"address without one", 0xF012, Handle(kNowhere), 8, 0x706, {}},
      {"address, instance - 1", 0xF012, OtherInstance(kInt), 8, 0x711, {}},
      {"value description", 0xF0A0, Handle(kInt), 8, 0x722, {}},
      {"value description, instance - 1", 0xF0A0, OtherInstance(kInt), 8, 0x711, {}},
      {"value description, index at the count", 0xF0A0, Handle(kSymbols), 8, 0x703, {}},
      {"default mode", 0xF088, 0x0400, 4, 0, Words({0})},
      {"default mode, 3 bytes", 0xF088, 0x0400, 3, 0x705, {}},
      {"own mode, none set", 0xF088, 0x0000, 4, 0, Words({0})},
      {"time base 4", 0xF088, 0x0204, 8, 0x703, {}},
      {"time base 1 in 4 bytes", 0xF088, 0x0201, 4, 0x705, {}},
      {"selector 3", 0xF088, 0x0300, 4, 0x703, {}},
      {"statistics before the lists", 0xF091, 0, 8, 0x718, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = Read(c.group, c.offset, c.length);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.data, c.data);
  }
  // The time base's time is the system time.
  uint64_t before = 0, after = 0;
  // The clock is read before and after the request, so the answer can be bounded without knowing
  // its exact value.
  OsQuerySystemTime(&before);
  const Answer time = Read(0xF088, 0x0201, 8);
  OsQuerySystemTime(&after);
  ASSERT_EQ(time.result, 0u);
  ASSERT_EQ(time.data.size(), 8u);
  uint64_t answered;
  std::memcpy(&answered, time.data.data(), 8);
  EXPECT_GE(answered, before);
  EXPECT_LE(answered, after);
}

TEST_F(HandleGroups, AStaticAddressIsAskedOnceAndCachedUnlessForbidden) {
  ASSERT_EQ(Read(0xF005, Handle(kDint), 4).result, 0u);
  // Taken after the first read, so the test doesn't depend on how many queries the setup or that
  // read needed. Only the difference counts.
  const uint32_t asked = server.addressQueries;
  ASSERT_EQ(Read(0xF005, Handle(kDint), 4).result, 0u);
  EXPECT_EQ(server.addressQueries, asked);
  // The next reads use kLreal because kDint already has a cached address. With caching forbidden
  // both reads must ask, hence asked + 2.
  server.forbidCaching = true;
  ASSERT_EQ(Read(0xF005, Handle(kLreal), 8).result, 0u);
  ASSERT_EQ(Read(0xF005, Handle(kLreal), 8).result, 0u);
  EXPECT_EQ(server.addressQueries, asked + 2);
}

TEST_F(HandleGroups, TheAddressGroupAnswersOnlyTheOwnNetId) {
  // The client is on the server's own router and NetId.
  const Answer own = Read(0xF012, Handle(kDint), 2);
  ASSERT_EQ(own.result, 0u);
  ASSERT_EQ(own.data.size(), 8u) << "8 bytes whatever the length";
  uint64_t address;
  std::memcpy(&address, own.data.data(), 8);
  // The DINT lies 4 bytes into the block. The block is an array inside the server object, so its
  // address holds for the whole test.
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(server.block.data() + 4));
  // From another NetId the address is refused.
  const AmsAddr foreign{{10, 1, 2, 3, 1, 1}, 851};
  EXPECT_FALSE(server.IsOwnNetId(foreign));
  // The request is handed straight to the server, because the fixture's client can only speak from
  // the own NetId. The answer passes through AdsReadRes, which records its result.
  server.OnAdsRead(foreign, 5, 0xF012, Handle(kDint), 8);
  ASSERT_TRUE(runtime.runtimeSystem.router.WaitIdle());
  // Comparing the whole vector also proves that there was exactly one answer.
  EXPECT_EQ(server.foreignResults, (std::vector<uint32_t>{0x704}));
  EXPECT_TRUE(server.IsOwnNetId(kLocalAmsAddr));
  uint8_t out[8];
  uint32_t got = 0;
  // A local read has no foreign sender, so the same handle that was refused above gives its 8-byte
  // address here.
  EXPECT_EQ(server.LocalRead(0xF012, Handle(kDint), 8, out, &got), 0u);
  EXPECT_EQ(got, 8u);
}

TEST_F(HandleGroups, WritesByHandleChangeOnlyTheirValue) {
  struct Case {
    const char* what;
    uint32_t group, offset;
    Data data;
    uint32_t result;
    uint32_t at;  // block byte to look at
    uint8_t expected;
  };
  // A copy from before the first write. The expected values are computed from it, so they don't
  // follow changes in the block.
  const std::array<uint8_t, TestServer::kBlockBytes> was = server.block;
  // The cases run in order on the same block and build on each other: byte 0 stays 0x7F from the
  // second case on, which the "no address" case expects. Byte 16 goes from 0x10 to 0x30 and back
  // to 0x10. Data 0xFE clears the flag because only its bit 0 counts. The pair starts at byte 32,
  // so its fourth byte, 6, lands at 35.
  const Case cases[] = {
      {"3 bytes to a 2-byte symbol", 0xF005, Handle(kInt), {0x11, 0x22, 0x33}, 0x705, 0, was[0]},
      {"1 byte writes the first byte", 0xF005, Handle(kInt), {0x7F}, 0, 0, 0x7F},
      {"... and not the second", 0xF005, Handle(kInt), {0x7F}, 0, 1, was[1]},
      {"read-only", 0xF005, Handle(kReadOnly), {1, 2}, 0x723, 24, was[24]},
      {"bit 5 set", 0xF005, Handle(kFlag), {0x01}, 0, 16, uint8_t(was[16] | 0x20)},
      {"bit 5 cleared, bit 0 of the data only", 0xF005, Handle(kFlag), {0xFE}, 0, 16, uint8_t(was[16] & ~0x20)},
      {"12 bits from 1 byte", 0xF005, Handle(kBits), {0xFF}, 0x705, 20, was[20]},
      {"no address", 0xF005, Handle(kNowhere), {1, 2}, 0x706, 0, 0x7F},
      {"masked write of a plain type", 0xF018, Handle(kPair), {9, 8, 7, 6}, 0, 35, 6},
      {"instance - 1", 0xF005, OtherInstance(kDint), {1}, 0x711, 4, was[4]},
      {"index at the count", 0xF018, Handle(kSymbols), {1}, 0x703, 4, was[4]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.group, c.offset, c.data), c.result);
    // Checked after refused writes too: an error must leave the value untouched.
    EXPECT_EQ(server.block[c.at], c.expected);
  }
  // 12 bits at bit 6 of byte 20 from two bytes: the bits around them kept.
  server.block[20] = 0x15;
  server.block[21] = 0x00;
  server.block[22] = 0xC3;
  ASSERT_EQ(Write(0xF005, Handle(kBits), {0xFF, 0xFF}), 0u);
  EXPECT_EQ(server.block[20], 0xD5);
  EXPECT_EQ(server.block[21], 0xFF);
  EXPECT_EQ(server.block[22], 0xC3 | 0x03);
  EXPECT_EQ(Bits12At(server.block, 166), 0xFFF);
}

TEST_F(HandleGroups, ReleaseReferenceAndModeWrites) {
  struct Case {
    const char* what;
    uint32_t group, offset;
    Data data;
    uint32_t result;
  };
  // A release takes its handle from the data when there are 4 bytes of it, from the offset when
  // there are none, and refuses other lengths such as 3. A reference write names the reference in
  // the offset and the target in the data, and both handles are checked. The first reference case
  // sets a link that the refused ones after it leave alone, until the handle 0 clears it. Mode
  // writes carry everything in the offset, so data there is an error.
  const Case cases[] = {
      {"static release by offset", 0xF006, Handle(kInt), {}, 0},
      {"static release by data, offset ignored", 0xF006, 0x12345678, Words({Handle(kInt)}), 0},
      {"release, instance - 1", 0xF006, 0, Words({OtherInstance(kInt)}), 0x711},
      {"release with 3 bytes", 0xF006, Handle(kInt), {1, 2, 3}, 0x705},
      {"release of an unused dynamic handle", 0xF006, Handle(0x800001), {}, 0x703},
      {"reference to a static target", 0xF01E, Handle(kRef), Words({Handle(kDint)}), 0},
      {"reference on a plain symbol", 0xF01E, Handle(kInt), Words({Handle(kDint)}), 0x702},
      {"reference with 2 bytes", 0xF01E, Handle(kRef), {1, 2}, 0x705},
      {"reference by a dynamic handle", 0xF01E, Handle(0x800000), Words({Handle(kDint)}), 0x70D},
      {"reference target at the count", 0xF01E, Handle(kRef), Words({Handle(kSymbols)}), 0x703},
      {"reference target, instance - 1", 0xF01E, Handle(kRef), Words({OtherInstance(kDint)}), 0x711},
      {"reference, instance - 1", 0xF01E, OtherInstance(kRef), Words({Handle(kDint)}), 0x711},
      {"reference target unused dynamic", 0xF01E, Handle(kRef), Words({Handle(0x800000)}), 0x722},
      {"reference cleared", 0xF01E, Handle(kRef), Words({0}), 0},
      {"default mode 2 needs a time base", 0xF088, 0x0402, {}, 0x71A},
      {"default mode 0", 0xF088, 0x0400, {}, 0},
      {"own mode 1 needs a time base", 0xF088, 0x0001, {}, 0x71A},
      {"own mode 0 without one set", 0xF088, 0x0000, {}, 0x70C},
      {"mode 4", 0xF088, 0x0404, {}, 0x703},
      {"time base selector", 0xF088, 0x0200, {}, 0x703},
      {"mode write with data", 0xF088, 0x0400, {1}, 0x705},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.group, c.offset, c.data), c.result);
  }
  // None of the refused mode writes may have left a mode behind.
  EXPECT_EQ(Read(0xF088, 0x0400, 4).data, Words({0}));
  // Looks into the installed table itself, since the result code alone doesn't show that the link
  // is gone.
  EXPECT_EQ(server.SymbolTables().Installed()->handleTable[kRef]->linkedHandle, 0u);
}

TEST_F(HandleGroups, ReadWriteGroups) {
  const adstabletest::Bytes intEntry = adstabletest::DatatypeEntry({.name = "INT", .size = 2});
  // 500 characters fail the length check with 0x706. 499 pass it and are then simply not found,
  // 0x710, so the two codes mark both sides of the limit.
  const std::string longName(500, 'A');
  const std::string longestName(499, 'A');
  // The address travels as its 8 raw bytes: six of NetId and two of port.
  Data clientAddress(8);
  std::memcpy(clientAddress.data(), &client.Address(), 8);
  struct Case {
    const char* what;
    uint32_t group, offset, readLength;
    Data data;
    uint32_t result;
    Data answer;
  };
  // In group 0xF011 a read length of 4 asks only for the size of the entry. A longer read gets the
  // whole entry or, if it is even one byte short, 0x705 and no data. A static handle in 0xF005 is
  // checked for its instance first and only then refused with 0x70D, as it names a value and not a
  // method.
  const Case cases[] = {
      {"datatype length", 0xF011, 0, 4, Data{'I', 'N', 'T'}, 0, Words({uint32_t(intEntry.size())})},
      {"datatype entry, name case-blind", 0xF011, 0, 1000, Data{'i', 'n', 't', 0}, 0, intEntry},
      {"datatype entry one short", 0xF011, 0, uint32_t(intEntry.size() - 1), Data{'I', 'N', 'T'}, 0x705, {}},
      {"unknown datatype", 0xF011, 0, 1000, Data{'N', 'O', 'P', 'E'}, 0x710, {}},
      {"500 characters", 0xF011, 0, 1000, Data(longName.begin(), longName.end()), 0x706, {}},
      {"499 characters", 0xF011, 0, 1000, Data(longestName.begin(), longestName.end()), 0x710, {}},
      {"read-write of plain data", 0xF005, Handle(kInt), 4, {}, 0x70D, {}},
      {"read-write, instance - 1", 0xF005, OtherInstance(kInt), 4, {}, 0x711, {}},
      {"watch client of the address", 0xF090, 0, 4, clientAddress, 0, Words({0})},
      {"watch client, 7 bytes", 0xF090, 0, 4, Data(7, 0), 0x705, {}},
      {"refused", 0xF014, 0, 4, {}, 0x704, {}},
      {"not served", 0xF0FF, 0, 4, {}, 0x701, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = ReadWrite(c.group, c.offset, c.readLength, c.data);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.data, c.answer);
  }
}

TEST_F(HandleGroups, DynamicEntriesReadWriteReleaseAndReferences) {
  // Kept to watch the counters, trees and free list directly. It stays valid because no new table
  // is installed in this test.
  SymbolData* data = server.SymbolTables().Installed();
  // The second half of the pair: 2 bytes at offset 34 of a symbol that starts at 32.
  AdsDynSymbolArrayEntry* member = MakeEntry(kPair, kByteGroup, 34, 2, server.block.data() + 34);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(data->nUsedDynSymbol, 1u);
  EXPECT_EQ(Read(0xF005, member->handle, 8).data, BlockBytes(34, 2));
  EXPECT_EQ(Write(0xF005, member->handle, {0x44, 0x55}), 0u);
  EXPECT_EQ(BlockBytes(34, 2), (Data{0x44, 0x55}));
  EXPECT_EQ(Write(0xF005, member->handle, {1, 2, 3}), 0x705u);

  // A reference holds a count of its dynamic target; a new target
  // releases the previous one.
  ASSERT_EQ(Write(0xF01E, Handle(kRef), Words({member->handle})), 0u);
  // One count comes from the creation of the entry and one from the reference.
  EXPECT_EQ(member->refCnt, 2u);
  ASSERT_EQ(Write(0xF01E, Handle(kRef), Words({Handle(kDint)})), 0u);
  EXPECT_EQ(member->refCnt, 1u);

  // An entry inside the reference reads through the linked handle.
  AdsDynSymbolArrayEntry* through = MakeEntry(kRef, 0xF01D, 2, 2, nullptr);
  ASSERT_NE(through, nullptr);
  EXPECT_EQ(Read(0xF005, through->handle, 2).data, BlockBytes(6, 2)) << "DINT at 4, + 2";
  ASSERT_EQ(Write(0xF01E, Handle(kRef), Words({member->handle})), 0u);
  EXPECT_EQ(Read(0xF005, through->handle, 2).data, BlockBytes(36, 2)) << "member at 34, + 2";
  ASSERT_EQ(Write(0xF01E, Handle(kRef), Words({0})), 0u);
  EXPECT_EQ(Read(0xF005, through->handle, 2).data, (Data{0, 0})) << "no target: zeros";
  // A write with a stale target is refused with 0x711 and stores nothing, so the stale handle is
  // put into the table by hand. It must be noticed again at the time of the read.
  server.SymbolTables().Installed()->handleTable[kRef]->linkedHandle = OtherInstance(kDint);
  EXPECT_EQ(Read(0xF005, through->handle, 2).result, 0x711u);
  // Taken out by hand as well, so the planted handle doesn't reach the later steps.
  server.SymbolTables().Installed()->handleTable[kRef]->linkedHandle = 0;

  // Release: the entry leaves its tree and goes back to the free list.
  EXPECT_EQ(Write(0xF006, member->handle, {}), 0u);
  EXPECT_EQ(member->refCnt, 0u);
  // The member was the only entry under this symbol, so the root of the tree becomes null.
  EXPECT_EQ(data->handleTable[kPair]->dynEntryTree, nullptr);
  // A freed entry is put at the tail of the list. Its memory stays in the pool, which is why the
  // test can still read its handle and refCnt.
  EXPECT_EQ(data->freeTail, member);
  // The one still in use is the entry inside the reference.
  EXPECT_EQ(data->nUsedDynSymbol, 1u);
  EXPECT_EQ(Read(0xF005, member->handle, 2).result, 0x710u);
  // A second release of the same handle is refused, so a count can't drop below zero. A read of it
  // fails with another code, 0x710.
  EXPECT_EQ(Write(0xF006, 0, Words({member->handle})), 0x703u);

  // An entry whose symbol vanished answers 0x722; its release takes it off
  // the list of invalidated entries.
  DynTreeRemove(&through->pSym->dynEntryTree, through);
  through->pSym = nullptr;
  server.SymbolTables().AddInvalidated(through);
  EXPECT_EQ(server.SymbolTables().InvalidatedCount(), 1u);
  EXPECT_EQ(Read(0xF005, through->handle, 2).result, 0x722u);
  EXPECT_EQ(Write(0xF005, through->handle, {1}), 0x722u);
  EXPECT_EQ(Read(0xF0A0, through->handle, 8).result, 0x722u);
  // Called directly on the server this time. The release has to work without a symbol and also
  // take the entry out of the invalidated list, or that list would keep pointing at a freed entry.
  EXPECT_EQ(server.ReleaseDynamicHandle(through->handle), 0u);
  EXPECT_EQ(server.SymbolTables().InvalidatedCount(), 0u);
  EXPECT_EQ(data->nUsedDynSymbol, 0u);
}

TEST_F(HandleGroups, DynamicBitEntriesAndMethodsWithoutTheCallPath) {
  // The offset of a bit entry counts bits: 8 * 33 + 3 = 267 is bit 3 of byte 33. The cached
  // address is that of the byte.
  AdsDynSymbolArrayEntry* bit = MakeEntry(kPair, kBitGroup, 8 * 33 + 3, 1, server.block.data() + 33, kDynFlagBit);
  ASSERT_NE(bit, nullptr);
  // Only bit 3 is set, so the read must give 1, and writing 0 must leave the whole byte at 0. The
  // bit is answered in one byte although 4 were asked for, and a length of 0 has no room for it.
  server.block[33] = 0x08;
  EXPECT_EQ(Read(0xF005, bit->handle, 4).data, Data{1});
  EXPECT_EQ(Read(0xF005, bit->handle, 0).result, 0x705u);
  EXPECT_EQ(Write(0xF005, bit->handle, {0}), 0u);
  EXPECT_EQ(server.block[33], 0x00);
  AdsDynSymbolArrayEntry* method = MakeEntry(kPair, kByteGroup, 32, 4, server.block.data() + 32, kDynFlagInvoke);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(Read(0xF005, method->handle, 4).result, 0x704u) << "a method is no property";
  EXPECT_EQ(Write(0xF005, method->handle, {1}), 0x704u);
  // Only excludes 0x70D, the code a plain value gets in ReadWriteGroups. What the call itself
  // answers is not tested here.
  EXPECT_NE(ReadWrite(0xF005, method->handle, 4, {}).result, 0x70Du) << "methods are called, not refused";
}

TEST(CopyBits, CopiesTheRangeAndKeepsTheBitsAround) {
  struct Case {
    const char* what;
    uint64_t count, destinationBit, sourceBit;
  };
  // Each row gives the count, then the destination bit, then the source bit. The rows cover whole
  // bytes, a rest after whole bytes, different shifts on both sides and a count of zero, which
  // must change nothing.
  const Case cases[] = {
      {"one bit at 5 to 0", 1, 0, 5},   {"12 bits at 6 to 0", 12, 0, 6},   {"12 bits at 0 to 6", 12, 6, 0},
      {"byte aligned 16", 16, 8, 0},    {"aligned with a rest", 13, 0, 8}, {"crossing three bytes", 17, 3, 7},
      {"far offsets", 9, 21, 13},       {"zero bits", 0, 4, 4},
  };
  const uint8_t source[6] = {0x5A, 0xC3, 0x96, 0x3C, 0xF0, 0x81};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set afresh for each case, with ones and zeros around the range, so that bits wrongly set and
    // bits wrongly cleared both show.
    uint8_t destination[6] = {0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC};
    uint8_t expected[6];
    std::memcpy(expected, destination, 6);
    // Works out the expected bytes one bit at a time. For one bit from 5 to 0: bit 5 of 0x5A is 0,
    // so the first byte goes from 0x11 to 0x10.
    for (uint64_t i = 0; i < c.count; ++i) {
      const uint64_t from = c.sourceBit + i, to = c.destinationBit + i;
      const int bit = (source[from / 8] >> (from % 8)) & 1;
      // The target bit is cleared before the new one is put in. With OR alone a 0 in the source
      // could never replace a 1.
      expected[to / 8] = uint8_t((expected[to / 8] & ~(1 << (to % 8))) | (bit << (to % 8)));
    }
    CAdsWatchServerR0::CopyBits(c.count, destination, source, c.destinationBit, c.sourceBit);
    // All six bytes are compared, so a write outside the range is found too.
    EXPECT_EQ(Data(destination, destination + 6), Data(expected, expected + 6));
  }
}

TEST(PathAddressRules, DerivedGroupsAndBitAddresses) {
  struct Case {
    uint32_t group, offset;
    bool accepted;
    uint32_t base, inSymbol;
  };
  // The symbol lies at 0x200000/0x100. An offset in its own group at or above the symbol is split:
  // 0x120 becomes base 0x100 plus 0x20 inside the symbol. 0x80000010 is taken whole as a base,
  // while 0x40000000 in the same group is refused, as is the foreign group 0x300000.
  const Case derived[] = {
      {0x4020, 12, true, 12, 0},          {0xF01F, 3, true, 3, 0},       {0x4045, 0, false, 0, 0},
      {0x200000, 0x80000010, true, 0x80000010, 0}, {0x200000, 0x120, true, 0x100, 0x20},
      {0x300000, 0x120, false, 0, 0},      {0x200000, 0x40000000, false, 0, 0},
  };
  for (const Case& c : derived) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << "/" << c.offset);
    // A new context for each case, because a refusal overwrites its index group.
    AdsParseContext context;
    context.symbolGroup = 0x200000;
    context.symbolOffset = 0x100;
    EXPECT_EQ(CAdsWatchServerR0::CheckDerivedGroup(context, c.group, c.offset), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(context.baseOffset, c.base);
      EXPECT_EQ(context.offsetInSymbol, c.inSymbol);
    } else {
      // A refusal is also left in the context as group 0xF019, besides the return value.
      EXPECT_EQ(context.indexGroup, 0xF019u);
    }
  }
  struct Bit {
    uint32_t group, offset, bit;
    bool accepted;
    uint32_t newGroup, newOffset;
  };
  // A byte address becomes 8 * offset + bit in the matching bit group: 10 * 8 + 3 = 83. A bit
  // number above 7 runs on into the next byte: 2 * 8 + 9 = 25. A group that already counts bits
  // only adds: 80 + 5 = 85. When 8 * offset no longer fits in 32 bits, the offset is kept and the
  // group becomes 0x402D. A group without a bit form is refused and its offset left alone.
  const Bit bits[] = {
      {0x4020, 10, 3, true, 0x4021, 83},         {0xF014, 2, 1, true, 0xF01A, 17},
      {0xF016, 2, 9, true, 0xF01B, 25},          {0x4021, 80, 5, true, 0x4021, 85},
      {0x4020, 0x20000000, 5, true, 0x402D, 0x20000000},  // 8 x offset passes 32 bits
      {0x5000, 1, 1, false, 0xF019, 1},
  };
  for (const Bit& b : bits) {
    SCOPED_TRACE(testing::Message() << std::hex << b.group << "/" << b.offset);
    AdsParseContext context;
    context.indexGroup = b.group;
    context.indexOffset = b.offset;
    EXPECT_EQ(CAdsWatchServerR0::ToBitAddress(context, b.bit), b.accepted);
    EXPECT_EQ(context.indexGroup, b.newGroup);
    EXPECT_EQ(context.indexOffset, b.newOffset);
    EXPECT_EQ(context.bitValue, b.accepted);
  }
}

}  // namespace
}  // namespace adsservertest
