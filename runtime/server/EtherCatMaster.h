// The stand-in's EtherCAT master: EtherCAT devices and their terminals as
// runtime objects at the object server, the CoE content of each device and
// terminal, and the ADS access that tasks offer ({08500105}), which answers
// requests to the devices from that content.
//
// Devices answer IIoDeviceObject (state word, AMS address, NetId) and
// IComponentObject. Terminals answer IIoDeviceIdentity (configured identity,
// module address),
// IComponentObject with their device as parent, and IAdiImage over a buffer
// of their own.
//
// ADS: a read or write addressed to a device's NetId is answered from the
// content stored under {port, index group, index offset} (port 0xFFFF is
// the device itself, a terminal answers under its module address). The
// write of 1 to object 0xF002:01 counts as a module-detection start, and
// reads of 0xF002:02 answer the scripted detection statuses in turn, the
// last one for good. A read's answer bytes reach the caller's buffer when
// the answer is fetched, at most the length asked for; the answer reports
// its own length, so an answer with more bytes than asked reports more than
// the buffer got. Unknown NetIds answer ADS code 0x7, missing content 0x710.
//
// Each port carries one request at a time: from its send until its answer
// has been fetched and released, the request is in flight, and the answer
// fetched is that request's. A send while a request is in flight, and a
// release with no fetched answer, break the exchange: they fail with
// QB_DEV_BUSY and QB_DEV_NOTFOUND, and are noted as protocol faults (also
// traced at the object server).
//
// Scripts override the answer of chosen requests: an ADS code, other bytes
// (fewer, more), another reported length, a delay in fetches, no answer at
// all (lost on the way, so the port is free again), or a failing send.
// Every request is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qb/QbEtherCat.h"

namespace qbstandin {

class ObjectServer;
class TaskObject;

inline constexpr uint32_t kAdsCodeTargetNotFound = 0x0007;
inline constexpr uint32_t kAdsCodeNotFound = 0x0710;

struct EtherCatDeviceSettings {
  uint32_t objectId = 0;
  std::string name;
  std::array<uint8_t, 6> netId{};
  uint16_t state = QB_IODEVICE_STATE_OP;
};

struct EtherCatTerminalSettings {
  uint32_t objectId = 0;
  std::string name;
  uint32_t deviceObjectId = 0;  // its parent
  uint16_t moduleAddress = 0;   // also the port it answers ADS requests under
  uint32_t imageSize = 64;
  bool offerIdentity = true;         // IIoDeviceIdentity
  // {vendor, product code, revision, serial} as configured; none: the
  // identity pointer is null.
  std::optional<std::array<uint32_t, 4>> identity{};
  bool offerComponentObject = true;  // IComponentObject asked of its interfaces
};

// A scripted answer for the requests that match {device, port, index group,
// index offset}.
struct AdsScript {
  uint32_t code = 0;         // ADS answer code, 0: success
  bool replaceData = false;  // answer data instead of the stored content
  std::vector<uint8_t> data;
  int64_t reportedLength = -1;  // the length the answer reports; -1: its byte count
  uint32_t delay = 0;           // fetches that find no answer yet
  bool neverAnswer = false;
  QbResult sendResult = QB_OK;  // a failure: the send answers it and nothing is answered
  uint32_t times = 1;           // matching requests it serves; 0: all of them
};

struct AdsRequestRecord {
  uint16_t port = 0;
  uint32_t invokeId = 0;
  bool write = false;
  std::array<uint8_t, 6> netId{};
  uint16_t targetPort = 0;
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t length = 0;
  bool nullBuffer = false;
  std::vector<uint8_t> payload;  // of a write
  QbResult sendResult = QB_OK;
};

struct EtherCatState;

class EtherCatMaster {
 public:
  explicit EtherCatMaster(ObjectServer& server);
  // Removes its objects from the server and detaches from the tasks.
  ~EtherCatMaster();
  EtherCatMaster(const EtherCatMaster&) = delete;
  EtherCatMaster& operator=(const EtherCatMaster&) = delete;

  // Devices and terminals, registered at the server under their ids; false
  // when the id is taken.
  bool AddDevice(const EtherCatDeviceSettings& settings);
  bool AddTerminal(const EtherCatTerminalSettings& settings);
  void SetDeviceState(uint32_t deviceId, uint16_t state);
  // Reads answer the result while it is a failure; QB_OK ends it.
  void FailDeviceState(uint32_t deviceId, QbResult result);
  void FailAmsAddress(uint32_t deviceId, QbResult result);
  void FailModuleAddress(uint32_t terminalId, QbResult result);
  uint8_t* TerminalImage(uint32_t terminalId);

  // Content by the offset it is read with.
  void SetContent(uint32_t deviceId, uint16_t port, uint32_t indexGroup, uint32_t indexOffset,
                  std::vector<uint8_t> bytes);
  // Object 0xF020 of the device: subindex 0 (u16 count, u16 0) and the
  // complete access (u16 count, the addresses).
  void SetModuleAddresses(uint32_t deviceId, const std::vector<uint16_t>& addresses);
  void SetDetectionStatus(uint32_t deviceId, std::vector<uint8_t> statuses);
  // Object 0x9000 + position, complete access: u16 7, first, identity, second.
  void SetModuleInfo(uint32_t deviceId, uint32_t position, uint16_t first,
                     const std::array<uint32_t, 4>& identity, uint16_t second);
  // Group 0xF3FC offset 0x10000 under the port: u16 count, then the indexes.
  void SetObjectList(uint32_t deviceId, uint16_t port, const std::vector<uint16_t>& indexes);
  void Script(uint32_t deviceId, uint16_t port, uint32_t indexGroup, uint32_t indexOffset,
              const AdsScript& script);

  // The task side: a task answers the master's ADS interface once attached.
  void AttachTo(TaskObject& task);
  ITaskAds* Ads();
  // Port requests answer the result while it is a failure.
  void FailPortRequest(QbResult result);

  std::vector<AdsRequestRecord> Requests() const;
  void ClearRequests();
  uint32_t DetectionStarts(uint32_t deviceId) const;
  // Answers sent and not yet released, over all ports (never-answered
  // requests not counted).
  uint32_t AnswersOutstanding() const;
  // The exchanges callers broke, one text each.
  std::vector<std::string> ProtocolFaults() const;
  // References held on a device's or terminal's object (the server's one
  // included), and on the ADS interface.
  uint32_t References(uint32_t objectId) const;
  uint32_t AdsReferences() const;

 private:
  ObjectServer& server_;
  std::unique_ptr<EtherCatState> state_;
};

}  // namespace qbstandin
