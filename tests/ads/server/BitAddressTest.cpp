// Bit addresses in every form: the conversion of a byte address to a bit
// address and the bit each form names (a table of cases over the pure
// functions), then bit values by handle in each form through a server
// whose address hook maps each form to its byte, as a derived server
// does: static bit symbols, bit members of structures and elements of
// bit arrays, below and past 32 bits of bit offset, in a data area of an
// object id, and the areas' limit of 24 bits.
#include <gtest/gtest.h>

#include <tuple>

#include "ads/AdsBitAddress.h"
#include "TestServer.h"

namespace adsservertest {
namespace {

using adstabletest::Bytes;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;

// ---- The pure functions -----------------------------------------------

TEST(BitAddressForms, ByteAddressesBecomeTheBitAddressOfTheirForm) {
  struct Case {
    uint32_t group, offset, bit;
    bool ok;
    uint32_t bitGroup, bitOffset;
  };
  const Case cases[] = {
      // Byte groups: group + 1 while 8 x byte + bit fits 32 bits, else the
      // group carries the bit and the offset stays a byte offset.
      {0x4020, 10, 3, true, 0x4021, 83},
      {0x4020, 0x1FFFFFFF, 7, true, 0x4021, 0xFFFFFFFF},
      {0x4020, 0x1FFFFFFF, 8, true, 0x4028, 0x20000000},
      {0x4020, 0x20000000, 3, true, 0x402B, 0x20000000},
      {0xF020, 0x20000000, 15, true, 0xF02F, 0x20000001},
      {0xF030, 0x30000000, 21, true, 0xF03D, 0x30000002},
      {0x4030, 0x40000000, 0, true, 0x4038, 0x40000000},
      {0x4040, 0x80000000, 6, true, 0x404E, 0x80000000},
      {0x4040, 0xFFFFFFFF, 9, false, 0, 0},  // its byte lies past 32 bits
      // Pointer and reference targets.
      {0xF014, 2, 5, true, 0xF01A, 21},
      {0xF016, 0, 0, true, 0xF01B, 0},
      {0xF016, 0x20000000, 0, false, 0, 0},  // 8 x offset past 32 bits
      // Bit groups add the bits, past 32 bits into the group-carried form.
      {0x4021, 83, 2, true, 0x4021, 85},
      {0xF031, 0xFFFFFFF8, 9, true, 0xF039, 0x20000000},
      // A data area of an object id: the area (bits 24-29) kept, the bit
      // offset in bits 0-23, which it must not leave.
      {0x200000, 0x80000010, 3, true, 0x200000, 0xC0000083},
      {0x230000, 0x85000010, 3, true, 0x230000, 0xC5000083},
      {0x200000, 0x801FFFFF, 7, true, 0x200000, 0xC0FFFFFF},
      {0x200000, 0x801FFFFF, 8, false, 0, 0},
      {0x200000, 0x80200000, 0, false, 0, 0},
      {0x200000, 0x85300000, 1, false, 0, 0},
      {0x200000, 0x40000010, 3, false, 0, 0},  // no data area
      {0x200000, 0xC0000010, 3, false, 0, 0},  // already bits
      // No bit form.
      {0x5000, 0, 0, false, 0, 0},
      {0x402B, 5, 1, false, 0, 0},
      {0xF01F, 0, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.group << " @" << c.offset << " bit " << std::dec << c.bit);
    uint32_t group = 0xEEEE, offset = 0xEEEE;
    EXPECT_EQ(BitAddressOf(c.group, c.offset, c.bit, &group, &offset), c.ok);
    EXPECT_EQ(group, c.ok ? c.bitGroup : 0xEEEEu);
    EXPECT_EQ(offset, c.ok ? c.bitOffset : 0xEEEEu);
    if (c.ok) {
      EXPECT_TRUE(IsBitAddress(group, offset));
      // The bit the address names: the bit counted from the byte address,
      // or from the bit address for a bit group.
      EXPECT_EQ(BitPositionOf(group, offset), (IsBitAddress(c.group, c.offset) ? c.offset + c.bit : c.bit) % 8);
    }
  }
}

TEST(BitAddressForms, EachFormNamesItsBitAndMovesOnInItsForm) {
  struct Position {
    uint32_t group, offset, bit;
  };
  const Position positions[] = {
      {0x4021, 83, 3},         {0xF01A, 21, 5},     {0xF01B, 8, 0},           {0x200000, 0xC0000083, 3},
      {0x402B, 0x20000008, 3}, {0xF028, 7, 0},      {0xF03F, 0, 7},           {0x404D, 16, 5},
      {0x4038, 0x3F, 0},       {0xF02F, 0xFFFFFFFF, 7},
  };
  for (const Position& p : positions) {
    SCOPED_TRACE(testing::Message() << std::hex << p.group << " @" << p.offset);
    EXPECT_TRUE(IsBitAddress(p.group, p.offset));
    EXPECT_EQ(BitPositionOf(p.group, p.offset), p.bit);
  }

  struct Step {
    uint32_t group, offset;
    uint64_t bits;
    bool ok;
    uint32_t toGroup, toOffset;
  };
  const Step steps[] = {
      {0x402E, 40, 5, true, 0x402B, 41},
      {0x402E, 40, 0, true, 0x402E, 40},
      {0x4028, 40, 8 * 3 + 7, true, 0x402F, 43},
      {0x402E, 0xFFFFFFFF, 1, true, 0x402F, 0xFFFFFFFF},
      {0x402E, 0xFFFFFFFF, 2, false, 0, 0},
      {0x4021, 83, 10, true, 0x4021, 93},
      {0x4041, 0xFFFFFFFE, 3, true, 0x4049, 0x20000000},
      {0xF01A, 0xFFFFFFFE, 2, false, 0, 0},
      {0x200000, 0xC5FFFFFE, 1, true, 0x200000, 0xC5FFFFFF},
      {0x200000, 0xC5FFFFFE, 2, false, 0, 0},  // would be area 6
      {0x4020, 0, 1, false, 0, 0},             // a byte address
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << s.group << " @" << s.offset << " + " << std::dec << s.bits);
    uint32_t group = 0xEEEE, offset = 0xEEEE;
    EXPECT_EQ(AdvanceBitAddress(s.group, s.offset, s.bits, &group, &offset), s.ok);
    EXPECT_EQ(group, s.ok ? s.toGroup : 0xEEEEu);
    EXPECT_EQ(offset, s.ok ? s.toOffset : 0xEEEEu);
  }
}

// ---- Bit values by handle ---------------------------------------------

// Byte offsets from here on are mapped into the upper half of the block.
constexpr uint32_t kFarStart = 0x1FFFFFF0;
constexpr uint32_t kFarBlock = 64;
constexpr uint32_t kAreaGroup = 0x200000;

// TestServer's groups, and in addition: the group-carried bit forms
// 0x4028-0x402F (byte offsets), byte and bit offsets from kFarStart on in
// the upper half of the block, and data area 0 of object id 0x200000
// (offset bits 30-31 = 10 bytes, 11 bits) over the lower half.
class BitFormServer : public TestServer {
 public:
  void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags) override {
    *flags = 0;
    uint64_t byte;
    if (indexGroup == kAreaGroup && (indexOffset >> 30) >= 0x2) {
      // Another area has no data here.
      if ((indexOffset & 0x3F000000u) != 0) return nullptr;
      byte = (indexOffset >> 30) == 0x3 ? (indexOffset & 0xFFFFFFu) / 8 : indexOffset & 0xFFFFFFu;
      if (byte + *length > kFarBlock) return nullptr;
      return Answer(byte, length);
    }
    if (indexGroup == kByteGroup || (indexGroup >= kBitInGroupFirst && indexGroup <= kBitInGroupLast))
      byte = indexOffset;
    else if (indexGroup == kBitGroup)
      byte = indexOffset / 8;
    else
      return nullptr;
    if (byte >= kFarStart) return byte - kFarStart + kFarBlock + *length > kBlockBytes ? nullptr
                                                                                    : Answer(byte - kFarStart + kFarBlock, length);
    if (byte + *length > kFarBlock) return nullptr;
    return Answer(byte, length);
  }

