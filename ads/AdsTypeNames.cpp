/*
 * Resolves type names to sizes and ADS type ids, cuts argument suffixes out of symbol names, lays
 * out the arguments of one method call and keeps names in a sorted tree. A size lookup asks the
 * symbol table first and then the built-in names. A layout is used in steps: Init zeroes the
 * slots, the caller fills in sizes, one-based offsets and the two part sizes, and AllocateBuffer
 * turns the offsets into pointers, so it runs once per Init. Slot arrays, argument buffers, tree
 * nodes and key copies come from the runtime allocator and are freed by the object that holds
 * them.
 */
#include "ads/AdsTypeNames.h"

#include <cstring>

#include "ads/AdsCodes.h"
#include "ads/AdsEntries.h"
#include "framework/module/MemoryWrappers.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {
namespace {

struct ElementaryName {
  const char* name;
  uint32_t size;
  uint32_t adsType;
};

// Exact, case-sensitive names. "BOOL" answers 33 here; the "BOOL"
// descriptor of the published blocks keeps 17.
constexpr ElementaryName kNames[] = {
    {"BOOL", 1, 33},  {"BYTE", 1, 17},  {"USINT", 1, 17}, {"SINT", 1, 16}, {"WORD", 2, 18},
    {"UINT", 2, 18},  {"INT", 2, 2},    {"DWORD", 4, 19}, {"UDINT", 4, 19}, {"DINT", 4, 3},
    {"REAL", 4, 4},   {"LWORD", 8, 21}, {"ULINT", 8, 21}, {"LINT", 8, 20}, {"LREAL", 8, 5},
};

// A null name gets these answers too, so the lookups have no failure value: by size alone an
// unknown name looks like a DWORD.
constexpr uint32_t kDefaultSize = 4;
constexpr uint32_t kDefaultAdsType = 65;

// "PREFIX(n)" with n in 1 .. 65535: n, else 0.
uint32_t StringLength(const char* name, size_t prefixLength) {
  // The caller has already matched the prefix, so p points at worst to the closing NUL, which
  // fails the '(' test.
  const char* p = name + prefixLength;
  if (*p != '(') return 0;
  ++p;
  uint32_t n = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + uint32_t(*p - '0');
    // Tested after every digit, so n is at most 65535 before the next multiplication and the
    // 32-bit value cannot wrap.
    if (n > 65535) return 0;
    ++p;
  }
  if (p == digits || *p != ')') return 0;
  return n;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The end is exclusive. An empty range answers true, so callers rule out a zero length first.
bool AllHex(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (!IsHex(*p)) return false;
  return true;
}

}  // namespace

uint32_t GetTypeSizeByName(const char* name) {
  if (!name) return kDefaultSize;
  for (const ElementaryName& row : kNames)
    if (std::strcmp(name, row.name) == 0) return row.size;
  const size_t length = std::strlen(name);
  if (std::strncmp(name, "STRING", 6) == 0) {
    // The same size as "STRING(80)": 80 characters and the NUL.
    if (length == 6) return 81;
    // Nine characters is the shortest form with a length, "STRING(1)".
    if (length >= 9) {
      const uint32_t n = StringLength(name, 6);
      if (n) return n + 1;
    }
    return kDefaultSize;
  }
  if (std::strncmp(name, "WSTRING", 7) == 0) {
    if (length == 7) return 162;
    if (length >= 10) {
      const uint32_t n = StringLength(name, 7);
      // Two bytes per character and a two-byte NUL: "WSTRING(20)" gives 42.
      if (n) return 2 * n + 2;
    }
    return kDefaultSize;
  }
  return kDefaultSize;
}

uint32_t GetAdsTypeByName(const char* name) {
  if (!name) return kDefaultAdsType;
  for (const ElementaryName& row : kNames)
    if (std::strcmp(name, row.name) == 0) return row.adsType;
  // Only the prefix counts here, so the length in "STRING(80)" plays no part.
  if (std::strncmp(name, "STRING", 6) == 0) return 30;
  if (std::strncmp(name, "WSTRING", 7) == 0) return 31;
  return kDefaultAdsType;
}

