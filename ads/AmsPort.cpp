#include "ads/AmsPort.h"

#include <cstring>

#include "framework/module/ModuleState.h"

namespace QbIoKyr {

AmsPort::AmsPort(uint16_t portNumber, const char* name, uint32_t parameterA, uint32_t parameterB)
    : parameterA_(parameterA), parameterB_(parameterB) {
  address_.Build(nullptr, portNumber);
  if (name) std::strncpy(name_, name, kNameCapacity - 1);
}

AmsPort::~AmsPort() { Release(); }

QbResult AmsPort::Register(IObjectServer* server, uint16_t portNumber, uint32_t parameterA, bool lookupOnly) {
  if (!server) return QB_E_POINTER;
  // Nothing to register with: the runtime offers no router interface.
  return QB_OK;
}

void AmsPort::Release() { registration_ = 0; }

uint32_t AmsPort::NotifyRouter() { return 1; }

AmsHeader* AmsPort::AllocMessage(uint32_t totalSize) {
  if (IAmsMessageMemory* allocator = AmsMessageAllocator())
    return static_cast<AmsHeader*>(allocator->AllocateMessage(totalSize, address_.port));
  return nullptr;
}

void AmsPort::FreeMessage(AmsHeader* message) {
  if (!message) return;
  if (IAmsMessageMemory* allocator = AmsMessageAllocator()) allocator->FreeMessage(message, address_.port);
}

bool AmsPort::Send(AmsHeader* message) { return false; }

void AmsPort::Deliver(AmsHeader* message) {
  if (!message) return;
  if (handler_)
    handler_->OnAmsMessage(message);
  else
    FreeMessage(message);
}

}  // namespace QbIoKyr
