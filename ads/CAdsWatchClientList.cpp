/*
 * Packs the samples of a client's due watches into its note buffer and hands the packet to the
 * router. AddWatch fills the watch array, CreateNoteBuffer or GrowNoteBuffer sets the buffer
 * sizes, and SendNotifications walks the array, sending midway when a sample does not fit.
 * SendNoteBuffer gives the packet away and replaces it, so pointers derived from noteBuffer_ must
 * be taken again after it. A null noteBuffer_ is a valid state that the next run tries to end. The
 * client list owns its clients and finds them by address and key.
 */
#include "ads/CAdsWatchClientList.h"

#include <climits>
#include <cstring>

#include "ads/AmsPort.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {

namespace {

constexpr uint16_t kNoteStateFlags = kAmsStateAdsCommand;

// Samples may have odd lengths, so the fields behind them can be unaligned; memcpy keeps these
// accesses defined.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Mode 5 is aligned too, although IsAdsCyclicMode excludes it; the on-change modes 4 and 6 keep
// the times Init left.
bool IsAlignedMode(uint32_t mode) {
  return mode == kAdsTransCyclic || mode == kAdsTransEveryRun ||
         (mode >= kAdsTransCyclicSlotFirst && mode <= kAdsTransCyclicSlotLast);
}

// The next multiple of d at or after t (t unchanged before the epoch).
int64_t RoundUp(int64_t t, uint32_t d) {
  // Division truncates toward zero, so the formula would take t = -15 with d = 10 to 0 instead of
  // -10.
  if (t < 0) return t;
  // With d = 10000, t = 25000 gives 34999 / 10000 = 3, hence 30000; t = 30000 stays. d must not be
  // 0.
  return (t + int64_t(d) - 1) / int64_t(d) * int64_t(d);
}

}  // namespace

// Because these are noexcept, a new expression yields null without running the constructor when
// the wrapper returns null.
void* CAdsWatchClient::operator new(size_t size) noexcept { return QbMemAllocateWrapper(size); }
void CAdsWatchClient::operator delete(void* block) noexcept { QbMemFreeWrapper(block); }
void* CAdsWatchClientList::operator new(size_t size) noexcept { return QbMemAllocateWrapper(size); }
void CAdsWatchClientList::operator delete(void* block) noexcept { QbMemFreeWrapper(block); }

// --- CAdsWatchClient ---------------------------------------------------------------------

CAdsWatchClient::CAdsWatchClient(const AmsAddr& address, uint32_t key, CAdsWatchServerR0* server)
    : m_amsClientAddr(address), key_(key), server_(server) {
  lock_.Init();
}

CAdsWatchClient::~CAdsWatchClient() {
  FreeNoteBuffer(noteBuffer_);
  noteBuffer_ = stamp_ = nullptr;
  lock_.Delete();
}

// Works from m_cbNoteBufSize, which the caller must have set, and leaves noteBuffer_ alone. A
// payload size of 100 gives m_cbNoteBufSize 125, a message of 161 bytes and dataLength 129 (161
// less the 32 header bytes). The stamp count is the caller's to write.
uint8_t* CAdsWatchClient::NewNoteBuffer() {
  const uint64_t bytes = m_cbNoteBufSize + kNoteStampCountAt;
  if (!server_ || bytes > kAdsMaxMessageBytes) return nullptr;
  auto* buffer = static_cast<uint8_t*>(server_->AllocNotePacket(uint32_t(bytes)));
  if (!buffer) return nullptr;
  auto* header = reinterpret_cast<AmsHeader*>(buffer);
  header->target = m_amsClientAddr;
  server_->GetAmsAddress(&header->source);
  header->commandId = kAdsCommandDeviceNotification;
  header->stateFlags = kNoteStateFlags;
  header->dataLength = uint32_t(m_cbNoteBufSize + 4);
  header->errorCode = 0;
  header->invokeId = 0;
  Store32(buffer + kNoteLengthAt, uint32_t(m_cbNoteBufSize));
  return buffer;
}

void CAdsWatchClient::FreeNoteBuffer(uint8_t* buffer) {
  if (buffer && server_) server_->FreeNotePacket(buffer);
}

