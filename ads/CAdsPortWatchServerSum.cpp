// The port layer's sum commands: 0xF081 (writes), 0xF082 (read-writes),
// 0xF084 (reads), 0xF085 (add notifications) and 0xF086 (delete
// notifications). Each sub-request goes to the server's own indication as a
// local request under one new invoke id; the answers are collected in one
// message taken from the port, whose header is filled in place and sent.
//
// A sum runs wholly in its request's context: its record and its pending
// entry live on the stack for exactly the call. A 0xF082 sub-request may be
// a sum itself; it takes a pending entry of its own (at most
// AdsHandleTable::kNodes are pending at once) and answers into the outer
// sub-request's data area.
#include <cstring>

#include "ads/AdsEntries.h"
#include "ads/CAdsPortWatchServer.h"
#include "ads/CAdsWatchServerSum.h"

namespace QbIoKyr {

void CAdsPortWatchServer::OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                         uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                         const void* data) {
  if (IsPortSumGroup(indexGroup)) {
    AnswerPortSum(source, invokeId, indexGroup, indexOffset, readLength, writeLength,
                  static_cast<const uint8_t*>(data));
    return;
  }
  CAdsWatchServerR0::OnAdsReadWrite(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

void CAdsPortWatchServer::AnswerPortSum(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t n,
                                        uint32_t readLength, uint32_t writeLength, const uint8_t* data) {
  AdsSumSizes sizes;
  if (const uint32_t r = CheckPortSumSizes(indexGroup, n, readLength, writeLength, data, &sizes)) {
    AdsReadWriteRes(source, invokeId, r, 0, nullptr);
    return;
  }
  // The client the sum acts for: its sender, or for a sum inside a sum
  // (sent by the server itself) the client of the outer sum.
  AmsAddr client = source;
  const AmsAddr* actingFor = &client;
  if (IsLocalTarget(source)) {
    AdsHandleValue outer{};
    if (pendingRequests_.Find(invokeId, &outer) && outer.client)
      client = *outer.client;
    else
      actingFor = nullptr;
  }
  const uint32_t subInvokeId = NextInvokeId();
  LocalRequestRecord record{kAdsErrorNotAllowed, 0, nullptr};
  if (!pendingRequests_.Insert(subInvokeId, {&record, actingFor})) {
    AdsReadWriteRes(source, invokeId, kAdsErrorBusy, 0, nullptr);
    return;
  }
  uint8_t* packet = AllocResponsePacket(uint32_t(sizes.answerRoom), kAdsOk);
  if (!packet) {
    pendingRequests_.Remove(subInvokeId);
    AdsReadWriteRes(source, invokeId, kAdsErrorOutOfMemory, 0, nullptr);
    return;
  }

  const uint64_t headerBytes = uint64_t{n} * sizes.headerBytes;
  uint8_t* results = packet + kAdsResponsePacketHead;
  uint8_t* position = results + uint64_t{n} * sizes.resultBytes;  // packed data of 0xF082 and 0xF084
  const uint8_t* block = data + headerBytes;                        // data blocks of 0xF081 and 0xF082
  uint64_t blockBytesLeft = writeLength - headerBytes;
  uint64_t delivered = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* header = data + i * sizes.headerBytes;
    AdsLocalRequest request;
    if (sizes.headerBytes >= 8) {
      request.indexGroup = AdsLoad32(header);
      request.indexOffset = AdsLoad32(header + 4);
    }
    uint32_t capacity = 0;
    uint8_t* area = nullptr;
    uint32_t blockBytes = 0;
    AdsNotificationAttrib attributes;
    switch (indexGroup) {
      case kAdsGroupSumWrite:
        request.command = kAdsCommandWrite;
        blockBytes = AdsLoad32(header + 8);
        break;
      case kAdsGroupSumReadWrite:
        request.command = kAdsCommandReadWrite;
        capacity = AdsLoad32(header + 8);
        blockBytes = AdsLoad32(header + 12);
        area = position;
        break;
      case kAdsGroupSumReadPacked:
        request.command = kAdsCommandRead;
        capacity = AdsLoad32(header + 8);
        area = position;
        break;
      case kAdsGroupSumAddNotification:
        request.command = kAdsCommandAddNotification;
        std::memcpy(attributes.bytes, header + 8, sizeof attributes.bytes);
        request.attributes = &attributes;
        break;
      default:  // delete: the header is the notification handle
        request.command = kAdsCommandDeleteNotification;
        request.indexOffset = AdsLoad32(header);
        break;
    }
    uint32_t result;
    if (blockBytes > blockBytesLeft) {
      result = kAdsErrorInvalidSize;  // a block beyond the write data is never passed on
    } else {
      if (request.command == kAdsCommandWrite || request.command == kAdsCommandReadWrite) {
        request.writeLength = blockBytes;
        request.writeData = block;  // as a plain request's data: inside the message, also when empty
        block += blockBytes;
        blockBytesLeft -= blockBytes;
      }
      result = DispatchLocalRequest(subInvokeId, request, record, capacity, area);
    }
    // A sub-request that failed, or sent no response, delivered nothing.
    uint32_t second = result == kAdsOk ? record.length : 0;
    if (area && second > capacity) second = capacity;
    if (sizes.resultBytes == 8) {
      AdsStore32(results + 8 * i, result);
      AdsStore32(results + 8 * i + 4, second);
    } else {
      AdsStore32(results + 4 * i, result);
    }
    if (area) {
      position += second;
      delivered += second;
    }
  }
  const uint32_t answerLength = uint32_t(uint64_t{n} * sizes.resultBytes + delivered);
  AdsStore32(packet + 32, kAdsOk);
  AdsStore32(packet + 36, answerLength);
  SendResponsePacket(true, source, invokeId, packet);
  pendingRequests_.Remove(subInvokeId);
}

}  // namespace QbIoKyr
