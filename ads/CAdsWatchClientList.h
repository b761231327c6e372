// The watch clients of one task-index slot of the server.
//
// CAdsWatchClient is the state behind the notifications of one client
// address in one slot: its watches (CAdsWatchArray) and its note buffer,
// the ADS device-notification packet under construction, which the
// notification run fills with stamps of samples and hands to the router
// when a watch asks for it or the buffer is full.
//
// The note buffer is one AMS message of m_cbWatchSize + 61 bytes:
//   0-31  AMS header to m_amsClientAddr from the server's own address,
//         command 8, state flags 4; invoke id = packets the client already
//         sent in the run
//   32    u32 notification length (bytes behind this field)
//   36    u32 stamp count
//   40    stamps: {u64 time, u32 sample count, samples {u32 handle, u32
//         size, bytes}}
// From the stamp count on, the notification data never exceed
// m_cbNoteBufSize = m_cbWatchSize + 25 bytes; the length fields are written
// when the packet is sent.
//
// Adds, deletes, GrowNoteBuffer and the back-off run in the request context
// under the server's notification lock; SendNotifications runs in the cycle
// under the same lock (taken by the cycle's try-lock), so neither frees
// what the other is using. SendNotifications allocates only the fresh
// buffer after a send.
//
// CAdsWatchClientList is a locked pointer array of clients: appended at the
// end, erased by index; destroying the list deletes every client in it.
// Memory comes from the runtime allocator; nothing here runs in the cycle
// except At and Count, which take only the array's lock.
#pragma once

#include <cstdint>

#include "ads/CAdsWatch.h"
#include "framework/sync/LockedPointerArray.h"
#include "framework/sync/SpinLock.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

// Results of CAdsWatchClient::DeleteWatch.
inline constexpr uint32_t kWatchRemoved = 0;
inline constexpr uint32_t kWatchRemovedLast = 4;
inline constexpr uint32_t kWatchNoSuchHandle = 8;

// Byte positions in a note buffer.
inline constexpr uint32_t kNoteLengthAt = 32;
inline constexpr uint32_t kNoteStampCountAt = 36;
inline constexpr uint32_t kNoteStampsAt = 40;
inline constexpr uint32_t kNoteStampHeader = 12;  // u64 time, u32 sample count
inline constexpr uint32_t kNoteSampleHeader = 8;  // u32 handle, u32 size
// A buffer's bytes beyond its payload size, and the notification data's
// (from the stamp count on) beyond it.
inline constexpr uint32_t kNoteBufferExtra = 61;
inline constexpr uint32_t kNoteDataExtra = 25;

class CAdsWatchClient {
 public:
  CAdsWatchClient(const AmsAddr& address, uint32_t key, CAdsWatchServerR0* server = nullptr);
  // Frees the note buffer and every watch (giving their dynamic entries
  // back).
  virtual ~CAdsWatchClient();
  CAdsWatchClient(const CAdsWatchClient&) = delete;
  CAdsWatchClient& operator=(const CAdsWatchClient&) = delete;

  // One more watch: 0x70A when no record can be had, else the result of its
  // Init (the record stays when Init fails). Cyclic watches are aligned to
  // the others of equal maximum delay, or to multiples of it.
  virtual uint32_t AddWatch(uint32_t handle, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            const AdsNotificationAttrib& attributes, uint32_t dynEntryHandle);
  // Samples the due watches at time into the note buffer and sends it when
  // a watch asks for it (or, with forceSend, whenever it holds stamps).
  virtual uint32_t SendNotifications(uint64_t time, bool forceSend = false);

  // The first note buffer of payloadSize bytes, its header filled: false
  // when it cannot be had.
  bool CreateNoteBuffer(uint64_t payloadSize);
  // kWatchNoSuchHandle, kWatchRemovedLast (the client has no watch left) or
  // kWatchRemoved.
  uint32_t DeleteWatch(uint32_t handle);
  // A larger note buffer keeping the stamps written: false when the size
  // exceeds 32 bits, is below the stamps written, or no buffer can be had.
  bool GrowNoteBuffer(uint64_t size);
  // Finishes the packet (invoke id, length fields) and hands it to the
  // router, then starts a fresh buffer: false when none could be had (the
  // client then keeps none until its next run).
  bool SendNoteBuffer(uint32_t sequence, uint32_t notificationLength);

  const AmsAddr& Address() const { return m_amsClientAddr; }
  uint32_t Key() const { return key_; }
  // The notifications the client holds.
  virtual uint32_t NotificationCount() const { return uint32_t(m_pWatches.Count()); }
  CAdsWatchArray& Watches() { return m_pWatches; }
  uint64_t WatchSize() const { return m_cbWatchSize; }
  uint64_t NoteBufSize() const { return m_cbNoteBufSize; }
  const uint8_t* NoteBuffer() const { return noteBuffer_; }
  // Offset of the stamp pointer in the note buffer.
  uint64_t StampOffset() const { return noteBuffer_ && stamp_ ? uint64_t(stamp_ - noteBuffer_) : 0; }
  int32_t IndexToSend() const { return m_nIndexToSend; }
  uint32_t NotificationMode() const { return notificationMode_; }
  void SetNotificationMode(uint32_t mode) { notificationMode_ = mode; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  // The server's state image writes and restores the client's members.
  friend class CAdsWatchServerR0;
  // A fresh buffer of m_cbNoteBufSize + 36 bytes with its header: none when
  // it cannot be had.
  uint8_t* NewNoteBuffer();
  void FreeNoteBuffer(uint8_t* buffer);
  void RemoveWatch(int32_t index);

  AmsAddr m_amsClientAddr;
  uint32_t key_;
  CAdsWatchArray m_pWatches;
  uint8_t* noteBuffer_ = nullptr;
  uint8_t* stamp_ = nullptr;  // where the next stamp header goes
  CAdsWatchServerR0* server_;
  int32_t m_nIndexToSend = -1;
  uint64_t m_cbWatchSize = 0;
  uint64_t m_cbNoteBufSize = 0;
  uint32_t notificationMode_ = 0;
  SpinLock lock_;  // held while the note buffer is replaced
  uint64_t longest_ = 0;  // no watch is longer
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
