// AmsPortBase and AmsPort: the ADS server's AMS port, the end of the path
// through which the runtime's AMS router (runtime object 0x01000000)
// delivers messages and carries answers back.
//
// A message is a 32-byte AmsHeader followed by its data; message memory is
// the module-wide AMS message allocator's when the module holds one, else
// the router's, so whoever ends a message's way frees it through the port.
//
// AmsPortBase builds, copies and answers messages and keeps the port's
// address and name; AmsPort binds it to the router: registration (Register,
// Connect, Disconnect, Release), message memory, Send, and the callback
// block through which the router delivers (Deliver -> OnAmsMessage, in the
// sender's context, any thread). The port keeps no lock: its registration
// changes only in the configuration context, before messages can arrive and
// after the last one is handled.
#pragma once

#include <cstdint>

#include "framework/task/AmsAddr.h"
#include "qb/QbAms.h"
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
static_assert(sizeof(AmsHeader) == 32 && sizeof(AmsHeader) == sizeof(QbAmsHeader));

inline constexpr uint16_t kAmsStateResponse = 0x0001;
inline constexpr uint16_t kAmsStateAdsCommand = 0x0004;
// Messages with this flag go to the reference installed through
// IAmsPortAccess (port layer only).
inline constexpr uint16_t kAmsStateForwarded = 0x0400;

inline constexpr uint16_t kAdsCommandReadDeviceInfo = 1;
inline constexpr uint16_t kAdsCommandRead = 2;
inline constexpr uint16_t kAdsCommandWrite = 3;
inline constexpr uint16_t kAdsCommandReadState = 4;
inline constexpr uint16_t kAdsCommandWriteControl = 5;
inline constexpr uint16_t kAdsCommandAddNotification = 6;
inline constexpr uint16_t kAdsCommandDeleteNotification = 7;
inline constexpr uint16_t kAdsCommandDeviceNotification = 8;
inline constexpr uint16_t kAdsCommandReadWrite = 9;

// AMS error of a request that found the request queue full.
inline constexpr uint32_t kAmsErrorQueueFull = 4;
// AMS error of a message nobody at the port serves.
inline constexpr uint32_t kAmsErrorNotServed = 11;

// Data of a message: the bytes behind its header.
inline uint8_t* AmsData(AmsHeader* message) { return reinterpret_cast<uint8_t*>(message + 1); }
inline const uint8_t* AmsData(const AmsHeader* message) { return reinterpret_cast<const uint8_t*>(message + 1); }

// When the NetId's first byte is 127, its second 254 and value not
// 0xFFFFFFFF, the low two bits of the fourth byte become value's low two
// bits: true. Otherwise nothing changes: false.
bool SetLocalSubnetBits(AmsAddr& address, uint32_t value);

// What takes the messages flagged kAmsStateForwarded: 0 when it took the
// message, else the AMS error the message is answered with.
struct IAmsMessageSink {
  virtual uint32_t TakeAmsMessage(AmsHeader* message) = 0;  // 0
};

// The port's second interface, in slot order.
struct IAmsPortAccess {
  virtual uint32_t InstallReference(IAmsMessageSink* sink) = 0;                             // 0
  virtual uint32_t ClearReference() = 0;                                                    // 1
  virtual bool SendThroughPort(AmsHeader* message) = 0;                                     // 2
  virtual void GetPortAddress(AmsAddr* out) = 0;                                            // 3
  virtual uint32_t AnswerThird4(uint32_t first, uint32_t second, uint32_t third) = 0;       // 4
  virtual uint32_t AnswerThird5(uint32_t first, uint32_t second, uint32_t third) = 0;       // 5
  virtual void DoNothing6() = 0;                                                            // 6
  virtual uint32_t AnswerZero7() = 0;                                                       // 7
  virtual uint32_t AnswerFifth8(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth,
                                uint32_t fifth) = 0;                                        // 8
};

class AmsPortBase {
 public:
  static constexpr uint32_t kNameCapacity = 31;  // 30 characters and the zero
  static constexpr uint32_t kMaxNameLength = 30;

  AmsPortBase(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB);
  virtual ~AmsPortBase() = default;
  AmsPortBase(const AmsPortBase&) = delete;
  AmsPortBase& operator=(const AmsPortBase&) = delete;

  // Hands the message on; the base cannot send: false, the message stays
  // the caller's.
  virtual bool Send(AmsHeader* message);
  virtual void OnAmsMessage(AmsHeader* message) = 0;
  // Answers message with AMS error 11 in a new 32-byte message; a message
  // already carrying 11 is not answered. The message itself stays as it is.
  virtual void AnswerUnsupported(const AmsHeader* message);
  virtual AmsHeader* AllocMessage(uint32_t totalSize) = 0;
  virtual void FreeMessage(AmsHeader* message) = 0;

