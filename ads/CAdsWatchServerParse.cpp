// The symbol path parser of CAdsWatchServerR0: a path text becomes a static
// handle, or a chain of dynamic entries whose head's handle the client gets.
//
// The path is never written to: names are compared up to the next delimiter
// in place, and the few type names a path carries in angle brackets are
// copied out. Each step checks its bounds: at most 18 entries per chain
// (the online-change scratch area), 16 dimensions per array step, 64 steps
// per alias walk, 8 redirects per request; index products are 64-bit and
// stay within the type's size.
#include <cstdio>
#include <cstring>

#include "ads/AdsBitAddress.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/AdsEntries.h"
#include "ads/AdsTypeNames.h"
#include "framework/module/MemoryWrappers.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {
namespace {

// The limit holds for a path that arrives without a closing NUL and has to be copied into the
// table's path buffer. The test is length >= 500, so the longest such path has 499 characters and
// leaves a byte for the NUL.
constexpr uint32_t kMaxPathBytes = 500;
// Counted in passes of the loop in GetHandleByName: the path given is the first pass, and a
// redirect met in the eighth pass ends the request with handle 0.
constexpr uint32_t kMaxRedirects = 8;
// Used for two bounds: the entries made in one pass over a path (NewParseEntry) and the nesting of
// AdsParseSymbol calls.
constexpr uint32_t kMaxChainEntries = kOnlineChangeScratchEntries;
// Type names come from the table and may refer to each other in a circle, so walks over them are
// counted and not trusted to end by themselves.
constexpr uint32_t kMaxAliasSteps = 64;
constexpr uint32_t kMaxArrayDims = 16;
// This group and the next stand for memory reached through a pointer or a reference. Its address
// is not known while parsing, so entries in these groups start at offset 0 and their offsets count
// from the start of the target.
constexpr uint32_t kGroupPointerTarget = 0xF014;
constexpr uint32_t kGroupReferenceTarget = 0xF016;
constexpr uint32_t kDtSubItemsHidden = 0x02000000;
// The item flags below are read straight from a sub-item's flags and also travel as the itemFlags
// argument of the steps. A symbol has flags of its own, which GetHandleByName translates into
// these before parsing starts.
constexpr uint32_t kItemReference = 0x4;
constexpr uint32_t kItemMethodDeref = 0x8;
constexpr uint32_t kItemBitValues = 0x20;
constexpr uint32_t kItemProperty = 0x40;
constexpr uint32_t kItemInterface = 0x400;
constexpr uint32_t kItemAnySize = 0x100000;
// The trailing blank belongs to the prefix: skipping sizeof - 1 characters lands on the first
// letter of the target type, so "REFERENCE TO INT" gives "INT".
constexpr char kReferencePrefix[] = "REFERENCE TO ";
constexpr char kPointerPrefix[] = "POINTER TO ";

// ParseFail fills the %s of these messages with the path being parsed unless the caller hands it
// another text.
const char* const kNoUnusedHandles = "CAdsWatchServerR0::AdsParseSymbol no more unused handles!";
const char* const kNoHandles = "CAdsWatchServerR0::AdsParseSymbol no more handles!";
const char* const kDimensionsTooHigh = "CAdsWatchServerR0::AdsParseSymbol('%s') array dimensions to high!";
const char* const kInvalidIndex = "CAdsWatchServerR0::AdsParseSymbol('%s') invalid index!";
const char* const kInvalidArrayIndex = "CAdsWatchServerR0::AdsParseSymbol('%s') invalid array index!";

// Only characters that open a next step count. A closing ']' or '>' is not among them, as the step
// that read the opening one consumes it.
bool IsDelimiter(char c) { return c == '.' || c == '[' || c == '^' || c == '#' || c == '<'; }

// Gives 0 when the text starts with a delimiter or is empty.
size_t NameLength(const char* text) {
  size_t n = 0;
  while (text[n] && !IsDelimiter(text[n])) ++n;
  return n;
}

// The first n characters of name and path agree (ASCII case-blind).
bool SharesPrefix(const char* name, const char* path, size_t n) {
  // A name shorter than n fails at its NUL, so the loop does not read past its end. The path must
  // have at least n characters, which the caller ensures by taking n from a prefix of it.
  for (size_t k = 0; k < n; ++k) {
    char a = name[k], b = path[k];
    if (a == '\0') return false;
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Case matters here, unlike in the comparison of symbol and member names: the type prefixes are
// expected exactly as written in the constants.
bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// An index in its canonical "%lld" form: what printing the value gives
// again, so "03", "+3" and " 3" are refused.
bool ReadIndex(const char*& cursor, int64_t* value) {
  // sscanf alone would accept blanks, signs and leading zeros. Printing the value and comparing it
  // with the text refuses those: "03" reads as 3, prints as "3" and differs in the first
  // character. The cursor moves only on success. For "2-5]" the scan stops at '-', which leaves
  // the range sign for the caller.
  long long v = 0;
  int consumed = 0;
  if (std::sscanf(cursor, "%lld%n", &v, &consumed) != 1) return false;
  // The longest value, -9223372036854775808, takes 20 characters and the NUL, so 24 bytes hold any
  // result.
  char printed[24];
  const int length = std::snprintf(printed, sizeof printed, "%lld", v);
  if (length <= 0 || std::strncmp(cursor, printed, size_t(length)) != 0) return false;
  cursor += length;
  *value = v;
  return true;
}

// The element type of an array type name "ARRAY [..] OF T": T.
const char* ElementTypeName(const char* arrayTypeName) {
  const char* last = nullptr;
  // Walks inwards as long as an array follows: "ARRAY [0..1] OF ARRAY [0..2] OF INT" ends at
  // "INT". The break keeps "ARRAY [0..1] OF POINTER TO ARRAY [0..2] OF INT" at its pointer type
  // instead of running into the pointer's target. A name without " OF " is returned unchanged.
  for (const char* p = std::strstr(arrayTypeName, " OF "); p; p = std::strstr(p + 1, " OF ")) {
    last = p;
    if (!StartsWith(p + 4, "ARRAY")) break;
  }
  return last ? last + 4 : arrayTypeName;
}

// The name an entry had at version (its rename records, in order: the
// first whose version is above the one asked for; version 0 the first
// record), or its current name. Records: {u32 version, bit 31 = another
// follows; u16 name length; name; NUL}.
template <typename RecordAt>
const char* NameAtVersion(const char* current, int32_t version, RecordAt recordAt) {
  // With records of versions 3 and 7, version 5 skips the first (3 is not above 5) and takes the
  // name in the second; version 7 finds none above it and gets the current name. The loop bound
  // ends the walk even if the continuation bit never clears.
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint8_t* record = recordAt(i);
    if (!record) break;
    const uint32_t word = AdsLoad32(record);
    // The name starts behind the 4 bytes of version word and the 2 bytes of length. The result
    // points into the record, so it lives as long as the table does.
    if (version == 0 || (word & 0x7FFFFFFFu) > uint32_t(version)) return reinterpret_cast<const char*>(record + 6);
    if (!(word & 0x80000000u)) break;
  }
  return current;
}

}  // namespace

// A negative version asks for current names and uses the table's own lookup. Any other version
// compares the name each symbol had then, which needs a linear scan; the first match in index
// order wins.
const SymbolRecord* CAdsWatchServerR0::FindSymbolByName(const SymbolData* data, const char* name, size_t length,
                                                        int32_t version) const {
  if (version < 0) return FindSymbolRecordInN(data, name, length);
  if (!data) return nullptr;
  // Older names: a scan in index order.
  for (uint32_t i = 0; i < data->nSymbolArray; ++i) {
    const uint8_t* e = data->pSymbolArray[i].entry;
    const char* symbolName = SymbolName(e);
    // The extended flags are read only when the symbol says it has them; a symbol without rename
    // records is compared by its current name.
    if ((SymbolFlags(e) & kSymFlagExtended) && (SymbolExtendedFlags(e) & kSymExtRenames))
      symbolName = NameAtVersion(symbolName, version, [e](uint32_t k) { return SymbolRenameRecord(e, k); });
    if (CompareNameNoCaseN(name, length, symbolName) == 0) return &data->pSymbolArray[i];
  }
  return nullptr;
}

// Returns the first sub-item that matches and stores its index in position, which stays untouched
// when nothing matches. Version -1 compares current names; from 0 on, a renamed member is compared
// by the name it had at that version.
const uint8_t* CAdsWatchServerR0::FindSubItemByName(const uint8_t* type, const char* name, size_t length,
                                                    uint16_t* position, int32_t version) const {
  const uint16_t subItems = DatatypeSubItemCount(type);
  for (uint16_t k = 0; k < subItems; ++k) {
    const uint8_t* sub = DatatypeSubItem(type, k);
    // A sub-item that cannot be read ends the search, since the ones behind it are reached through
    // it or lie beyond the same bound.
    if (!sub) break;
    const char* subName = DatatypeName(sub);
    if (version >= 0 && (DatatypeFlags(sub) & kDtFlagRenames))
      subName = NameAtVersion(subName, version, [sub](uint32_t i) { return DatatypeRenameRecord(sub, i); });
    if (CompareNameNoCaseN(name, length, subName) == 0) {
      if (position) *position = k;
      return sub;
    }
  }
  return nullptr;
}

// State of one pass over one path, handed by reference through all steps. GetHandleByName makes a
// new one for every redirect, so the counters and flags below start afresh; LookupMemberPath uses
// one of its own.
struct CAdsWatchServerR0::ParseContext {
  SymbolData* data;
  const char* path;
  uint32_t* result;
  SymbolRecord* symbol;  // the record the path starts at
  int32_t version = -1;
  // The entry whose handle the next entry made takes (rebinding), none:
  // the free list.
  AdsDynSymbolArrayEntry* recycle = nullptr;
  // Counts requests for entries and is not lowered when a chain is released, so it bounds the work
  // of the pass as well as the length of the chain.
  uint32_t entries = 0;
  // Current nesting of AdsParseSymbol, taken back by its DepthScope on return.
  uint32_t depth = 0;
  // Set by MemberStep together with a null result: the path was not wrong but has to be parsed
  // again from redirectText.
  bool redirected = false;
  // Holds the name taken by the latest TakeCast and is overwritten by the next one. A step that
  // parses on behind the cast therefore copies the name first.
  char castName[256] = {};
};

namespace {
// Entries behind a dereference take the recycle entry's next element.
struct DerefRecycle {
  // Refers to the context's own field, so the steps called while this object lives see the changed
  // value.
  AdsDynSymbolArrayEntry*& recycle;
  AdsDynSymbolArrayEntry* saved;
  // While a path is rebound, the new chain must take the old chain's handles entry by entry.
  // Moving to pDeRef for the part behind the dereference and back at the end of the scope keeps
  // both chains aligned, whichever of head and target is made first. Without a recycle entry, or
  // when the old chain ends here, the part behind takes entries from the free list.
  explicit DerefRecycle(AdsDynSymbolArrayEntry*& r) : recycle(r), saved(r) { recycle = r ? r->pDeRef : nullptr; }
  ~DerefRecycle() { recycle = saved; }
};
}  // namespace

bool CAdsWatchServerR0::IsBitAddressedGroup(uint32_t group, uint32_t offset) { return IsBitAddress(group, offset); }

// Stores the code if the caller wants one and logs if there is a message. A null message reports
// the code alone. A later failure overwrites the code of an earlier one.
void CAdsWatchServerR0::ParseFail(ParseContext& context, uint32_t code, const char* message, const char* argument) {
  if (context.result) *context.result = code;
  if (message) Log(kAdsLogError, message, argument ? argument : context.path);
}

// With followAliases, a record without dimensions and sub-items is replaced by the record its type
// name leads to, step by step. The walk ends at the last record that still qualifies, so a known
// name never gives null because of an unknown alias target.
const DatatypeRecord* CAdsWatchServerR0::FindDataTypeByName(const char* name, const SymbolData* data,
                                                            bool followAliases) const {
  const DatatypeRecord* record = FindDatatypeRecordIn(data, name);
  for (uint32_t step = 0; followAliases && record && step < kMaxAliasSteps; ++step) {
    const uint8_t* e = record->entry;
    if (DatatypeArrayDims(e) != 0 || DatatypeSubItemCount(e) != 0 || DatatypeAdsType(e) == 0) break;
    const DatatypeRecord* next = FindDatatypeRecordIn(data, DatatypeTypeName(e));
    // A record naming itself would loop, and a target of another size is no plain alias of the
    // value; in both cases the record reached so far is the answer.
    if (!next || next == record || DatatypeSize(next->entry) != DatatypeSize(e)) break;
    record = next;
  }
  return record;
}

// Follows type names until one begins with the prefix, and changes *typeName only on success. An
// alias whose type name is "POINTER TO INT" gives that text, from which callers skip the prefix to
// get "INT". A name that has the prefix already needs no record. Structures and arrays end the
// search, as they are no pointer or reference themselves.
bool CAdsWatchServerR0::ResolveTypeAlias(const SymbolData* data, const char* prefix, const char** typeName) const {
  const char* name = *typeName;
  for (uint32_t step = 0; step < kMaxAliasSteps; ++step) {
    if (StartsWith(name, prefix)) {
      *typeName = name;
      return true;
    }
    const DatatypeRecord* record = FindDatatypeRecordIn(data, name);
    if (!record || DatatypeSubItemCount(record->entry) != 0 || DatatypeArrayDims(record->entry) != 0) return false;
    name = DatatypeTypeName(record->entry);
  }
  // A cycle of aliases names no type.
  return false;
}

// Takes an entry, clears it and gives it its address and one reference, which the caller must give
// back through ReleaseChain if a later step fails. symbol is null for entries behind a
// dereference; the address is still derived from context.symbol, so that must be set before the
// first call. On failure the result code is set here and callers need only pass the null on.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::NewParseEntry(ParseContext& context, SymbolRecord* symbol,
                                                         uint32_t group, uint32_t offset, const char* failure) {
  // Counted before an entry is taken, so a request over the limit leaves the table untouched.
  if (++context.entries > kMaxChainEntries) {
    ParseFail(context, kAdsErrorNoMoreHandles, failure, nullptr);
    return nullptr;
  }
  AdsDynSymbolArrayEntry* entry = nullptr;
  if (context.recycle) {
    // The entry of the same handle in this table, when it is free.
    AdsDynSymbolArrayEntry* same = DynEntryByHandle(context.recycle->handle, context.data);
    // The slot must be unreferenced and also linked in the free list, which shows by a predecessor
    // or by being the list's head. If it is not, the request fails below and does not fall back to
    // another slot: an entry under a different handle would be of no use to the client that holds
    // the old one.
    if (same && same->refCnt == 0 && (same->prev || context.data->freeHead == same))
      entry = TakeDynEntry(context.data, same);
  } else {
    entry = TakeDynEntry(context.data);
  }
  if (!entry) {
    ParseFail(context, kAdsErrorNoMoreHandles, failure, nullptr);
    return nullptr;
  }
  // The handle belongs to the slot and not to its content, so it is carried over the clearing.
  const uint32_t handle = entry->handle;
  std::memset(entry, 0, sizeof *entry);
  entry->handle = handle;
  entry->refCnt = 1;
  // CheckDerivedGroup compares the wanted address with the symbol's own and splits it into a base
  // offset and an offset within the symbol.
  AdsParseContext address;
  address.symbolGroup = SymbolIndexGroup(context.symbol->entry);
  address.symbolOffset = SymbolIndexOffset(context.symbol->entry);
  CheckDerivedGroup(address, group, offset);
  entry->iGroup = address.indexGroup;
  // In group 0xF019 the offset is kept whole as it was passed in and pidOffs stays 0; in other
  // groups the two parts are stored separately.
  entry->iOffs = address.indexGroup == 0xF019 ? offset : address.baseOffset;
  entry->pidOffs = address.indexGroup == 0xF019 ? 0 : address.offsetInSymbol;
  entry->pSym = symbol;
  NoteDynEntryUse(context.data);
  return entry;
}

