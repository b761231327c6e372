/*
 * Samples the values behind notifications and keeps the watches doing so in a growable array. Init
 * turns the attributes into a length, a timing and, for on-change modes, a compare buffer; after
 * that Sample picks a sampler by oversampling factor and mode. The samplers share TimingDue and
 * m_nLastTime and answer with flag bits, so a run can ask for a send without having written a new
 * value. A watch owns its compare buffer and sometimes a hold on a dynamic entry, and both pass to
 * the new object when the array moves its elements.
 */
#include "ads/CAdsWatch.h"

#include <cstring>
#include <new>
#include <utility>

#include "ads/AdsBitAddress.h"
#include "ads/AdsDynEntryTree.h"
#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kGroupValueByHandle = 0xF005;
constexpr uint32_t kDynamicHandleBit = 0x800000;
// Flag bits 9-10 of an entry: dimensions of an array of any size, whose
// kind bytes hold indices rather than an oversampling count.
constexpr uint32_t kDynAnySizeDims = 0x600;
// Set by the address hook when the address it returns must not be kept in the entry for later
// samples.
constexpr uint32_t kNoCacheFlag = 0x2;

bool IsCyclicMode(uint32_t mode) { return IsAdsCyclicMode(mode); }
bool IsOnChangeMode(uint32_t mode) { return IsAdsOnChangeMode(mode); }

}  // namespace

AdsNotificationAttributes ReadNotificationAttributes(const AdsNotificationAttrib& attributes) {
  AdsNotificationAttributes a;
  std::memcpy(&a, attributes.bytes, sizeof a);
  return a;
}

// --- CAdsWatch ------------------------------------------------------------------------

CAdsWatch::~CAdsWatch() {
  // This calls into server_, so the server must outlive every watch that still holds an entry.
  ReleaseDynEntry();
  FreeCompareData();
}

// The compare buffer and the held handle are taken out of the source, so destroying the source
// frees nothing and the entry's reference count stays as it was.
CAdsWatch::CAdsWatch(CAdsWatch&& other) noexcept
    : m_hNotification(other.m_hNotification),
      m_adsTransMode(other.m_adsTransMode),
      m_nAdsDataType(other.m_nAdsDataType),
      m_cbLength(other.m_cbLength),
      m_nInvokeId(other.m_nInvokeId),
      m_nCycleTime(other.m_nCycleTime),
      m_nCountDelayCycles(other.m_nCountDelayCycles),
      m_nDelayFactor(other.m_nDelayFactor),
      m_nLastTime(other.m_nLastTime),
      m_nMaxDelay(other.m_nMaxDelay),
      m_nStartTime(other.m_nStartTime),
      m_nIndexGroup(other.m_nIndexGroup),
      m_nIndexOffset(other.m_nIndexOffset),
      m_pCmpData(std::exchange(other.m_pCmpData, nullptr)),
      m_nCmpMax(other.m_nCmpMax),
      m_nCmpMin(other.m_nCmpMin),
      m_bDirty(other.m_bDirty),
      server_(other.server_),
      client_(other.client_),
      m_ovFactor(other.m_ovFactor),
      m_ovOffset(other.m_ovOffset),
      m_ovStartBit(other.m_ovStartBit),
      ovData_(other.ovData_),
      m_hDynEntry(std::exchange(other.m_hDynEntry, 0)) {}

void CAdsWatch::FreeCompareData() {
  QbMemFreeWrapper(m_pCmpData);
  m_pCmpData = nullptr;
}

// Frees the slot for reuse but keeps a hold on a dynamic entry; only ReleaseDynEntry, also run by
// the destructor, gives that back.
void CAdsWatch::Reset() {
  m_hNotification = kFreeWatchHandle;
  FreeCompareData();
}

