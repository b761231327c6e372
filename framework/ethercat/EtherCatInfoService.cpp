/*
 * Finds, for each queued terminal, its module address and parent device, then reads its module
 * information from that device by CoE over ADS. Poll drives everything: it runs one cycle of the
 * request queue and then moves the terminal at the front of the pending list one step on. The
 * first terminal of a device starts a chain of requests, each queued by the completion before it:
 * address count, address list, detection start, detection status. Later terminals of that device
 * share the record and its outcome. Init has to succeed before Poll can resolve terminals, and
 * QueueRequest provides the records that Poll uses.
 */
#include "framework/ethercat/EtherCatInfoService.h"

#include <cstdarg>

#include "framework/io/MemoryReader.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

// A terminal whose identity interface has no component object behind it.
constexpr QbResult kNoComponentObject = QbDeviceError(0x1B);
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kTraceLevel = 0;

// The cast does no check: T must be the interface whose IID the pointer was asked for with.
template <typename T>
T* InterfaceOf(void* pointer) {
  return static_cast<T*>(pointer);
}

// The %X of the trace formats takes an unsigned 32-bit argument.
uint32_t Hex(QbResult result) { return static_cast<uint32_t>(result); }

}  // namespace

// The position is zero-based and selects the module's CoE object in RequestModuleInfo. In the list
// 1001, 1002, 1005 the address 1005 gives 2; an address not listed gives -1, and a repeated one
// gives its first position.
int64_t EtherCatDeviceInfo::PositionOf(uint16_t moduleAddress) const {
  for (uint64_t i = 0; i < moduleAddresses.Size(); ++i)
    if (moduleAddresses[i] == moduleAddress) return int64_t(i);
  return -1;
}

EtherCatInfoService::EtherCatInfoService() = default;
EtherCatInfoService::~EtherCatInfoService() = default;

QbResult EtherCatInfoService::Init(IObjectServer* server, uint32_t serverContext, uint32_t taskObjectId) {
  server_ = server;
  serverContext_ = serverContext;
  if (!server) return QB_E_POINTER;
  void* pointer = nullptr;
  QbResult result = server->GetObjectInterface(taskObjectId, IID_ITaskAds, &pointer);
  if (QbFailed(result)) return result;
  if (!pointer) return QB_E_NOINTERFACE;
  ITaskAds* ads = InterfaceOf<ITaskAds>(pointer);
  result = queue_.Attach(ads);
  // The queue holds a reference of its own once attached, so the one from the lookup is given back
  // whether or not Attach succeeded.
  ads->Release();
  if (QbFailed(result)) {
    server->Trace(kTraceLevel, "EtherCatInfoService: Could not initialize ads service. %X", Hex(result));
    return result;
  }
  queue_.SetOwner(this);
  return result;
}

void EtherCatInfoService::QueueRequest(TerminalRequest& request) {
  // Linked before the records are counted, so that the new request is included in the number
  // wanted.
  pending_.PushBack(request, request.pendingLink_);
  KeepSpareRecords();
}

// Every pending request may meet a device not seen before, so there are as
// many spare records as pending requests. Each gets the room of the longest
// address list here, where allocating is allowed.
void EtherCatInfoService::KeepSpareRecords() {
  // With 1 record in use and 2 terminals pending, 3 records are wanted. Terminals that share a
  // device leave spares over, and the loop then adds nothing until the pending terminals outnumber
  // them.
  const uint64_t wanted = usedRecords_ + pending_.Count();
  try {
    while (records_.Size() < wanted) {
      SharedPtr<EtherCatDeviceInfo> record = MakeShared<EtherCatDeviceInfo>(*this, 0u);
      record->moduleAddresses.Reserve(EtherCatDeviceInfo::kMaxModuleAddresses);
      // The vector holds pointers, so its growth moves no record. The ADS requests inside a record
      // and the context pointers to it stay valid while in use.
      records_.PushBack(record);
    }
  } catch (const RuntimeException&) {
    // Left short: the terminal whose device finds no spare record fails in
    // Poll, with a report.
  }
}

