// Ordered map on a left-leaning red-black tree (the 2-3 kind), keys unique
// and compared with operator< (u32 keys as unsigned numbers). Every node is
// a heap block of its own from the runtime allocator; nodes carry no parent
// pointer. A new node's value starts value-initialised (0 for numbers and
// pointers); callers write it through the node that Insert answers.
// Clearing or destroying the map destroys every value, so values that hold
// references (interface entries, shared pointers) release them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

template <typename Key = uint32_t, typename Value = uint64_t>
class OrderedMap {
  static_assert(std::is_trivially_copyable_v<Key>, "keys are plain values");
  static_assert(alignof(Value) <= alignof(std::max_align_t), "the runtime allocator aligns to max_align_t");

 public:
  struct Node {
    Node* left;
    Node* right;
    Key key;
    Value value;
    uint8_t red;
  };

  // A node of a map, or the end position {null, map}. Advancing walks the
  // keys in ascending order.
  struct Position {
    Node* node;
    const OrderedMap* map;

    bool IsEnd() const { return node == nullptr; }
    Node& operator*() const { return *node; }
    Node* operator->() const { return node; }
    Position& operator++() {
      node = map->Successor(node->key);
      return *this;
    }
    bool operator==(const Position& other) const { return node == other.node; }
  };

  struct InsertResult {
    Node* node;
    OrderedMap* map;
    bool inserted;
  };

  OrderedMap() = default;
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;
  ~OrderedMap() { Clear(); }

  // Finds the node of key or creates it. A failed node allocation raises
  // QB_EXC_OUTOFMEMORY with the map unchanged.
  InsertResult Insert(Key key) {
    Node* result = nullptr;
    bool created = false;
    root_ = InsertBelow(root_, key, result, created);
    root_->red = 0;
    if (created) ++count_;
    return {result, this, created};
  }

  Position Find(Key key) const {
    Node* node = root_;
    while (node) {
      if (key < node->key)
        node = node->left;
      else if (node->key < key)
        node = node->right;
      else
        break;
    }
    return {node, this};
  }

  // Destroys every value and frees every node.
  void Clear() {
    FreeSubtree(root_);
    root_ = nullptr;
  }

  uint64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  const Node* Root() const { return root_; }

  Position begin() const {
    Node* node = root_;
    while (node && node->left) node = node->left;
    return {node, this};
  }
  Position end() const { return {nullptr, this}; }

  // The node with the smallest key above key, or null.
  Node* Successor(Key key) const {
    Node* best = nullptr;
    Node* node = root_;
    while (node) {
      if (key < node->key) {
        best = node;
        node = node->left;
      } else {
        node = node->right;
      }
    }
    return best;
  }

 private:
  static bool IsRed(const Node* node) { return node && node->red; }

  static Node* RotateLeft(Node* h) {
    Node* x = h->right;
    h->right = x->left;
    x->left = h;
    x->red = h->red;
    h->red = 1;
    return x;
  }

  static Node* RotateRight(Node* h) {
    Node* x = h->left;
    h->left = x->right;
    x->right = h;
    x->red = h->red;
    h->red = 1;
    return x;
  }

  static void FlipColours(Node* h) {
    h->red ^= 1;
    h->left->red ^= 1;
    h->right->red ^= 1;
  }

  static Node* NewNode(Key key) {
    void* block = AllocateOrRaise(sizeof(Node));
    try {
      return ::new (block) Node{nullptr, nullptr, key, Value(), 1};
    } catch (...) {
      FreeBlock(block);
      throw;
    }
  }

  // The tree is only written on the way back up, so an allocation failure at
  // the bottom unwinds through an unchanged tree.
  static Node* InsertBelow(Node* h, Key key, Node*& result, bool& created) {
    if (!h) {
      result = NewNode(key);
      created = true;
      return result;
    }
    if (key < h->key) {
      h->left = InsertBelow(h->left, key, result, created);
    } else if (h->key < key) {
      h->right = InsertBelow(h->right, key, result, created);
    } else {
      result = h;
      return h;
    }
    if (IsRed(h->right) && !IsRed(h->left)) h = RotateLeft(h);
    if (IsRed(h->left) && IsRed(h->left->left)) h = RotateRight(h);
    if (IsRed(h->left) && IsRed(h->right)) FlipColours(h);
    return h;
  }

  void FreeSubtree(Node* node) {
    if (!node) return;
    FreeSubtree(node->left);
    FreeSubtree(node->right);
    node->~Node();
    FreeBlock(node);
    --count_;
  }

  uint64_t count_ = 0;
  Node* root_ = nullptr;
};

}  // namespace QbIoKyr
