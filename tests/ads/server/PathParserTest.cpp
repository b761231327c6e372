// Symbol paths: one table of paths over a fixture table (structure with
// members, one- and two-dimensional arrays, POINTER TO and REFERENCE TO
// items, a static member with its owner attribute, a bit-valued member),
// crafted tables for the bounds (alias cycle, redirect loop, long pointer
// chain, 17 dimensions, long redirect) and the groups by path through the
// router.
#include <gtest/gtest.h>

#include "ads/AdsDynEntryTree.h"
#include "RecordingMethodBackend.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

using adstabletest::Bytes;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;

// Builds a member as a nested datatype entry. Each pair in dims is {lower bound, element count},
// so {1, 5} stands for [1..5] and {0, 3} for [0..2]. With kDtFlagBitValues, offs counts bits from
// the start of the structure instead of bytes.
Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t flags = 0,
          std::vector<std::pair<uint32_t, uint32_t>> dims = {}) {
  return adstabletest::DatatypeEntry(
      DatatypeSpec{.name = name, .type = type, .size = size, .offs = offs, .flags = flags, .dims = dims});
}

// The entry with one attribute {name, value} behind it.
Bytes WithAttribute(Bytes entry, const std::string& name, const std::string& value) {
  // The attribute block starts with a 16-bit count, written here as 1. The helper therefore suits
  // an entry that has no attributes yet, since a second call would append another count instead of
  // raising the first.
  entry.resize(entry.size() + 2);
  adstabletest::Put16(entry, entry.size() - 2, 1);
  // Both lengths are single bytes and stand before the two texts, so a name or value may have at
  // most 255 characters. The longest value used in these tests has 252.
  entry.push_back(uint8_t(name.size()));
  entry.push_back(uint8_t(value.size()));
  adstabletest::AppendText(entry, name);
  adstabletest::AppendText(entry, value);
  // The flag word at byte 28 is read, extended and written back, so flags the caller chose, such
  // as kDtFlagStatic or kDtFlagAnySize, stay set beside kDtFlagAttributes.
  uint32_t flags;
  std::memcpy(&flags, entry.data() + 28, 4);
  adstabletest::Put32(entry, 28, flags | kDtFlagAttributes);
  // The size word at byte 0 is set last, when the entry has its final length. A stale size would
  // end the entry before the attribute just appended.
  adstabletest::Put32(entry, 0, uint32_t(entry.size()));
  return entry;
}

// A method with another return size: a getter answering a pointer (8),
// a setter (0).
adstabletest::Bytes WithReturnSize(adstabletest::Bytes method, uint32_t size) {
  // The size goes into both words, at byte 12 and at byte 16, so the two agree. An entry straight
  // from MethodEntry answers 4 bytes, as the calls further down show.
  adstabletest::Put32(method, 12, size);
  adstabletest::Put32(method, 16, size);
  return method;
}

// Symbols in name order (the index is searched binarily).
adstabletest::Tables PathTable(bool withA = true, bool withZz = false) {
  // withA = false renames T_St's member a to b, and withZz = true adds a symbol that sorts last.
  // The rebinding test uses both to get a table in which one path is gone and one is new while the
  // positions of the old symbols stay.
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "GVL.s", .type = "INT", .offset = 100, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.arr", .type = "ARRAY [1..5] OF INT", .offset = 0, .size = 10});
  // The offset is in bytes but the elements are single bits, so element 3 has the bit address 126
  // * 8 + 3 = 1011.
  t.Add(SymbolSpec{.name = "MAIN.bits", .type = "ARRAY [0..15] OF BIT", .offset = 126, .size = 16});
  t.Add(SymbolSpec{.name = "MAIN.buf", .type = "T_Buf", .offset = 104, .size = 16});
  t.Add(SymbolSpec{.name = "MAIN.cyc", .type = "T_A", .offset = 60, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.d17", .type = "T_Dims17", .offset = 60, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.fb", .type = "T_Fb", .offset = 90, .size = 2, .flags = kSymFlagMethodDeref});
  t.Add(SymbolSpec{.name = "MAIN.m2", .type = "ARRAY [0..2,1..4] OF INT", .offset = 16, .size = 24});
  // Same type as MAIN.bits but in group 0x5000, for which no bit address can be formed. An element
  // of it answers 0x702.
  t.Add(SymbolSpec{.name = "MAIN.nobits", .type = "ARRAY [0..15] OF BIT", .group = 0x5000, .offset = 0, .size = 16});
  t.Add(SymbolSpec{.name = "MAIN.p", .type = "POINTER TO INT", .offset = 40, .size = 8});
  // Forty pointer levels let a path go on dereferencing until it meets the bound on the chain
  // length (0x716), before the type runs out of pointers, which would answer 0x710.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "POINTER TO ";
  t.Add(SymbolSpec{.name = "MAIN.pp", .type = deep + "INT", .offset = 40, .size = 8});
  t.Add(SymbolSpec{.name = "MAIN.prop", .type = "T_Prop", .offset = 122, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.r", .type = "REFERENCE TO INT", .offset = 48, .size = 8,
                   .flags = kSymFlagReference});
  t.Add(SymbolSpec{.name = "MAIN.st", .type = "T_St", .offset = 64, .size = 16});
  t.Add(SymbolSpec{.name = "MAIN.sub", .type = "ARRAY [0..2] OF ARRAY [0..3] OF INT", .offset = 0, .size = 24});
  if (withZz) t.Add(SymbolSpec{.name = "MAIN.zz", .type = "INT", .offset = 120, .size = 2});
  t.Add(DatatypeSpec{.name = "ARRAY [0..15] OF BIT", .type = "BIT", .size = 16, .flags = kDtFlagBitValues,
                     .dims = {{0, 16}}});
  // Two dimensions in one pair of brackets. The first index steps over a row of four INTs, and the
  // second counts from 1.
  t.Add(DatatypeSpec{.name = "ARRAY [0..2,1..4] OF INT", .type = "INT", .size = 24, .dims = {{0, 3}, {1, 4}}});
  // An array of arrays also lists both dimensions in one entry, yet it may be indexed with one
  // index or two. MAIN.sub[1] is a whole inner row of 8 bytes, whereas MAIN.m2[1] is refused.
  t.Add(DatatypeSpec{.name = "ARRAY [0..2] OF ARRAY [0..3] OF INT", .type = "INT", .size = 24,
                     .dims = {{0, 3}, {0, 4}}});
  t.Add(DatatypeSpec{.name = "ARRAY [0..3] OF INT", .type = "INT", .size = 8, .dims = {{0, 4}}});
  t.Add(DatatypeSpec{.name = "ARRAY [1..5] OF INT", .type = "INT", .size = 10, .dims = {{1, 5}}});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "REFERENCE TO T_St", .type = "T_St", .size = 8, .flags = kDtFlagReference});
  // An alias cycle of two names.
  t.Add(DatatypeSpec{.name = "T_A", .type = "T_B", .size = 2});
  t.Add(DatatypeSpec{.name = "T_B", .type = "T_A", .size = 2});
  // A buffer: its length n and a pointer to an array of any size.
  t.Add(DatatypeSpec{.name = "T_Buf",
                     .size = 16,
                     .subItems = {Sub("n", "UDINT", 0, 4),
                                  WithAttribute(Sub("p", "POINTER TO T_Open", 8, 8, kDtFlagAnySize), "QbArrayLengthIs",
                                                "n"),
                                  Sub("q", "POINTER TO T_Open", 8, 8, kDtFlagAnySize)}});
  // Seventeen dimensions of one element each, so index 0 is within the bounds of every dimension
  // and the 0x721 expected for this symbol can come from the number of dimensions alone.
  std::vector<std::pair<uint32_t, uint32_t>> dims17(17, {0, 1});
  t.Add(DatatypeSpec{.name = "T_Dims17", .type = "INT", .size = 2, .dims = dims17});
  // Speed has a getter and a setter. Target is a reference, so its getter must answer an 8-byte
  // address. Broken claims to be a reference too, but its getter keeps the 4-byte default, which
  // makes the path fail with 0x70C. The methods whose names begin with two underscores cannot be
  // named behind a '#'.
  t.Add(DatatypeSpec{.name = "T_Fb",
                     .size = 2,
                     .flags = kDtFlagMethods,
                     .subItems = {Sub("Speed", "INT", 0, 2, kDtFlagProperty),
                                  Sub("Target", "REFERENCE TO T_St", 0, 8, kDtFlagProperty | kDtFlagReference),
                                  Sub("Broken", "INT", 0, 8, kDtFlagProperty | kDtFlagReference)},
                     .methods = {adstabletest::MethodEntry("Move", 0, {kParamFlagInput}), adstabletest::MethodEntry("Stop"),
                                 adstabletest::MethodEntry("__getBroken"), adstabletest::MethodEntry("__getSpeed"),
                                 WithReturnSize(adstabletest::MethodEntry("__getTarget"), 8),
                                 adstabletest::MethodEntry("__hidden"),
                                 WithReturnSize(adstabletest::MethodEntry("__setSpeed", 0, {kParamFlagInput}), 0)}});
  // Lower bound 0 and count 0 mark an array without a fixed size. Its element count has to come
  // from a length member next to the pointer that leads to it.
  t.Add(DatatypeSpec{.name = "T_Open", .type = "INT", .size = 0, .dims = {{0, 0}}});
  // Level has a getter and no setter, which is enough to resolve. Mute has neither and answers
  // 0x701.
  t.Add(DatatypeSpec{.name = "T_Prop",
                     .size = 4,
                     .flags = kDtFlagMethods,
                     .subItems = {Sub("v", "INT", 0, 2), Sub("Level", "INT", 0, 2, kDtFlagProperty),
                                  Sub("Mute", "INT", 0, 2, kDtFlagProperty)},
                     .methods = {adstabletest::MethodEntry("__getLevel")}});
  // 252 characters still fit the attribute's one length byte, so the table itself is well formed.
  // The path put together from owner and member, 252 + 5 = 257 characters, is what exceeds the
  // bound.
  const std::string longOwner(252, 'O');  // with ".long" past the 256 bytes
  // The member flag sits at bit 97 = 12 * 8 + 1, which is bit 1 of byte 12. The offset 0 of the
  // static members is no place in the structure, because they are looked up under their owner. The
  // owner of loop is MAIN.st, so its path leads back to itself and must end as an error.
  t.Add(DatatypeSpec{
      .name = "T_St",
      .size = 16,
      .subItems = {Sub(withA ? "a" : "b", "INT", 0, 2), Sub("arr", "ARRAY [1..5] OF INT", 2, 10, 0, {{1, 5}}),
                   Sub("flag", "BOOL", 97, 1, kDtFlagBitValues),
                   WithAttribute(Sub("long", "INT", 0, 2, kDtFlagStatic), "QbDataItemOwner", longOwner),
                   WithAttribute(Sub("loop", "INT", 0, 2, kDtFlagStatic), "QbDataItemOwner", "MAIN.st"),
                   WithAttribute(Sub("s", "INT", 0, 2, kDtFlagStatic), "QbDataItemOwner", "GVL"),
                   Sub("fb", "T_Fb", 14, 2)}});
  return t;
}

