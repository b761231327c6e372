/*
 * Checks a string that keeps short text in an inline buffer of 8 bytes and longer text in an
 * allocated block of exactly the needed size. Length and Capacity both count the terminating NUL,
 * while TextLength does not. The tests follow the moves between the two storages through Init,
 * Assign, Replace, Append, copy and move, including sources that lie inside the string itself.
 * Raised errors must leave text, length and capacity as they were.
 */
#include "framework/util/SdkString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/util/UtilTestSupport.h"

namespace {

using QbIoKyr::SdkString;
using utiltest::FailAllocationsAfter;
using utiltest::RaisedCode;

// Adding one for the NUL wraps this to 0, and Init is expected to treat it like an empty request.
constexpr uint64_t kAllOnes = ~uint64_t{0};

struct InitCase {
  uint64_t n;
  uint64_t capacity;
  bool inlineBuffer;
};

TEST(SdkStringTest, InitChoosesInlineBufferOrExactBlock) {
  // The boundary lies between 7 and 8 characters: 7 plus the NUL fill the inline buffer, while 8
  // need a block of 9.
  const InitCase cases[] = {
      {0, 8, true}, {kAllOnes, 8, true}, {7, 8, true}, {8, 9, false}, {100, 101, false}};
  for (const InitCase& c : cases) {
    SdkString s;
    s.Init(c.n);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.n;
    EXPECT_EQ(s.UsesInlineBuffer(), c.inlineBuffer) << c.n;
    EXPECT_EQ(s.Length(), 1u) << c.n;
    EXPECT_STREQ(s.CStr(), "") << c.n;
  }
  SdkString fresh;
  EXPECT_EQ(fresh.Capacity(), 8u);
  EXPECT_EQ(fresh.Length(), 1u);
  EXPECT_TRUE(fresh.UsesInlineBuffer());
}

TEST(SdkStringTest, ConstructionFromTextTakesExactRoom) {
  SdkString shortText("seven77");
  EXPECT_TRUE(shortText.UsesInlineBuffer());
  EXPECT_STREQ(shortText.CStr(), "seven77");
  EXPECT_EQ(shortText.Length(), 8u);

  SdkString longText("eight888");
  EXPECT_FALSE(longText.UsesInlineBuffer());
  EXPECT_EQ(longText.Capacity(), 9u);
  EXPECT_STREQ(longText.CStr(), "eight888");
}

TEST(SdkStringTest, AssignGrowsToExactlyTheText) {
  SdkString s;
  s.Assign("1234567", 7);
  EXPECT_TRUE(s.UsesInlineBuffer());
  EXPECT_EQ(s.Capacity(), 8u);
  EXPECT_STREQ(s.CStr(), "1234567");

  s.Assign("12345678", 8);
  EXPECT_FALSE(s.UsesInlineBuffer());
  EXPECT_EQ(s.Capacity(), 9u);
  EXPECT_EQ(s.Length(), 9u);
  EXPECT_STREQ(s.CStr(), "12345678");

  // A shorter text keeps the block.
  s.Assign("ab", 2);
  EXPECT_EQ(s.Capacity(), 9u);
  EXPECT_STREQ(s.CStr(), "ab");
}

// Source and destination overlap here. The characters must be moved as by memmove, and the old
// buffer must not be given up before they are read.
TEST(SdkStringTest, AssignFromOwnText) {
  SdkString inlineText("abcdef");
  inlineText.Assign(inlineText.CStr() + 2, 3);
  EXPECT_STREQ(inlineText.CStr(), "cde");

  SdkString heapText("hello wide world");
  heapText.Assign(heapText.CStr() + 6, 10);
  EXPECT_STREQ(heapText.CStr(), "wide world");
  heapText.Assign(heapText.CStr(), 4);
  EXPECT_STREQ(heapText.CStr(), "wide");
}

TEST(SdkStringTest, NullSourceChangesNothing) {
  SdkString s("keep");
  s.Assign(nullptr, 3);
  // The range of 2 characters at position 1 must survive too; a null source cancels the removal as
  // well as the insertion.
  s.Replace(1, 2, nullptr, 5);
  s.Append(nullptr, 2);
  EXPECT_STREQ(s.CStr(), "keep");
  EXPECT_EQ(s.Length(), 5u);
}

TEST(SdkStringTest, ReplaceAtTheEndAppendsAndBeyondRaises) {
  SdkString s("abc");
  s.Replace(3, 0, "de", 2);
  EXPECT_STREQ(s.CStr(), "abcde");

  const uint64_t capacity = s.Capacity();
  // For "abcde" Length is 6, so this position is one past the end of the text at 5, which is the
  // last valid one.
  EXPECT_EQ(RaisedCode([&] { s.Replace(s.Length(), 0, "x", 1); }), QB_EXC_STRINGPOS);
  EXPECT_STREQ(s.CStr(), "abcde");
  EXPECT_EQ(s.Length(), 6u);
  EXPECT_EQ(s.Capacity(), capacity);
}

// Replace against std::string, including sources inside the string itself
// (srcOffset >= 0), both in place (room reserved) and into a new block.
struct ReplaceCase {
  // Replaces count characters at pos by n characters of the source. A room of 32 reserves enough
  // to work in place, while 0 leaves an eight-character text in a block with nothing to spare.
  const char* text;
  uint64_t room;  // Init(room) before the text is assigned
  uint64_t pos;
  uint64_t count;
  int64_t srcOffset;  // -1: the external source below
  uint64_t n;
};

TEST(SdkStringTest, ReplaceMatchesStdString) {
  const char* external = "XYZUVW";
  const ReplaceCase cases[] = {
      {"hello world", 0, 0, 5, -1, 3},    // shrink at the front
      {"hello world", 0, 6, 100, -1, 6},  // count beyond the text removes the tail
      {"hello world", 0, 5, 0, -1, 4},    // grow: new exact block
      {"hello world", 32, 5, 1, -1, 4},   // grow in place
      {"abcdefgh", 32, 2, 1, 4, 4},       // own text from the tail, growing in place
      {"abcdefgh", 32, 2, 3, 0, 6},       // own text across the replaced range
      {"abcdefgh", 32, 1, 4, 3, 2},       // own text, shrinking
      {"abcdefgh", 0, 2, 1, 4, 4},        // own text, growing into a new block
      {"abc", 0, 1, 1, 0, 3},             // inline, own text, growing in place
      {"abcdefgh", 32, 8, 0, 0, 8},       // append own text
  };
  // With "abcdefgh", pos 2, count 1 and the own text from offset 4, the result is "abefghdefgh".
  // The tail moves up by 3 before or while the source is read, so a Replace that ignored the
  // overlap would copy characters already shifted.
  for (const ReplaceCase& c : cases) {
    SdkString s;
    s.Init(c.room);
    s.Assign(c.text);
    std::string expected(c.text);
    // Taken after Assign, since that call may change the buffer the pointer refers to.
    const char* src = c.srcOffset < 0 ? external : s.CStr() + c.srcOffset;
    // The temporary std::string copies the source before Replace can overwrite it.
    expected.replace(c.pos, c.count, std::string(src, c.n));
    s.Replace(c.pos, c.count, src, c.n);
    EXPECT_EQ(std::string(s.CStr()), expected) << c.text << " " << c.pos << " " << c.count;
    EXPECT_EQ(s.TextLength(), expected.size());
  }
}

TEST(SdkStringTest, AppendIntoNewBlockHasNoSpareRoom) {
  SdkString s("base");
  s.Append("-extension");
  EXPECT_STREQ(s.CStr(), "base-extension");
  // Growth is exact: 14 characters and the NUL take 15 bytes, so the string is full and even the
  // single "!" needs a new block.
  EXPECT_EQ(s.Capacity(), s.Length());
  s.Append("!");
  EXPECT_EQ(s.Capacity(), s.Length());
}

TEST(SdkStringTest, FailedAllocationRaisesAndKeepsTheString) {
  SdkString s("abc");
  {
    // Each call needs more than the 8 inline bytes, so each reaches the failing allocator. Init
    // normally empties the string, and here it must not do so before it has its block.
    FailAllocationsAfter failing(0);
    EXPECT_EQ(RaisedCode([&] { s.Assign("a longer text", 13); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { s.Append("defghijkl"); }), QB_EXC_OUTOFMEMORY);
    EXPECT_EQ(RaisedCode([&] { s.Init(50); }), QB_EXC_OUTOFMEMORY);
  }
  EXPECT_STREQ(s.CStr(), "abc");
  EXPECT_EQ(s.Capacity(), 8u);
  EXPECT_TRUE(s.UsesInlineBuffer());
}

TEST(SdkStringTest, CopiesAndMovesKeepTheirOwnBuffers) {
  SdkString inlineText("short");
  SdkString heapText("a text on the heap");

  SdkString inlineCopy(inlineText);
  SdkString heapCopy(heapText);
  EXPECT_NE(inlineCopy.CStr(), inlineText.CStr());
  EXPECT_NE(heapCopy.CStr(), heapText.CStr());

  // Inline characters live inside the object and have to be copied even by a move. A block can
  // simply change owner, which the unchanged address below shows.
  SdkString inlineMoved(std::move(inlineCopy));
  EXPECT_TRUE(inlineMoved.UsesInlineBuffer());
  EXPECT_STREQ(inlineMoved.CStr(), "short");
  const char* block = heapCopy.CStr();
  SdkString heapMoved(std::move(heapCopy));
  EXPECT_EQ(heapMoved.CStr(), block);
  EXPECT_STREQ(heapMoved.CStr(), "a text on the heap");
  EXPECT_STREQ(heapCopy.CStr(), "");  // NOLINT(bugprone-use-after-move): moved-from is empty

  // Assignment crosses the storage kinds both ways: short text into a string that owns a block,
  // then a block into a string that was inline.
  heapMoved = inlineMoved;
  EXPECT_STREQ(heapMoved.CStr(), "short");
  inlineMoved = std::move(heapText);
  EXPECT_STREQ(inlineMoved.CStr(), "a text on the heap");
}

}  // namespace