// Expects a watch without compare buffer or held entry, since both members are overwritten without
// being released. After an error the handle is already set while m_cbLength is still 0, and a
// compare buffer may remain until Reset or destruction.
uint32_t CAdsWatch::Init(uint32_t handle, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         const AdsNotificationAttrib& attributes, CAdsWatchServerR0* server, CAdsWatchClient* client,
                         uint32_t dynEntryHandle) {
  const AdsNotificationAttributes a = ReadNotificationAttributes(attributes);
  // 1.
  m_hNotification = handle;
  m_nInvokeId = invokeId;
  m_nIndexGroup = indexGroup;
  m_nIndexOffset = indexOffset;
  m_adsTransMode = a.transMode;
  server_ = server;
  client_ = client;
  m_cbLength = 0;
  // 2. Only a handle of the installed table that is in use names an entry.
  AdsDynSymbolArrayEntry* entry = nullptr;
  if (dynEntryHandle & kDynamicHandleBit) {
    AdsHandleTarget target;
    if (server->CheckHandle(dynEntryHandle, &target) == kAdsOk) entry = target.entry;
  }
  // kindData is read as oversampling factor and offset only when none of these flags gives it
  // another meaning; otherwise both members keep their earlier values.
  if (entry && !(entry->flags & (kDynFlagNoteMethods | kDynFlagInvoke | kDynAnySizeDims))) {
    std::memcpy(&m_ovFactor, entry->kindData, 4);
    std::memcpy(&m_ovOffset, entry->kindData + 4, 4);
  }
  ovData_ = nullptr;
  m_ovStartBit = -1;
  // 3.
  if (a.transMode == kAdsTransEveryRun || a.transMode == kAdsTransOnChangeEveryRun) {
    m_nCycleTime = 0;
  } else {
    const uint32_t base = server->BaseCycleValue();
    // Half a base cycle is taken off so that a run arriving slightly early still counts. With a
    // base of 10000 and a requested 20000 the limit is 15000: a run after 10000 is skipped, one
    // after 19990 samples. A request at or below the base becomes 0, which samples in each run.
    m_nCycleTime = a.cycleTime > base ? a.cycleTime - base / 2 : 0;
  }
  // 4.
  m_nMaxDelay = a.maxDelay;
  m_nDelayFactor = 1;
  m_nCmpMax = a.cmpMax;
  m_nCmpMin = a.cmpMin;
  m_bDirty = 0;
  uint64_t now = 0;
  server->GetSystemTime(&now);
  m_nStartTime = int64_t(now);
  m_nLastTime = m_nStartTime;
  // 5. A length of 0 takes what a read of nothing leaves.
  uint32_t length = a.length;
  if (length == 0) {
    uint32_t read = 0;
    if (const uint32_t r = server->ReadByHandle(indexGroup, indexOffset, &read, nullptr)) return r;
    length = read;
  }
  // 6. The stored value inverted: the first check sees a change, and the
  // start moved back by one maximum delay sends it in the first run.
  if (IsOnChangeMode(a.transMode) && length != 0) {
    m_pCmpData = static_cast<uint8_t*>(QbMemAllocateWrapper(length));
    if (!m_pCmpData) return kAdsErrorOutOfMemory;
    // Bytes that a shorter read leaves untouched stay 0xFF and become 0 by the inversion below; a
    // byte read as 0x12 is stored as 0xED.
    std::memset(m_pCmpData, 0xFF, length);
    uint32_t read = length;
    if (const uint32_t r = server->ReadByHandle(indexGroup, indexOffset, &read, m_pCmpData)) return r;
    for (uint32_t i = 0; i < length; ++i) m_pCmpData[i] = uint8_t(~m_pCmpData[i]);
    m_nStartTime -= int64_t(m_nMaxDelay);
    m_bDirty = 1;
  }
  // 7. Method, property and notification-method entries are held.
  if (entry && (entry->flags & (kDynFlagNoteMethods | kDynFlagInvoke))) {
    // Taken only after the last step that can fail, so a failed Init leaves no reference behind.
    // The count kept by the server matters to the queued layer, which defers a run beside a
    // request while entries are held.
    m_hDynEntry = dynEntryHandle;
    ++entry->refCnt;
    server->CountWatchEntryHold(true);
  }
  // 8.
  m_cbLength = length;
  return kAdsOk;
}

void CAdsWatch::ReleaseDynEntry() {
  if (!m_hDynEntry) return;
  // The handle is cleared first, so a second call, such as the destructor's after an explicit
  // release, does nothing.
  const uint32_t handle = std::exchange(m_hDynEntry, 0);
  if (!server_) return;
  server_->CountWatchEntryHold(false);
  // Only an entry of the installed table is given back: after a full
  // download the handle's index names an entry of another table.
  AdsHandleTarget target;
  const uint32_t r = server_->CheckHandle(handle, &target);
  // A vanished symbol's entry still carries this watch's reference, so it is given back as well.
  if (r == kAdsOk || r == kAdsErrorSymbolVanished) server_->ReleaseDynamicHandle(handle);
}

