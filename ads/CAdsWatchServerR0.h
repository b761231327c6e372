// CAdsWatchServerR0: the ADS symbol and watch server proper, on the ADS
// device base. It holds the server's tables: the loaded symbol and datatype
// tables, the pending local requests (AdsHandleTable), the per-address
// notification modes and the notification and watch state; the symbol,
// handle, notification and JSON operations of the other parts of the server
// join it here.
//
// A class that serves index groups of its own overrides OnAdsRead, answers
// its groups through AdsReadRes and hands every other group on to this
// class, which answers "service not supported".
//
// Local requests: the server dispatches requests to itself with
// kLocalAmsAddr as source (LocalRead); a response to that NetId completes
// the pending LocalRequestRecord of its invoke id instead of going out.
// At most AdsHandleTable::kNodes local requests are pending at once. The
// handle table, the per-address table and the value lock serialise the
// shared structures, so indications and responses may run in any context;
// the invoke-id counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "ads/AdsCodes.h"
#include "ads/AdsHandleTable.h"
#include "ads/AdsHashPool.h"
#include "ads/AdsLogMessage.h"
#include "ads/AdsSymbolTables.h"
#include "ads/CAdsDeviceBase.h"
#include "framework/sync/SpinLock.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

struct SymbolData;

// A list head of two links; empty when both point to itself.
struct AdsListHead {
  AdsListHead* next;
  AdsListHead* previous;
  void MakeEmpty() { next = previous = this; }
  bool Empty() const { return next == this; }
};

// What a response packet holds in front of its data: the 32 header bytes,
// the result and the length.
inline constexpr uint32_t kAdsResponsePacketHead = 40;

class CAdsWatchServerR0 : public CAdsDeviceBase {
 public:
  static constexpr uint32_t kMinAdsWatchSize = 4096;
  static constexpr const char* kRegistryKey = "SOFTWARE\\Vantorel\\Quorbel3\\System";
  static constexpr const char* kMinAdsWatchSizeValue = "MinAdsWatchSize";

  CAdsWatchServerR0();
  ~CAdsWatchServerR0() override;

  // Responses to kLocalAmsAddr complete the local request of their invoke
  // id; any other goes out through the device base. A nonzero result is
  // answered without data.
  // Reads of the symbol tables' own groups are answered from them; every
  // other group goes to the device base.
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override;
  // Writes of the symbol downloads go to the symbol tables; the refused
  // groups answer their code; every other group goes to the device base.
  void OnAdsWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                  uint32_t length, const void* data) override;

  // Upload information of the installed table in a form of formBytes: 8
  // (0xF00C: symbol count and bytes), 24 (0xF00F: datatype count and bytes,
  // dynamic pool capacity and dynamic symbols in use behind them) or 64
  // (0xF00F read with 64 bytes or more: the invalidated dynamic entries, the
  // download header's pass-through word, kept flag bits 0-1, 28 zero bytes).
  // 0x710 without a table, 0x705 when length is below the form.
  // Upload of the symbol (datatypes false) or datatype table by index
  // offset: 0 the whole table, 1..count the single entry at index position
  // offset - 1, above the count a page of whole entries from position
  // (offset without bit 31) on. Answers the read itself; 0x710 without a
  // table, 0x705 when the length holds not what is to be sent, 0x70A
  // without a response packet.
  virtual void UploadTable(bool datatypes, const AmsAddr& source, uint32_t invokeId, uint32_t indexOffset,
                           uint32_t length);

  uint32_t ReadUploadInfo(uint32_t formBytes, uint32_t length, uint8_t* out, uint32_t* answered) const;

  uint32_t AdsWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result) override;
  uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                      const void* data) override;
  uint32_t AdsReadWriteRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                           const void* data) override;

  // A read of the server by itself: answers the response's result and gives
  // the answered length in *readLength (0 with a failing result). 0x708 when
  // every pending-request node is taken; 0x704 when the indication sent no
  // response.
  uint32_t LocalRead(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data, uint32_t* readLength);

  // Completes the pending local request of invokeId: a failing result is
  // kept with length 0; a successful one whose length exceeds the room the
  // request gave answers 0x705 and changes nothing; else the data is copied.
  // 0x709 for an invoke id that is not pending.
  virtual uint32_t CompleteLocalRequest(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);

  // A packet of 40 + length bytes: header zeroed, result at 32, length at
  // 36, data from 40. Null when no memory can be had or the packet would
  // pass the largest message.
  virtual uint8_t* AllocResponsePacket(uint32_t length, uint32_t result);
  // Sends the Read (ReadWrite when readWrite) response of a packet and frees
  // it; a nonzero result goes out with length 0.
  virtual uint32_t SendResponsePacket(bool readWrite, const AmsAddr& target, uint32_t invokeId, uint8_t* packet);
  static bool ResponseFits(uint64_t length) { return kAdsResponsePacketHead + length <= kAdsMaxMessageBytes; }

  // The log message the server's texts go to; none at this layer.
  virtual AdsLogMessage* GetLogMessage() { return nullptr; }

  // The next invoke id of a local request; never 0.
  uint32_t NextInvokeId();
  uint32_t MinAdsWatchSize() const { return minAdsWatchSize_; }
  AdsHandleTable& PendingRequests() { return pendingRequests_; }
  AdsAddressModeTable& NotificationModes() { return notificationModes_; }

  // The symbol and datatype tables: the writes 0xF00D and 0xF01C go to
  // SymbolTables().ServeWrite, the read 0xF008 to SymbolTables().ServeRead.
  AdsSymbolTables& SymbolTables() { return symbolTables_; }
  const AdsSymbolTables& SymbolTables() const { return symbolTables_; }

 protected:
  static constexpr uint32_t kUploadInfoShortBytes = 8;
  static constexpr uint32_t kUploadInfoBytes = 24;
  static constexpr uint32_t kUploadInfoLongBytes = 64;
  static bool IsLocalTarget(const AmsAddr& target) { return AmsAddr::SameNetId(target, kLocalAmsAddr); }

  // In the order of the server's table of members.
  uint32_t staticSymbolCount_ = 0;
  uint8_t instanceByte_ = 0;
  uint32_t invalidatedDynamicCount_ = 0;
  uint32_t dynamicPoolRequestPending_ = 0;
  uint32_t busy_ = 0;
  uint32_t downloadState_ = 0;
  SymbolData* symbolData_ = nullptr;
  AdsListHead invalidatedDynamicHandles_;
  AdsHandleTable pendingRequests_;
  AdsSymbolTables symbolTables_;
  std::atomic<uint32_t> invokeCounter_{0};
  AdsAddressModeTable notificationModes_{4, 97};
  IBaseInterface* timeBaseProvider_ = nullptr;  // never obtained in this system
  uint32_t reserved_ = 0;
  uint32_t defaultNotificationMode_ = 0;
  SpinLock valueLock_;
  uint32_t nextNotificationHandle_ = 1;
  void* watchClientLists_ = nullptr;
  uint32_t watchClientListCount_ = 0;
  uint32_t baseCycleValue_ = 0;
  uint32_t minAdsWatchSize_ = kMinAdsWatchSize;
  uint32_t logSwitch_ = 0;
  uint8_t lockingSwitch_ = 0;
  uint32_t clientKey_ = 0xFFFFFFFF;
};

}  // namespace QbIoKyr
