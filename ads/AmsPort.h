// AmsPort: the ADS server's AMS port, the end of the path through which the
// runtime's AMS router delivers messages and carries answers back.
//
// A message is a 32-byte AmsHeader followed by its data; message memory is
// the router's (or the module-wide AMS message allocator's), so whoever
// ends a message's way frees it through the port.
//
// The port keeps its own address from construction on. Registration at the
// router happens in the configuration context, before messages can arrive;
// the router may deliver (Deliver) in any context.
#pragma once

#include <cstdint>

#include "framework/task/AmsAddr.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

struct AmsHeader {
  AmsAddr target;
  AmsAddr source;
  uint16_t commandId;
  uint16_t stateFlags;
  uint32_t dataLength;  // bytes behind the header
  uint32_t errorCode;   // AMS level, 0 for none
  uint32_t invokeId;
};
static_assert(sizeof(AmsHeader) == 32);

inline constexpr uint16_t kAmsStateResponse = 0x0001;
inline constexpr uint16_t kAmsStateAdsCommand = 0x0004;
inline constexpr uint16_t kAdsCommandRead = 2;
// AMS error of a request that found the request queue full.
inline constexpr uint32_t kAmsErrorQueueFull = 4;

// Data of a message: the bytes behind its header.
inline uint8_t* AmsData(AmsHeader* message) { return reinterpret_cast<uint8_t*>(message + 1); }

// Who takes the messages the router delivers to a port.
struct AmsMessageHandler {
  virtual void OnAmsMessage(AmsHeader* message) = 0;  // 0
};

class AmsPort {
 public:
  static constexpr uint32_t kNameCapacity = 31;

  AmsPort(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB);
  ~AmsPort();
  AmsPort(const AmsPort&) = delete;
  AmsPort& operator=(const AmsPort&) = delete;

  // Registers the port at the AMS router of runtime object 0x01000000. The
  // stand-in runtime has no router yet: the port stays unregistered, keeps
  // its number and the answer is 0.
  QbResult Register(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly);
  // Gives the registration back; nothing when the port is not registered.
  void Release();

  // Calls the router the port registered with; 1 in every case.
  uint32_t NotifyRouter();

  // A message of totalSize bytes (header included): from the module-wide AMS
  // message allocator when the module holds one, else from the router. Null
  // when neither can give one.
  AmsHeader* AllocMessage(uint32_t totalSize);
  void FreeMessage(AmsHeader* message);
  // Hands the message to the router, which owns it from then on: true. An
  // unregistered port cannot send: false, and the message stays the caller's.
  bool Send(AmsHeader* message);

  // The router's entry: the message goes to the handler, which owns it; a
  // port without a handler frees it.
  void Deliver(AmsHeader* message);
  void SetMessageHandler(AmsMessageHandler* handler) { handler_ = handler; }

  const AmsAddr& Address() const { return address_; }
  uint16_t PortNumber() const { return address_.port; }
  bool IsRegistered() const { return registration_ != 0; }
  const char* Name() const { return name_; }
  uint32_t ParameterA() const { return parameterA_; }
  uint32_t ParameterB() const { return parameterB_; }
  // Never set by this port: the router reports nothing back.
  uint32_t LastSendError() const { return lastSendError_; }

 private:
  AmsAddr address_{};
  uint32_t registration_ = 0;
  uint32_t lastSendError_ = 0;
  uint32_t parameterA_;
  uint32_t parameterB_;
  char name_[kNameCapacity] = {};
  AmsMessageHandler* handler_ = nullptr;
};

}  // namespace QbIoKyr
