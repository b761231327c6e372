/*
 * Holds references to a set of EtherCAT devices and answers whether they are all in the
 * operational state. AddDevice looks a device up by object id, hands its two interface references
 * to an EtherCatDevice and stores that in the vector. Both state checks then walk the vector and
 * ask each device object for its current state, so nothing is cached between calls.
 */
#include "framework/ethercat/EtherCatDeviceCollection.h"

#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

// --- EtherCatDevice ------------------------------------------------------------

EtherCatDevice::EtherCatDevice(IIoDeviceObject* device, IComponentObject* component, uint32_t objectId)
    : device_(device), component_(component), objectId_(objectId) {
  // Without a component object the name stays empty and the id passed in is kept.
  if (!component_) return;
  uint32_t id = 0;
  if (QbSucceeded(component_->GetObjectId(&id))) objectId_ = id;
  component_->GetObjectName(name_, kNameSize);
  name_[kNameSize - 1] = '\0';
}

EtherCatDevice::~EtherCatDevice() {
  if (component_) component_->Release();
  if (device_) device_->Release();
}

bool EtherCatDevice::IsOperational() const {
  uint16_t state = 0;
  if (!device_ || QbFailed(device_->GetDeviceState(&state))) return false;
  // The operational bit may stand beside other bits of the state word, so it is masked rather than
  // compared.
  return (state & QB_IODEVICE_STATE_OP) != 0;
}

// --- EtherCatDeviceCollection --------------------------------------------------

EtherCatDeviceCollection::EtherCatDeviceCollection(IObjectServer* server) : server_(server) {}

EtherCatDeviceCollection::~EtherCatDeviceCollection() = default;

void* EtherCatDeviceCollection::operator new(size_t size) { return AllocateOrRaise(size); }
void EtherCatDeviceCollection::operator delete(void* block) { FreeBlock(block); }

uint32_t EtherCatDeviceCollection::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

QbResult EtherCatDeviceCollection::QueryInterface(const QbGuid&, void** out) {
  if (out) *out = nullptr;
  return QB_E_NOINTERFACE;
}

uint32_t EtherCatDeviceCollection::Release() {
  // fetch_sub returns the count before the decrement: 1 means this was the last reference.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

QbResult EtherCatDeviceCollection::AddDevice(uint32_t objectId) {
  for (const EtherCatDeviceEntry& entry : entries_)
    if (entry.objectId == objectId) return QB_OK;
  // Checked after the search, so an id already present answers QB_OK even without a server.
  if (!server_) return QB_E_POINTER;
  void* pointer = nullptr;
  QbResult result = server_->GetObjectInterface(objectId, IID_IIoDeviceObject, &pointer);
  if (QbFailed(result)) return result;
  if (!pointer) return QB_E_NOINTERFACE;
  IIoDeviceObject* device = static_cast<IIoDeviceObject*>(pointer);
  pointer = nullptr;
  IComponentObject* component = nullptr;
  if (QbSucceeded(device->QueryInterface(IID_IComponentObject, &pointer)))
    component = static_cast<IComponentObject*>(pointer);
  SharedPtr<EtherCatDevice> made;
  try {
    made = MakeShared<EtherCatDevice>(device, component, objectId);
  } catch (const RuntimeException&) {
    // The device never took the references over.
    if (component) component->Release();
    device->Release();
    return QB_DEV_NOMEMORY;
  }
  // From here on made owns both references: if storing the entry fails, its destructor releases
  // them, so nothing is released by hand.
  try {
    MakeRoom();
    entries_.PushBack(EtherCatDeviceEntry{objectId, made});
  } catch (const RuntimeException&) {
    return QB_DEV_NOMEMORY;
  }
  return QB_OK;
}

// Room for 10 at first, then half as much again each time it is full.
void EtherCatDeviceCollection::MakeRoom() {
  const uint64_t capacity = entries_.Capacity();
  if (entries_.Size() < capacity) return;
  // The capacity goes 10, 15, 22, 33, as the half is rounded down.
  entries_.Reserve(capacity == 0 ? kInitialCapacity : capacity + capacity / 2);
}

bool EtherCatDeviceCollection::FirstNotOperational() {
  // An empty collection answers false, so it does not hold up a caller waiting for its devices.
  for (const EtherCatDeviceEntry& entry : entries_)
    if (!entry.device->IsOperational()) return true;
  return false;
}

bool EtherCatDeviceCollection::AnyNotOperational() {
  bool any = false;
  for (const EtherCatDeviceEntry& entry : entries_) {
    // The copy keeps the device alive while its state is read.
    const SharedPtr<EtherCatDevice> held = entry.device;
    if (!held->IsOperational()) any = true;
  }
  return any;
}

EtherCatDevice* EtherCatDeviceCollection::At(uint64_t index) const {
  // The pointer is borrowed: the collection keeps the ownership.
  return index < entries_.Size() ? entries_[index].device.Get() : nullptr;
}

}  // namespace QbIoKyr
