// JSON texts of CAdsWatchServerR0: values of memory by datatype, the
// attributes of a datatype's items, the datatype description and the walk
// over the datatypes a type uses.
//
// Every walk here reads only inside the size it is given (arrays split it
// by their element counts, members must lie inside it), follows at most
// 64 type steps (a downloaded table may name its types in a cycle) and
// runs in the request context.
#include <cstdio>
#include <cstring>
#include <new>

#include "ads/AdsEntries.h"
#include "ads/AdsNumberText.h"
#include "ads/AdsSymbolData.h"
#include "ads/AdsTypeNames.h"
#include "ads/CAdsJsonWriter.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/text/Base64.h"

namespace QbIoKyr {
namespace {

constexpr uint32_t kMaxTypeSteps = 64;
constexpr char kPointerPrefix[] = "POINTER TO ";
constexpr char kReferencePrefix[] = "REFERENCE TO ";
constexpr uint32_t kPathBytes = 255;
constexpr uint32_t kRangeReserve = 23;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A writer that keeps nothing: the dry run that tells whether a value can
// be written before anything reaches the caller's writer.
class DiscardJsonWriter final : public IAdsJsonWriter {
 public:
  // The counts are fixed because the writer lives on the stack of ValueJson and is not released by
  // counting.
  uint32_t AddRef() override { return 2; }
  uint32_t QueryInterface(const void*, void**) override { return kAdsJsonFailure; }
  uint32_t Release() override { return 1; }
  uint32_t StartObject() override { return 0; }
  uint32_t EndObject() override { return 0; }
  uint32_t StartArray() override { return 0; }
  uint32_t EndArray() override { return 0; }
  uint32_t String(const char*) override { return 0; }
  uint32_t Key(const char*) override { return 0; }
  uint32_t Int(int32_t) override { return 0; }
  uint32_t Uint(uint32_t) override { return 0; }
  uint32_t Int64(int64_t) override { return 0; }
  uint32_t Uint64(uint64_t) override { return 0; }
  uint32_t Float(float) override { return 0; }
  uint32_t Double(double) override { return 0; }
  uint32_t Bool(bool) override { return 0; }
  uint32_t Null() override { return 0; }
  uint32_t Unused17() override { return kAdsJsonNotImplemented; }
  uint32_t Unused18() override { return kAdsJsonNotImplemented; }
  uint32_t DateTimeSeconds1970(uint32_t) override { return 0; }
  uint32_t DateTimeNs2000(int64_t) override { return 0; }
  uint32_t DateTime100Ns1601(int64_t) override { return 0; }
  uint32_t RawObject(const char*) override { return 0; }
  uint32_t RawArray(const char*) override { return 0; }
  uint32_t KeyString(const char*, const char*) override { return 0; }
  uint32_t KeyInt(const char*, int32_t) override { return 0; }
  uint32_t KeyDouble(const char*, double) override { return 0; }
  uint32_t KeyBool(const char*, bool) override { return 0; }
  uint32_t KeyNull(const char*) override { return 0; }
  uint32_t KeyDateTimeSeconds1970(const char*, uint32_t) override { return 0; }
  uint32_t KeyDateTimeNs2000(const char*, int64_t) override { return 0; }
  uint32_t KeyDateTime100Ns1601(const char*, int64_t) override { return 0; }
  uint32_t Unused32() override { return kAdsJsonNotImplemented; }
  uint32_t GetText(char*, uint32_t* size) override {
    if (size) *size = 1;
    return 0;
  }
  uint32_t Reset() override { return 0; }
};

// Copies instead of casting the pointer, because members of packed values may lie at addresses not
// aligned for T.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The time base a datatype's type GUID {18071995-0000-0000-0000-0000000000xx}
// selects: 1 seconds since 1970, 2 ns since 2000, 3 100-ns ticks since 1601.
int TimeBaseOf(const uint8_t* type) {
  // 0 means no time base; the value is then written as a plain number.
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

// The width of an elementary value by ADS type id; 0 for the others.
uint32_t WidthOf(uint32_t typeId) {
  // A width of 0 passes the size check in WriteValueJson, so the ids without a fixed width must be
  // written by code that takes the size itself, as the text and Base64 writers do.
  switch (typeId) {
    case 16:
    case 17:
    case 33:
      return 1;
    case 2:
    case 18:
      return 2;
    case 3:
    case 19:
    case 4:
      return 4;
    case 20:
    case 21:
    case 5:
      return 8;
    default:
      return 0;
  }
}

bool Ok(uint32_t r) { return r == 0; }

bool WriteBase64(IAdsJsonWriter& w, const uint8_t* address, uint32_t size) {
  const uint64_t room = Base64::EncodedLength(size, false);
  char* text = static_cast<char*>(QbMemAllocateWrapper(room));
  // Out of memory is written as null and counts as success, so the surrounding object or array
  // stays well formed.
  if (!text) return Ok(w.Null());
  text[0] = '\0';
  if (size) Base64::Encode(address, size, text, room, false, false);
  const bool ok = Ok(w.String(text));
  QbMemFreeWrapper(text);
  return ok;
}

bool WriteBoundedText(IAdsJsonWriter& w, const uint8_t* address, uint32_t size) {
  const char* text = reinterpret_cast<const char*>(address);
  const size_t length = strnlen(text, size);
  // With a NUL inside the value the text is handed over in place; the copy below is needed only
  // when the characters fill the value completely.
  if (length < size) return Ok(w.String(text));
  // No NUL inside the value: a terminated copy.
  char* copy = static_cast<char*>(QbMemAllocateWrapper(uint64_t(length) + 1));
  if (!copy) return Ok(w.Null());
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  const bool ok = Ok(w.String(copy));
  QbMemFreeWrapper(copy);
  return ok;
}

// Restores the step counter when a WriteValueJson call ends, so the limit applies to nesting and
// not to the number of values. Without it an array of 100 elements would use up the 64 steps
// although each element is only one level deep.
struct DepthGuard {
  uint32_t* steps;
  uint32_t saved;
  explicit DepthGuard(uint32_t* s) : steps(s), saved(*s) {}
  ~DepthGuard() { *steps = saved; }
};

}  // namespace

// The loop first resolves pointers, references and aliases; then the value is written as an array,
// an object or an elementary value. Array elements and members come back here by recursion. A
// false result can leave the writer in the middle of an object or array, which is why ValueJson
// makes a dry run first. steps points to a counter shared by the whole recursion and starts at 0.
bool CAdsWatchServerR0::WriteValueJson(IAdsJsonWriter& w, uint32_t typeId, const uint8_t* type, uint32_t size,
                                       const uint8_t* address, bool objectMode, uint32_t* steps) {
  DepthGuard guard(steps);
  const SymbolData* data = symbolTables_.Installed();
  int timeBase = TimeBaseOf(type);
  // References and pointers are followed; a type that only renames another
  // is written as that one.
  for (;;) {
    // Ends cyclic types and pointer chains that lead back to themselves.
    if (++*steps > kMaxTypeSteps) {
      w.Null();
      return false;
    }
    if (!type) break;
    const char* name = DatatypeName(type);
    const char* base = DatatypeTypeName(type);
    const bool reference = (DatatypeFlags(type) & kDtFlagReference) != 0;
    const bool pointer = StartsWith(base, kPointerPrefix) || StartsWith(name, kPointerPrefix);
    if (reference || pointer) {
      // The target name comes from the base type name without its prefix, or from the type's own
      // name when the base is empty: "POINTER TO INT" gives "INT".
      const char* target = base;
      if (StartsWith(target, kPointerPrefix))
        target += sizeof kPointerPrefix - 1;
      else if (StartsWith(target, kReferencePrefix))
        target += sizeof kReferencePrefix - 1;
      else if (target[0] == '\0' && StartsWith(name, kPointerPrefix))
        target = name + sizeof kPointerPrefix - 1;
      if (size < sizeof(void*)) return false;
      const uint8_t* next = Load<const uint8_t*>(address);
      // A null pointer is a legal value and becomes null, while a null reference makes the whole
      // value fail.
      if (!next) return pointer && !reference ? Ok(w.Null()) : false;
      address = next;
      type = FindDatatypeIn(data, target);
      // From here on size and type describe the target, no longer the pointer. A target missing
      // from the table gets size and id by its name and is written as an elementary value.
      size = type ? DatatypeSize(type) : GetTypeSizeByName(target);
      typeId = type ? DatatypeAdsType(type) : GetAdsTypeByName(target);
      // The first type on the way that selects a time base keeps it, so a time type stays a time
      // after it is resolved to its base.
      if (!timeBase) timeBase = TimeBaseOf(type);
      continue;
    }
    // An alias has neither items nor dimensions but names a base type. BOOL is exempt and keeps
    // its own type id.
    if (DatatypeSubItemCount(type) == 0 && DatatypeArrayDims(type) == 0 && base[0] != '\0' &&
        std::strcmp(name, "BOOL") != 0) {
      const uint8_t* next = FindDatatypeIn(data, base);
      // With the base not in the table, the alias's own type id decides, and clearing type skips
      // the array and object branches.
      if (!next) {
        typeId = DatatypeAdsType(type);
        type = nullptr;
        break;
      }
      type = next;
      typeId = DatatypeAdsType(next);
      if (!timeBase) timeBase = TimeBaseOf(next);
      continue;
    }
    typeId = DatatypeAdsType(type);
    break;
  }

  if (type && DatatypeArrayDims(type) != 0) {
    // One array level per dimension; the element size splits the size.
    struct Walk {
      CAdsWatchServerR0& server;
      IAdsJsonWriter& w;
      const uint8_t* arrayType;
      bool objectMode;
      uint32_t* steps;
      // Writes one dimension and calls itself for the next. The bytes are divided by the element
      // count: a 2 by 3 array of 2-byte values has 12 bytes, so the first level steps by 6 and the
      // second by 2, giving two arrays of three numbers. The division rounds down, so the elements
      // stay inside the given bytes.
      bool Level(uint32_t dimension, uint32_t bytes, const uint8_t* at) {
        const uint8_t* d = DatatypeArrayDimension(arrayType, dimension);
        // The dimension holds the lower bound in its first four bytes and the element count in the
        // next four. JSON arrays carry no bounds, so the lower one is not used here.
        const uint32_t count = d ? AdsLoad32(d + 4) : 0;
        if (!Ok(w.StartArray())) return false;
        const uint32_t element = count ? bytes / count : 0;
        const bool last = dimension + 1 >= DatatypeArrayDims(arrayType);
        const char* elementName = DatatypeTypeName(arrayType);
        // Only the last dimension holds values; the outer ones hold further arrays and need no
        // element type.
        const uint8_t* elementType = last ? FindDatatypeIn(server.symbolTables_.Installed(), elementName) : nullptr;
        uint32_t elementId = elementType ? DatatypeAdsType(elementType) : GetAdsTypeByName(elementName);
        // When the table lacks the element type and its name gives 65, the id stored with the
        // array itself is used.
        if (!elementType && elementId == 65) elementId = DatatypeAdsType(arrayType);
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* item = at + uint64_t(i) * element;
          const bool ok = last ? server.WriteValueJson(w, elementId, elementType, element, item, objectMode, steps)
                               : Level(dimension + 1, element, item);
          if (!ok) return false;
        }
        return Ok(w.EndArray());
      }
    } walk{*this, w, type, objectMode, steps};
    return walk.Level(0, size, address);
  }

