// CAdsWatch and CAdsWatchArray: one device notification of a watch client
// (one notification handle) and the client's array of them.
//
// A watch is added by an ADS add-device-notification request and lives until
// its delete, or until the notification run finds that its value can no
// longer be read. Init runs in the request context (it may allocate the
// compare buffer of an on-change watch and read the value once); the sample
// operations run in the notification run of the master line's output call
// and neither allocate nor block: they read the value through the server
// straight into the packet under construction.
//
// CAdsWatchArray holds the records by value in one block, followed by the
// time each record is due next (so the run passes records that are not due
// without touching them). Growing it
// allocates the larger block first and swaps data pointer, count and
// capacity under the array's lock, so a failed allocation leaves the array
// as it was. The array is changed only by adds and deletes, which the
// server serialises against the notification run (its notification lock).
//
// Times are system time in 100 ns units throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>

#include "ads/CAdsDeviceBase.h"
#include "framework/sync/SpinLock.h"

namespace QbIoKyr {

class CAdsWatchServerR0;
class CAdsWatchClient;

// Transmission modes of the notification attributes.
inline constexpr uint32_t kAdsTransCyclic = 3;
inline constexpr uint32_t kAdsTransOnChange = 4;
inline constexpr uint32_t kAdsTransEveryRun = 5;
inline constexpr uint32_t kAdsTransOnChangeEveryRun = 6;
inline constexpr uint32_t kAdsTransCyclicSlotFirst = 16;
inline constexpr uint32_t kAdsTransCyclicSlotLast = 31;

// Modes sampled cyclically (3 and 16 to 31) and on change (4 and 6).
inline bool IsAdsCyclicMode(uint32_t mode) {
  return mode == kAdsTransCyclic || (mode >= kAdsTransCyclicSlotFirst && mode <= kAdsTransCyclicSlotLast);
}
inline bool IsAdsOnChangeMode(uint32_t mode) {
  return mode == kAdsTransOnChange || mode == kAdsTransOnChangeEveryRun;
}

// The notification attributes as they follow index group and offset in the
// add request.
struct AdsNotificationAttributes {
  uint32_t length;
  uint32_t transMode;
  uint32_t maxDelay;    // 100 ns
  uint32_t cycleTime;   // 100 ns; the task index for modes 5 and 6
  uint64_t cmpMax;
  uint64_t cmpMin;
};
static_assert(sizeof(AdsNotificationAttributes) == sizeof(AdsNotificationAttrib));
static_assert(offsetof(AdsNotificationAttributes, cmpMax) == 16 && offsetof(AdsNotificationAttributes, cmpMin) == 24);
AdsNotificationAttributes ReadNotificationAttributes(const AdsNotificationAttrib& attributes);

// Sample result flags.
inline constexpr uint32_t kSampleWritten = 0x1;  // a sample of the returned size is at the destination
inline constexpr uint32_t kSampleSendNow = 0x2;  // the collected stamps are to be sent now
// A read that failed: size 0, both flags.
inline constexpr uint32_t kSampleFailed = kSampleWritten | kSampleSendNow;

inline constexpr uint32_t kFreeWatchHandle = 0xFFFFFFFF;
// Largest maximum delay to whose multiples a new cyclic watch is aligned.
inline constexpr uint32_t kAlignedMaxDelayLimit = 5000000;

class CAdsWatch {
 public:
  // A free record: handle 0xFFFFFFFF, everything else 0.
  CAdsWatch() = default;
  virtual ~CAdsWatch();
  // Records move when their array grows: the compare buffer goes along.
  CAdsWatch(CAdsWatch&& other) noexcept;
  CAdsWatch(const CAdsWatch&) = delete;
  CAdsWatch& operator=(const CAdsWatch&) = delete;
  CAdsWatch& operator=(CAdsWatch&&) = delete;

  // Fills the record for a new notification: the result of the first read
  // of an on-change watch or of the test read of a length-0 watch, 0x70A
  // when no compare buffer can be had.
  virtual uint32_t Init(uint32_t handle, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        const AdsNotificationAttrib& attributes, CAdsWatchServerR0* server, CAdsWatchClient* client,
                        uint32_t dynEntryHandle);
  // Gives the dynamic entry's use back (when the watch holds one).
  virtual void ReleaseDynEntry();
  // One sample of the watch at time into destination (*size bytes of room,
  // answered: the sample's bytes): the sample result flags. The run passes
  // sub-sample 0 of 1.
  virtual uint32_t Sample(uint64_t time, uint32_t* size, uint8_t* destination, uint32_t subIndex,
                          uint32_t subCount);
  virtual uint32_t SampleByMode(uint64_t time, uint32_t* size, uint8_t* destination);
  virtual uint32_t Query() const { return 0; }
  virtual bool IsFree() const { return m_hNotification == kFreeWatchHandle; }
  virtual void SetHandle(uint32_t handle) { m_hNotification = handle; }
  // Back to a free record; the compare buffer is freed.
  virtual void Reset();
  virtual uint32_t Handle() const { return m_hNotification; }
  virtual uint32_t Length() const { return m_cbLength; }
  virtual uint32_t AddDelayFactor(uint32_t add) { return m_nDelayFactor += add; }
  virtual int64_t LastTime() const { return m_nLastTime; }
  virtual void SetLastTime(int64_t time) { m_nLastTime = time; }
  virtual int64_t StartTime() const { return m_nStartTime; }
  virtual void SetStartTime(int64_t time) { m_nStartTime = time; }
  virtual uint32_t MaxDelay() const { return m_nMaxDelay; }
  virtual uint32_t OversamplingFactor() const { return m_ovFactor; }
  virtual uint32_t SampleCyclic(uint64_t time, uint32_t* size, uint8_t* destination);
  virtual uint32_t SampleEveryRun(uint64_t time, uint32_t* size, uint8_t* destination);
  virtual uint32_t SampleOnChange(uint64_t time, uint32_t* size, uint8_t* destination);

