// DynEntryTree: the dynamic entries that start at one symbol, as an AVL
// tree rooted in the symbol's record, so that a path asked for twice finds
// the entry made the first time. The tree uses the entry's two list links
// as left and right child and its tree height (1 for a leaf, 0 outside a
// tree).
//
// Entries are ordered by what they address (DynEntryCompare): offset, size,
// group, offset inside the parent, path length, the kind flags, datatype,
// length entry, method, the kind data, and the dereference chain behind.
// Insert, remove and find run in the server's request context on one table
// at a time; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ads/AdsSymbolData.h"

namespace QbIoKyr {

// Entry flags.
inline constexpr uint32_t kDynFlagBit = 0x1;
inline constexpr uint32_t kDynFlagInvoke = 0x2;
inline constexpr uint32_t kDynFlagMethodDeref = 0x4;
inline constexpr uint32_t kDynFlagProperty = 0x8;
inline constexpr uint32_t kDynFlagCarried = 0x100;
inline constexpr uint32_t kDynFlagNoteMethods = 0x800;
inline constexpr uint32_t kDynFlagNoteUnlocked = 0x1000;
inline constexpr uint32_t kDynFlagOwnerMethodDeref = 0x2000;

// The notification-method block an entry with kDynFlagNoteMethods points
// to from the first 8 kind bytes: the two methods, the argument byte counts
// of both, the second's output size, and from byte 32 the argument bytes
// (an allocation of 2 x (first + second) + 32 bytes).
struct AdsNoteMethodBlock {
  const uint8_t* first;
  const uint8_t* second;
  uint32_t firstArgumentBytes;
  uint32_t secondArgumentBytes;
  uint32_t secondOutputBytes;
  uint32_t reserved;
  uint8_t arguments[1];
};
static_assert(offsetof(AdsNoteMethodBlock, arguments) == 32);

// <0, 0 or >0 as a sorts before, with or after b.
int DynEntryCompare(const AdsDynSymbolArrayEntry& a, const AdsDynSymbolArrayEntry& b);

// False (tree unchanged) when an equal entry is in the tree already.
bool DynTreeInsert(AdsDynSymbolArrayEntry** root, AdsDynSymbolArrayEntry* entry);
// Takes this very entry out; false when it is not in the tree.
bool DynTreeRemove(AdsDynSymbolArrayEntry** root, AdsDynSymbolArrayEntry* entry);
// The entry of the tree equal to key, none when there is none.
AdsDynSymbolArrayEntry* DynTreeFind(AdsDynSymbolArrayEntry* root, const AdsDynSymbolArrayEntry& key);

// Visits every node: the node, its left subtree, then its right subtree.
template <typename Visit>
void DynTreeWalk(AdsDynSymbolArrayEntry* node, Visit&& visit) {
  while (node) {
    AdsDynSymbolArrayEntry* left = node->next;
    AdsDynSymbolArrayEntry* right = node->prev;
    visit(node);
    DynTreeWalk(left, visit);
    node = right;
  }
}

}  // namespace QbIoKyr
