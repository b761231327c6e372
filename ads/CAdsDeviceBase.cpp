/*
 * Turns ADS commands into payload bytes and back; the AMS header itself is left to the send
 * functions called here. Outgoing requests pass through SendFixed or SendVariable, answers through
 * SendResponse, and read-like answers through SendReadLikeResponse first. In the other direction
 * DispatchRequest checks the lengths of a received request and calls the matching indication,
 * whose default here mostly answers "not supported". DispatchResponse does the same for answers
 * and calls the confirmations, which are empty here. The indications share adsState_: write
 * control sets it and read state reports it.
 */
#include "ads/CAdsDeviceBase.h"

#include <cstring>

#include "ads/AmsPort.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// Copies the bytes instead of casting the pointer, because a payload field need not lie on a
// 4-byte boundary. The bytes are taken in host order, and the caller must have checked that four
// of them exist.
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Same as U32 for the two-byte state fields, with the same duty on the caller to check the length
// first.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

struct Words {
  uint32_t w[4];
};

// Fixed parts of the requests and responses.
constexpr uint32_t kReadRequestBytes = 12;
// Index group, index offset and data length, 4 bytes each; the data to write starts at offset 12.
constexpr uint32_t kWriteRequestBytes = 12;
// ADS state and device state with 2 bytes each, then a 4-byte data length at offset 4.
constexpr uint32_t kWriteControlRequestBytes = 8;
// Index group and index offset, then the 32 attribute bytes: 4 + 4 + 32 = 40.
constexpr uint32_t kAddNotificationRequestBytes = 40;
constexpr uint32_t kDeleteNotificationRequestBytes = 4;
// Only the length field; the notification data it counts follows at offset 4.
constexpr uint32_t kDeviceNotificationBytes = 4;
// Index group, index offset, read length and write length. The write length at offset 12 counts
// the data behind the fixed part.
constexpr uint32_t kReadWriteRequestBytes = 16;
// Result, version and the name field: 4 + 4 + 16 = 24.
constexpr uint32_t kDeviceInfoResponseBytes = 24;
// The sender fills at most 15 of these bytes so that a zero remains, while the receiver does not
// count on that zero.
constexpr uint32_t kDeviceNameBytes = 16;
constexpr uint32_t kResultBytes = 4;
// Result and data length, which stand in front of the data in read and read-write answers.
constexpr uint32_t kResultLengthBytes = 8;

}  // namespace

// --- request senders ----------------------------------------------------------------

uint32_t CAdsDeviceBase::SendFixed(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId,
                                   uint16_t command, const void* fixed, uint32_t fixedBytes) {
  // A null source selects SendRequest, which is given no source address; otherwise the given one
  // goes along. Both take the byte count before the pointer, the reverse of the order in this
  // function's own parameters.
  return source ? SendRequestFrom(*source, target, invokeId, command, fixedBytes, fixed)
                : SendRequest(target, invokeId, command, fixedBytes, fixed);
}

// Joins the fixed part and the caller's data in one temporary packet, since SendFixed takes a
// single block. The result is either one of the errors found here, in which case nothing was sent,
// or whatever the send answers.
uint32_t CAdsDeviceBase::SendVariable(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId,
                                      uint16_t command, const void* fixed, uint32_t fixedBytes, uint32_t length,
                                      const void* data) {
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  // Added in 64 bits so that a huge length cannot wrap past the limit: 12 + 0xFFFFFFF8 would be 4
  // in 32 bits. The limit covers the fixed part and the data together.
  const uint64_t total = uint64_t{fixedBytes} + length;
  if (total > kAdsMaxMessageDataBytes) return kAdsErrorInvalidSize;
  auto* packet = static_cast<uint8_t*>(AllocPacket(static_cast<uint32_t>(total)));
  if (!packet) return kAdsErrorOutOfMemory;
  std::memcpy(packet, fixed, fixedBytes);
  // Skipped for length 0, where data may be null.
  if (length) std::memcpy(packet + fixedBytes, data, length);
  const uint32_t r = SendFixed(source, target, invokeId, command, packet, static_cast<uint32_t>(total));
  // Freed whether or not the send succeeded, so the send functions must be done with the bytes
  // when they return.
  FreePacket(packet);
  return r;
}

