/*
 * Binds the ADS dispatch of the base class to one AMS port, in both directions. A delivered
 * message enters through OnAmsMessage, goes to the request or the response dispatch and is then
 * freed. Outgoing messages are allocated from the port, filled in and handed to Send, which owns
 * them once it succeeds; after a refusal they are freed here. Read, write and notification results
 * for the local target bypass the port and end in a pending request found by its invokeId. The
 * port has to be registered through ConnectPort before anything can be sent.
 */
#include "ads/CAdsPortWatchServer.h"

#include <cstring>

#include "framework/module/ModuleState.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// The router assigns the number at registration.
constexpr uint16_t kUnassignedPort = 0;
constexpr uint32_t kPortParameterA = 4;
constexpr uint32_t kPortParameterB = 1;

constexpr uint16_t kRequestFlags = kAmsStateAdsCommand;
constexpr uint16_t kResponseFlags = kAmsStateAdsCommand | kAmsStateResponse;

}  // namespace

CAdsPortWatchServer::ServerPort::ServerPort(CAdsPortWatchServer& owner)
    : AmsPort(kUnassignedPort, "", kPortParameterA, kPortParameterB), owner_(owner) {}

CAdsPortWatchServer::CAdsPortWatchServer() : port_(*this), logMessage_(*this) {}

CAdsPortWatchServer::~CAdsPortWatchServer() {
  // The table's run-time pools go back to the router while the port can
  // still send; the clients' note buffers are the port's messages.
  CAdsWatchServerR0::ShutdownWatchClients();
  symbolTables_.FreeInstalled();
  port_.Release();
}

// The port number plays no part: a source with the local target's NetId or the port's own NetId
// counts, whichever port it names.
bool CAdsPortWatchServer::IsOwnNetId(const AmsAddr& source) const {
  return IsLocalTarget(source) || AmsAddr::SameNetId(source, port_.Address());
}

// --- the port's messages -------------------------------------------------------------

void CAdsPortWatchServer::OnAmsMessage(AmsHeader* message) {
  if (!message) return;
  if ((message->stateFlags & kAmsStateForwarded) == 0) {
    HandleAmsMessage(message);
    return;
  }
  // An answer of 0 means the sink has taken the message over, so it is not touched again here. Any
  // other answer, including the one used when no sink is installed, goes back to the sender as an
  // AMS error.
  IAmsMessageSink* sink = port_.InstalledReference();
  const uint32_t answer = sink ? sink->TakeAmsMessage(message) : kAmsErrorNotServed;
  if (answer != 0) port_.ReplyWithError(message, answer);
}

void CAdsPortWatchServer::HandleAmsMessage(AmsHeader* message) {
  if (!message) return;
  if ((message->stateFlags & kAmsStateAdsCommand) == 0) {
    // From here the message belongs to the port's own handling, so this path returns before the
    // FreeMessage at the end.
    port_.DefaultHandling(message);
    return;
  }
  const uint8_t* data = AmsData(message);
  if (AmsPortBase::IsResponse(message)) {
    DispatchResponse(message->source, message->invokeId, message->commandId, message->errorCode, data,
                     message->dataLength);
  } else if (IsLocalTarget(message->source) && message->source.port != port_.PortNumber()) {
    // SendErrorResponse goes out through the port even for a local source. AdsReadRes and its
    // siblings would take that source for the server itself and complete whatever pending request
    // has the same invokeId.
    SendErrorResponse(message->source, message->invokeId, message->commandId, kAdsErrorNotAllowed);
  } else {
    DispatchRequest(message->source, message->invokeId, message->commandId, data, message->dataLength);
  }
  // The data pointer passed to the dispatch points into this message, so a handler has to copy
  // what it needs after it returns.
  port_.FreeMessage(message);
}

QbResult CAdsPortWatchServer::ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA,
                                          bool lookupOnly) {
  return port_.Register(server, portNumber, parameterA, lookupOnly);
}

void CAdsPortWatchServer::DisconnectPort() { port_.Release(); }

// --- sending -------------------------------------------------------------------------------

uint32_t CAdsPortWatchServer::SendRefused() const {
  // The port reports no send error of its own: an unregistered port cannot
  // send, which is no success.
  return port_.LastSendError() != 0 ? port_.LastSendError() : kAdsErrorInvalidState;
}

// Shared end of the three send operations. The data is copied into the message, so the caller
// keeps its own buffer; a null source leaves the header's source as FillHeaderTo set it.
uint32_t CAdsPortWatchServer::SendBuilt(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId,
                                        uint16_t command, uint16_t flags, uint32_t length, const void* data) {
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  // Checked before the header size is added, so the allocation is computed from a bounded length.
  if (length > kAdsMaxMessageDataBytes) return kAdsErrorInvalidSize;
  AmsHeader* message = port_.AllocMessage(static_cast<uint32_t>(sizeof(AmsHeader)) + length);
  if (!message) return kAdsErrorOutOfMemory;
  port_.FillHeaderTo(message, command, length, target.netId, target.port, invokeId, 0, flags);
  // Has to follow FillHeaderTo, so that the caller's source address is the one that is sent.
  if (source) message->source = *source;
  if (length) std::memcpy(AmsData(message), data, length);
  if (port_.Send(message)) return kAdsOk;
  port_.FreeMessage(message);
  return SendRefused();
}

