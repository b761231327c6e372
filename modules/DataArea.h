// The data areas of a motor module: small objects that name one piece of
// process data (id, flags, name), say where it lies in a process image (one
// AreaLink for a block, one per element for an element area) and, once
// bound, point at it.
//
// An area is built unbound with default links by its module's constructor,
// receives its links from the configuration before the images start, is bound
// when the module's images start and unbound when they stop. The process
// image registry drives binding through the area's second interface, the
// ImageAreaSource that AsImageSource hands out; the registry's pointer calls
// (slots 2 and 3) are the resolver.
//
// The operations stand in table order (slot 0 first) and are only ever
// appended. Links and flags are written in the configuration context, the
// data pointers are read in the cycle by the module's own task; nothing is
// locked.
#pragma once

#include <cstdint>

#include "framework/module/ImageAreas.h"
#include "framework/util/SdkString.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

class ProcessImageRegistry;

// SetLink with an element index outside the area.
inline constexpr QbResult kAreaIndexOutOfRange = QbDeviceError(0x21);

// Flags the module areas start with: 4 makes the registry check the data
// pointers before start-up.
inline constexpr uint32_t kAreaFlagsChecked = kSourceNeedsDataPointers;
inline constexpr uint32_t kAreaFlagsNone = 0;

// What turns links into data pointers and takes them back; the process image
// registry is the one the system uses.
class AreaPointerSource {
 public:
  virtual void* AcquirePointer(const AreaLink& link) = 0;
  // Gives back the pointer bound through link; the holder is emptied when
  // the source took it back.
  virtual void ReleasePointer(const AreaLink& link, void** holder) = 0;

 protected:
  ~AreaPointerSource() = default;
};

// The registry's pointer calls as an AreaPointerSource.
class RegistryPointerSource final : public AreaPointerSource {
 public:
  explicit RegistryPointerSource(ProcessImageRegistry& registry) : registry_(registry) {}
  void* AcquirePointer(const AreaLink& link) override;
  void ReleasePointer(const AreaLink& link, void** holder) override;

 private:
  ProcessImageRegistry& registry_;
};

// Stores link into slot: the all-zero link as {0, 0, 0, expected}, any
// other only when it covers exactly expected bytes (else 0x98110706).
QbResult StoreAreaLink(AreaLink& slot, const AreaLink& link, uint32_t expected);

class DataArea {
 public:
  DataArea(const DataArea&) = delete;
  DataArea& operator=(const DataArea&) = delete;

  // Deleting destructor: bit 0 frees the memory (areas that are members of
  // their module are destroyed with it and never through this).
  virtual void Destroy(uint32_t flags) = 0;                                  // 0
  virtual uint32_t GetElementCount() = 0;                                    // 1
  virtual uint32_t GetFlags();                                               // 2
  // set: flags | mask; clear: flags without the mask bits.
  virtual void ChangeFlags(uint32_t mask, bool set);                         // 3
  virtual void SetFlags(uint32_t flags);                                     // 4
  // Block: the one link whatever the index; element: the element's link,
  // null for an index outside the area.
  virtual AreaLink* GetLink(uint32_t index) = 0;                             // 5
  // byteSize must be 16 per link of the area; the links go to SetLink in
  // order, and the first failure ends the loop (the links before it stay).
  virtual QbResult SetLinks(uint32_t byteSize, const AreaLink* links);       // 6
  // An all-zero link restores the default {0, 0, 0, expected size}; any
  // other link must cover exactly the expected size.
  virtual QbResult SetLink(uint32_t index, const AreaLink& link) = 0;        // 7
  virtual const char* GetName();                                             // 8
  virtual const char* GetTypeName();                                         // 9
  // Stores a copy; null changes nothing. May raise QB_EXC_OUTOFMEMORY.
  virtual void SetTypeName(const char* text);                                // 10
  virtual uint32_t GetId();                                                  // 11
  // Block: the data pointer; element: the pointer of element 0.
  virtual void* GetData() = 0;                                               // 12
  // Block: the pointer is set; element: one non-null pointer per element.
  virtual bool IsBound() = 0;                                                // 13
  virtual void Bind(ProcessImageRegistry* resolver) = 0;                     // 14
  virtual void Unbind(ProcessImageRegistry* resolver) = 0;                   // 15

  // Binding through any pointer source; Bind and Unbind use the registry's.
  virtual void BindThrough(AreaPointerSource& source) = 0;                   // 16
  virtual void UnbindThrough(AreaPointerSource& source) = 0;                 // 17

  // The same object as the registry sees it.
  ImageAreaSource* AsImageSource() { return &source_; }

 protected:
  // The name is copied; a failed allocation raises QB_EXC_OUTOFMEMORY.
  DataArea(uint32_t id, uint32_t flags, const char* name);
  ~DataArea() = default;

