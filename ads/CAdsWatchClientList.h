// The watch clients of one task-index slot of the server.
//
// CAdsWatchClient is the state behind the notifications of one client
// address in one slot; the notifications themselves (watches, the note
// buffer, sampling and sending) are built on it by the notification part of
// the server. This layer keeps what the server's lists and statistics need:
// the client's address, the key it was registered under and the number of
// its notifications.
//
// CAdsWatchClientList is a locked pointer array of clients: appended at the
// end, erased by index; destroying the list deletes every client in it.
// Memory comes from the runtime allocator; nothing here runs in the cycle
// except At and Count, which take only the array's lock.
#pragma once

#include <cstdint>

#include "framework/sync/LockedPointerArray.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

class CAdsWatchClient {
 public:
  CAdsWatchClient(const AmsAddr& address, uint32_t key) : m_amsClientAddr(address), key_(key) {}
  virtual ~CAdsWatchClient() = default;
  CAdsWatchClient(const CAdsWatchClient&) = delete;
  CAdsWatchClient& operator=(const CAdsWatchClient&) = delete;

  const AmsAddr& Address() const { return m_amsClientAddr; }
  uint32_t Key() const { return key_; }
  // The notifications the client holds.
  virtual uint32_t NotificationCount() const { return 0; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  AmsAddr m_amsClientAddr;
  uint32_t key_;
};

class CAdsWatchClientList {
 public:
  CAdsWatchClientList() { clients_.Init(); }
  ~CAdsWatchClientList();
  CAdsWatchClientList(const CAdsWatchClientList&) = delete;
  CAdsWatchClientList& operator=(const CAdsWatchClientList&) = delete;

  // False when the array cannot grow; the client stays the caller's then.
  bool Append(CAdsWatchClient* client);
  // Takes client i out of the list without deleting it.
  bool Erase(int32_t index) { return clients_.Erase(index, 1); }
  int32_t IndexOf(const CAdsWatchClient* client);
  CAdsWatchClient* At(int32_t index) { return static_cast<CAdsWatchClient*>(clients_.At(index)); }
  int32_t Count() const { return clients_.Count(); }
  // The client of address and key, none when there is none.
  CAdsWatchClient* Find(const AmsAddr& address, uint32_t key);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  LockedPointerArray clients_;
};

}  // namespace QbIoKyr