// Accepts null, so that callers can release a part of a chain they may not have built.
void CAdsWatchServerR0::ReleaseChain(ParseContext& context, AdsDynSymbolArrayEntry* head) {
  if (head) ReleaseDynamicHandle(head->handle, context.data);
}

// Returns a static handle when the path is a symbol's whole name, a dynamic one for a reference or
// for a path into a symbol, and 0 on failure. Not every failure writes *result, so callers preset
// it, as RebindDynamicSymbols does with kAdsErrorSymbolNotFound. With data null the installed
// table is searched. recycle is the old entry whose handles the new chain must take.
uint32_t CAdsWatchServerR0::GetHandleByName(const char* path, uint32_t length, uint32_t* result, SymbolData* data,
                                            uint32_t noShare, int32_t version, AdsDynSymbolArrayEntry* recycle) {
  if (!data) data = symbolTables_.Installed();
  if (!data || !path || length == 0 || data->nSymbolArray == 0 || !data->pSymbolArray) return 0;
  // The table's own version (or a table without one) means the current names.
  if (data->symbolVersion == 0 || uint32_t(version) == data->symbolVersion) version = -1;
  // A local copy, because the next pass clears redirectText before it parses while its path must
  // stay readable.
  char redirect[sizeof data->redirectText];
  for (uint32_t redirects = 0;; ++redirects) {
    // The length may count a closing NUL or not. "Main.a" with length 6 is copied and terminated;
    // with length 7 it is used in place and the length cut to 6. Either way the path ends in a NUL
    // afterwards, on which the string functions of the steps rely.
    if (path[length - 1] != '\0') {
      if (length >= kMaxPathBytes) return 0;
      // The path may already be the buffer itself, then there is nothing to copy; memmove also
      // allows for one that overlaps it.
      if (path != data->pathBuffer) std::memmove(data->pathBuffer, path, length);
      data->pathBuffer[length] = '\0';
      path = data->pathBuffer;
    } else {
      length = uint32_t(strnlen(path, length));
      if (length == 0) return 0;
    }
    // The symbol is not known yet; it is set before the first entry is made.
    ParseContext context{data, path, result, nullptr};
    context.version = version;
    context.recycle = recycle;
    AdsDynSymbolArrayEntry* head = nullptr;
    // The whole path is tried first, since a symbol's name may itself contain dots. This also lets
    // the prefix search below stop short of the full length.
    SymbolRecord* symbol = const_cast<SymbolRecord*>(FindSymbolByName(data, path, length, version));
    if (symbol) {
      const uint8_t* entry = symbol->entry;
      const char* typeName = SymbolTypeName(entry);
      // A plain symbol needs no entry, its static handle is enough. So does one flagged as a
      // reference whose type name does not lead to "REFERENCE TO".
      if (!(SymbolFlags(entry) & kSymFlagReference) || !ResolveTypeAlias(data, kReferencePrefix, &typeName))
        return symbol->handle;
      // The whole name of a reference: the reference and its target.
      context.symbol = symbol;
      // The name behind the prefix; it may be an alias, hence the lookup that follows aliases.
      // Without a record the size comes from the type name alone.
      const char* target = typeName + sizeof kReferencePrefix - 1;
      const DatatypeRecord* targetRecord = FindDataTypeByName(target, data, true);
      head = NewParseEntry(context, symbol, SymbolIndexGroup(entry), SymbolIndexOffset(entry), kNoUnusedHandles);
      if (!head) return 0;
      head->size = SymbolSize(entry);
      head->pDType = targetRecord ? targetRecord->entry : nullptr;
      // The head has already taken its slot, so from here the recycle entry is the old chain's
      // second element.
      DerefRecycle behind(context.recycle);
      if (AdsDynSymbolArrayEntry* deref =
              NewParseEntry(context, symbol, kGroupReferenceTarget, 0, nullptr)) {
        deref->size = targetRecord ? DatatypeSize(targetRecord->entry) : GetTypeSizeByName(target);
        deref->pDType = head->pDType;
        head->pDeRef = deref;
      }
    } else {
      // The longest usable prefix: up to a delimiter, each one tried.
      size_t prefix = 0;
      // Prefixes are tried from the shortest on, and the first that names a symbol is taken. For
      // "Main.fb.x" these are "Main" and then "Main.fb". prefix ends on a delimiter, which makes
      // path + prefix the rest that the steps expect. The search fails when no delimiter is left.
      while (!symbol) {
        while (prefix < length && !IsDelimiter(path[prefix])) ++prefix;
        if (prefix >= length) return 0;
        symbol = const_cast<SymbolRecord*>(FindSymbolByName(data, path, prefix, version));
        if (!symbol) ++prefix;
      }
      // Without this flag the shortest match stands even if a longer symbol name would fit the
      // path too.
      if (data->keptFlags & kKeptFlagPrefixRefinement) {
        // A later symbol whose whole name is the next longer prefix wins,
        // as long as the symbols still share the current prefix.
        for (uint32_t i = uint32_t(symbol - data->pSymbolArray) + 1; i < data->nSymbolArray; ++i) {
          // The next longer prefix is worked out anew for each symbol, because a match moves
          // prefix forward. With "Main" found and the path "Main.fb.x", a later symbol "Main.fb"
          // takes over and leaves ".x" as the rest.
          size_t next = prefix + 1;
          while (next < length && !IsDelimiter(path[next])) ++next;
          if (next >= length) break;
          const char* name = SymbolName(data->pSymbolArray[i].entry);
          // Ends the scan at the first symbol outside the shared prefix, so the refinement finds
          // what lies directly behind the match in the array and not a symbol further on.
          if (!SharesPrefix(name, path, prefix)) break;
          if (CompareNameNoCaseN(path, next, name) == 0) {
            symbol = &data->pSymbolArray[i];
            prefix = next;
          }
        }
      }
      context.symbol = symbol;
      // Cleared so that a text from an earlier request cannot be taken for a redirect of this one.
      data->redirectText[0] = '\0';
      const uint8_t* entry = symbol->entry;
      const uint32_t symbolFlags = SymbolFlags(entry);
      // The steps test the flags of type items. The symbol's own bits differ from those, so the
      // three that steer parsing are translated here.
      const uint32_t itemFlags = ((symbolFlags & kSymFlagReference) ? kItemReference : 0) |
                                 ((symbolFlags & kSymFlagInterfacePointer) ? kItemInterface : 0) |
                                 ((symbolFlags & kSymFlagMethodDeref) ? kItemMethodDeref : 0);
      head = AdsParseSymbol(context, symbol, SymbolTypeName(entry), itemFlags, path + prefix, SymbolIndexGroup(entry),
                            SymbolIndexOffset(entry));
      if (!head) {
        // A null head has two meanings: a failure, or a static member whose new path MemberStep
        // has written to redirectText.
        if (!context.redirected) return 0;
        if (redirects + 1 >= kMaxRedirects) return 0;
        const size_t redirectLength = strnlen(data->redirectText, sizeof data->redirectText);
        std::memcpy(redirect, data->redirectText, redirectLength + 1);
        path = redirect;
        // The NUL is counted in, so the next pass takes the branch for terminated paths and reads
        // the local copy in place.
        length = uint32_t(redirectLength + 1);
        continue;
      }
    }
    // Length without the NUL. RebindDynamicSymbols later compares it with the length of the path
    // it rebuilds from the entry.
    head->symNameLength = length;
    // The new head is built first because the tree compares entries, not texts. If an equal one
    // exists, it gets one more reference and the new chain goes back. Rebinding passes noShare, as
    // it needs an entry of its own under the old handle.
    if (!noShare)
      if (AdsDynSymbolArrayEntry* existing = DynTreeFind(symbol->dynEntryTree, *head)) {
        ++existing->refCnt;
        ReleaseChain(context, head);
        return existing->handle;
      }
    DynTreeInsert(&symbol->dynEntryTree, head);
    return head->handle;
  }
}

