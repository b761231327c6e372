// The guarded writer state and the JSON writer object.
#include "ads/CAdsJsonWriter.h"

#include <cstring>

#include "ads/AdsNumberText.h"
#include "framework/text/DateTime.h"

namespace QbIoKyr {

namespace {
// Room of the date-time texts: the seconds form and the forms with a
// fraction.
constexpr uint32_t kSecondsTextBytes = 24;
constexpr uint32_t kFractionTextBytes = 32;
}  // namespace

AdsJsonState::AdsJsonState(AdsJsonBuffer& out) : Base(out) {}
AdsJsonState::~AdsJsonState() = default;

// RapidJSON's level stack holds raw bytes, so its size is divided by the size of one Level to get
// the number of open objects and arrays; 0 means the writer stands at the root.
size_t AdsJsonState::Depth() const { return level_stack_.GetSize() / sizeof(Level); }

bool AdsJsonState::InArray() const { return Depth() > 0 && level_stack_.template Top<Level>()->inArray; }

bool AdsJsonState::KeyPending() const {
  // The empty stack has to be ruled out first, because Top may only be read while a level is open.
  if (Depth() == 0) return false;
  const Level* top = level_stack_.template Top<Level>();
  // valueCount counts names and values alike, so inside an object an odd count means a name still
  // waits for its value: 1 after {"a", 2 after {"a":1.
  return !top->inArray && top->valueCount % 2 == 1;
}

bool AdsJsonState::ValueAllowed() const {
  // At the root only one value may be written; once hasRoot_ is set, a second one is refused until
  // Reset.
  if (Depth() == 0) return !hasRoot_;
  const Level* top = level_stack_.template Top<Level>();
  return top->inArray || top->valueCount % 2 == 1;
}

bool AdsJsonState::KeyAllowed() const {
  if (Depth() == 0) return false;
  const Level* top = level_stack_.template Top<Level>();
  // An even count means whole members only. A fresh object has count 0, so it accepts a first name
  // and may also be closed empty.
  return !top->inArray && top->valueCount % 2 == 0;
}

// The guard runs before the base call, so a refused value adds nothing to the text and leaves the
// counts as they were. RapidJSON itself checks this order only by assertions, which a build may
// leave out.
bool AdsJsonState::Null() { return ValueAllowed() && Base::Null(); }
bool AdsJsonState::Bool(bool b) { return ValueAllowed() && Base::Bool(b); }
bool AdsJsonState::Int(int32_t i) { return ValueAllowed() && Base::Int(i); }
bool AdsJsonState::Uint(uint32_t u) { return ValueAllowed() && Base::Uint(u); }
bool AdsJsonState::Int64(int64_t i) { return ValueAllowed() && Base::Int64(i); }
bool AdsJsonState::Uint64(uint64_t u) { return ValueAllowed() && Base::Uint64(u); }

bool AdsJsonState::Double(double d) {
  // Exponent bits all ones: NaN or an infinity, which JSON cannot carry.
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The shift and mask drop the sign and the fraction, so both infinities and every NaN give
  // 0x7FF, while 1.0 gives 0x3FF and passes.
  if (((bits >> 52) & 0x7FF) == 0x7FF) return false;
  return ValueAllowed() && Base::Double(d);
}

bool AdsJsonState::String(const char* text, size_t length) {
  // The length is narrowed to RapidJSON's SizeType below. With a 32-bit SizeType, 0x100000005
  // would shrink to 5 and the text would be cut without notice.
  if (!text || length > 0xFFFFFFFFu) return false;
  return ValueAllowed() && Base::String(text, rapidjson::SizeType(length));
}
bool AdsJsonState::String(const char* text) { return text && String(text, std::strlen(text)); }

bool AdsJsonState::Key(const char* text, size_t length) {
  if (!text || length > 0xFFFFFFFFu) return false;
  return KeyAllowed() && Base::Key(text, rapidjson::SizeType(length));
}
bool AdsJsonState::Key(const char* text) { return text && Key(text, std::strlen(text)); }

bool AdsJsonState::StartObject() { return ValueAllowed() && Base::StartObject(); }
bool AdsJsonState::StartArray() { return ValueAllowed() && Base::StartArray(); }

bool AdsJsonState::EndObject() {
  // An object closes only after a whole member (never behind a lone name).
  return KeyAllowed() && Base::EndObject();
}
// Unlike an object, an array may close after any number of elements, so being inside one is
// enough.
bool AdsJsonState::EndArray() { return InArray() && Base::EndArray(); }

// The text goes into the output as it is, neither escaped nor validated; the caller must pass one
// complete JSON value. The guard covers only its position.
bool AdsJsonState::RawValue(const char* json, size_t length, rapidjson::Type type) {
  if (!json) return false;
  return ValueAllowed() && Base::RawValue(json, length, type);
}

void AdsJsonState::Reset(AdsJsonBuffer& out) { Base::Reset(out); }

// If the name is accepted but the value is refused, for example a null text, the result is false
// and the name stays in the output. KeyPending is then true, and EndObject is refused until a
// value follows.
bool WriteKeyString(AdsJsonState& state, const char* key, const char* text) {
  return state.Key(key) && state.String(text);
}
bool WriteKeyInt(AdsJsonState& state, const char* key, int32_t value) { return state.Key(key) && state.Int(value); }
bool WriteKeyUint(AdsJsonState& state, const char* key, uint32_t value) {
  return state.Key(key) && state.Uint(value);
}
bool WriteKeyInt64(AdsJsonState& state, const char* key, int64_t value) {
  return state.Key(key) && state.Int64(value);
}
bool WriteKeyStartArray(AdsJsonState& state, const char* key) { return state.Key(key) && state.StartArray(); }

// --- the writer object -------------------------------------------------------

CAdsJsonWriter::CAdsJsonWriter() : buffer_(nullptr, 256), state_(buffer_) {}
CAdsJsonWriter::~CAdsJsonWriter() = default;

namespace {
// Turns the state's true for success into the writer object's codes: 0 written, 1 refused.
uint32_t Result(bool written) { return written ? 0 : 1; }
}  // namespace

uint32_t CAdsJsonWriter::StartObject() { return Result(state_.StartObject()); }
uint32_t CAdsJsonWriter::EndObject() { return Result(state_.EndObject()); }
uint32_t CAdsJsonWriter::StartArray() { return Result(state_.StartArray()); }
uint32_t CAdsJsonWriter::EndArray() { return Result(state_.EndArray()); }
uint32_t CAdsJsonWriter::String(const char* text) { return Result(state_.String(text)); }
uint32_t CAdsJsonWriter::Key(const char* text) { return Result(state_.Key(text)); }
uint32_t CAdsJsonWriter::Int(int32_t value) { return Result(state_.Int(value)); }
uint32_t CAdsJsonWriter::Uint(uint32_t value) { return Result(state_.Uint(value)); }
uint32_t CAdsJsonWriter::Int64(int64_t value) { return Result(state_.Int64(value)); }
uint32_t CAdsJsonWriter::Uint64(uint64_t value) { return Result(state_.Uint64(value)); }
uint32_t CAdsJsonWriter::Float(float value) { return Result(FloatWriter(state_, value)); }
uint32_t CAdsJsonWriter::Double(double value) { return Result(DoubleWriter(state_, value)); }
uint32_t CAdsJsonWriter::Bool(bool value) { return Result(state_.Bool(value)); }
uint32_t CAdsJsonWriter::Null() { return Result(state_.Null()); }

uint32_t CAdsJsonWriter::DateTimeSeconds1970(uint32_t seconds) {
  char text[kSecondsTextBytes];
  // A time that cannot be formatted becomes null instead of being dropped, so a name already
  // written still gets its value.
  if (!DateTime::FormatSeconds1970(seconds, text, sizeof text)) return Result(state_.Null());
  return Result(state_.String(text));
}

uint32_t CAdsJsonWriter::DateTimeNs2000(int64_t nanoseconds) {
  char text[kFractionTextBytes];
  if (!DateTime::FormatNs2000(nanoseconds, text, sizeof text)) return Result(state_.Null());
  return Result(state_.String(text));
}

uint32_t CAdsJsonWriter::DateTime100Ns1601(int64_t ticks) {
  char text[kFractionTextBytes];
  if (!DateTime::Format100Ns1601(ticks, text, sizeof text)) return Result(state_.Null());
  return Result(state_.String(text));
}

uint32_t CAdsJsonWriter::RawObject(const char* text) {
  // The null test must come first, since strlen may not be given a null pointer.
  return Result(text && state_.RawValue(text, std::strlen(text), rapidjson::kObjectType));
}
uint32_t CAdsJsonWriter::RawArray(const char* text) {
  return Result(text && state_.RawValue(text, std::strlen(text), rapidjson::kArrayType));
}

uint32_t CAdsJsonWriter::KeyString(const char* key, const char* text) {
  // The value is tried only after its name was accepted. Inside an array the name is refused but a
  // bare string would be allowed, and it would end up as a stray element. The result is 0 either
  // way, so it does not tell whether the member was written.
  if (state_.Key(key)) state_.String(text);
  return 0;
}
uint32_t CAdsJsonWriter::KeyInt(const char* key, int32_t value) {
  if (state_.Key(key)) state_.Int(value);
  return 0;
}
uint32_t CAdsJsonWriter::KeyDouble(const char* key, double value) {
  if (state_.Key(key)) DoubleWriter(state_, value);
  return 0;
}
uint32_t CAdsJsonWriter::KeyBool(const char* key, bool value) {
  if (state_.Key(key)) state_.Bool(value);
  return 0;
}
uint32_t CAdsJsonWriter::KeyNull(const char* key) {
  if (state_.Key(key)) state_.Null();
  return 0;
}
uint32_t CAdsJsonWriter::KeyDateTimeSeconds1970(const char* key, uint32_t seconds) {
  // Unlike KeyString and its siblings, the date-time members report a refused name or value with
  // 1.
  if (!state_.Key(key)) return 1;
  return DateTimeSeconds1970(seconds);
}
uint32_t CAdsJsonWriter::KeyDateTimeNs2000(const char* key, int64_t nanoseconds) {
  if (!state_.Key(key)) return 1;
  return DateTimeNs2000(nanoseconds);
}
uint32_t CAdsJsonWriter::KeyDateTime100Ns1601(const char* key, int64_t ticks) {
  if (!state_.Key(key)) return 1;
  return DateTime100Ns1601(ticks);
}

const char* CAdsJsonWriter::Text() const { return buffer_.GetString(); }
size_t CAdsJsonWriter::Length() const { return buffer_.GetSize(); }

// Works in two steps: with a null buffer it only stores the needed size, and with a buffer, *size
// is its capacity on entry and the bytes used on return. Both sizes include the closing NUL, so
// {"a":1} with its 7 characters needs 8. When the buffer is too small, *size is left unchanged.
uint32_t CAdsJsonWriter::GetText(char* buffer, uint32_t* size) {
  if (!size) return kAdsJsonFailure;
  const size_t length = buffer_.GetSize();
  // Keeps length + 1 within 32 bits; a length of 0xFFFFFFFF would otherwise wrap to a needed size
  // of 0 and pass the capacity test.
  if (length >= 0xFFFFFFFFu) return kAdsJsonTooSmall;
  const uint32_t needed = uint32_t(length + 1);
  if (!buffer) {
    *size = needed;
    return 0;
  }
  if (*size < needed) return kAdsJsonTooSmall;
  std::memcpy(buffer, buffer_.GetString(), length);
  buffer[length] = '\0';
  *size = needed;
  return 0;
}

uint32_t CAdsJsonWriter::Reset() {
  // Both halves must be reset together. With only the text cleared, the state would still hold its
  // root mark and open levels and would refuse a new document.
  buffer_.Clear();
  state_.Reset(buffer_);
  return 0;
}

}  // namespace QbIoKyr
