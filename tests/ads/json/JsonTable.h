// The table of the JSON tests: symbols of every kind the JSON channel
// stores and reads (INT, an INT array, a bit, a 1-byte value of type id
// 21, a function block with a method, LREAL, REAL, STRING, a structure, an
// enumeration), the datatypes behind them with attributes and enum values,
// and a server whose time hook answers a set time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../server/TestServer.h"

namespace adsjsontest {

using namespace QbIoKyr;
using adstabletest::Bytes;
using adstabletest::DatatypeSpec;
using adstabletest::SymbolSpec;

// Builds symbol and datatype entries as raw bytes and gathers them in one Tables value. Attributes
// and Enums give blocks that start with a 16-bit count, Parameter and Method give blocks that
// start with their own total length, and Sub gives the entry of a structure member. WithTail joins
// such a block to a finished entry and rewrites the entry's first four bytes, since the old length
// no longer covers the tail. JsonTable puts the pieces together, with symbol positions from
// Offset, and JsonServer supplies a time that stays put until a test changes it.
inline Bytes WithTail(Bytes entry, const Bytes& tail) {
  entry.insert(entry.end(), tail.begin(), tail.end());
  adstabletest::Put32(entry, 0, uint32_t(entry.size()));
  return entry;
}

// Each pair is stored as two length bytes, then the name, then the value. A length is one byte, so
// neither text may be longer than 255 characters. The pair unit/mm gives count 1 and the lengths 4
// and 2.
inline Bytes Attributes(const std::vector<std::pair<std::string, std::string>>& list) {
  Bytes b(2);
  adstabletest::Put16(b, 0, uint16_t(list.size()));
  for (const auto& [name, value] : list) {
    b.push_back(uint8_t(name.size()));
    b.push_back(uint8_t(value.size()));
    adstabletest::AppendText(b, name);
    adstabletest::AppendText(b, value);
  }
  return b;
}

// The size argument is the byte width of the enumeration's values and has to match the size of the
// datatype entry that gets this block. Only the name has a length byte, because the values have a
// fixed width.
inline Bytes Enums(uint32_t size, const std::vector<std::pair<std::string, int64_t>>& list) {
  Bytes b(2);
  adstabletest::Put16(b, 0, uint16_t(list.size()));
  for (const auto& [name, value] : list) {
    b.push_back(uint8_t(name.size()));
    adstabletest::AppendText(b, name);
    const size_t at = b.size();
    b.resize(at + size);
    // On a little-endian host the first bytes of the int64_t are its low ones, so the value 1 with
    // size 4 becomes 01 00 00 00. A size above 8 would read past the value.
    std::memcpy(b.data() + at, &value, size);
  }
  return b;
}

// The offs argument is the member's byte position inside its parent. A caller that adds a tail
// with WithTail must also pass the matching flag here, as WithTail changes the length but not the
// flags.
inline Bytes Sub(const std::string& name, const std::string& type, uint32_t offs, uint32_t size, uint32_t adsType,
                 uint32_t flags = 0) {
  return adstabletest::DatatypeEntry(
      DatatypeSpec{.name = name, .type = type, .size = size, .offs = offs, .adsType = adsType, .flags = flags});
}

// Takes an entry that is already complete, which is how types with a tail get into the table. The
// count has to grow along with the bytes.
inline void AddType(adstabletest::Tables& t, const Bytes& entry) {
  adstabletest::Append(t.datatypes, entry);
  ++t.datatypeCount;
}

// A ParameterEntry with its name and type name.
inline Bytes Parameter(const std::string& name, const std::string& type, uint32_t size, uint32_t adsType,
                       uint32_t flags) {
  // The vector starts zeroed, so header fields that are not set below stay 0.
  Bytes p(48);
  adstabletest::Put32(p, 4, size);
  adstabletest::Put32(p, 8, size);
  adstabletest::Put32(p, 12, adsType);
  adstabletest::Put32(p, 16, flags);
  adstabletest::Put16(p, 42, uint16_t(name.size()));
  adstabletest::Put16(p, 44, uint16_t(type.size()));
  adstabletest::AppendText(p, name);
  adstabletest::AppendText(p, type);
  adstabletest::AppendText(p, "");
  // The total length depends on the texts, so it is written after they have been appended.
  adstabletest::Put32(p, 0, uint32_t(p.size()));
  return p;
}

// Lays out a 56-byte header, three texts and then the parameter entries. For "Add" the header
// holds return size 4, return type id 3 and parameter count 2.
inline Bytes Method(const std::string& name, const std::string& returnType, uint32_t returnSize,
                    uint32_t returnAdsType, const std::vector<Bytes>& parameters) {
  Bytes b(56);
  adstabletest::Put32(b, 12, returnSize);
  adstabletest::Put32(b, 16, returnSize);
  adstabletest::Put32(b, 40, returnAdsType);
  adstabletest::Put16(b, 48, uint16_t(name.size()));
  adstabletest::Put16(b, 50, uint16_t(returnType.size()));
  adstabletest::Put16(b, 54, uint16_t(parameters.size()));
  adstabletest::AppendText(b, name);
  adstabletest::AppendText(b, returnType);
  adstabletest::AppendText(b, "");
  // Parameters are appended whole, each with its own length in its first four bytes.
  for (const Bytes& p : parameters) adstabletest::Append(b, p);
  adstabletest::Put32(b, 0, uint32_t(b.size()));
  return b;
}

// Where the symbols lie in the server's 128-byte block.
enum Offset : uint32_t {
  // The ranges must not overlap, or writing one symbol would change another. For example arr takes
  // bytes 4 to 9, the string 40 to 49 and the last array 72 to 79.
  kIntAt = 0,     // MAIN.aInt: INT
  kArrAt = 4,     // MAIN.arr: ARRAY [0..2] OF INT
  kFlagByte = 12, // MAIN.bFlag: bit 3 of byte 12
  kTinyAt = 14,   // MAIN.c_tiny: 1 byte, type id 21
  kFbAt = 16,     // MAIN.fb: T_Fb
  kLrealAt = 24,  // MAIN.lr: LREAL
  kRealAt = 32,   // MAIN.r: REAL
  kStringAt = 40, // MAIN.s: STRING(9)
  kPointAt = 56,  // MAIN.st: T_Pt {x INT, y DINT}
  kStateAt = 64,  // MAIN.state: E_State (DINT)
  kOuterAt = 72,  // MAIN.v: ARRAY [1..2] OF REAL
};

// Symbols and datatypes are both added in name order, ignoring case. Keep a symbol's size equal to
// that of the datatype with the same name.
inline adstabletest::Tables JsonTable() {
  adstabletest::Tables t;
  t.Add(SymbolSpec{.name = "MAIN.aInt", .type = "INT", .comment = "an integer", .offset = kIntAt, .size = 2});
  t.Add(SymbolSpec{.name = "MAIN.arr", .type = "ARRAY [0..2] OF INT", .offset = kArrAt, .size = 6});
  // The offset of a bit symbol counts bits, not bytes: 12 * 8 + 3 = 99.
  t.Add(SymbolSpec{.name = "MAIN.bFlag", .type = "BOOL", .group = adsservertest::kBitGroup,
                   .offset = kFlagByte * 8 + 3, .size = 1, .adsType = 33, .flags = kSymFlagBitValue});
  t.Add(SymbolSpec{.name = "MAIN.c_tiny", .type = "T_Tiny", .offset = kTinyAt, .size = 1, .adsType = 21});
  t.Add(SymbolSpec{.name = "MAIN.fb", .type = "T_Fb", .offset = kFbAt, .size = 8, .adsType = 65});
  t.Add(SymbolSpec{.name = "MAIN.lr", .type = "LREAL", .offset = kLrealAt, .size = 8, .adsType = 5});
  t.Add(SymbolSpec{.name = "MAIN.r", .type = "REAL", .offset = kRealAt, .size = 4, .adsType = 4});
  // Nine characters and the terminating NUL make 10 bytes.
  t.Add(SymbolSpec{.name = "MAIN.s", .type = "STRING(9)", .offset = kStringAt, .size = 10, .adsType = 30});
  t.Add(SymbolSpec{.name = "MAIN.st", .type = "T_Pt", .offset = kPointAt, .size = 8, .adsType = 65});
  t.Add(SymbolSpec{.name = "MAIN.state", .type = "E_State", .offset = kStateAt, .size = 4, .adsType = 3});
  t.Add(SymbolSpec{.name = "MAIN.v", .type = "ARRAY [1..2] OF REAL", .offset = kOuterAt, .size = 8, .adsType = 4});

  // A dimension is the lower bound and the element count, not the upper bound: {0, 3} covers
  // indexes 0 to 2, and 3 elements of 2 bytes give size 6.
  t.Add(DatatypeSpec{.name = "ARRAY [0..2] OF INT", .type = "INT", .size = 6, .dims = {{0, 3}}});
  t.Add(DatatypeSpec{.name = "ARRAY [0..3] OF T_In", .type = "T_In", .size = 16, .adsType = 65, .dims = {{0, 4}}});
  t.Add(DatatypeSpec{.name = "ARRAY [1..2] OF REAL", .type = "REAL", .size = 8, .adsType = 4, .dims = {{1, 2}}});
  t.Add(DatatypeSpec{.name = "DINT", .size = 4, .adsType = 3});
  {
    Bytes e = adstabletest::DatatypeEntry(
        DatatypeSpec{.name = "E_State", .type = "DINT", .size = 4, .adsType = 3, .flags = kDtFlagEnums});
    AddType(t, WithTail(e, Enums(4, {{"Off", 0}, {"On", 1}})));
  }
  t.Add(DatatypeSpec{.name = "INT", .size = 2});
  t.Add(DatatypeSpec{.name = "LREAL", .size = 8, .adsType = 5});
  t.Add(DatatypeSpec{.name = "REAL", .size = 4, .adsType = 4});
  t.Add(DatatypeSpec{.name = "STRING(9)", .size = 10, .adsType = 30});
  {
    // An enumeration whose flag is set but whose list is empty, so its tail is just the count 0.
    Bytes e = adstabletest::DatatypeEntry(
        DatatypeSpec{.name = "T_Empty", .type = "INT", .size = 2, .flags = kDtFlagEnums});
    AddType(t, WithTail(e, Enums(2, {})));
  }
  t.Add(DatatypeSpec{.name = "T_Fb",
                     .size = 8,
                     .adsType = 65,
                     .flags = kDtFlagMethods,
                     .methods = {Method("Add", "DINT", 4, 3,
                                        {Parameter("a", "INT", 2, 2, kParamFlagInput),
                                         Parameter("b", "INT", 2, 2, kParamFlagInput)})}});
  {
    Bytes x = WithTail(Sub("x", "INT", 0, 2, 2, kDtFlagAttributes), Attributes({{"unit", "mm"}}));
    t.Add(DatatypeSpec{.name = "T_In", .size = 4, .adsType = 65, .subItems = {x, Sub("y", "INT", 2, 2, 2)}});
  }
  {
    // T_Outer nests two levels: its one member is an array of four T_In of 4 bytes each, 16 in
    // all, and the x inside T_In has an attribute of its own.
    Bytes b = WithTail(Sub("b", "ARRAY [0..3] OF T_In", 0, 16, 65, kDtFlagAttributes),
                       Attributes({{"unit", "cm"}, {"note", "n"}}));
    t.Add(DatatypeSpec{.name = "T_Outer", .size = 16, .adsType = 65, .subItems = {b}});
  }
  // The DINT y starts at 4, so bytes 2 and 3 behind x are a gap and the size is 8 rather than 6.
  t.Add(DatatypeSpec{.name = "T_Pt",
                     .size = 8,
                     .adsType = 65,
                     .subItems = {Sub("x", "INT", 0, 2, 2), Sub("y", "DINT", 4, 4, 3)}});
  {
    // Here the attributes belong to the type itself, not to a member, and the first of them has an
    // empty value, stored with length 0.
    Bytes e = adstabletest::DatatypeEntry(
        DatatypeSpec{.name = "T_Tiny", .comment = "one byte", .size = 1, .adsType = 21, .flags = kDtFlagAttributes});
    AddType(t, WithTail(e, Attributes({{"unit", ""}, {"doc", "tiny"}})));
  }
  return t;
}

class JsonServer : public adsservertest::TestServer {
 public:
  uint64_t time = 0;
  uint64_t JsonTimeHook() override { return time; }
};

}  // namespace adsjsontest