uint32_t GetTypeSize(const char* name, const SymbolData* data) {
  // A table entry wins even when its name is also a built-in one.
  if (const uint8_t* entry = FindDatatypeIn(data, name)) return DatatypeSize(entry);
  return GetTypeSizeByName(name);
}

uint32_t GetArrayByteSize(const char* name, const SymbolData* data, uint32_t* openDimensions) {
  const uint8_t* entry = FindDatatypeIn(data, name);
  if (!entry) return 0;
  // The entry's own type name leads to the element type, whose size is the starting factor: a
  // 2-byte base with dimensions of 10 and 5 elements gives 100.
  const uint8_t* base = FindDatatypeIn(data, DatatypeTypeName(entry));
  if (!base) return 0;
  // Held in 64 bits: size fits 32 bits before each multiplication, so the product cannot wrap
  // before the range check.
  uint64_t size = DatatypeSize(base);
  const uint16_t dims = DatatypeArrayDims(entry);
  for (uint32_t i = 0; i < dims; ++i) {
    const uint8_t* dim = DatatypeArrayDimension(entry, i);
    if (!dim) return 0;
    const uint32_t count = AdsLoad32(dim + 4);
    if (count == 0) {
      // Added to, not set: the caller must zero the counter first.
      if (openDimensions) ++*openDimensions;
      continue;
    }
    size *= count;
    if (size > 0xFFFFFFFFull) return 0;
  }
  return uint32_t(size);
}

// --- SymbolNameSuffix ---------------------------------------------------------

bool SymbolNameSuffix::Parse(char* text) {
  *this = SymbolNameSuffix{};
  if (!text || !text[0]) return false;
  // The search starts at the second character, so a leading '#' is not taken as the separator and
  // the instance name is never empty.
  char* hashAt = std::strchr(text + 1, '#');
  // Without a '#' only instance arguments are possible. The text is cut after all checks have
  // passed, so a refusal here has nothing to restore.
  if (!hashAt) {
    char* open = std::strchr(text + 1, '(');
    if (!open) return false;
    char* close = std::strchr(open + 1, ')');
    if (!close) return false;
    const size_t inner = size_t(close - open - 1);
    if (inner == 0 || inner % 2 != 0) return false;
    if (!AllHex(open + 1, close)) return false;
    *open = 0;
    *close = 0;
    name = text;
    nameOpen = open;
    nameClose = close;
    // Two hex digits make one pair: "Obj(0A0B)" has four digits between the brackets, so namePairs
    // is 2.
    namePairs = uint32_t(inner / 2);
    return true;
  }

  char* openName = nullptr;
  char* closeName = nullptr;
  char* openMethod = nullptr;
  char* closeMethod = nullptr;
  // Puts back exactly the characters cut so far. For this the local pointers must be set together
  // with each cut and before the hex check that may fail.
  auto restore = [&] {
    *hashAt = '#';
    if (openName) *openName = '(';
    if (closeName) *closeName = ')';
    if (openMethod) *openMethod = '(';
    if (closeMethod) *closeMethod = ')';
    *this = SymbolNameSuffix{};
    return false;
  };
  *hashAt = 0;
  // With the '#' now a NUL, the bracket search below stays inside the instance part.
  // "Obj#Move(0A0B)" ends as name "Obj", method "Move" and methodPairs 2.
  hash = hashAt;
  name = text;
  method = hashAt + 1;
  // Arguments of the instance part.
  if (char* open = std::strchr(text, '(')) {
    if (char* close = std::strchr(open + 1, ')')) {
      const size_t inner = size_t(close - open - 1);
      // Empty or odd-length brackets are left in the name and parsing goes on, while a non-hex
      // character in an even-length pair undoes the whole parse.
      if (inner != 0 && inner % 2 == 0) {
        *open = 0;
        *close = 0;
        openName = open;
        closeName = close;
        if (!AllHex(open + 1, close)) return restore();
        nameOpen = open;
        nameClose = close;
        namePairs = uint32_t(inner / 2);
      }
    }
  }
  // Arguments of the method part.
  char* open = std::strchr(method, '(');
  char* close = open ? std::strchr(open + 1, ')') : nullptr;
  // A method part without usable arguments is still a recognised suffix, as in "Obj#Move".
  if (!open || !close) return true;
  const size_t inner = size_t(close - open - 1);
  if (inner == 0 || inner % 2 != 0) return true;
  *open = 0;
  *close = 0;
  openMethod = open;
  closeMethod = close;
  if (!AllHex(open + 1, close)) return restore();
  methodOpen = open;
  methodClose = close;
  methodPairs = uint32_t(inner / 2);
  return true;
}

