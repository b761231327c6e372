// MD5 against the test suite of RFC 1321, and digests taken in pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/util/Md5.h"

namespace teachingtest {
namespace {

using QbIoKyr::Md5;

// Turns digests into lower-case hex text and compares them with known values. DigestOf uses a new
// object for each message, while the later tests call Update and Final on their own objects, to
// show that neither splitting the input nor reusing an object changes a result.
std::string Hex(const uint8_t* digest) {
  std::string text;
  // Two hex digits and the terminating null that snprintf writes.
  char pair[3];
  for (uint32_t i = 0; i < Md5::kDigestSize; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string DigestOf(const std::string& message) {
  Md5 md5;
  uint8_t digest[Md5::kDigestSize];
  md5.Digest(message.data(), message.size(), digest);
  return Hex(digest);
}

struct SuiteCase {
  const char* message;
  const char* digest;
};

TEST(Md5, RfcTestSuite) {
  const SuiteCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const SuiteCase& c : cases) EXPECT_EQ(DigestOf(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5, AMillionBytesOverManyBlocks) {
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding fills a block of its own.
  EXPECT_EQ(DigestOf(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// Lengths around the padding boundaries (55, 56, 63, 64 bytes modulo 64),
// fed in pieces of every size from 1 to 70, give the one-shot digest.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  std::vector<uint8_t> message(300);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 31 + 3);
  for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 300}) {
    Md5 whole;
    uint8_t expected[Md5::kDigestSize];
    whole.Digest(message.data(), length, expected);
    for (size_t piece = 1; piece <= 70; ++piece) {
      Md5 md5;
      // The last piece is cut to what is left: length 65 in pieces of 64 gives calls of 64 and 1.
      // Length 0 makes no call, so Final must work without any Update.
      for (size_t at = 0; at < length; at += piece) md5.Update(message.data() + at, std::min(piece, length - at));
      uint8_t digest[Md5::kDigestSize];
      md5.Final(digest);
      ASSERT_EQ(Hex(digest), Hex(expected)) << "length " << length << ", pieces of " << piece;
    }
  }
}

TEST(Md5, FinalStartsOverAndDigestDropsWhatCameBefore) {
  Md5 md5;
  uint8_t digest[Md5::kDigestSize];
  md5.Update("abc", 3);
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
  // Nothing was added since the first Final, so this is the digest of the empty message.
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
  md5.Update("xyz", 3);
  md5.Digest("a", 1, digest);
  EXPECT_EQ(Hex(digest), "0cc175b9c0f1b6a831c399e269772661");
  // A null pointer must be ignored whatever the length says. The empty digest below also shows
  // that Digest left nothing behind.
  md5.Update(nullptr, 5);  // nothing appended
  md5.Final(digest);
  EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace teachingtest