// Positions of the symbols in PathTable, which Handle() turns into static handles. The order must
// follow the name order of the table, so a symbol added there in the middle needs its enumerator
// at the same place here.
enum PathSymbol : uint32_t { kGvlS, kArr, kBits, kBuf, kCyc, kD17, kFb, kM2, kNoBits, kP, kPp, kProp, kR, kSt, kSub };

// Installs PathTable for each test and then calls the server directly or through requests. A
// dynamic handle that a test resolves holds an entry of the pool until it is released, and most
// tests end by checking that the pool's count is back at 0.
class Paths : public ServerFixture<TestServer> {
 protected:
  // The table is downloaded first and the request lock taken afterwards, so it is held during the
  // test body.
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(PathTable(), 64)), 0u);
    // The tests resolve and release paths directly; those grow the dynamic
    // pools, whose answers the router hands over on its own thread.
    HoldRequestLock();
  }
  // Asks for the installed table on each call, because a download in the middle of a test replaces
  // it. Inside this fixture the method hides the byte vector type of the same name, which is why
  // the tests below write adsservertest::Data.
  SymbolData* Data() { return server.SymbolTables().Installed(); }
  // The result is preset to 0x710 and a successful lookup leaves it alone, so success shows in a
  // nonzero handle and not in the result. The code tells something only when the handle is 0.
  uint32_t Resolve(const std::string& path, uint32_t* result) {
    *result = 0x710;
    return server.GetHandleByName(path.c_str(), uint32_t(path.size()), result);
  }
};