// Dispatcher of the recursion. rest begins with the delimiter of the next step; typeName, group
// and offset describe the value reached so far. The steps call back here with what follows, and
// the result is the head of the finished chain or null. A null without a result code means the
// text fits no step for this type.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::AdsParseSymbol(ParseContext& context, SymbolRecord* symbol,
                                                          const char* typeName, uint32_t itemFlags, const char* rest,
                                                          uint32_t group, uint32_t offset) {
  if (++context.depth > kMaxChainEntries) {
    ParseFail(context, kAdsErrorNoMoreHandles, kNoUnusedHandles, nullptr);
    return nullptr;
  }
  // A destructor lowers the count, so every return below is covered.
  struct DepthScope {
    uint32_t& depth;
    ~DepthScope() { --depth; }
  } scope{context.depth};
  // Tested before the delimiter, because a reference is followed without a sign of its own in the
  // path: "ref.x" means x of the target.
  if (itemFlags & kItemReference) return ReferenceStep(context, symbol, typeName, rest, group, offset);
  if (rest[0] == '^') return PointerStep(context, symbol, typeName, rest, group, offset);
  if (rest[0] == '#') return MethodStep(context, symbol, typeName, itemFlags, rest, group, offset, false);
  // A property called through a symbol that dereferences for methods. Properties of an ordinary
  // structure or block go through MemberStep.
  if (rest[0] == '.' && (itemFlags & kItemMethodDeref))
    return PropertyStep(context, symbol, typeName, itemFlags, rest, group, offset, false);
  const DatatypeRecord* record = FindDataTypeByName(typeName, context.data, true);
  if (!record || (DatatypeFlags(record->entry) & kDtSubItemsHidden)) return nullptr;
  // The record's name is tested as well: one named "POINTER TO .." is not indexed here even when
  // it has dimensions.
  if (rest[0] == '[' && DatatypeArrayDims(record->entry) != 0 && !StartsWith(DatatypeName(record->entry), kPointerPrefix))
    return ArrayStep(context, symbol, *record, itemFlags, rest, group, offset);
  if (rest[0] == '.' && DatatypeSubItemCount(record->entry) != 0)
    return MemberStep(context, symbol, *record, itemFlags, rest, group, offset);
  return nullptr;
}

// A type name in single angle brackets at text: copied out and skipped.
const char* CAdsWatchServerR0::TakeCast(ParseContext& context, const char*& text, const char* otherwise) {
  // "<<" opens an interface cast and is left to TakeInterfaceCast. For "<ST_A>.x" the result is
  // "ST_A" and text moves to ".x". An unclosed name, or one that does not fit with its NUL, leaves
  // text where it was and gives the default name.
  if (text[0] != '<' || text[1] == '<') return otherwise;
  const char* end = std::strchr(text, '>');
  if (!end || size_t(end - text - 1) >= sizeof context.castName) return otherwise;
  std::memcpy(context.castName, text + 1, size_t(end - text - 1));
  context.castName[end - text - 1] = '\0';
  text = end + 1;
  return context.castName;
}

// Builds the chain from its end: first the target with all that follows, then the entry of the
// reference itself. A path that fails behind the reference thus costs no head entry.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::ReferenceStep(ParseContext& context, SymbolRecord* symbol,
                                                         const char* typeName, const char* rest, uint32_t group,
                                                         uint32_t offset) {
  const char* name = typeName;
  if (!ResolveTypeAlias(context.data, kReferencePrefix, &name)) return nullptr;
  const DatatypeRecord* referenceRecord = FindDatatypeRecordIn(context.data, name);
  // A copy, since a cast further along the path reuses the context's buffer while this name is
  // still being parsed.
  char target[256];
  std::snprintf(target, sizeof target, "%s", TakeCast(context, rest, name + sizeof kReferencePrefix - 1));
  AdsDynSymbolArrayEntry* deref;
  {
    // The braces matter: the recycle entry must be back at the old head when the new head is made
    // below.
    DerefRecycle behind(context.recycle);
    // No symbol and offset 0: the target's place is found through the reference at access time, so
    // what follows is addressed relative to its start.
    deref = AdsParseSymbol(context, nullptr, target, 0, rest, kGroupReferenceTarget, 0);
  }
  if (!deref) {
    if (context.result && *context.result == kAdsErrorSymbolNotFound) *context.result = kAdsErrorSymbolNotFound;
    return nullptr;
  }
  AdsDynSymbolArrayEntry* head = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
  if (!head) {
    ReleaseChain(context, deref);
    return nullptr;
  }
  // The size of the reference itself, not of its target, which the entry behind it describes.
  head->size = 8;
  head->pDeRef = deref;
  head->pDType = referenceRecord ? referenceRecord->entry : nullptr;
  return head;
}

// Like ReferenceStep, but the path names the step with '^'. "p^" gets one entry for the whole
// target, "p^.x" parses on relative to the target; in both cases the pointer's own entry is put in
// front afterwards.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::PointerStep(ParseContext& context, SymbolRecord* symbol,
                                                       const char* typeName, const char* rest, uint32_t group,
                                                       uint32_t offset) {
  const char* name = typeName;
  if (!ResolveTypeAlias(context.data, kPointerPrefix, &name)) return nullptr;
  const DatatypeRecord* pointerRecord = FindDatatypeRecordIn(context.data, name);
  const char* after = rest + 1;
  char target[256];
  std::snprintf(target, sizeof target, "%s", TakeCast(context, after, name + sizeof kPointerPrefix - 1));
  AdsDynSymbolArrayEntry* deref;
  // Each branch has its own DerefRecycle, so the recycle entry is restored before the pointer's
  // entry is made.
  if (*after) {
    DerefRecycle behind(context.recycle);
    deref = AdsParseSymbol(context, nullptr, target, 0, after, kGroupPointerTarget, 0);
    if (!deref) return nullptr;
  } else {
    DerefRecycle behind(context.recycle);
    deref = NewParseEntry(context, nullptr, kGroupPointerTarget, 0, kNoUnusedHandles);
    if (!deref) return nullptr;
    const DatatypeRecord* targetRecord = FindDatatypeRecordIn(context.data, target);
    deref->size = targetRecord ? DatatypeSize(targetRecord->entry) : GetTypeSizeByName(target);
    deref->pDType = targetRecord ? targetRecord->entry : nullptr;
  }
  AdsDynSymbolArrayEntry* head = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
  if (!head) {
    ReleaseChain(context, deref);
    return nullptr;
  }
  head->size = 8;
  head->pDType = pointerRecord ? pointerRecord->entry : nullptr;
  head->pDeRef = deref;
  return head;
}

// Turns a byte address into the address of its bit 0, in place. An address that already is a bit
// address stays as it is. The offset is 64-bit because the factor 8 can carry it past 32 bits; the
// caller checks that before it narrows.
bool CAdsWatchServerR0::BitAddress(ParseContext& context, uint32_t* group, uint64_t* offset) {
  if (IsBitAddressedGroup(*group, uint32_t(*offset))) return true;
  const uint32_t g = *group;
  // In these areas the bit group follows the byte group directly: group 0xF020 offset 3 becomes
  // group 0xF021 offset 24.
  if (g == 0xF020 || g == 0xF030 || g == 0x4020 || g == 0x4030 || g == 0x4040) {
    *group = g + 1;
    *offset *= 8;
  } else if (g == kGroupPointerTarget || g == kGroupReferenceTarget) {
    *group = g == kGroupPointerTarget ? 0xF01A : 0xF01B;
    *offset *= 8;
  } else {
    // An area of an object id from its byte's bit 0; a byte whose bit
    // offset passes the area's 24 bits has none.
    uint32_t bitGroup, bitOffset;
    // Lower groups have no bit form known here and are refused, as is an offset that does not fit.
    if (g < 0x100000 || *offset > 0xFFFFFFFFu || !BitAddressOf(g, uint32_t(*offset), 0, &bitGroup, &bitOffset)) {
      ParseFail(context, kAdsErrorInvalidGroup, kInvalidIndex, nullptr);
      return false;
    }
    *offset = bitOffset;
  }
  return true;
}

