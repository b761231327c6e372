// Hand-built ADS table bytes for the table tests: symbol, datatype and
// method entries in the download formats, and the 0xF00D and 0xF01C
// requests around them. Each builder writes what it is told, so a test can
// also write what a well-formed client never would.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ads/AdsEntries.h"
#include "ads/AdsSymbolTables.h"

namespace adstabletest {

using Bytes = std::vector<uint8_t>;

// The put functions overwrite bytes that are already there, in the byte order of the host, and
// never grow the vector. The caller must have sized b to at least at + 2 here, at + 4 in Put32.
inline void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendText(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}
// Grows first, because Put32 writes only into existing bytes; the value then fills the last four.
inline void Append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}

struct SymbolSpec {
  std::string name;
  std::string type = "INT";
  std::string comment;
  uint32_t group = 0x4020;
  uint32_t offset = 0;
  uint32_t size = 2;
  uint32_t adsType = 2;
  uint16_t flags = 0;
  Bytes guid;          // with flag 0x8
  uint32_t extended = 0;  // with flag 0x8000
};

// Fixed part of 30 bytes, then the three texts and the optional parts that the flags call for.
// Name "MAIN.a" with type "INT" and no comment gives 30 + 7 + 4 + 1 = 42 bytes.
inline Bytes SymbolEntry(const SymbolSpec& s) {
  Bytes b(30);
  Put32(b, 4, s.group);
  Put32(b, 8, s.offset);
  Put32(b, 12, s.size);
  Put32(b, 16, s.adsType);
  Put16(b, 20, s.flags);
  // The length fields count the characters without the NUL that AppendText adds, so a reader has
  // to step one byte further per text.
  Put16(b, 24, uint16_t(s.name.size()));
  Put16(b, 26, uint16_t(s.type.size()));
  Put16(b, 28, uint16_t(s.comment.size()));
  AppendText(b, s.name);
  AppendText(b, s.type);
  AppendText(b, s.comment);
  // The flag alone decides whether the 16 bytes are there: a guid given without the flag is
  // dropped, and the flag without a guid yields zeros. A guid of another length is written as it
  // is.
  if (s.flags & QbIoKyr::kSymFlagTypeGuid) Append(b, s.guid.empty() ? Bytes(16, 0) : s.guid);
  if (s.flags & QbIoKyr::kSymFlagExtended) Append32(b, s.extended);
  // The length word comes last, since the texts and optional parts settle the size.
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

struct DatatypeSpec {
  std::string name;
  std::string type;
  std::string comment;
  uint32_t size = 2;
  uint32_t offs = 0;
  uint32_t adsType = 2;
  uint32_t flags = 0;
  std::vector<std::pair<uint32_t, uint32_t>> dims;
  std::vector<Bytes> subItems;
  std::vector<Bytes> methods;  // with flag 0x800
  Bytes guid;                  // with flag 0x80
};

// Serves both whole types and their members: a member is itself a complete entry, nested in its
// parent's subItems. The parts behind the 42 fixed bytes have no offsets of their own, so their
// order here is part of the format.
inline Bytes DatatypeEntry(const DatatypeSpec& s) {
  Bytes b(42);
  Put32(b, 16, s.size);
  Put32(b, 20, s.offs);
  Put32(b, 24, s.adsType);
  Put32(b, 28, s.flags);
  Put16(b, 32, uint16_t(s.name.size()));
  Put16(b, 34, uint16_t(s.type.size()));
  Put16(b, 36, uint16_t(s.comment.size()));
  Put16(b, 38, uint16_t(s.dims.size()));
  Put16(b, 40, uint16_t(s.subItems.size()));
  AppendText(b, s.name);
  AppendText(b, s.type);
  AppendText(b, s.comment);
  // Each dimension is a lower bound and an element count, not an upper bound: {5, 2} stands for
  // 5..6.
  for (auto [lower, count] : s.dims) {
    Append32(b, lower);
    Append32(b, count);
  }
  for (const Bytes& sub : s.subItems) Append(b, sub);
  if (s.flags & QbIoKyr::kDtFlagTypeGuid) Append(b, s.guid.empty() ? Bytes(16, 0) : s.guid);
  // The 16-bit method count exists only under this flag; methods given without it are left out.
  if (s.flags & QbIoKyr::kDtFlagMethods) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, uint16_t(s.methods.size()));
    for (const Bytes& m : s.methods) Append(b, m);
  }
  // Set after everything is appended, so that the length also spans the nested members and
  // methods.
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

