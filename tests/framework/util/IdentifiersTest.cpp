/*
 * Checks how identifiers are packed into integers and unpacked again: data-area ids from an area
 * and an offset, GUIDs from four 32-bit words, and eight-character codes held in a 64-bit value.
 * The tables give the limits of each packing, and the GUID cases compare against values built by
 * the runtime itself.
 */
#include "framework/util/Identifiers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using QbIoKyr::Guid;
using QbIoKyr::Handle;
using QbIoKyr::MakeDataAreaPid;

struct PidCase {
  uint32_t area;
  uint32_t offset;
  uint32_t pid;
};

// The id is the flag 0x80000000, the area shifted left by 24 and the offset in the low 24 bits:
// area 5 with offset 0x10 gives 0x85000010.
TEST(IdentifiersTest, DataAreaPid) {
  const PidCase cases[] = {
      {0, 0, 0x80000000},
      {5, 0x10, 0x85000010},
      {63, 0xFFFFFF, 0xBFFFFFFF},
      // An area that does not fit 6 bits has no such id (it would otherwise
      // address another area, or set the bit-address flag): 0, which
      // addresses no data area.
      {64, 4, 0},
      {0x7F, 4, 0},
      {0xFFFFFFFF, 0, 0},
      {1, 0x1000000, 0},       // no 24-bit offset: no data-area id
      {1, 0xFFFFFFFF, 0},
  };
  for (const PidCase& c : cases) {
    EXPECT_EQ(MakeDataAreaPid(c.area, c.offset), c.pid) << c.area << "/" << c.offset;
  }
}

TEST(IdentifiersTest, GuidAsFourWordsIsTheRuntimeLayout) {
  Guid guid;
  EXPECT_TRUE(guid.IsZero());
  guid.Set(0x00000012, 0, 0x000000E0, 0x64000000);
  EXPECT_FALSE(guid.IsZero());
  // Words are stored little-endian, so 0x64000000 puts the byte 64 last, where the text form shows
  // it.
  EXPECT_TRUE(guid == QbMakeGuid("{00000012-0000-0000-E000-000000000064}"));
  EXPECT_EQ(guid.Word(3), 0x64000000u);
  guid.Set(0, 0, 0, 1);
  EXPECT_FALSE(guid.IsZero());
  const Guid fromRuntime = QbRuntimeGuid(0x30);
  EXPECT_EQ(fromRuntime.Word(0), 0x30u);
}

// Copies the eight characters without the terminating NUL, which has no room in the value.
Handle Code(const char (&text)[9]) {
  Handle handle{};
  std::memcpy(&handle.value, text, 8);
  return handle;
}

TEST(IdentifiersTest, HandleValidity) {
  struct Case {
    char text[9];
    bool valid;
  };
  // The literal with \xC4 is split because a hex escape would otherwise swallow the following D.
  const Case cases[] = {
      {"ABCD1234", true}, {"abcdEFGH", true}, {"00000000", true}, {"ABC 1234", false},
      {"ABCD-123", false}, {"ABCD123\x7f", false}, {"AB\xC4" "D1234", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.text).IsValid(), c.valid) << c.text;
  Handle withNul{};
  std::memcpy(&withNul.value, "ABC\0EFGH", 8);
  EXPECT_FALSE(withNul.IsValid());
  EXPECT_FALSE(Handle{}.IsValid());
}

TEST(IdentifiersTest, HandleTextAndComparison) {
  const Handle code = Code("VTN00042");
  const auto holder = Handle::Init(code.Value());
  EXPECT_STREQ(holder.CStr(), "VTN00042");
  // The zero upper half of the 16-byte text terminates even a full eight-character code.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(holder.text[i], 0);

  Handle shortCode{};
  std::memcpy(&shortCode.value, "AB\0\0\0\0\0\0", 8);
  EXPECT_STREQ(Handle::Init(shortCode.Value()).CStr(), "AB");

  EXPECT_TRUE(Handle::Equals(code, Code("VTN00042")));
  EXPECT_FALSE(Handle::Equals(code, Code("VTN00043")));
  EXPECT_TRUE(Handle{}.IsNull());
  EXPECT_FALSE(code.IsNull());
}

}  // namespace
