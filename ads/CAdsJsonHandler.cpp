// The JSON request handler and the strict value reader.
#include "ads/CAdsJsonHandler.h"

#include <rapidjson/reader.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ads/AdsBitAddress.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/AdsEntries.h"
#include "ads/AdsNumberText.h"
#include "ads/AdsSymbolData.h"
#include "ads/AdsTypeNames.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/text/Base64.h"
#include "framework/text/DateTime.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kMaxTypeSteps = 64;
constexpr uint32_t kNoBit = 0xFFFFFFFF;
// The most bytes one method's parameters may take together.
constexpr uint64_t kMaxParameterBytes = 1u << 20;

bool EqualsNoCase(const char* text, size_t length, const char* word) {
  return CompareNameNoCaseN(text, length, word) == 0;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

float ToFloat(double d) {
  if (d > double(FLT_MAX)) return INFINITY;
  if (d < -double(FLT_MAX)) return -INFINITY;
  return float(d);
}

// The bytes of a JSON number for a value of ADS type typeId; false when the
// type takes no number of that kind.
bool EncodeNumber(uint32_t typeId, bool isSigned, bool isUint64, bool isDouble, int64_t s, uint64_t u, double d,
                  uint8_t out[8], uint32_t* width) {
  const uint64_t bits = isSigned ? uint64_t(s) : u;
  const double wide = isDouble ? d : (isSigned ? double(s) : double(u));
  if (typeId == 4) {
    const float f = ToFloat(wide);
    std::memcpy(out, &f, 4);
    *width = 4;
    return true;
  }
  if (typeId == 5) {
    std::memcpy(out, &wide, 8);
    *width = 8;
    return true;
  }
  if (isDouble) return false;
  uint32_t n = 0;
  switch (typeId) {
    case 20:
    case 21:
      n = 8;
      break;
    case 2:
    case 18:
      n = isUint64 ? 0 : 2;
      break;
    case 3:
    case 19:
      n = isUint64 ? 0 : 4;
      break;
    case 16:
    case 17:
    case 33:
      n = isUint64 ? 0 : 1;
      break;
    default:
      break;
  }
  if (n == 0) return false;
  std::memcpy(out, &bits, n);  // the low bytes (little-endian)
  *width = n;
  return true;
}

// A ParameterEntry's name and type name (behind the fixed fields: u16
// lengths of name, type and comment at 42, the texts from 48), or none
// where the entry does not hold them.
const char* ParameterText(const uint8_t* p, bool typeName) {
  const uint32_t length = AdsLoad32(p);
  if (length < 48) return nullptr;
  const uint32_t nameLength = AdsLoad16(p + 42), typeLength = AdsLoad16(p + 44);
  uint64_t at = 48, n = nameLength;
  if (typeName) {
    at += uint64_t(nameLength) + 1;
    n = typeLength;
  }
  if (at + n + 1 > length || p[at + n] != 0) return nullptr;
  return reinterpret_cast<const char*>(p + at);
}

}  // namespace

const char* AdsArrayElementName(const uint8_t* arrayType, const SymbolData* data) {
  const char* name = DatatypeTypeName(arrayType);
  // A datatype of its own names its element type; an item with its own
  // dimensions names its array type ("ARRAY [0..3] OF INT").
  if (StartsWith(DatatypeName(arrayType), "ARRAY") || !StartsWith(name, "ARRAY")) return name;
  if (const uint8_t* named = FindDatatypeIn(data, name); named && DatatypeArrayDims(named) != 0)
    return DatatypeTypeName(named);
  if (const char* of = std::strstr(name, " OF ")) return of + 4;
  return name;
}

const uint8_t* AdsValueShape(const uint8_t* type, const SymbolData* data) {
  for (uint32_t step = 0; type && step < kMaxTypeSteps; ++step) {
    if (DatatypeArrayDims(type) != 0 || DatatypeSubItemCount(type) != 0) return type;
    const char* base = DatatypeTypeName(type);
    if (!base[0]) return type;
    const uint8_t* next = FindDatatypeIn(data, base);
    if (!next || next == type) return type;
    type = next;
  }
  return type;
}

int AdsTimeBaseOf(const uint8_t* type) {
  if (!type || !(DatatypeFlags(type) & kDtFlagTypeGuid)) return 0;
  const uint8_t* guid = DatatypeTypeGuid(type);
  if (!guid || AdsLoad32(guid) != 0x18071995u) return 0;
  for (int i = 4; i < 15; ++i)
    if (guid[i] != 0) return 0;
  switch (guid[15]) {
    case 0x4C:
    case 0x4D:
      return 1;
    case 0x47:
      return 2;
    case 0x46:
      return 3;
    default:
      return 0;
  }
}

CAdsJsonHandler::CAdsJsonHandler(CAdsWatchServerR0& server, Mode mode) : server_(server), mode_(mode) {}

CAdsJsonHandler::~CAdsJsonHandler() {
  ReleaseValueLock();
  ClearSymbol();
  while (dataLocks_) DataUnlock();
}

void CAdsJsonHandler::SetRootValue(const uint8_t* type, uint8_t* value, uint32_t size) {
  Level& root = levels_[0];
  root = Level{};
  root.type = type;
  root.target = value;
  root.end = value + size;
  root.elementSize = size;
  root.typeId = type ? DatatypeAdsType(type) : 0;
}

