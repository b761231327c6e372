// EtherCatDeviceCollection: the EtherCAT devices behind a processing unit's
// process images, whose state the unit watches while it starts up.
//
// The unit builds the collection in its configuration context (AddDevice)
// and checks it from its task; the collection is reference counted and the
// last Release destroys it.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbEtherCat.h"

namespace QbIoKyr {

// One device, with its device object and component object held.
class EtherCatDevice {
 public:
  static constexpr uint32_t kNameSize = 256;

  // Takes over one reference to each interface; component may be null.
  EtherCatDevice(IIoDeviceObject* device, IComponentObject* component, uint32_t objectId);
  ~EtherCatDevice();
  EtherCatDevice(const EtherCatDevice&) = delete;
  EtherCatDevice& operator=(const EtherCatDevice&) = delete;

  const char* Name() const { return name_; }
  uint32_t ObjectId() const { return objectId_; }
  // Bit QB_IODEVICE_STATE_OP of the state word; a failed read counts as not
  // operational.
  bool IsOperational() const;

 private:
  IIoDeviceObject* device_;
  IComponentObject* component_;
  uint32_t objectId_;
  char name_[kNameSize] = {};
};

struct EtherCatDeviceEntry {
  uint32_t objectId;
  SharedPtr<EtherCatDevice> device;
};

template <>
struct SdkRelocatable<EtherCatDeviceEntry> : std::true_type {};

class EtherCatDeviceCollection : public IBaseInterface {
 public:
  static constexpr uint64_t kInitialCapacity = 10;

  // Starts with one reference, the caller's.
  explicit EtherCatDeviceCollection(IObjectServer* server);
  EtherCatDeviceCollection(const EtherCatDeviceCollection&) = delete;
  EtherCatDeviceCollection& operator=(const EtherCatDeviceCollection&) = delete;

  uint32_t AddRef() override;
  // Answers no interface at all.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override;

  // Adds the device of that object id once; a device already there answers
  // 0 and is not added again.
  virtual QbResult AddDevice(uint32_t objectId);
  // True when some device is not operational; stops at the first one.
  virtual bool FirstNotOperational();
  // True when some device is not operational; checks every device.
  virtual bool AnyNotOperational();

 protected:
  // Through Release only.
  virtual ~EtherCatDeviceCollection();

 public:
  uint64_t Count() const { return entries_.Size(); }
  uint64_t Capacity() const { return entries_.Capacity(); }
  // The device at a position, in the order of addition (null beyond).
  EtherCatDevice* At(uint64_t index) const;

  static void* operator new(size_t size);
  static void operator delete(void* block);

 private:
  void MakeRoom();

  std::atomic<uint32_t> references_{1};
  IObjectServer* server_;
  SdkVector<EtherCatDeviceEntry> entries_;
};

}  // namespace QbIoKyr
