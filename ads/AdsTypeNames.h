// Type names, name suffixes and the argument layout of a method call: the
// helpers that the path parser, the method calls, the sum commands and the
// JSON channel share.
//
// - The size and ADS type id of an elementary type given by its exact name
//   ("BOOL" ... "LREAL", "STRING", "STRING(n)", "WSTRING", "WSTRING(n)");
//   any other name answers size 4 and type id 65.
// - SymbolNameSuffix: a name split in place into instance, method and hex
//   argument parts ("Obj#Move(0A0B)").
// - MethodParameterLayout: the slots and the argument buffer of one call.
// - TypeNameSet: an ordered set of type names (left-leaning red-black tree).
//
// All of it runs in the server's request context; nothing here is used in
// the cycle. The layout and the set allocate through the runtime allocator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ads/AdsSymbolData.h"

namespace QbIoKyr {

uint32_t GetTypeSizeByName(const char* name);
uint32_t GetAdsTypeByName(const char* name);
// The size of the table's datatype of that name, else GetTypeSizeByName.
uint32_t GetTypeSize(const char* name, const SymbolData* data);
// The base type's size times the element count of every array dimension of
// the named datatype; 0 when the datatype or its base type is not in the
// table (or the product does not fit 32 bits). A dimension of 0 elements is
// not multiplied but counted in *openDimensions.
uint32_t GetArrayByteSize(const char* name, const SymbolData* data, uint32_t* openDimensions);

struct SymbolNameSuffix {
  char* hash = nullptr;          // the '#', cut to NUL
  char* method = nullptr;        // the method part after it
  char* methodOpen = nullptr;    // '(' and ')' inside the method part
  char* methodClose = nullptr;
  uint32_t methodPairs = 0;      // hex pairs between them
  char* name = nullptr;          // the name start
  char* nameOpen = nullptr;      // '(' and ')' inside the name part
  char* nameClose = nullptr;
  uint32_t namePairs = 0;

  // Parses name in place: true when a suffix was recognised (the name is
  // then cut with NULs at the recognised '#', '(' and ')'); false when there
  // is none or a hex check failed (the name is restored, all positions
  // cleared).
  bool Parse(char* text);
};

struct MethodParameterSlot {
  uint64_t inputReference;   // offset + 1 into the first buffer part (0 = none), then a pointer
  uint64_t outputReference;  // offset + 1 into the second buffer part (0 = none), then a pointer
  uint32_t size;
  uint32_t alignment;
  uint8_t byReference;
  uint8_t floating;
  uint8_t input;  // parameter flag 0x1, set by Init
  uint8_t pointerBack;
};

class MethodParameterLayout {
 public:
  static constexpr uint32_t kInlineSlots = 8;

  MethodParameterLayout() = default;
  ~MethodParameterLayout();
  MethodParameterLayout(const MethodParameterLayout&) = delete;
  MethodParameterLayout& operator=(const MethodParameterLayout&) = delete;

  // Takes the method's parameters (and one hidden bounds slot for every
  // parameter whose flags carry array bounds); 0, or 0x70A when more than
  // eight slots are needed and their array cannot be had (the call is then
  // refused).
  uint32_t Init(const uint8_t* methodEntry, void* returnBuffer, uint32_t returnSize);
  // Allocates the argument buffer of the two part sizes and turns the slot
  // references into pointers: 0, 0x70A without memory, 0x705 for a slot
  // reference outside its part.
  uint32_t AllocateBuffer();
  MethodParameterSlot* Parameter(uint32_t index);

  const uint8_t* methodEntry = nullptr;
  void* unused = nullptr;
  void* returnBuffer = nullptr;
  uint32_t returnSize = 0;
  uint32_t returnAlignment = 0;
  uint32_t unused2 = 0;
  uint32_t returnFloating = 0;
  MethodParameterSlot* slots = nullptr;
  MethodParameterSlot inlineSlots[kInlineSlots] = {};
  uint16_t parameterCount = 0;
  uint16_t boundsSlots = 0;
  uint32_t inputBytes = 0;   // first buffer part
  uint32_t outputBytes = 0;  // second buffer part, return value included
  uint8_t* buffer = nullptr;

 private:
  void Release();
};

// Counted string key {text, length including the NUL}.
struct TypeNameKey {
  const char* text;
  uint32_t length;
};

class TypeNameSet {
 public:
  struct Node {
    Node* left;
    Node* right;
    char* key;
    uint32_t keyLength;  // with the NUL
    const void* value;
    uint8_t red;
  };
  struct InsertResult {
    Node* node;
    TypeNameSet* set;
    bool inserted;
  };

  TypeNameSet() = default;
  ~TypeNameSet();
  TypeNameSet(const TypeNameSet&) = delete;
  TypeNameSet& operator=(const TypeNameSet&) = delete;

  // Inserts key with value unless the key is in the set. A node that cannot
  // be allocated raises the runtime exception 0xE8910102.
  InsertResult Insert(TypeNameKey key, const void* value);
  Node* Find(TypeNameKey key) const;
  Node* First() const;
  // The node after node in key order, or none.
  Node* Next(const Node* node) const;
  uint32_t Count() const { return count_; }

  static int Compare(TypeNameKey a, TypeNameKey b);

 private:
  Node* InsertAt(Node* h, TypeNameKey key, const void* value, Node** found, bool* inserted);
  static void FreeTree(Node* n);

  uint32_t count_ = 0;
  Node* root_ = nullptr;
  void* allocationContext_ = nullptr;
};

}  // namespace QbIoKyr