uint32_t CAdsJsonHandler::Parse(char* text) {
  rapidjson::Reader reader;
  inPlace_ = true;
  rapidjson::InsituStringStream stream(text);
  const rapidjson::ParseResult r =
      reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(stream, *this);
  return r.IsError() ? kAdsJsonErrorNotReadable : kAdsOk;
}

uint32_t CAdsJsonHandler::ParseCopy(const char* text) {
  rapidjson::Reader reader;
  rapidjson::StringStream stream(text);
  const rapidjson::ParseResult r = reader.Parse<rapidjson::kParseIterativeFlag>(stream, *this);
  return r.IsError() ? kAdsJsonErrorNotReadable : kAdsOk;
}

// --- the reply -------------------------------------------------------------

void CAdsJsonHandler::ReplyKey(const char* text, size_t length) {
  AdsJsonState& s = reply_.State();
  if (s.KeyPending()) s.Null();
  s.Key(text, length);
}
void CAdsJsonHandler::ReplyKey(const char* text) { ReplyKey(text, std::strlen(text)); }

bool CAdsJsonHandler::ReplyOpen(bool array) {
  AdsJsonState& s = reply_.State();
  if (!s.ValueAllowed()) return false;
  return array ? s.StartArray() : s.StartObject();
}

void CAdsJsonHandler::ReplyClose(bool array, bool opened) {
  if (!opened) return;
  AdsJsonState& s = reply_.State();
  if (!array && s.KeyPending()) s.Null();
  if (array)
    s.EndArray();
  else
    s.EndObject();
}

// --- levels, locks, the symbol block ---------------------------------------

bool CAdsJsonHandler::Push() {
  if (depth_ >= kMaxDepth) return false;
  ++depth_;
  levels_[depth_] = Level{};
  return true;
}

bool CAdsJsonHandler::Pop() {
  if (depth_ == 0) return false;
  --depth_;
  return Advance();
}

bool CAdsJsonHandler::Advance() {
  Level& t = Top();
  if (t.target) t.target += t.elementSize;
  return true;
}

void CAdsJsonHandler::DataLock() {
  if (dataLocks_++ == 0) server_.EnterValueCopy();
}

void CAdsJsonHandler::DataUnlock() {
  if (dataLocks_ > 0 && --dataLocks_ == 0) server_.LeaveValueCopy();
}

void CAdsJsonHandler::ReleaseValueLock() {
  if (!valueLockFlag_) return;
  valueLockFlag_ = false;
  if (valueLockCount_ > 0 && --valueLockCount_ == 0) DataUnlock();
}

void CAdsJsonHandler::ClearSymbol() {
  if (block_.parameters) QbMemFreeWrapper(block_.parameters);
  if (block_.parameterBytes) QbMemFreeWrapper(block_.parameterBytes);
  if (block_.handle && (block_.handle & 0x800000u)) server_.ReleaseDynamicHandle(block_.handle);
  block_ = SymbolBlock{};
}

uint32_t CAdsJsonHandler::TargetTypeId() {
  const Level& t = Top();
  return t.type ? DatatypeAdsType(t.type) : t.typeId;
}

// --- SAX events --------------------------------------------------------------

bool CAdsJsonHandler::StartObject() {
  if (!Room()) return false;
  const bool opened = Request() && Copying() && ReplyOpen(false);
  if (!Push()) return false;
  Top().opened = opened;
  return true;
}

bool CAdsJsonHandler::EndObject(rapidjson::SizeType) {
  if (!Room()) return false;
  if (Request() && depth_ == symbolLevel_) {
    ReleaseValueLock();
    bool ok = true;
    if (state_ == kResolved) ok = WriteSymbolResult();
    state_ = kOutside;
    ClearSymbol();
    if (!ok) return false;
  } else if (Request() && depth_ == symbolLevel_ + 1 && state_ == kParameters) {
    state_ = kResolved;
  }
  const bool opened = Top().opened;
  if (!Pop()) return false;
  ReplyClose(false, opened);
  return true;
}

bool CAdsJsonHandler::StartArray() {
  if (!Room()) return false;
  if (Request() && depth_ == 0) ++symbolLevel_;
  const bool opened = Request() && Copying() && ReplyOpen(true);
  const Level enclosing = Top();
  if (!Push()) return false;
  Level& level = Top();
  level.opened = opened;
  if (!enclosing.type || !enclosing.target) {
    // Strict: an array where no array can go.
    return Request();
  }
  const SymbolData* data = server_.symbolTables_.Installed();
  const uint8_t* shape = AdsValueShape(enclosing.type, data);
  const uint16_t dims = DatatypeArrayDims(shape);
  if (enclosing.dimension >= dims || enclosing.target >= enclosing.end) return false;
  const uint8_t* dim = DatatypeArrayDimension(shape, enclosing.dimension);
  const uint32_t count = dim ? AdsLoad32(dim + 4) : 0;
  if (count == 0) return false;
  level.target = enclosing.target;
  level.end = enclosing.end;
  if (uint64_t(enclosing.elementSize) < uint64_t(enclosing.end - enclosing.target))
    level.end = enclosing.target + enclosing.elementSize;
  level.elementSize = enclosing.elementSize / count;
  if (enclosing.dimension + 1u < dims) {
    level.type = shape;
    level.dimension = uint16_t(enclosing.dimension + 1);
    level.typeId = DatatypeAdsType(shape);
  } else {
    const char* element = AdsArrayElementName(shape, data);
    level.type = FindDatatypeIn(data, element);
    uint32_t id = level.type ? DatatypeAdsType(level.type) : GetAdsTypeByName(element);
    if (!level.type && id == 65) id = DatatypeAdsType(shape);
    level.typeId = id;
  }
  return true;
}

