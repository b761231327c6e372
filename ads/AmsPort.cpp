/*
 * Builds, copies and answers AMS messages and ties a port to the router. The base class composes
 * headers and replies on top of Send, AllocMessage and FreeMessage, which AmsPort supplies through
 * the router or, for memory, a message allocator when there is one. Open and Register look up the
 * router, and Connect registers the port with a callback that leads through Deliver to
 * OnAmsMessage. Name, number and parameters must be set before Connect, which fills the
 * registration record from them. A successful Send gives the message away; after a failed one the
 * sender still has to free it.
 */
#include "ads/AmsPort.h"

#include <algorithm>
#include <cstring>

#include "framework/module/ModuleState.h"

namespace QbIoKyr {

// Changes only addresses beginning 127.254, and there only the low two bits of the fourth byte: 13
// with value 2 becomes 14. The value 0xFFFFFFFF leaves the address alone.
bool SetLocalSubnetBits(AmsAddr& address, uint32_t value) {
  if (address.netId[0] != 127 || address.netId[1] != 254 || value == 0xFFFFFFFF) return false;
  address.netId[3] = static_cast<uint8_t>((address.netId[3] & ~0x3u) | (value & 0x3u));
  return true;
}

// --- AmsPortBase ------------------------------------------------------------------

AmsPortBase::AmsPortBase(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB)
    : parameterA_(parameterA), parameterB_(parameterB) {
  // Only the port number is given here; Connect asks the router for the local address.
  address_.Build(nullptr, portNumber);
  SetPortName(name);
}

// The base has no route. Answering false makes the callers free the message themselves.
bool AmsPortBase::Send(AmsHeader*) { return false; }

void AmsPortBase::AnswerUnsupported(const AmsHeader* message) {
  // A message that already carries this error gets no answer, otherwise two ports could send it
  // back and forth without end.
  if (!message || message->errorCode == kAmsErrorNotServed) return;
  AmsHeader* answer = AllocMessage(sizeof(AmsHeader));
  if (!answer) return;
  MakeResponseHeader(answer, message);
  answer->errorCode = kAmsErrorNotServed;
  // The copied header still has the request's data length, but only a header was allocated.
  answer->dataLength = 0;
  if (!Send(answer)) FreeMessage(answer);
}

AmsHeader* AmsPortBase::DuplicateMessage(const AmsHeader* message) {
  if (!message) return nullptr;
  return DuplicateMessageSized(message, static_cast<uint32_t>(sizeof(AmsHeader)) + message->dataLength);
}

// Copies the message into a new one of totalSize bytes, header included, and sets dataLength to
// match. With 8 data bytes and room for 4, the last 4 are dropped; with room for 16, the final 8
// are not written here.
AmsHeader* AmsPortBase::DuplicateMessageSized(const AmsHeader* message, uint32_t totalSize) {
  if (!message || totalSize < sizeof(AmsHeader)) return nullptr;
  AmsHeader* copy = AllocMessage(totalSize);
  if (!copy) return nullptr;
  // Added in 64 bits so that a large dataLength cannot wrap to a small sum.
  const uint64_t whole = uint64_t{sizeof(AmsHeader)} + message->dataLength;
  CopyBytes(copy, message, static_cast<uint32_t>(std::min<uint64_t>(whole, totalSize)));
  copy->dataLength = totalSize - static_cast<uint32_t>(sizeof(AmsHeader));
  return copy;
}

// Takes over the header only. The data area is left for the caller to fill, and dataLength follows
// totalSize and not the source header.
AmsHeader* AmsPortBase::AllocWithHeader(const AmsHeader* header, uint32_t totalSize) {
  if (!header || totalSize < sizeof(AmsHeader)) return nullptr;
  AmsHeader* message = AllocMessage(totalSize);
  if (!message) return nullptr;
  CopyHeader(message, header);
  message->dataLength = totalSize - static_cast<uint32_t>(sizeof(AmsHeader));
  return message;
}

void AmsPortBase::CopyBytes(void* destination, const void* source, uint32_t n) {
  // memmove allows overlapping ranges.
  if (n) std::memmove(destination, source, n);
}

// The destination needs room for the header and the source's dataLength; no size is checked here.
void AmsPortBase::CopyMessage(AmsHeader* destination, const AmsHeader* source) {
  CopyBytes(destination, source, static_cast<uint32_t>(sizeof(AmsHeader)) + source->dataLength);
}

void AmsPortBase::CopyHeader(AmsHeader* destination, const AmsHeader* source) {
  CopyBytes(destination, source, sizeof(AmsHeader));
}

// Turns the request itself into the reply, so the message is used up whether or not Send succeeds,
// and the caller must not touch it afterwards.
void AmsPortBase::ReplyWithError(AmsHeader* message, uint32_t error) {
  PrepareResponse(message);
  SetErrorCode(message, error);
  if (!Send(message)) FreeMessage(message);
}

void AmsPortBase::GetNetId(uint8_t out[6]) const { std::memcpy(out, address_.netId, 6); }

void AmsPortBase::GetAmsAddr(AmsAddr* out) const {
  if (out) *out = address_;
}

void AmsPortBase::FillHeader(AmsHeader* message, uint16_t command, uint32_t dataLength, const AmsAddr& target,
                             uint32_t invokeId, uint32_t error, uint16_t stateFlags) const {
  FillHeaderTo(message, command, dataLength, target.netId, target.port, invokeId, error, stateFlags);
}

void AmsPortBase::FillHeaderTo(AmsHeader* message, uint16_t command, uint32_t dataLength,
                               const uint8_t targetNetId[6], uint16_t targetPort, uint32_t invokeId, uint32_t error,
                               uint16_t stateFlags) const {
  std::memcpy(message->target.netId, targetNetId, 6);
  message->target.port = targetPort;
  // The sender is this port's own address, so a header filled before Connect does not yet have
  // what the router supplies.
  message->source = address_;
  message->commandId = command;
  message->stateFlags = stateFlags;
  message->dataLength = dataLength;
  message->errorCode = error;
  message->invokeId = invokeId;
}

void AmsPortBase::TurnIntoResponse(AmsHeader* message) {
  // Saved first because the next line overwrites it.
  const AmsAddr target = message->target;
  message->target = message->source;
  message->source = target;
  // Adds the response bit and keeps the other state flags.
  message->stateFlags = static_cast<uint16_t>(message->stateFlags | kAmsStateResponse);
}

// The data length is copied as well; a caller that allocates only a header must set it to 0
// afterwards.
void AmsPortBase::MakeResponseHeader(AmsHeader* destination, const AmsHeader* source) {
  CopyHeader(destination, source);
  PrepareResponse(destination);
}

AmsHeader* AmsPortBase::AllocResponseTo(const AmsHeader* message) {
  AmsHeader* answer = AllocMessage(sizeof(AmsHeader));
  if (!answer) return nullptr;
  MakeResponseHeader(answer, message);
  answer->dataLength = 0;
  return answer;
}

void AmsPortBase::SetPortName(const char* name) {
  // The whole array is cleared because Connect copies it in full into the registration record and
  // AppendPortName relies on zeros after the text.
  std::memset(name_, 0, sizeof name_);
  if (name) std::strncpy(name_, name, kMaxNameLength);
}

// Joins parts with a dot: "Plc" and "Task" give "Plc.Task". An empty name takes the part without a
// dot.
void AmsPortBase::AppendPortName(const char* part) {
  if (!part) return;
  const size_t length = std::strlen(name_);
  const size_t n = length + (length ? 1 : 0);
  // Without room for at least one character after the dot, the name stays as it is.
  if (n >= kMaxNameLength) return;
  // The dot replaces the NUL; strncat then finds its end at name_ + n, which is still zero from
  // SetPortName.
  if (length) name_[length] = '.';
  std::strncat(name_ + n, part, kMaxNameLength - n);
}

// --- AmsPort ------------------------------------------------------------------------

AmsPort::AmsPort(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB)
    : AmsPortBase(portNumber, name, parameterA, parameterB) {
  // The router is given the address of callback_, which points back to this object, so the port
  // must stay in place while it is registered.
  callback_.owner = this;
  callback_.deliver = &AmsPort::Deliver;
}

AmsPort::~AmsPort() { Release(); }

void AmsPort::Deliver(void* owner, void* message) {
  if (!owner || !message) return;
  static_cast<AmsPort*>(owner)->OnAmsMessage(static_cast<AmsHeader*>(message));
}

bool AmsPort::Send(AmsHeader* message) {
  if (!router_ || !message) return false;
  // True means handed to the router, not delivered.
  router_->SendMessage(message);
  return true;
}

AmsHeader* AmsPort::AllocMessage(uint32_t totalSize) {
  if (IAmsMessageMemory* allocator = AmsMessageAllocator())
    return static_cast<AmsHeader*>(allocator->AllocateMessage(totalSize, address_.port));
  return static_cast<AmsHeader*>(RouterAllocMessage(totalSize));
}

void AmsPort::FreeMessage(AmsHeader* message) {
  if (!message) return;
  // The allocator is asked for anew on each call, so it must be the same here as when the message
  // was allocated, or the memory goes back to the wrong owner.
  if (IAmsMessageMemory* allocator = AmsMessageAllocator()) {
    allocator->FreeMessage(message, address_.port);
    return;
  }
  RouterFreeMessage(message);
}

void* AmsPort::RouterAllocMessage(uint32_t size) { return router_ ? router_->AllocMessage(size, address_.port) : nullptr; }
void AmsPort::RouterFreeMessage(void* message) {
  if (router_) router_->FreeMessage(message, address_.port);
}
uint32_t AmsPort::RouterPassThrough15() { return router_ ? static_cast<uint32_t>(router_->PassThrough15()) : 0; }
uint32_t AmsPort::RouterPassThrough10() { return router_ ? static_cast<uint32_t>(router_->PassThrough10()) : 0; }

// The router's answer is dropped: the result is 1 even without a router.
uint32_t AmsPort::NotifyRouter() {
  RouterPassThrough15();
  return 1;
}

QbResult AmsPort::Open(IObjectServer* server, const char* name, uint16_t portNumber, uint32_t parameterA,
                       bool lookupOnly) {
  if (name) SetPortName(name);
  return Register(server, portNumber, parameterA, lookupOnly);
}

// With lookupOnly it only tests that the router can be found. An earlier registration is given up
// in that case too, and the new number and parameter are kept.
QbResult AmsPort::Register(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly) {
  // A registration held so far is given back first, not left behind at a
  // router the port no longer holds.
  Disconnect();
  // Values from kKeepPortNumber up keep the present number, while 0 makes Connect ask the router
  // for a free one.
  if (portNumber < kKeepPortNumber) address_.port = portNumber;
  if (parameterA < kKeepParameter) parameterA_ = parameterA;
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  const QbResult r = server->GetObjectInterface(routerObjectId_, IID_IRuntimeSystem, &found);
  // A lookup that succeeds without an interface is reported as an error, so callers need only test
  // the result.
  if (QbFailed(r) || !found) return QbFailed(r) ? r : QB_E_NOINTERFACE;
  auto* router = static_cast<IAmsRouter*>(found);
  if (lookupOnly) {
    router->Release();
    return r;
  }
  Connect(router);
  router->Release();  // Connect holds its own reference
  // If the router did not accept the port, its reference is dropped again and the port ends up
  // unconnected.
  if (IsRegistered()) return r;
  Disconnect();
  ReleaseRouter();
  return QB_DEV_NOTBOUND;
}

QbResult AmsPort::Release() {
  Disconnect();
  ReleaseRouter();
  return QB_OK;
}

// The message is used up here: it is answered with a separate message and then freed.
void AmsPort::HandleAmsMessage(AmsHeader* message) {
  if (!message) return;
  AnswerUnsupported(message);
  FreeMessage(message);
}

void AmsPort::Connect(IAmsRouter* router) {
  // The new reference is taken before the old one is dropped, so passing the router already held
  // cannot release its last reference.
  if (router) router->AddRef();
  ReleaseRouter();
  router_ = router;
  if (!router_) return;
  // The number must be settled before the record is filled, since the router registers the port
  // under it.
  if (address_.port == 0) address_.port = router_->FreePortNumber();
  router_->GetLocalAmsAddr(&address_);
  QbAmsPortRegistration record{};
  record.kind = QB_AMS_REGISTRATION_KIND;
  record.port = address_.port;
  record.constant80 = QB_AMS_REGISTRATION_CONSTANT;
  record.parameterA = parameterA_;
  record.parameterB = parameterB_ | QB_AMS_REGISTRATION_B_BIT;
  std::memcpy(record.name, name_, sizeof name_);
  record.callback = &callback_;
  registration_ = router_->RegisterPort(&record);
  // The remote route record is none in this system; the hook after a
  // successful connect is empty.
}

// Unregisters by number, so address_.port must not change while registered; this is why Register
// calls it before taking a new number. A repeated call does nothing.
void AmsPort::Disconnect() {
  if (registration_ != 0 && router_) router_->UnregisterPort(address_.port);
  registration_ = 0;
  ReleaseRouter();
}

void AmsPort::ReleaseRouter() {
  if (IAmsRouter* held = router_) {
    // Cleared before Release, so that a call coming back into the port during it finds no router.
    router_ = nullptr;
    held->Release();
  }
}

uint32_t AmsPort::InstallReference(IAmsMessageSink* sink) {
  // Only the pointer is stored and no reference is taken, so the sink must stay alive until
  // ClearReference.
  installed_ = sink;
  return 0;
}

uint32_t AmsPort::ClearReference() {
  installed_ = nullptr;
  return 0;
}

}  // namespace QbIoKyr