// Only the front terminal advances, so a terminal waiting for its device also holds back those
// behind it. Each call takes at most one progress step: a terminal resolved in this call first
// asks for its device in the next.
void EtherCatInfoService::Poll() {
  // Runs before the terminal is looked at, so that an answer fetched in this cycle takes effect in
  // the same call.
  queue_.Cycle();
  TerminalRequest* request = pending_.Front();
  if (!request) return;
  switch (request->progress) {
    case TerminalRequest::kNew: {
      const QbResult result = Resolve(*request);
      if (QbSucceeded(result)) {
        request->progress = TerminalRequest::kResolved;
      } else {
        char name[kNameSize];
        GetName(request->terminalObjectId, name, sizeof name);
        Trace("EtherCatInfoService: Terminal '%s' (0x%08X) could not be resolved. %X", name,
              request->terminalObjectId, Hex(result));
        FinishTerminal(*request, result);
      }
      break;
    }
    case TerminalRequest::kResolved:
      AdvanceResolved(*request);
      break;
    default:
      // Finished by its module-information read during the queue's cycle.
      FinishTerminal(*request, request->read.answerResult);
      break;
  }
}

// Asks the terminal's identity interface for the module address and its component object for the
// parent, which is the EtherCAT device. The request is filled in only when both are known.
QbResult EtherCatInfoService::Resolve(TerminalRequest& request) {
  if (!server_) return QB_E_POINTER;
  void* pointer = nullptr;
  QbResult result = server_->GetObjectInterface(request.terminalObjectId, IID_IIoDeviceIdentity, &pointer);
  if (QbFailed(result)) return result;
  if (!pointer) return QB_E_NOINTERFACE;
  IIoDeviceIdentity* identity = InterfaceOf<IIoDeviceIdentity>(pointer);
  uint16_t moduleAddress = 0;
  uint32_t parentId = 0;
  // A terminal whose module address cannot be read is not resolved: its
  // position in the device's list would be looked up with a made-up address.
  result = identity->GetModuleAddress(&moduleAddress);
  if (QbSucceeded(result)) {
    pointer = nullptr;
    if (QbFailed(identity->QueryInterface(IID_IComponentObject, &pointer)) || !pointer) {
      result = kNoComponentObject;
    } else {
      IComponentObject* component = InterfaceOf<IComponentObject>(pointer);
      result = component->GetParentId(&parentId);
      component->Release();
    }
  }
  // Reached on success and failure alike, so the identity reference is released on every path
  // after the lookup.
  identity->Release();
  if (QbSucceeded(result)) {
    request.moduleAddress = moduleAddress;
    request.parentDeviceObjectId = parentId;
  }
  return result;
}

// Called in every poll while the terminal is resolved. The first call for a device starts its
// chain, later ones find the record and wait until it is ready or failed. A failed record stays
// failed, so further terminals of that device finish with the stored result and no new requests.
void EtherCatInfoService::AdvanceResolved(TerminalRequest& request) {
  EtherCatDeviceInfo* device = GetDeviceInfo(request.parentDeviceObjectId);
  if (!device || device->HasFailed()) {
    const QbResult result = device ? device->failure : QB_DEV_NOMEMORY;
    char terminalName[kNameSize];
    char deviceName[kNameSize];
    GetName(request.terminalObjectId, terminalName, sizeof terminalName);
    GetName(request.parentDeviceObjectId, deviceName, sizeof deviceName);
    Trace(
        "EtherCatInfoService: Terminal '%s' (0x%08X): its EtherCAT device '%s' (0x%08X) is not available. %X",
        terminalName, request.terminalObjectId, deviceName, request.parentDeviceObjectId, Hex(result));
    FinishTerminal(request, result);
    return;
  }
  // The state remains ready while the read is under way; without the issued check the next poll
  // would prepare the same request again in flight.
  if (device->IsReady() && !request.issued) RequestModuleInfo(request, *device);
}

// The records before usedRecords_ belong to a device, those from there on are spares, so the
// search stops at that border.
EtherCatDeviceInfo* EtherCatInfoService::FindRecord(uint32_t deviceObjectId) const {
  for (uint64_t i = 0; i < usedRecords_; ++i)
    if (records_[i]->deviceObjectId == deviceObjectId) return records_[i].Get();
  return nullptr;
}

// A device met for the first time takes a spare record. None is left only
// when QueueRequest ran out of memory; the terminal then fails.
EtherCatDeviceInfo* EtherCatInfoService::GetDeviceInfo(uint32_t deviceObjectId) {
  if (EtherCatDeviceInfo* device = FindRecord(deviceObjectId)) return device;
  if (usedRecords_ == records_.Size()) return nullptr;
  EtherCatDeviceInfo* device = records_[usedRecords_++].Get();
  // Set before Start, which looks the device up by this id and names it in its traces.
  device->deviceObjectId = deviceObjectId;
  Start(*device);
  return device;
}