bool CAdsJsonHandler::EndArray(rapidjson::SizeType) {
  if (!Room()) return false;
  if (Request() && depth_ == 1 && symbolLevel_ > 1) --symbolLevel_;
  const bool opened = Top().opened;
  if (!Pop()) return false;
  ReplyClose(true, opened);
  return true;
}

bool CAdsJsonHandler::Key(const char* text, rapidjson::SizeType length, bool) {
  if (!Room()) return false;
  if (Request()) {
    if (depth_ == symbolLevel_) return SymbolLevelKey(text, length);
    if (depth_ == symbolLevel_ + 1 && state_ == kParameters) return ParameterKey(text, length);
  }
  const Level& enclosing = Enclosing();
  if (depth_ > 0 && enclosing.type && enclosing.target) return MemberKey(text, length);
  if (!Request()) return false;
  if (Copying()) ReplyKey(text, length);
  Top().target = nullptr;
  return true;
}

bool CAdsJsonHandler::SymbolLevelKey(const char* text, size_t length) {
  ReleaseValueLock();
  const bool copied = Copying();
  if (copied) ReplyKey(text, length);
  // Only a "value" member stores into the symbol.
  Top().target = nullptr;
  if (state_ == kOutside && EqualsNoCase(text, length, "datatype")) {
    state_ = kDatatype;
    return true;
  }
  if (state_ == kOutside && EqualsNoCase(text, length, "symbols")) {
    WriteSymbols();
    state_ = kAnswered;
    return true;
  }
  if (EqualsNoCase(text, length, "symbol")) {
    state_ = kSymbolName;
    return true;
  }
  if (EqualsNoCase(text, length, "parameter")) {
    state_ = kParameters;
    return true;
  }
  if (EqualsNoCase(text, length, "value")) {
    if (++valueLockCount_ == 1) DataLock();
    valueLockFlag_ = true;
    state_ = kResolved;
    if (block_.address && !block_.method) {
      Level& level = Top();
      level.type = block_.type;
      level.target = block_.address;
      level.end = block_.address + (block_.bit != kNoBit ? 1 : block_.size);
      level.elementSize = block_.bit != kNoBit ? 1 : block_.size;
      level.typeId = block_.typeId;
      level.bit = block_.bit;
      level.dimension = 0;
    }
    return true;
  }
  if (state_ == kResolved && !WriteSymbolResult()) return false;
  if (!copied) ReplyKey(text, length);
  AdsJsonState& s = reply_.State();
  if (EqualsNoCase(text, length, "datatype")) {
    if (block_.type)
      s.String(DatatypeName(block_.type));
    else
      s.Null();
    state_ = kAnswered;
  } else if (EqualsNoCase(text, length, "info")) {
    WriteInfo();
    state_ = kAnswered;
  } else if (EqualsNoCase(text, length, "timestamp")) {
    WriteTimestamp();
    state_ = kAnswered;
  } else {
    state_ = kUnknownKey;
  }
  return true;
}