// Defines the nine request senders once for both sets. SOURCE_PARAM is the text of an optional
// leading parameter including its comma, SOURCE the pointer handed on as source. The byte counts
// written out here must stay equal to the constants DispatchRequest checks, and the field order
// equal to the offsets it reads. For example, AdsWriteReq with 4 data bytes sends 12 + 4 = 16
// bytes, with the value 4 at offset 8.
#define QB_ADS_SENDERS(Suffix, SOURCE_PARAM, SOURCE)                                                              \
  uint32_t CAdsDeviceBase::AdsReadDeviceInfoReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId) { \
    return SendFixed(SOURCE, target, invokeId, kAdsCommandReadDeviceInfo, nullptr, 0);                           \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsWriteControlReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId,     \
                                                      uint16_t adsState, uint16_t deviceState, uint32_t length,  \
                                                      const void* data) {                                        \
    uint8_t fixed[8];                                                                                             \
    std::memcpy(fixed, &adsState, 2);                                                                             \
    std::memcpy(fixed + 2, &deviceState, 2);                                                                      \
    std::memcpy(fixed + 4, &length, 4);                                                                           \
    return SendVariable(SOURCE, target, invokeId, kAdsCommandWriteControl, fixed, 8, length, data);              \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsReadStateReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId) {      \
    return SendFixed(SOURCE, target, invokeId, kAdsCommandReadState, nullptr, 0);                                \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsWriteReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId,            \
                                               uint32_t indexGroup, uint32_t indexOffset, uint32_t length,       \
                                               const void* data) {                                               \
    const uint32_t fixed[3] = {indexGroup, indexOffset, length};                                                  \
    return SendVariable(SOURCE, target, invokeId, kAdsCommandWrite, fixed, 12, length, data);                    \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsReadReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId,             \
                                              uint32_t indexGroup, uint32_t indexOffset, uint32_t length) {      \
    const uint32_t fixed[3] = {indexGroup, indexOffset, length};                                                  \
    return SendFixed(SOURCE, target, invokeId, kAdsCommandRead, fixed, 12);                                      \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsReadWriteReq##Suffix(SOURCE_PARAM const AmsAddr& target, uint32_t invokeId,        \
                                                   uint32_t indexGroup, uint32_t indexOffset,                   \
                                                   uint32_t readLength, uint32_t writeLength, const void* data) { \
    const uint32_t fixed[4] = {indexGroup, indexOffset, readLength, writeLength};                                 \
    return SendVariable(SOURCE, target, invokeId, kAdsCommandReadWrite, fixed, 16, writeLength, data);           \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsAddDeviceNotificationReq##Suffix(SOURCE_PARAM const AmsAddr& target,               \
                                                               uint32_t invokeId, uint32_t indexGroup,           \
                                                               uint32_t indexOffset,                             \
                                                               const AdsNotificationAttrib& attributes) {        \
    uint8_t fixed[40];                                                                                            \
    std::memcpy(fixed, &indexGroup, 4);                                                                           \
    std::memcpy(fixed + 4, &indexOffset, 4);                                                                      \
    std::memcpy(fixed + 8, attributes.bytes, 32);                                                                 \
    return SendFixed(SOURCE, target, invokeId, kAdsCommandAddNotification, fixed, 40);                           \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsDelDeviceNotificationReq##Suffix(SOURCE_PARAM const AmsAddr& target,               \
                                                               uint32_t invokeId, uint32_t handle) {             \
    return SendFixed(SOURCE, target, invokeId, kAdsCommandDeleteNotification, &handle, 4);                       \
  }                                                                                                               \
  uint32_t CAdsDeviceBase::AdsDeviceNotificationReq##Suffix(SOURCE_PARAM const AmsAddr& target,                  \
                                                            uint32_t invokeId, uint32_t length,                  \
                                                            const void* data) {                                  \
    return SendVariable(SOURCE, target, invokeId, kAdsCommandDeviceNotification, &length, 4, length, data);      \
  }

// Stands in for a comma inside a macro argument: a plain one would split the argument in two. It
// becomes a real comma only after the arguments have been separated.
#define QB_COMMA ,
// The empty arguments give the names without suffix and no source parameter; nullptr then leads
// SendFixed to SendRequest. The second use creates the same senders with the suffix From and an
// explicit source.
QB_ADS_SENDERS(, , nullptr)
QB_ADS_SENDERS(From, const AmsAddr& source QB_COMMA, &source)
#undef QB_COMMA
#undef QB_ADS_SENDERS

// --- indications: the defaults -------------------------------------------------------

