/*
 * Gathers the byte ranges wanted from an image, ties the image to the interface that serves its
 * memory, and hands out pointers into it. Ranges go in through AddArea before Build, because Build
 * sizes a local provider's areas from the gathered records. Build either creates a provider and
 * holds it through its image part, or looks the owner's IAdiImage up on the server.
 * AcquireAreaPointer and ReleaseAreaPointer then go through entry.image alone, so both kinds of
 * image are served alike. Inside the provider, image_ shares the object's reference count and
 * lock_ guards lookups in and growth of areas_.
 */
#include "framework/module/DataAreaProvider.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/object/ObjectMemory.h"
#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

namespace {

constexpr uint64_t kMaxAreaEnd = std::numeric_limits<uint32_t>::max();

uint64_t EndOf(const AreaRecord& record) { return uint64_t{record.offset} + record.size; }

// A non-null result carries a reference that the caller must release or keep. Null can also mean a
// successful answer without a pointer, so Build checks the result code and the pointer separately.
template <typename T>
T* LookUp(IObjectServer* server, uint32_t objectId, const QbGuid& iid, QbResult* result = nullptr) {
  void* out = nullptr;
  QbResult r = server->GetObjectInterface(objectId, iid, &out);
  if (result) *result = r;
  if (QbFailed(r)) return nullptr;
  return static_cast<T*>(out);
}

}  // namespace

// --- operations on an image entry -------------------------------------------------------

QbResult DataAreaProvider::AddArea(ImageEntry& entry, const AreaRecord& record) {
  if (record.imageId != entry.resolvedId) return QB_DEV_INVALIDOID;
  // An offset of 0xFFFFFFF0 with size 0x10 ends at 0x100000000 and is refused; size 0xF still
  // fits. This keeps the narrowing casts below and in Build lossless.
  if (EndOf(record) > kMaxAreaEnd) return QB_DEV_INVALIDVALUE;
  for (AreaRecord& held : entry.areas) {
    if (held.area != record.area) continue;
    // An empty record covers no bytes, so its offset must not stretch the union; the new range
    // replaces it.
    if (held.size == 0) {
      held.offset = record.offset;
      held.size = record.size;
      return QB_OK;
    }
    // The union also covers a gap: held bytes 8 to 12 and new bytes 20 to 24 give offset 8, size
    // 16.
    const uint64_t offset = std::min(held.offset, record.offset);
    const uint64_t end = std::max(EndOf(held), EndOf(record));
    held.offset = static_cast<uint32_t>(offset);
    held.size = static_cast<uint32_t>(end - offset);
    return QB_OK;
  }
  entry.areas.PushBack(record);
  return QB_OK;
}

const AreaRecord* DataAreaProvider::FindArea(const ImageEntry& entry, uint32_t area) {
  for (const AreaRecord& held : entry.areas)
    if (held.area == area) return &held;
  return nullptr;
}

QbResult DataAreaProvider::Build(ImageEntry& entry, IObjectServer* server) {
  if (entry.local) {
    DataAreaProvider* provider = NewComponentObject<DataAreaProvider>();
    if (!provider) return QB_DEV_NOMEMORY;
    // From here the entry's reference keeps the provider; a failure below
    // leaves it with the entry, which frees it.
    entry.HoldImage(provider->Image());
    // Must follow HoldImage, which clears localProvider while releasing the previous image.
    entry.localProvider = provider;
    // Local areas start at byte 0, so each needs the record's end as its size: offset 16 with size
    // 8 makes 24 bytes.
    for (const AreaRecord& record : entry.areas)
      provider->EnsureArea(record.area, static_cast<uint32_t>(EndOf(record)));
    entry.built = true;
    return QB_OK;
  }

  if (!server) return QB_E_POINTER;
  // The old image goes before the lookups, so a failed rebuild leaves the entry without an image
  // and pointer requests count as refusals.
  entry.ReleaseImage();
  QbResult r = QB_OK;
  auto* image = LookUp<IAdiImage>(server, entry.imageId, IID_IAdiImage, &r);
  if (QbFailed(r)) return r;
  if (!image) return QB_DEV_NOTSUPPORTED;
  auto* owner = LookUp<IComponentObject>(server, entry.imageId, IID_IComponentObject);
  if (!owner) {
    image->Release();
    return QB_DEV_NOTSUPPORTED;
  }
  entry.image = image;  // the lookup's reference

  uint32_t parentId = 0;
  owner->GetParentId(&parentId);
  // The name is optional: without a parent or its name, the entry keeps the name it had and Build
  // still succeeds.
  if (auto* parent = LookUp<IComponentObject>(server, parentId, IID_IComponentObject)) {
    char name[kImageOwnerNameSize] = {};
    if (QbSucceeded(parent->GetObjectName(name, sizeof name))) {
      name[sizeof name - 1] = '\0';
      entry.name.Assign(name);
    }
    parent->Release();
  }
  // Only a probe: bound records whether the parent answers this interface, and the reference is
  // dropped at once.
  auto* device = LookUp<IBaseInterface>(server, parentId, IID_IIoDeviceObject);
  entry.bound = device != nullptr;
  entry.built = true;
  if (device) device->Release();
  owner->Release();
  return QB_OK;
}

