// CAdsDeviceBase: an ADS device over AMS. It maps the nine ADS command ids
// onto typed operations: request senders (to a target, or from an explicit
// source), indications (incoming requests), response senders and
// confirmations (incoming responses), with default answers for everything a
// derived class does not serve. Sending itself (SendRequest,
// SendRequestFrom, SendResponse) is the derived transport's.
//
// Every operation takes the peer's address and the invoke id first.
// DispatchRequest and DispatchResponse read a message's data only within the
// data length they are given: a request shorter than its command's fixed
// part is answered with that command's response carrying 0x705 (0x706 when a
// length field reaches beyond the data), a short response is dropped.
#pragma once

#include <cstdint>

#include "ads/AdsCodes.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

// The 32 bytes of notification attributes, passed through unchanged.
struct AdsNotificationAttrib {
  uint8_t bytes[32];
};
static_assert(sizeof(AdsNotificationAttrib) == 32);

// ADS states WriteControl stores.
inline constexpr uint16_t kAdsStateRun = 5;
inline constexpr uint16_t kAdsStateStop = 6;
inline constexpr uint16_t kAdsStateReconfig = 15;

class CAdsDeviceBase {
 public:
  CAdsDeviceBase() = default;
  virtual ~CAdsDeviceBase() = default;
  CAdsDeviceBase(const CAdsDeviceBase&) = delete;
  CAdsDeviceBase& operator=(const CAdsDeviceBase&) = delete;

  // --- request senders: 0, or 0x741 (length without data), 0x70A (no packet),
  // or what the send answered.
  virtual uint32_t AdsReadDeviceInfoReq(const AmsAddr& target, uint32_t invokeId);
  virtual uint32_t AdsWriteControlReq(const AmsAddr& target, uint32_t invokeId, uint16_t adsState,
                                      uint16_t deviceState, uint32_t length, const void* data);
  virtual uint32_t AdsReadStateReq(const AmsAddr& target, uint32_t invokeId);
  virtual uint32_t AdsWriteReq(const AmsAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, const void* data);
  virtual uint32_t AdsReadReq(const AmsAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length);
  virtual uint32_t AdsReadWriteReq(const AmsAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                   const void* data);
  virtual uint32_t AdsAddDeviceNotificationReq(const AmsAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, const AdsNotificationAttrib& attributes);
  virtual uint32_t AdsDelDeviceNotificationReq(const AmsAddr& target, uint32_t invokeId, uint32_t handle);
  virtual uint32_t AdsDeviceNotificationReq(const AmsAddr& target, uint32_t invokeId, uint32_t length,
                                            const void* data);

  // --- indications
  virtual void OnAdsReadDeviceInfo(const AmsAddr& source, uint32_t invokeId);
  virtual void OnAdsWriteControl(const AmsAddr& source, uint32_t invokeId, uint16_t adsState, uint16_t deviceState,
                                 uint32_t length, const void* data);
  virtual void OnAdsReadState(const AmsAddr& source, uint32_t invokeId);
  virtual void OnAdsWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                          uint32_t length, const void* data);
  virtual void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length);
  virtual void OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t readLength, uint32_t writeLength, const void* data);
  virtual void OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, const AdsNotificationAttrib& attributes);
  virtual void OnAdsDelDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle);
  virtual void OnAdsDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t length,
                                       const void* data);

  // --- request senders with an explicit source address
  virtual uint32_t AdsReadDeviceInfoReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId);
  virtual uint32_t AdsWriteControlReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                          uint16_t adsState, uint16_t deviceState, uint32_t length,
                                          const void* data);
  virtual uint32_t AdsReadStateReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId);
  virtual uint32_t AdsWriteReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                   uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data);
  virtual uint32_t AdsReadReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                  uint32_t indexGroup, uint32_t indexOffset, uint32_t length);
  virtual uint32_t AdsReadWriteReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                       uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                       uint32_t writeLength, const void* data);
  virtual uint32_t AdsAddDeviceNotificationReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                                   uint32_t indexGroup, uint32_t indexOffset,
                                                   const AdsNotificationAttrib& attributes);
  virtual uint32_t AdsDelDeviceNotificationReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                                   uint32_t handle);
  virtual uint32_t AdsDeviceNotificationReqFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                                uint32_t length, const void* data);

  // --- response senders
  virtual uint32_t AdsReadDeviceInfoRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                        const char* name, uint32_t version);
  virtual uint32_t AdsWriteControlRes(const AmsAddr& target, uint32_t invokeId, uint32_t result);
  virtual uint32_t AdsReadStateRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint16_t adsState,
                                   uint16_t deviceState);
  virtual uint32_t AdsWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result);
  virtual uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                              const void* data);
  virtual uint32_t AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                   const void* data);
  virtual uint32_t AdsAddDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                               uint32_t handle);
  virtual uint32_t AdsDelDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result);

  // --- confirmations: all empty here
  virtual void OnAdsReadDeviceInfoCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, const char* name,
                                      uint32_t version);
  virtual void OnAdsWriteControlCon(const AmsAddr& source, uint32_t invokeId, uint32_t result);
  virtual void OnAdsReadStateCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, uint16_t adsState,
                                 uint16_t deviceState);
  virtual void OnAdsWriteCon(const AmsAddr& source, uint32_t invokeId, uint32_t result);
  virtual void OnAdsReadCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                            const void* data);
  virtual void OnAdsReadWriteCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                 const void* data);
  virtual void OnAdsAddDeviceNotificationCon(const AmsAddr& source, uint32_t invokeId, uint32_t result,
                                             uint32_t handle);
  virtual void OnAdsDelDeviceNotificationCon(const AmsAddr& source, uint32_t invokeId, uint32_t result);
  virtual void OnAdsDeviceNotificationCon(const AmsAddr& source, uint32_t invokeId, uint32_t length,
                                          uint32_t reserved, const void* data);

  // Packet memory for the senders: QbMemAllocate and QbMemFree here.
  virtual void* AllocPacket(uint32_t size);
  virtual void FreePacket(void* packet);
  virtual uint32_t SendRequest(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                               const void* data) = 0;
  virtual uint32_t SendRequestFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId,
                                   uint16_t command, uint32_t length, const void* data) = 0;
  virtual uint32_t SendResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                                const void* data) = 0;

  // One request's data of dataLength bytes to its indication; ids outside
  // 1-9 do nothing.
  virtual void DispatchRequest(const AmsAddr& source, uint32_t invokeId, uint16_t command, const uint8_t* data,
                               uint32_t dataLength);
  // One response to its confirmation; with an AMS error the confirmation
  // gets the error as result and nothing else.
  virtual void DispatchResponse(const AmsAddr& source, uint32_t invokeId, uint16_t command, uint32_t amsError,
                                const uint8_t* data, uint32_t dataLength);

  uint32_t AdsState() const { return adsState_; }

 private:
  // A request with a variable part: fixed bytes then length bytes of data,
  // in a packet; through SendRequestFrom when source is not null.
  uint32_t SendVariable(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId, uint16_t command,
                        const void* fixed, uint32_t fixedBytes, uint32_t length, const void* data);
  uint32_t SendFixed(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId, uint16_t command,
                     const void* fixed, uint32_t fixedBytes);
  uint32_t SendReadLikeResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t result,
                                uint32_t length, const void* data);

  uint32_t adsState_ = 0;
  uint32_t reserved_ = 0;
};

}  // namespace QbIoKyr