// Begins the chain with the address count read. server_ is not null here, because Resolve refuses
// a terminal without a server. A failure is stored in the record, and AdvanceResolved sees it in
// the same poll.
void EtherCatInfoService::Start(EtherCatDeviceInfo& device) {
  void* pointer = nullptr;
  QbResult result = server_->GetObjectInterface(device.deviceObjectId, IID_IIoDeviceObject, &pointer);
  if (QbFailed(result) || !pointer)
    return FailDevice(device, QbFailed(result) ? result : QB_E_NOINTERFACE, "looking up the device failed");
  IIoDeviceObject* object = InterfaceOf<IIoDeviceObject>(pointer);
  QbAmsAddr address{};
  result = object->GetAmsAddress(&address);
  object->Release();
  if (QbFailed(result)) return FailDevice(device, result, "reading its AMS address failed");
  device.amsAddress.Build(address.netId, QB_ADS_PORT_ETHERCAT_DEVICE);
  device.addressCountRead.Prepare(device.amsAddress, QB_ADSIGRP_COE_SDO,
                                  MakeIndexOffset(kAddressListObject, 0), kAddressCountLength,
                                  &OnAddressCount, &device);
  queue_.Enqueue(device.addressCountRead);
}

// The context of the device's requests is its record, which leads back to the service. A failed or
// short answer ends the chain and fails the device, as the length of the list read depends on this
// count.
void EtherCatInfoService::OnAddressCount(AdsRequestQueue& queue, AdsRequest& request, QbResult result) {
  EtherCatDeviceInfo& device = *static_cast<EtherCatDeviceInfo*>(request.context);
  if (QbFailed(result))
    return device.service->FailDevice(device, result, "reading the module address count failed");
  MemoryReader answer(request.data, request.length);
  const uint16_t count = answer.ReadU16();
  // One check after reading is enough: the reader remembers that the answer was too short.
  if (answer.HasFailed())
    return device.service->FailDevice(device, QB_DEV_SIZE, "reading the module address count failed");
  device.addressCount = count;
  // No CoE object has more entries: such a count is not believed, and the
  // list is not read. The detection runs all the same, as after any failed
  // list read.
  if (count > EtherCatDeviceInfo::kMaxModuleAddresses) {
    device.service->TraceDevice(device, "reading the module address list failed", QB_DEV_SIZE);
    return StartDetection(queue, device);
  }
  // The complete access returns the count again, followed by the addresses, all u16: a count of 3
  // asks for 2 * 3 + 2 = 8 bytes.
  device.addressListRead.Prepare(device.amsAddress, QB_ADSIGRP_COE_SDO,
                                 MakeIndexOffset(kAddressListObject, QB_ADSIOFFS_COE_COMPLETE),
                                 2u * count + 2u, &OnAddressList, &device);
  // At the front, so the next step of the chain goes ahead of whatever else is queued.
  queue.EnqueueFront(device.addressListRead);
}

// Takes the list only as a whole: every check comes before the first address is stored. After a
// failure the list is empty, so PositionOf finds nothing and the terminals finish with
// QB_DEV_NOTFOUND.
void EtherCatInfoService::OnAddressList(AdsRequestQueue& queue, AdsRequest& request, QbResult result) {
  EtherCatDeviceInfo& device = *static_cast<EtherCatDeviceInfo*>(request.context);
  if (QbSucceeded(result)) {
    MemoryReader answer(request.data, request.length);
    const uint16_t count = answer.ReadU16();
    // Remaining counts what follows the leading u16: for 3 addresses at least 6 bytes must be
    // left. The repeated count must also match the one read before, or the two answers describe
    // different lists.
    if (answer.HasFailed() || answer.Remaining() < 2u * device.addressCount)
      result = QB_DEV_SIZE;
    else if (count != device.addressCount)
      result = QB_DEV_INVALIDVALUE;
  }
  if (QbSucceeded(result)) {
    // A second reader starts again at the beginning and steps over the count.
    MemoryReader answer(request.data, request.length);
    answer.Skip(2);
    // At most kMaxModuleAddresses, the room every record was made with:
    // nothing grows here.
    for (uint32_t i = 0; i < device.addressCount; ++i) device.moduleAddresses.PushBack(answer.ReadU16());
  }
  // The detection runs in any case; terminals then learn that their address
  // is missing.
  if (QbFailed(result)) device.service->TraceDevice(device, "reading the module address list failed", result);
  StartDetection(queue, device);
}