bool CAdsJsonHandler::MemberKey(const char* text, size_t length) {
  const Level& enclosing = Enclosing();
  Level& level = Top();
  level.target = nullptr;
  const SymbolData* data = server_.symbolTables_.Installed();
  const uint8_t* shape = AdsValueShape(enclosing.type, data);
  if (DatatypeSubItemCount(shape) == 0) return false;
  // The key itself, bounded by its length (never copied); a key holding a
  // NUL names no member.
  if (strnlen(text, length) != length) return false;
  size_t n = length;
  if (!Request()) {
    n = 0;
    while (n < length && !std::strchr(".[^#<", text[n])) ++n;
  }
  if (Request() && block_.record) {
    // The symbol parser resolves "." + key against the enclosing type: in
    // place the key's opening quote serves as the point; a copied key short
    // enough goes through the scratch text.
    const char* rest = nullptr;
    char* quote = inPlace_ ? const_cast<char*>(text) - 1 : nullptr;
    if (quote && *quote == '"') {
      *quote = '.';
      rest = quote;
    } else if (length + 2 <= sizeof scratch_) {
      scratch_[0] = '.';
      std::memcpy(scratch_ + 1, text, length);
      scratch_[length + 1] = '\0';
      rest = scratch_;
    }
    if (rest) {
      uint32_t offs = 0, size = 0, bit = kNoBit;
      const uint8_t* memberType = nullptr;
      const bool found = server_.LookupMemberPath(block_.record, DatatypeName(shape), rest, &offs, &size,
                                                  &memberType, &bit);
      if (rest == quote) *quote = '"';
      if (!found || enclosing.target >= enclosing.end) return false;
      const uint64_t room = uint64_t(enclosing.end - enclosing.target) < enclosing.elementSize
                                ? uint64_t(enclosing.end - enclosing.target)
                                : enclosing.elementSize;
      if (bit != kNoBit) {
        if (!memberType || DatatypeSize(memberType) != 1 || uint64_t(offs) + 1 > room) return false;
        level.target = enclosing.target + offs;
        level.end = level.target + 1;
        level.elementSize = 1;
        level.bit = bit;
        level.type = nullptr;
        level.typeId = 33;
        return true;
      }
      if (uint64_t(offs) + size > room) return false;
      level.target = enclosing.target + offs;
      level.end = level.target + size;
      level.elementSize = size;
      level.bit = kNoBit;
      level.dimension = 0;
      level.type = memberType;
      level.typeId = memberType ? DatatypeAdsType(memberType) : 0;
      return true;
    }
  }
  uint16_t position = 0;
  const uint8_t* sub = server_.FindSubItemByName(shape, text, n, &position, -1);
  if (!sub) return false;
  const uint32_t flags = DatatypeFlags(sub);
  if (flags & (kDtFlagStatic | kDtFlagProperty)) return false;
  const uint64_t offs = DatatypeOffs(sub), size = DatatypeSize(sub);
  const uint64_t room = uint64_t(enclosing.end - enclosing.target) < enclosing.elementSize
                            ? uint64_t(enclosing.end - enclosing.target)
                            : enclosing.elementSize;
  if (enclosing.target >= enclosing.end) return false;
  if ((flags & kDtFlagBitValues) && !(DatatypeFlags(shape) & kDtFlagBitValues)) {
    // A bit member: one bit at a bit offset.
    if (size != 1 || (offs + size + 7) / 8 > room) return false;
    level.target = enclosing.target + offs / 8;
    level.end = level.target + 1;
    level.elementSize = 1;
    level.bit = uint32_t(offs % 8);
    level.type = nullptr;
    level.typeId = 33;
    return true;
  }
  if (offs + size > room) return false;
  level.target = enclosing.target + offs;
  level.end = level.target + size;
  level.elementSize = uint32_t(size);
  level.bit = kNoBit;
  level.dimension = 0;
  level.type = FindDatatypeIn(data, DatatypeTypeName(sub));
  if (!level.type && (DatatypeArrayDims(sub) != 0 || DatatypeSubItemCount(sub) != 0)) level.type = sub;
  level.typeId = DatatypeAdsType(sub);
  return true;
}

bool CAdsJsonHandler::ParameterKey(const char* text, size_t length) {
  Level& level = Top();
  level.target = nullptr;
  for (uint32_t i = 0; i < block_.parameterCount; ++i) {
    Parameter& p = block_.parameters[i];
    if (!p.name || std::strlen(p.name) != length || std::memcmp(p.name, text, length) != 0) continue;
    level.type = p.type;
    level.typeId = p.typeId;
    level.target = p.buffer;
    level.end = p.buffer + p.size;
    level.elementSize = p.size;
    level.bit = kNoBit;
    level.dimension = 0;
    p.missing = false;
    return true;
  }
  if (strnlen(text, length) != length) return false;
  return AnswerUnknown(text, length);
}

bool CAdsJsonHandler::String(const char* text, rapidjson::SizeType length, bool) {
  if (!Room()) return false;
  if (Request()) {
    if (state_ == kSymbolName) {
      reply_.State().String(text, length);
      if (!ResolveSymbol(text, length)) return false;
      return Advance();
    }
    if (state_ == kDatatype) {
      const uint8_t* type =
          strnlen(text, length) == length ? FindDatatypeIn(server_.symbolTables_.Installed(), text) : nullptr;
      if (type)
        server_.DescribeDatatype(type, reply_);
      else
        reply_.State().Null();
      state_ = kAnswered;
      return Advance();
    }
    if (Copying()) {
      reply_.State().String(text, length);
      return Advance();
    }
  }
  if (!Top().target) return Request() ? Advance() : false;
  if (!StoreString(text, length)) return false;
  return Advance();
}

bool CAdsJsonHandler::CopyNumber(Number kind, int64_t s, uint64_t u, double d) {
  AdsJsonState& state = reply_.State();
  switch (kind) {
    case Number::kSigned:
      if (s >= INT32_MIN && s <= INT32_MAX) return state.Int(int32_t(s)) || true;
      return state.Int64(s) || true;
    case Number::kUnsigned:
      if (u <= UINT32_MAX) return state.Uint(uint32_t(u)) || true;
      return state.Uint64(u) || true;
    case Number::kUint64:
      return state.Uint64(u) || true;
    case Number::kDouble:
      return DoubleWriter(state, d) || true;
  }
  return true;
}

bool CAdsJsonHandler::StoreNumber(Number kind, int64_t s, uint64_t u, double d) {
  if (Request() && Copying()) {
    CopyNumber(kind, s, u, d);
    return Advance();
  }
  Level& t = Top();
  uint8_t bytes[8];
  uint32_t width = 0;
  if (!t.target) {
    // A property's setter takes the value of a "value" member.
    if (Request() && depth_ == symbolLevel_ && valueLockFlag_ && block_.setter) {
      if (EncodeNumber(block_.typeId, kind == Number::kSigned, kind == Number::kUint64, kind == Number::kDouble, s, u,
                       d, bytes, &width))
        return StoreThroughSetter(bytes, width);
      return true;
    }
    return Request();
  }
  if (t.target >= t.end) return false;  // beyond the range of the level
  if (!EncodeNumber(TargetTypeId(), kind == Number::kSigned, kind == Number::kUint64, kind == Number::kDouble, s, u, d,
                    bytes, &width))
    return Request() ? Advance() : false;
  if (!StoreBytes(bytes, width)) return false;
  return Advance();
}

