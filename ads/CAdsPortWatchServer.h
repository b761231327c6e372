// CAdsPortWatchServer: the ADS server bound to its AMS port. Messages the
// router delivers are turned into the server's indications; responses to
// other addresses go out through the port as one message each.
//
// So far the read request is the one command dispatched; every other
// command is answered "service not supported".
#pragma once

#include <cstdint>

#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {

class CAdsPortWatchServer : public CAdsWatchServerR0, public AmsMessageHandler {
 public:
  CAdsPortWatchServer();
  ~CAdsPortWatchServer() override;

  void OnAmsMessage(AmsHeader* message) override;

  // One delivered message: an ADS read request goes to OnAdsRead with its
  // source and invoke id, a read request shorter than its 12 bytes of data
  // is answered 0x705, any other request "service not supported";
  // responses and non-ADS messages are dropped. The message is freed.
  void HandleAmsMessage(AmsHeader* message);

  // Packet memory: the module's system service when it holds one, else the
  // port's message memory. Null when none can be had.
  void* AllocPacket(uint32_t size);
  void FreePacket(void* block);

  // Has the port call its router; 0.
  uint32_t QueryPortState();
  // Copies the port's own address into *out and returns out.
  AmsAddr* GetAmsAddress(AmsAddr* out);

  AmsPort& Port() { return port_; }

 protected:
  // 40 + length bytes from the port: the header addressed to target, then
  // result, length and data. 0x70A when no message can be had; "not
  // supported" when the port cannot send.
  uint32_t SendReadResponse(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                            const void* data) override;
  // Answers request with a 4-byte result in a new message; nothing when no
  // message can be had.
  void AnswerRequest(const AmsHeader& request, uint32_t result);

  AmsPort port_;
};

}  // namespace QbIoKyr
