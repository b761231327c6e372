// The server's requests to itself (any indication, acting for any client)
// and the two sum reads that CAdsWatchServerR0 answers itself, 0xF080 and
// 0xF083; the size checks of every sum. Runs in the context of the request
// that asked; nothing here keeps state beyond the call.
#include "ads/CAdsWatchServerSum.h"

#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {

namespace {

// A sub-read header is three 32-bit words: index group, index offset and read length, in the order
// AnswerSumRead takes them apart.
constexpr uint32_t kSumReadHeaderBytes = 12;

// The result is 64 bits wide so that callers can add up many 32-bit lengths without a wrap. Word 3
// of header 2 with 16-byte headers lies at byte 2 * 16 + 12 = 44. The caller must have checked
// that the header lies inside the data.
uint64_t HeaderWord(const uint8_t* data, uint64_t header, uint32_t headerBytes, uint32_t word) {
  return AdsLoad32(data + header * headerBytes + 4 * word);
}

}  // namespace

// Picks the header and result sizes by group, adds up the lengths in the headers and compares them
// with the message. For 0xF082 with n = 2, read lengths 4 and 8 and write lengths 2 and 6,
// writeLength must be 32 + 8 = 40 and answerRoom is 16 + 12 = 28. *sizes is written on success
// alone.
uint32_t CheckPortSumSizes(uint32_t indexGroup, uint32_t n, uint32_t readLength, uint32_t writeLength,
                           const uint8_t* data, AdsSumSizes* sizes) {
  AdsSumSizes s;
  switch (indexGroup) {
    case kAdsGroupSumWrite:
      s = {12, 4, 0};
      break;
    case kAdsGroupSumReadWrite:
      s = {16, 8, 0};
      break;
    case kAdsGroupSumReadPacked:
      s = {12, 8, 0};
      break;
    case kAdsGroupSumAddNotification:
      s = {40, 8, 0};
      break;
    case kAdsGroupSumDeleteNotification:
      s = {4, 4, 0};
      break;
    default:
      return kAdsErrorNotSupported;
  }
  // Every header must lie inside the write data before one is read.
  const uint64_t headers = uint64_t{n} * s.headerBytes;
  // This also bounds n, so the loops below end within the write data and their 64-bit sums cannot
  // wrap. With n = 0 a null data pointer is accepted, since no header is read.
  if (headers > writeLength || (n != 0 && !data)) return kAdsErrorInvalidSize;
  const uint64_t results = uint64_t{n} * s.resultBytes;
  uint64_t requested = 0;  // 0xF082 and 0xF084: the read lengths
  uint64_t written = 0;    // 0xF081 and 0xF082: the data blocks
  switch (indexGroup) {
    case kAdsGroupSumWrite:
      for (uint64_t i = 0; i < n; ++i) written += HeaderWord(data, i, s.headerBytes, 2);
      // Equality, not a lower bound: bytes left over behind the data blocks are refused as well as
      // missing ones.
      if (writeLength != headers + written) return kAdsErrorInvalidSize;
      break;
    case kAdsGroupSumReadWrite:
      for (uint64_t i = 0; i < n; ++i) {
        requested += HeaderWord(data, i, s.headerBytes, 2);
        written += HeaderWord(data, i, s.headerBytes, 3);
      }
      if (writeLength != headers + written) return kAdsErrorInvalidSize;
      break;
    case kAdsGroupSumReadPacked:
      // The write data may hold more headers than n asks for, as long as they are whole ones; the
      // first n alone count towards the answer.
      if (writeLength == 0 || writeLength % s.headerBytes != 0) return kAdsErrorInvalidSize;
      for (uint64_t i = 0; i < n; ++i) requested += HeaderWord(data, i, s.headerBytes, 2);
      break;
    default:  // the notification sums: exactly their headers
      if (writeLength != headers) return kAdsErrorInvalidSize;
      break;
  }
  s.answerRoom = results + requested;
  if (readLength < s.answerRoom || !CAdsWatchServerR0::ResponseFits(s.answerRoom)) return kAdsErrorInvalidSize;
  if (sizes) *sizes = s;
  return kAdsOk;
}

// An index offset other than 0 must equal the number of headers in the write data. Offset 0 is
// allowed for 0xF080 alone and drops the result area. For 0xF080 with offset 2 and lengths 4 and
// 10, writeLength is 24 and readLength must be 2 * 4 + 14 = 22.
uint32_t CheckSumReadSizes(uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                           const uint8_t* data, uint32_t* n, uint32_t* resultBytes) {
  const bool lengths = indexGroup == kAdsGroupSumReadLengths;
  if (lengths && indexOffset == 0) return kAdsErrorInvalidOffset;
  if (writeLength == 0 || writeLength % kSumReadHeaderBytes != 0 || !data) return kAdsErrorInvalidSize;
  const uint32_t count = writeLength / kSumReadHeaderBytes;
  if (indexOffset != 0 && indexOffset != count) return kAdsErrorInvalidOffset;
  const uint32_t perResult = lengths ? 8 : indexOffset != 0 ? 4 : 0;
  uint64_t total = uint64_t{count} * perResult;
  for (uint64_t i = 0; i < count; ++i) total += HeaderWord(data, i, kSumReadHeaderBytes, 2);
  // The read length must match exactly here, because AnswerSumRead takes its packet by readLength
  // and fills it to the end. The match also shows that the result area's size fits 32 bits.
  if (total != readLength || !CAdsWatchServerR0::ResponseFits(total)) return kAdsErrorInvalidSize;
  *n = count;
  *resultBytes = count * perResult;
  return kAdsOk;
}

