// Text of 8-bit characters, always NUL-terminated, on the runtime allocator.
// Up to 7 characters live in the string itself; longer texts take a heap
// block of exactly the size asked for (nothing doubles), and a heap block is
// kept once taken.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class SdkString {
 public:
  static constexpr uint64_t kInlineCapacity = 8;

  SdkString();
  // Makes the string with room for exactly the text; null gives an empty string.
  explicit SdkString(const char* text);
  SdkString(const SdkString& other);
  SdkString(SdkString&& other) noexcept;
  SdkString& operator=(const SdkString& other);
  SdkString& operator=(SdkString&& other) noexcept;
  ~SdkString();

  // Empties the string with room for n characters (all ones counts as 0).
  // Below 8 the inline buffer serves, unless a heap block is already held.
  void Init(uint64_t n);

  // Replaces the contents by the n bytes at src. A null src changes nothing.
  // src may lie inside this string.
  SdkString& Assign(const char* src, uint64_t n);
  SdkString& Assign(const char* text);

  // Replaces `count` characters from `pos` (clipped to the text) by the n
  // bytes at src. pos may be the NUL position (append) but not beyond it:
  // that raises QB_EXC_STRINGPOS and changes nothing. A null src, or a
  // result too long for 64 bits, changes nothing.
  SdkString& Replace(uint64_t pos, uint64_t count, const char* src, uint64_t n);

  SdkString& Append(const char* src, uint64_t n);
  SdkString& Append(const char* text);

  const char* CStr() const { return data_; }
  char* Data() { return data_; }
  // Characters including the terminating NUL: 1 for an empty string.
  uint64_t Length() const { return length_; }
  // Characters of the text proper.
  uint64_t TextLength() const { return length_ - 1; }
  uint64_t Capacity() const { return capacity_; }
  bool Empty() const { return length_ == 1; }
  bool UsesInlineBuffer() const { return data_ == inline_; }

 private:
  bool HoldsHeapBlock() const { return data_ != inline_; }
  void ReleaseHeapBlock();
  void ResetToInline();
  void TakeFrom(SdkString& other) noexcept;
  bool PointsIntoBuffer(const char* p) const;
  void ReplaceInPlace(uint64_t pos, uint64_t count, const char* src, uint64_t n,
                      uint64_t tailLength);
  void ReplaceInNewBlock(uint64_t pos, uint64_t count, const char* src, uint64_t n,
                         uint64_t tailLength, uint64_t newLength);

  char* data_;
  uint64_t length_;
  uint64_t capacity_;
  char inline_[kInlineCapacity];
};

}  // namespace QbIoKyr