// Each path either fails with its code and handle 0, or yields an entry whose address, size, bit
// flag and dereference entry are compared.
TEST_F(Paths, ResolveToStaticHandlesOrEntryChains) {
  struct Case {
    const char* path;
    uint32_t result;  // 0: resolved
    // Expected address of the entry. For a bit value the group is 0x4021 and the offset counts
    // bits, otherwise the group is 0x4020 and the offset counts bytes.
    uint32_t group, offset, size;
    bool bit;
    uint32_t chainGroup = 0, chainSize = 0;  // of the dereference entry, when one
  };
  // MAIN.st.arr[3] is 64 for the symbol, 2 for the member and (3 - 1) * 2 for the element, so 70.
  // The range [2-4] starts at (2 - 1) * 2 = 2 and spans three elements, 6 bytes. MAIN.m2[1,2] lies
  // (1 * 4 + (2 - 1)) * 2 = 10 bytes into the array, at 26. An index that is not plain digits, or
  // a missing index, answers 0x710. A well-formed index outside the bounds, or a range that runs
  // backwards, answers 0x721.
  const Case cases[] = {
      {"MAIN.st.a", 0, 0x4020, 64, 2, false},
      {"main.ST.A", 0, 0x4020, 64, 2, false},
      {"MAIN.st.arr[3]", 0, 0x4020, 64 + 2 + 4, 2, false},
      {"MAIN.st.arr[03]", 0x710, 0, 0, 0, false},
      {"MAIN.st.arr[+3]", 0x710, 0, 0, 0, false},
      {"MAIN.st.arr[ 3]", 0x710, 0, 0, 0, false},
      {"MAIN.st.arr[6]", 0x721, 0, 0, 0, false},
      {"MAIN.st.arr[0]", 0x721, 0, 0, 0, false},
      {"MAIN.arr[3]", 0, 0x4020, 4, 2, false},
      {"MAIN.arr[2-4]", 0, 0x4020, 2, 6, false},
      {"MAIN.arr[4-2]", 0x721, 0, 0, 0, false},
      {"MAIN.arr[4-6]", 0x721, 0, 0, 0, false},
      {"MAIN.arr[2-4].x", 0x710, 0, 0, 0, false},
      {"MAIN.m2[1,2]", 0, 0x4020, 16 + (1 * 4 + 1) * 2, 2, false},
      {"MAIN.m2[1, 2]", 0, 0x4020, 16 + (1 * 4 + 1) * 2, 2, false},
      {"MAIN.m2[1;2]", 0x710, 0, 0, 0, false},
      {"MAIN.m2[3,1]", 0x721, 0, 0, 0, false},
      {"MAIN.m2[1]", 0x710, 0, 0, 0, false},
      {"MAIN.st.flag", 0, 0x4021, 64 * 8 + 97, 1, true},
      {"MAIN.bits[3]", 0, 0x4021, 126 * 8 + 3, 1, true},
      {"MAIN.bits[16]", 0x721, 0, 0, 0, false},
      {"MAIN.nobits[3]", 0x702, 0, 0, 0, false},
      {"MAIN.sub[1]", 0, 0x4020, 8, 8, false},
      {"MAIN.sub[1,2]", 0, 0x4020, 8 + 4, 2, false},
      {"MAIN.p^", 0, 0x4020, 40, 8, false, 0xF014, 2},
      {"MAIN.r", 0, 0x4020, 48, 8, false, 0xF016, 2},
      {"MAIN.st.nope", 0x710, 0, 0, 0, false},
      {"NOPE.x", 0x710, 0, 0, 0, false},
      {"MAIN.cyc.x", 0x710, 0, 0, 0, false},
      {"MAIN.cyc^", 0x710, 0, 0, 0, false},
      {"MAIN.pp^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^", 0x716, 0, 0, 0, false},
      {"MAIN.d17[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", 0x721, 0, 0, 0, false},
      {"MAIN.st.long", 0x706, 0, 0, 0, false},
      {"MAIN.st.loop", 0x710, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t result = 0;
    const uint32_t handle = Resolve(c.path, &result);
    // A failed lookup must give handle 0 together with its own code, as the code is how a client
    // tells a wrong name from a wrong index.
    if (c.result != 0) {
      EXPECT_EQ(handle, 0u);
      EXPECT_EQ(result, c.result);
      continue;
    }
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(result, 0x710u) << "untouched";
    // None of the resolving cases names a whole plain symbol, so each needs an entry of its own
    // and may not answer the static handle of its symbol. MAIN.r is a whole name too, but a
    // reference is followed without a '^' and so needs a chain.
    ASSERT_TRUE(handle & 0x800000) << "a dynamic handle";
    const AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iGroup, c.group);
    // The entry keeps its offset in two parts. Just their sum is the address, so the test does not
    // depend on how the parser splits it.
    EXPECT_EQ(e->iOffs + e->pidOffs, c.offset);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ((e->flags & kDynFlagBit) != 0, c.bit);
    // The length is that of the path as it was asked, spaces included, and not that of the
    // canonical text.
    EXPECT_EQ(e->symNameLength, std::strlen(c.path));
    if (c.chainGroup) {
      // The head describes the pointer itself, 8 bytes in the symbol's memory, and the entry
      // behind it describes the target, here an INT of 2 bytes. The group of the second entry
      // tells a pointer (0xF014) from a reference (0xF016).
      ASSERT_NE(e->pDeRef, nullptr);
      EXPECT_EQ(e->pDeRef->iGroup, c.chainGroup);
      EXPECT_EQ(e->pDeRef->size, c.chainSize);
    } else {
      EXPECT_EQ(e->pDeRef, nullptr);
    }
    // Releasing the head also gives back the entry behind it; otherwise the count checked after
    // the loop would not be 0.
    EXPECT_EQ(server.ReleaseDynamicHandle(handle), 0u);
  }
  // Every entry went back: failed parses leave none behind.
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// An index that begins with T selects the whole array as samples of one element. The entry then
// has the address and size of the first element and carries the number of samples and their
// distance separately.
TEST_F(Paths, OversamplingAccessOfAOneDimensionalArray) {
  uint32_t result = 0;
  const uint32_t handle = Resolve("MAIN.arr[T1000]", &result);
  ASSERT_NE(handle, 0u);
  const AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
  EXPECT_EQ(e->iOffs, 0u);
  EXPECT_EQ(e->size, 2u) << "one element";
  // The two words are copied out because kindData is raw bytes whose meaning depends on the kind
  // of entry. For MAIN.arr they are 5 elements and a step of 2 bytes.
  uint32_t factor, stride;
  std::memcpy(&factor, e->kindData, 4);
  std::memcpy(&stride, e->kindData + 4, 4);
  EXPECT_EQ(factor, 5u);
  EXPECT_EQ(stride, 2u);
  server.ReleaseDynamicHandle(handle);
  // Neither a second dimension nor an open bracket is accepted, and the failed attempts leave no
  // entry in the pool.
  EXPECT_EQ(Resolve("MAIN.m2[T]", &result), 0u) << "two dimensions";
  EXPECT_EQ(Resolve("MAIN.arr[t", &result), 0u) << "not closed";
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// A path that is just a symbol's name needs no dynamic entry and answers the static handle,
// whatever the case of its letters. Other paths get entries that are shared and counted.
TEST_F(Paths, WholeNamesStaticMembersAndSharing) {
  uint32_t result = 0;
  EXPECT_EQ(Resolve("MAIN.st", &result), Handle(kSt));
  EXPECT_EQ(Resolve("main.arr", &result), Handle(kArr));
  // A static member is the owner's: the path is tried again as GVL.s.
  EXPECT_EQ(Resolve("MAIN.st.s", &result), Handle(kGvlS));
  EXPECT_STREQ(Data()->redirectText, "GVL.s");

  // The two spellings differ in case alone, so they lead to the same address, size and text length
  // and meet in one entry.
  const uint32_t first = Resolve("MAIN.st.a", &result);
  const uint32_t second = Resolve("MAIN.ST.a", &result);
  EXPECT_EQ(first, second) << "an equal entry is shared";
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(first)->refCnt, 2u);
  EXPECT_EQ(Data()->nUsedDynSymbol, 1u);
  // The last argument asks for an entry of its own, although an equal one exists. It gets another
  // handle and is released on its own.
  const uint32_t apart = server.GetHandleByName("MAIN.st.a", 9, &result, nullptr, 1);
  EXPECT_NE(apart, first) << "noShare";
  EXPECT_EQ(server.ReleaseDynamicHandle(apart), 0u);
  // The shared entry was handed out twice, so it takes two releases before it goes back to the
  // pool.
  EXPECT_EQ(server.ReleaseDynamicHandle(first), 0u);
  EXPECT_EQ(server.ReleaseDynamicHandle(first), 0u);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
  // The entries under a symbol hang in a tree at the symbol's record. After the last release the
  // tree must be empty, or it would keep pointing to an entry that is free for reuse.
  EXPECT_EQ(Data()->handleTable[kSt]->dynEntryTree, nullptr);

  // A path that is not NUL-terminated is copied and terminated; 500
  // bytes or more are not.
  const char unterminated[] = {'M', 'A', 'I', 'N', '.', 's', 't'};
  EXPECT_EQ(server.GetHandleByName(unterminated, sizeof unterminated, &result), Handle(kSt));
  // 7 + 493 = 500 characters, the smallest length that is no longer copied.
  const std::string longPath = "MAIN.st" + std::string(493, 'x');
  EXPECT_EQ(server.GetHandleByName(longPath.data(), uint32_t(longPath.size()), &result), 0u);
  // Trailing NULs do not count.
  EXPECT_EQ(server.GetHandleByName("MAIN.st\0\0", 10, &result), Handle(kSt));
}

// Runs the same lookups as requests, where a path arrives as write data and the answer is limited
// by the read length. Handles taken for one request must be gone when it is answered; just the
// handle that 0xF003 hands to the client stays.
TEST_F(Paths, TheGroupsByPath) {
  // Turns a path into request data without a terminating NUL, so the server has to go by the
  // length of the data.
  auto path = [](const std::string& text) { return adsservertest::Data(text.begin(), text.end()); };
  // Handle: 4 bytes, or the extended answer.
  Answer handle = ReadWrite(0xF003, 0, 4, path("MAIN.st"));
  EXPECT_EQ(handle.result, 0u);
  EXPECT_EQ(handle.data, Words({Handle(kSt)}));
  // Three bytes cannot hold a handle, so the request fails instead of answering part of one.
  EXPECT_EQ(ReadWrite(0xF003, 0, 3, path("MAIN.st")).result, 0x705u);
  EXPECT_EQ(ReadWrite(0xF003, 0, 4, path("MAIN.none")).result, 0x710u);
  EXPECT_EQ(ReadWrite(0xF003, 0, 4, path("MAIN.st.arr[9]")).result, 0x721u);
  // A read length beyond 4 asks for the extended answer. It has three words (handle, size 2 and a
  // 0), the type name's length at byte 12, one more byte, and the name with its NUL from byte 14,
  // so 14 + 3 + 1 = 18 bytes for INT.
  Answer extended = ReadWrite(0xF003, 0, 64, path("MAIN.st.a"));
  ASSERT_EQ(extended.result, 0u);
  ASSERT_EQ(extended.data.size(), 18u);
  const uint32_t dynamic = WordAt(extended.data, 0);
  EXPECT_TRUE(dynamic & 0x800000);
  EXPECT_EQ(WordAt(extended.data, 4), 2u);
  EXPECT_EQ(WordAt(extended.data, 8), 0u);
  EXPECT_EQ(extended.data[12], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(extended.data.data() + 14)), "INT");
  EXPECT_EQ(Data()->nUsedDynSymbol, 1u) << "the client holds it";
  // The handle came from the server by request, so it is also released by request, with the handle
  // as the data of a write to 0xF006.
  EXPECT_EQ(Write(0xF006, 0, Words({dynamic})), 0u);
  // One byte less than the 18 needed. The path did resolve, so the server has to release the new
  // handle itself, since the client never learns of it.
  EXPECT_EQ(ReadWrite(0xF003, 0, 17, path("MAIN.st.a")).result, 0x705u);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u) << "a handle not answered is not kept";

  // Value by name, through a member and through a pointer.
  server.block[70] = 0x34;
  // Byte 70 is where MAIN.st.arr[3] lies: 64 + 2 + 2 * 2.
  server.block[71] = 0x12;
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.st.arr[3]")).data, (adsservertest::Data{0x34, 0x12}));
  // The structure has 16 bytes and the request has room for 8, so the answer is the first 8 bytes
  // and not an error.
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.st")).data, adsservertest::Data(server.block.begin() + 64, server.block.begin() + 72));
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.p^")).result, 0x704u) << "null pointer";
  // The pointer is set to byte 70 of the same block, so reading through MAIN.p^ must give the
  // bytes that MAIN.st.arr[3] gave.
  uint8_t* target = server.block.data() + 70;
  std::memcpy(server.block.data() + 40, &target, sizeof target);
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.p^")).data, (adsservertest::Data{0x34, 0x12}));
  // The flag is bit 97 of the structure, which is bit 1 of byte 64 + 12 = 76, hence 0x02. The
  // answer is one byte holding 1, not the byte from memory.
  server.block[76] = 0x02;
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.st.flag")).data, adsservertest::Data{1});
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u) << "temporary handles released";

  // Location and entry by name, value description.
  EXPECT_EQ(ReadWrite(0xF007, 0, 12, path("MAIN.st.arr[3]")).data, Words({0x4020, 70, 2}));
  EXPECT_EQ(ReadWrite(0xF007, 0, 12, path("MAIN.st")).data, Words({0x4020, 64, 16}));
  // What lies behind a pointer has no fixed address in the symbol's group, so the answer names
  // group 0xF019 with offset 0 and the size of the target.
  EXPECT_EQ(ReadWrite(0xF007, 0, 12, path("MAIN.p^")).data, Words({0xF019, 0, 2}));
  // The location is three words, so 11 bytes are refused.
  EXPECT_EQ(ReadWrite(0xF007, 0, 11, path("MAIN.st")).result, 0x705u);
  const Bytes entry = adstabletest::SymbolEntry({.name = "MAIN.st", .type = "T_St", .offset = 64, .size = 16});
  EXPECT_EQ(ReadWrite(0xF009, 0, 1000, path("MAIN.st")).data, entry);
  // Unlike the handle and the location, the entry is cut to the read length and not refused.
  EXPECT_EQ(ReadWrite(0xF009, 0, 10, path("MAIN.st")).data, Bytes(entry.begin(), entry.begin() + 10));
  EXPECT_EQ(ReadWrite(0xF0A0, 0, 8, path("MAIN.st.a")).result, 0x722u);
  EXPECT_EQ(ReadWrite(0xF0A0, 0, 8, path("MAIN.none")).result, 0x710u);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// Turns an entry back into text from its address and size, and checks that this text leads to the
