// Binds the images of a process image registry to the objects that own
// their memory, and keeps the per-entry bookkeeping of pointer requests.
//
// The static operations work on an ImageEntry: AddArea and Build run in the
// configuration context during start-up; AcquireAreaPointer and
// ReleaseAreaPointer may run in the owner's cyclic task.
//
// An instance is the provider of a local image (one that no device owns): it
// keeps the areas in memory of its own and answers IAdiImage itself. Its
// areas are made while the configuration builds the entry; an area asked for
// later (by an object that binds after the build) is made on demand with the
// default size, zeroed. That is the one allocation a pointer request can
// make, once per such area.
//
// The area list is read and grown under the provider's lock, since tasks may
// ask for areas at the same time. Area buffers are never moved or freed
// before the provider goes, so a pointer stays good after the lock is left.
// An area that cannot be made (out of memory) is not added: the request gets
// no pointer, and a later one tries again.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/module/ImageAreas.h"
#include "framework/object/ObjectBaseLite.h"
#include "framework/sync/SpinLock.h"
#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_DataAreaProvider = QbMakeGuid("{3345F24C-F898-4C00-96F5-EB7B8E36D1C3}");

// Name buffer for an image owner's parent object.
inline constexpr uint32_t kImageOwnerNameSize = 256;

class DataAreaProvider final : public ObjectBaseLite<LiteOrder::ClassIdLast> {
 public:
  static constexpr uint32_t kDefaultAreaSize = 1024;

  // --- operations on an image entry ----------------------------------------------
  // Adds the record to the entry: one record per area number, widened to
  // cover every range asked for. QB_DEV_INVALIDOID when the record belongs to
  // another image, QB_DEV_INVALIDVALUE when its range does not fit 32 bits.
  static QbResult AddArea(ImageEntry& entry, const AreaRecord& record);
  // The entry's record of that area number, or null.
  static const AreaRecord* FindArea(const ImageEntry& entry, uint32_t area);
  // Binds the entry: a local entry to a new local provider with its areas
  // made, any other to its owner's IAdiImage found through the server.
  static QbResult Build(ImageEntry& entry, IObjectServer* server);
  static QbResult BuildWithFlag(ImageEntry& entry, IObjectServer* server, bool local);
  // A pointer to the record's range through the entry's image, or null.
  // Only a real pointer counts as a grant; everything else is a refusal.
  static void* AcquireAreaPointer(ImageEntry& entry, const AreaRecord& record);
  // Gives *holder back through the entry's image; on success *holder is null.
  static void ReleaseAreaPointer(ImageEntry& entry, const AreaRecord& record, void** holder);

  // --- the local provider object -----------------------------------------------------
  DataAreaProvider();
  // Frees every area buffer. Runs through Destroy; an owner that holds the
  // provider in place destroys it with flags 0.
  ~DataAreaProvider();

  uint32_t AddRef() override;
  // {00000001}, {00000002}, {00000012}: the primary interface;
  // {03000012}: IAdiImage.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;  // destroys and frees at 0
  void Destroy(uint32_t flags) override;
  QbGuid ClassId() const override { return CLSID_DataAreaProvider; }

  IAdiImage* Image() { return &image_; }

  // Makes area `area` with `size` zeroed bytes when it does not exist: 0.
  // An existing area keeps its size: 0 when that equals size, else
  // QB_DEV_NOTSUPPORTED. Raises QB_EXC_OUTOFMEMORY when the area cannot be
  // made (nothing is added then).
  QbResult EnsureArea(uint32_t area, uint32_t size);
  uint32_t AreaCount() const;
  // Size of an area that exists, else 0.
  uint32_t AreaSize(uint32_t area) const;

 private:
  struct LocalArea {
    uint32_t area;
    uint32_t size;
    uint8_t* data;
  };

  struct AdiImagePart final : IAdiImage {
    explicit AdiImagePart(DataAreaProvider& o) : owner(o) {}
    uint32_t AddRef() override { return owner.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner.QueryInterface(iid, out); }
    uint32_t Release() override { return owner.Release(); }
    // Result 0 in every case; *out is null when the range does not fit the area.
    QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) override;
    QbResult ReleaseImagePtr(void* pointer) override;
    // The default area size, whatever the area.
    QbResult GetImageSize(uint32_t area, uint32_t* size) override;
    DataAreaProvider& owner;
  };

  // The callers hold lock_.
  LocalArea* FindLocalArea(uint32_t area);
  const LocalArea* FindLocalArea(uint32_t area) const;
  // Raises QB_EXC_OUTOFMEMORY, adding nothing, when it cannot be made.
  LocalArea* AppendArea(uint32_t area, uint32_t size);
  // The area's memory, made with the default size when it does not exist;
  // null when it cannot be made.
  LocalArea* FindOrMakeDefaultArea(uint32_t area);

  AdiImagePart image_{*this};
  uint32_t defaultAreaSize_ = kDefaultAreaSize;
  SdkVector<LocalArea> areas_;
  std::atomic<uint32_t> refs_{0};
  mutable SpinLock lock_;
};

}  // namespace QbIoKyr