// --- sampling ---------------------------------------------------------------------------

bool CAdsWatch::TimingDue(int64_t time, bool onChange, uint32_t* flags) {
  // Answers false when the clock lies before the last sample, which also keeps the callers'
  // unsigned time differences from wrapping.
  if (time < m_nLastTime) return false;
  // Multiplied in 64 bits: a delay of 10000000 with a factor of 500 gives 5000000000, more than 32
  // bits hold.
  const uint64_t period = uint64_t(m_nMaxDelay) * m_nDelayFactor;
  // A start aligned into the future has no period passed yet.
  if (time >= m_nStartTime && uint64_t(time - m_nStartTime) >= period) {
    // The period restarts at the present time, not one period after the old start, so a late run
    // causes no burst of catch-up sends. In on-change mode it restarts even when nothing is dirty,
    // so a change just afterwards waits up to a full period.
    m_nStartTime = time;
    if (!onChange) {
      *flags |= kSampleSendNow;
    } else if (m_bDirty) {
      *flags |= kSampleSendNow;
      m_bDirty = 0;
    }
  }
  return true;
}

// Sets kSampleWritten only when bytes arrived. A held entry that cannot be read answers 0 where a
// plain read answers kSampleFailed; a held handle that no longer passes CheckHandle falls through
// to the plain read.
uint32_t CAdsWatch::ReadValue(uint32_t* size, uint8_t* destination) {
  if (m_hDynEntry) {
    AdsHandleTarget target;
    if (server_->CheckHandle(m_hDynEntry, &target) == kAdsOk && target.entry) {
      const uint32_t flags = target.entry->flags;
      // The notification hook would take such a sample; it takes none in
      // this system. Reads of held entries never remove the watch.
      if ((flags & kDynFlagNoteMethods) && (flags & kDynFlagNoteUnlocked)) return 0;
      uint32_t read = *size;
      if (server_->ReadByHandle(m_nIndexGroup, m_nIndexOffset, &read, destination) != kAdsOk || read == 0) return 0;
      *size = read;
      return kSampleWritten;
    }
  }
  uint32_t read = *size;
  if (server_->ReadByHandle(m_nIndexGroup, m_nIndexOffset, &read, destination) != kAdsOk) {
    *size = 0;
    return kSampleFailed;
  }
  if (read == 0) return 0;
  *size = read;
  return kSampleWritten;
}

uint32_t CAdsWatch::Sample(uint64_t time, uint32_t* size, uint8_t* destination, uint32_t subIndex,
                           uint32_t subCount) {
  // A sub-index outside subCount falls back to the first value.
  if (m_ovFactor > 0) return SampleOversampled(time, size, destination, subIndex < subCount ? subIndex : 0);
  return SampleByMode(time, size, destination);
}

uint32_t CAdsWatch::SampleByMode(uint64_t time, uint32_t* size, uint8_t* destination) {
  if (IsFree()) return 0;
  const uint32_t mode = m_adsTransMode;
  if (IsCyclicMode(mode)) return SampleCyclic(time, size, destination);
  if (IsOnChangeMode(mode)) return SampleOnChange(time, size, destination);
  if (mode == kAdsTransEveryRun) return SampleEveryRun(time, size, destination);
  return 0;
}

uint32_t CAdsWatch::SampleCyclic(uint64_t time, uint32_t* size, uint8_t* destination) {
  uint32_t flags = 0;
  const int64_t t = int64_t(time);
  if (!TimingDue(t, false, &flags)) return 0;
  // The flags go back even when no sample is due, because the send delay runs independently of the
  // cycle time.
  if (uint64_t(t - m_nLastTime) < m_nCycleTime) return flags;
  // Set before the read, so a failed read also waits a full cycle before the next try.
  m_nLastTime = t;
  return flags | ReadValue(size, destination);
}

uint32_t CAdsWatch::SampleEveryRun(uint64_t time, uint32_t* size, uint8_t* destination) {
  uint32_t flags = 0;
  const int64_t t = int64_t(time);
  if (!TimingDue(t, false, &flags)) return 0;
  m_nLastTime = t;
  return flags | ReadValue(size, destination);
}