// --- MethodParameterLayout ----------------------------------------------------

MethodParameterLayout::~MethodParameterLayout() { Release(); }

void MethodParameterLayout::Release() {
  // The inline slots are part of the object and must not reach the allocator.
  if (slots && slots != inlineSlots) QbMemFreeWrapper(slots);
  slots = nullptr;
  QbMemFreeWrapper(buffer);
  buffer = nullptr;
}

uint32_t MethodParameterLayout::Init(const uint8_t* entry, void* returnTo, uint32_t size) {
  // Lets one layout serve several calls. It also leaves slots null, so after a failed Init
  // Parameter finds nothing.
  Release();
  methodEntry = entry;
  unused = nullptr;
  returnBuffer = returnTo;
  unused2 = 0;
  inputBytes = outputBytes = 0;
  parameterCount = 0;
  boundsSlots = 0;
  if (!entry) return kAdsErrorNotAllowed;
  // A nonzero size from the caller takes precedence over the one in the method entry.
  returnSize = size ? size : AdsLoad32(entry + MethodEntryField::kReturnSize);
  returnAlignment = AdsLoad32(entry + MethodEntryField::kReturnAlignment);
  const uint32_t returnType = AdsLoad32(entry + MethodEntryField::kReturnAdsType);
  // 4 and 5 are the type ids of REAL and LREAL in the name table above.
  returnFloating = (returnType == 4 || returnType == 5) ? 1 : 0;
  const uint16_t count = MethodParameterCount(entry);
  uint16_t extras = 0;
  // This pass also proves that each parameter can be reached, which is why the loop that fills the
  // slots uses MethodParameter without a null check.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* parameter = MethodParameter(entry, i);
    if (!parameter) return kAdsErrorInvalidSize;
    if (AdsLoad32(parameter + ParameterEntryField::kFlags) & kParamFlagBoundsMask) ++extras;
  }
  const uint32_t total = uint32_t(count) + extras;
  // Six parameters, three of them with bounds, need 9 slots and so go past the 8 inline ones.
  if (total <= kInlineSlots) {
    slots = inlineSlots;
  } else {
    slots = static_cast<MethodParameterSlot*>(QbMemAllocateWrapper(uint64_t(total) * sizeof(MethodParameterSlot)));
    if (!slots) return kAdsErrorOutOfMemory;
  }
  // Zero means "no reference" to AllocateBuffer, so slots the caller leaves alone are skipped
  // there.
  std::memset(slots, 0, total * sizeof(MethodParameterSlot));
  // Parameters take the first count slots; the bounds slots follow them and keep input 0.
  for (uint32_t i = 0; i < count; ++i)
    slots[i].input = (AdsLoad32(MethodParameter(entry, i) + ParameterEntryField::kFlags) & kParamFlagInput) ? 1 : 0;
  parameterCount = count;
  boundsSlots = extras;
  return 0;
}

