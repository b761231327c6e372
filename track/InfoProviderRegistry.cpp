/*
 * Keeps counted references to providers and turns them into a list of object ids. Register
 * appends, Unregister empties the entry of the matching object and Clear drops the whole list, so
 * entries keep their order and an emptied one is not filled again. Matching and the id list both
 * go through ComponentObjectOf, whose result carries a reference that the caller has to give back.
 */
#include "track/InfoProviderRegistry.h"

#include "framework/util/RuntimeException.h"
#include "framework/util/StreamWriter.h"

namespace QbIoKyr {

IComponentObject* ComponentObjectOf(IBaseInterface* iface) {
  if (!iface) return nullptr;
  void* found = nullptr;
  if (QbFailed(iface->QueryInterface(IID_IComponentObject, &found))) return nullptr;
  return static_cast<IComponentObject*>(found);
}

namespace {

// Whether entry and provider are one object: the same interface, or two
// interfaces whose objects answer the same component object interface.
bool SameObject(IBaseInterface* entry, IBaseInterface* provider, IComponentObject* providerObject) {
  if (entry == provider) return true;
  if (!providerObject) return false;
  IComponentObject* entryObject = ComponentObjectOf(entry);
  if (!entryObject) return false;
  const bool same = entryObject == providerObject;
  entryObject->Release();
  return same;
}

}  // namespace

InfoProviderRegistry::~InfoProviderRegistry() { Clear(); }

QbResult InfoProviderRegistry::Register(IBaseInterface* provider) {
  if (!provider) return QB_E_POINTER;
  try {
    // Appending comes before AddRef, so a failed growth leaves no reference to undo. Duplicates
    // are not looked for: a provider registered twice has two entries and needs two Unregister
    // calls.
    entries_.PushBack(InfoProviderEntry{provider, 0});
  } catch (const RuntimeException&) {
    return QB_DEV_NOMEMORY;
  }
  provider->AddRef();
  return QB_OK;
}

QbResult InfoProviderRegistry::Unregister(IBaseInterface* provider) {
  if (!provider) return QB_E_POINTER;
  IComponentObject* providerObject = ComponentObjectOf(provider);
  QbResult result = QB_DEV_NONAME;
  for (InfoProviderEntry& entry : entries_) {
    if (!entry.provider || !SameObject(entry.provider, provider, providerObject)) continue;
    IBaseInterface* released = entry.provider;
    // The entry is emptied before Release, since Release may destroy the provider and run code
    // that comes back to this list.
    entry.provider = nullptr;
    released->Release();
    result = QB_OK;
    break;
  }
  if (providerObject) providerObject->Release();
  return result;
}

QbResult InfoProviderRegistry::ReadObjectIds(uint32_t& size, void* data) const {
  StreamWriter stream(data, size);
  for (const InfoProviderEntry& entry : entries_) {
    IComponentObject* object = ComponentObjectOf(entry.provider);
    if (!object) continue;
    uint32_t objectId = 0;
    object->GetObjectId(&objectId);
    object->Release();
    stream.WriteU32(objectId);
  }
  // The total covers the ids that did not fit as well: three ids need 12 bytes, so a size of 8
  // comes back as 12 with QB_DEV_SIZE.
  const uint32_t needed = static_cast<uint32_t>(stream.GetTotal());
  if (needed > size) {
    size = needed;
    return QB_DEV_SIZE;
  }
  size = needed;
  return QB_OK;
}

void InfoProviderRegistry::Clear() {
  for (InfoProviderEntry& entry : entries_) {
    IBaseInterface* released = entry.provider;
    entry.provider = nullptr;
    if (released) released->Release();
  }
  entries_ = SdkVector<InfoProviderEntry>();
}

}  // namespace QbIoKyr
