/*
 * Looks up symbols, datatypes, methods and sub-items by name with one shared binary search that
 * ignores case. LowerBound finds a position, and the function that asked compares the key there
 * once more to tell a match from a mere neighbour. This depends on arrays sorted in the order of
 * that same comparison. Results point into the caller's tables, so they last no longer than those
 * do, and null stands for no match.
 */
#include "ads/AdsSymbolData.h"

#include <cstring>

#include "ads/AdsEntries.h"

namespace QbIoKyr {
namespace {

// First index whose key does not sort below name (binary search; tables
// that were not sorted find only what happens to lie in order).
template <typename NameOf, typename Compare>
uint32_t LowerBound(uint32_t count, NameOf nameOf, Compare compareKeyTo) {
  // Keys before low sort below name, and those from high on do not. With 5 keys and a name equal
  // to key 3, mid goes 2, 4, 3 and the answer is 3. When every key sorts below name the answer is
  // count, so callers must test the index before using it.
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (compareKeyTo(nameOf(mid)) > 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

const DatatypeRecord* FindRecordN(const SymbolData* data, const char* name, size_t length) {
  if (!data || !name || data->nDatatypes == 0) return nullptr;
  const DatatypeRecord* index = data->datatypeIndex;
  auto nameOf = [index](uint32_t i) { return DatatypeName(index[i].entry); };
  const uint32_t i = LowerBound(data->nDatatypes, nameOf,
                                [name, length](const char* n) { return CompareNameNoCaseN(name, length, n); });
  if (i < data->nDatatypes && CompareNameNoCaseN(name, length, nameOf(i)) == 0) return &index[i];
  return nullptr;
}

// Callers must pass a non-null data and name, as neither is checked here.
const SymbolRecord* FindSymbolN(const SymbolData* data, const char* name, size_t length) {
  const SymbolRecord* index = data->pSymbolArray;
  auto nameOf = [index](uint32_t i) { return SymbolName(index[i].entry); };
  const uint32_t i = LowerBound(data->nSymbolArray, nameOf,
                                [name, length](const char* n) { return CompareNameNoCaseN(name, length, n); });
  if (i < data->nSymbolArray && CompareNameNoCaseN(name, length, nameOf(i)) == 0) return &index[i];
  return nullptr;
}

bool IsSeparator(char c) { return c == '.' || c == '[' || c == '^' || c == '#' || c == '<'; }

}  // namespace

const DatatypeRecord* FindDatatypeRecordIn(const SymbolData* data, const char* name) {
  return name ? FindRecordN(data, name, std::strlen(name)) : nullptr;
}

const uint8_t* FindDatatypeIn(const SymbolData* data, const char* name) {
  const DatatypeRecord* record = FindDatatypeRecordIn(data, name);
  return record ? record->entry : nullptr;
}

const DatatypeRecord* FindDatatypeRecordInN(const SymbolData* data, const char* name, size_t length) {
  return FindRecordN(data, name, length);
}

const SymbolRecord* FindSymbolRecordInN(const SymbolData* data, const char* name, size_t length) {
  if (!data || !name || data->nSymbolArray == 0) return nullptr;
  return FindSymbolN(data, name, length);
}

const uint8_t* FindDatatypeInN(const SymbolData* data, const char* name, size_t length) {
  const DatatypeRecord* record = FindRecordN(data, name, length);
  return record ? record->entry : nullptr;
}

const SymbolRecord* FindSymbolRecordIn(const SymbolData* data, const char* name, bool prefix) {
  if (!data || !name || data->nSymbolArray == 0) return nullptr;
  const size_t length = std::strlen(name);
  if (const SymbolRecord* record = FindSymbolN(data, name, length)) return record;
  if (!prefix) return nullptr;
  // The shortest part goes first: Main.fb[2].x tries Main, then Main.fb, then Main.fb[2], so an
  // outer symbol wins over a longer match.
  for (size_t end = 0; end < length; ++end) {
    if (!IsSeparator(name[end])) continue;
    // A leading separator would leave an empty name to search for.
    if (end == 0) continue;
    if (const SymbolRecord* record = FindSymbolN(data, name, end)) return record;
  }
  return nullptr;
}

// A count of 0 needs no check of its own: the search answers 0, the index test fails and no entry
// is read.
const uint8_t* FindMethodN(const uint8_t* const* methods, uint32_t count, const char* name, size_t length) {
  if (!methods || !name) return nullptr;
  auto nameOf = [methods](uint32_t i) { return MethodName(methods[i]); };
  const uint32_t i =
      LowerBound(count, nameOf, [name, length](const char* n) { return CompareNameNoCaseN(name, length, n); });
  if (i < count && CompareNameNoCaseN(name, length, nameOf(i)) == 0) return methods[i];
  return nullptr;
}

const uint8_t* FindSubItem(const uint8_t* const* subItems, uint32_t count, const char* name) {
  if (!subItems || !name) return nullptr;
  auto nameOf = [subItems](uint32_t i) { return DatatypeName(subItems[i]); };
  const uint32_t i = LowerBound(count, nameOf, [name](const char* n) { return CompareNamesNoCase(name, n); });
  if (i < count && CompareNamesNoCase(name, nameOf(i)) == 0) return subItems[i];
  return nullptr;
}

}  // namespace QbIoKyr
