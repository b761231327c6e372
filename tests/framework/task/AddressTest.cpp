/*
 * Checks the byte layout and comparisons of AmsAddr, a six-byte net id followed by a 16-bit port,
 * and the text form and comparison of four-word identities. Expected layouts are built by hand and
 * compared as raw memory, so padding or a changed field order would fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/task/AmsAddr.h"
#include "framework/task/Identity.h"

using namespace QbIoKyr;

namespace {

// Takes at most six values, the size of the buffer; a shorter list is filled up with zeros.
AmsAddr Addr(std::initializer_list<uint8_t> netId, uint16_t port) {
  uint8_t bytes[6] = {};
  std::copy(netId.begin(), netId.end(), bytes);
  AmsAddr a;
  a.Build(bytes, port);
  return a;
}

TEST(AmsAddr, BuildTakesSixBytesAndThePort) {
  // The two 0xEE bytes lie behind the net id and would show up if Build copied eight bytes instead
  // of six.
  const uint8_t source[8] = {5, 1, 2, 3, 1, 1, 0xEE, 0xEE};
  AmsAddr a;
  a.Build(source, 851);
  uint8_t expected[8] = {5, 1, 2, 3, 1, 1};
  const uint16_t port = 851;
  std::memcpy(expected + 6, &port, 2);
  EXPECT_EQ(std::memcmp(&a, expected, 8), 0);
  a.Clear();
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(&a, zero, 8), 0);
}

TEST(AmsAddr, Comparisons) {
  struct Case {
    AmsAddr a, b;
    bool sameAddress, sameNetId, less;
  };
  // The third byte pair 2 and 10 tells numeric order from text order, where "10" sorts first. 200
  // against 7 catches a signed compare, in which 200 would be -56. Ports 9 and 1 run against the
  // net ids to show that the port has no say in NetIdLess.
  const Case cases[] = {
      {Addr({5, 1, 2, 3, 1, 1}, 851), Addr({5, 1, 2, 3, 1, 1}, 851), true, true, false},
      {Addr({5, 1, 2, 3, 1, 1}, 851), Addr({5, 1, 2, 3, 1, 1}, 852), false, true, false},
      {Addr({5, 1, 2, 3, 1, 1}, 0), Addr({5, 1, 10, 3, 1, 1}, 0), false, false, true},
      {Addr({5, 1, 10, 3, 1, 1}, 0), Addr({5, 1, 2, 3, 1, 1}, 0), false, false, false},
      {Addr({5, 1, 2, 3, 1, 2}, 0), Addr({5, 1, 2, 3, 1, 1}, 0), false, false, false},
      {Addr({5, 1, 2, 3, 1, 1}, 9), Addr({5, 1, 2, 3, 1, 2}, 1), false, false, true},
      {Addr({200, 0, 0, 0, 0, 0}, 0), Addr({7, 0, 0, 0, 0, 0}, 0), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AmsAddr::SameAddress(c.a, c.b), c.sameAddress);
    EXPECT_EQ(AmsAddr::SameNetId(c.a, c.b), c.sameNetId);
    EXPECT_EQ(AmsAddr::NetIdDiffers(c.a, c.b), !c.sameNetId);
    EXPECT_EQ(AmsAddr::NetIdLess(c.a, c.b), c.less);
  }
}

TEST(Identity, TextOfFourWords) {
  const uint32_t identity[4] = {2, 4096, 1, 0};
  char text[kIdentityTextSize];
  // Filling with 'x' first makes the zero in the last byte proof that it was written.
  std::memset(text, 'x', sizeof text);
  FormatIdentity(text, identity);
  EXPECT_STREQ(text, "2.4096.1.0");
  EXPECT_EQ(text[kIdentityTextSize - 1], '\0');  // the rest of the 64 bytes is cleared

  // The longest text: four times ten digits and three dots make 43 characters, plus the
  // terminator.
  const uint32_t largest[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  FormatIdentity(text, largest);
  EXPECT_STREQ(text, "4294967295.4294967295.4294967295.4294967295");
}

TEST(Identity, DiffersInAnyWord) {
  const uint32_t base[4] = {1, 2, 3, 4};
  EXPECT_FALSE(IdentityDiffers(base, base));
  for (int i = 0; i < 4; ++i) {
    uint32_t other[4] = {1, 2, 3, 4};
    // Only the top bit of one word changes, so skipping a word or comparing just the low bits
    // would be noticed.
    other[i] ^= 0x80000000u;
    EXPECT_TRUE(IdentityDiffers(base, other)) << i;
  }
}

}  // namespace