uint32_t MethodParameterLayout::AllocateBuffer() {
  const uint64_t total = uint64_t(inputBytes) + outputBytes;
  // With no argument bytes the returnBuffer passed to Init stays in force.
  if (total == 0) return 0;
  QbMemFreeWrapper(buffer);
  buffer = static_cast<uint8_t*>(QbMemAllocateWrapper(total));
  if (!buffer) return kAdsErrorOutOfMemory;
  std::memset(buffer, 0, total);
  uint8_t* second = buffer + inputBytes;
  // The return value lies at the start of the second part, and this replaces the pointer given to
  // Init.
  returnBuffer = second;
  const uint32_t count = uint32_t(parameterCount) + boundsSlots;
  // All slots, bounds slots included, are checked before any is converted, so a refusal leaves the
  // references as offsets. With 16 input bytes and size 4, reference 13 passes (12 + 4 = 16) and
  // 14 is refused.
  for (uint32_t i = 0; i < count; ++i) {
    MethodParameterSlot& slot = slots[i];
    // A reference must lie, with the slot's size, inside its part.
    if (slot.inputReference && slot.inputReference - 1 + slot.size > inputBytes) return kAdsErrorInvalidSize;
    if (slot.outputReference && slot.outputReference - 1 + slot.size > outputBytes) return kAdsErrorInvalidSize;
  }
  for (uint32_t i = 0; i < count; ++i) {
    MethodParameterSlot& slot = slots[i];
    if (slot.inputReference)
      slot.inputReference = reinterpret_cast<uint64_t>(buffer + (slot.inputReference - 1));
    if (!slot.outputReference) continue;
    uint8_t* out = second + (slot.outputReference - 1);
    // A by-reference slot with only an output offset receives the address of its output space as
    // its input pointer. Its output reference is cleared, so the slot then carries a single
    // pointer.
    if (slot.byReference && !slot.pointerBack && slot.inputReference == 0) {
      slot.inputReference = reinterpret_cast<uint64_t>(out);
      slot.outputReference = 0;
      std::memset(out, 0, slot.size);
    } else {
      slot.outputReference = reinterpret_cast<uint64_t>(out);
    }
  }
  return 0;
}

// Bounds slots lie past parameterCount and cannot be reached by index here.
MethodParameterSlot* MethodParameterLayout::Parameter(uint32_t index) {
  return (slots && index < parameterCount) ? &slots[index] : nullptr;
}

// --- TypeNameSet --------------------------------------------------------------

namespace {
// A missing child counts as black.
bool IsRed(const TypeNameSet::Node* n) { return n && n->red; }

// Needs a right child. That child takes over h's colour and h turns red, so the number of black
// nodes on each path stays the same.
TypeNameSet::Node* RotateLeft(TypeNameSet::Node* h) {
  TypeNameSet::Node* x = h->right;
  h->right = x->left;
  x->left = h;
  x->red = h->red;
  h->red = 1;
  return x;
}

TypeNameSet::Node* RotateRight(TypeNameSet::Node* h) {
  TypeNameSet::Node* x = h->left;
  h->left = x->right;
  x->right = h;
  x->red = h->red;
  h->red = 1;
  return x;
}

// Needs both children. Two red children turn black and the red moves up to h, where the caller's
// level deals with it.
void FlipColours(TypeNameSet::Node* h) {
  h->red = !h->red;
  h->left->red = !h->left->red;
  h->right->red = !h->right->red;
}
}  // namespace

TypeNameSet::~TypeNameSet() { FreeTree(root_); }

// Recurses into left subtrees only and walks the right chain in the loop; right must be read
// before the node is freed. The values are not owned and stay untouched.
void TypeNameSet::FreeTree(Node* n) {
  while (n) {
    FreeTree(n->left);
    Node* right = n->right;
    QbMemFreeWrapper(n->key);
    QbMemFreeWrapper(n);
    n = right;
  }
}