 private:
  void* Answer(uint64_t byte, uint32_t* length) {
    *length = uint32_t(kBlockBytes - byte);
    return block.data() + byte;
  }
};

Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t flags = 0,
          std::vector<std::pair<uint32_t, uint32_t>> dims = {}) {
  return adstabletest::DatatypeEntry(
      DatatypeSpec{.name = name, .type = type, .size = size, .offs = offs, .flags = flags, .dims = dims});
}

// Symbols in name order.
enum BitSymbol : uint32_t { kNear, kCarried, kCarriedBits, kArea, kFar, kCross, kFarArray, kAreaEnd, kAreaEndArray };

adstabletest::Tables BitFormTable() {
  adstabletest::Tables t;
  const uint16_t bit = kSymFlagBitValue;
  t.Add(SymbolSpec{.name = "MAIN.a_near", .type = "BOOL", .group = 0x4021, .offset = 8 * 40 + 5, .size = 1,
                   .adsType = 33, .flags = bit});
  t.Add(SymbolSpec{.name = "MAIN.b_carried", .type = "BOOL", .group = 0x402B, .offset = 41, .size = 1,
                   .adsType = 33, .flags = bit});
  t.Add(SymbolSpec{.name = "MAIN.c_bits", .type = "BIT12", .group = 0x402E, .offset = 44, .size = 12,
                   .adsType = 33, .flags = bit});
  t.Add(SymbolSpec{.name = "MAIN.d_area", .type = "T_Far", .group = kAreaGroup, .offset = 0x80000030, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.e_far", .type = "T_Far", .offset = 0x20000008, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.f_cross", .type = "T_Far", .offset = 0x1FFFFFFF, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.g_bits", .type = "ARRAY [0..15] OF BIT", .group = 0x402E, .offset = kFarStart + 40,
                   .size = 16, .adsType = 33, .flags = bit});
  t.Add(SymbolSpec{.name = "MAIN.h_area", .type = "T_Far", .group = kAreaGroup, .offset = 0x80200000, .size = 4});
  t.Add(SymbolSpec{.name = "MAIN.i_area", .type = "ARRAY [0..15] OF BIT", .group = kAreaGroup, .offset = 0x80200000,
                   .size = 2});
  t.Add(DatatypeSpec{.name = "ARRAY [0..15] OF BIT", .type = "BIT", .size = 16, .flags = kDtFlagBitValues,
                     .dims = {{0, 16}}});
  t.Add(DatatypeSpec{.name = "T_Far",
                     .size = 4,
                     .subItems = {Sub("b3", "BIT", 3, 1, kDtFlagBitValues), Sub("b13", "BIT", 13, 1, kDtFlagBitValues),
                                  Sub("arr", "ARRAY [0..7] OF BIT", 20, 8, kDtFlagBitValues, {{0, 8}})}});
  return t;
}