// same place. The names come out in the table's spelling and indices without spaces.
TEST_F(Paths, EntriesGiveBackTheirCanonicalText) {
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"MAIN.st.a", "MAIN.st.a"},           {"main.ST.A", "MAIN.st.a"},
      {"MAIN.st.arr[3]", "MAIN.st.arr[3]"}, {"MAIN.st.arr", "MAIN.st.arr"},
      {"MAIN.arr[3]", "MAIN.arr[3]"},       {"MAIN.arr[2-4]", "MAIN.arr[2-4]"},
      {"MAIN.m2[1, 2]", "MAIN.m2[1,2]"},   {"MAIN.m2[2,4]", "MAIN.m2[2,4]"},
      {"MAIN.st.flag", "MAIN.st.flag"},     {"MAIN.p^", "MAIN.p^"},
      {"MAIN.r", "MAIN.r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t result = 0;
    const uint32_t handle = Resolve(c.path, &result);
    ASSERT_NE(handle, 0u);
    const AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
    // The text is passed on to Resolve as a C string, so besides the returned length the test
    // needs the NUL that ends it in a buffer with room to spare.
    char text[128];
    const uint32_t length = server.AdsGetSymbolName(*e, text, sizeof text);
    EXPECT_EQ(std::string(text, length), c.text);
    // The text resolves to an entry of the same address and size (shared
    // when it is the very text: the text's length is part of the entry).
    const uint32_t again = Resolve(text, &result);
    ASSERT_NE(again, 0u);
    const AdsDynSymbolArrayEntry* back = server.AdsGetDynSymbolArrayEntry(again);
    EXPECT_EQ(back->iGroup, e->iGroup);
    EXPECT_EQ(back->iOffs + back->pidOffs, e->iOffs + e->pidOffs);
    EXPECT_EQ(back->size, e->size);
    // A path asked in its canonical form must find the very same entry. "MAIN.m2[1, 2]" has 13
    // characters and its canonical text 12, so those two stay separate entries of one address.
    if (std::strcmp(c.path, c.text) == 0) {
      EXPECT_EQ(again, handle);
    }
    server.ReleaseDynamicHandle(again);
    // Cut to the buffer.
    char small[10];
    // The return value is the number of characters written. "MAIN.st.a" answers 9, while
    // "MAIN.st.arr" has 11 and fills all 10 bytes.
    EXPECT_EQ(server.AdsGetSymbolName(*e, small, sizeof small), std::strlen(c.text) < 10 ? std::strlen(c.text) : 10u);
    server.ReleaseDynamicHandle(handle);
  }
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
  // An entry of one and a half elements has no text.
  uint32_t result = 0;
  const uint32_t handle = Resolve("MAIN.arr[2]", &result);
  // The entry is changed in place for this check: 3 bytes are one and a half INTs, which no index
  // or range can express. The size is put back before the release, so that the entry is returned
  // with the values it was made with.
  AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
  e->size = 3;
  char text[64];
  EXPECT_EQ(server.AdsGetSymbolName(*e, text, sizeof text), 0u);
  e->size = 2;
  server.ReleaseDynamicHandle(handle);
  // Member paths inside a type.
  const uint8_t* st = server.SymbolTables().FindDatatype("T_St");
  // Byte 6 is 2 for the member arr plus (3 - 1) * 2. The string is built after the call has filled
  // the buffer, as arguments are evaluated before the constructor runs.
  EXPECT_EQ(std::string(text, server.GetMemberPathInType(st, 6, 2, nullptr, text, sizeof text)), ".arr[3]");
  EXPECT_EQ(std::string(text, server.GetMemberPathInType(st, 2, 10, nullptr, text, sizeof text, nullptr, true)), ".arr");
  // The elements of arr start at even offsets, 2, 4 and so on, so a value of 2 bytes at offset 3
  // straddles two of them and has no path.
  EXPECT_EQ(server.GetMemberPathInType(st, 3, 2, nullptr, text, sizeof text, nullptr, true), 0u) << "between elements";
  // By address.
  EXPECT_EQ(std::string(text, server.GetSymbolNameByAddress(0x4020, 70, 2, text, sizeof text)), "MAIN.st.arr[3]");
  // 26 = 16 + (1 * 4 + 1) * 2. The symbol is in group 0x4020, and group 0 finds it as well.
  EXPECT_EQ(std::string(text, server.GetSymbolNameByAddress(0, 26, 2, text, sizeof text)), "MAIN.m2[1,2]");
  // Leaves: T_St counts a, five elements and the flag; static members and
  // properties none.
  EXPECT_EQ(server.CountValueLeaves(server.SymbolTables().FindDatatype("T_St")), 7u);
  // Following T_A to T_B and back must end, and the name counts as one leaf.
  EXPECT_EQ(server.CountValueLeaves(server.SymbolTables().FindDatatype("T_A")), 1u);
  EXPECT_EQ(server.ResolveStructuredType("T_A"), nullptr) << "a cycle names no type";
}

// Covers the paths that name something to call: a method behind '#', a method with its argument
// bytes as hex digits in brackets, and a property behind '.'. The first loop checks resolving and
// text, the rest checks the chain behind a reference property and calls without an object.
TEST_F(Paths, MethodsNotificationMethodsAndProperties) {
  struct Case {
    const char* path;
    uint32_t result;
    uint32_t flags;
    const char* text;
  };
  // Move takes one input of 4 bytes, so its brackets need eight hex digits. Six digits are whole
  // bytes but too few and answer 0x70A, while three digits do not even make whole bytes and answer
  // 0x710. The canonical text writes the digits in lower case and the method as the table spells
  // it.
  const Case cases[] = {
      {"MAIN.fb#Stop", 0, kDynFlagInvoke, "MAIN.fb#Stop"},
      {"MAIN.fb#stop", 0, kDynFlagInvoke, "MAIN.fb#Stop"},
      {"MAIN.fb#__hidden", 0x710, 0, nullptr},
      {"MAIN.fb#Nope", 0x710, 0, nullptr},
      {"MAIN.fb#Move(0AFF0102)", 0, kDynFlagNoteMethods, "MAIN.fb#Move(0aff0102)"},
      {"MAIN.fb#Move(0aff01)", 0x70A, 0, nullptr},
      {"MAIN.fb#Move(0af)", 0x710, 0, nullptr},
      {"MAIN.fb#Stop#Move(00000000)", 0, kDynFlagNoteMethods, "MAIN.fb#Stop#Move(00000000)"},
      {"MAIN.fb#Stop#Nope", 0x70A, 0, nullptr},
      {"MAIN.fb.Speed", 0, kDynFlagInvoke | kDynFlagProperty, "MAIN.fb.Speed"},
      {"MAIN.fb.Nope", 0x710, 0, nullptr},
      {"MAIN.fb.Broken", 0x70C, 0, nullptr},
      {"MAIN.fb.Target.nope", 0x710, 0, nullptr},
      {"MAIN.st.fb#Stop", 0, kDynFlagInvoke, "MAIN.st.fb#Stop"},
      {"MAIN.prop.Level", 0, kDynFlagInvoke | kDynFlagProperty, "MAIN.prop.Level"},
      {"MAIN.prop.Mute", 0x701, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t result = 0;
    const uint32_t handle = Resolve(c.path, &result);
    if (c.result) {
      EXPECT_EQ(handle, 0u);
      EXPECT_EQ(result, c.result);
      continue;
    }
    ASSERT_NE(handle, 0u);
    const AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
    // Just these three flags are compared. Others, such as kDynFlagMethodDeref, depend on the
    // symbol and are left out.
    EXPECT_EQ(e->flags & (kDynFlagInvoke | kDynFlagProperty | kDynFlagNoteMethods), c.flags);
    char text[128];
    EXPECT_EQ(std::string(text, server.AdsGetSymbolName(*e, text, sizeof text)), c.text);
    server.ReleaseDynamicHandle(handle);
  }
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
  // A property of reference type: the member behind the reference.
  uint32_t found = 0;
  // The getter runs when the value is accessed, so the structure's address is not known while the
  // path is parsed. The entry behind the head therefore holds an offset relative to it: 2 for arr
  // plus (2 - 1) * 2 for element 2.
  const uint32_t through = Resolve("MAIN.fb.Target.arr[2]", &found);
  ASSERT_NE(through, 0u) << std::hex << found;
  const AdsDynSymbolArrayEntry* head = server.AdsGetDynSymbolArrayEntry(through);
  EXPECT_EQ(head->flags & (kDynFlagInvoke | kDynFlagProperty), kDynFlagInvoke | kDynFlagProperty);
  ASSERT_NE(head->pDeRef, nullptr);
  EXPECT_EQ(head->pDeRef->iGroup, 0xF016u);
  EXPECT_EQ(head->pDeRef->iOffs, 2u + 2u);
  EXPECT_EQ(head->pDeRef->size, 2u);
  server.ReleaseDynamicHandle(through);
  const uint32_t whole = Resolve("MAIN.fb.Target", &found);
  ASSERT_NE(whole, 0u);
  // Without a member behind it, the reference covers all of T_St, 16 bytes.
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(whole)->pDeRef->size, 16u);
  server.ReleaseDynamicHandle(whole);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
  // Calls: the getter answers 4 bytes; a method is not read; the
  // method's instance pointer is null.
  uint32_t result = 0;
  const uint32_t property = Resolve("MAIN.fb.Speed", &result);
  // Two bytes of room are too few for the getter's 4, so the request fails with 0x705 even though
  // there is no object to call.
  EXPECT_EQ(Read(0xF005, property, 2).result, 0x705u);
  const uint32_t method = Resolve("MAIN.fb#Stop", &result);
  EXPECT_EQ(Read(0xF005, method, 2).result, 0x704u);
  EXPECT_EQ(ReadWrite(0xF005, method, 4, {}).result, 0x704u);
  server.ReleaseDynamicHandle(property);
  server.ReleaseDynamicHandle(method);
}