uint32_t CAdsWatch::SampleOnChange(uint64_t time, uint32_t* size, uint8_t* destination) {
  const int64_t t = int64_t(time);
  // Tested here because the result of TimingDue is ignored below.
  if (t < m_nLastTime) return 0;
  // There is no buffer when Init found a length of 0 or after Reset.
  if (!m_pCmpData) {
    *size = 0;
    return kSampleFailed;
  }
  uint32_t flags = 0;
  // Runs before the comparison, so a change found in this run marks the watch dirty for a later
  // one. With a maximum delay of 0, a change seen in one run raises kSampleSendNow in the next.
  TimingDue(t, true, &flags);
  if (uint64_t(t - m_nLastTime) < m_nCycleTime) return flags;
  m_nLastTime = t;
  // Never more than the compare buffer holds.
  uint32_t read = *size < m_cbLength ? *size : m_cbLength;
  bool held = false;
  if (m_hDynEntry) {
    AdsHandleTarget target;
    if (server_->CheckHandle(m_hDynEntry, &target) == kAdsOk && target.entry) {
      held = true;
      const uint32_t entryFlags = target.entry->flags;
      if ((entryFlags & kDynFlagNoteMethods) && (entryFlags & kDynFlagNoteUnlocked)) return flags;
    }
  }
  if (server_->ReadByHandle(m_nIndexGroup, m_nIndexOffset, &read, destination) != kAdsOk) {
    if (held) return flags;
    *size = 0;
    return flags | kSampleFailed;
  }
  // The destination has been overwritten even when the value is unchanged; without kSampleWritten
  // its content does not count as a sample. After a short read only the bytes read are compared
  // and stored.
  if (read == 0 || std::memcmp(destination, m_pCmpData, read) == 0) return flags;
  std::memcpy(m_pCmpData, destination, read);
  m_bDirty = 1;
  *size = read;
  return flags | kSampleWritten;
}

uint32_t CAdsWatch::SampleOversampled(uint64_t time, uint32_t* size, uint8_t* destination, uint32_t subIndex) {
  const uint32_t mode = m_adsTransMode;
  // On-change modes are not oversampled, and the group must be value-by-handle because
  // m_nIndexOffset is used as the handle below.
  if (!(IsCyclicMode(mode) || mode == kAdsTransEveryRun) || m_nIndexGroup != kGroupValueByHandle) return 0;
  uint32_t flags = 0;
  const int64_t t = int64_t(time);
  if (!TimingDue(t, false, &flags)) return 0;
  // The cycle is shared among the values: a cycle time of 15000 with a factor of 10 lets a sample
  // through every 1500.
  const uint32_t threshold = m_ovFactor > 1 ? m_nCycleTime / m_ovFactor : m_nCycleTime;
  if (mode != kAdsTransEveryRun && uint64_t(t - m_nLastTime) < threshold) return flags;
  m_nLastTime = t;
  // The address is looked up again every time: the entry must still be
  // this table's, in use and active.
  ovData_ = nullptr;
  AdsHandleTarget target;
  if (server_->CheckHandle(m_nIndexOffset, &target) != kAdsOk || !target.entry) return flags;
  AdsDynSymbolArrayEntry& entry = *target.entry;
  const bool bits = (entry.flags & kDynFlagBit) != 0;
  const uint64_t values = uint64_t(*size) * m_ovFactor;
  // Room for all values of the cycle, with bits rounded up to whole bytes: a size of 1 and a
  // factor of 10 need 2 bytes for bits, otherwise 10.
  const uint64_t needed = bits ? (values + 7) / 8 : values;
  auto* address = static_cast<uint8_t*>(LoadCachedAddress(entry.cachedAddress));
  if (!address) {
    // The hook resolves the place before pidOffs is added, so the request must cover that distance
    // too: 40 bytes of values at pidOffs 8 ask for 48.
    const uint64_t wanted = needed + entry.pidOffs;
    if (wanted > 0xFFFFFFFFu) return flags;
    uint32_t length = uint32_t(wanted), hookFlags = 0;
    address = static_cast<uint8_t*>(server_->ResolveAddressHook(entry.iGroup, entry.iOffs, &length, &hookFlags));
    // An address for fewer bytes than the values take counts as none.
    if (!address || length < wanted) {
      StoreCachedAddress(entry.cachedAddress, nullptr);
      return flags;
    }
    // The cached address already includes pidOffs, so a later sample that finds it must not add
    // the offset again.
    address += entry.pidOffs;
    if (!(hookFlags & kNoCacheFlag)) StoreCachedAddress(entry.cachedAddress, address);
  }
  if (bits) m_ovStartBit = int32_t(BitPositionOf(entry.iGroup, entry.iOffs + entry.pidOffs));
  ovData_ = address;
  if (bits) {
    *destination = uint8_t((address[0] >> m_ovStartBit) & 1);
    *size = 1;
  } else {
    // With a size and m_ovOffset of 4, sub-index 3 copies bytes 12 to 15.
    std::memcpy(destination, address + uint64_t(subIndex) * m_ovOffset, *size);
  }
  return flags | kSampleWritten;
}

