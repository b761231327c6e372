/*
 * Keeps a text either in the inline buffer or in one owned heap block, with data_ telling which:
 * only a data_ away from inline_ is freed. length_ counts the NUL, so it is at least 1, and
 * capacity_ is never below it. Assign and Replace write in place when the result fits and
 * otherwise fill a new block before the old one goes, so a raised allocation failure leaves the
 * text as it was. Append is a Replace at the NUL.
 */
#include "framework/util/SdkString.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
}

SdkString::SdkString() { ResetToInline(); }

SdkString::SdkString(const char* text) {
  ResetToInline();
  if (!text) return;
  const uint64_t n = std::strlen(text);
  Init(n);
  std::memcpy(data_, text, n + 1);
  length_ = n + 1;
}

SdkString::SdkString(const SdkString& other) {
  ResetToInline();
  // Room is sized by the text, so spare capacity in other is not copied.
  Init(other.TextLength());
  std::memcpy(data_, other.data_, other.length_);
  length_ = other.length_;
}

SdkString::SdkString(SdkString&& other) noexcept {
  ResetToInline();
  TakeFrom(other);
}

SdkString& SdkString::operator=(const SdkString& other) {
  // Self-assignment needs no test: the text fits its own buffer, and Assign moves it onto itself.
  return Assign(other.data_, other.TextLength());
}

SdkString& SdkString::operator=(SdkString&& other) noexcept {
  if (this != &other) {
    ReleaseHeapBlock();
    ResetToInline();
    TakeFrom(other);
  }
  return *this;
}

SdkString::~SdkString() { ReleaseHeapBlock(); }

void SdkString::ResetToInline() {
  data_ = inline_;
  capacity_ = kInlineCapacity;
  length_ = 1;
  inline_[0] = 0;
}

void SdkString::ReleaseHeapBlock() {
  if (HoldsHeapBlock()) FreeBlock(data_);
}

// Leaves `other` an empty inline string; an inline text is copied, a heap
// block changes hands.
void SdkString::TakeFrom(SdkString& other) noexcept {
  // Expects this string to be freshly reset, as a heap block still held here would be lost.
  if (other.HoldsHeapBlock()) {
    data_ = other.data_;
    capacity_ = other.capacity_;
  } else {
    std::memcpy(inline_, other.inline_, kInlineCapacity);
  }
  length_ = other.length_;
  // Without this reset both destructors would free the same block.
  other.ResetToInline();
}

bool SdkString::PointsIntoBuffer(const char* p) const {
  // std::less_equal orders even pointers into unrelated buffers, which the built-in comparison
  // does not promise.
  const std::less_equal<const char*> le;
  return le(data_, p) && !le(data_ + capacity_, p);
}

void SdkString::Init(uint64_t n) {
  if (n == kAllOnes) n = 0;
  // 7 characters plus NUL fill the inline buffer; n = 8 takes a block of 9 unless the held one is
  // large enough.
  if (n >= kInlineCapacity && !(HoldsHeapBlock() && capacity_ >= n + 1)) {
    char* block = static_cast<char*>(AllocateOrRaise(n + 1));
    ReleaseHeapBlock();
    data_ = block;
    capacity_ = n + 1;
  }
  length_ = 1;
  data_[0] = 0;
}

SdkString& SdkString::Assign(const char* src, uint64_t n) {
  if (!src) return *this;
  if (n > capacity_ - 1) {
    // n + 1 would wrap to 0 here.
    if (n == kAllOnes) QbRaise(QB_EXC_OUTOFMEMORY);
    char* block = static_cast<char*>(AllocateOrRaise(n + 1));
    // Copy before the old block goes, in case src lies in it.
    std::memcpy(block, src, n);
    ReleaseHeapBlock();
    data_ = block;
    capacity_ = n + 1;
  } else {
    std::memmove(data_, src, n);
  }
  data_[n] = 0;
  length_ = n + 1;
  return *this;
}

