#include "ads/CAdsPortWatchServer.h"

#include <cstring>

#include "framework/module/ModuleState.h"

namespace QbIoKyr {

namespace {

// The router assigns the number at registration.
constexpr uint16_t kUnassignedPort = 0;
constexpr uint32_t kPortParameterA = 4;
constexpr uint32_t kPortParameterB = 1;

struct ReadRequestData {
  uint32_t indexGroup;
  uint32_t indexOffset;
  uint32_t length;
};
static_assert(sizeof(ReadRequestData) == 12);

void FillResponseHeader(AmsHeader& header, const AmsAddr& target, const AmsAddr& source, uint16_t commandId,
                        uint32_t dataLength, uint32_t invokeId) {
  header.target = target;
  header.source = source;
  header.commandId = commandId;
  header.stateFlags = kAmsStateAdsCommand | kAmsStateResponse;
  header.dataLength = dataLength;
  header.errorCode = 0;
  header.invokeId = invokeId;
}

}  // namespace

CAdsPortWatchServer::CAdsPortWatchServer() : port_(kUnassignedPort, "", kPortParameterA, kPortParameterB) {
  port_.SetMessageHandler(this);
}

CAdsPortWatchServer::~CAdsPortWatchServer() { port_.SetMessageHandler(nullptr); }

void CAdsPortWatchServer::OnAmsMessage(AmsHeader* message) { HandleAmsMessage(message); }

void CAdsPortWatchServer::HandleAmsMessage(AmsHeader* message) {
  if (!message) return;
  const bool adsRequest =
      (message->stateFlags & kAmsStateAdsCommand) != 0 && (message->stateFlags & kAmsStateResponse) == 0;
  if (adsRequest && message->commandId == kAdsCommandRead) {
    if (message->dataLength < sizeof(ReadRequestData)) {
      AdsReadRes(message->source, message->invokeId, kAdsErrorInvalidSize, 0, nullptr);
    } else {
      ReadRequestData request;
      std::memcpy(&request, AmsData(message), sizeof request);
      OnAdsRead(message->source, message->invokeId, request.indexGroup, request.indexOffset, request.length);
    }
  } else if (adsRequest) {
    AnswerRequest(*message, kAdsErrorNotSupported);
  }
  port_.FreeMessage(message);
}

uint32_t CAdsPortWatchServer::SendReadResponse(const AmsAddr& target, uint32_t invokeId, uint32_t result,
                                               uint32_t length, const void* data) {
  constexpr uint32_t kResponseHead = 2 * sizeof(uint32_t);
  if (length > UINT32_MAX - sizeof(AmsHeader) - kResponseHead) return kAdsErrorInvalidSize;
  AmsHeader* message = port_.AllocMessage(static_cast<uint32_t>(sizeof(AmsHeader)) + kResponseHead + length);
  if (!message) return kAdsErrorOutOfMemory;
  FillResponseHeader(*message, target, port_.Address(), kAdsCommandRead, kResponseHead + length, invokeId);
  uint8_t* out = AmsData(message);
  std::memcpy(out, &result, sizeof result);
  std::memcpy(out + sizeof result, &length, sizeof length);
  if (length != 0) std::memcpy(out + kResponseHead, data, length);
  if (port_.Send(message)) return kAdsOk;
  port_.FreeMessage(message);
  return kAdsErrorNotSupported;
}

void CAdsPortWatchServer::AnswerRequest(const AmsHeader& request, uint32_t result) {
  AmsHeader* answer = port_.AllocMessage(static_cast<uint32_t>(sizeof(AmsHeader) + sizeof result));
  if (!answer) return;
  FillResponseHeader(*answer, request.source, request.target, request.commandId, sizeof result, request.invokeId);
  std::memcpy(AmsData(answer), &result, sizeof result);
  if (!port_.Send(answer)) port_.FreeMessage(answer);
}

void* CAdsPortWatchServer::AllocPacket(uint32_t size) {
  if (ISystemService2* service = ModuleSystemService()) return service->AllocatePacket(size);
  return port_.AllocMessage(size);
}

void CAdsPortWatchServer::FreePacket(void* block) {
  if (!block) return;
  if (ISystemService2* service = ModuleSystemService()) {
    service->FreePacket(block);
    return;
  }
  port_.FreeMessage(static_cast<AmsHeader*>(block));
}

uint32_t CAdsPortWatchServer::QueryPortState() {
  port_.NotifyRouter();
  return 0;
}

AmsAddr* CAdsPortWatchServer::GetAmsAddress(AmsAddr* out) {
  if (out) *out = port_.Address();
  return out;
}

}  // namespace QbIoKyr
