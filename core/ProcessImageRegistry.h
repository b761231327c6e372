// ProcessImageRegistry: the area records of its sources, grouped by the
// image they lie in, and the resolver through which those sources bind
// their data pointers.
//
// Owners: every I/O processing unit (its modules' data-area groups), every
// processing line of the newer generation, and the data recorder (its
// recorded sections). Sources are added while the owner starts up; the
// owner's PREOP->SAFEOP builds one data-area provider per image; its
// SAFEOP->OP tells every source to bind (NotifyStarted), and leaving OP to
// let go (NotifyStopped). In between, the sources take and give back
// pointers through AcquireAreaPointer and ReleaseAreaPointer.
//
// Concurrency: sources and entries are added and the providers built in the
// owner's configuration context only. The pointer operations may run in the
// owner's task; they read the map without a lock (it no longer changes once
// the providers are built), take no allocation, and bump the entry's
// counters with plain increments, which are for diagnosis.
#pragma once

#include <cstdint>

#include "framework/module/ImageAreas.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class ProcessImageRegistry {
 public:
  using ImageMap = OrderedMap<uint32_t, ImageEntry>;

  // Room made for the sources up front, enough for every data-area group of
  // a line's modules.
  static constexpr uint64_t kSourceCapacity = 512;
  // A source that has no name of its own and is added without one.
  static constexpr const char* kDefaultSourceName = "Unknown Module";

  ProcessImageRegistry();
  ProcessImageRegistry(const ProcessImageRegistry&) = delete;
  ProcessImageRegistry& operator=(const ProcessImageRegistry&) = delete;

  // Gives every image interface and the object server back; the sources
  // themselves are not touched.
  virtual ~ProcessImageRegistry();
  virtual ImageMap& GetImageMap();
  // A pointer to the record's range of its image, or null. A record of an
  // image that no source registered counts nothing; any other null counts
  // as a refusal of that image.
  virtual void* AcquireAreaPointer(const AreaRecord& record);
  // Gives *holder back through the record's image; on success *holder
  // becomes null and the release is counted.
  virtual void ReleaseAreaPointer(const AreaRecord& record, void** holder);

  // The owner's object server, handed to every provider build; the
  // registry holds a reference until it goes or another server replaces it.
  void SetObjectServer(IObjectServer* server);
  IObjectServer* ObjectServer() const { return server_; }

  // The entry of the image, made with the defaults when there is none. The
  // local flag only counts when the entry is made.
  ImageEntry& GetOrCreateEntry(uint32_t imageId, bool local);

  // Names the source (the given name, else its own, else "Unknown Module";
  // an empty text counts as none),
  // files it, and adds each of its records to the entry of its image.
  // QB_DEV_INVALIDOID for a record of image 0 from a source that is not
  // local, QB_DEV_INVALIDVALUE for a record whose image is known with the
  // other local flag; the records of the earlier indexes stay then.
  QbResult AddModuleImages(ImageAreaSource* source, const char* name);

  // Builds the provider of every image in ascending image id; the first
  // failing result ends the build, with the later images left unbuilt.
  QbResult BuildProviders();
  // The same, with every entry's local flag first set to `local`.
  QbResult BuildProvidersWithFlag(bool local);

  // Tell every source, in the order added, that the owner enters OP or
  // leaves it. Always 0: the sources' results are theirs.
  QbResult NotifyStarted();
  QbResult NotifyStopped();

  // Forgets every source and image entry (their image interfaces go back),
  // so that a repeated start-up files its sources afresh; the object server
  // stays.
  void Clear();

  // The sum of the area counts of every source added.
  uint32_t AreaCount() const { return areaCount_; }
  const SdkVector<ImageAreaSource*>& Sources() const { return sources_; }
  const ImageEntry& SpareEntry() const { return spare_; }

 private:
  // Null when no source registered the image.
  ImageEntry* FindEntry(uint32_t imageId);
  void PlaceBehindArea0(ImageAreaSource& source, uint32_t index, const ImageEntry& entry,
                        AreaRecord& record);

  uint32_t areaCount_ = 0;
  IObjectServer* server_ = nullptr;
  // An entry with the defaults that is not in the map; made and freed with
  // the registry.
  ImageEntry spare_;
  ImageMap images_;
  // In the order added; plain pointers, the sources belong to their owners.
  SdkVector<ImageAreaSource*> sources_;
};

}  // namespace QbIoKyr