// Calls go through a backend that records the words it is given and answers a fixed result. The
// first word is the instance, and the inputs follow.
TEST_F(Paths, MethodAndPropertyCallsThroughTheDispatch) {
  // MAIN.fb at byte 90 holds the pointer to its object.
  alignas(8) uint8_t object[16] = {};
  // The address is copied as bytes, as slot 90 is not a multiple of 8 and need not be aligned for
  // a pointer.
  void* objectAddress = object;
  std::memcpy(server.block.data() + 90, &objectAddress, 8);
  uint32_t result = 0;
  const uint32_t property = Resolve("MAIN.fb.Speed", &result);
  const uint32_t method = Resolve("MAIN.fb#Stop", &result);
  ASSERT_NE(property, 0u);
  ASSERT_NE(method, 0u);
  const bool deref = server.AdsGetDynSymbolArrayEntry(method)->flags & kDynFlagMethodDeref;
  // With the dereference flag the instance is the object the slot points to, without it the slot's
  // own address. The expectation follows the flag of the resolved entry.
  const uint64_t methodInstance = deref ? uint64_t(uintptr_t(object)) : uint64_t(uintptr_t(server.block.data() + 90));

  // The module's backend: no function reachable.
  EXPECT_EQ(ReadWrite(0xF005, method, 4, {}).result, 0x712u);

  adsservertest::RecordingBackend backend;
  server.SetMethodCallBackend(&backend);
  backend.result = 0x11223344;
  Answer called = ReadWrite(0xF005, method, 4, {});
  ASSERT_EQ(called.result, 0u);
  // The method answers 4 bytes, so the recorded result comes back as the little-endian bytes of
  // 0x11223344.
  EXPECT_EQ(called.data, (adsservertest::Data{0x44, 0x33, 0x22, 0x11}));
  // Stop has no inputs, so the instance is the sole word.
  ASSERT_EQ(backend.words.size(), 1u);
  EXPECT_EQ(backend.words[0], methodInstance);
  // By path: the method called without inputs.
  adsservertest::Data path(std::begin("MAIN.fb#Stop"), std::end("MAIN.fb#Stop"));
  called = ReadWrite(0xF004, 0, 4, path);
  ASSERT_EQ(called.result, 0u);
  EXPECT_EQ(called.data, (adsservertest::Data{0x44, 0x33, 0x22, 0x11}));
  // Write data a method without parameters does not take.
  EXPECT_EQ(ReadWrite(0xF005, method, 4, {1}).result, 0x705u);

  // Property: read by getter, written by setter, never both.
  backend.result = 0x0000BEEF;
  Answer got = Read(0xF005, property, 4);
  ASSERT_EQ(got.result, 0u);
  EXPECT_EQ(got.data, (adsservertest::Data{0xEF, 0xBE, 0, 0}));
  // Asking for a value and sending one in the same request would need both getter and setter, and
  // is refused.
  EXPECT_EQ(ReadWrite(0xF005, property, 4, {1, 0, 0, 0}).result, 0x705u);
  // Without write data the same request is a plain read and runs the getter.
  got = ReadWrite(0xF005, property, 4, {});
  EXPECT_EQ(got.result, 0u);
  EXPECT_EQ(got.data.size(), 4u);
  backend.calls = 0;
  // With write data and a read length of 0 the request is a write. The setter gets two words, the
  // instance and the value 5.
  ASSERT_EQ(ReadWrite(0xF005, property, 0, {5, 0, 0, 0}).result, 0u);
  ASSERT_EQ(backend.words.size(), 2u);
  EXPECT_EQ(backend.words[1], 5u);
  ASSERT_EQ(Write(0xF005, property, {6, 0, 0, 0}), 0u);
  EXPECT_EQ(backend.words[1], 6u);
  // One call for each of the two writes, the combined request and the plain one.
  EXPECT_EQ(backend.calls, 2);
  // The setter's input has 4 bytes, so neither an empty write nor one of 2 bytes can fill it.
  EXPECT_EQ(Write(0xF005, property, {}), 0x705u);
  EXPECT_EQ(Write(0xF005, property, {6, 0}), 0x705u) << "setter input short";

  // A getter inside the chain answers the address of the referenced
  // structure: MAIN.fb.Target.arr[2] lies at byte 4 behind it.
  alignas(8) uint8_t target[16] = {};
  target[4] = 0xAD;
  target[5] = 0x0B;
  // The result is now taken as an address, so the test answers that of a local structure and looks
  // at its bytes 4 and 5.
  backend.result = uint64_t(uintptr_t(target));
  const uint32_t through = Resolve("MAIN.fb.Target.arr[2]", &result);
  ASSERT_NE(through, 0u);
  got = Read(0xF005, through, 2);
  ASSERT_EQ(got.result, 0u);
  EXPECT_EQ(got.data, (adsservertest::Data{0xAD, 0x0B}));
  // A write behind the reference also asks the getter for the address and stores the bytes there.
  // No setter is involved, and Target has none.
  ASSERT_EQ(Write(0xF005, through, {0x34, 0x12}), 0u);
  EXPECT_EQ(target[4], 0x34);
  EXPECT_EQ(target[5], 0x12);
  // A getter answering null: 0x704.
  backend.result = 0;
  EXPECT_EQ(Read(0xF005, through, 2).result, 0x704u);
  // Puts the module's own backend back, which reaches no function and answers 0x712. This has to
  // happen before the local backend goes out of scope, or the server would keep a pointer to it.
  server.SetMethodCallBackend(nullptr);
  EXPECT_EQ(Read(0xF005, through, 2).result, 0x712u);

  server.ReleaseDynamicHandle(through);
  server.ReleaseDynamicHandle(property);
  server.ReleaseDynamicHandle(method);
  // The block belongs to the server and outlives the local object, so the slot is cleared and no
  // address of it stays behind.
  std::memset(server.block.data() + 90, 0, 8);
}