 private:
  // The registry's view: the element count, the flags, the links, the type
  // name (which the registry sets to the module's name), binding and its test.
  class SourceView final : public ImageAreaSource {
   public:
    explicit SourceView(DataArea& area) : area_(area) {}
    uint32_t GetAreaCount() override { return area_.GetElementCount(); }
    uint32_t GetFlags() override { return area_.GetFlags(); }
    AreaRecord GetArea(uint32_t index) override;
    void SetArea(uint32_t index, const AreaRecord& record) override { area_.SetLink(index, record); }
    const char* GetName() override { return area_.GetTypeName(); }
    void SetName(const char* name) override { area_.SetTypeName(name); }
    QbResult OnStarted(ProcessImageRegistry* registry) override;
    QbResult OnStopped(ProcessImageRegistry* registry) override;
    bool HasValidDataPointers() override { return area_.IsBound(); }

   private:
    DataArea& area_;
  };

  SourceView source_{*this};
  uint32_t id_;
  uint32_t flags_;
  [[maybe_unused]] uint8_t reserved_ = 0;
  SdkString name_;
  SdkString typeName_;
};

// One link over the whole block of count elements of E bytes.
template <uint32_t E>
class BlockDataArea final : public DataArea {
 public:
  static constexpr uint32_t kElementSize = E;

  BlockDataArea(uint32_t id, uint32_t flags, const char* name, uint32_t count = 1)
      : DataArea(id, flags, name), link_{0, 0, 0, count * E}, count_(count) {}
  ~BlockDataArea() = default;

  void Destroy(uint32_t flags) override {
    this->~BlockDataArea();
    if (flags & 1) QbMemFree(this);
  }
  uint32_t GetElementCount() override { return 1; }
  AreaLink* GetLink(uint32_t) override { return &link_; }
  QbResult SetLink(uint32_t index, const AreaLink& link) override {
    if (index != 0) return kAreaIndexOutOfRange;
    return StoreAreaLink(link_, link, count_ * E);
  }
  void* GetData() override { return data_; }
  bool IsBound() override { return data_ != nullptr; }
  void Bind(ProcessImageRegistry* resolver) override;
  void Unbind(ProcessImageRegistry* resolver) override;
  void BindThrough(AreaPointerSource& source) override { data_ = source.AcquirePointer(link_); }
  void UnbindThrough(AreaPointerSource& source) override { source.ReleasePointer(link_, &data_); }

  // Resizes the block at construction: count elements, the default link over
  // them.
  void SetElementCount(uint32_t count) {
    count_ = count;
    link_ = {0, 0, 0, count * E};
  }
  uint32_t BlockElementCount() const { return count_; }
  uint32_t ByteSize() const { return count_ * E; }

 private:
  AreaLink link_;
  void* data_ = nullptr;
  uint32_t count_;
};

// One link and, once bound, one pointer per element of E bytes.
template <uint32_t E>
class ElementDataArea final : public DataArea {
 public:
  static constexpr uint32_t kElementSize = E;

  // May raise QB_EXC_OUTOFMEMORY (the link array).
  ElementDataArea(uint32_t id, uint32_t flags, const char* name, uint32_t count);
  ~ElementDataArea() = default;

  void Destroy(uint32_t flags) override {
    this->~ElementDataArea();
    if (flags & 1) QbMemFree(this);
  }
  uint32_t GetElementCount() override { return count_; }
  AreaLink* GetLink(uint32_t index) override { return index < count_ ? &links_[index] : nullptr; }
  QbResult SetLink(uint32_t index, const AreaLink& link) override;
  void* GetData() override { return pointers_.Empty() ? nullptr : pointers_[0]; }
  bool IsBound() override;
  void Bind(ProcessImageRegistry* resolver) override;
  void Unbind(ProcessImageRegistry* resolver) override;
  // Appends one pointer per element (the first binding takes room for all
  // of them at once).
  void BindThrough(AreaPointerSource& source) override;
  // Gives every bound pointer back in element order and empties the pointer
  // array, keeping its room, so a new binding starts from none and
  // allocates nothing.
  void UnbindThrough(AreaPointerSource& source) override;

  // The bound pointers, in element order.
  const SdkVector<void*>& Pointers() const { return pointers_; }
  uint32_t ByteSize() const { return count_ * E; }

 private:
  uint32_t count_;
  SdkVector<AreaLink> links_;
  SdkVector<void*> pointers_;
};

// The element sizes the module classes use.
using F64BlockArea = BlockDataArea<8>;
using U16BlockArea = BlockDataArea<2>;
using U16ElementArea = ElementDataArea<2>;
using ByteElementArea = ElementDataArea<1>;

extern template class BlockDataArea<2>;
extern template class BlockDataArea<8>;
extern template class BlockDataArea<36>;
extern template class BlockDataArea<56>;
extern template class BlockDataArea<58>;
extern template class BlockDataArea<60>;
extern template class BlockDataArea<64>;
extern template class BlockDataArea<158>;
extern template class ElementDataArea<1>;
extern template class ElementDataArea<2>;

}  // namespace QbIoKyr