void CAdsDeviceBase::OnAdsReadDeviceInfo(const AmsAddr& source, uint32_t invokeId) {
  // The answer has a fixed layout, so a name and version 0 go along even with the error.
  AdsReadDeviceInfoRes(source, invokeId, kAdsErrorNotSupported, "NO_NAME_DEVICE", 0);
}

// Accepts three target states and ignores the device state and the data. A different state is
// refused and leaves adsState_ as it was.
void CAdsDeviceBase::OnAdsWriteControl(const AmsAddr& source, uint32_t invokeId, uint16_t adsState, uint16_t,
                                       uint32_t, const void*) {
  if (adsState == kAdsStateRun || adsState == kAdsStateStop || adsState == kAdsStateReconfig) {
    // Set before the answer goes out, so a requester that reads the state after its confirmation
    // gets the new one. Nothing else is started or stopped here.
    adsState_ = adsState;
    AdsWriteControlRes(source, invokeId, kAdsOk);
  } else {
    AdsWriteControlRes(source, invokeId, kAdsErrorNotSupported);
  }
}

void CAdsDeviceBase::OnAdsReadState(const AmsAddr& source, uint32_t invokeId) {
  // The state field of the answer has 2 bytes, hence the cast; the device state is reported as 0.
  AdsReadStateRes(source, invokeId, kAdsOk, static_cast<uint16_t>(adsState_), 0);
}

void CAdsDeviceBase::OnAdsWrite(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                const void*) {
  // Refused with an answer rather than silently, so the requester gets a confirmation for its
  // invoke id.
  AdsWriteRes(source, invokeId, kAdsErrorNotSupported);
}

void CAdsDeviceBase::OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t) {
  // Length 0 makes the null data pointer valid for SendReadLikeResponse, and the answer is just
  // the 8 bytes of result and length.
  AdsReadRes(source, invokeId, kAdsErrorNotSupported, 0, nullptr);
}

void CAdsDeviceBase::OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                    uint32_t, const void*) {
  AdsReadWriteRes(source, invokeId, kAdsErrorNotSupported, 0, nullptr);
}

void CAdsDeviceBase::OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t, uint32_t,
                                                const AdsNotificationAttrib&) {
  // Handle 0 only fills the field; the error result tells the requester that no notification was
  // added.
  AdsAddDeviceNotificationRes(source, invokeId, kAdsErrorNotSupported, 0);
}

void CAdsDeviceBase::OnAdsDelDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t) {
  AdsDelDeviceNotificationRes(source, invokeId, kAdsErrorNotSupported);
}

// Dropped without a trace, because a notification has no response to carry an error.
void CAdsDeviceBase::OnAdsDeviceNotification(const AmsAddr&, uint32_t, uint32_t, const void*) {}

// --- response senders -------------------------------------------------------------------

uint32_t CAdsDeviceBase::AdsReadDeviceInfoRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                              const char* name, uint32_t version) {
  // Zero-filled, so a null name goes out as an empty one and no stray stack bytes follow a short
  // name.
  uint8_t data[kDeviceInfoResponseBytes] = {};
  std::memcpy(data, &result, 4);
  std::memcpy(data + 4, &version, 4);
  // Copies at most 15 characters; the sixteenth byte keeps the zero from the initialiser.
  // "NO_NAME_DEVICE" has 14 and fits, a longer name is cut.
  if (name) std::strncpy(reinterpret_cast<char*>(data + 8), name, kDeviceNameBytes - 1);
  return SendResponse(target, invokeId, kAdsCommandReadDeviceInfo, sizeof data, data);
}

uint32_t CAdsDeviceBase::AdsWriteControlRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) {
  return SendResponse(target, invokeId, kAdsCommandWriteControl, kResultBytes, &result);
}

uint32_t CAdsDeviceBase::AdsReadStateRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                         uint16_t adsState, uint16_t deviceState) {
  // Result at offset 0, ADS state at 4, device state at 6: the offsets DispatchResponse reads
  // back.
  uint8_t data[8];
  std::memcpy(data, &result, 4);
  std::memcpy(data + 4, &adsState, 2);
  std::memcpy(data + 6, &deviceState, 2);
  return SendResponse(target, invokeId, kAdsCommandReadState, sizeof data, data);
}

uint32_t CAdsDeviceBase::AdsWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) {
  return SendResponse(target, invokeId, kAdsCommandWrite, kResultBytes, &result);
}