// Handles "[i,j]" with all indices, a range "[i-k]" in the last dimension, fewer indices for a
// sub-array, and an index starting with T. The address of the first element meant is worked out,
// then either the rest is parsed from there or an entry is made.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::ArrayStep(ParseContext& context, SymbolRecord* symbol,
                                                     const DatatypeRecord& type, uint32_t itemFlags, const char* rest,
                                                     uint32_t group, uint32_t offset) {
  const uint8_t* t = type.entry;
  const uint32_t dims = DatatypeArrayDims(t);
  if (itemFlags & kItemAnySize) return AnySizeArrayStep(context, symbol, type, itemFlags, rest, group, offset);
  // Tested before the indices are read, as this text is no number.
  if ((rest[1] == 'T' || rest[1] == 't') && dims == 1) {
    // Oversampling: every element of the array in turn, the text up to
    // "]" being ignored.
    const char* close = std::strchr(rest, ']');
    if (!close) return nullptr;
    const uint32_t count = AdsLoad32(DatatypeArrayDimension(t, 0) + 4);
    // The type's size covers the whole array: 40 bytes and 10 elements give 4. A count of 0 would
    // divide by zero and leaves the size whole.
    uint32_t elementSize = count ? DatatypeSize(t) / count : DatatypeSize(t);
    if (DatatypeFlags(t) & kItemBitValues) elementSize = (elementSize + 7) / 8;
    const char* elementType = DatatypeTypeName(t);
    AdsDynSymbolArrayEntry* entry;
    if (close[1]) {
      entry = AdsParseSymbol(context, symbol, elementType, 0, close + 1, group, offset);
      if (!entry) return nullptr;
    } else {
      entry = NewParseEntry(context, symbol, group, offset, kNoHandles);
      if (!entry) return nullptr;
      entry->size = elementSize;
      if (IsBitAddressedGroup(entry->iGroup, entry->iOffs)) entry->flags |= kDynFlagBit;
      const DatatypeRecord* element = FindDatatypeRecordIn(context.data, elementType);
      entry->pDType = element ? element->entry : t;
    }
    // The entry keeps the address of the first element; element count and element size go side by
    // side into kindData, on the entry made here or on the head the rest of the path returned.
    std::memcpy(entry->kindData, &count, 4);
    std::memcpy(entry->kindData + 4, &elementSize, 4);
    return entry;
  }
  if (dims > kMaxArrayDims) {
    ParseFail(context, kAdsErrorInvalidArrayIndex, kDimensionsTooHigh, nullptr);
    return nullptr;
  }
  uint32_t indices[kMaxArrayDims];
  uint32_t given = 0;
  int64_t range = -1;
  const char* cursor = rest + 1;
  const char* subArrayType = nullptr;
  for (uint32_t d = 0; d < dims; ++d) {
    int64_t value;
    if (!ReadIndex(cursor, &value)) return nullptr;
    const uint8_t* dimension = DatatypeArrayDimension(t, d);
    const uint32_t lower = AdsLoad32(dimension);
    // Indices are kept relative to the lower bound in unsigned arithmetic, which also works for
    // negative bounds: lower -5 and index -5 give 0. With lower 1, index 0 wraps to 0xFFFFFFFF and
    // is caught by the comparison with the count below.
    indices[given++] = uint32_t(uint64_t(value) - lower);
    const bool last = d + 1 == dims;
    // A range is allowed in the last dimension and must end the path, since a value behind several
    // elements at once has no single address. "[2-5]" gives range 3, which stands for four
    // elements.
    if (last && *cursor == '-') {
      ++cursor;
      int64_t second;
      if (!ReadIndex(cursor, &second) || cursor[0] != ']' || cursor[1] != '\0') return nullptr;
      if (second < value) {
        ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
        return nullptr;
      }
      range = second - value;
    }
    const char expected = last ? ']' : ',';
    if (*cursor == expected) {
      ++cursor;
      // One blank after the comma is accepted, as in "[1, 2]"; more make ReadIndex fail.
      if (expected == ',' && *cursor == ' ') ++cursor;
      continue;
    }
    // Fewer indices than dimensions: a sub-array, which ends the path.
    if (cursor[0] != ']' || cursor[1] != '\0') return nullptr;
    ++cursor;
    // The sub-array's type is cut out of the array's own name. For "ARRAY [0..1] OF ARRAY [0..2]
    // OF INT" and one index, the scan passes the first '[' and finds "OF ARRAY" behind it, giving
    // "ARRAY [0..2] OF INT". A name that lists its dimensions in one bracket has no such part and
    // is refused.
    const char* name = DatatypeName(t);
    uint32_t marks = 0;
    while (*name && marks < given)
      if (*name++ == '[' || name[-1] == ',') ++marks;
    const char* of = std::strstr(name, "OF ARRAY");
    if (!of) return nullptr;
    subArrayType = of + 3;
    break;
  }
  const bool bits = DatatypeFlags(t) & kItemBitValues;
  uint64_t running = DatatypeSize(t);
  // Divides the size by the dimensions that have an index; what remains is the size of the part
  // addressed. For 2 x 3 elements of 4 bytes (24 in all), one index leaves 12 and two leave 4. A
  // count of 0 is skipped here and refused at the index check.
  for (uint32_t d = 0; d < given; ++d) {
    const uint32_t count = AdsLoad32(DatatypeArrayDimension(t, d) + 4);
    if (count) running /= count;
  }
  const uint64_t elementUnits = running;  // bits for bit-valued types
  uint64_t address = offset;
  uint32_t addressGroup = group;
  // Bit-valued elements are counted in bits at a bit address: always in a
  // group that already is one, else when they are no whole bytes.
  const bool bitAddress = bits && ((elementUnits % 8) != 0 || IsBitAddressedGroup(group, offset));
  if (bitAddress && !BitAddress(context, &addressGroup, &address)) return nullptr;
  // Bit-valued elements that fill whole bytes at a byte address are counted in bytes from here on,
  // so step and address have the same unit.
  uint64_t step = bits && !bitAddress ? running / 8 : running;
  const uint64_t stepUnit = step;
  uint64_t add = 0;
  // From the last dimension to the first, as the last index varies fastest. For 2 x 3 elements of
  // 4 bytes, "[1,2]" from zero bounds adds 2 * 4 = 8, then 1 * 12, together 20.
  for (uint32_t d = given; d-- > 0;) {
    const uint32_t count = AdsLoad32(DatatypeArrayDimension(t, d) + 4);
    // With a range the upper end is tested too, in the last given dimension; the address uses the
    // lower end.
    const uint64_t top = d + 1 == given && range >= 0 ? uint64_t(indices[d]) + uint64_t(range) : indices[d];
    if (indices[d] >= count || top >= count) {
      ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
      return nullptr;
    }
    add += uint64_t(indices[d]) * step;
    step *= count;
  }
  if (bitAddress) {
    // The element's bit address, in the form of the array's (the bit moves
    // into the group where the group carries it).
    uint32_t elementGroup, elementOffset;
    // The conversion to bits may have carried the offset past 32 bits, and AdvanceBitAddress takes
    // 32, so this is tested first.
    if (address > 0xFFFFFFFFull ||
        !AdvanceBitAddress(addressGroup, uint32_t(address), add, &elementGroup, &elementOffset)) {
      ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
      return nullptr;
    }
    addressGroup = elementGroup;
    address = elementOffset;
  } else {
    address += add;
  }
  if (address > 0xFFFFFFFFull) {
    ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
    return nullptr;
  }
  // For a sub-array the type is a piece of the array's name; a record exists for it only if the
  // table holds that spelling, hence the fallback to the array's own type below.
  const char* elementType = subArrayType ? subArrayType : DatatypeTypeName(t);
  if (*cursor) {
    // The flag for arrays of any size belongs to this array and must not reach an array inside its
    // elements.
    return AdsParseSymbol(context, symbol, elementType, itemFlags & ~kItemAnySize, cursor, addressGroup,
                          uint32_t(address));
  }
  AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, addressGroup, uint32_t(address), kNoHandles);
  if (!entry) return nullptr;
  uint64_t bytes = bits ? (elementUnits + 7) / 8 : stepUnit;
  // Bits of all elements are summed before rounding up: ten elements of one bit take (10 + 7) / 8
  // = 2 bytes, whereas rounding each one would give 10.
  if (range >= 0) bytes = bits ? (elementUnits * uint64_t(range + 1) + 7) / 8 : bytes * uint64_t(range + 1);
  entry->size = uint32_t(bytes);
  if (IsBitAddressedGroup(entry->iGroup, entry->iOffs)) entry->flags |= kDynFlagBit;
  const DatatypeRecord* element = FindDatatypeRecordIn(context.data, elementType);
  // Without a record of its own, the element is described by the array's type; the size set above
  // is still the element's.
  entry->pDType = element ? element->entry : t;
  return entry;
}

// Indexes an array whose extent is known only at run time, reached through a pointer member with a
// length member. Indices in dimensions of any size cannot be checked or multiplied out here, so
// they are stored in the entry; only the fixed dimensions behind them go into the address.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::AnySizeArrayStep(ParseContext& context, SymbolRecord* symbol,
                                                            const DatatypeRecord& type, uint32_t itemFlags,
                                                            const char* rest, uint32_t group, uint32_t offset) {
  constexpr uint32_t kMaxDims = 4, kMaxAnySize = 3;
  struct Dim {
    uint32_t lower, count;
    bool any;
  } dims[kMaxDims];
  const uint8_t* t = type.entry;
  const uint32_t own = DatatypeArrayDims(t);
  if (own > kMaxDims) {
    ParseFail(context, kAdsErrorInvalidArrayIndex, kDimensionsTooHigh, nullptr);
    return nullptr;
  }
  uint32_t n = 0;
  for (uint32_t d = 0; d < own; ++d, ++n) {
    const uint8_t* dimension = DatatypeArrayDimension(t, d);
    // The first dimension counts as open whatever its count says, the others when their count is
    // 0.
    dims[n] = {AdsLoad32(dimension), AdsLoad32(dimension + 4), d == 0 || AdsLoad32(dimension + 4) == 0};
  }
  // Arrays of arrays of any size: their dimensions are appended.
  const char* elementType = DatatypeTypeName(t);
  for (uint32_t step = 0; step < kMaxAliasSteps; ++step) {
    bool fixedFurther = false;
    // Arrays inside the element are appended only while every dimension behind the first is open.
    // Once a fixed one follows, the element type stays as it is and an inner array is left to the
    // normal steps.
    for (uint32_t i = 1; i < n; ++i) fixedFurther |= !dims[i].any;
    if (fixedFurther) break;
    const DatatypeRecord* element = FindDataTypeByName(elementType, context.data, true);
    if (!element || DatatypeArrayDims(element->entry) == 0 ||
        AdsLoad32(DatatypeArrayDimension(element->entry, 0) + 4) != 0)
      break;
    for (uint32_t d = 0; d < DatatypeArrayDims(element->entry); ++d) {
      if (n == kMaxDims) {
        ParseFail(context, kAdsErrorInvalidArrayIndex, kDimensionsTooHigh, nullptr);
        return nullptr;
      }
      const uint8_t* dimension = DatatypeArrayDimension(element->entry, d);
      dims[n++] = {AdsLoad32(dimension), AdsLoad32(dimension + 4), AdsLoad32(dimension + 4) == 0};
    }
    elementType = DatatypeTypeName(element->entry);
  }
  // lastAny splits the dimensions: those behind it are fixed and lie contiguously within one
  // slice.
  uint32_t anyCount = 0, lastAny = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (dims[i].any) {
      ++anyCount;
      lastAny = i;
    }
  // The limit comes from the entry: kindData has room for three indices before the element size at
  // byte 12, and the count has two flag bits.
  if (anyCount > kMaxAnySize) {
    ParseFail(context, kAdsErrorInvalidArrayIndex,
              "CAdsWatchServerR0::AdsParseSymbol('%s') anysize array to much dimensions!", nullptr);
    return nullptr;
  }
  // Bytes of one slice: the element size times the fixed dimensions behind the last open one. The
  // divisions below bring it down again for each fixed dimension that gets an index.
  uint64_t running = GetTypeSize(elementType, context.data);
  for (uint32_t i = lastAny + 1; i < n; ++i) running *= dims[i].count;
  // Indices: the type's own dimensions as usual, then the appended ones.
  uint32_t indices[kMaxDims];
  uint32_t given = 0;
  const char* cursor = rest + 1;
  for (uint32_t d = 0; d < own; ++d) {
    int64_t value;
    if (!ReadIndex(cursor, &value)) return nullptr;
    indices[given++] = uint32_t(uint64_t(value) - dims[d].lower);
    const char expected = d + 1 == own ? ']' : ',';
    if (*cursor != expected) return nullptr;
    ++cursor;
    if (expected == ',' && *cursor == ' ') ++cursor;
  }
  // Indices of appended dimensions may be left out, so the loop also ends at the end of the path.
  // They may come in brackets of their own or after a comma.
  for (uint32_t d = own; d < n && *cursor; ++d) {
    if (*cursor == '[') ++cursor;
    int64_t value;
    if (!ReadIndex(cursor, &value)) return nullptr;
    indices[given++] = uint32_t(uint64_t(value) - dims[d].lower);
    if (cursor[0] == ',' && cursor[1] == ' ')
      cursor += 2;
    else if (*cursor)
      ++cursor;
  }
  // 0xFFFFFFFF marks an open dimension without an index. The slots are filled in the order of the
  // open dimensions, not by their position among all dimensions.
  uint32_t anyIndex[kMaxAnySize] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t anySlot = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!dims[i].any) continue;
    if (i < given) anyIndex[anySlot] = indices[i];
    ++anySlot;
  }
  // Take an open dimension followed by a fixed one of 3 and elements of 4 bytes: the slice is 12
  // bytes. "[5,2]" with zero bounds stores 5 as open index, brings the size down to 4 and adds 2 *
  // 4 = 8 to the offset.
  for (uint32_t i = 0; i < given; ++i)
    if (!dims[i].any && dims[i].count) running /= dims[i].count;
  // The fixed dimensions behind the last one of any size address the
  // element inside the slice.
  uint64_t step = running, add = 0;
  // Stops behind the last open dimension: these indices have a known count and can be checked and
  // added now.
  for (uint32_t i = given; i-- > lastAny + 1;) {
    if (indices[i] >= dims[i].count) {
      ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
      return nullptr;
    }
    add += uint64_t(indices[i]) * step;
    step *= dims[i].count;
  }
  const uint64_t address = uint64_t(offset) + add;
  if (address > 0xFFFFFFFFull || running > 0xFFFFFFFFull) {
    ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
    return nullptr;
  }
  // Layout of the entry's data: three open indices in bytes 0 to 11, the element size at 12, and
  // the number of open dimensions in flag bits 9 and 10. The size passed the 32-bit check above,
  // so narrowing it loses nothing.
  auto mark = [&](AdsDynSymbolArrayEntry* e) {
    std::memcpy(e->kindData, anyIndex, sizeof anyIndex);
    const uint32_t elementSize = uint32_t(running);
    std::memcpy(e->kindData + 12, &elementSize, 4);
    e->flags = (e->flags & ~0x600u) | (anyCount << 9);
  };
  if (*cursor) {
    AdsDynSymbolArrayEntry* r =
        AdsParseSymbol(context, symbol, elementType, itemFlags & ~kItemAnySize, cursor, group, uint32_t(address));
    if (!r) return nullptr;
    // The rest of the path may have led through another array of any size. The marks of both
    // cannot be kept for one chain, so the whole chain is given back and the path refused.
    for (const AdsDynSymbolArrayEntry* e = r; e; e = e->pDeRef)
      if (e->flags & 0x600) {
        ReleaseChain(context, r);
        ParseFail(context, kAdsErrorDoubleAnySize,
                  "CAdsWatchServerR0::AdsParseSymbol('%s') double anysize array detected!", nullptr);
        return nullptr;
      }
    mark(r);
    return r;
  }
  AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, group, uint32_t(address), kNoHandles);
  if (!entry) return nullptr;
  entry->size = uint32_t(running);
  mark(entry);
  const DatatypeRecord* element = FindDatatypeRecordIn(context.data, elementType);
  entry->pDType = element ? element->entry : t;
  return entry;
}