QbResult DataAreaProvider::BuildWithFlag(ImageEntry& entry, IObjectServer* server, bool local) {
  entry.local = local;
  return Build(entry, server);
}

void* DataAreaProvider::AcquireAreaPointer(ImageEntry& entry, const AreaRecord& record) {
  if (entry.image) {
    void* pointer = nullptr;
    // The pointer is tested as well because the local provider answers QB_OK with null when a
    // range does not fit.
    if (QbSucceeded(entry.image->GetImagePtr(record.size, record.offset, record.area, &pointer)) && pointer) {
      ++entry.grants;
      return pointer;
    }
  }
  ++entry.refusals;
  return nullptr;
}

void DataAreaProvider::ReleaseAreaPointer(ImageEntry& entry, const AreaRecord&, void** holder) {
  if (!entry.image || !holder) return;
  // When the image refuses, *holder stays as it was and no release is counted; the local provider
  // refuses a null pointer this way.
  if (QbFailed(entry.image->ReleaseImagePtr(*holder))) return;
  *holder = nullptr;
  ++entry.releases;
}

// --- the local provider object -----------------------------------------------------------

DataAreaProvider::DataAreaProvider() { lock_.Init(); }

DataAreaProvider::~DataAreaProvider() {
  for (LocalArea& area : areas_) FreeBlock(area.data);
  lock_.Delete();
}

uint32_t DataAreaProvider::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t DataAreaProvider::Release() {
  const uint32_t count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) Destroy(kDestroyFreesMemory);
  // Returns the local copy, since the object may already be gone here.
  return count;
}

QbResult DataAreaProvider::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IAdiImage) return AnswerInterface(&image_, out);
  return QB_DEV_NOIFACE;
}

void DataAreaProvider::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

DataAreaProvider::LocalArea* DataAreaProvider::FindLocalArea(uint32_t area) {
  for (LocalArea& held : areas_)
    if (held.area == area) return &held;
  return nullptr;
}

const DataAreaProvider::LocalArea* DataAreaProvider::FindLocalArea(uint32_t area) const {
  for (const LocalArea& held : areas_)
    if (held.area == area) return &held;
  return nullptr;
}

DataAreaProvider::LocalArea* DataAreaProvider::AppendArea(uint32_t area, uint32_t size) {
  // The buffer first: when the list cannot grow, nothing is left half made.
  auto* data = static_cast<uint8_t*>(AllocateOrRaise(size == 0 ? 1 : size));
  // A size of 0 still gets one byte of memory, while the recorded size stays 0.
  std::memset(data, 0, size == 0 ? 1 : size);
  try {
    areas_.PushBack(LocalArea{area, size, data});
  } catch (...) {
    FreeBlock(data);
    throw;
  }
  // Points into the list, so it is for use under lock_ only; the buffer it names outlives the
  // lock.
  return &areas_.Back();
}

DataAreaProvider::LocalArea* DataAreaProvider::FindOrMakeDefaultArea(uint32_t area) {
  if (LocalArea* held = FindLocalArea(area)) return held;
  try {
    return AppendArea(area, defaultAreaSize_);
  } catch (...) {
    // Nothing may leave IAdiImage; the area is not there, so it is not
    // counted, and a later request tries again.
    return nullptr;
  }
}

QbResult DataAreaProvider::EnsureArea(uint32_t area, uint32_t size) {
  SpinLockScope scope(lock_);
  if (const LocalArea* held = FindLocalArea(area)) return held->size == size ? QB_OK : QB_DEV_NOTSUPPORTED;
  AppendArea(area, size);
  return QB_OK;
}

uint32_t DataAreaProvider::AreaCount() const {
  SpinLockScope scope(lock_);
  return static_cast<uint32_t>(areas_.Size());
}

uint32_t DataAreaProvider::AreaSize(uint32_t area) const {
  SpinLockScope scope(lock_);
  const LocalArea* held = FindLocalArea(area);
  return held ? held->size : 0;
}

QbResult DataAreaProvider::AdiImagePart::GetImagePtr(uint32_t size, uint32_t offset, uint32_t area,
                                                     void** out) {
  if (!out) return QB_OK;
  *out = nullptr;
  SpinLockScope scope(owner.lock_);
  const LocalArea* held = owner.FindOrMakeDefaultArea(area);
  // The sum is taken in 64 bits, as offset 0xFFFFFFFF plus size 2 would wrap to 1 and pass. In a
  // 1024-byte area, offset 1000 with size 24 fits and size 25 gives null.
  if (held && uint64_t{offset} + size <= held->size) *out = held->data + offset;
  return QB_OK;
}

// Pointers are not tracked and the buffers stay until the provider goes, so there is nothing to
// undo.
QbResult DataAreaProvider::AdiImagePart::ReleaseImagePtr(void* pointer) {
  return pointer ? QB_OK : QB_E_POINTER;
}

// An area made with 24 bytes is still reported with the default size; AreaSize gives the real one.
QbResult DataAreaProvider::AdiImagePart::GetImageSize(uint32_t, uint32_t* size) {
  if (!size) return QB_E_POINTER;
  *size = owner.defaultAreaSize_;
  return QB_OK;
}

}  // namespace QbIoKyr