// A method with parameterFlags.size() parameters of 48 bytes each.
inline Bytes MethodEntry(const std::string& name, uint32_t returnAdsType = 0,
                         const std::vector<uint32_t>& parameterFlags = {}) {
  Bytes b(56);
  Put32(b, 12, 4);
  Put32(b, 16, 4);
  Put32(b, 40, returnAdsType);
  Put16(b, 48, uint16_t(name.size()));
  Put16(b, 54, uint16_t(parameterFlags.size()));
  AppendText(b, name);
  AppendText(b, "");
  AppendText(b, "");
  // Each parameter carries its own length, 48, in its first word, as the entries around it do.
  for (uint32_t flags : parameterFlags) {
    Bytes p(48);
    Put32(p, 0, 48);
    Put32(p, 4, 4);
    Put32(p, 8, 4);
    Put32(p, 16, flags);
    Append(b, p);
  }
  Put32(b, 0, uint32_t(b.size()));
  return b;
}

// Collects the entries back to back and keeps each count in step with its bytes. The order of the
// Add calls is the order in the download.
struct Tables {
  uint32_t symbolCount = 0;
  Bytes symbols;
  uint32_t datatypeCount = 0;
  Bytes datatypes;
  void Add(const SymbolSpec& s) {
    Append(symbols, SymbolEntry(s));
    ++symbolCount;
  }
  void Add(const DatatypeSpec& d) {
    Append(datatypes, DatatypeEntry(d));
    ++datatypeCount;
  }
};

// The 0xF00D request: six words, the tables, the extension.
inline Bytes SymbolDownload(const Tables& t, uint32_t dynamicEntries = 0, uint32_t flags = 0,
                            const Bytes& extension = {}) {
  // The header gives counts and byte lengths for both tables but no length for the extension; that
  // is simply what the request holds behind them.
  Bytes b(24);
  Put32(b, 0, t.symbolCount);
  Put32(b, 4, uint32_t(t.symbols.size()));
  Put32(b, 8, t.datatypeCount);
  Put32(b, 12, uint32_t(t.datatypes.size()));
  Put32(b, 16, dynamicEntries);
  Put32(b, 20, flags);
  Append(b, t.symbols);
  Append(b, t.datatypes);
  Append(b, extension);
  return b;
}

// The 0xF01C request with the 64-byte header.
inline Bytes NewSymbolData(const Tables& t, uint32_t dynamicEntries = 0, uint32_t headerFlags = 0) {
  Bytes b(64);
  b[0] = 3;
  Put16(b, 2, 64);
  Put32(b, 4, t.symbolCount);
  Put32(b, 8, uint32_t(t.symbols.size()));
  Put32(b, 12, t.datatypeCount);
  Put32(b, 16, uint32_t(t.datatypes.size()));
  Put32(b, 20, dynamicEntries);
  Put32(b, 28, headerFlags);
  Append(b, t.symbols);
  Append(b, t.datatypes);
  return b;
}

// Answers 0xFFFFFFFF both when the group is not served and when it is served without a result
// being set, so a test cannot mistake either for success.
inline uint32_t Write(QbIoKyr::AdsSymbolTables& tables, uint32_t group, const Bytes& request) {
  uint32_t result = 0xFFFFFFFF;
  if (!tables.ServeWrite(group, uint32_t(request.size()), request.data(), &result)) return 0xFFFFFFFF;
  return result;
}

// The texts an AdsSymbolTables logs.
struct LogCapture {
  std::vector<std::pair<uint32_t, std::string>> lines;
  static void Hook(void* context, uint32_t level, const char* text) {
    static_cast<LogCapture*>(context)->lines.emplace_back(level, text);
  }
  // Registers this object's address as the hook's context, so the capture must stay where it is
  // while the tables may log.
  void Attach(QbIoKyr::AdsSymbolTables& tables) { tables.SetLog(&Hook, this); }
  bool Has(const std::string& text) const {
    for (const auto& [level, line] : lines)
      if (line == text && level == 20) return true;
    return false;
  }
};

}  // namespace adstabletest