bool CAdsJsonHandler::StoreBytes(const void* bytes, uint32_t width) {
  Level& t = Top();
  if (!t.target || width > t.elementSize || uint64_t(t.end - t.target) < width) return false;
  if (t.bit != kNoBit) {
    if (width != 1) return false;
    const uint8_t mask = uint8_t(1u << t.bit);
    if (static_cast<const uint8_t*>(bytes)[0] != 0)
      *t.target = uint8_t(*t.target | mask);
    else
      *t.target = uint8_t(*t.target & ~mask);
    return true;
  }
  std::memcpy(t.target, bytes, width);
  return true;
}

bool CAdsJsonHandler::StoreString(const char* text, size_t length) {
  Level& t = Top();
  if (t.target >= t.end) return false;
  const uint32_t typeId = TargetTypeId();
  if (typeId == 30) {
    if (t.elementSize > length && uint64_t(t.end - t.target) > length) {
      std::memcpy(t.target, text, length);
      t.target[length] = '\0';
      return true;
    }
    return Request();
  }
  if (strnlen(text, length) != length) return Request();
  if (const int base = AdsTimeBaseOf(t.type); base && DateTime::IsValidIso8601(text)) {
    if (base == 1) {
      const uint32_t seconds = uint32_t(DateTime::ParseSeconds1970(text));
      return StoreBytes(&seconds, 4);
    }
    const uint64_t value = base == 2 ? DateTime::ParseNs2000(text) : DateTime::Parse100Ns(text);
    return StoreBytes(&value, 8);
  }
  if (Base64::IsValid(text, false)) {
    const uint64_t decoded = Base64::DecodeText(text, nullptr, 0, false);
    if (decoded == t.elementSize && decoded > 0 && uint64_t(t.end - t.target) >= decoded && t.bit == kNoBit) {
      Base64::DecodeText(text, t.target, decoded, false);
      return true;
    }
  }
  return Request();
}

bool CAdsJsonHandler::StoreThroughSetter(const void* bytes, uint32_t width) {
  if (!block_.entry) return true;
  uint32_t none = 0;
  uint8_t answer[8];
  DataLock();
  const uint32_t r = server_.ReadWriteInvoke(*block_.entry, width, bytes, &none, answer);
  DataUnlock();
  if (r != kAdsOk) WriteErrorCode(block_.name, r);
  return true;
}

bool CAdsJsonHandler::Null() {
  if (!Room()) return false;
  if (Request() && Copying()) {
    reply_.State().Null();
    return Advance();
  }
  const Level& t = Top();
  if (t.target && t.target >= t.end) return false;
  return Advance();
}

bool CAdsJsonHandler::Bool(bool b) {
  if (!Room()) return false;
  if (Request() && Copying()) {
    reply_.State().Bool(b);
    return Advance();
  }
  return StoreNumber(Number::kUnsigned, 0, b ? 1 : 0, 0.0);
}
bool CAdsJsonHandler::Int(int i) { return Room() && StoreNumber(Number::kSigned, i, 0, 0.0); }
bool CAdsJsonHandler::Uint(unsigned u) { return Room() && StoreNumber(Number::kUnsigned, 0, u, 0.0); }
bool CAdsJsonHandler::Int64(int64_t i) { return Room() && StoreNumber(Number::kSigned, i, 0, 0.0); }
bool CAdsJsonHandler::Uint64(uint64_t u) { return Room() && StoreNumber(Number::kUint64, 0, u, 0.0); }
bool CAdsJsonHandler::Double(double d) { return Room() && StoreNumber(Number::kDouble, 0, 0, d); }

// --- symbols -------------------------------------------------------------------