// A notification whose value is the result of a method call: the call is made with the argument
// bytes from the path, and its 4-byte answer is sent as the sample.
TEST_F(Paths, NotificationMethodSampleIsOneStampWithOneSample) {
  alignas(8) uint8_t object[16] = {};
  void* objectAddress = object;
  std::memcpy(server.block.data() + 90, &objectAddress, 8);
  uint32_t result = 0;
  const uint32_t note = Resolve("MAIN.fb#Move(0AFF0102)", &result);
  const uint32_t plain = Resolve("MAIN.fb#Stop", &result);
  ASSERT_NE(note, 0u);
  server.keepNotifications = true;
  // An address of its own, which hides the fixture's client in this test and is used to pick this
  // test's notifications out of those recorded.
  const AmsAddr client{{10, 2, 3, 4, 1, 1}, 32905};
  // The module's backend calls nothing: not sent.
  EXPECT_EQ(server.SendNoteMethodSample(client, 77, 16, 0x0102030405060708ull, note), 1u);
  adsservertest::RecordingBackend backend;
  server.SetMethodCallBackend(&backend);
  backend.result = 0xA1B2C3D4;
  // 0 means sent and 1 not sent. The arguments 77 and 0x0102030405060708 come back below as the
  // sample's handle and its time stamp.
  ASSERT_EQ(server.SendNoteMethodSample(client, 77, 16, 0x0102030405060708ull, note), 0u);
  // What went to this client (the server may send others elsewhere meanwhile).
  auto toClient = [&] {
    std::vector<TestServer::SentNotification> sent;
    for (const auto& n : server.notifications)
      if (AmsAddr::SameAddress(n.target, client)) sent.push_back(n);
    return sent;
  };
  const std::vector<TestServer::SentNotification> sent = toClient();
  ASSERT_EQ(sent.size(), 1u);
  // Move takes its argument bytes 0A FF 01 02 as its one input.
  ASSERT_EQ(backend.words.size(), 2u);
  // The bytes 0A FF 01 02 are read as a little-endian number, which gives 0x0201FF0A.
  EXPECT_EQ(backend.words[1], 0x0201FF0Au);
  // 4 + 8 + 12 + 4 = 28 bytes. The sample's length is the 4 bytes the method answers and not the
  // 16 allowed by the caller.
  const std::vector<uint8_t> expected = {1, 0, 0, 0,                                      // stamps
                                         8, 7, 6, 5, 4, 3, 2, 1,                          // time stamp
                                         1, 0, 0, 0, 77, 0, 0, 0, 4, 0, 0, 0,             // one sample of 4
                                         0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(sent[0].data, expected);
  // Too small a sample, a plain method handle, an unknown handle: 1.
  EXPECT_EQ(server.SendNoteMethodSample(client, 77, 2, 0, note), 1u);
  EXPECT_EQ(server.SendNoteMethodSample(client, 77, 16, 0, plain), 1u);
  EXPECT_EQ(server.SendNoteMethodSample(client, 77, 16, 0, 0x12345), 1u);
  // The refused calls must not have sent anything either, so the count is still that of the one
  // good sample.
  EXPECT_EQ(toClient().size(), 1u);
  server.SetMethodCallBackend(nullptr);
  server.keepNotifications = false;
  server.ReleaseDynamicHandle(note);
  server.ReleaseDynamicHandle(plain);
  std::memset(server.block.data() + 90, 0, 8);
}

// The cast runs in two stages: the cast type's own method is asked first, and the instance's
// QueryInterface when that method answers null.
TEST_F(Paths, InterfaceCastThroughTheTypesSecondMethod) {
  // The cast type's interface number (u16 at byte 10) goes to its second
  // method as {number, 0, 0}; its answer is the interface.
  Bytes type = adstabletest::DatatypeEntry(DatatypeSpec{
      .name = "I_Drive",
      .size = 8,
      .flags = kDtFlagMethods,
      .methods = {adstabletest::MethodEntry("First"),
                  WithReturnSize(adstabletest::MethodEntry("Cast", 0, {kParamFlagInput, kParamFlagInput,
                                                                       kParamFlagInput}),
                                 8)}});
  adstabletest::Put16(type, 10, 3);
  AdsDynSymbolArrayEntry entry{};
  // The two arrays serve just as distinct addresses, so the test can tell the instance from the
  // interface.
  alignas(8) uint8_t object[8] = {}, face[8] = {};
  adsservertest::RecordingBackend backend;
  server.SetMethodCallBackend(&backend);
  EXPECT_EQ(server.CastInstance(0, entry, object), object) << "no cast type";
  // The entry points into the bytes of type, which must therefore stay alive and unchanged in size
  // while the entry is in use.
  entry.pCastType = type.data();
  backend.result = uint64_t(uintptr_t(face));
  EXPECT_EQ(server.CastInstance(0, entry, object), face);
  // The instance and the three inputs.
  ASSERT_EQ(backend.words.size(), 4u);
  EXPECT_EQ(backend.words[0], uint64_t(uintptr_t(object)));
  EXPECT_EQ(backend.words[1], 3u);
  EXPECT_EQ(backend.words[2], 0u);
  EXPECT_EQ(backend.words[3], 0u);
  // A null instance is answered with null and without a query, as the count checked next shows.
  EXPECT_EQ(server.CastInstance(0, entry, nullptr), nullptr);
  EXPECT_EQ(backend.queries, 0) << "the cast method answered";
  // The cast method answering null: the instance's QueryInterface is asked
  // for the type's GUID (none: the zero GUID).
  backend.result = 0;
  backend.face = face;
  EXPECT_EQ(server.CastInstance(0, entry, object), face);
  EXPECT_EQ(backend.queries, 1);
  EXPECT_EQ(backend.queried, static_cast<void*>(object));
  EXPECT_EQ(backend.iid, Bytes(16, 0));
  server.SetMethodCallBackend(nullptr);
}

// With no interface number in the type the first stage is skipped, so the result rests on
// QueryInterface alone.
TEST_F(Paths, InterfaceCastThroughQueryInterface) {
  // A cast type without interface number, with a GUID: QueryInterface of
  // the instance is asked for that GUID; failures and properties answer
  // no instance; the module's backend answers none.
  Bytes guid;
  // The bytes 0xA0 to 0xAF all differ, so a GUID passed on in another byte order would show.
  for (int k = 0; k < 16; ++k) guid.push_back(uint8_t(0xA0 + k));
  Bytes type = adstabletest::DatatypeEntry(DatatypeSpec{.name = "I_Belt", .size = 8, .flags = kDtFlagTypeGuid,
                                                        .guid = guid});
  ASSERT_NE(DatatypeTypeGuid(type.data()), nullptr);
  AdsDynSymbolArrayEntry entry{};
  entry.pCastType = type.data();
  alignas(8) uint8_t object[8] = {}, face[8] = {};
  adsservertest::RecordingBackend backend;
  backend.face = face;
  server.SetMethodCallBackend(&backend);
  EXPECT_EQ(server.CastInstance(0, entry, object), face);
  EXPECT_EQ(backend.calls, 0) << "no cast method without interface number";
  EXPECT_EQ(backend.queried, static_cast<void*>(object));
  EXPECT_EQ(backend.iid, guid);
  backend.queryResult = 0x80004002;  // no such interface
  EXPECT_EQ(server.CastInstance(0, entry, object), nullptr);
  backend.queryResult = 0;
  entry.flags = kDynFlagProperty;
  // The count is kept before the call, to show that the property flag stops the query itself and
  // not just its result.
  const int asked = backend.queries;
  EXPECT_EQ(server.CastInstance(0, entry, object), nullptr);
  EXPECT_EQ(backend.queries, asked) << "properties are not cast through QueryInterface";
  EXPECT_EQ(server.CastInstance(0, entry, nullptr), nullptr);
  entry.flags = 0;
  server.SetMethodCallBackend(nullptr);
  EXPECT_EQ(server.CastInstance(0, entry, object), nullptr) << "the module's backend";
  // The module's backend is also asked directly: it answers 0x712 and leaves no interface behind.
  NoMethodCallBackend none;
  void* out = nullptr;
  EXPECT_EQ(none.QueryInterface(object, guid.data(), &out), 0x712u);
  EXPECT_EQ(out, nullptr);
}

// A write to 0xF018 goes member by member through the type and stores those that lie wholly inside
// the data. Gaps, other bits of a shared byte and properties keep their memory.
TEST_F(Paths, MaskedWritesCopyOnlyTheMembersInside) {
  // T_St at byte 64: a (0-1), arr (2-11), the bit flag (bit 97), fb of
  // properties only (14-15); the static members lie elsewhere.
  uint32_t result = 0;
  const uint32_t st = Resolve("MAIN.st", &result);
  ASSERT_NE(st, 0u);
  std::memset(server.block.data() + 64, 0, 16);
  ASSERT_EQ(Write(0xF018, st, adsservertest::Data(16, 0xFF)), 0u);
  // Bytes 64 to 75 are a and arr, which together fill the first 12 bytes without a gap.
  for (int k = 64; k < 76; ++k) EXPECT_EQ(server.block[k], 0xFF) << k;
  // Of byte 76 just bit 1 belongs to the flag, so 0xFF in the data becomes 0x02 in memory.
  EXPECT_EQ(server.block[76], 0x02);
  EXPECT_EQ(server.block[77], 0);
  EXPECT_EQ(server.block[78], 0);
  EXPECT_EQ(server.block[79], 0);
  // Five bytes: a whole, arr not inside them and left out.
  std::memset(server.block.data() + 64, 0, 16);
  ASSERT_EQ(Write(0xF018, st, {1, 2, 3, 4, 5}), 0u);
  EXPECT_EQ(server.block[64], 1);
  EXPECT_EQ(server.block[65], 2);
  EXPECT_EQ(server.block[66], 0);
  EXPECT_EQ(server.block[68], 0);
  // One byte more than the structure has, which is refused.
  EXPECT_EQ(Write(0xF018, st, adsservertest::Data(17, 1)), 0x705u);
  // Through a dynamic handle: the member array element by element.
  const uint32_t arr = Resolve("MAIN.st.arr", &result);
  ASSERT_NE(arr, 0u);
  // Four bytes cover the first two elements of the array, at 66 and 68. The third, at 70, is not
  // reached and keeps its 0.
  ASSERT_EQ(Write(0xF018, arr, {9, 9, 8, 8}), 0u);
  EXPECT_EQ(server.block[66], 9);
  EXPECT_EQ(server.block[69], 8);
  EXPECT_EQ(server.block[70], 0);
  server.ReleaseDynamicHandle(arr);
  std::memset(server.block.data() + 64, 0, 16);
}

// The length goes in as the room in the buffer and comes out as the size of the entry, also when
// the call fails for lack of room.
TEST_F(Paths, SymbolDescriptionOfADynamicPath) {
  adsservertest::Data buffer(200);
  uint32_t length = uint32_t(buffer.size());
  ASSERT_EQ(server.SymbolDescription("main.st.arr[3]", &length, buffer.data()), 0u);
  const Bytes expected = adstabletest::SymbolEntry(
      {.name = "main.st.arr[3]", .type = "INT", .group = 0x4020, .offset = 70, .size = 2, .adsType = 2});
  EXPECT_EQ(adsservertest::Data(buffer.begin(), buffer.begin() + length), expected) << "named as asked";
  length = 10;
  EXPECT_EQ(server.SymbolDescription("MAIN.st.arr[3]", &length, buffer.data()), 0x705u);
  EXPECT_EQ(length, expected.size());
  // The failed call has overwritten the length with the size needed, so the full room is set
  // again.
  length = uint32_t(buffer.size());
  EXPECT_EQ(server.SymbolDescription("MAIN.p^", &length, buffer.data()), 0x70Eu) << "behind a dereference";
  EXPECT_EQ(server.SymbolDescription("MAIN.none", &length, buffer.data()), 0x710u);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// The names come sorted, each with its NUL, and one more NUL ends the list. The type asked for is
// among them.
TEST_F(Paths, TypeDependencyNames) {
  uint32_t count = 0, length = 0;
  ASSERT_EQ(server.GetTypeDependencyNames("T_St", 0, &count, &length, nullptr), 0u);
  // T_St uses INT (a, s, long, loop), ARRAY [1..5] OF INT and T_Fb; BOOL is
  // no datatype of the table.
  const std::string expected = std::string("ARRAY [1..5] OF INT") + '\0' + "INT" + '\0' + "T_Fb" + '\0' + "T_St" +
                               '\0' + '\0';
  EXPECT_EQ(count, 4u);
  // 20 + 4 + 5 + 5 for the four names with their NULs and 1 for the end, 35 bytes. With no buffer
  // the call succeeds and just reports count and length.
  EXPECT_EQ(length, expected.size());
  std::vector<char> buffer(expected.size());
  // 34 bytes of room fail, and the call writes the needed 35 back into room.
  uint32_t room = uint32_t(buffer.size() - 1);
  EXPECT_EQ(server.GetTypeDependencyNames("T_St", 0, &count, &room, buffer.data()), 0x705u) << "one byte short";
  EXPECT_EQ(room, expected.size());
  room = uint32_t(buffer.size());
  ASSERT_EQ(server.GetTypeDependencyNames("T_St", 0, &count, &room, buffer.data()), 0u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), expected);
  // A cycle ends; unknown and empty names.
  EXPECT_EQ(server.GetTypeDependencyNames("T_A", 0, &count, &length, nullptr), 0u);
  // T_A and T_B, each once, although each refers to the other.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(server.GetTypeDependencyNames("T_None", 0, &count, &length, nullptr), 0x710u);
  EXPECT_EQ(server.GetTypeDependencyNames("", 0, &count, &length, nullptr), 0u);
}

// The request for an entry by name also serves paths without a symbol entry in the table. The
// entry is made up from the resolved path, and the handle used for it is released again.
TEST_F(Paths, EntryByNameForADynamicPath) {
  const std::string path = "MAIN.st.arr[3]";
  const Answer answer = ReadWrite(0xF009, 0, 1000, adsservertest::Data(path.begin(), path.end()));
  ASSERT_EQ(answer.result, 0u);
  const Bytes expected = adstabletest::SymbolEntry(
      {.name = "MAIN.st.arr[3]", .type = "INT", .group = 0x4020, .offset = 70, .size = 2, .adsType = 2});
  EXPECT_EQ(answer.data, expected);
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// A path is looked up as of a given version, and symbol and member are each matched against the
// name they had then. The version -1 asks for the present names.
TEST_F(Paths, OlderNamesThroughRenameRecords) {
  // MAIN.now was MAIN.first before version 5 and MAIN.second before 9;
  // its member x was y before version 7.
  auto rename = [](Bytes& entry, std::initializer_list<std::pair<uint32_t, std::string>> records) {
    // A record is a 32-bit word with the version, a 16-bit length and the old name. The records
    // stand at the end of the entry, whose size word is corrected after the last one.
    for (const auto& [word, name] : records) {
      adstabletest::Append32(entry, word);
      entry.resize(entry.size() + 2);
      adstabletest::Put16(entry, entry.size() - 2, uint16_t(name.size()));
      adstabletest::AppendText(entry, name);
    }
    adstabletest::Put32(entry, 0, uint32_t(entry.size()));
  };
  adstabletest::Tables t;
  Bytes symbol = adstabletest::SymbolEntry(
      {.name = "MAIN.now", .type = "T_R", .offset = 0, .size = 4, .flags = kSymFlagExtended, .extended = kSymExtRenames});
  // The top bit is set in the word of the first record beside its version 5. The last record has
  // it clear, as does the single record of the member.
  rename(symbol, {{0x80000005u, "MAIN.first"}, {9, "MAIN.second"}});
  // The finished entry is put in directly, since Add would build one without the records. The
  // count has to be set along with it.
  t.symbols = symbol;
  t.symbolCount = 1;
  Bytes member = Sub("x", "INT", 2, 2, kDtFlagRenames);
  rename(member, {{7, "y"}});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "T_R", .size = 4, .subItems = {Sub("a", "INT", 0, 2), member}});
  adstabletest::Bytes extension(64, 0);
  adstabletest::Put32(extension, 40, 12);  // the table's symbol version
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 8, 0, extension)), 0u);
  ASSERT_EQ(Data()->symbolVersion, 12u);
  struct Case {
    const char* path;
    int32_t version;
    bool found;
  };
  // At version 6 the symbol is past 5 and still below 9, so it is MAIN.second, and its member is
  // below 7, so it is y. At 8 the member is already x. At 9 both old names have ended, so
  // MAIN.second.y is not found.
  const Case cases[] = {
      {"MAIN.now.x", -1, true},     {"MAIN.now.x", 12, true},     {"MAIN.first.y", 3, true},
      {"MAIN.second.y", 6, true},   {"MAIN.second.x", 8, true},   {"MAIN.now.x", 10, true},
      {"MAIN.first.y", 0, true},    {"MAIN.now.y", -1, false},    {"MAIN.first.x", -1, false},
      {"MAIN.second.y", 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " at " << c.version);
    uint32_t result = 0x710;
    const uint32_t handle = server.GetHandleByName(c.path, uint32_t(std::strlen(c.path)), &result, nullptr, 0, c.version);
    EXPECT_EQ(handle != 0, c.found);
    if (handle) {
      // Whichever name was used, the member is the one at offset 2.
      EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(handle)->iOffs, 2u);
      server.ReleaseDynamicHandle(handle);
    }
  }
}