void EtherCatInfoService::StartDetection(AdsRequestQueue& queue, EtherCatDeviceInfo& device) {
  device.detectionStart.Prepare(device.amsAddress, QB_ADSIGRP_COE_SDO,
                                MakeIndexOffset(kDetectionObject, kDetectionCommandSubindex),
                                sizeof device.detectionCommand, &OnDetectionStarted, &device);
  // Has to follow Prepare, which clears the data pointer. The command lies in the device record
  // and not on the stack, since it must stay valid until the write has finished.
  device.detectionStart.SetPayload(&device.detectionCommand);
  queue.EnqueueFront(device.detectionStart);
}

void EtherCatInfoService::OnDetectionStarted(AdsRequestQueue& queue, AdsRequest& request, QbResult result) {
  EtherCatDeviceInfo& device = *static_cast<EtherCatDeviceInfo*>(request.context);
  // A failed start is reported but does not fail the device: the status read that follows decides
  // whether it becomes ready.
  if (QbFailed(result)) device.service->TraceDevice(device, "starting the module detection failed", result);
  device.detectionStatusRead.Prepare(device.amsAddress, QB_ADSIGRP_COE_SDO,
                                     MakeIndexOffset(kDetectionObject, kDetectionStatusSubindex), 1,
                                     &OnDetectionStatus, &device);
  queue.EnqueueFront(device.detectionStatusRead);
}

// Repeats one read until the status is 1 or 3, which makes the device ready. Any other status
// resets the request, so the queue sends it again in a later cycle; a failed read or an answer
// without a status byte fails the device.
void EtherCatInfoService::OnDetectionStatus(AdsRequestQueue&, AdsRequest& request, QbResult result) {
  EtherCatDeviceInfo& device = *static_cast<EtherCatDeviceInfo*>(request.context);
  EtherCatInfoService& service = *device.service;
  if (QbFailed(result)) {
    // The queue's cycle limit ends a detection that keeps answering "busy".
    if (result == QB_DEV_PENDING && device.detectionStatusReads > 0) {
      char name[kNameSize];
      service.GetName(device.deviceObjectId, name, sizeof name);
      service.Trace(
          "EtherCatInfoService: EtherCAT device '%s' (0x%08X): the module detection did not finish (last "
          "status %u). %X",
          name, device.deviceObjectId, unsigned(device.lastDetectionStatus), Hex(result));
      // Set here and not through FailDevice, which would add a second trace.
      device.state = EtherCatDeviceInfo::kFailed;
      device.failure = result;
      return;
    }
    return service.FailDevice(device, result, "reading the module detection status failed");
  }
  MemoryReader answer(request.data, request.length);
  const uint8_t status = answer.ReadU8();
  if (answer.HasFailed())
    return service.FailDevice(device, QB_DEV_SIZE, "reading the module detection status failed");
  ++device.detectionStatusReads;
  device.lastDetectionStatus = status;
  if (status == 1 || status == 3)
    device.state = EtherCatDeviceInfo::kReady;
  else
    request.Reset();
}

// The position of the module address in the device's list selects the object to read. The request
// goes out with the next poll, as the queue has already had its cycle in this one.
void EtherCatInfoService::RequestModuleInfo(TerminalRequest& request, EtherCatDeviceInfo& device) {
  const int64_t position = device.PositionOf(request.moduleAddress);
  if (position < 0) {
    char terminalName[kNameSize];
    char deviceName[kNameSize];
    GetName(request.terminalObjectId, terminalName, sizeof terminalName);
    GetName(device.deviceObjectId, deviceName, sizeof deviceName);
    Trace(
        "EtherCatInfoService: Terminal '%s' (0x%08X): module address %u is not in the module address list of "
        "EtherCAT device '%s' (0x%08X).",
        terminalName, request.terminalObjectId, unsigned(request.moduleAddress), deviceName,
        device.deviceObjectId);
    // issued is still false here, so FinishTerminal adds no second trace to the one above.
    FinishTerminal(request, QB_DEV_NOTFOUND);
    return;
  }
  // Each module has an object of its own in list order: position 0 reads kModuleInfoObject itself,
  // position 2 the object two above it.
  const uint32_t object = kModuleInfoObject + uint32_t(position);
  request.read.Prepare(device.amsAddress, QB_ADSIGRP_COE_SDO,
                       MakeIndexOffset(object, QB_ADSIOFFS_COE_COMPLETE), kModuleInfoLength, &OnModuleInfo,
                       &request);
  queue_.EnqueueFront(request.read);
  request.issued = true;
}

