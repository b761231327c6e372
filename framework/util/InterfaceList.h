// Interface references and the list that holds them.
//
// An InterfaceEntry {interface, u32 id} holds one reference on its interface
// while the interface is not null: copying an entry adds a reference
// (AddRef, the interface's first operation), dropping it releases one
// (Release, its third).
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

template <typename I = IBaseInterface>
class InterfaceEntry {
 public:
  InterfaceEntry() = default;
  // Takes a reference of its own on iface.
  InterfaceEntry(I* iface, uint32_t id) noexcept : interface_(iface), id_(id) {
    if (interface_) interface_->AddRef();
  }
  // Takes over a reference the caller already holds (as answered by a
  // QueryInterface or an object-server look-up).
  static InterfaceEntry Adopt(I* iface, uint32_t id) noexcept {
    InterfaceEntry entry;
    entry.interface_ = iface;
    entry.id_ = id;
    return entry;
  }

  InterfaceEntry(const InterfaceEntry& other) noexcept : InterfaceEntry(other.interface_, other.id_) {}
  InterfaceEntry(InterfaceEntry&& other) noexcept : interface_(other.interface_), id_(other.id_) {
    other.interface_ = nullptr;
  }
  InterfaceEntry& operator=(const InterfaceEntry& other) noexcept {
    if (other.interface_) other.interface_->AddRef();
    I* old = interface_;
    interface_ = other.interface_;
    id_ = other.id_;
    if (old) old->Release();
    return *this;
  }
  InterfaceEntry& operator=(InterfaceEntry&& other) noexcept {
    if (this != &other) {
      I* old = interface_;
      interface_ = other.interface_;
      id_ = other.id_;
      other.interface_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  ~InterfaceEntry() { Reset(); }

  // Releases the reference; the entry keeps its id.
  void Reset() noexcept {
    I* old = interface_;
    interface_ = nullptr;
    if (old) old->Release();
  }

  I* Interface() const { return interface_; }
  I* operator->() const { return interface_; }
  uint32_t Id() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }

 private:
  I* interface_ = nullptr;
  uint32_t id_ = 0;
};

static_assert(sizeof(InterfaceEntry<>) == 16);

template <typename I>
struct SdkRelocatable<InterfaceEntry<I>> : std::true_type {};

template <typename I = IBaseInterface>
class InterfaceList : public SdkVector<InterfaceEntry<I>> {
 public:
  using Entry = InterfaceEntry<I>;

  // Releases the entries from the last down to position n; n not above the size.
  void Shrink(uint64_t n) { this->ShrinkTo(n); }

  // Shrinks, or grows with copies of entry (one reference each).
  void Resize(uint64_t n, const Entry& entry) { SdkVector<Entry>::Resize(n, entry); }
  using SdkVector<Entry>::Resize;
};

// The same list under the name that the drive and recorder code use.
template <typename I = IBaseInterface>
using InterfaceRefList = InterfaceList<I>;

}  // namespace QbIoKyr