// Builds a second table next to the installed one and moves the dynamic handles over. A path that
// still resolves keeps its handle number and its count in the new table, and one that does not
// stays with the old table.
TEST_F(Paths, RebindingCarriesHandlesThatStillResolve) {
  uint32_t result = 0;
  const uint32_t member = Resolve("MAIN.st.a", &result);
  // Resolved a second time to bring the count to 2, so that the check at the end can show the
  // count was left alone.
  ASSERT_EQ(Resolve("MAIN.st.a", &result), member);
  const uint32_t pointer = Resolve("MAIN.p^", &result);
  const uint32_t element = Resolve("MAIN.st.arr[3]", &result);
  ASSERT_TRUE(member && pointer && element);
  SymbolData* before = Data();
  // The old entries are fetched before the rebinding, because the test later looks at what it did
  // to them.
  AdsDynSymbolArrayEntry* oldPointer = server.AdsGetDynSymbolArrayEntry(pointer);
  AdsDynSymbolArrayEntry* oldMember = server.AdsGetDynSymbolArrayEntry(member);

  // The new table: member a renamed b, a symbol MAIN.zz added.
  const adstabletest::Tables t = PathTable(false, true);
  // Number and byte size of the symbols, then the same for the datatypes, followed by two more
  // words of the table.
  const uint32_t words[6] = {t.symbolCount, uint32_t(t.symbols.size()), t.datatypeCount, uint32_t(t.datatypes.size()),
                             64, 0};
  // The new table is built but not installed, so both exist at once and the test has to free this
  // one itself.
  SymbolData* fresh = server.SymbolTables().AllocSymbolDataShort(words, t.symbols.data(), t.datatypes.data(), 0, nullptr);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(server.RebindDynamicSymbols(fresh), 0u);
  EXPECT_TRUE(fresh->prepared);

  // Static handles by name; the new symbol behind the old ones.
  for (uint32_t i = 0; i < before->nSymbolArray; ++i)
    EXPECT_EQ(fresh->pSymbolArray[i].handle, before->pSymbolArray[i].handle) << SymbolName(fresh->pSymbolArray[i].entry);
  // MAIN.zz sorts behind all other names, so it is the last record, and its handle takes the first
  // number the old table did not use.
  const SymbolRecord& zz = fresh->pSymbolArray[fresh->nSymbolArray - 1];
  EXPECT_EQ(zz.handle, Handle(before->nSymbolArray));
  EXPECT_EQ(fresh->handleTable[before->nSymbolArray], &zz);

  // The pointer chain and the element keep their handles and counts.
  const AdsDynSymbolArrayEntry* newPointer = CAdsWatchServerR0::DynEntryByHandle(pointer, fresh);
  ASSERT_NE(newPointer, nullptr);
  EXPECT_EQ(newPointer->refCnt, 1u);
  EXPECT_EQ(newPointer->iOffs, 40u);
  ASSERT_NE(newPointer->pDeRef, nullptr);
  // The entry behind the pointer has a handle of its own, and that one is kept as well.
  EXPECT_EQ(newPointer->pDeRef->handle, oldPointer->pDeRef->handle);
  EXPECT_TRUE(oldPointer->flags & kDynFlagCarried);
  const AdsDynSymbolArrayEntry* newElement = CAdsWatchServerR0::DynEntryByHandle(element, fresh);
  EXPECT_EQ(newElement->refCnt, 1u);
  EXPECT_EQ(newElement->iOffs, 70u);
  // The head of MAIN.p^, the entry behind it, and MAIN.st.arr[3].
  EXPECT_EQ(fresh->nUsedDynSymbol, 3u);
  // The member that is gone stays with its old symbol.
  EXPECT_FALSE(oldMember->flags & kDynFlagCarried);
  EXPECT_EQ(oldMember->refCnt, 2u);
  // The entry can still be found in the tree of its old symbol, so a client holding the handle has
  // not lost it.
  EXPECT_EQ(DynTreeFind(before->handleTable[kSt]->dynEntryTree, *oldMember), oldMember);
  // The handle number has a slot in the new table, but with a count of 0 nothing holds it there.
  EXPECT_EQ(CAdsWatchServerR0::DynEntryByHandle(member, fresh)->refCnt, 0u);
  server.SymbolTables().FreeSymbolData(fresh);
}

// The size of such an array is known just at run time, from the member that the attribute on the
// pointer names. The parser links that member to the entry, and each access reads it to check the
// index.
TEST_F(Paths, PointersToArraysOfAnySize) {
  uint32_t result = 0;
  const uint32_t element = Resolve("MAIN.buf.p^[3]", &result);
  ASSERT_NE(element, 0u) << std::hex << result;
  const AdsDynSymbolArrayEntry* head = server.AdsGetDynSymbolArrayEntry(element);
  EXPECT_EQ(head->iOffs, 104u + 8u);
  EXPECT_EQ(head->size, 8u);
  // The head covers the pointer at 104 + 8. The entry behind it carries the index, the element
  // size and the link to the length member.
  const AdsDynSymbolArrayEntry* d = head->pDeRef;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->iGroup, 0xF014u);
  EXPECT_EQ(d->size, 2u);
  EXPECT_EQ((d->flags >> 9) & 3, 1u);
  uint32_t any[4];
  std::memcpy(any, d->kindData, 16);
  EXPECT_EQ(any[0], 3u);
  EXPECT_EQ(any[1], 0xFFFFFFFFu);
  EXPECT_EQ(any[3], 2u) << "element size";
  ASSERT_NE(d->pLength, nullptr);
  // The length member n is the first member of T_Buf, so it lies at the symbol's own offset.
  EXPECT_EQ(d->pLength->iOffs, 104u);
  EXPECT_EQ(d->pLength->size, 4u);

  // Values through the pointer, bounded by the length member.
  const uint32_t n = 5;
  std::memcpy(server.block.data() + 104, &n, 4);
  // The pointer leads to byte 2, so element 3 is at 2 + 3 * 2 = 8 and holds 0x50 + 6 and 0x50 + 7.
  uint8_t* target = server.block.data() + 2;
  std::memcpy(server.block.data() + 112, &target, sizeof target);
  for (int i = 0; i < 10; ++i) server.block[2 + i] = uint8_t(0x50 + i);
  auto path = [](const std::string& text) { return adsservertest::Data(text.begin(), text.end()); };
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.buf.p^[3]")).data, (adsservertest::Data{0x56, 0x57}));
  // With n = 5 the valid indices are 0 to 4. The same path would be in range if n were larger, so
  // the check belongs to the access.
  EXPECT_EQ(ReadWrite(0xF004, 0, 8, path("MAIN.buf.p^[5]")).result, 0x721u) << "beyond the length";
  const Answer whole = ReadWrite(0xF004, 0, 100, path("MAIN.buf.p^"));
  EXPECT_EQ(whole.result, 0u);
  EXPECT_EQ(whole.data.size(), 10u) << "five elements of two bytes";
  server.ReleaseDynamicHandle(element);
  // The member q has the same type and flags as p but no attribute naming a length, so there is
  // nothing to check an index against.
  EXPECT_EQ(Resolve("MAIN.buf.q^[1]", &result), 0u);
  EXPECT_EQ(result, 0x716u) << "no length member";
  EXPECT_EQ(Data()->nUsedDynSymbol, 0u);
}