// Orders by bytes, with a shorter name before its extensions: "INT" comes before "INTX". Lengths 0
// and 1 both mean an empty name. A null b equals anything, and a null a precedes any text.
int TypeNameSet::Compare(TypeNameKey a, TypeNameKey b) {
  if (!b.text) return 0;
  if (!a.text) return -1;
  const uint32_t la = a.length ? a.length - 1 : 0, lb = b.length ? b.length - 1 : 0;
  const int order = std::memcmp(a.text, b.text, la < lb ? la : lb);
  if (order != 0) return order < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Answers the subtree's new root, which the caller must store because rotations change it. Nodes
// are relinked and not copied, so *found stays valid through the rebalancing.
TypeNameSet::Node* TypeNameSet::InsertAt(Node* h, TypeNameKey key, const void* value, Node** found,
                                         bool* inserted) {
  if (!h) {
    auto* node = static_cast<Node*>(QbMemAllocateWrapper(sizeof(Node)));
    if (!node) QbRaise(QB_EXC_OUTOFMEMORY);
    const uint32_t length = key.length ? key.length : 1;
    char* copy = static_cast<char*>(QbMemAllocateWrapper(length));
    if (!copy) {
      // Nothing links to the node yet, so it has to be freed here before raising.
      QbMemFreeWrapper(node);
      QbRaise(QB_EXC_OUTOFMEMORY);
    }
    // The NUL is written separately, so the key text itself need not be terminated.
    if (length > 1) std::memcpy(copy, key.text, length - 1);
    copy[length - 1] = 0;
    *node = Node{nullptr, nullptr, copy, length, value, 1};
    *found = node;
    *inserted = true;
    return node;
  }
  const int order = Compare(key, TypeNameKey{h->key, h->keyLength});
  if (order == 0) {
    *found = h;
    *inserted = false;
    return h;
  }
  if (order < 0)
    h->left = InsertAt(h->left, key, value, found, inserted);
  else
    h->right = InsertAt(h->right, key, value, found, inserted);
  // The order matters: first lean a right red link left, then rotate two left reds in a row, then
  // split a node with two red children. Inserting A, B, C rotates at B and flips at C, leaving B
  // on top.
  if (IsRed(h->right) && !IsRed(h->left)) h = RotateLeft(h);
  if (IsRed(h->left) && IsRed(h->left->left)) h = RotateRight(h);
  if (IsRed(h->left) && IsRed(h->right)) FlipColours(h);
  return h;
}

TypeNameSet::InsertResult TypeNameSet::Insert(TypeNameKey key, const void* value) {
  Node* found = nullptr;
  bool inserted = false;
  root_ = InsertAt(root_, key, value, &found, &inserted);
  // A colour flip can leave the root red; the root must be black before the next insertion.
  root_->red = 0;
  if (inserted) ++count_;
  // For a duplicate, node is the existing one and still holds its old value.
  return {found, this, inserted};
}

TypeNameSet::Node* TypeNameSet::Find(TypeNameKey key) const {
  Node* n = root_;
  while (n) {
    const int order = Compare(key, TypeNameKey{n->key, n->keyLength});
    if (order == 0) return n;
    n = order < 0 ? n->left : n->right;
  }
  return nullptr;
}

TypeNameSet::Node* TypeNameSet::First() const {
  Node* n = root_;
  while (n && n->left) n = n->left;
  return n;
}

// Nodes have no parent link. Without a right subtree, the successor is the last node at which the
// descent from the root turned left; the largest key has none. The node must belong to this set.
TypeNameSet::Node* TypeNameSet::Next(const Node* node) const {
  if (!node) return nullptr;
  if (node->right) {
    Node* n = node->right;
    while (n->left) n = n->left;
    return n;
  }
  const TypeNameKey key{node->key, node->keyLength};
  Node* successor = nullptr;
  Node* n = root_;
  while (n && n != node) {
    if (Compare(key, TypeNameKey{n->key, n->keyLength}) < 0) {
      successor = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return successor;
}

}  // namespace QbIoKyr