class BitForms : public ServerFixture<BitFormServer> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_EQ(Write(0xF00D, 0, adstabletest::SymbolDownload(BitFormTable(), 64)), 0u);
  }
  uint32_t HandleByName(const std::string& name, uint32_t* result) {
    const Data text(name.begin(), name.end());
    const Answer a = ReadWrite(0xF003, 0, 4, text);
    *result = a.result;
    return a.result == 0 && a.data.size() == 4 ? WordAt(a.data, 0) : 0;
  }
  // The block with only the given bit set (or only it clear).
  static std::array<uint8_t, TestServer::kBlockBytes> Only(uint32_t byte, uint32_t bit, bool set = true) {
    std::array<uint8_t, TestServer::kBlockBytes> b{};
    if (!set) b.fill(0xFF);
    b[byte] = uint8_t(set ? 1u << bit : ~(1u << bit));
    return b;
  }
};

// One bit member or element by path: the bit address it resolves to, and
// a write and reads of exactly the bit of that address.
TEST_F(BitForms, BitMembersAndElementsReadAndWriteTheBitOfTheirForm) {
  struct Case {
    const char* path;
    uint32_t group, offset;  // the entry's bit address
    uint32_t byte, bit;      // where the hook puts it in the block
  };
  const Case cases[] = {
      // A data area: 8 x byte + bit in bits 0-23.
      {"MAIN.d_area.b3", kAreaGroup, 0xC0000000 + 8 * 48 + 3, 48, 3},
      {"MAIN.d_area.b13", kAreaGroup, 0xC0000000 + 8 * 48 + 13, 49, 5},
      {"MAIN.d_area.arr[6]", kAreaGroup, 0xC0000000 + 8 * 48 + 26, 51, 2},
      // Past 32 bits: the group carries the bit.
      {"MAIN.e_far.b3", 0x402B, 0x20000008, kFarBlock + 24, 3},
      {"MAIN.e_far.b13", 0x402D, 0x20000009, kFarBlock + 25, 5},
      {"MAIN.e_far.arr[6]", 0x402A, 0x2000000B, kFarBlock + 27, 2},
      // A structure across the limit: its first bit below, the others past.
      {"MAIN.f_cross.b3", 0x4021, 0xFFFFFFFB, kFarBlock + 15, 3},
      {"MAIN.f_cross.b13", 0x402D, 0x20000000, kFarBlock + 16, 5},
      {"MAIN.f_cross.arr[6]", 0x402A, 0x20000002, kFarBlock + 18, 2},
      // An array of bits whose symbol is in the group-carried form.
      {"MAIN.g_bits[0]", 0x402E, kFarStart + 40, kFarBlock + 40, 6},
      {"MAIN.g_bits[5]", 0x402B, kFarStart + 41, kFarBlock + 41, 3},
      {"MAIN.g_bits[15]", 0x402D, kFarStart + 42, kFarBlock + 42, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t result = 0;
    const uint32_t handle = HandleByName(c.path, &result);
    ASSERT_EQ(result, 0u);
    ASSERT_TRUE(handle & 0x800000) << "a dynamic handle";
    {
      std::unique_lock<std::recursive_mutex> lock(server.RequestLock());
      const AdsDynSymbolArrayEntry* e = server.AdsGetDynSymbolArrayEntry(handle);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->iGroup, c.group);
      EXPECT_EQ(e->iOffs + e->pidOffs, c.offset);
      EXPECT_NE(e->flags & kDynFlagBit, 0u);
      EXPECT_EQ(e->size, 1u);
      // The entry's text names it again (not checked for an element of a
      // member array of bits: its entry does not tell it apart from the
      // whole member of one byte).
      if (!std::strstr(c.path, ".arr[")) {
        char text[64];
        EXPECT_EQ(std::string(text, server.AdsGetSymbolName(*e, text, sizeof text)), c.path);
      }
    }
    // Writes set and clear exactly the bit.
    server.block.fill(0);
    EXPECT_EQ(Write(0xF005, handle, {1}), 0u);
    EXPECT_EQ(server.block, Only(c.byte, c.bit));
    server.block.fill(0xFF);
    EXPECT_EQ(Write(0xF005, handle, {0}), 0u);
    EXPECT_EQ(server.block, Only(c.byte, c.bit, false));
    {
      std::unique_lock<std::recursive_mutex> lock(server.RequestLock());
      const uint8_t one = 1;
      server.block.fill(0);
      EXPECT_EQ(server.WriteValueByHandle(0xF018, handle, 1, &one), 0u) << "masked";
      EXPECT_EQ(server.block, Only(c.byte, c.bit));
    }
    // Reads take exactly the bit, by request and by the read the
    // notifications sample through.
    server.block = Only(c.byte, c.bit);
    EXPECT_EQ(Read(0xF005, handle, 1).data, Data{1});
    server.block = Only(c.byte, c.bit, false);
    EXPECT_EQ(Read(0xF005, handle, 1).data, Data{0});
    {
      std::unique_lock<std::recursive_mutex> lock(server.RequestLock());
      uint8_t value = 0xEE;
      uint32_t length = 1;
      EXPECT_EQ(server.ReadByHandle(0xF005, handle, &length, &value), 0u);
      EXPECT_EQ(int(value), 0);
      server.block = Only(c.byte, c.bit);
      EXPECT_EQ(server.ReadByHandle(0xF005, handle, &length, &value), 0u);
      EXPECT_EQ(int(value), 1);
    }
    EXPECT_EQ(Write(0xF006, 0, Words({handle})), 0u);
  }
}