// Reads ".name" and, in the same step, an index, a reference or a '^' directly behind it, because
// the member's own record carries the dimensions and flags for these. position ends up in the
// entry as the member's index within its type.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::MemberStep(ParseContext& context, SymbolRecord* symbol,
                                                      const DatatypeRecord& type, uint32_t itemFlags,
                                                      const char* rest, uint32_t group, uint32_t offset) {
  const uint8_t* t = type.entry;
  const char* name = rest + 1;
  const size_t nameLength = NameLength(name);
  const uint16_t subItems = DatatypeSubItemCount(t);
  uint16_t position = 0;
  // The version applies to member names too, so a client with an older symbol version may use a
  // name the member had then.
  const uint8_t* s = FindSubItemByName(t, name, nameLength, &position, context.version);
  if (!s) return nullptr;
  const char* after = name + nameLength;
  const uint32_t sFlags = DatatypeFlags(s);
  if (sFlags & kDtFlagStatic) {
    // A static member lives with its owner: the path is tried again as
    // owner.member and the rest.
    const char* owner = DatatypeName(t);
    for (uint32_t i = 0; i < DatatypeAttributeCount(s); ++i) {
      const uint8_t* attribute = DatatypeAttribute(s, i);
      if (attribute && std::strcmp(reinterpret_cast<const char*>(attribute + 2), "QbDataItemOwner") == 0) {
        // An attribute starts with its name's length; the name begins at byte 2 and ends with a
        // NUL, and the value follows. For this name of 15 characters the value starts at byte 2 +
        // 15 + 1 = 18.
        owner = reinterpret_cast<const char*>(attribute + 2 + attribute[0] + 1);
        break;
      }
    }
    const int written = std::snprintf(context.data->redirectText, sizeof context.data->redirectText, "%s.%s%s",
                                      owner, DatatypeName(s), after);
    // snprintf returns the length it would have needed. A path cut short could name something
    // else, so it is dropped and not followed.
    if (written < 0 || size_t(written) >= sizeof context.data->redirectText) {
      context.data->redirectText[0] = '\0';
      if (context.result) *context.result = kAdsErrorInvalidValue;
      return nullptr;
    }
    // No code is stored: GetHandleByName sees the flag and starts over with the new path.
    // LookupMemberPath does not follow redirects and treats the null as not found.
    context.redirected = true;
    return nullptr;
  }
  if (sFlags & kItemProperty) {
    // A property member: its getter and setter are the owner's methods;
    // text behind it goes on behind a reference.
    AdsDynSymbolArrayEntry* deref = nullptr;
    // The part behind is parsed first, as in the other dereferencing steps; from here to the
    // accessor lookup it must be released on failure.
    if (*after) {
      DerefRecycle behind(context.recycle);
      deref = AdsParseSymbol(context, nullptr, DatatypeTypeName(s), sFlags & ~kItemProperty, after,
                             kGroupReferenceTarget, 0);
      if (!deref) {
        ParseFail(context, kAdsErrorSymbolNotFound, "CAdsWatchServerR0::AdsParseSymbol('%s') method symbol not found!",
                  nullptr);
        return nullptr;
      }
    }
    char accessor[sizeof context.castName];
    const size_t length = DatatypeNameLength(s);
    const uint8_t* getter = nullptr;
    const uint8_t* setter = nullptr;
    // Five characters of prefix, the name and its NUL have to fit. A longer name leaves both
    // methods null and ends in the error below.
    if (length + 6 <= sizeof accessor) {
      std::memcpy(accessor, "__get", 5);
      std::memcpy(accessor + 5, DatatypeName(s), length + 1);
      // hide is false here, since names beginning with "__" are otherwise refused by
      // FindMethodByName.
      getter = FindMethodByName(type, accessor, length + 5, false);
      // Changes "__get" to "__set" with one character. One of the two methods is enough, so a
      // property may be read-only or write-only.
      accessor[2] = 's';
      setter = FindMethodByName(type, accessor, length + 5, false);
    }
    if (!getter && !setter) {
      ReleaseChain(context, deref);
      ParseFail(context, kAdsErrorNotSupported, "CAdsWatchServerR0::AdsParseSymbol no getter or setter found!",
                nullptr);
      return nullptr;
    }
    AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
    if (!entry) {
      ReleaseChain(context, deref);
      return nullptr;
    }
    entry->size = DatatypeSize(s);
    entry->flags |= kDynFlagInvoke | kDynFlagProperty;
    entry->pDType = s;
    entry->pMethod = getter;
    // pMethod holds the getter, so the setter's pointer is stored in kindData. Either may be null,
    // but not both.
    std::memcpy(entry->kindData, &setter, sizeof setter);
    entry->pDeRef = deref;
    entry->itemCount = 1;
    entry->itemIndex = position;
    if (sFlags & kDtFlagMethodDeref) {
      entry->flags |= kDynFlagOwnerMethodDeref;
      if (!(itemFlags & kItemProperty)) entry->flags |= kDynFlagMethodDeref;
    }
    return entry;
  }
  // Starts as the size of the whole member and shrinks to that of one element if an index follows.
  // For bit-valued members it counts bits.
  uint64_t running = DatatypeSize(s);
  uint64_t base = offset, bitAdd = 0;
  const char* typeName = DatatypeTypeName(s);
  const uint32_t sDims = DatatypeArrayDims(s);
  if (sDims != 0 && after[0] == '[' && !StartsWith(typeName, kPointerPrefix)) {
    if (sDims > kMaxArrayDims) {
      ParseFail(context, kAdsErrorInvalidArrayIndex, kDimensionsTooHigh, nullptr);
      return nullptr;
    }
    uint32_t indices[kMaxArrayDims];
    const char* cursor = after + 1;
    for (uint32_t d = 0; d < sDims; ++d) {
      int64_t value;
      if (!ReadIndex(cursor, &value)) return nullptr;
      // Relative to the lower bound and unsigned: an index just below the bound wraps to a large
      // number and fails the check against the count.
      indices[d] = uint32_t(uint64_t(value) - AdsLoad32(DatatypeArrayDimension(s, d)));
      const char expected = d + 1 == sDims ? ']' : ',';
      if (*cursor != expected) return nullptr;
      ++cursor;
      if (expected == ',' && *cursor == ' ') ++cursor;
      const uint32_t count = AdsLoad32(DatatypeArrayDimension(s, d) + 4);
      // A count of 0 would divide by zero; it is skipped here and refused in the next loop, where
      // no index is below 0.
      if (count) running /= count;
    }
    uint64_t step = running, add = 0;
    // The same order as in ArrayStep, last index fastest. Unlike there, a member's array needs all
    // its indices and takes no range.
    for (uint32_t d = sDims; d-- > 0;) {
      const uint32_t count = AdsLoad32(DatatypeArrayDimension(s, d) + 4);
      if (indices[d] >= count) {
        ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
        return nullptr;
      }
      add += uint64_t(indices[d]) * step;
      step *= count;
    }
    // The elements of a bit-valued member count bits from its bit offset.
    if (sFlags & kItemBitValues)
      bitAdd = add;
    else
      base += add;
    // Points into the member's type name, at the element type. That the pointer has moved is how
    // the end of this method knows that an element, not the member, was addressed.
    typeName = ElementTypeName(typeName);
    after = cursor;
  }
  AdsDynSymbolArrayEntry* deref = nullptr;
  const char* resolved = typeName;
  // A reference gets its target entry even when the path ends here, so that reading the member
  // gives the value referred to.
  if ((sFlags & kItemReference) && ResolveTypeAlias(context.data, kReferencePrefix, &resolved)) {
    char target[256];
    std::snprintf(target, sizeof target, "%s", TakeCast(context, after, resolved + sizeof kReferencePrefix - 1));
    DerefRecycle behind(context.recycle);
    if (*after) {
      deref = AdsParseSymbol(context, nullptr, target, 0, after, kGroupReferenceTarget, 0);
      if (!deref) return nullptr;
      // The recursion has consumed the rest. Moving to the end makes the code below build this
      // member's own entry in front of the target's chain.
      after += std::strlen(after);
    } else {
      deref = NewParseEntry(context, nullptr, kGroupReferenceTarget, 0, kNoUnusedHandles);
      if (!deref) return nullptr;
      deref->size = GetTypeSize(target, context.data);
    }
  } else if (!(sFlags & kItemReference) && after[0] == '^' &&
             ResolveTypeAlias(context.data, kPointerPrefix, &resolved)) {
    ++after;
    char target[256];
    std::snprintf(target, sizeof target, "%s", TakeCast(context, after, resolved + sizeof kPointerPrefix - 1));
    // A pointer to an array of any size: its length member, named by the
    // member's "QbArrayLengthIs" attribute.
    AdsDynSymbolArrayEntry* lengthEntry = nullptr;
    // The number of elements is kept in a sibling member, so a second entry is made for that
    // value. Without it the array could not be bounded, and the path is refused.
    if (sFlags & kItemAnySize) {
      const uint8_t* lengthMember = nullptr;
      uint16_t lengthPosition = 0;
      for (uint32_t i = 0; i < DatatypeAttributeCount(s) && !lengthMember; ++i) {
        const uint8_t* attribute = DatatypeAttribute(s, i);
        if (!attribute || CompareNamesNoCase(reinterpret_cast<const char*>(attribute + 2), "QbArrayLengthIs") != 0)
          continue;
        const char* value = reinterpret_cast<const char*>(attribute + 2 + attribute[0] + 1);
        // The attribute's value is the name of a member of the same type t, found under the same
        // version rules as any other member.
        lengthMember = FindSubItemByName(t, value, std::strlen(value), &lengthPosition, context.version);
      }
      // The length entry is outside the chain of the old entry. Clearing the recycle entry for
      // this one call makes it take a free slot and leaves the old handle to the member's own
      // entry.
      AdsDynSymbolArrayEntry* saved = context.recycle;
      context.recycle = nullptr;
      if (lengthMember)
        lengthEntry = NewParseEntry(context, symbol, group, uint32_t(offset + DatatypeOffs(lengthMember)),
                                    kNoUnusedHandles);
      context.recycle = saved;
      if (!lengthEntry) {
        if (!lengthMember) ParseFail(context, kAdsErrorNoMoreHandles, kNoUnusedHandles, nullptr);
        return nullptr;
      }
      lengthEntry->size = DatatypeSize(lengthMember);
      lengthEntry->pDType = lengthMember;
      lengthEntry->itemCount = 1;
    }
    DerefRecycle behind(context.recycle);
    if (*after) {
      // The flag sends ArrayStep on to AnySizeArrayStep when an index follows.
      deref = AdsParseSymbol(context, nullptr, target, lengthEntry ? kItemAnySize : 0, after, kGroupPointerTarget, 0);
      if (!deref) {
        ReleaseChain(context, lengthEntry);
        return nullptr;
      }
      after += std::strlen(after);
    } else {
      deref = NewParseEntry(context, nullptr, kGroupPointerTarget, 0, kNoUnusedHandles);
      if (!deref) {
        ReleaseChain(context, lengthEntry);
        return nullptr;
      }
      deref->size = GetTypeSize(target, context.data);
      if (lengthEntry) {
        // Filled with the number of open dimensions of the target. The whole array is meant here,
        // so no index is known for any of them.
        uint32_t open = 0;
        const uint32_t elementBytes = GetArrayByteSize(target, context.data, &open);
        if (open >= 3) {
          ReleaseChain(context, lengthEntry);
          ReleaseChain(context, deref);
          ParseFail(context, kAdsErrorInvalidArrayIndex,
                    "CAdsWatchServerR0::AdsParseSymbol('%s') anysize array to much dimensions!", nullptr);
          return nullptr;
        }
        // Replaces the size from the type, which cannot include the open dimensions.
        deref->size = elementBytes;
        const uint32_t none = 0xFFFFFFFF;
        // Same layout as the marks AnySizeArrayStep sets: 0xFFFFFFFF for an index not given, the
        // element size at byte 12, the number of dimensions in the flags from bit 9.
        for (uint32_t k = 0; k < open; ++k) std::memcpy(deref->kindData + 4 * k, &none, 4);
        std::memcpy(deref->kindData + 12, &elementBytes, 4);
        deref->flags |= open << 9;
      }
    }
    // The length hangs on the target's entry, not on the pointer's, as it describes the extent of
    // the target.
    if (lengthEntry) deref->pLength = lengthEntry;
  } else if (after[0] == '#') {
    // The method belongs to the member's type and is called on the member, so the step gets the
    // member's address.
    return MethodStep(context, symbol, typeName, sFlags, after, group, uint32_t(base + DatatypeOffs(s)), true);
  } else if (after[0] == '.' && (sFlags & kDtFlagMethodDeref) && !(itemFlags & kItemProperty)) {
    return PropertyStep(context, symbol, typeName, sFlags, after, group, uint32_t(base + DatatypeOffs(s)), true);
  }
  // (A bit-valued member's offset counts bits: its address is made below.)
  const uint64_t memberOffset = base + DatatypeOffs(s);
  // Bit-valued members are left out because their offset is in bits and is converted further down
  // with checks of its own.
  if (!(sFlags & kItemBitValues) && memberOffset > 0xFFFFFFFFull) {
    ReleaseChain(context, deref);
    ParseFail(context, kAdsErrorInvalidArrayIndex, kInvalidArrayIndex, nullptr);
    return nullptr;
  }
  if (*after) {
    // A bit-valued member (an array of bits) goes on from its bit address:
    // its offset counts bits from the item's address.
    uint32_t nextGroup = group, nextOffset = uint32_t(memberOffset);
    if (sFlags & kItemBitValues) {
      AdsParseContext address;
      address.indexGroup = group;
      address.indexOffset = uint32_t(base);
      // The member's offset and the index within it are both in bits here, so they are added
      // before the conversion; base remains the byte address of the enclosing value.
      const uint64_t bitOffset = DatatypeOffs(s) + bitAdd;
      if (base > 0xFFFFFFFFull || bitOffset > 0xFFFFFFFFull || !ToBitAddress(address, uint32_t(bitOffset))) {
        ReleaseChain(context, deref);
        ParseFail(context, kAdsErrorInvalidGroup, kInvalidIndex, nullptr);
        return nullptr;
      }
      nextGroup = address.indexGroup;
      nextOffset = address.indexOffset;
    }
    AdsDynSymbolArrayEntry* r = AdsParseSymbol(context, symbol, typeName, sFlags, after, nextGroup, nextOffset);
    if (!r) return nullptr;
    if (r->itemCount) {
      // Folds the positions along the path into one number, the outermost member in the lowest
      // place. With 5 sub-items here, position 2 and an inner index of 3, the result is 5 * 3 + 2
      // = 17: 17 % 5 gives this member back, 17 / 5 the inner ones. itemCount grows by the same
      // factor, and 0 means the inner steps passed no member.
      r->itemIndex = uint64_t(subItems) * r->itemIndex + position;
      r->itemCount = uint64_t(subItems) * r->itemCount;
    } else {
      r->itemIndex = position;
      r->itemCount = 1;
    }
    return r;
  }
  uint32_t entryGroup = group;
  uint32_t entryOffset = uint32_t(memberOffset);
  bool bit = false;
  if (sFlags & kItemBitValues) {
    // The member's offset counts bits from the item's address.
    AdsParseContext address;
    address.indexGroup = group;
    address.indexOffset = uint32_t(base);
    // The same sum as for a path that goes on: offset of the member plus the indexed element, in
    // bits.
    const uint64_t bitOffset = DatatypeOffs(s) + bitAdd;
    if (bitOffset > 0xFFFFFFFFull || !ToBitAddress(address, uint32_t(bitOffset))) {
      ReleaseChain(context, deref);
      ParseFail(context, kAdsErrorInvalidGroup, kInvalidIndex, nullptr);
      return nullptr;
    }
    entryGroup = address.indexGroup;
    entryOffset = address.indexOffset;
    bit = true;
    // Sizes in an entry are bytes, so the bits are rounded up: 1 bit gives 1 byte, 9 bits give 2.
    running = (running + 7) / 8;
  }
  AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, entryGroup, entryOffset, kNoUnusedHandles);
  if (!entry) {
    ReleaseChain(context, deref);
    return nullptr;
  }
  entry->size = uint32_t(running);
  entry->itemIndex = position;
  entry->itemCount = 1;
  // An element of a member array is described by the element's type.
  const DatatypeRecord* element = typeName != DatatypeTypeName(s) ? FindDatatypeRecordIn(context.data, typeName) : nullptr;
  // Without an index, the member's own record describes the value; it knows more than its type
  // does, such as flags and attributes.
  entry->pDType = element ? element->entry : s;
  entry->pDeRef = deref;
  if (bit || IsBitAddressedGroup(entry->iGroup, entry->iOffs)) entry->flags |= kDynFlagBit;
  return entry;
}