// When only the allocation fails the sizes stay set, so SendNotifications can retry with them. A
// buffer already held would not be freed here, so none may exist at the call.
bool CAdsWatchClient::CreateNoteBuffer(uint64_t payloadSize) {
  if (payloadSize > 0xFFFFFFFFu) return false;
  m_cbWatchSize = payloadSize;
  m_cbNoteBufSize = payloadSize + kNoteDataExtra;
  uint8_t* buffer = NewNoteBuffer();
  if (!buffer) return false;
  std::memset(buffer + kNoteStampCountAt, 0, m_cbNoteBufSize);
  SpinLockScope scope(lock_);
  noteBuffer_ = buffer;
  stamp_ = buffer + kNoteStampsAt;
  return true;
}

bool CAdsWatchClient::GrowNoteBuffer(uint64_t size) {
  if (size > 0xFFFFFFFFu || size + kNoteBufferExtra > kAdsMaxMessageBytes) return false;
  // Between runs stamp_ stands behind the last finished stamp, so this counts whole stamps only.
  const uint64_t written = noteBuffer_ ? uint64_t(stamp_ - (noteBuffer_ + kNoteStampsAt)) : 0;
  if (written > size) return false;
  // NewNoteBuffer reads the members, so they change first; on failure they must again match the
  // old buffer, which stays in use.
  const uint64_t oldWatchSize = m_cbWatchSize, oldNoteBufSize = m_cbNoteBufSize;
  m_cbWatchSize = size;
  m_cbNoteBufSize = size + kNoteDataExtra;
  uint8_t* buffer = NewNoteBuffer();
  if (!buffer) {
    m_cbWatchSize = oldWatchSize;
    m_cbNoteBufSize = oldNoteBufSize;
    return false;
  }
  uint8_t* old = noteBuffer_;
  // The stamp count and the stamps written so far go along; the header is
  // the new one's (its length fields are written at the send anyway).
  if (old)
    std::memcpy(buffer + kNoteStampCountAt, old + kNoteStampCountAt, 4 + written);
  else
    Store32(buffer + kNoteStampCountAt, 0);
  {
    // The lock covers just the pointer swap; the old buffer is freed after it, when the members no
    // longer point there.
    SpinLockScope scope(lock_);
    noteBuffer_ = buffer;
    stamp_ = buffer + kNoteStampsAt + written;
  }
  FreeNoteBuffer(old);
  return true;
}

uint32_t CAdsWatchClient::AddWatch(uint32_t handle, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                   const AdsNotificationAttrib& attributes, uint32_t dynEntryHandle) {
  const int32_t index = m_pWatches.Count();
  if (!m_pWatches.SetSize(index + 1)) return kAdsErrorOutOfMemory;
  // Taken after SetSize, since growing moves the records to another block.
  CAdsWatch& watch = m_pWatches.At(index);
  const uint32_t r = watch.Init(handle, invokeId, indexGroup, indexOffset, attributes, server_, this, dynEntryHandle);
  // Never lowered: a longer bound only makes the run read more records.
  if (watch.Length() > longest_) longest_ = watch.Length();
  if (r) return r;
  if (!IsAlignedMode(watch.TransMode())) return kAdsOk;
  // Watches of equal maximum delay send in the same runs.
  for (int32_t i = 0; i < index; ++i) {
    CAdsWatch& other = m_pWatches.At(i);
    // The first earlier watch of equal maximum delay decides, whatever its mode.
    if (other.MaxDelay() != watch.MaxDelay()) continue;
    watch.SetStartTime(other.StartTime());
    watch.SetLastTime(other.LastTime());
    return kAdsOk;
  }
  const uint32_t delay = watch.MaxDelay();
  // The lower bound keeps RoundUp from dividing by 0; above the limit (0.5 s) the times stay as
  // Init set them.
  if (delay >= 1 && delay <= kAlignedMaxDelayLimit) {
    watch.SetStartTime(RoundUp(watch.StartTime(), delay));
    watch.SetLastTime(RoundUp(watch.LastTime(), delay));
  }
  return kAdsOk;
}

