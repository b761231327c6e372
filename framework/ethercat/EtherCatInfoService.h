// EtherCatInfoService: learns, from the line's task, the module information
// of terminals from their EtherCAT devices' CoE objects.
//
// For each queued TerminalRequest, one at a time: resolve the terminal (its
// module address and its device), bring up the device's record once per
// device (the module address list from object 0xF020, then the module
// detection through object 0xF002 until its status says done), then read
// the terminal's module information from object 0x9000 + its position in
// the list. Every ADS request goes through the service's AdsRequestQueue,
// issued in one poll and answered in a later one.
//
// Every failure ends: a terminal that cannot be resolved, whose device
// cannot be brought up, whose address is not in its device's list or whose
// module information cannot be read finishes with the failure, and the next
// terminal goes on. Each such failure is traced through the object server,
// naming the terminal or the device.
//
// Init runs in the configuration context; QueueRequest there as well; Poll
// and everything it drives in the line's task. No lock is taken.
//
// Poll allocates nothing. The device records are made by QueueRequest: a
// terminal belongs to one device, so one spare record per pending terminal
// request always suffices, and Poll takes a spare one when it meets a new
// device. Each record has room for the longest module address list a device
// can answer.
#pragma once

#include <cstdint>

#include "framework/ethercat/AdsRequestQueue.h"
#include "framework/ethercat/LinkedFifo.h"
#include "framework/ethercat/TerminalRequest.h"
#include "framework/task/AmsAddr.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbEtherCat.h"

namespace QbIoKyr {

class EtherCatInfoService;

// What the service knows of one EtherCAT device; taken into use when the
// device is first met and kept for the service's lifetime, so its sequence
// runs once per device.
struct EtherCatDeviceInfo {
  static constexpr uint32_t kInProgress = 0;
  static constexpr uint32_t kReady = 3;
  static constexpr uint32_t kFailed = 4;
  // The list's entries are the subindexes of one CoE object, and an object
  // has at most 255 of them.
  static constexpr uint16_t kMaxModuleAddresses = 255;

  EtherCatDeviceInfo(EtherCatInfoService& owner, uint32_t deviceId)
      : service(&owner), deviceObjectId(deviceId) {}
  EtherCatDeviceInfo(const EtherCatDeviceInfo&) = delete;
  EtherCatDeviceInfo& operator=(const EtherCatDeviceInfo&) = delete;

  bool IsReady() const { return state == kReady; }
  bool HasFailed() const { return state == kFailed; }
  // Position of the address in the module address list, -1 when absent.
  int64_t PositionOf(uint16_t moduleAddress) const;

  EtherCatInfoService* service;
  uint32_t deviceObjectId;
  AmsAddr amsAddress{};
  uint32_t state = kInProgress;
  uint16_t addressCount = 0;
  SdkVector<uint16_t> moduleAddresses;
  AdsReadRequest addressCountRead;
  AdsReadRequest addressListRead;
  AdsWriteRequest detectionStart;
  AdsReadRequest detectionStatusRead;
  uint16_t detectionCommand = 1;  // the payload of detectionStart
  uint8_t lastDetectionStatus = 0;
  uint32_t detectionStatusReads = 0;
  QbResult failure = QB_DEV_PENDING;  // why the device failed
};

class EtherCatInfoService {
 public:
  // Object and subindex of the CoE objects the service reads and writes.
  static constexpr uint16_t kAddressListObject = 0xF020;
  static constexpr uint16_t kDetectionObject = 0xF002;
  static constexpr uint8_t kDetectionCommandSubindex = 1;
  static constexpr uint8_t kDetectionStatusSubindex = 2;
  static constexpr uint16_t kModuleInfoObject = 0x9000;
  static constexpr uint32_t kAddressCountLength = 4;
  static constexpr uint32_t kModuleInfoLength = 22;

  EtherCatInfoService();
  ~EtherCatInfoService();
  EtherCatInfoService(const EtherCatInfoService&) = delete;
  EtherCatInfoService& operator=(const EtherCatInfoService&) = delete;

  // Keeps the server, takes the task's ADS interface and a port from it.
  QbResult Init(IObjectServer* server, uint32_t serverContext, uint32_t taskObjectId);
  // Appends the request to the pending ones; a request already pending
  // stays where it is. Makes sure a device record is spare for every
  // pending request; should memory run out, the request is queued all the
  // same and fails in Poll when its device finds no record.
  void QueueRequest(TerminalRequest& request);
  // One step: one cycle of the request queue, then one step of the first
  // pending terminal request.
  void Poll();

  static uint32_t MakeIndexOffset(uint32_t object, uint32_t subindex) { return object << 16 | subindex; }

  AdsRequestQueue& Queue() { return queue_; }
  bool HasPendingRequests() const { return !pending_.Empty(); }
  // The record of a device, null when the service has not needed it yet.
  const EtherCatDeviceInfo* FindDeviceInfo(uint32_t deviceObjectId) const;
  // Devices met so far.
  uint64_t DeviceCount() const { return usedRecords_; }

 private:
  void KeepSpareRecords();
  QbResult Resolve(TerminalRequest& request);
  void AdvanceResolved(TerminalRequest& request);
  EtherCatDeviceInfo* FindRecord(uint32_t deviceObjectId) const;
  EtherCatDeviceInfo* GetDeviceInfo(uint32_t deviceObjectId);
  void Start(EtherCatDeviceInfo& device);
  void RequestModuleInfo(TerminalRequest& request, EtherCatDeviceInfo& device);
  static void StartDetection(AdsRequestQueue& queue, EtherCatDeviceInfo& device);
  void FinishTerminal(TerminalRequest& request, QbResult result);
  void FailDevice(EtherCatDeviceInfo& device, QbResult result, const char* what);
  void TraceDevice(const EtherCatDeviceInfo& device, const char* what, QbResult result) const;
  // Through the object server, when the service has one.
  void Trace(const char* format, ...) const;
  // The object's name, empty when it has none.
  void GetName(uint32_t objectId, char* buffer, uint32_t size) const;

  static void OnAddressCount(AdsRequestQueue& queue, AdsRequest& request, QbResult result);
  static void OnAddressList(AdsRequestQueue& queue, AdsRequest& request, QbResult result);
  static void OnDetectionStarted(AdsRequestQueue& queue, AdsRequest& request, QbResult result);
  static void OnDetectionStatus(AdsRequestQueue& queue, AdsRequest& request, QbResult result);
  static void OnModuleInfo(AdsRequestQueue& queue, AdsRequest& request, QbResult result);

  IObjectServer* server_ = nullptr;
  uint32_t serverContext_ = 0;
  // Records in use first (usedRecords_ of them, in the order the devices
  // were met), spare ones behind.
  SdkVector<SharedPtr<EtherCatDeviceInfo>> records_;
  uint64_t usedRecords_ = 0;
  LinkedFifo<TerminalRequest> pending_;
  AdsRequestQueue queue_;
};

}  // namespace QbIoKyr