// With hide set, names that begin with "__" are treated as absent, so a path cannot name a
// property's accessors directly. The property steps look those up themselves with hide false.
const uint8_t* CAdsWatchServerR0::FindMethodByName(const DatatypeRecord& record, const char* name, size_t length,
                                                  bool hide) const {
  if (hide && length >= 3 && name[0] == '_' && name[1] == '_') return nullptr;
  const uint8_t* e = record.entry;
  const uint32_t count = DatatypeMethodCount(e);
  // Types with a prepared method list are searched through it; for the others the methods are
  // compared one after the other in the type's record.
  if (record.methods) return FindMethodN(record.methods, count, name, length);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = DatatypeMethod(e, i);
    if (m && CompareNameNoCaseN(name, length, MethodName(m)) == 0) return m;
  }
  return nullptr;
}

namespace {

// Bytes a caller must supply: the sizes of all input parameters. The sum is 64-bit and capped, so
// large sizes cannot wrap round to a small, matching number.
uint32_t InputBytes(const uint8_t* method) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < MethodParameterCount(method); ++i)
    if (const uint8_t* p = MethodParameter(method, i))
      if (AdsLoad32(p + ParameterEntryField::kFlags) & kParamFlagInput) sum += AdsLoad32(p + ParameterEntryField::kSize);
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// Bytes a call gives back: the return value first, then the output parameters, capped in the same
// way.
uint32_t OutputBytes(const uint8_t* method) {
  uint64_t sum = AdsLoad32(method + MethodEntryField::kReturnSize);
  for (uint32_t i = 0; i < MethodParameterCount(method); ++i)
    if (const uint8_t* p = MethodParameter(method, i))
      if (AdsLoad32(p + ParameterEntryField::kFlags) & kParamFlagOutput) sum += AdsLoad32(p + ParameterEntryField::kSize);
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

// Expects a hex digit and does not check it; any character outside 0-9 and a-f is taken as an
// upper-case digit.
uint8_t HexValue(char c) {
  return uint8_t(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10);
}

}  // namespace