bool CAdsJsonHandler::ResolveSymbol(const char* name, size_t length) {
  ClearSymbol();
  SymbolData* table = server_.symbolTables_.Installed();
  uint32_t handle = 0;
  if (table && length > 0 && strnlen(name, length) == length) {
    uint32_t result = kAdsErrorSymbolNotFound;
    handle = server_.GetHandleByName(name, uint32_t(length + 1), &result, table, 0);
  }
  AdsHandleTarget target;
  if (handle && server_.CheckHandle(handle, &target) != kAdsOk) {
    server_.ReleaseDynamicHandle(handle);
    handle = 0;
  }
  if (!handle) return AnswerUnknown(name, length);
  block_.handle = handle;
  const size_t cut = length < sizeof block_.name - 1 ? length : sizeof block_.name - 1;
  std::memcpy(block_.name, name, cut);
  block_.name[cut] = '\0';
  if (target.record) {
    const uint8_t* e = target.record->entry;
    block_.symbolEntry = e;
    block_.record = target.record;
    block_.size = SymbolSize(e);
    block_.typeId = SymbolAdsType(e);
    block_.type = FindDatatypeIn(table, SymbolTypeName(e));
    if (SymbolFlags(e) & kSymFlagBitValue) {
      block_.bit = BitPositionOf(SymbolIndexGroup(e), SymbolIndexOffset(e));
      block_.address = static_cast<uint8_t*>(server_.StaticAddress(*target.record, 1));
    } else {
      block_.address = static_cast<uint8_t*>(server_.StaticAddress(*target.record, block_.size));
    }
  } else if (AdsDynSymbolArrayEntry* entry = target.entry) {
    block_.entry = entry;
    block_.record = entry->pSym;
    if (entry->flags & kDynFlagInvoke) {
      if (entry->flags & kDynFlagProperty) {
        const uint8_t* setter = nullptr;
        std::memcpy(&setter, entry->kindData, sizeof setter);
        block_.setter = setter != nullptr;
        block_.getter = entry->pMethod != nullptr;
        block_.type = entry->pDType ? FindDatatypeIn(table, DatatypeTypeName(entry->pDType)) : nullptr;
        block_.typeId = entry->pDType ? DatatypeAdsType(entry->pDType) : 0;
        block_.size = entry->size;
      } else {
        block_.method = entry->pMethod;
        if (!block_.method || !BuildParameters()) return false;
      }
    } else {
      uint8_t* address = nullptr;
      const AdsDynSymbolArrayEntry* last = entry;
      if (server_.ResolveEntryData(*entry, &address, &last) == kAdsOk) block_.address = address;
      block_.type = last->pDType;
      block_.size = last->size;
      block_.typeId = last->pDType ? DatatypeAdsType(last->pDType) : 0;
      if (last->flags & kDynFlagBit) block_.bit = BitPositionOf(last->iGroup, last->iOffs + last->pidOffs);
    }
  }
  state_ = kResolved;
  return true;
}

bool CAdsJsonHandler::BuildParameters() {
  const uint8_t* m = block_.method;
  const uint32_t count = MethodParameterCount(m);
  if (count == 0) return true;
  auto* parameters = static_cast<Parameter*>(QbMemAllocateWrapper(uint64_t(count) * sizeof(Parameter)));
  if (!parameters) return false;
  block_.parameters = parameters;
  block_.parameterCount = 0;
  uint64_t bytes = 0;
  const SymbolData* table = server_.symbolTables_.Installed();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = MethodParameter(m, i);
    if (!p) return false;
    Parameter& q = parameters[i];
    q.entry = p;
    q.size = AdsLoad32(p + ParameterEntryField::kSize);
    q.typeId = AdsLoad32(p + ParameterEntryField::kAdsType);
    q.flags = AdsLoad32(p + ParameterEntryField::kFlags);
    q.name = ParameterText(p, false);
    const char* typeName = ParameterText(p, true);
    q.type = typeName ? FindDatatypeIn(table, typeName) : nullptr;
    // Inputs must be given; outputs are answered.
    q.missing = (q.flags & kParamFlagInput) != 0;
    q.buffer = nullptr;
    bytes += q.size;
    if (bytes > kMaxParameterBytes) return false;
  }
  block_.parameterCount = count;
  if (bytes) {
    block_.parameterBytes = static_cast<uint8_t*>(QbMemAllocateWrapper(bytes));
    if (!block_.parameterBytes) return false;
    std::memset(block_.parameterBytes, 0, bytes);
  }
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    parameters[i].buffer = block_.parameterBytes ? block_.parameterBytes + at : nullptr;
    at += parameters[i].size;
  }
  return true;
}

bool CAdsJsonHandler::WriteError(const char* name, const char* what) {
  AdsJsonState& s = reply_.State();
  ReplyKey("error");
  s.StartObject();
  s.Key(name);
  s.String(what);
  s.EndObject();
  return true;
}

bool CAdsJsonHandler::AnswerUnknown(const char* name, size_t length) {
  char text[256];
  const size_t n = length < sizeof text - 1 ? length : sizeof text - 1;
  std::memcpy(text, name, n);
  text[n] = '\0';
  WriteError(text, "unknown");
  state_ = kAnswered;
  return true;
}

bool CAdsJsonHandler::WriteErrorCode(const char* name, uint32_t code) {
  AdsJsonState& s = reply_.State();
  ReplyKey("error");
  s.StartObject();
  s.Key(name);
  s.Uint(code);
  s.EndObject();
  return true;
}

