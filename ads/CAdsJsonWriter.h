// The JSON writer of the ADS server: every JSON text the server produces
// (value and attribute texts, datatype descriptions, the JSON channel's
// replies, the state and snapshot dumps) is written through it.
//
// AdsJsonState is the writer state: RapidJSON's writer over a string buffer
// (the buffer starts with 256 bytes and grows; the level stack starts with
// 512 bytes; 324 decimal places at most), guarded so that a producer's
// mistake is refused instead of reaching RapidJSON's assertions: a value
// where a member name is due, a name outside an object, a second root
// value, a close that does not match the open level. A refused call writes
// nothing and answers false.
//
// IAdsJsonWriter is the writer object's interface in slot order (no
// reference counting: the object lives on the stack of the operation that
// needs a text); CAdsJsonWriter implements it over one AdsJsonState and its
// own buffer. Results: 0 written, 1 refused, 0x80004001 for the unused
// slots. Texts are NUL-terminated.
//
// Runs in the server's request context only; the buffers allocate on
// demand, so nothing here belongs in the cycle.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

// Codes of the JSON operations that AdsCodes.h does not name.
inline constexpr uint32_t kAdsJsonErrorNotReadable = 0x700;  // JSON text not readable
inline constexpr uint32_t kAdsJsonErrorWatchSize = 0x717;    // size does not match the datatype
inline constexpr uint32_t kAdsJsonTooSmall = 0x98110705;     // GetText: buffer shorter than text + NUL
inline constexpr uint32_t kAdsJsonNotImplemented = 0x80004001;
inline constexpr uint32_t kAdsJsonFailure = 0x80004005;

// A framework result 0x9811xxxx as the plain ADS code (its low 16 bits),
// any other failure as 0x700; 0 stays 0.
inline uint32_t AdsCodeOfJsonResult(uint32_t result) {
  if (result == 0) return 0;
  if ((result & 0xFFFF0000u) == 0x98110000u) return result & 0xFFFFu;
  return kAdsJsonErrorNotReadable;
}

using AdsJsonBuffer = rapidjson::StringBuffer;

class AdsJsonState : private rapidjson::Writer<AdsJsonBuffer> {
  using Base = rapidjson::Writer<AdsJsonBuffer>;

 public:
  explicit AdsJsonState(AdsJsonBuffer& out);
  ~AdsJsonState();
  AdsJsonState(const AdsJsonState&) = delete;
  AdsJsonState& operator=(const AdsJsonState&) = delete;

  bool Null();
  bool Bool(bool b);
  bool Int(int32_t i);
  bool Uint(uint32_t u);
  bool Int64(int64_t i);
  bool Uint64(uint64_t u);
  // RapidJSON's double conversion; refused (false) for NaN and infinities,
  // which DoubleWriter turns into null.
  bool Double(double d);
  bool String(const char* text, size_t length);
  bool String(const char* text);
  bool Key(const char* text, size_t length);
  bool Key(const char* text);
  bool StartObject();
  bool EndObject();
  bool StartArray();
  bool EndArray();
  // A finished JSON text inserted as one value of the given kind.
  bool RawValue(const char* json, size_t length, rapidjson::Type type);
  // Empties the level stack and clears the root flag (the caller empties
  // the buffer).
  void Reset(AdsJsonBuffer& out);

  // Nesting depth of open objects and arrays.
  size_t Depth() const;
  // A member name was written and its value has not come yet.
  bool KeyPending() const;
  // The next call may be a value (root not written yet, inside an array,
  // or after a member name) / a member name.
  bool ValueAllowed() const;
  bool KeyAllowed() const;
  bool InArray() const;
  bool Complete() const { return Base::IsComplete(); }
  int MaxDecimalPlaces() const { return Base::GetMaxDecimalPlaces(); }
};

// The writer state's member operations: the name, then the value.
bool WriteKeyString(AdsJsonState& state, const char* key, const char* text);
bool WriteKeyInt(AdsJsonState& state, const char* key, int32_t value);
bool WriteKeyUint(AdsJsonState& state, const char* key, uint32_t value);
bool WriteKeyInt64(AdsJsonState& state, const char* key, int64_t value);
bool WriteKeyStartArray(AdsJsonState& state, const char* key);