// Packs one or two methods and their argument bytes into one allocation. The hex text must supply
// exactly the input bytes of its method, otherwise null is returned, the same as when memory is
// short. The caller owns the block.
AdsNoteMethodBlock* CAdsWatchServerR0::BuildNoteMethodBlock(const uint8_t* first, const char* firstHex,
                                                            uint32_t firstPairs, const uint8_t* second,
                                                            const char* secondHex, uint32_t secondPairs) {
  if (!first || InputBytes(first) != firstPairs) return nullptr;
  if (second && InputBytes(second) != secondPairs) return nullptr;
  if (!second && secondPairs) return nullptr;
  // Calculated in 64 bits, as two 32-bit counts and the factor 2 could overflow 32.
  const uint64_t bytes = 2ull * (uint64_t(firstPairs) + secondPairs) + 32;
  auto* block = static_cast<AdsNoteMethodBlock*>(QbMemAllocateWrapper(bytes));
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  block->first = first;
  block->second = second;
  block->firstArgumentBytes = firstPairs;
  block->secondArgumentBytes = secondPairs;
  block->secondOutputBytes = second ? OutputBytes(second) : 0;
  uint8_t* out = block->arguments;
  // Two digits make one byte, the high half first: "1F" gives 1 << 4 | 15 = 31. The bytes of the
  // second method follow directly behind those of the first.
  for (uint32_t i = 0; i < firstPairs; ++i) *out++ = uint8_t(HexValue(firstHex[2 * i]) << 4 | HexValue(firstHex[2 * i + 1]));
  for (uint32_t i = 0; i < secondPairs; ++i)
    *out++ = uint8_t(HexValue(secondHex[2 * i]) << 4 | HexValue(secondHex[2 * i + 1]));
  return block;
}

// Has three outcomes: null without refused when there is no "<<", null with refused when there is
// one that cannot be used, and otherwise the type to call through. Callers must look at refused
// before they treat null as no cast.
const DatatypeRecord* CAdsWatchServerR0::TakeInterfaceCast(ParseContext& context, const char*& text,
                                                           uint32_t itemFlags, bool* refused) {
  *refused = false;
  if (text[0] != '<' || text[1] != '<') return nullptr;
  const char* end = std::strstr(text + 2, ">>");
  if (!end || size_t(end - text - 2) >= sizeof context.castName) {
    *refused = true;
    return nullptr;
  }
  char name[sizeof context.castName];
  std::memcpy(name, text + 2, size_t(end - text - 2));
  name[end - text - 2] = '\0';
  const DatatypeRecord* cast = FindDatatypeRecordIn(context.data, name);
  // The type must exist. It is then accepted as an interface with a type GUID if the item is an
  // interface pointer, or for any item if the 16-bit field read here is not 0.
  const bool accepted = cast && (((itemFlags & kItemInterface) && (DatatypeFlags(cast->entry) & kDtFlagTypeGuid)) ||
                                 AdsLoad16(cast->entry + 10) != 0);
  if (!accepted) {
    *refused = true;
    return nullptr;
  }
  // Moved only for an accepted cast, so text stands at the method's or property's name afterwards.
  text = end + 2;
  return cast;
}

// Makes the entry for "#name". A plain name gives an entry that invokes the method; a name with a
// notification suffix gives an 8-byte value obtained by calling one or two methods with arguments
// fixed in the path. member says whether MemberStep called, which changes messages and some codes.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::MethodStep(ParseContext& context, SymbolRecord* symbol,
                                                      const char* typeName, uint32_t itemFlags, const char* rest,
                                                      uint32_t group, uint32_t offset, bool member) {
  const char* text = rest + 1;
  const char* viewed = TakeCast(context, text, typeName);
  const DatatypeRecord* record = FindDataTypeByName(viewed, context.data, true);
  if (!record) {
    if (member)
      ParseFail(context, kAdsErrorSymbolNotFound,
                "CAdsWatchServerR0::AdsParseSymbol type ('%s') of method symbol not found!", viewed);
    else
      ParseFail(context, kAdsErrorSymbolNotFound,
                "CAdsWatchServerR0::AdsParseSymbol('%s') type of method symbol not found!", nullptr);
    return nullptr;
  }
  bool refused = false;
  const DatatypeRecord* cast = TakeInterfaceCast(context, text, itemFlags, &refused);
  if (refused) {
    ParseFail(context, member ? kAdsErrorSymbolNotFound : kAdsErrorNotFound,
              "CAdsWatchServerR0::AdsParseSymbol('%s') method symbol not found!", nullptr);
    return nullptr;
  }
  // Methods are searched in the cast type if there is one. The entry still records both types, see
  // finish below.
  const DatatypeRecord& methods = cast ? *cast : *record;
  // The suffix split writes into the text: it works on a copy.
  char split[sizeof context.castName];
  const size_t textLength = std::strlen(text);
  if (textLength == 0 || textLength >= sizeof split) return nullptr;
  std::memcpy(split, text, textLength + 1);
  SymbolNameSuffix suffix;
  const bool notification = suffix.Parse(split);
  const uint32_t ownerDeref = itemFlags & kItemMethodDeref;
  // Common end of both forms. The owner-dereference flag is copied from the item; the second flag
  // is left out for a property, whose value is not dereferenced again.
  auto finish = [&](AdsDynSymbolArrayEntry* entry) {
    entry->pDType = record->entry;
    entry->pCastType = cast ? cast->entry : nullptr;
    if (ownerDeref) {
      entry->flags |= kDynFlagOwnerMethodDeref;
      if (!(itemFlags & kItemProperty)) entry->flags |= kDynFlagMethodDeref;
    }
  };
  if (!notification) {
    // An empty name was refused above, so "#" alone does not get here.
    const uint8_t* method = FindMethodByName(methods, split, std::strlen(split), true);
    if (!method) {
      if (member)
        ParseFail(context, kAdsErrorSymbolNotFound, "CAdsWatchServerR0::AdsParseSymbol('%s') method symbol not found!",
                  nullptr);
      else
        ParseFail(context, kAdsErrorSymbolNotFound, "CAdsWatchServerR0::AdsParseSymbol method symbol not found!",
                  nullptr);
      return nullptr;
    }
    AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
    if (!entry) return nullptr;
    entry->size = 0;
    entry->flags |= kDynFlagInvoke;
    entry->pMethod = method;
    finish(entry);
    return entry;
  }
  const char* firstName = suffix.name;
  const uint8_t* first = FindMethodByName(methods, firstName, std::strlen(firstName), true);
  const uint8_t* second = suffix.method ? FindMethodByName(methods, suffix.method, std::strlen(suffix.method), true)
                                        : nullptr;
  if (!first || (suffix.method && !second)) {
    ParseFail(context, kAdsErrorOutOfMemory, "CAdsWatchServerR0::AdsParseSymbol('%s') notification methods not found!",
              nullptr);
    return nullptr;
  }
  // The stored positions point at the opening character, so the digits start one further on. A
  // missing argument list becomes an empty text with a count of 0.
  AdsNoteMethodBlock* block =
      BuildNoteMethodBlock(first, suffix.nameOpen ? suffix.nameOpen + 1 : "", suffix.namePairs, second,
                           suffix.methodOpen ? suffix.methodOpen + 1 : "", suffix.methodPairs);
  if (!block) {
    ParseFail(context, kAdsErrorOutOfMemory, "CAdsWatchServerR0::AdsParseSymbol no memory for notification methods!",
              nullptr);
    return nullptr;
  }
  AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
  if (!entry) {
    // Until the entry holds the pointer nobody else knows the block, so it is freed here.
    QbMemFreeWrapper(block);
    return nullptr;
  }
  entry->size = 8;
  entry->flags |= kDynFlagNoteMethods;
  std::memcpy(entry->kindData, &block, sizeof block);
  // Both are needed: the first method must carry the flag bit, and the group the entry ended up in
  // must allow such calls. It is tested after NewParseEntry, because that may change the group.
  if ((AdsLoad32(first + MethodEntryField::kMethodFlags) & 0x2) && AllowsUnlockedCalls(entry->iGroup))
    entry->flags |= kDynFlagNoteUnlocked;
  finish(entry);
  return entry;
}

