// CAdsWatchServerR0: the ADS server proper. So far it carries the read
// indication, the read response and the requests the server sends to
// itself; the symbol and datatype tables, handles, notifications and the
// other commands join it here.
//
// A class that serves index groups of its own overrides OnAdsRead, answers
// its groups through AdsReadRes and hands every other group on to this
// class, which answers "service not supported".
//
// Local requests: LocalRead dispatches a read to the server's own read
// indication with kLocalAmsAddr as source; the response completes the
// pending record instead of going out. At most kLocalRequestCapacity local
// requests are pending at once. The pending table is guarded by a spin
// lock, so indications and responses may run in any context.
#pragma once

#include <atomic>
#include <cstdint>

#include "ads/AdsCodes.h"
#include "ads/AdsSymbolTables.h"
#include "framework/sync/SpinLock.h"
#include "framework/task/AmsAddr.h"

namespace QbIoKyr {

class CAdsWatchServerR0 {
 public:
  static constexpr uint32_t kLocalRequestCapacity = 10;

  CAdsWatchServerR0();
  virtual ~CAdsWatchServerR0();
  CAdsWatchServerR0(const CAdsWatchServerR0&) = delete;
  CAdsWatchServerR0& operator=(const CAdsWatchServerR0&) = delete;

  // The read indication: a read request from source. Every request gets
  // exactly one response through AdsReadRes.
  virtual void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length);

  // The read response: result, then length bytes of data (none with a
  // nonzero result). A response to kLocalAmsAddr completes the local request
  // of that invoke id; any other goes out through SendReadResponse. Answers
  // the ADS result of the delivery.
  uint32_t AdsReadRes(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                      const void* data);

  // A read of the server by itself: answers the response's result and gives
  // the answered length in *readLength (0 with a failing result). 0x708 when
  // kLocalRequestCapacity requests are already pending; 0x704 when the
  // indication sent no response.
  uint32_t LocalRead(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, void* data, uint32_t* readLength);

  // Completes the pending local request of invokeId: a failing result is
  // kept with length 0; a successful one whose length exceeds the room the
  // request gave answers 0x705 and changes nothing; else the data is copied.
  // 0x709 for an invoke id that is not pending.
  uint32_t CompleteLocalRequest(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);

  // The symbol and datatype tables: the writes 0xF00D and 0xF01C go to
  // SymbolTables().ServeWrite, the read 0xF008 is answered here.
  AdsSymbolTables& SymbolTables() { return symbolTables_; }
  const AdsSymbolTables& SymbolTables() const { return symbolTables_; }

 protected:
  // Sends a response to another address; without a transport the server
  // cannot, and answers "not supported".
  virtual uint32_t SendReadResponse(const AmsAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data);

 private:
  struct LocalRequest {
    bool pending;
    uint32_t invokeId;
    uint32_t result;
    uint32_t length;  // room before the answer, answered bytes after it
    void* data;
  };

  LocalRequest* FindPending(uint32_t invokeId);

  AdsSymbolTables symbolTables_;
  SpinLock localLock_;
  LocalRequest localRequests_[kLocalRequestCapacity] = {};
  std::atomic<uint32_t> invokeCounter_{0};
};

}  // namespace QbIoKyr