  if (type && DatatypeSubItemCount(type) != 0) {
    if (!Ok(w.StartObject())) return false;
    const uint16_t count = DatatypeSubItemCount(type);
    for (uint16_t k = 0; k < count; ++k) {
      const uint8_t* sub = DatatypeSubItem(type, k);
      if (!sub) return false;
      const uint32_t flags = DatatypeFlags(sub);
      if (flags & kDtFlagStatic) continue;  // lives with its owner, not in this value
      if (!Ok(w.Key(DatatypeName(sub)))) return false;
      // The key is already written, so a value has to follow; null keeps the object well formed.
      if (flags & kDtFlagProperty) {
        // Getters are not called from value texts.
        if (!Ok(w.Null())) return false;
        continue;
      }
      const uint64_t offs = DatatypeOffs(sub), subSize = DatatypeSize(sub);
      if ((flags & kDtFlagBitValues) && !(DatatypeFlags(type) & kDtFlagBitValues)) {
        // A bit member: offset and size count bits.
        if ((offs + subSize + 7) / 8 > size || subSize > 32) return false;
        uint32_t bits = 0;
        for (uint32_t b = 0; b < subSize; ++b) {
          // Bits count from the lowest bit of the first byte, so bit 10 is bit 2 of byte 1.
          const uint64_t at = offs + b;
          if ((address[at / 8] >> (at % 8)) & 1) bits |= 1u << b;
        }
        if (!Ok(subSize == 1 ? w.Bool(bits != 0) : w.Uint(bits))) return false;
        continue;
      }
      // The sum is 64 bits wide, so a large offset cannot wrap around and pass as lying inside the
      // value.
      if (offs + subSize > size) return false;
      // Array and reference members are passed as the sub-item itself, because its dimensions and
      // flags would be lost by looking up the type it names.
      const uint8_t* subType = (DatatypeArrayDims(sub) != 0 || (flags & kDtFlagReference))
                                   ? sub
                                   : FindDatatypeIn(data, DatatypeTypeName(sub));
      // The sub-item's type id matters only when subType is null; otherwise the loop at the start
      // takes the id from the resolved type.
      if (!WriteValueJson(w, DatatypeAdsType(sub), subType, uint32_t(subSize), address + offs, objectMode, steps))
        return false;
    }
    return Ok(w.EndObject());
  }

