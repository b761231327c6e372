#include "ads/CAdsWatchClientList.h"

#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {

void* CAdsWatchClient::operator new(size_t size) noexcept { return QbMemAllocateWrapper(size); }
void CAdsWatchClient::operator delete(void* block) noexcept { QbMemFreeWrapper(block); }
void* CAdsWatchClientList::operator new(size_t size) noexcept { return QbMemAllocateWrapper(size); }
void CAdsWatchClientList::operator delete(void* block) noexcept { QbMemFreeWrapper(block); }

CAdsWatchClientList::~CAdsWatchClientList() {
  for (int32_t i = clients_.Count() - 1; i >= 0; --i) delete At(i);
  clients_.Destroy();
}

bool CAdsWatchClientList::Append(CAdsWatchClient* client) {
  if (!client) return false;
  return clients_.LockedSet(clients_.Count(), client);
}

int32_t CAdsWatchClientList::IndexOf(const CAdsWatchClient* client) {
  for (int32_t i = 0; i < clients_.Count(); ++i)
    if (At(i) == client) return i;
  return -1;
}

CAdsWatchClient* CAdsWatchClientList::Find(const AmsAddr& address, uint32_t key) {
  for (int32_t i = 0; i < clients_.Count(); ++i) {
    CAdsWatchClient* client = At(i);
    if (client && client->Key() == key && AmsAddr::SameAddress(client->Address(), address)) return client;
  }
  return nullptr;
}

}  // namespace QbIoKyr