// Reads ".name" as a property of the type behind an item that dereferences for methods. It works
// like the property branch of MemberStep, but allows casts before the name and keeps the owner's
// cast type in the entry. Nothing is allocated until the property and an accessor are found.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::PropertyStep(ParseContext& context, SymbolRecord* symbol,
                                                        const char* typeName, uint32_t itemFlags, const char* rest,
                                                        uint32_t group, uint32_t offset, bool member) {
  const char* text = rest + 1;
  const char* viewed = TakeCast(context, text, typeName);
  const DatatypeRecord* record = FindDataTypeByName(viewed, context.data, true);
  if (!record) {
    ParseFail(context, kAdsErrorSymbolNotFound,
              "CAdsWatchServerR0::AdsParseSymbol type ('%s') of property symbol not found!", viewed);
    return nullptr;
  }
  bool refused = false;
  const DatatypeRecord* cast = TakeInterfaceCast(context, text, itemFlags, &refused);
  if (refused) {
    ParseFail(context, kAdsErrorSymbolNotFound,
              member ? "CAdsWatchServerR0::AdsParseSymbol('%s') peroperty symbol not found!"
                     : "CAdsWatchServerR0::AdsParseSymbol('%s') property symbol not found!",
              nullptr);
    return nullptr;
  }
  const DatatypeRecord& owner = cast ? *cast : *record;
  const size_t nameLength = NameLength(text);
  const uint8_t* property = nullptr;
  uint16_t position = 0;
  // Compares current names only; the version of the request is not used here. The first match ends
  // the loop, and if it is no property the path is refused.
  for (uint16_t k = 0; k < DatatypeSubItemCount(owner.entry) && !property; ++k) {
    const uint8_t* sub = DatatypeSubItem(owner.entry, k);
    if (sub && CompareNameNoCaseN(text, nameLength, DatatypeName(sub)) == 0) {
      property = sub;
      position = k;
    }
  }
  if (!property || !(DatatypeFlags(property) & kItemProperty)) {
    ParseFail(context, kAdsErrorSymbolNotFound, "CAdsWatchServerR0::AdsParseSymbol('%s') property symbol not found!",
              nullptr);
    return nullptr;
  }
  // Getter "__get" + name and setter "__set" + name of the owner.
  char accessor[sizeof context.castName];
  const size_t propertyNameLength = DatatypeNameLength(property);
  // Room for the five characters of the prefix, the name and its NUL.
  if (propertyNameLength + 6 > sizeof accessor) return nullptr;
  std::memcpy(accessor, "__get", 5);
  std::memcpy(accessor + 5, DatatypeName(property), propertyNameLength + 1);
  const uint8_t* getter = FindMethodByName(owner, accessor, propertyNameLength + 5, false);
  accessor[4] = 't';
  accessor[2] = 's';
  const uint8_t* setter = FindMethodByName(owner, accessor, propertyNameLength + 5, false);
  if (!getter && !setter) {
    ParseFail(context, kAdsErrorNotSupported, "CAdsWatchServerR0::AdsParseSymbol('%s') no getter or setter found!",
              nullptr);
    return nullptr;
  }
  // A property of reference type goes on behind the reference; text
  // after any other property is not examined.
  AdsDynSymbolArrayEntry* deref = nullptr;
  // The target's entry is made even when the path ends at the name, as for a member of reference
  // type.
  if (DatatypeFlags(property) & kItemReference) {
    const char* referenced = DatatypeTypeName(property);
    if (!ResolveTypeAlias(context.data, kReferencePrefix, &referenced)) {
      ParseFail(context, member ? kAdsErrorSymbolNotFound : kAdsErrorNotFound,
                "CAdsWatchServerR0::AdsParseSymbol invalid type name ('%s' missing REFERENCE TO)!",
                DatatypeTypeName(property));
      return nullptr;
    }
    const char* after = text + nameLength;
    char target[256];
    std::snprintf(target, sizeof target, "%s", TakeCast(context, after, referenced + sizeof kReferencePrefix - 1));
    // Lives to the end of this block, so the property's own entry below takes the old head's
    // handle again.
    DerefRecycle behind(context.recycle);
    if (*after) {
      deref = AdsParseSymbol(context, nullptr, target, 0, after, kGroupReferenceTarget, 0);
      if (!deref) {
        if (member)
          ParseFail(context, kAdsErrorSymbolNotFound, "CAdsWatchServerR0::AdsParseSymbol('%s') symbol not found!",
                    nullptr);
        else if (context.result)
          *context.result = kAdsErrorSymbolNotFound;
        return nullptr;
      }
    } else {
      deref = NewParseEntry(context, nullptr, kGroupReferenceTarget, 0, kNoUnusedHandles);
      if (!deref) return nullptr;
      const DatatypeRecord* targetRecord = FindDatatypeRecordIn(context.data, target);
      deref->size = targetRecord ? DatatypeSize(targetRecord->entry) : GetTypeSizeByName(target);
      deref->pDType = targetRecord ? targetRecord->entry : nullptr;
    }
  }
  const DatatypeRecord* propertyType = FindDataTypeByName(DatatypeTypeName(property), context.data, true);
  // For a property of the symbol itself the type must be known, as it describes the entry below.
  // For a member the owner's type is used instead, so an unknown property type does no harm.
  if (!member && !propertyType) {
    ReleaseChain(context, deref);
    ParseFail(context, kAdsErrorSymbolNotFound,
              "CAdsWatchServerR0::AdsParseSymbol('%s') type of property symbol not found!", nullptr);
    return nullptr;
  }
  AdsDynSymbolArrayEntry* entry = NewParseEntry(context, symbol, group, offset, kNoUnusedHandles);
  if (!entry) {
    ReleaseChain(context, deref);
    return nullptr;
  }
  entry->pDeRef = deref;
  entry->size = DatatypeSize(property);
  entry->flags |= kDynFlagInvoke | kDynFlagProperty;
  // These differ on purpose of use: under a member the entry refers to the type that owns the
  // accessors, otherwise to the type of the property's value.
  entry->pDType = member ? record->entry : (propertyType ? propertyType->entry : nullptr);
  entry->pMethod = getter;
  // As in MemberStep, the getter goes to pMethod and the setter's pointer into kindData.
  std::memcpy(entry->kindData, &setter, sizeof setter);
  entry->pCastType = cast ? cast->entry : nullptr;
  entry->itemCount = 1;
  entry->itemIndex = position;
  if (DatatypeFlags(property) & kDtFlagMethodDeref) {
    entry->flags |= kDynFlagOwnerMethodDeref;
    if (!(itemFlags & kItemProperty)) entry->flags |= kDynFlagMethodDeref;
  }
  return entry;
}

namespace {

// Whether two dereference chains have the same length and their entries
// the same sizes.
bool SameChainShape(const AdsDynSymbolArrayEntry* a, const AdsDynSymbolArrayEntry* b) {
  // Both chains must end at the same step: sizes 8, 4 against 8, 4 agree, while 8, 4 against 8
  // alone do not. Chains longer than the bound count as different, which also ends a circular one.
  for (uint32_t steps = 0; steps <= kOnlineChangeScratchEntries; ++steps) {
    if (!a || !b) return a == b;
    if (a->size != b->size) return false;
    a = a->pDeRef;
    b = b->pDeRef;
  }
  return false;
}

}  // namespace

// Moves the clients' dynamic handles from the old table to a new one by parsing each entry's path
// again. Entries whose path no longer leads to a value of the same shape stay in the old table;
// that is no error, and kAdsOk is returned in every case. The free list must be rebuilt first,
// since the parser takes the slots from it.
uint32_t CAdsWatchServerR0::RebindDynamicSymbols(SymbolData* fresh, SymbolData* old) {
  if (!old) old = symbolTables_.Installed();
  if (!fresh) return kAdsOk;
  // 1. The new table's free list: its first pool, but for entries already
  // in use (invalidated entries carried under their handles).
  fresh->freeHead = fresh->freeTail = nullptr;
  fresh->nUsedDynSymbol = 0;
  for (uint32_t i = 0; i < fresh->poolCounts[0]; ++i) {
    AdsDynSymbolArrayEntry* e = &fresh->poolBlocks[0][i];
    // An occupied slot stays out of the free list, which is what makes NewParseEntry refuse its
    // handle.
    if (e->refCnt != 0) {
      ++fresh->nUsedDynSymbol;
      continue;
    }
    e->next = nullptr;
    // prev matters beyond removal: NewParseEntry uses it to tell whether a slot is in the free
    // list.
    e->prev = fresh->freeTail;
    if (fresh->freeTail)
      fresh->freeTail->next = e;
    else
      fresh->freeHead = e;
    fresh->freeTail = e;
  }
  // Nothing to carry over, so the table is ready with its own handles.
  if (fresh->nSymbolArray == 0 || !old || old == fresh) {
    fresh->prepared = 1;
    return kAdsOk;
  }
  // 2., 3. Static handles: a symbol of an old name keeps its handle, a new
  // one takes the next index; the first pool's handles.
  symbolTables_.AssignHandlesByName(fresh, old);
  // 4. Every dynamic entry of every old symbol, by its path text.
  for (uint32_t i = 0; i < old->nSymbolArray; ++i) {
    SymbolRecord& record = old->pSymbolArray[i];
    AdsDynSymbolArrayEntry* kept = nullptr;
    // Takes the root until the tree is empty. Entries that are not carried must wait in a separate
    // list, as putting them back at once would keep the loop running for ever.
    while (AdsDynSymbolArrayEntry* entry = record.dynEntryTree) {
      DynTreeRemove(&record.dynEntryTree, entry);
      bool carried = false;
      const uint32_t length = AdsGetSymbolName(*entry, old->rebuildBuffer, sizeof old->rebuildBuffer, old);
      // The path is rebuilt from the entry's content. If its length differs from that of the path
      // once parsed, the text does not stand for the same request and is not used.
      if (length != 0 && length == entry->symNameLength && length < sizeof old->rebuildBuffer) {
        uint32_t scratch = kAdsErrorSymbolNotFound;
        // noShare forces an entry of its own, version -1 uses the current names, and passing the
        // old entry makes the whole chain take the old handles, so clients can keep theirs.
        const uint32_t handle = GetHandleByName(old->rebuildBuffer, length, &scratch, fresh, 1, -1, entry);
        // Bit 0x800000 tells a dynamic handle from a static one; only a dynamic one has a chain to
        // compare.
        if ((handle & 0x800000) && !SameChainShape(DynEntryByHandle(handle, fresh), entry)) {
          // A member whose size or chain changed is not the value the
          // client asked for: not carried.
          ReleaseDynamicHandle(handle, fresh);
        } else if (handle & 0x800000) {
          if (AdsDynSymbolArrayEntry* now = DynEntryByHandle(handle, fresh)) {
            entry->flags |= kDynFlagCarried;
            AdsDynSymbolArrayEntry* from = entry;
            // The new entries start with one reference each. The clients' counts are copied along
            // both chains in step, and the cached addresses are cleared so that none from before
            // the change is used.
            for (uint32_t steps = 0; now && from && steps < kOnlineChangeScratchEntries;
                 ++steps, now = now->pDeRef, from = from->pDeRef) {
              now->refCnt = from->refCnt;
              StoreCachedAddress(now->cachedAddress, nullptr);
            }
            carried = true;
          }
        } else if (handle) {
          ReleaseDynamicHandle(handle, fresh);
        }
      }
      // Reached for a path that is gone, has changed its shape or could not be rebuilt.
      if (!carried) {
        // Stays with the old symbol, in a tree of its own.
        entry->next = kept;
        kept = entry;
      }
    }
    // The tree is empty by now, so the entries can go back. next is read first, as the insertion
    // takes over the entry.
    while (kept) {
      AdsDynSymbolArrayEntry* next = kept->next;
      DynTreeInsert(&record.dynEntryTree, kept);
      kept = next;
    }
  }
  // 5.
  fresh->prepared = 1;
  return kAdsOk;
}

// Finds where a member lies inside a value of the given type, for a rest such as ".a.b". Offset,
// size, type and bit are written only when the function returns true. bit is 0xFFFFFFFF for a
// value that starts on a byte.
bool CAdsWatchServerR0::LookupMemberPath(SymbolRecord* symbol, const char* typeName, const char* rest,
                                         uint32_t* offset, uint32_t* size, const uint8_t** type, uint32_t* bit) {
  SymbolData* data = symbolTables_.Installed();
  if (!data || !symbol || !typeName || !rest || rest[0] != '.') return false;
  uint32_t result = kAdsErrorSymbolNotFound;
  ParseContext context{data, rest, &result, symbol};
  // Parsing from offset 0 in the group of reference targets makes the resulting offset relative to
  // the enclosing value, with no symbol's address mixed in.
  AdsDynSymbolArrayEntry* head = AdsParseSymbol(context, nullptr, typeName, 0, rest, kGroupReferenceTarget, 0);
  if (!head) return false;
  // Only a value lying inside the enclosing one: no dereference, no call.
  const bool inside = !head->pDeRef && !head->pLength && !(head->flags & kDynFlagInvoke) && head->pidOffs == 0 &&
                      (head->iGroup == kGroupReferenceTarget || head->iGroup == 0xF01B);
  if (inside) {
    // In this group the offset counts bits, so bit offset 19 lies in byte 2.
    const bool isBit = head->iGroup == 0xF01B;
    *offset = isBit ? head->iOffs / 8 : head->iOffs;
    *bit = isBit ? BitPositionOf(head->iGroup, head->iOffs) : 0xFFFFFFFF;
    *size = head->size;
    *type = head->pDType;
  }
  // The entry served only to work out the address. It is released whether or not the value
  // qualifies, after its fields have been copied out.
  ReleaseChain(context, head);
  return inside;
}

}  // namespace QbIoKyr
