// Shared ownership of one object: {object pointer, count block pointer}.
//
// The count block carries an atomic use count and an atomic weak count (the
// uses together hold one weak count). The last use disposes of the object;
// the last weak count frees the block. MakeShared puts block and object in
// one allocation; Adopt takes an object made with `new` and gives it a block
// of its own. Copies of one pointer may be taken and released on different
// threads; the pointer object itself is not guarded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "framework/util/ContainerMemory.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class SharedCountBlock {
 public:
  SharedCountBlock() = default;
  SharedCountBlock(const SharedCountBlock&) = delete;
  SharedCountBlock& operator=(const SharedCountBlock&) = delete;

  // Operations in table order: deleting destructor, dispose of the object,
  // free the block.
  virtual ~SharedCountBlock() = default;
  virtual void DisposeObject() = 0;
  virtual void FreeCountBlock() { delete this; }

  static void* operator new(size_t size) { return AllocateOrRaise(size); }
  static void operator delete(void* block) { FreeBlock(block); }

  void AddUse() { uses_.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseUse() {
    if (uses_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    DisposeObject();
    if (weaks_.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeCountBlock();
  }
  uint32_t UseCount() const { return uses_.load(std::memory_order_acquire); }
  uint32_t WeakCount() const { return weaks_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> uses_{1};
  std::atomic<uint32_t> weaks_{1};
};

// The object lives behind the counts; disposing runs its destructor in place.
template <typename T>
class InlineSharedBlock final : public SharedCountBlock {
  static_assert(alignof(T) <= alignof(std::max_align_t), "the runtime allocator aligns to max_align_t");

 public:
  template <typename... Args>
  explicit InlineSharedBlock(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  T* Object() { return std::launder(reinterpret_cast<T*>(storage_)); }
  void DisposeObject() override {
    if constexpr (!std::is_trivially_destructible_v<T>) Object()->~T();
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// The object was allocated on its own; disposing deletes it.
template <typename T>
class SeparateSharedBlock final : public SharedCountBlock {
 public:
  explicit SeparateSharedBlock(T* object) : object_(object) {}
  void DisposeObject() override { delete object_; }

 private:
  T* object_;
};

template <typename T>
class SharedPtr {
 public:
  SharedPtr() = default;
  SharedPtr(std::nullptr_t) {}
  SharedPtr(const SharedPtr& other) noexcept : object_(other.object_), block_(other.block_) {
    if (block_) block_->AddUse();
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr(const SharedPtr<U>& other) noexcept : object_(other.object_), block_(other.block_) {
    if (block_) block_->AddUse();
  }
  SharedPtr(SharedPtr&& other) noexcept : object_(other.object_), block_(other.block_) {
    other.object_ = nullptr;
    other.block_ = nullptr;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr(SharedPtr<U>&& other) noexcept : object_(other.object_), block_(other.block_) {
    other.object_ = nullptr;
    other.block_ = nullptr;
  }
  ~SharedPtr() { Release(); }

  SharedPtr& operator=(const SharedPtr& other) { return Assign(*this, other); }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr& operator=(const SharedPtr<U>& other) {
    return Assign(*this, SharedPtr(other));
  }
  SharedPtr& operator=(SharedPtr&& other) noexcept {
    if (this != &other) {
      SharedCountBlock* old = block_;
      object_ = other.object_;
      block_ = other.block_;
      other.object_ = nullptr;
      other.block_ = nullptr;
      if (old) old->ReleaseUse();
    }
    return *this;
  }

  // Copy assignment: the source's use is added before the target's old one
  // goes, so assigning a pointer to itself leaves the counts as they were.
  static SharedPtr& Assign(SharedPtr& target, const SharedPtr& source) {
    T* object = source.object_;
    SharedCountBlock* block = source.block_;
    if (block) block->AddUse();
    SharedCountBlock* old = target.block_;
    target.object_ = object;
    target.block_ = block;
    if (old) old->ReleaseUse();
    return target;
  }

  // Drops this pointer's use; the pointer becomes empty.
  void Release() {
    SharedCountBlock* block = block_;
    object_ = nullptr;
    block_ = nullptr;
    if (block) block->ReleaseUse();
  }

  // Shares an object made with `new`. Should the count block not be had, the
  // object is deleted before QB_EXC_OUTOFMEMORY is raised.
  static SharedPtr Adopt(T* object) {
    if (!object) return SharedPtr();
    SharedCountBlock* block = nullptr;
    try {
      block = new SeparateSharedBlock<T>(object);
    } catch (...) {
      delete object;
      throw;
    }
    return SharedPtr(object, block);
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return block_ != nullptr; }
  uint32_t UseCount() const { return block_ ? block_->UseCount() : 0; }
  SharedCountBlock* CountBlock() const { return block_; }

 private:
  template <typename U>
  friend class SharedPtr;
  template <typename U, typename... Args>
  friend SharedPtr<U> MakeShared(Args&&... args);

  // Takes over the one use that a new block starts with.
  SharedPtr(T* object, SharedCountBlock* block) : object_(object), block_(block) {}

  T* object_ = nullptr;
  SharedCountBlock* block_ = nullptr;
};

// Makes the object and its count block in one allocation; a failed
// allocation raises QB_EXC_OUTOFMEMORY, an exception from T's constructor
// frees the allocation again.
template <typename T, typename... Args>
SharedPtr<T> MakeShared(Args&&... args) {
  auto* block = new InlineSharedBlock<T>(std::forward<Args>(args)...);
  return SharedPtr<T>(block->Object(), block);
}

template <typename T>
struct SdkRelocatable<SharedPtr<T>> : std::true_type {};

}  // namespace QbIoKyr