  const uint32_t width = WidthOf(typeId);
  // Keeps the fixed-width loads below from reading past the value.
  if (width > size) return false;
  switch (typeId) {
    case 2:
      return Ok(w.Int(Load<int16_t>(address)));
    case 3:
      return Ok(w.Int(Load<int32_t>(address)));
    case 16:
      return Ok(w.Int(Load<int8_t>(address)));
    case 17:
      return Ok(w.Uint(Load<uint8_t>(address)));
    case 18:
      return Ok(w.Uint(Load<uint16_t>(address)));
    case 19:
      if (timeBase == 1) return Ok(w.DateTimeSeconds1970(Load<uint32_t>(address)));
      return Ok(w.Uint(Load<uint32_t>(address)));
    case 20:
      if (timeBase == 2) return Ok(w.DateTimeNs2000(Load<int64_t>(address)));
      if (timeBase == 3) return Ok(w.DateTime100Ns1601(Load<int64_t>(address)));
      return Ok(w.Int64(Load<int64_t>(address)));
    case 21:
      return Ok(w.Uint64(Load<uint64_t>(address)));
    case 4:
      if (objectMode) return Ok(w.Float(Load<float>(address)));
      // Outside object mode the float is widened first, so 0.1 is handed over as about
      // 0.100000001490116.
      return Ok(w.Double(double(Load<float>(address))));
    case 5:
      return Ok(w.Double(Load<double>(address)));
    case 30:
      return WriteBoundedText(w, address, size);
    case 33:
      return Ok(w.Bool(Load<uint8_t>(address) != 0));
    case 0:
      if (objectMode) return Ok(w.Null());
      return WriteBase64(w, address, size);
    default:
      return WriteBase64(w, address, size);
  }
}

// Writes the value of a named type, whose table size must equal the given size exactly. On an
// unknown type, a wrong size or a failed dry run the writer gets a single null beside the error
// code, so a caller that has already written a key still has a value for it.
uint32_t CAdsWatchServerR0::ValueJson(IAdsJsonWriter* writer, const char* typeName, uint32_t size, const void* data) {
  if (!writer) return kAdsErrorInvalidParameter;
  const uint8_t* type = typeName ? FindDatatypeIn(symbolTables_.Installed(), typeName) : nullptr;
  if (!type) {
    writer->Null();
    return kAdsErrorNotFound;
  }
  if (size != DatatypeSize(type) || (!data && size != 0)) {
    writer->Null();
    return kAdsJsonErrorWatchSize;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A dry run first, so that a value that cannot be written leaves only
  // the null in the caller's writer.
  DiscardJsonWriter probe;
  uint32_t steps = 0;
  if (!WriteValueJson(probe, DatatypeAdsType(type), type, size, bytes, true, &steps)) {
    writer->Null();
    return kAdsErrorInvalidValue;
  }
  steps = 0;
  // This run can still fail when the caller's writer refuses a call, which the discarding writer
  // does not do; the part already written then stays.
  if (!WriteValueJson(*writer, DatatypeAdsType(type), type, size, bytes, true, &steps)) return kAdsErrorInvalidValue;
  return kAdsOk;
}

uint32_t CAdsWatchServerR0::ValueJsonText(const char* typeName, uint32_t size, const void* data, uint32_t* textSize,
                                          char* text) {
  if (!textSize) return kAdsErrorInvalidParameter;
  CAdsJsonWriter writer;
  // On an error neither text nor *textSize is touched.
  if (const uint32_t r = ValueJson(&writer, typeName, size, data)) return r;
  return AdsCodeOfJsonResult(writer.GetText(text, textSize));
}

namespace {

// The item paths and the matching attributes of AttributesJson.
struct AttributeWalk {
  const SymbolData* data;
  IAdsJsonWriter& w;
  const char* filter;
  bool opened = false;  // the result object
  uint32_t result = kAdsOk;
  char path[kPathBytes + 1] = {};
  size_t length = 0;

  // The attribute of entry named by the filter's name at [name, name + n).
  const char* Match(const uint8_t* entry, const char* name, size_t n, const char** value) const {
    const uint32_t count = (DatatypeFlags(entry) & kDtFlagAttributes) ? DatatypeAttributeCount(entry) : 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* a = DatatypeAttribute(entry, i);
      if (!a) break;
      const char* attributeName = reinterpret_cast<const char*>(a + 2);
      // An attribute is a name length, a value length, the name, a NUL and the value. For "unit"
      // with value "mm" the name starts at a + 2 and the value at a + 2 + 4 + 1 = a + 7. The
      // length is compared first, so a filter name that is only the beginning of an attribute name
      // does not match.
      if (a[0] == n && std::strncmp(attributeName, name, n) == 0 && attributeName[n] == '\0') {
        *value = attributeName + a[0] + 1;
        return attributeName;
      }
    }
    return nullptr;
  }

  // Opens the result object at the first match, so that AttributesJson can write null instead of
  // an empty object when nothing matched.
  bool Open() {
    if (opened) return true;
    opened = true;
    return Ok(w.StartObject());
  }

  // The matching attributes of entry, in filter order; under key (none:
  // directly in the result object) as an object opened at the first match.
  bool Write(const uint8_t* entry, const char* key) {
    bool inner = false;
    // The filter is a list of names separated by '|'. Empty parts, as in "a||b", are skipped by
    // the test of n.
    for (const char* name = filter; name && *name;) {
      const char* bar = std::strchr(name, '|');
      const size_t n = bar ? size_t(bar - name) : std::strlen(name);
      const char* value = nullptr;
      if (n && Match(entry, name, n, &value)) {
        if (!Open()) return false;
        if (key && !inner) {
          if (!Ok(w.Key(key)) || !Ok(w.StartObject())) return false;
          inner = true;
        }
        // Large enough because a match needs n to equal a one-byte length, so at most 255
        // characters and the NUL are stored. The copy is needed since the name in the filter ends
        // at a bar and not at a NUL.
        char nameText[256];
        std::memcpy(nameText, name, n);
        nameText[n] = '\0';
        if (!Ok(w.Key(nameText)) || !Ok(w.String(value))) return false;
      }
      name = bar ? bar + 1 : nullptr;
    }
    return !inner || Ok(w.EndObject());
  }

  // "[l..u,l..u]" of a type's dimensions onto the path; false (0x706) when
  // a range would not fit with the NUL.
  bool Ranges(const uint8_t* type) {
    const uint16_t dims = DatatypeArrayDims(type);
    for (uint32_t d = 0; d < dims; ++d) {
      const uint8_t* dim = DatatypeArrayDimension(type, d);
      if (!dim) return false;
      if (length + kRangeReserve + 1 > kPathBytes) {
        result = kAdsErrorInvalidValue;
        return false;
      }
      const long lower = long(int32_t(AdsLoad32(dim)));
      // The table stores a count, not an upper bound: lower bound 1 with 10 elements gives 1 + 10
      // - 1 = 10, written as "1..10".
      const long upper = lower + long(AdsLoad32(dim + 4)) - 1;
      const int n = std::snprintf(path + length, kPathBytes + 1 - length, "%c%ld..%ld", d == 0 ? '[' : ',', lower,
                                  upper);
      if (n < 0) return false;
      length += size_t(n);
    }
    if (dims) {
      path[length++] = ']';
      path[length] = '\0';
    }
    return true;
  }

  // Walks the items of type below the current path.
  bool Items(const uint8_t* type, uint32_t depth) {
    for (uint32_t step = 0; type; ++step) {
      // Ends a cyclic table quietly: what was found up to here remains the result and no error is
      // set.
      if (depth + step > kMaxTypeSteps) return true;
      if (DatatypeArrayDims(type) != 0) {
        if (!Ranges(type)) return false;
        const uint8_t* element = FindDatatypeIn(data, DatatypeTypeName(type));
        if (element == type) return true;
        type = element;
        continue;
      }
      if (DatatypeSubItemCount(type) == 0) {
        // An alias: its base type.
        const uint8_t* next = DatatypeTypeName(type)[0] ? FindDatatypeIn(data, DatatypeTypeName(type)) : nullptr;
        if (next == type) return true;
        type = next;
        continue;
      }
      // Each item starts again from the path of its parent, and the path is cut back to it before
      // returning, since the recursion shares one buffer.
      const size_t parent = length;
      for (uint16_t k = 0; k < DatatypeSubItemCount(type); ++k) {
        const uint8_t* sub = DatatypeSubItem(type, k);
        if (!sub) break;
        const size_t n = DatatypeNameLength(sub);
        // Leaves room for the dot, the name and the NUL; a longer path ends the whole walk with
        // kAdsErrorInvalidValue.
        if (parent + n + 2 + 1 > kPathBytes) {
          result = kAdsErrorInvalidValue;
          return false;
        }
        length = parent;
        if (length) path[length++] = '.';
        std::memcpy(path + length, DatatypeName(sub), n);
        length += n;
        path[length] = '\0';
        // Written before the ranges are appended, so an array item b of a has the key "a.b", while
        // its own items get keys such as "a.b[0..3].c".
        if (!Write(sub, path)) return false;
        if (DatatypeArrayDims(sub) != 0 && !Ranges(sub)) return false;
        const uint8_t* subType = FindDatatypeIn(data, DatatypeTypeName(sub));
        // The range of an array item is already on the path. If the type it names is an array too,
        // its element type is taken, so that the range is not appended a second time.
        if (DatatypeArrayDims(sub) != 0 && subType && DatatypeArrayDims(subType) != 0)
          subType = FindDatatypeIn(data, DatatypeTypeName(subType));
        if (subType && subType != type && !Items(subType, depth + step + 1)) return false;
      }
      length = parent;
      path[length] = '\0';
      return true;
    }
    return true;
  }
};

}  // namespace

// Attributes of the type itself go directly into the result object, those of its items into
// objects keyed by the item path. Without any match the result is null and still kAdsOk.
uint32_t CAdsWatchServerR0::AttributesJson(IAdsJsonWriter* writer, const char* typeName, const char* filter) {
  if (!writer) return kAdsErrorInvalidParameter;
  const SymbolData* data = symbolTables_.Installed();
  const uint8_t* type = typeName ? FindDatatypeIn(data, typeName) : nullptr;
  if (!type) {
    writer->Null();
    return kAdsErrorNotFound;
  }
  AttributeWalk walk{data, *writer, filter ? filter : ""};
  bool ok = walk.Write(type, nullptr);
  if (ok) ok = walk.Items(type, 0);
  // A path that is too long is noticed between items, when no inner object is open, so a single
  // EndObject closes the text.
  if (!ok && walk.result != kAdsOk) {
    // The walk ends there; what was written is closed.
    if (walk.opened) writer->EndObject();
    return walk.result;
  }
  if (walk.opened) return writer->EndObject() == 0 ? kAdsOk : kAdsErrorInvalidValue;
  writer->Null();
  return kAdsOk;
}

uint32_t CAdsWatchServerR0::AttributesJsonText(const char* typeName, const char* filter, uint32_t* textSize,
                                               char* text) {
  if (!textSize) return kAdsErrorInvalidParameter;
  CAdsJsonWriter writer;
  if (const uint32_t r = AttributesJson(&writer, typeName, filter)) return r;
  return AdsCodeOfJsonResult(writer.GetText(text, textSize));
}

namespace {
// The types on the way down, so that a cyclic table ends the walk.
struct TypePath {
  const uint8_t* types[kMaxTypeSteps + 1];
  uint32_t count = 0;
  bool Holds(const uint8_t* t) const {
    for (uint32_t i = 0; i < count; ++i)
      if (types[i] == t) return true;
    return false;
  }
};

// Returns whether type names any other type, and inserts the types it uses, not type itself.
// Without all, a used type enters the set only if it names further types, so elementary ones are
// left out. The recursion runs before the insertion, so a type follows the ones collected beneath
// it.
bool CollectUsed(const SymbolData* data, bool all, TypeNameSet& set, const uint8_t* type, TypePath& path) {
  bool has = false;
  // Tested before the push, so the array in TypePath cannot overflow.
  if (path.count >= kMaxTypeSteps) return false;
  path.types[path.count++] = type;
  auto visit = [&](const char* name) {
    if (!name || !*name) return;
    const TypeNameKey key{name, uint32_t(std::strlen(name) + 1)};
    // A type already in the set had its own types collected when it was inserted, so it is not
    // walked again.
    if (set.Find(key)) return;
    const uint8_t* used = FindDatatypeIn(data, name);
    // A type still on the path is one of the current type's own ancestors; following it would
    // never end.
    if (!used || path.Holds(used)) return;
    if (CollectUsed(data, all, set, used, path) || all) set.Insert(key, used);
  };
  if (DatatypeTypeNameLength(type) > 0) {
    has = true;
    visit(DatatypeTypeName(type));
  }
  for (uint16_t k = 0; k < DatatypeSubItemCount(type); ++k) {
    const uint8_t* sub = DatatypeSubItem(type, k);
    if (!sub) break;
    has = true;
    visit(DatatypeTypeName(sub));
  }
  // Only ancestors stay on the path, so the same type may be visited again below another member.
  --path.count;
  return has;
}
}  // namespace

// Adds to what the set already holds, so one set can gather the types of several calls.
bool CAdsWatchServerR0::CollectUsedDatatypes(const SymbolData* data, bool all, TypeNameSet& set, const uint8_t* type,
                                             uint32_t depth) const {
  if (!data) data = symbolTables_.Installed();
  if (!type || depth >= kMaxTypeSteps) return false;
  TypePath path;
  return CollectUsed(data, all, set, type, path);
}

void CAdsWatchServerR0::FreeNameSet(TypeNameSet& set) {
  // Destroys the set and constructs an empty one in the same storage, so the caller's object stays
  // usable and its own destructor runs on a valid set.
  set.~TypeNameSet();
  new (&set) TypeNameSet();
}

// Describes one level: items, the base and elements are given by type name and not expanded, so a
// cyclic table needs no guard here. Optional keys such as comment, array or enums are left out
// when the type has none.
bool CAdsWatchServerR0::DescribeDatatype(const uint8_t* type, IAdsJsonWriter& w) const {
  if (!type) return Ok(w.Null());
  w.StartObject();
  w.KeyString("name", DatatypeName(type));
  if (DatatypeTypeNameLength(type) > 0) w.KeyString("type", DatatypeTypeName(type));
  if (DatatypeCommentLength(type) > 0) w.KeyString("comment", DatatypeComment(type));
  if (const uint16_t dims = DatatypeArrayDims(type)) {
    w.Key("array");
    w.StartArray();
    for (uint32_t d = 0; d < dims; ++d) {
      const uint8_t* dim = DatatypeArrayDimension(type, d);
      if (!dim) break;
      w.StartObject();
      // The lower bound may be negative and is written signed, while the element count is unsigned
      // and goes through Uint.
      w.KeyInt("lBound", int32_t(AdsLoad32(dim)));
      w.Key("elements");
      w.Uint(AdsLoad32(dim + 4));
      w.EndObject();
    }
    w.EndArray();
  }
  if (const uint16_t subs = DatatypeSubItemCount(type)) {
    w.Key("items");
    w.StartArray();
    for (uint16_t k = 0; k < subs; ++k) {
      const uint8_t* sub = DatatypeSubItem(type, k);
      if (!sub) break;
      w.StartObject();
      w.KeyString("name", DatatypeName(sub));
      w.KeyString("type", DatatypeTypeName(sub));
      w.KeyInt("offs", int32_t(DatatypeOffs(sub)));
      w.KeyInt("size", int32_t(DatatypeSize(sub)));
      w.EndObject();
    }
    w.EndArray();
  }
  const uint32_t flags = DatatypeFlags(type);
  if (flags & kDtFlagEnums) {
    w.Key("enums");
    w.StartObject();
    const uint32_t count = DatatypeEnumCount(type);
    const uint32_t typeId = DatatypeAdsType(type), size = DatatypeSize(type);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = DatatypeEnumValue(type, i);
      if (!e) break;
      w.Key(reinterpret_cast<const char*>(e + 1));
      // An enum entry is a name length, the name, a NUL and the value: for "Red" the value starts
      // at e + 1 + 3 + 1 = e + 5.
      const uint8_t* value = e + 1 + e[0] + 1;
      // A value is read only for the integer ids and 33, and only if the type's size covers the
      // width to load; a 4-byte id on a 2-byte type gives null.
      if (WidthOf(typeId) > size || (typeId != 2 && typeId != 3 && typeId != 16 && typeId != 17 && typeId != 18 &&
                                     typeId != 19 && typeId != 20 && typeId != 21 && typeId != 33)) {
        w.Null();
        continue;
      }
      switch (typeId) {
        case 16: w.Int(Load<int8_t>(value)); break;
        case 2: w.Int(Load<int16_t>(value)); break;
        case 3: w.Int(Load<int32_t>(value)); break;
        case 17: w.Uint(Load<uint8_t>(value)); break;
        case 18: w.Uint(Load<uint16_t>(value)); break;
        case 19: w.Uint(Load<uint32_t>(value)); break;
        case 20: w.Int64(Load<int64_t>(value)); break;
        case 21: w.Uint64(Load<uint64_t>(value)); break;
        // Only id 33 gets here, as the test above has turned away the ids without a case.
        default: w.Bool(value[0] != 0); break;
      }
    }
    w.EndObject();
  }
  w.KeyInt("size", int32_t(DatatypeSize(type)));
  const uint32_t attributes = (flags & kDtFlagAttributes) ? DatatypeAttributeCount(type) : 0;
  if (attributes) {
    w.Key("attributes");
    w.StartArray();
    for (uint32_t i = 0; i < attributes; ++i) {
      const uint8_t* a = DatatypeAttribute(type, i);
      if (!a) break;
      const char* name = reinterpret_cast<const char*>(a + 2);
      w.StartObject();
      w.KeyString("name", name);
      // The value follows the name and its NUL; an attribute without a value gets only its name.
      if (a[1] > 0) w.KeyString("value", name + a[0] + 1);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return true;
}

}  // namespace QbIoKyr