// The answer: u16 subindex count (skipped), the first u16 value, the four
// u32 of the identity, the second u16 value. The values are taken only when
// the answer holds all of them.
void EtherCatInfoService::OnModuleInfo(AdsRequestQueue&, AdsRequest& read, QbResult result) {
  TerminalRequest& request = *static_cast<TerminalRequest*>(read.context);
  if (QbSucceeded(result)) {
    MemoryReader answer(read.data, read.length);
    answer.Skip(2);
    const uint16_t first = answer.ReadU16();
    // The values are gathered in locals first, so a short answer leaves the terminal's fields
    // untouched. A full answer needs 2 + 2 + 16 + 2 = 22 bytes.
    uint32_t identity[4];
    for (uint32_t& value : identity) value = answer.ReadU32();
    const uint16_t second = answer.ReadU16();
    if (answer.HasFailed()) {
      // Poll finishes the terminal with this field, so the good result of the transfer has to be
      // replaced for a short answer to count as a failure.
      read.answerResult = QB_DEV_SIZE;
    } else {
      request.firstValue = first;
      request.secondValue = second;
      for (int i = 0; i < 4; ++i) request.identity[i] = identity[i];
    }
  }
  // The poll finishes the request after this cycle of the queue.
  request.progress = TerminalRequest::kFinished;
}

// The common end of a terminal, whether it failed early or its read completed. The result is
// stored in the read's answerResult even if no read was ever sent, so the outcome is found in one
// place.
void EtherCatInfoService::FinishTerminal(TerminalRequest& request, QbResult result) {
  request.read.answerResult = result;
  request.progress = TerminalRequest::kFinished;
  // Unlinked before the completion action runs, so that the next terminal is at the front in the
  // next poll.
  request.pendingLink_.Unlink();
  // Failures before the read was issued have been traced where they arose, with more detail.
  if (QbFailed(result) && request.issued) {
    char name[kNameSize];
    GetName(request.terminalObjectId, name, sizeof name);
    Trace("EtherCatInfoService: Terminal '%s' (0x%08X): reading the module information failed. %X", name,
          request.terminalObjectId, Hex(result));
  }
  // Comes last: result, progress and link are final when the action sees the request, and neither
  // this method nor its callers touch the request afterwards.
  if (request.completionAction) request.completionAction(request, request.completionContext);
}

// Informs no terminal itself: the one waiting at the front finds the failed state in
// AdvanceResolved.
void EtherCatInfoService::FailDevice(EtherCatDeviceInfo& device, QbResult result, const char* what) {
  device.state = EtherCatDeviceInfo::kFailed;
  device.failure = result;
  TraceDevice(device, what, result);
}

// Reports without changing the device's state, for steps whose failure does not end the chain.
void EtherCatInfoService::TraceDevice(const EtherCatDeviceInfo& device, const char* what,
                                      QbResult result) const {
  char name[kNameSize];
  GetName(device.deviceObjectId, name, sizeof name);
  Trace("EtherCatInfoService: EtherCAT device '%s' (0x%08X): %s. %X", name, device.deviceObjectId, what,
        Hex(result));
}

void EtherCatInfoService::Trace(const char* format, ...) const {
  if (!server_) return;
  va_list args;
  va_start(args, format);
  server_->TraceV(kTraceLevel, format, args);
  va_end(args);
}

void EtherCatInfoService::GetName(uint32_t objectId, char* buffer, uint32_t size) const {
  // The buffer holds a valid string on every path, so a trace can print an empty name and still
  // show the object id. The size must be at least 1.
  buffer[0] = '\0';
  void* pointer = nullptr;
  if (!server_ || QbFailed(server_->GetObjectInterface(objectId, IID_IComponentObject, &pointer)) || !pointer)
    return;
  IComponentObject* object = InterfaceOf<IComponentObject>(pointer);
  object->GetObjectName(buffer, size);
  object->Release();
  // Ends the string even when a name fills the whole buffer.
  buffer[size - 1] = '\0';
}

// Null for a device that no terminal has led to yet; unlike GetDeviceInfo it takes no spare record
// and starts nothing.
const EtherCatDeviceInfo* EtherCatInfoService::FindDeviceInfo(uint32_t deviceObjectId) const {
  return FindRecord(deviceObjectId);
}

}  // namespace QbIoKyr