bool CAdsJsonHandler::WriteSymbolResult() {
  AdsJsonState& s = reply_.State();
  const SymbolData* table = server_.symbolTables_.Installed();
  uint32_t steps = 0;
  if (block_.method) {
    for (uint32_t i = 0; i < block_.parameterCount; ++i)
      if (block_.parameters[i].missing) {
        WriteError(block_.parameters[i].name ? block_.parameters[i].name : "", "missing");
        state_ = kAnswered;
        return true;
      }
    // The inputs in parameter order, then the call; the answer is the
    // return value followed by the outputs.
    const uint8_t* m = block_.method;
    const uint32_t returnSize = AdsLoad32(m + MethodEntryField::kReturnSize);
    uint64_t inputBytes = 0, outputBytes = returnSize;
    for (uint32_t i = 0; i < block_.parameterCount; ++i) {
      const Parameter& p = block_.parameters[i];
      if (p.flags & kParamFlagInput) inputBytes += p.size;
      if (p.flags & kParamFlagOutput) outputBytes += p.size;
    }
    if (inputBytes > kMaxParameterBytes || outputBytes > kMaxParameterBytes + 0xFFFFFFFFull) return false;
    uint8_t* input = inputBytes ? static_cast<uint8_t*>(QbMemAllocateWrapper(inputBytes)) : nullptr;
    uint8_t* output = static_cast<uint8_t*>(QbMemAllocateWrapper(outputBytes + 1));
    if ((inputBytes && !input) || !output) {
      QbMemFreeWrapper(input);
      QbMemFreeWrapper(output);
      return false;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < block_.parameterCount; ++i) {
      const Parameter& p = block_.parameters[i];
      if (!(p.flags & kParamFlagInput)) continue;
      std::memcpy(input + at, p.buffer, p.size);
      at += p.size;
    }
    uint32_t length = uint32_t(outputBytes);
    DataLock();
    const uint32_t r = server_.ReadWriteInvoke(*block_.entry, uint32_t(inputBytes), input, &length, output);
    DataUnlock();
    if (r != kAdsOk) {
      WriteErrorCode(block_.name, r);
    } else {
      if (returnSize) {
        ReplyKey("value");
        const char* returnTypeName = reinterpret_cast<const char*>(m + kMethodEntryHeader) +
                                     AdsLoad16(m + MethodEntryField::kNameLength) + 1;
        const uint8_t* returnType = FindDatatypeIn(table, returnTypeName);
        const uint32_t returnId = AdsLoad32(m + MethodEntryField::kReturnAdsType);
        if (length < returnSize || !server_.WriteValueJson(reply_, returnId, returnType, returnSize, output, false,
                                                           &steps))
          if (s.KeyPending()) s.Null();
      }
      at = returnSize;
      for (uint32_t i = 0; i < block_.parameterCount; ++i) {
        Parameter& p = block_.parameters[i];
        if (!(p.flags & kParamFlagOutput)) continue;
        if (at + p.size <= length) std::memcpy(p.buffer, output + at, p.size);
        at += p.size;
      }
      ReplyKey("parameter");
      s.StartObject();
      for (uint32_t i = 0; i < block_.parameterCount; ++i) {
        const Parameter& p = block_.parameters[i];
        if (!p.buffer || !p.name) continue;
        s.Key(p.name);
        steps = 0;
        if (!server_.WriteValueJson(reply_, p.typeId, p.type, p.size, p.buffer, false, &steps) && s.KeyPending())
          s.Null();
      }
      s.EndObject();
    }
    QbMemFreeWrapper(input);
    QbMemFreeWrapper(output);
    return true;
  }
  if (block_.getter && block_.entry) {
    // A property: its getter answers the value.
    const uint32_t room = block_.size ? block_.size : 8;
    uint8_t* answer = static_cast<uint8_t*>(QbMemAllocateWrapper(room));
    if (!answer) return false;
    uint32_t length = room;
    DataLock();
    const uint32_t r = server_.ReadWriteInvoke(*block_.entry, 0, nullptr, &length, answer);
    DataUnlock();
    if (r != kAdsOk) {
      WriteErrorCode(block_.name, r);
    } else {
      ReplyKey("value");
      if (!server_.WriteValueJson(reply_, block_.typeId, block_.type, length, answer, false, &steps) &&
          s.KeyPending())
        s.Null();
    }
    QbMemFreeWrapper(answer);
    return true;
  }
  if (!block_.address) return true;
  ReplyKey("value");
  DataLock();
  bool ok;
  if (block_.bit != kNoBit) {
    ok = s.Bool(((block_.address[0] >> block_.bit) & 1) != 0);
  } else {
    ok = server_.WriteValueJson(reply_, block_.typeId, block_.type, block_.size, block_.address, false, &steps);
    const uint8_t* type = block_.type;
    for (uint32_t step = 0; ok && type && !(DatatypeFlags(type) & kDtFlagEnums) && step < kMaxTypeSteps; ++step) {
      const uint8_t* next = DatatypeTypeName(type)[0] ? FindDatatypeIn(table, DatatypeTypeName(type)) : nullptr;
      type = next == type ? nullptr : next;
    }
    if (ok && type && (DatatypeFlags(type) & kDtFlagEnums) && DatatypeSize(type) <= block_.size) {
      const uint32_t size = DatatypeSize(type);
      for (uint32_t i = 0; i < DatatypeEnumCount(type); ++i) {
        const uint8_t* e = DatatypeEnumValue(type, i);
        if (!e) break;
        if (std::memcmp(e + 1 + e[0] + 1, block_.address, size) == 0) {
          ReplyKey("enum");
          s.String(reinterpret_cast<const char*>(e + 1));
          break;
        }
      }
    }
  }
  DataUnlock();
  return ok;
}

void CAdsJsonHandler::WriteSymbols() {
  AdsJsonState& s = reply_.State();
  s.StartArray();
  if (const SymbolData* table = server_.symbolTables_.Installed()) {
    for (uint32_t i = 0; i < table->nSymbolArray; ++i) {
      const uint8_t* e = table->pSymbolArray[i].entry;
      s.StartObject();
      WriteKeyString(s, "symbol", SymbolName(e));
      WriteKeyString(s, "datatype", SymbolTypeName(e));
      s.EndObject();
    }
  }
  s.EndArray();
}

