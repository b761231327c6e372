/*
 * Orders dynamic entries by a field-by-field comparison and keeps them in a height-balanced search
 * tree built from the entries' own links. Insert and Remove recurse from the root and hand back
 * the new root of each subtree, so that the level above relinks it and Balance restores the
 * heights on the way up. DynTreeFind walks down by the same DynEntryCompare. The fields that
 * comparison reads, including those of the length and dereference chains, must therefore stay
 * unchanged while an entry is in the tree, or later walks take the wrong side.
 */
#include "ads/AdsDynEntryTree.h"

#include <cstring>
#include <initializer_list>

namespace QbIoKyr {
namespace {

// Length entries hold chains of their own; a downloaded table cannot make
// the comparison recurse deeper than this.
constexpr int kMaxCompareDepth = 64;

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

uint32_t KindWord(const AdsDynSymbolArrayEntry& e, int i) {
  uint32_t v;
  std::memcpy(&v, e.kindData + 4 * i, 4);
  return v;
}
uint64_t KindPointerBits(const AdsDynSymbolArrayEntry& e) {
  uint64_t v;
  std::memcpy(&v, e.kindData, 8);
  return v;
}
const AdsNoteMethodBlock* NoteBlock(const AdsDynSymbolArrayEntry& e) {
  const AdsNoteMethodBlock* block;
  std::memcpy(&block, e.kindData, sizeof block);
  return block;
}

// A missing block sorts before a present one, and two missing ones are equal. Methods count by
// address but arguments by content, so separate blocks that describe the same calls compare equal.
int CompareNoteBlocks(const AdsNoteMethodBlock* a, const AdsNoteMethodBlock* b) {
  if (!a || !b) return Order(a != nullptr, b != nullptr);
  if (int o = Order(reinterpret_cast<uintptr_t>(a->first), reinterpret_cast<uintptr_t>(b->first))) return o;
  if (int o = Order(reinterpret_cast<uintptr_t>(a->second), reinterpret_cast<uintptr_t>(b->second))) return o;
  if (int o = Order(a->firstArgumentBytes, b->firstArgumentBytes)) return o;
  if (int o = Order(a->secondArgumentBytes, b->secondArgumentBytes)) return o;
  if (int o = Order(a->secondOutputBytes, b->secondOutputBytes)) return o;
  // The counts are equal here; the block holds 2 x (first + second) bytes.
  const uint64_t firstPart = uint64_t(a->firstArgumentBytes) * 2;
  // With 4 first and 8 second argument bytes this compares bytes 0 to 7, the next call bytes 8 to
  // 15.
  if (int o = std::memcmp(a->arguments, b->arguments, firstPart)) return o < 0 ? -1 : 1;
  if (int o = std::memcmp(a->arguments + firstPart, b->arguments + firstPart, a->secondArgumentBytes))
    return o < 0 ? -1 : 1;
  return 0;
}

int CompareOne(const AdsDynSymbolArrayEntry& a, const AdsDynSymbolArrayEntry& b, int depth);

int CompareChain(const AdsDynSymbolArrayEntry* a, const AdsDynSymbolArrayEntry* b, int depth) {
  int steps = 0;
  while (a && b) {
    // Chains that agree in their first 64 entries count as equal, which also ends the walk on a
    // chain that loops.
    if (++steps > kMaxCompareDepth) return 0;
    if (int o = CompareOne(*a, *b, depth)) return o;
    a = a->pDeRef;
    b = b->pDeRef;
  }
  // A shorter chain sorts first.
  return Order(a != nullptr, b != nullptr);
}

int CompareOne(const AdsDynSymbolArrayEntry& a, const AdsDynSymbolArrayEntry& b, int depth) {
  if (int o = Order(a.iOffs, b.iOffs)) return o;
  if (int o = Order(a.size, b.size)) return o;
  if (int o = Order(a.iGroup, b.iGroup)) return o;
  if (int o = Order(a.pidOffs, b.pidOffs)) return o;
  if (int o = Order(a.symNameLength, b.symNameLength)) return o;
  // Only these five flags tell entries apart; entries that differ in another flag alone are equal
  // to the tree.
  for (uint32_t bit : {kDynFlagInvoke, kDynFlagMethodDeref, kDynFlagOwnerMethodDeref, kDynFlagProperty,
                       kDynFlagNoteMethods})
    if (int o = Order((a.flags & bit) != 0, (b.flags & bit) != 0)) return o;
  if (int o = Order(reinterpret_cast<uintptr_t>(a.pDType), reinterpret_cast<uintptr_t>(b.pDType))) return o;
  // Only presence is compared here; the contents of the length entries follow below through
  // CompareChain.
  if (int o = Order(a.pLength != nullptr, b.pLength != nullptr)) return o;
  if (int o = Order(reinterpret_cast<uintptr_t>(a.pMethod), reinterpret_cast<uintptr_t>(b.pMethod))) return o;
  // The kind bytes are read by what the entry is. Without a length entry, an invoke entry holds a
  // pointer, a note-method entry a block compared by content, and any other entry two words. With
  // a length entry all four words count, word 3 first.
  if (!a.pLength) {
    if (!(a.flags & kDynFlagInvoke)) {
      if (!(a.flags & kDynFlagNoteMethods)) {
        if (int o = Order(KindWord(a, 0), KindWord(b, 0))) return o;
        if (int o = Order(KindWord(a, 1), KindWord(b, 1))) return o;
      } else if (int o = CompareNoteBlocks(NoteBlock(a), NoteBlock(b))) {
        return o;
      }
    } else if (int o = Order(KindPointerBits(a), KindPointerBits(b))) {
      return o;
    }
  } else {
    if (depth >= kMaxCompareDepth) return 0;
    if (int o = CompareChain(a.pLength, b.pLength, depth + 1)) return o;
    if (int o = Order(KindWord(a, 3), KindWord(b, 3))) return o;
    for (int i = 0; i < 3; ++i)
      if (int o = Order(KindWord(a, i), KindWord(b, i))) return o;
  }
  return 0;
}

uint32_t Height(const AdsDynSymbolArrayEntry* n) { return n ? n->treeHeight : 0; }
AdsDynSymbolArrayEntry*& Left(AdsDynSymbolArrayEntry* n) { return n->next; }
AdsDynSymbolArrayEntry*& Right(AdsDynSymbolArrayEntry* n) { return n->prev; }
void Update(AdsDynSymbolArrayEntry* n) {
  const uint32_t l = Height(Left(n)), r = Height(Right(n));
  n->treeHeight = 1 + (l > r ? l : r);
}
// Needs a left child. n ends up below l, so its height has to be updated first, as l's height is
// derived from it.
AdsDynSymbolArrayEntry* RotateRight(AdsDynSymbolArrayEntry* n) {
  AdsDynSymbolArrayEntry* l = Left(n);
  Left(n) = Right(l);
  Right(l) = n;
  Update(n);
  Update(l);
  return l;
}
AdsDynSymbolArrayEntry* RotateLeft(AdsDynSymbolArrayEntry* n) {
  AdsDynSymbolArrayEntry* r = Right(n);
  Right(n) = Left(r);
  Left(r) = n;
  Update(n);
  Update(r);
  return r;
}
AdsDynSymbolArrayEntry* Balance(AdsDynSymbolArrayEntry* n) {
  Update(n);
  // Signed 64-bit, since with unsigned heights 1 - 3 would wrap to a huge positive value and pick
  // the wrong side.
  const int64_t diff = int64_t(Height(Left(n))) - int64_t(Height(Right(n)));
  if (diff > 1) {
    // When the inner grandchild is the taller one, a single rotation would only move the excess to
    // the other side, so the child is turned first.
    if (Height(Left(Left(n))) < Height(Right(Left(n)))) Left(n) = RotateLeft(Left(n));
    return RotateRight(n);
  }
  if (diff < -1) {
    if (Height(Right(Right(n))) < Height(Left(Right(n)))) Right(n) = RotateRight(Right(n));
    return RotateLeft(n);
  }
  return n;
}

AdsDynSymbolArrayEntry* Insert(AdsDynSymbolArrayEntry* node, AdsDynSymbolArrayEntry* entry, bool* inserted) {
  if (!node) {
    entry->next = entry->prev = nullptr;
    entry->treeHeight = 1;
    *inserted = true;
    return entry;
  }
  const int o = DynEntryCompare(*entry, *node);
  // An equal entry leaves inserted false, so no level above rebalances and the tree stays as it
  // was.
  if (o == 0) return node;
  if (o < 0)
    Left(node) = Insert(Left(node), entry, inserted);
  else
    Right(node) = Insert(Right(node), entry, inserted);
  return *inserted ? Balance(node) : node;
}

// Takes the leftmost node out of the subtree at node into *leftmost.
AdsDynSymbolArrayEntry* RemoveLeftmost(AdsDynSymbolArrayEntry* node, AdsDynSymbolArrayEntry** leftmost) {
  if (!Left(node)) {
    *leftmost = node;
    return Right(node);
  }
  Left(node) = RemoveLeftmost(Left(node), leftmost);
  return Balance(node);
}

AdsDynSymbolArrayEntry* Remove(AdsDynSymbolArrayEntry* node, AdsDynSymbolArrayEntry* entry, bool* removed) {
  if (!node) return nullptr;
  if (node != entry) {
    const int o = DynEntryCompare(*entry, *node);
    if (o == 0) return node;  // an equal entry, not this one
    if (o < 0)
      Left(node) = Remove(Left(node), entry, removed);
    else
      Right(node) = Remove(Right(node), entry, removed);
    return *removed ? Balance(node) : node;
  }
  *removed = true;
  AdsDynSymbolArrayEntry* left = Left(node);
  AdsDynSymbolArrayEntry* right = Right(node);
  node->next = node->prev = nullptr;
  node->treeHeight = 0;
  if (!left) return right;
  if (!right) return left;
  // The smallest entry of the right subtree takes the free place: it sorts after all of left and
  // before the rest of right.
  AdsDynSymbolArrayEntry* replacement = nullptr;
  right = RemoveLeftmost(right, &replacement);
  Left(replacement) = left;
  Right(replacement) = right;
  return Balance(replacement);
}

}  // namespace

// CompareOne does not follow pDeRef, so the chain behind is compared separately, and only when the
// two heads are equal.
int DynEntryCompare(const AdsDynSymbolArrayEntry& a, const AdsDynSymbolArrayEntry& b) {
  if (int o = CompareOne(a, b, 0)) return o;
  return CompareChain(a.pDeRef, b.pDeRef, 0);
}

bool DynTreeInsert(AdsDynSymbolArrayEntry** root, AdsDynSymbolArrayEntry* entry) {
  if (!root || !entry) return false;
  bool inserted = false;
  *root = Insert(*root, entry, &inserted);
  return inserted;
}

bool DynTreeRemove(AdsDynSymbolArrayEntry** root, AdsDynSymbolArrayEntry* entry) {
  if (!root || !entry) return false;
  bool removed = false;
  *root = Remove(*root, entry, &removed);
  return removed;
}

AdsDynSymbolArrayEntry* DynTreeFind(AdsDynSymbolArrayEntry* root, const AdsDynSymbolArrayEntry& key) {
  while (root) {
    const int o = DynEntryCompare(key, *root);
    if (o == 0) return root;
    root = o < 0 ? Left(root) : Right(root);
  }
  return nullptr;
}

}  // namespace QbIoKyr