SdkString& SdkString::Assign(const char* text) {
  return text ? Assign(text, std::strlen(text)) : *this;
}

SdkString& SdkString::Replace(uint64_t pos, uint64_t count, const char* src, uint64_t n) {
  if (pos > length_ - 1) QbRaise(QB_EXC_STRINGPOS);
  if (!src) return *this;
  const uint64_t rest = length_ - 1 - pos;
  count = std::min(count, rest);
  // kept includes the NUL. For "abcdef" with pos 2, count 3 and n 1, rest is 4, kept 4, newLength
  // 5 and tailLength 1.
  const uint64_t kept = length_ - count;
  if (n > kAllOnes - kept) return *this;
  const uint64_t newLength = kept + n;
  const uint64_t tailLength = rest - count;
  if (newLength <= capacity_)
    ReplaceInPlace(pos, count, src, n, tailLength);
  else
    ReplaceInNewBlock(pos, count, src, n, tailLength, newLength);
  return *this;
}

// The tail and the new bytes share the buffer with a source that may lie in
// it; the order of the moves keeps every source byte readable until copied.
void SdkString::ReplaceInPlace(uint64_t pos, uint64_t count, const char* src, uint64_t n,
                               uint64_t tailLength) {
  char* const target = data_ + pos;
  char* const tailFrom = data_ + pos + count;
  char* const tailTo = data_ + pos + n;
  if (n == 0 || !PointsIntoBuffer(src)) {
    std::memmove(tailTo, tailFrom, tailLength);
    std::memcpy(target, src, n);
  } else if (n <= count) {
    // The new bytes land inside the replaced range, the tail follows.
    std::memmove(target, src, n);
    // Moved first, the tail could overwrite source bytes not yet copied.
    std::memmove(tailTo, tailFrom, tailLength);
  } else {
    // The tail moves up first; source bytes that were part of it are then
    // found `shift` bytes higher, all others where they were.
    std::memmove(tailTo, tailFrom, tailLength);
    const uint64_t shift = n - count;
    const uint64_t tailBegin = pos + count;
    const uint64_t tailEnd = tailBegin + tailLength;
    uint64_t from = static_cast<uint64_t>(src - data_);
    uint64_t done = 0;
    // The source is split where the tail began. Take "abcd" with pos 1, count 1 and its own "bcd"
    // as source: the tail "cd" now sits at 4, so b is read at 1, then c and d at 4, giving
    // "abcdcd".
    while (done < n) {
      uint64_t run;
      uint64_t readAt = from;
      if (from < tailBegin) {
        run = std::min(n - done, tailBegin - from);
      } else if (from < tailEnd) {
        run = std::min(n - done, tailEnd - from);
        readAt = from + shift;
      } else {
        run = n - done;
      }
      std::memmove(target + done, data_ + readAt, run);
      done += run;
      from += run;
    }
  }
  length_ = pos + n + tailLength + 1;
  data_[length_ - 1] = 0;
}

void SdkString::ReplaceInNewBlock(uint64_t pos, uint64_t count, const char* src, uint64_t n,
                                  uint64_t tailLength, uint64_t newLength) {
  char* block = static_cast<char*>(AllocateOrRaise(newLength));
  std::memcpy(block, data_, pos);
  std::memcpy(block + pos, src, n);
  std::memcpy(block + pos + n, data_ + pos + count, tailLength);
  block[newLength - 1] = 0;
  ReleaseHeapBlock();
  data_ = block;
  capacity_ = newLength;
  length_ = newLength;
}

// With count 0 at the NUL position the tail is empty, and the NUL is written anew behind the added
// bytes.
SdkString& SdkString::Append(const char* src, uint64_t n) { return Replace(length_ - 1, 0, src, n); }

SdkString& SdkString::Append(const char* text) {
  return text ? Append(text, std::strlen(text)) : *this;
}

}  // namespace QbIoKyr