void CAdsJsonHandler::WriteInfo() {
  AdsJsonState& s = reply_.State();
  const uint8_t* e = block_.symbolEntry;
  const uint8_t* type = block_.type;
  if (!e && !type) {
    s.Null();
    return;
  }
  s.StartObject();
  const char* comment = e ? SymbolComment(e) : DatatypeComment(type);
  const uint32_t commentLength = e ? SymbolCommentLength(e) : DatatypeCommentLength(type);
  if (commentLength > 0) WriteKeyString(s, "comment", comment);
  WriteKeyUint(s, "size", e ? SymbolSize(e) : DatatypeSize(type));
  const uint32_t count = e ? ((SymbolFlags(e) & kSymFlagAttributes) ? SymbolAttributeCount(e) : 0)
                           : ((DatatypeFlags(type) & kDtFlagAttributes) ? DatatypeAttributeCount(type) : 0);
  if (count) {
    WriteKeyStartArray(s, "attributes");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* a = e ? SymbolAttribute(e, i) : DatatypeAttribute(type, i);
      if (!a) break;
      const char* name = reinterpret_cast<const char*>(a + 2);
      s.StartObject();
      WriteKeyString(s, "name", name);
      if (a[1] > 0) WriteKeyString(s, "value", name + a[0] + 1);
      s.EndObject();
    }
    s.EndArray();
  }
  s.EndObject();
}

void CAdsJsonHandler::WriteTimestamp() {
  const uint64_t ticks = server_.JsonTimeHook();
  if (ticks == 0 || ticks > uint64_t(INT64_MAX)) {
    reply_.State().Null();
    return;
  }
  reply_.DateTime100Ns1601(int64_t(ticks));
}

// --- the server's operations over the handler ------------------------------------

uint32_t CAdsWatchServerR0::JsonRequestChannel(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t,
                                               uint32_t readLength, uint32_t writeLength, const void* data) {
  if (writeLength == 0 || !data) return kAdsErrorInvalidSize;
  const auto* request = static_cast<const char*>(data);
  if (request[writeLength - 1] != '\0') return kAdsErrorInvalidValue;
  // The request is parsed in place in a copy of its own, so the caller's
  // message is never written to.
  char* text = static_cast<char*>(QbMemAllocateWrapper(writeLength));
  if (!text) return kAdsErrorOutOfMemory;
  std::memcpy(text, request, writeLength);
  uint32_t result;
  {
    CAdsJsonHandler handler(*this, CAdsJsonHandler::Mode::kRequest);
    // A reply that has outgrown the read length ends the parse early.
    handler.LimitReply(readLength);
    result = handler.Parse(text);
    if (result != kAdsOk && handler.ReplyTooLong()) result = kAdsErrorInvalidSize;
    if (result == kAdsOk && !handler.Reply().State().Complete()) result = kAdsJsonErrorNotReadable;
    if (result == kAdsOk) {
      const size_t length = handler.Reply().Length();
      if (uint64_t(length) + 1 > readLength) {
        result = kAdsErrorInvalidSize;
      } else {
        const char* reply = handler.Reply().Text();  // NUL-terminated
        AdsReadWriteRes(source, invokeId, kAdsOk, uint32_t(length + 1), reply);
      }
    }
  }
  QbMemFreeWrapper(text);
  return result;
}

uint32_t CAdsWatchServerR0::JsonReemit(const char* text, uint32_t* size, char* buffer) {
  if (!text || !size) return kAdsErrorInvalidParameter;
  CAdsJsonHandler handler(*this, CAdsJsonHandler::Mode::kRequest);
  if (handler.ParseCopy(text) != kAdsOk || !handler.Reply().State().Complete()) return kAdsJsonErrorNotReadable;
  const size_t length = handler.Reply().Length();
  if (length > 0xFFFFFFFEu) return kAdsErrorInvalidSize;
  if (!buffer) {
    *size = uint32_t(length);
    return kAdsOk;
  }
  if (*size < length) return kAdsErrorInvalidSize;
  std::memcpy(buffer, handler.Reply().Text(), length);
  if (*size > length) buffer[length] = '\0';
  *size = uint32_t(length);
  return kAdsOk;
}

uint32_t CAdsWatchServerR0::SetValueFromJson(const char* typeName, uint32_t size, void* value, const char* json) {
  const uint8_t* type = typeName ? FindDatatypeIn(symbolTables_.Installed(), typeName) : nullptr;
  if (!type || DatatypeSize(type) != size) return kAdsOk;
  if (!json || !value) return kAdsJsonErrorNotReadable;
  // Worked on in a copy: a text that is refused leaves the value as it was.
  uint8_t local[32];
  uint8_t* copy = size <= sizeof local ? local : static_cast<uint8_t*>(QbMemAllocateWrapper(size));
  if (!copy) return kAdsErrorOutOfMemory;
  std::memcpy(copy, value, size);
  uint32_t result;
  {
    CAdsJsonHandler handler(*this, CAdsJsonHandler::Mode::kStrict);
    handler.SetRootValue(type, copy, size);
    result = handler.ParseCopy(json);
  }
  if (result == kAdsOk) std::memcpy(value, copy, size);
  if (copy != local) QbMemFreeWrapper(copy);
  return result;
}

}  // namespace QbIoKyr