uint32_t CAdsPortWatchServer::SendRequest(const AmsAddr& target, uint32_t invokeId, uint16_t command,
                                          uint32_t length, const void* data) {
  return SendBuilt(nullptr, target, invokeId, command, kRequestFlags, length, data);
}

uint32_t CAdsPortWatchServer::SendRequestFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                              uint16_t command, uint32_t length, const void* data) {
  return SendBuilt(&source, target, invokeId, command, kRequestFlags, length, data);
}

uint32_t CAdsPortWatchServer::SendResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command,
                                           uint32_t length, const void* data) {
  return SendBuilt(nullptr, target, invokeId, command, kResponseFlags, length, data);
}

// The packet does not record where it came from. FreePacket repeats the same test, so the system
// service must be present at both calls or absent at both.
void* CAdsPortWatchServer::AllocPacket(uint32_t size) {
  if (ISystemService2* service = ModuleSystemService()) return service->AllocatePacket(size);
  return port_.AllocMessage(size);
}

void CAdsPortWatchServer::FreePacket(void* packet) {
  if (!packet) return;
  if (ISystemService2* service = ModuleSystemService()) {
    service->FreePacket(packet);
    return;
  }
  port_.FreeMessage(static_cast<AmsHeader*>(packet));
}

// The buffer starts zeroed and only the result is filled in, so every further field of the
// response is 0. A Read refused with 0x704 is answered with 8 bytes, the result 0x704 and a data
// length of 0; a Write gets the 4 result bytes alone.
void CAdsPortWatchServer::SendErrorResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command,
                                            uint32_t result) {
  uint8_t data[24] = {};
  std::memcpy(data, &result, 4);
  uint32_t length = 4;
  switch (command) {
    case kAdsCommandReadDeviceInfo:
      length = 24;
      break;
    case kAdsCommandRead:
    case kAdsCommandReadState:
    case kAdsCommandAddNotification:
    case kAdsCommandReadWrite:
      length = 8;
      break;
    case kAdsCommandWrite:
    case kAdsCommandWriteControl:
    case kAdsCommandDeleteNotification:
      break;
    default:
      return;  // no response exists
  }
  SendResponse(target, invokeId, command, length, data);
}

uint32_t CAdsPortWatchServer::SendReadLikeMessage(uint16_t command, const AmsAddr& target, uint32_t invokeId,
                                                  uint32_t result, uint32_t length, const void* data) {
  // A failed request carries no data, whatever length the caller passed.
  if (result != kAdsOk) length = 0;
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  // Comes before the size check, because a local completion builds no message and ResponseFits
  // does not limit it.
  if (IsLocalTarget(target)) return CompleteLocalRequest(invokeId, result, length, data);
  if (!ResponseFits(length)) {
    // The requester is told of the failure as well as the caller, otherwise it would get no answer
    // to its invokeId. The failed allocation below is handled the same way.
    SendErrorResponse(target, invokeId, command, kAdsErrorInvalidSize);
    return kAdsErrorInvalidSize;
  }
  // Result and length take 4 bytes each ahead of the data: 10 data bytes give a dataLength of 18
  // and, with the 32-byte header, a message of 50 bytes.
  const uint32_t dataLength = 8 + length;
  AmsHeader* message = port_.AllocMessage(static_cast<uint32_t>(sizeof(AmsHeader)) + dataLength);
  if (!message) {
    SendErrorResponse(target, invokeId, command, kAdsErrorOutOfMemory);
    return kAdsErrorOutOfMemory;
  }
  port_.FillHeaderTo(message, command, dataLength, target.netId, target.port, invokeId, 0, kResponseFlags);
  uint8_t* out = AmsData(message);
  std::memcpy(out, &result, 4);
  std::memcpy(out + 4, &length, 4);
  if (length) std::memcpy(out + 8, data, length);
  if (port_.Send(message)) return kAdsOk;
  port_.FreeMessage(message);
  return SendRefused();
}

uint32_t CAdsPortWatchServer::AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                         uint32_t length, const void* data) {
  return SendReadLikeMessage(kAdsCommandRead, target, invokeId, result, length, data);
}

uint32_t CAdsPortWatchServer::AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                              uint32_t length, const void* data) {
  return SendReadLikeMessage(kAdsCommandReadWrite, target, invokeId, result, length, data);
}

uint32_t CAdsPortWatchServer::AdsAddDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId,
                                                          uint32_t result, uint32_t handle) {
  // A notification answer has a handle but no data block, so the local path stores the handle in
  // the pending request instead of completing it with data.
  if (IsLocalTarget(target)) return CollectSubResponse(invokeId, result, handle);
  return CAdsWatchServerR0::AdsAddDeviceNotificationRes(target, invokeId, result, handle);
}