// --- local requests ------------------------------------------------------------------------

uint32_t CAdsWatchServerR0::DispatchLocalRequest(uint32_t invokeId, const AdsLocalRequest& request,
                                                 LocalRequestRecord& record, uint32_t capacity, void* data) {
  // The code set here is what the caller gets if the handler returns without having answered. The
  // length field carries the room in and the answered length out.
  record = {kAdsErrorNotAllowed, capacity, data};
  switch (request.command) {
    case kAdsCommandRead:
      OnAdsRead(kLocalAmsAddr, invokeId, request.indexGroup, request.indexOffset, capacity);
      break;
    case kAdsCommandWrite:
      OnAdsWrite(kLocalAmsAddr, invokeId, request.indexGroup, request.indexOffset, request.writeLength,
                 request.writeData);
      break;
    case kAdsCommandReadWrite:
      OnAdsReadWrite(kLocalAmsAddr, invokeId, request.indexGroup, request.indexOffset, capacity,
                     request.writeLength, request.writeData);
      break;
    case kAdsCommandAddNotification:
      // The attributes are passed on by reference, so a null pointer has to be stopped before the
      // call.
      if (!request.attributes) {
        record.result = kAdsErrorInvalidParameter;
        break;
      }
      OnAdsAddDeviceNotification(kLocalAmsAddr, invokeId, request.indexGroup, request.indexOffset,
                                 *request.attributes);
      break;
    case kAdsCommandDeleteNotification:
      OnAdsDelDeviceNotification(kLocalAmsAddr, invokeId, request.indexOffset);
      break;
    default:
      record.result = kAdsErrorNotSupported;
      break;
  }
  return record.result;
}

// Registers a record on this stack under a new invoke id, runs the request through the server's
// own handlers and returns the result left in the record. The answer has to arrive before the
// dispatch returns.
uint32_t CAdsWatchServerR0::LocalRequest(const AdsLocalRequest& request, uint32_t capacity, void* data,
                                         uint32_t* answered, const AmsAddr* client) {
  if (answered) *answered = 0;
  const uint32_t invokeId = NextInvokeId();
  LocalRequestRecord record{kAdsErrorNotAllowed, capacity, data};
  // Nothing has been dispatched when the entry cannot be stored, so the caller may simply try
  // again.
  if (!pendingRequests_.Insert(invokeId, {&record, client})) return kAdsErrorBusy;
  const uint32_t result = DispatchLocalRequest(invokeId, request, record, capacity, data);
  // The entry points at the local record and must be gone before this frame ends, whatever the
  // result was.
  pendingRequests_.Remove(invokeId);
  if (answered && result == kAdsOk) *answered = record.length;
  return result;
}

// --- the sum reads ---------------------------------------------------------------------------

void CAdsWatchServerR0::AnswerSumRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                      uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                      const void* data) {
  const auto* headers = static_cast<const uint8_t*>(data);
  uint32_t n = 0, resultBytes = 0;
  if (const uint32_t r = CheckSumReadSizes(indexGroup, indexOffset, readLength, writeLength, headers, &n, &resultBytes)) {
    AdsReadWriteRes(source, invokeId, r, 0, nullptr);
    return;
  }
  uint8_t* packet = AllocResponsePacket(readLength, kAdsOk);
  if (!packet) {
    AdsReadWriteRes(source, invokeId, kAdsErrorOutOfMemory, 0, nullptr);
    return;
  }
  const bool pairs = indexGroup == kAdsGroupSumReadLengths;
  // The result area comes first and the value areas follow in header order. With 0xF083 and
  // lengths 4 and 10, the areas start at bytes 16 and 20 of the data.
  uint8_t* results = packet + kAdsResponsePacketHead;
  uint8_t* area = results + resultBytes;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* header = headers + uint64_t{i} * kSumReadHeaderBytes;
    const uint32_t requested = AdsLoad32(header + 8);
    uint32_t delivered = requested;
    const uint32_t result = ReadByHandle(AdsLoad32(header), AdsLoad32(header + 4), &delivered, area);
    if (result == kAdsOk) {
      // Without this limit the subtraction in the memset below could wrap to a huge count.
      if (delivered > requested) delivered = requested;
      // What the read left of its area goes out as zeros, never as old
      // message memory.
      std::memset(area + delivered, 0, requested - delivered);
    } else if (resultBytes != 0) {
      std::memset(area, 0, requested);
      delivered = requested;
    } else {
      // Without a result area the first failing read is the whole answer:
      // the packet goes out as that error with no data.
      AdsStore32(packet + 32, result);
      SendResponsePacket(true, source, invokeId, packet);
      return;
    }
    if (pairs) {
      AdsStore32(results + 8 * uint64_t{i}, result);
      AdsStore32(results + 8 * uint64_t{i} + 4, delivered);
    } else if (resultBytes != 0) {
      AdsStore32(results + 4 * uint64_t{i}, result);
    }
    // The step is the requested length, not the delivered one, so a client can compute each area's
    // place from its own headers.
    area += requested;
  }
  // The packet keeps the kAdsOk it was allocated with, even if sub-reads failed; their codes stand
  // in the result area.
  SendResponsePacket(true, source, invokeId, packet);
}

}  // namespace QbIoKyr
