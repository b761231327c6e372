// The records with which objects describe the pieces of process-image memory
// they work on, and the per-image entry to which the data-area provider binds
// the owner of that memory. A process image registry groups the records of
// its sources by image id into entries.
#pragma once

#include <cstdint>

#include "framework/util/SdkString.h"
#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class DataAreaProvider;
class ProcessImageRegistry;

// One piece of an image: bytes [offset, offset + size) of data area `area`
// of the image owned by object `imageId` (0: a local image). Copied as the
// four u32 in this order wherever a record is stored as a whole.
struct AreaRecord {
  uint32_t imageId;
  uint32_t area;
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(AreaRecord) == 16);

inline bool operator==(const AreaRecord& a, const AreaRecord& b) {
  return a.imageId == b.imageId && a.area == b.area && a.offset == b.offset && a.size == b.size;
}

// Flags of an ImageAreaSource.
inline constexpr uint32_t kSourceNeedsDataPointers = 0x4;   // checked before start-up
inline constexpr uint32_t kSourceLocalImage = 0x8;          // the areas lie in a local image
inline constexpr uint32_t kSourceBehindArea0 = 0x10;        // {0, 0, 0, size} goes behind area 0

// What describes areas: a data-area group of a module, or a section of the
// data recorder. Declaration order is slot order; no virtual destructor.
struct ImageAreaSource {
  virtual uint32_t GetAreaCount() = 0;                                  // 0
  virtual uint32_t GetFlags() = 0;                                      // 1
  virtual AreaRecord GetArea(uint32_t index) = 0;                       // 2
  virtual void SetArea(uint32_t index, const AreaRecord& record) = 0;   // 3
  virtual const char* GetName() = 0;                                    // 4
  virtual void SetName(const char* name) = 0;                           // 5
  virtual QbResult OnStarted(ProcessImageRegistry* registry) = 0;       // 6
  virtual QbResult OnStopped(ProcessImageRegistry* registry) = 0;       // 7
  // False when the data pointers that the source requires are not valid.
  virtual bool HasValidDataPointers() = 0;                              // 8
};

// One image of a registry. Made with the defaults below (the registry sets
// the ids and the local flag); destroying it releases the image interface,
// and with it a local provider that nothing else holds.
struct ImageEntry {
  ImageEntry() = default;
  ImageEntry(uint32_t id, bool isLocal) : imageId(id), resolvedId(id), local(isLocal) {}
  ImageEntry(const ImageEntry&) = delete;
  ImageEntry& operator=(const ImageEntry&) = delete;
  ~ImageEntry() { ReleaseImage(); }

  // Holds image (a reference is added) in place of the one held.
  void HoldImage(IAdiImage* newImage) {
    if (newImage) newImage->AddRef();
    ReleaseImage();
    image = newImage;
  }
  void ReleaseImage() {
    IAdiImage* held = image;
    image = nullptr;
    localProvider = nullptr;  // lives only as long as the references on its image
    if (held) held->Release();
  }

  IAdiImage* image = nullptr;
  uint32_t imageId = 0;
  uint32_t resolvedId = 0;
  // Diagnosis counters, plain increments from the owner's task.
  uint32_t grants = 0;
  uint32_t refusals = 0;
  uint32_t releases = 0;
  SdkString name{"unknown"};
  SdkVector<AreaRecord> areas;
  bool built = false;
  bool local = false;
  bool bound = false;
  DataAreaProvider* localProvider = nullptr;
};

}  // namespace QbIoKyr