// The same path A.B.c can mean a member of A or a member of the symbol A.B. A flag of the table
// decides, and the different offsets show which one was taken.
TEST_F(Paths, PrefixRefinementPrefersTheLongerSymbol) {
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "A", .type = "T_Outer", .offset = 0, .size = 8});
  t.Add(SymbolSpec{.name = "A.B", .type = "T_Inner", .offset = 16, .size = 4});
  t.Add(SymbolSpec{.name = "A.Bx", .type = "T_Inner", .offset = 32, .size = 4});
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "T_Inner", .size = 4, .subItems = {Sub("c", "INT", 2, 2)}});
  t.Add(DatatypeSpec{.name = "T_Outer", .size = 8, .subItems = {Sub("B", "T_Inner", 4, 4)}});
  // Without refinement A.B.c is A's member B (at 4) and its c (at 2).
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 8)), 0u);
  uint32_t result = 0;
  // 0 + 4 + 2 = 6, through the members B and c of the symbol A.
  uint32_t h = server.GetHandleByName("A.B.c", 5, &result);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(h)->iOffs, 6u);
  server.ReleaseDynamicHandle(h);
  // With it (kept flag 0x10, the extension's flag bit 4), the symbol
  // A.B: 16 + 2.
  adstabletest::Bytes extension(64, 0);
  adstabletest::Put32(extension, 4, 0x10);
  // The second download replaces the table, which is why the handle from the first was released
  // before.
  ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 8, 0, extension)), 0u);
  ASSERT_TRUE(Data()->keptFlags & kKeptFlagPrefixRefinement);
  h = server.GetHandleByName("A.B.c", 5, &result);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(h)->iOffs, 18u);
  server.ReleaseDynamicHandle(h);
  // A.B is also the beginning of the text A.Bx, but it is no whole name there. The answer must be
  // 32 + 2 = 34 and not an offset inside A.B.
  h = server.GetHandleByName("A.Bx.c", 6, &result);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(server.AdsGetDynSymbolArrayEntry(h)->iOffs, 34u) << "A.Bx is its own symbol";
  server.ReleaseDynamicHandle(h);
}

// The pointer hook records the values it is asked with.
class HookServer : public TestServer {
 public:
  struct Asked {
    uint32_t hookFlag;
    std::string type;
    // First byte of the value at the time of the call, which shows whether the copy was made
    // before the hook was asked.
    uint8_t first;
  };
  std::vector<Asked> asked;
  uint32_t PointerValueHook(uint32_t hookFlag, const uint8_t* datatype, void* value) override {
    // The name is taken with its length from the entry. The value is read through the pointer, so
    // it must have at least one byte.
    asked.push_back({hookFlag, std::string(DatatypeName(datatype), DatatypeNameLength(datatype)),
                     *static_cast<uint8_t*>(value)});
    return 0x701;
  }
};

// Installs a structure with gaps, a bit, a static member and members kept out of persistence, for
// the two ways of copying a value.
class Snapshots : public ServerFixture<HookServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    adstabletest::Tables t;
    t.Add(SymbolSpec{.name = "MAIN.snap", .type = "T_Snap", .offset = 0, .size = 24});
    t.Add(DatatypeSpec{.name = "INT", .size = 2});
    t.Add(DatatypeSpec{.name = "T_Hidden", .size = 2, .flags = kDtFlagNoPersistence});
    // Both flags together mark a type that the pointer hook copy takes although it is not
    // persistent, while CopyValueSkipping leaves it out.
    t.Add(DatatypeSpec{.name = "T_Ptr", .size = 8, .flags = kDtFlagNoPersistence | kDtFlagPointerValues});
    // a (0-1), gap (2-3), hidden (4-5, not persistent), ptr (8-15, pointer
    // values), gap (6-7 after hidden), bit at 130 (byte 16), s static,
    // h of a not persistent type (18-19), b (20-21), tail (22-23).
    t.Add(DatatypeSpec{.name = "T_Snap",
                       .size = 24,
                       .subItems = {Sub("a", "INT", 0, 2), Sub("hidden", "INT", 4, 2, kDtFlagNoPersistence),
                                    Sub("ptr", "T_Ptr", 8, 8, kDtFlagNoPersistence | kDtFlagPointerValues),
                                    Sub("bit", "BOOL", 130, 1, kDtFlagBitValues),
                                    Sub("s", "INT", 2, 2, kDtFlagStatic), Sub("h", "T_Hidden", 18, 2),
                                    Sub("b", "INT", 20, 2)}});
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(t, 8)), 0u);
  }
  const uint8_t* Type(const char* name) { return server.SymbolTables().FindDatatype(name); }
};

// The copies start from a target of zeros and a source without a zero byte, so a byte still 0
// afterwards was left out.
TEST_F(Snapshots, PointerHookCopyKeepsPointersAndGapsAndAsksTheHook) {
  const uint8_t* snap = Type("T_Snap");
  ASSERT_NE(snap, nullptr);
  Data source(24);
  for (size_t k = 0; k < source.size(); ++k) source[k] = uint8_t(0x10 + k);
  // All bits are set in the byte of the member bit, so a copy of the whole byte would show. Bit
  // 130 = 16 * 8 + 2, which leaves 0x04.
  source[16] = 0xFF;
  Data copy(24, 0);
  server.CopyValueWithPointerHook(snap, 7, copy.data(), source.data(), 24);
  // Besides the members a, ptr and b, these are the gaps at 2, 3, 6, 7 and 17. The tail at 22 and
  // 23 is no gap between members and is not copied.
  for (int k : {0, 1, 2, 3, 6, 7, 8, 15, 17, 20, 21}) EXPECT_EQ(copy[k], source[k]) << k;
  EXPECT_EQ(copy[16], 0x04) << "only the bit of bit";
  for (int k : {4, 5, 18, 19, 22, 23}) EXPECT_EQ(copy[k], 0) << k;
  ASSERT_EQ(server.asked.size(), 1u);
  EXPECT_EQ(server.asked[0].hookFlag, 7u);
  EXPECT_EQ(server.asked[0].type, "T_Ptr");
  EXPECT_EQ(server.asked[0].first, source[8]) << "asked with the copied value";

  // CopyValueSkipping leaves out the pointer member and the gaps, asks
  // nothing.
  server.asked.clear();
  std::fill(copy.begin(), copy.end(), 0);
  server.CopyValueSkipping(snap, copy.data(), source.data(), 24);
  for (int k : {0, 1, 20, 21}) EXPECT_EQ(copy[k], source[k]) << k;
  for (int k : {2, 3, 4, 5, 6, 7, 8, 15, 18, 19}) EXPECT_EQ(copy[k], 0) << k;
  EXPECT_TRUE(server.asked.empty());

  // Sixteen bytes: members beyond them and the gaps before those are left
  // out; twelve: ptr too (nor is the hook asked), and the gap before it.
  std::fill(copy.begin(), copy.end(), 0);
  server.CopyValueWithPointerHook(snap, 1, copy.data(), source.data(), 16);
  EXPECT_EQ(copy[15], source[15]);
  for (int k = 16; k < 24; ++k) EXPECT_EQ(copy[k], 0) << k;
  // The copy of 16 bytes included ptr and asked the hook, so the record is emptied before the
  // shorter copy.
  server.asked.clear();
  std::fill(copy.begin(), copy.end(), 0);
  // ptr covers bytes 8 to 15, so 12 bytes would cut it in half. It is left out as a whole, since
  // part of a pointer is of no use.
  server.CopyValueWithPointerHook(snap, 1, copy.data(), source.data(), 12);
  for (int k = 6; k < 24; ++k) EXPECT_EQ(copy[k], 0) << k;
  EXPECT_TRUE(server.asked.empty());

  // A type flagged not persistent without pointer values copies nothing;
  // with pointer values it is copied and the hook asked.
  std::fill(copy.begin(), copy.end(), 0);
  server.CopyValueWithPointerHook(Type("T_Hidden"), 1, copy.data(), source.data(), 2);
  EXPECT_EQ(copy[0], 0);
  server.CopyValueWithPointerHook(Type("T_Ptr"), 2, copy.data(), source.data(), 8);
  EXPECT_EQ(copy[7], source[7]);
  // The one call is for T_Ptr. The copy of T_Hidden before it copied nothing and asked nothing.
  ASSERT_EQ(server.asked.size(), 1u);
  EXPECT_EQ(server.asked[0].hookFlag, 2u);
  // The module's hook answers 0x701 and is not in the way.
  TestServer plain;
  EXPECT_EQ(plain.PointerValueHook(0, Type("T_Ptr"), copy.data()), 0x701u);
}

}  // namespace
}  // namespace adsservertest