uint32_t CAdsPortWatchServer::AdsDelDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId,
                                                          uint32_t result) {
  if (IsLocalTarget(target)) return CompleteLocalRequest(invokeId, result, 0, nullptr);
  return CAdsWatchServerR0::AdsDelDeviceNotificationRes(target, invokeId, result);
}

// Lays the packet out as a finished message: 32 header bytes, the result at 32, the length at 36,
// then the data. The caller fills in the data, which is not cleared here. Null stands for a length
// that does not fit as well as for failed memory.
uint8_t* CAdsPortWatchServer::AllocResponsePacket(uint32_t length, uint32_t result) {
  if (!ResponseFits(length)) return nullptr;
  auto* packet = reinterpret_cast<uint8_t*>(port_.AllocMessage(kAdsResponsePacketHead + length));
  if (!packet) return nullptr;
  std::memset(packet, 0, 32);
  std::memcpy(packet + 32, &result, 4);
  std::memcpy(packet + 36, &length, 4);
  return packet;
}

// Consumes the packet on every path, so the caller must not use or free it afterwards. Result and
// length are read back from the packet, so the values that stand there at this moment are the ones
// that count.
uint32_t CAdsPortWatchServer::SendResponsePacket(bool readWrite, const AmsAddr& target, uint32_t invokeId,
                                                 uint8_t* packet) {
  if (!packet) return kAdsErrorNotAllowed;
  auto* message = reinterpret_cast<AmsHeader*>(packet);
  uint32_t result, length;
  std::memcpy(&result, packet + 32, 4);
  std::memcpy(&length, packet + 36, 4);
  if (result != kAdsOk) {
    length = 0;
    // The zeroed length is written back because the packet itself is what gets sent; the header
    // below then states 8 data bytes, even if the allocation was larger.
    std::memcpy(packet + 36, &length, 4);
  }
  if (IsLocalTarget(target)) {
    const uint32_t r = CompleteLocalRequest(invokeId, result, length, length ? packet + kAdsResponsePacketHead : nullptr);
    // Freed only after the completion, which reads its data from inside this packet.
    port_.FreeMessage(message);
    return r;
  }
  port_.FillHeaderTo(message, readWrite ? kAdsCommandReadWrite : kAdsCommandRead, length + 8, target.netId,
                     target.port, invokeId, 0, kResponseFlags);
  if (port_.Send(message)) return kAdsOk;
  port_.FreeMessage(message);
  return SendRefused();
}

// --- local requests, time, log ----------------------------------------------------------------

uint32_t CAdsPortWatchServer::CollectSubResponse(uint32_t invokeId, uint32_t result, uint32_t value) {
  AdsHandleValue pending{};
  // Find fills a copy of the entry, but its request pointer leads to the waiting request itself,
  // so the writes below reach it. The entry stays in the table.
  if (!pendingRequests_.Find(invokeId, &pending) || !pending.request) return kAdsErrorNoPendingRequest;
  pending.request->result = result;
  // The length field carries the value: result 0 with handle 17 leaves 17 there, while a failed
  // result leaves 0.
  pending.request->length = result == kAdsOk ? value : 0;
  return kAdsOk;
}

void CAdsPortWatchServer::GetSystemTime(uint64_t* time) {
  if (time) OsQuerySystemTime(time);
}

// Device name and timestamp are set in the caller's record itself, before RecordLength is taken
// and the bytes are sent. The notification uses invokeId 0, as no response to it exists.
uint32_t CAdsPortWatchServer::EmitLogMessage(AdsLogRecord& record) {
  if (!port_.IsRegistered()) return kAdsErrorInvalidState;
  AmsAddr target = port_.Address();
  target.port = kLoggerPort;
  SetDeviceName(record, LoggingName());
  uint64_t now = 0;
  GetSystemTime(&now);
  SetTimestamp(record, now);
  return AdsDeviceNotificationReq(target, 0, RecordLength(record), record.bytes);
}

// The message is given up in either case and the answer is 0 even after a refused send, so a
// caller cannot learn of the failure here.
uint32_t CAdsPortWatchServer::SendAmsPacket(AmsHeader* message) {
  if (message && !port_.Send(message)) port_.FreeMessage(message);
  return kAdsOk;
}

uint32_t CAdsPortWatchServer::QueryPortState() {
  port_.NotifyRouter();
  return 0;
}

AmsAddr* CAdsPortWatchServer::GetAmsAddress(AmsAddr* out) {
  if (out) *out = port_.Address();
  return out;
}

// --- note buffers ---------------------------------------------------------------------

void* CAdsPortWatchServer::AllocNotePacket(uint32_t size) { return port_.AllocMessage(size); }

// Goes straight to the port, unlike FreePacket, because AllocNotePacket takes its memory from the
// port even when a system service is present.
void CAdsPortWatchServer::FreeNotePacket(void* packet) {
  if (packet) port_.FreeMessage(static_cast<AmsHeader*>(packet));
}

}  // namespace QbIoKyr
