// CAdsPortWatchServer: the ADS server bound to its AMS port member. It
// routes the port's messages into the device base's two dispatch
// operations, sends through the port, answers local requests without the
// router, and holds the log message member whose records go to the
// runtime's logger (AMS port 100 of the port's own NetId).
//
// A delivered ADS response goes to DispatchResponse, an ADS request to
// DispatchRequest, anything else is answered with AMS error 11; the message
// is freed afterwards. Requests from NetId 255.255.0.0.0.0 are refused with
// 0x704 unless they carry the server's own port as source port: answers to
// that NetId complete the server's local requests, and no outside peer may
// complete them.
#pragma once

#include <cstdint>

#include "ads/AdsLogMessage.h"
#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"

namespace QbIoKyr {

class CAdsPortWatchServer : public CAdsWatchServerR0 {
 public:
  static constexpr uint16_t kLoggerPort = 100;

  CAdsPortWatchServer();
  ~CAdsPortWatchServer() override;

  // Every message the router delivers: one flagged 0x0400 goes to the
  // reference installed through IAmsPortAccess, every other is handled at
  // once.
  virtual void OnAmsMessage(AmsHeader* message);
  virtual void HandleAmsMessage(AmsHeader* message);
  // Opens the port at the router (AmsPort::Register) / closes it.
  virtual QbResult ConnectPort(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly);
  virtual void DisconnectPort();

  uint32_t SendRequest(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                       const void* data) override;
  uint32_t SendRequestFrom(const AmsAddr& source, const AmsAddr& target, uint32_t invokeId, uint16_t command,
                           uint32_t length, const void* data) override;
  uint32_t SendResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                        const void* data) override;
  // The module's system service when it holds one, else the port's
  // message memory, so every packet is also usable as an AMS message.
  void* AllocPacket(uint32_t size) override;
  void FreePacket(void* packet) override;

  // Read and ReadWrite responses in one message of 40 + length bytes.
  uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                      const void* data) override;
  uint32_t AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                           const void* data) override;
  uint32_t AdsAddDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                       uint32_t handle) override;
  uint32_t AdsDelDeviceNotificationRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) override;

  // The sum commands 0xF081, 0xF082, 0xF084, 0xF085 and 0xF086
  // (CAdsPortWatchServerSum.cpp); every other group goes on to the
  // server's own dispatch.
  void OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                      uint32_t readLength, uint32_t writeLength, const void* data) override;
  // One of those sums with n sub-requests, answered in one message.
  void AnswerPortSum(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t n, uint32_t readLength,
                     uint32_t writeLength, const uint8_t* data);

  // Requests from the port's own NetId and from the server itself.
  bool IsOwnNetId(const AmsAddr& source) const override;

  uint8_t* AllocResponsePacket(uint32_t length, uint32_t result) override;
  uint32_t SendResponsePacket(bool readWrite, const AmsAddr& target, uint32_t invokeId, uint8_t* packet) override;

  // The pending local request of invokeId becomes {result, value when the
  // result is 0}; 0x709 when none is pending.
  uint32_t CollectSubResponse(uint32_t invokeId, uint32_t result, uint32_t value);
  // The runtime's system time, 100 ns since 1601.
  void GetSystemTime(uint64_t* time);
  // The device name of log records: empty.
  virtual const char* LoggingName() { return ""; }
  AdsLogMessage* GetLogMessage() override { return &logMessage_; }
  // The log member's Emit: 0x712 while the port is not registered.
  uint32_t EmitLogMessage(AdsLogRecord& record);
  // Hands the message to the port's Send: 0 (the message is freed when the
  // port cannot send).
  uint32_t SendAmsPacket(AmsHeader* message);

  // Has the port call its router; 0.
  uint32_t QueryPortState();
  // Copies the port's own address into *out and returns out.
  AmsAddr* GetAmsAddress(AmsAddr* out);
  AmsPort& Port() { return port_; }

  // Note buffers are the port's messages: sent without a copy.
  void* AllocNotePacket(uint32_t size) override;
  void FreeNotePacket(void* packet) override;

 protected:
  // A response {result, ...} in the command's response form, sent without
  // local completion.
  void SendErrorResponse(const AmsAddr& target, uint32_t invokeId, uint16_t command, uint32_t result);
  uint32_t SendReadLikeMessage(uint16_t command, const AmsAddr& target, uint32_t invokeId, uint32_t result,
                               uint32_t length, const void* data);
  uint32_t SendBuilt(const AmsAddr* source, const AmsAddr& target, uint32_t invokeId, uint16_t command,
                     uint16_t flags, uint32_t length, const void* data);
  // What a refused send answers.
  uint32_t SendRefused() const;

  class ServerPort final : public AmsPort {
   public:
    explicit ServerPort(CAdsPortWatchServer& owner);
    void OnAmsMessage(AmsHeader* message) override { owner_.OnAmsMessage(message); }
    void HandleAmsMessage(AmsHeader* message) override { owner_.HandleAmsMessage(message); }
    // The device base's default handling.
    void DefaultHandling(AmsHeader* message) { AmsPort::HandleAmsMessage(message); }

   private:
    CAdsPortWatchServer& owner_;
  };

  class ServerLogMessage final : public AdsLogMessage {
   public:
    explicit ServerLogMessage(CAdsPortWatchServer& owner) : owner_(owner) {}
    uint32_t Emit(AdsLogRecord& record) override { return owner_.EmitLogMessage(record); }

   private:
    CAdsPortWatchServer& owner_;
  };

  ServerPort port_;
  ServerLogMessage logMessage_;
};

}  // namespace QbIoKyr