// Sends result, length and data for the two commands that return data. When the full answer cannot
// be built or sent for lack of memory or because of its size, a short error answer is tried
// instead, so the requester need not wait in vain. A nonzero length with null data is different:
// it returns at once and sends nothing, so the caller still owes the requester an answer.
uint32_t CAdsDeviceBase::SendReadLikeResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command,
                                              uint32_t result, uint32_t length, const void* data) {
  if (length != 0 && !data) return kAdsErrorLengthWithoutData;
  // Substitute answer of result and length 0. It lies on the stack, so it needs no packet of its
  // own.
  const uint32_t failed[2] = {kAdsErrorOutOfMemory, 0};
  const uint64_t total = uint64_t{kResultLengthBytes} + length;
  if (total > kAdsMaxMessageDataBytes) {
    // The requester is told "out of memory" here, while the caller learns the actual reason, an
    // invalid size.
    SendResponse(target, invokeId, command, sizeof failed, failed);
    return kAdsErrorInvalidSize;
  }
  auto* packet = static_cast<uint8_t*>(AllocPacket(static_cast<uint32_t>(total)));
  if (!packet) {
    SendResponse(target, invokeId, command, sizeof failed, failed);
    return kAdsErrorOutOfMemory;
  }
  std::memcpy(packet, &result, 4);
  // The length is written even when result is an error; the receiver checks it against the bytes
  // that arrived.
  std::memcpy(packet + 4, &length, 4);
  if (length) std::memcpy(packet + kResultLengthBytes, data, length);
  const uint32_t r = SendResponse(target, invokeId, command, static_cast<uint32_t>(total), packet);
  FreePacket(packet);
  // The 8-byte substitute may still find memory where the full answer did not, and the packet has
  // already been given back by now. The return value stays the first error, whatever becomes of
  // the substitute.
  if (r == kAdsErrorOutOfMemory) SendResponse(target, invokeId, command, sizeof failed, failed);
  return r;
}

uint32_t CAdsDeviceBase::AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data) {
  return SendReadLikeResponse(target, invokeId, kAdsCommandRead, result, length, data);
}

uint32_t CAdsDeviceBase::AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                         uint32_t length, const void* data) {
  return SendReadLikeResponse(target, invokeId, kAdsCommandReadWrite, result, length, data);
}

uint32_t CAdsDeviceBase::AdsAddDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                                     uint32_t handle) {
  // Result first, then the handle, as DispatchResponse reads them at offsets 0 and 4.
  const uint32_t data[2] = {result, handle};
  return SendResponse(target, invokeId, kAdsCommandAddNotification, sizeof data, data);
}

uint32_t CAdsDeviceBase::AdsDelDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) {
  return SendResponse(target, invokeId, kAdsCommandDeleteNotification, kResultBytes, &result);
}

// --- confirmations ------------------------------------------------------------------------