  // True when a sample at time t would take nothing and change nothing:
  // the run's quick test, so that a watch that is not due costs a few
  // compares. Before the last sample; or, for cyclic and on-change
  // watches, neither a maximum delay nor the cycle time passed; modes
  // that are never sampled always.
  bool IsIdleAt(int64_t t) const {
    if (t < m_nLastTime) return true;
    if (m_ovFactor > 0) return false;
    const uint32_t mode = m_adsTransMode;
    const bool cyclic = IsAdsCyclicMode(mode);
    const bool onChange = IsAdsOnChangeMode(mode);
    if (!cyclic && !onChange) return mode != kAdsTransEveryRun;
    if (onChange && !m_pCmpData) return false;
    if (t >= m_nStartTime && uint64_t(t - m_nStartTime) >= uint64_t(m_nMaxDelay) * m_nDelayFactor) return false;
    return uint64_t(t - m_nLastTime) < m_nCycleTime;
  }

  // The earliest time at which IsIdleAt answers false (INT64_MAX: never):
  // the run skips the watch until then without reading its record.
  int64_t NextDue() const {
    if (m_cbLength == 0) return INT64_MAX;
    if (m_ovFactor > 0) return m_nLastTime;
    const uint32_t mode = m_adsTransMode;
    const bool cyclic = IsAdsCyclicMode(mode);
    const bool onChange = IsAdsOnChangeMode(mode);
    if (!cyclic && !onChange) return mode == kAdsTransEveryRun ? m_nLastTime : INT64_MAX;
    if (onChange && !m_pCmpData) return m_nLastTime;
    const int64_t delayPassed = m_nStartTime + int64_t(uint64_t(m_nMaxDelay) * m_nDelayFactor);
    const int64_t cyclePassed = m_nLastTime + int64_t(m_nCycleTime);
    const int64_t due = delayPassed < cyclePassed ? delayPassed : cyclePassed;
    return due > m_nLastTime ? due : m_nLastTime;
  }

  uint32_t TransMode() const { return m_adsTransMode; }
  uint32_t CycleTime() const { return m_nCycleTime; }
  uint32_t DelayFactor() const { return m_nDelayFactor; }
  uint32_t DynEntryHandle() const { return m_hDynEntry; }
  bool Dirty() const { return m_bDirty != 0; }
  const uint8_t* CompareData() const { return m_pCmpData; }

  static void* operator new(size_t, void* place) noexcept { return place; }

 private:
  // The server's state image writes and restores every member.
  friend class CAdsWatchServerR0;
  // Rule 1 and 2 of the timing: false when the time lies before the last
  // sample; otherwise the send flag when a maximum delay has passed (for
  // on-change watches only with a changed sample taken since).
  bool TimingDue(int64_t time, bool onChange, uint32_t* flags);
  // The value by index group and offset into destination: the flags.
  uint32_t ReadValue(uint32_t* size, uint8_t* destination);
  uint32_t SampleOversampled(uint64_t time, uint32_t* size, uint8_t* destination, uint32_t subIndex);
  void FreeCompareData();

  uint32_t m_hNotification = kFreeWatchHandle;
  uint32_t m_adsTransMode = 0;
  uint32_t m_nAdsDataType = 0;
  uint32_t m_cbLength = 0;
  uint32_t m_nInvokeId = 0;
  uint32_t m_nCycleTime = 0;
  uint32_t m_nCountDelayCycles = 0;
  uint32_t m_nDelayFactor = 0;
  int64_t m_nLastTime = 0;
  uint32_t m_nMaxDelay = 0;
  int64_t m_nStartTime = 0;
  uint32_t m_nIndexGroup = 0;
  uint32_t m_nIndexOffset = 0;
  uint8_t* m_pCmpData = nullptr;
  uint64_t m_nCmpMax = 0;
  uint64_t m_nCmpMin = 0;
  uint8_t m_bDirty = 0;
  CAdsWatchServerR0* server_ = nullptr;
  CAdsWatchClient* client_ = nullptr;
  uint32_t m_ovFactor = 0;
  uint32_t m_ovOffset = 0;
  int32_t m_ovStartBit = 0;
  uint8_t* ovData_ = nullptr;
  uint32_t m_hDynEntry = 0;
};

class CAdsWatchArray {
 public:
  CAdsWatchArray() { lock_.Init(); }
  ~CAdsWatchArray();
  CAdsWatchArray(const CAdsWatchArray&) = delete;
  CAdsWatchArray& operator=(const CAdsWatchArray&) = delete;

  // Keeps the records below n, adds free records up to n and destroys the
  // surplus; false (unchanged) when the larger block cannot be had.
  bool SetSize(int32_t n);
  // Destroys n records from index on and moves the following ones down.
  void RemoveAt(int32_t index, int32_t n = 1);
  CAdsWatch& At(int32_t index) { return data_[index]; }
  // When record index is due next (CAdsWatch::NextDue as last seen by the
  // run; INT64_MIN for a record the run has not seen yet).
  int64_t DueAt(int32_t index) const { return due_[index]; }
  void SetDue(int32_t index, int64_t time) { due_[index] = time; }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  void SetGrowStep(int32_t step) { growStep_ = step; }

 private:
  CAdsWatch* data_ = nullptr;
  int64_t* due_ = nullptr;  // behind the records in the same block
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t growStep_ = 0;  // 0: count / 8 within 4 .. 1024
  SpinLock lock_;
};

}  // namespace QbIoKyr