void CAdsWatchClient::RemoveWatch(int32_t index) {
  // Must come first: RemoveAt destroys the record and moves the next one to this index.
  m_pWatches.At(index).ReleaseDynEntry();
  m_pWatches.RemoveAt(index);
}

uint32_t CAdsWatchClient::DeleteWatch(uint32_t handle) {
  for (int32_t i = 0; i < m_pWatches.Count(); ++i) {
    CAdsWatch& watch = m_pWatches.At(i);
    if (watch.IsFree() || watch.Handle() != handle) continue;
    RemoveWatch(i);
    return m_pWatches.Count() == 0 ? kWatchRemovedLast : kWatchRemoved;
  }
  return kWatchNoSuchHandle;
}

bool CAdsWatchClient::SendNoteBuffer(uint32_t sequence, uint32_t notificationLength) {
  auto* header = reinterpret_cast<AmsHeader*>(noteBuffer_);
  header->invokeId = sequence;
  header->dataLength = notificationLength + 4;
  Store32(noteBuffer_ + kNoteLengthAt, notificationLength);
  {
    // Cleared before the packet is handed over, so the members never point at memory the router
    // owns.
    SpinLockScope scope(lock_);
    noteBuffer_ = stamp_ = nullptr;
  }
  // The router owns the packet from here on.
  server_->SendAmsPacket(header);
  uint8_t* buffer = NewNoteBuffer();
  if (!buffer) return false;
  Store32(buffer + kNoteStampCountAt, 0);
  SpinLockScope scope(lock_);
  noteBuffer_ = buffer;
  stamp_ = buffer + kNoteStampsAt;
  return true;
}

