// The list of registered providers that the info server keeps of its
// station infos and the part block manager of its part blocks.
//
// Each entry holds one reference on its interface. An unregistered entry is
// released and cleared but stays in the list, so the entry count that tools
// read keeps counting it while the id list no longer names it.
//
// Used in the state transitions and parameter calls only; no lock.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

struct InfoProviderEntry {
  IBaseInterface* provider;  // null once unregistered
  uint64_t reserved;         // always 0
};
static_assert(sizeof(InfoProviderEntry) == 16);

class InfoProviderRegistry {
 public:
  InfoProviderRegistry() = default;
  InfoProviderRegistry(const InfoProviderRegistry&) = delete;
  InfoProviderRegistry& operator=(const InfoProviderRegistry&) = delete;
  ~InfoProviderRegistry();

  // Null: QB_E_POINTER. Otherwise appended with a reference of its own.
  // No memory to grow the list: QB_DEV_NOMEMORY and nothing taken.
  QbResult Register(IBaseInterface* provider);
  // Clears the first entry that is the provider itself or an interface of
  // the same object. Null: QB_E_POINTER; no such entry: QB_DEV_NONAME.
  QbResult Unregister(IBaseInterface* provider);

  // Entries, cleared ones included.
  uint32_t EntryCount() const { return static_cast<uint32_t>(entries_.Size()); }
  const SdkVector<InfoProviderEntry>& Entries() const { return entries_; }

  // The object ids of the providers, in registration order, as plain
  // little-endian u32 (cleared entries and providers that are no component
  // objects are skipped). A buffer too small: the size needed and
  // QB_DEV_SIZE; otherwise the size written and 0.
  QbResult ReadObjectIds(uint32_t& size, void* data) const;

  // Releases every entry and empties the list.
  void Clear();

 private:
  SdkVector<InfoProviderEntry> entries_;
};

// The object behind an interface as a component object, with a reference,
// or null when it is none.
IComponentObject* ComponentObjectOf(IBaseInterface* iface);

}  // namespace QbIoKyr