  AmsHeader* DuplicateMessage(const AmsHeader* message);
  // A new message of totalSize bytes holding the first min(32 + data
  // length, totalSize) bytes of message; its data length totalSize - 32.
  AmsHeader* DuplicateMessageSized(const AmsHeader* message, uint32_t totalSize);
  AmsHeader* AllocWithHeader(const AmsHeader* header, uint32_t totalSize);
  static void CopyBytes(void* destination, const void* source, uint32_t n);
  static void CopyMessage(AmsHeader* destination, const AmsHeader* source);
  static void CopyHeader(AmsHeader* destination, const AmsHeader* source);
  void SetAmsAddr(const AmsAddr& address) { address_ = address; }
  // PrepareResponse, the error, and Send of the same buffer (freed when the
  // port cannot send).
  void ReplyWithError(AmsHeader* message, uint32_t error);
  static bool IsResponse(const AmsHeader* message) { return (message->stateFlags & kAmsStateResponse) != 0; }
  void GetNetId(uint8_t out[6]) const;
  uint16_t GetPort() const { return address_.port; }
  void GetAmsAddr(AmsAddr* out) const;
  uint32_t RegistrationValue() const { return registration_; }
  // Never set in this system: 0.
  uint32_t LastSendError() const { return lastSendError_; }
  // Header of message: the source is the port's own address.
  void FillHeader(AmsHeader* message, uint16_t command, uint32_t dataLength, const AmsAddr& target,
                  uint32_t invokeId, uint32_t error, uint16_t stateFlags) const;
  void FillHeaderTo(AmsHeader* message, uint16_t command, uint32_t dataLength, const uint8_t targetNetId[6],
                    uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags) const;
  static void PrepareResponse(AmsHeader* message) { TurnIntoResponse(message); }
  // Swaps the two addresses and sets the response flag.
  static void TurnIntoResponse(AmsHeader* message);
  static void MakeResponseHeader(AmsHeader* destination, const AmsHeader* source);
  // A new 32-byte message: the response header of message, data length 0.
  AmsHeader* AllocResponseTo(const AmsHeader* message);
  static void SetErrorCode(AmsHeader* message, uint32_t error) { message->errorCode = error; }
  static uint32_t AnswerAllBits() { return 0xFFFFFFFF; }
  void SetPortName(const char* name);
  // Appends "." and part (without the "." to an empty name) while the name
  // stays within 30 characters; a name of 29 or more stays as it is.
  void AppendPortName(const char* part);

  const AmsAddr& Address() const { return address_; }
  uint16_t PortNumber() const { return address_.port; }
  bool IsRegistered() const { return registration_ != 0; }
  const char* Name() const { return name_; }
  uint32_t ParameterA() const { return parameterA_; }
  uint32_t ParameterB() const { return parameterB_; }

 protected:
  AmsAddr address_{};
  uint32_t registration_ = 0;
  uint32_t lastSendError_ = 0;
  uint32_t parameterA_;
  uint32_t parameterB_;
  char name_[kNameCapacity] = {};
};

class AmsPort : public AmsPortBase, public IAmsPortAccess {
 public:
  static constexpr uint32_t kRouterObjectId = 0x01000000;
  // Register's "keep" values.
  static constexpr uint16_t kKeepPortNumber = 0xFFFF;
  static constexpr uint32_t kKeepParameter = 0xFFFFFFFF;

  AmsPort(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB);
  ~AmsPort() override;

  // Hands the message to the router, which owns it from then on: true.
  // Without a router: false, and the message stays the caller's.
  bool Send(AmsHeader* message) override;
  // From the module's AMS message allocator when present, else the router.
  AmsHeader* AllocMessage(uint32_t totalSize) override;
  void FreeMessage(AmsHeader* message) override;
  // The default: HandleAmsMessage.
  void OnAmsMessage(AmsHeader* message) override { HandleAmsMessage(message); }

  // A non-null name replaces the port name, then Register.
  QbResult Open(IObjectServer* server, const char* name, uint16_t portNumber, uint32_t parameterA,
                bool lookupOnly);
  // Looks up the router and registers the port (Connect). A port number
  // below 65535 and a parameter A below 0xFFFFFFFF replace the held ones.
  // Answers the look-up's result, 0x98110718 when the router refuses; the
  // port ends unregistered and without router interface on every failure.
  virtual QbResult Register(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly);
  // Disconnect and drop the router interface: 0.
  virtual QbResult Release();
  // The default handling: AnswerUnsupported, then FreeMessage.
  virtual void HandleAmsMessage(AmsHeader* message);
  void* RouterAllocMessage(uint32_t size);
  uint32_t RouterPassThrough15();
  void RouterFreeMessage(void* message);
  uint32_t RouterPassThrough10();
  void Connect(IAmsRouter* router);
  void Disconnect();

  // Calls one router operation (a pass-through); 1 in every case.
  uint32_t NotifyRouter();

  // The router's entry: the owner's OnAmsMessage, which owns the message.
  static void Deliver(void* owner, void* message);

  // IAmsPortAccess
  uint32_t InstallReference(IAmsMessageSink* sink) override;
  uint32_t ClearReference() override;
  bool SendThroughPort(AmsHeader* message) override { return Send(message); }
  void GetPortAddress(AmsAddr* out) override { GetAmsAddr(out); }
  uint32_t AnswerThird4(uint32_t, uint32_t, uint32_t third) override { return third; }
  uint32_t AnswerThird5(uint32_t, uint32_t, uint32_t third) override { return third; }
  void DoNothing6() override {}
  uint32_t AnswerZero7() override { return 0; }
  uint32_t AnswerFifth8(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t fifth) override { return fifth; }

  IAmsMessageSink* InstalledReference() const { return installed_; }
  bool HasRouter() const { return router_ != nullptr; }

 private:
  void ReleaseRouter();

  QbAmsPortCallback callback_{};
  IAmsRouter* router_ = nullptr;
  uint32_t routerObjectId_ = kRouterObjectId;
  IAmsMessageSink* installed_ = nullptr;
};

}  // namespace QbIoKyr