// --- CAdsWatchArray ------------------------------------------------------------------

CAdsWatchArray::~CAdsWatchArray() {
  for (int32_t i = 0; i < count_; ++i) data_[i].~CAdsWatch();
  QbMemFreeWrapper(data_);
  lock_.Delete();
}

// Elements within the capacity are built or destroyed in place; beyond it everything moves to a
// larger block. When that block cannot be had, it answers false and the array is unchanged.
bool CAdsWatchArray::SetSize(int32_t n) {
  if (n < 0) return false;
  if (n <= capacity_) {
    for (int32_t i = count_; i < n; ++i) {
      new (&data_[i]) CAdsWatch();
      due_[i] = INT64_MIN;
    }
    for (int32_t i = n; i < count_; ++i) data_[i].~CAdsWatch();
    SpinLockScope scope(lock_);
    count_ = n;
    return true;
  }
  int64_t step = growStep_;
  if (step <= 0) {
    step = count_ / 8;
    // An eighth of the count, kept within 4 and 1024: 8 elements grow by 4, 100 by 12 and 20000 by
    // 1024.
    step = step < 4 ? 4 : step > 1024 ? 1024 : step;
  }
  int64_t capacity = int64_t(capacity_) + step;
  if (capacity < n) capacity = n;
  if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
  // The due times follow the watches in the same block, so the watch size must keep them aligned;
  // one free releases both.
  static_assert(sizeof(CAdsWatch) % alignof(int64_t) == 0);
  auto* block =
      static_cast<CAdsWatch*>(QbMemAllocateWrapper(uint64_t(capacity) * (sizeof(CAdsWatch) + sizeof(int64_t))));
  if (!block) return false;
  auto* due = reinterpret_cast<int64_t*>(block + capacity);
  for (int32_t i = 0; i < count_; ++i) {
    new (&block[i]) CAdsWatch(std::move(data_[i]));
    data_[i].~CAdsWatch();
    due[i] = due_[i];
  }
  for (int32_t i = count_; i < n; ++i) {
    new (&block[i]) CAdsWatch();
    due[i] = INT64_MIN;
  }
  CAdsWatch* old = data_;
  {
    // Pointers, count and capacity change together under the lock, so a holder of it never pairs
    // the old block with the new count. The old block is freed only after the swap.
    SpinLockScope scope(lock_);
    data_ = block;
    due_ = due;
    count_ = n;
    capacity_ = int32_t(capacity);
  }
  QbMemFreeWrapper(old);
  return true;
}

// A range not wholly inside the array is ignored, and the capacity stays. Removing 2 at index 1
// from 5 destroys elements 1 and 2, then moves 3 to 1 and 4 to 2.
void CAdsWatchArray::RemoveAt(int32_t index, int32_t n) {
  if (index < 0 || n <= 0 || int64_t(index) + n > count_) return;
  for (int32_t i = index; i < index + n; ++i) data_[i].~CAdsWatch();
  for (int32_t i = index + n; i < count_; ++i) {
    // The target slot is always already destroyed, by the loop above or by an earlier pass of this
    // one, so building into it leaks nothing.
    new (&data_[i - n]) CAdsWatch(std::move(data_[i]));
    data_[i].~CAdsWatch();
    due_[i - n] = due_[i];
  }
  SpinLockScope scope(lock_);
  count_ -= n;
}

}  // namespace QbIoKyr