class IAdsJsonWriter {
 public:
  virtual uint32_t AddRef() = 0;                                         // 0
  virtual uint32_t QueryInterface(const void* iid, void** object) = 0;   // 1
  virtual uint32_t Release() = 0;                                        // 2
  virtual uint32_t StartObject() = 0;                                    // 3
  virtual uint32_t EndObject() = 0;                                      // 4
  virtual uint32_t StartArray() = 0;                                     // 5
  virtual uint32_t EndArray() = 0;                                       // 6
  virtual uint32_t String(const char* text) = 0;                         // 7
  virtual uint32_t Key(const char* text) = 0;                            // 8
  virtual uint32_t Int(int32_t value) = 0;                               // 9
  virtual uint32_t Uint(uint32_t value) = 0;                             // 10
  virtual uint32_t Int64(int64_t value) = 0;                             // 11
  virtual uint32_t Uint64(uint64_t value) = 0;                           // 12
  virtual uint32_t Float(float value) = 0;                               // 13
  virtual uint32_t Double(double value) = 0;                             // 14
  virtual uint32_t Bool(bool value) = 0;                                 // 15
  virtual uint32_t Null() = 0;                                           // 16
  virtual uint32_t Unused17() = 0;                                       // 17
  virtual uint32_t Unused18() = 0;                                       // 18
  virtual uint32_t DateTimeSeconds1970(uint32_t seconds) = 0;            // 19
  virtual uint32_t DateTimeNs2000(int64_t nanoseconds) = 0;              // 20
  virtual uint32_t DateTime100Ns1601(int64_t ticks) = 0;                 // 21
  virtual uint32_t RawObject(const char* text) = 0;                      // 22
  virtual uint32_t RawArray(const char* text) = 0;                       // 23
  virtual uint32_t KeyString(const char* key, const char* text) = 0;     // 24
  virtual uint32_t KeyInt(const char* key, int32_t value) = 0;           // 25
  virtual uint32_t KeyDouble(const char* key, double value) = 0;         // 26
  virtual uint32_t KeyBool(const char* key, bool value) = 0;             // 27
  virtual uint32_t KeyNull(const char* key) = 0;                         // 28
  virtual uint32_t KeyDateTimeSeconds1970(const char* key, uint32_t seconds) = 0;  // 29
  virtual uint32_t KeyDateTimeNs2000(const char* key, int64_t nanoseconds) = 0;    // 30
  virtual uint32_t KeyDateTime100Ns1601(const char* key, int64_t ticks) = 0;       // 31
  virtual uint32_t Unused32() = 0;                                       // 32
  // With a null buffer: *size = text length + 1, 0. A size below that:
  // 0x98110705, nothing copied. Else the text and its NUL, *size = length
  // + 1, 0; the output stays as it is.
  virtual uint32_t GetText(char* buffer, uint32_t* size) = 0;            // 33
  virtual uint32_t Reset() = 0;                                          // 34
};

class CAdsJsonWriter final : public IAdsJsonWriter {
 public:
  CAdsJsonWriter();
  ~CAdsJsonWriter();
  CAdsJsonWriter(const CAdsJsonWriter&) = delete;
  CAdsJsonWriter& operator=(const CAdsJsonWriter&) = delete;

  uint32_t AddRef() override { return 2; }
  uint32_t QueryInterface(const void*, void**) override { return kAdsJsonFailure; }
  uint32_t Release() override { return 1; }
  uint32_t StartObject() override;
  uint32_t EndObject() override;
  uint32_t StartArray() override;
  uint32_t EndArray() override;
  uint32_t String(const char* text) override;
  uint32_t Key(const char* text) override;
  uint32_t Int(int32_t value) override;
  uint32_t Uint(uint32_t value) override;
  uint32_t Int64(int64_t value) override;
  uint32_t Uint64(uint64_t value) override;
  uint32_t Float(float value) override;
  uint32_t Double(double value) override;
  uint32_t Bool(bool value) override;
  uint32_t Null() override;
  uint32_t Unused17() override { return kAdsJsonNotImplemented; }
  uint32_t Unused18() override { return kAdsJsonNotImplemented; }
  uint32_t DateTimeSeconds1970(uint32_t seconds) override;
  uint32_t DateTimeNs2000(int64_t nanoseconds) override;
  uint32_t DateTime100Ns1601(int64_t ticks) override;
  uint32_t RawObject(const char* text) override;
  uint32_t RawArray(const char* text) override;
  uint32_t KeyString(const char* key, const char* text) override;
  uint32_t KeyInt(const char* key, int32_t value) override;
  uint32_t KeyDouble(const char* key, double value) override;
  uint32_t KeyBool(const char* key, bool value) override;
  uint32_t KeyNull(const char* key) override;
  uint32_t KeyDateTimeSeconds1970(const char* key, uint32_t seconds) override;
  uint32_t KeyDateTimeNs2000(const char* key, int64_t nanoseconds) override;
  uint32_t KeyDateTime100Ns1601(const char* key, int64_t ticks) override;
  uint32_t Unused32() override { return kAdsJsonNotImplemented; }
  uint32_t GetText(char* buffer, uint32_t* size) override;
  uint32_t Reset() override;

  // The writer state, for the operations that write through it directly.
  AdsJsonState& State() { return state_; }
  // The text written so far (not NUL-terminated) and its length.
  const char* Text() const;
  size_t Length() const;

 private:
  AdsJsonBuffer buffer_;
  AdsJsonState state_;
};

}  // namespace QbIoKyr
