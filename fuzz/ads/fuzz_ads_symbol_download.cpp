// Arbitrary bytes as a symbol download: byte 0 picks the write (even:
// 0xF00D, odd: 0xF01C) and whether a table is installed first; the rest is
// the request. Whatever is installed afterwards is looked up and walked, so
// every index and walker runs over what the checks let through.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ads/AdsEntries.h"
#include "ads/AdsSymbolTables.h"
#include "ads/AdsTypeNames.h"

using namespace QbIoKyr;

namespace {

void WalkDatatype(const uint8_t* e, uint32_t depth) {
  volatile uint32_t sink = 0;
  sink = sink + DatatypeSize(e) + DatatypeArrayDims(e);
  for (uint32_t i = 0; i < DatatypeArrayDims(e); ++i)
    if (const uint8_t* d = DatatypeArrayDimension(e, i)) sink = sink + AdsLoad32(d + 4);
  if (depth < 4)
    for (uint32_t i = 0; i < DatatypeSubItemCount(e); ++i)
      if (const uint8_t* sub = DatatypeSubItem(e, i)) WalkDatatype(sub, depth + 1);
  for (uint32_t i = 0; i < DatatypeMethodCount(e) && i < 64; ++i)
    if (const uint8_t* m = DatatypeMethod(e, i)) {
      MethodParameterLayout layout;
      if (layout.Init(m, nullptr, 0) == 0) sink = sink + layout.parameterCount;
    }
  for (uint32_t i = 0; i < DatatypeAttributeCount(e) && i < 64; ++i)
    if (const uint8_t* a = DatatypeAttribute(e, i)) sink = sink + a[0];
  for (uint32_t i = 0; i < DatatypeEnumCount(e) && i < 64; ++i)
    if (const uint8_t* v = DatatypeEnumValue(e, i)) sink = sink + v[0];
  for (uint32_t i = 0; i < 4; ++i)
    if (const uint8_t* r = DatatypeRenameRecord(e, i)) sink = sink + r[4];
  if (const uint8_t* g = DatatypeTypeGuid(e)) sink = sink + g[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  AdsSymbolTables tables;
  if (data[0] & 2) {
    // A small installed table first, so that failures must leave it.
    uint8_t request[24] = {};
    uint32_t result = 0;
    tables.ServeWrite(kAdsGroupSymbolDownload, sizeof request, request, &result);
  }
  std::vector<uint8_t> request(data + 1, data + size);
  const uint32_t group = (data[0] & 1) ? kAdsGroupNewSymbolData : kAdsGroupSymbolDownload;
  // Dynamic entry counts up to the bound are legal and would make each run
  // allocate up to 1.2 GB for pool 0: keep those small, leave the ones
  // beyond the bound (refused before anything is sized) as they are.
  const size_t at = group == kAdsGroupNewSymbolData ? 20 : 16;
  if (request.size() >= at + 4) {
    uint32_t n;
    std::memcpy(&n, request.data() + at, 4);
    if (n > 4096 && n <= kMaxDynamicEntries) n &= 0xFFF;
    std::memcpy(request.data() + at, &n, 4);
  }
  uint32_t result = 0;
  tables.ServeWrite(group, uint32_t(request.size()), request.data(), &result);
  const SymbolData* table = tables.Installed();
  if (!table) return 0;
  for (uint32_t i = 0; i < table->nDatatypes; ++i) WalkDatatype(table->datatypeIndex[i].entry, 0);
  for (uint32_t i = 0; i < table->nSymbolArray; ++i) {
    const uint8_t* s = table->pSymbolArray[i].entry;
    volatile uint32_t sink = SymbolExtendedFlags(s) + SymbolAttributeCount(s);
    if (const uint8_t* a = SymbolAttribute(s, 0)) sink = sink + a[0];
    if (const uint8_t* r = SymbolRenameRecord(s, 0)) sink = sink + r[4];
    (void)tables.FindSymbol(SymbolName(s), nullptr, true);
    (void)GetTypeSize(SymbolTypeName(s), table);
    uint32_t open = 0;
    (void)GetArrayByteSize(SymbolTypeName(s), table, &open);
  }
  return 0;
}