void CAdsDeviceBase::OnAdsReadDeviceInfoCon(const AmsAddr&, uint32_t, uint32_t, const char*, uint32_t) {}
// With an empty body like this one, a confirmation ends here after DispatchResponse has unpacked
// it. The invoke id is what ties it to its request.
void CAdsDeviceBase::OnAdsWriteControlCon(const AmsAddr&, uint32_t, uint32_t) {}
void CAdsDeviceBase::OnAdsReadStateCon(const AmsAddr&, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CAdsDeviceBase::OnAdsWriteCon(const AmsAddr&, uint32_t, uint32_t) {}
// The data pointer leads into the received payload, so bytes needed after the call must be copied
// during it.
void CAdsDeviceBase::OnAdsReadCon(const AmsAddr&, uint32_t, uint32_t, uint32_t, const void*) {}
void CAdsDeviceBase::OnAdsReadWriteCon(const AmsAddr&, uint32_t, uint32_t, uint32_t, const void*) {}
void CAdsDeviceBase::OnAdsAddDeviceNotificationCon(const AmsAddr&, uint32_t, uint32_t, uint32_t) {}
void CAdsDeviceBase::OnAdsDelDeviceNotificationCon(const AmsAddr&, uint32_t, uint32_t) {}
void CAdsDeviceBase::OnAdsDeviceNotificationCon(const AmsAddr&, uint32_t, uint32_t, uint32_t, const void*) {}

// --- packets ------------------------------------------------------------------------------------

void* CAdsDeviceBase::AllocPacket(uint32_t size) { return QbMemAllocate(size ? size : 1, nullptr, 0); }
// Counterpart of AllocPacket, which asks for 1 byte when the size is 0; its callers take a null
// packet to mean that memory ran out.
void CAdsDeviceBase::FreePacket(void* packet) { QbMemFree(packet); }

// --- dispatch -------------------------------------------------------------------------------------

void CAdsDeviceBase::DispatchRequest(const AmsAddr& source, uint32_t invokeId, uint16_t command,
                                     const uint8_t* data, uint32_t dataLength) {
  // A length without data cannot be read, so the request is dropped unanswered. Null data with
  // length 0 goes on, as two commands carry no payload.
  if (dataLength != 0 && !data) return;
  // Lengths are compared in 64 bits: a length field near 2^32 never wraps.
  const auto beyond = [&](uint32_t fixed, uint32_t length) { return uint64_t{fixed} + length > dataLength; };
  // Commands with a fixed part are checked for it first, and only then is a length field inside it
  // read. A payload too short for the fixed part gets kAdsErrorInvalidSize, a length field
  // pointing past the payload kAdsErrorInvalidValue. Surplus bytes behind the counted data are
  // accepted.
  switch (command) {
    case kAdsCommandReadDeviceInfo:
      OnAdsReadDeviceInfo(source, invokeId);
      return;
    // The third value is the length the requester wants back. It says nothing about this payload
    // and is passed on unchecked, so OnAdsRead has to compare it with what it can deliver.
    case kAdsCommandRead:
      if (dataLength < kReadRequestBytes)
        AdsReadRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
      else
        OnAdsRead(source, invokeId, U32(data), U32(data + 4), U32(data + 8));
      return;
    // Example: with dataLength 28 a length field of 16 just fits, 12 + 16 = 28, while 17 gives 29
    // and is answered with kAdsErrorInvalidValue.
    case kAdsCommandWrite:
      if (dataLength < kWriteRequestBytes)
        AdsWriteRes(source, invokeId, kAdsErrorInvalidSize);
      else if (beyond(kWriteRequestBytes, U32(data + 8)))
        AdsWriteRes(source, invokeId, kAdsErrorInvalidValue);
      else
        OnAdsWrite(source, invokeId, U32(data), U32(data + 4), U32(data + 8), data + kWriteRequestBytes);
      return;
    case kAdsCommandReadState:
      OnAdsReadState(source, invokeId);
      return;
    case kAdsCommandWriteControl:
      if (dataLength < kWriteControlRequestBytes)
        AdsWriteControlRes(source, invokeId, kAdsErrorInvalidSize);
      else if (beyond(kWriteControlRequestBytes, U32(data + 4)))
        AdsWriteControlRes(source, invokeId, kAdsErrorInvalidValue);
      else
        OnAdsWriteControl(source, invokeId, U16(data), U16(data + 2), U32(data + 4),
                          data + kWriteControlRequestBytes);
      return;
    case kAdsCommandAddNotification:
      if (dataLength < kAddNotificationRequestBytes) {
        AdsAddDeviceNotificationRes(source, invokeId, kAdsErrorInvalidSize, 0);
      } else {
        // A local copy that ends with this branch; a handler that keeps the attributes must copy
        // them.
        AdsNotificationAttrib attributes;
        std::memcpy(attributes.bytes, data + 8, sizeof attributes.bytes);
        OnAdsAddDeviceNotification(source, invokeId, U32(data), U32(data + 4), attributes);
      }
      return;
    case kAdsCommandDeleteNotification:
      if (dataLength < kDeleteNotificationRequestBytes)
        AdsDelDeviceNotificationRes(source, invokeId, kAdsErrorInvalidSize);
      else
        OnAdsDelDeviceNotification(source, invokeId, U32(data));
      return;
    case kAdsCommandDeviceNotification:
      // No response exists for it: a short one is dropped.
      if (dataLength >= kDeviceNotificationBytes && !beyond(kDeviceNotificationBytes, U32(data)))
        OnAdsDeviceNotification(source, invokeId, U32(data), data + kDeviceNotificationBytes);
      return;
    // Only the write length at offset 12 is measured against the payload; the read length at
    // offset 8 concerns the answer and is left to the handler.
    case kAdsCommandReadWrite:
      if (dataLength < kReadWriteRequestBytes)
        AdsReadWriteRes(source, invokeId, kAdsErrorInvalidSize, 0, nullptr);
      else if (beyond(kReadWriteRequestBytes, U32(data + 12)))
        AdsReadWriteRes(source, invokeId, kAdsErrorInvalidValue, 0, nullptr);
      else
        OnAdsReadWrite(source, invokeId, U32(data), U32(data + 4), U32(data + 8), U32(data + 12),
                       data + kReadWriteRequestBytes);
      return;
    // An unknown command is dropped without an answer.
    default:
      return;
  }
}

void CAdsDeviceBase::DispatchResponse(const AmsAddr& source, uint32_t invokeId, uint16_t command,
                                      uint32_t amsError, const uint8_t* data, uint32_t dataLength) {
  // With an AMS error the payload is ignored, and the error takes the place of the ADS result with
  // zero values and null pointers beside it. Confirmations must therefore look at the result
  // before they use a name or data.
  if (amsError != 0) {
    switch (command) {
      case kAdsCommandReadDeviceInfo: OnAdsReadDeviceInfoCon(source, invokeId, amsError, nullptr, 0); break;
      case kAdsCommandRead: OnAdsReadCon(source, invokeId, amsError, 0, nullptr); break;
      case kAdsCommandWrite: OnAdsWriteCon(source, invokeId, amsError); break;
      case kAdsCommandReadState: OnAdsReadStateCon(source, invokeId, amsError, 0, 0); break;
      case kAdsCommandWriteControl: OnAdsWriteControlCon(source, invokeId, amsError); break;
      case kAdsCommandAddNotification: OnAdsAddDeviceNotificationCon(source, invokeId, amsError, 0); break;
      case kAdsCommandDeleteNotification: OnAdsDelDeviceNotificationCon(source, invokeId, amsError); break;
      case kAdsCommandDeviceNotification: OnAdsDeviceNotificationCon(source, invokeId, amsError, 0, nullptr); break;
      case kAdsCommandReadWrite: OnAdsReadWriteCon(source, invokeId, amsError, 0, nullptr); break;
      default: break;
    }
    return;
  }
  // Stands behind the error branch, so an AMS error is reported even when its payload is unusable.
  if (dataLength != 0 && !data) return;
  // Takes 64 bits so that 8 plus a length field near 2^32 does not wrap. An answer that fails the
  // check below is dropped, and its request gets no confirmation from here.
  const auto has = [&](uint64_t bytes) { return bytes <= dataLength; };
  switch (command) {
    case kAdsCommandReadDeviceInfo:
      if (has(kDeviceInfoResponseBytes)) {
        // One byte longer than the field, so the name ends in a zero even when the peer filled all
        // 16 bytes. The buffer lives only for the duration of the call.
        char name[kDeviceNameBytes + 1] = {};
        std::memcpy(name, data + 8, kDeviceNameBytes);
        OnAdsReadDeviceInfoCon(source, invokeId, U32(data), name, U32(data + 4));
      }
      return;
    case kAdsCommandRead:
      // The first check must come first, since the second reads the length at offset 4. A length
      // of 4 needs 8 + 4 = 12 payload bytes. The result may still be an error, which is passed on
      // together with the data.
      if (has(kResultLengthBytes) && has(uint64_t{kResultLengthBytes} + U32(data + 4)))
        OnAdsReadCon(source, invokeId, U32(data), U32(data + 4), data + kResultLengthBytes);
      return;
    case kAdsCommandWrite:
      if (has(kResultBytes)) OnAdsWriteCon(source, invokeId, U32(data));
      return;
    case kAdsCommandReadState:
      // Eight bytes hold the result and the two 2-byte states.
      if (has(8)) OnAdsReadStateCon(source, invokeId, U32(data), U16(data + 4), U16(data + 6));
      return;
    case kAdsCommandWriteControl:
      if (has(kResultBytes)) OnAdsWriteControlCon(source, invokeId, U32(data));
      return;
    case kAdsCommandAddNotification:
      // The handle is passed on even when the result is an error, so it counts only with a result
      // of kAdsOk.
      if (has(8)) OnAdsAddDeviceNotificationCon(source, invokeId, U32(data), U32(data + 4));
      return;
    case kAdsCommandDeleteNotification:
      if (has(kResultBytes)) OnAdsDelDeviceNotificationCon(source, invokeId, U32(data));
      return;
    case kAdsCommandDeviceNotification:
      if (has(kDeviceNotificationBytes)) OnAdsDeviceNotificationCon(source, invokeId, U32(data), 0, data);
      return;
    case kAdsCommandReadWrite:
      if (has(kResultLengthBytes) && has(uint64_t{kResultLengthBytes} + U32(data + 4)))
        OnAdsReadWriteCon(source, invokeId, U32(data), U32(data + 4), data + kResultLengthBytes);
      return;
    default:
      return;
  }
}

}  // namespace QbIoKyr