uint32_t CAdsWatchClient::SendNotifications(uint64_t time, bool forceSend) {
  // A client whose fresh buffer could not be had tries again now; until it
  // has one it samples nothing (its watches stay).
  if (!noteBuffer_) {
    uint8_t* buffer = NewNoteBuffer();
    if (!buffer) return kAdsErrorOutOfMemory;
    Store32(buffer + kNoteStampCountAt, 0);
    SpinLockScope scope(lock_);
    noteBuffer_ = buffer;
    stamp_ = buffer + kNoteStampsAt;
  }
  // 1.
  uint8_t* count = noteBuffer_ + kNoteStampCountAt;
  uint8_t* stamp = stamp_;
  m_nIndexToSend = -1;
  // This header always has room, because step 3 sends a buffer that could not take another one.
  Store64(stamp, time);
  Store32(stamp + 8, 0);
  uint8_t* w = stamp + kNoteStampHeader;
  uint32_t flags = 0;
  uint32_t sequence = 0;
  const uint64_t capacity = m_cbNoteBufSize;
  // 2.
  const int64_t now = int64_t(time);
  // The records of the array are CAdsWatch objects themselves (held by
  // value), so their operations are called without the table.
  for (int32_t i = 0; i < m_pWatches.Count();) {
    // A record that is not due is passed unread, unless the longest watch
    // might not fit the room left (its fit test below could send).
    if (m_pWatches.DueAt(i) > now && uint64_t(w - count) + kNoteSampleHeader + longest_ <= capacity) {
      ++i;
      continue;
    }
    CAdsWatch& watch = m_pWatches.At(i);
    uint32_t size = watch.CAdsWatch::Length();
    if (size == 0) {
      m_pWatches.SetDue(i, INT64_MAX);
      ++i;
      continue;
    }
    // A sample that would not fit even an empty buffer is never tried (it
    // would be tried again forever): the watch goes as after a failed read.
    if (size > capacity - (kNoteStampHeader + kNoteSampleHeader + 4)) {
      // The 24 bytes are stamp count, stamp header and sample header: capacity 125 allows a sample
      // of 101 bytes. After RemoveWatch the next record sits at i, so i is not advanced.
      flags |= kSampleSendNow;
      if (m_nIndexToSend < 0) m_nIndexToSend = i;
      RemoveWatch(i);
      continue;
    }
    // With capacity 125 and one 60-byte sample in the first stamp, 84 bytes are used; a 40-byte
    // sample would need 132, so the 84 go out first. An open stamp without samples is cut off the
    // length.
    if (uint64_t(w - count) + kNoteSampleHeader + size > capacity) {
      uint32_t stamps = Load32(count);
      uint64_t length = uint64_t(w - count);
      if (Load32(stamp + 8) > 0)
        ++stamps;
      else
        length -= kNoteStampHeader;
      Store32(count, stamps);
      if (stamps > 0) {
        if (!SendNoteBuffer(sequence, uint32_t(length))) return kAdsErrorOutOfMemory;
        ++sequence;
        count = noteBuffer_ + kNoteStampCountAt;
      }
      stamp = noteBuffer_ + kNoteStampsAt;
      Store64(stamp, time);
      Store32(stamp + 8, 0);
      Store32(count, 0);
      w = stamp + kNoteStampHeader;
      continue;  // the same watch again
    }
    if (watch.IsIdleAt(now)) {
      m_pWatches.SetDue(i, watch.NextDue());
      ++i;
      continue;
    }
    // The bytes go straight behind the place of the sample header, which is filled in only when a
    // sample was written.
    const uint32_t result = watch.CAdsWatch::Sample(time, &size, w + kNoteSampleHeader, 0, 1);
    if (result == 0) {
      m_pWatches.SetDue(i, watch.NextDue());
      ++i;
      continue;
    }
    // The send flag accumulates over the run, while the written flag is cleared after each sample.
    flags |= result;
    if ((flags & kSampleSendNow) && m_nIndexToSend < 0) m_nIndexToSend = i;
    if (flags & kSampleWritten) {
      Store32(stamp + 8, Load32(stamp + 8) + 1);
      Store32(w, watch.Handle());
      Store32(w + 4, size);
      w += kNoteSampleHeader + size;
      flags &= ~kSampleWritten;
    }
    // A failed read has already put a sample of size 0 into the stamp, which tells the client
    // before the watch goes.
    if (size == 0) {
      RemoveWatch(i);
      continue;
    }
    m_pWatches.SetDue(i, watch.NextDue());
    ++i;
  }
  // 3.
  const bool samples = Load32(stamp + 8) > 0;
  if (samples) {
    Store32(count, Load32(count) + 1);
    stamp_ = w;
    // Keeps room for the next run's stamp header.
    if (uint64_t(w - count) + kNoteStampHeader >= capacity) flags |= kSampleSendNow;
  } else {
    // The empty stamp is dropped: the next run overwrites its header.
    stamp_ = stamp;
  }
  if (forceSend) flags |= kSampleSendNow;
  // 4.
  if ((flags & kSampleSendNow) && Load32(count) > 0) {
    uint64_t length = uint64_t(w - count);
    // Only stamps of earlier runs are sent here; w stands behind the empty header, so its 12 bytes
    // come off.
    if (!samples) length -= kNoteStampHeader;
    if (!SendNoteBuffer(sequence, uint32_t(length))) return kAdsErrorOutOfMemory;
  }
  // 5. Otherwise the stamps wait in the buffer for a later run.
  return kAdsOk;
}

// --- CAdsWatchClientList ----------------------------------------------------------------

CAdsWatchClientList::~CAdsWatchClientList() {
  for (int32_t i = clients_.Count() - 1; i >= 0; --i) delete At(i);
  clients_.Destroy();
}

bool CAdsWatchClientList::Append(CAdsWatchClient* client) {
  if (!client) return false;
  // Setting the element at index Count() appends it.
  return clients_.LockedSet(clients_.Count(), client);
}

int32_t CAdsWatchClientList::IndexOf(const CAdsWatchClient* client) {
  for (int32_t i = 0; i < clients_.Count(); ++i)
    if (At(i) == client) return i;
  return -1;
}

// Both key and address must match; the list keeps ownership of the client returned.
CAdsWatchClient* CAdsWatchClientList::Find(const AmsAddr& address, uint32_t key) {
  for (int32_t i = 0; i < clients_.Count(); ++i) {
    CAdsWatchClient* client = At(i);
    if (client && client->Key() == key && AmsAddr::SameAddress(client->Address(), address)) return client;
  }
  return nullptr;
}

}  // namespace QbIoKyr