// Static bit symbols in the group-carried form: the bit from the group.
TEST_F(BitForms, StaticBitSymbolsReadAndWriteTheBitOfTheirForm) {
  // A single bit: 0x402B @41 is bit 3 of byte 41; 0x4021 @325 bit 5 of 40.
  for (const auto& [index, byte, bit] : {std::tuple{kNear, 40u, 5u}, std::tuple{kCarried, 41u, 3u}}) {
    SCOPED_TRACE(index);
    server.block.fill(0);
    EXPECT_EQ(Write(0xF005, Handle(index), {1}), 0u);
    EXPECT_EQ(server.block, Only(byte, bit));
    EXPECT_EQ(Read(0xF005, Handle(index), 1).data, Data{1});
    server.block = Only(byte, bit, false);
    EXPECT_EQ(Read(0xF005, Handle(index), 1).data, Data{0});
    EXPECT_EQ(Write(0xF005, Handle(index), {1}), 0u);
    std::array<uint8_t, TestServer::kBlockBytes> all;
    all.fill(0xFF);
    EXPECT_EQ(server.block, all) << "all set";
  }
  // 12 bits from bit 6 of byte 44 (0x402E @44): 0xABC lands as 0xABC << 6
  // over bytes 44-46, the bits around it untouched.
  server.block.fill(0);
  EXPECT_EQ(Write(0xF005, Handle(kCarriedBits), {0xBC, 0x0A}), 0u);
  std::array<uint8_t, TestServer::kBlockBytes> expected{};
  expected[44] = 0x00;
  expected[45] = 0xAF;
  expected[46] = 0x02;
  EXPECT_EQ(server.block, expected);
  EXPECT_EQ(Read(0xF005, Handle(kCarriedBits), 2).data, (Data{0xBC, 0x0A}));
  server.block.fill(0xFF);
  EXPECT_EQ(Write(0xF005, Handle(kCarriedBits), {0x00, 0x00}), 0u);
  EXPECT_EQ(server.block[44], 0x3F);
  EXPECT_EQ(server.block[45], 0x00);
  EXPECT_EQ(server.block[46], 0xFC);
  EXPECT_EQ(Read(0xF005, Handle(kCarriedBits), 2).data, (Data{0x00, 0x00}));
}

// A data area's bit offset has 24 bits: a byte from 0x200000 on has no bit
// address (it would name a bit of the next area).
TEST_F(BitForms, AnAreaByteWithoutRoomForItsBitOffsetHasNoBitAddress) {
  for (const char* path : {"MAIN.h_area.b3", "MAIN.h_area.arr[1]", "MAIN.i_area[3]"}) {
    SCOPED_TRACE(path);
    uint32_t result = 0;
    EXPECT_EQ(HandleByName(path, &result), 0u);
    EXPECT_EQ(result, 0x702u);
  }
}

}  // namespace
}  // namespace adsservertest
