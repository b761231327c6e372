// Dynamic pools and watch-client lists of CAdsWatchServerR0: entries by
// handle, the free list, pool growth through the router's memory service and
// the guarded answer to it, the pool return, and the per-task lists of watch
// clients with their statistics.
#include <cstdarg>
#include <cstring>

#include "ads/CAdsWatchServerR0.h"
#include "framework/module/MemoryWrappers.h"

namespace QbIoKyr {
namespace {

// An answer of exactly this size is read as the block's address in bytes 0 to 7 and its byte count
// in bytes 8 to 11; the remaining four bytes are not looked at.
constexpr uint32_t kPoolAnswerBytes = 16;
constexpr uint32_t kPoolRequestLength = 12;
// Headroom that lets the asynchronous growth finish before the pools run dry: with 1000 entries
// the request goes out once 900 are in use.
constexpr uint32_t kFreeEntriesBeforeGrowth = 100;

}  // namespace

// Drops the line when there is no log object or when logSwitch_ is nonzero, so a nonzero switch
// means silence.
void CAdsWatchServerR0::Log(uint32_t level, const char* format, ...) {
  AdsLogMessage* log = GetLogMessage();
  if (!log || logSwitch_ != 0) return;
  va_list args;
  va_start(args, format);
  FormatV(log, level, format, args);
  va_end(args);
}

// The low 23 bits of the handle are one running index over the pools laid end to end. With pools
// of 1000 and 4000 entries, index 1200 fails the first test, becomes 200 and names entry 200 of
// pool 1. The walk stops at the first empty pool, so pools have to be filled without gaps. The
// upper nine bits are masked off and not compared here.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::DynEntryByHandle(uint32_t handle, const SymbolData* data) {
  if (!data) return nullptr;
  uint32_t index = handle & 0x7FFFFF;
  for (uint32_t pool = 0; pool < kDynamicPools && data->poolCounts[pool] != 0; ++pool) {
    if (index < data->poolCounts[pool]) return data->poolEntries[pool][index];
    index -= data->poolCounts[pool];
  }
  return nullptr;
}

// A null data stands for the installed table. A miss is logged with the handle and the current
// entry total, then reported as null.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::AdsGetDynSymbolArrayEntry(uint32_t handle, SymbolData* data) {
  if (!data) data = symbolTables_.Installed();
  if (!data) return nullptr;
  AdsDynSymbolArrayEntry* entry = DynEntryByHandle(handle, data);
  if (!entry)
    Log(kAdsLogError, "CAdsWatchServerR0::AdsGetDynSymbolArrayEntry, Handle(0x%x), m_nDynSymbolPools(%d)\n", handle,
        int(data->nDynSymbolPools));
  return entry;
}

// Gives back the entry with the handle of wanted, or the head of the free list when wanted is
// null, and unlinks it if it is free. Neither refCnt nor the count of used entries changes here;
// the latter is the work of NoteDynEntryUse. Null means no table, an unknown handle or an empty
// free list.
AdsDynSymbolArrayEntry* CAdsWatchServerR0::TakeDynEntry(SymbolData* data, AdsDynSymbolArrayEntry* wanted) {
  if (!data) return nullptr;
  EnterPoolChange();
  AdsDynSymbolArrayEntry* entry = wanted ? DynEntryByHandle(wanted->handle, data) : data->freeHead;
  if (!entry) return nullptr;
  if (entry->refCnt != 0) {
    // In use: an invalidated entry leaves the server's list; one in its
    // symbol's tree stays there.
    if (!entry->pSym) symbolTables_.RemoveInvalidated(entry);
    return entry;
  }
  // An unlinked entry has no prev and is not the head. Without this test the unlinking below would
  // put its null next into freeHead and lose the whole list.
  if (!entry->prev && data->freeHead != entry) return entry;  // on no list
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    data->freeHead = entry->next;
  if (entry->next)
    entry->next->prev = entry->prev;
  else
    data->freeTail = entry->prev;
  // Cleared links are what the test above recognises when the same entry is taken again.
  entry->next = entry->prev = nullptr;
  return entry;
}

// Counts one more used entry and starts growth when the headroom is reached. The sum is formed in
// 64 bits so that it cannot wrap. The growth itself works on the installed table, whichever table
// was passed in.
void CAdsWatchServerR0::NoteDynEntryUse(SymbolData* data) {
  if (!data) return;
  ++data->nUsedDynSymbol;
  if (uint64_t(data->nUsedDynSymbol) + kFreeEntriesBeforeGrowth >= data->nDynSymbolPools) AdsIncreaseDynSymPool();
}

// First half of the growth: picks a size and asks the router's memory service for a block. The
// entries come into being later, in OnAdsReadCon. A pending request makes further calls return at
// once, so one request at most is outstanding.
void CAdsWatchServerR0::AdsIncreaseDynSymPool() {
  SymbolData* data = symbolTables_.Installed();
  if (dynamicPoolRequestPending_ || !data) return;
  // The search starts at slot 1, so slot 0 is never a target for growth. A slot counts as free
  // when it has neither a count nor a block.
  uint32_t slot = 1;
  while (slot < kDynamicPools && (data->poolCounts[slot] != 0 || data->poolBlocks[slot])) ++slot;
  if (slot == kDynamicPools) {
    Log(kAdsLogWarning, "CAdsWatchServerR0::AdsIncreaseDynSymPool no pool available");
    return;
  }
  const uint64_t total = data->nDynSymbolPools;
  if (total >= kMaxDynamicEntries) return;
  // Asking for four times the present total makes it five times as large: 1000 entries request
  // 4000 and end at 5000. The room left below kMaxDynamicEntries caps the request, and 64-bit
  // arithmetic keeps the product from wrapping first.
  const uint64_t wanted = 4 * total;
  const uint64_t room = kMaxDynamicEntries - total;
  const uint32_t n = uint32_t(wanted < room ? wanted : room);
  if (n == 0) return;
  Log(kAdsLogProgress, "CAdsWatchServerR0::AdsIncreaseDynSymPool Req nNewDynSymbols(%d)", int(n));
  // The flag and the byte count are set before the send, because an answer is matched against both
  // and may arrive before AdsReadReq returns.
  dynamicPoolRequestPending_ = 1;
  poolRequestBytes_ = n * kAdsPoolBytesPerEntry;
  if (AdsReadReq(kAmsRouterMemoryService, kAdsPoolInvokeId, kAdsGroupRouterMemory, poolRequestBytes_,
                 kPoolRequestLength) != kAdsOk) {
    // Nothing went out, so no answer comes: the next use asks again.
    dynamicPoolRequestPending_ = 0;
    poolRequestBytes_ = 0;
  }
}

// Second half of the growth: checks that the answer belongs to the pending request, then turns the
// block into free entries of a new pool. Answers with another invoke id go to the base class
// untouched.
void CAdsWatchServerR0::OnAdsReadCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* answer) {
  if (invokeId != kAdsPoolInvokeId) {
    CAdsDeviceBase::OnAdsReadCon(source, invokeId, result, length, answer);
    return;
  }
  const bool fromService = dynamicPoolRequestPending_ && AmsAddr::SameAddress(source, kAmsRouterMemoryService);
  uint64_t address = 0;
  uint32_t bytes = 0;
  if (length == kPoolAnswerBytes && answer) {
    std::memcpy(&address, answer, 8);
    std::memcpy(&bytes, static_cast<const uint8_t*>(answer) + 8, 4);
  }
  // The address is used as memory further down, so sender, result, length and byte count must all
  // agree with the request. A byte count other than the one requested would give a wrong number of
  // entries.
  const bool matching = fromService && result == kAdsOk && length == kPoolAnswerBytes && address != 0 &&
                        bytes == poolRequestBytes_ && bytes != 0;
  if (!matching) {
    Log(kAdsLogError, "CAdsWatchServerR0::AdsIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)", int(result),
        int(length));
    // The service refused the request it was sent: that is its answer,
    // and the next use asks again. Anything else is not the answer to the
    // request and changes nothing.
    if (fromService && result != kAdsOk) {
      dynamicPoolRequestPending_ = 0;
      poolRequestBytes_ = 0;
    }
    return;
  }
  Log(kAdsLogProgress, "CAdsWatchServerR0::AdsIncreaseDynSymPool Con");
  dynamicPoolRequestPending_ = 0;
  poolRequestBytes_ = 0;
  auto* block = reinterpret_cast<uint8_t*>(uintptr_t(address));
  SymbolData* data = symbolTables_.Installed();
  // The slot is looked for again, since the installed table may have changed between request and
  // answer. Without a table or a free slot the block goes straight back to the router.
  uint32_t slot = 1;
  while (data && slot < kDynamicPools && (data->poolCounts[slot] != 0 || data->poolBlocks[slot])) ++slot;
  if (!data || slot == kDynamicPools) {
    ReturnPoolBlock(block);
    return;
  }
  // The block holds the array of entries first and the array of pointers to them behind it, so
  // kAdsPoolBytesPerEntry has to cover one entry plus one pointer.
  const uint32_t entries = bytes / kAdsPoolBytesPerEntry;
  auto* pool = reinterpret_cast<AdsDynSymbolArrayEntry*>(block);
  auto** pointers = reinterpret_cast<AdsDynSymbolArrayEntry**>(block + uint64_t(entries) * sizeof(AdsDynSymbolArrayEntry));
  // A handle is the instance byte in bits 24 to 31, bit 23 set, and the running index below. With
  // instance byte 5 and 1000 existing entries the first new handle is 0x058003E8, which
  // DynEntryByHandle resolves to entry 0 of the new pool. This needs nDynSymbolPools to equal the
  // sum of the pool counts.
  const uint32_t top = (uint32_t(symbolTables_.InstanceByte()) << 24) | 0x800000u;
  for (uint32_t i = 0; i < entries; ++i) {
    AdsDynSymbolArrayEntry* entry = &pool[i];
    std::memset(entry, 0, sizeof *entry);
    entry->handle = top | (data->nDynSymbolPools + i);
    pointers[i] = entry;
    // New entries join at the tail while TakeDynEntry takes from the head, so older free entries
    // are used up first.
    entry->prev = data->freeTail;
    if (data->freeTail)
      data->freeTail->next = entry;
    else
      data->freeHead = entry;
    data->freeTail = entry;
  }
  data->poolBlocks[slot] = pool;
  data->poolEntries[slot] = pointers;
  // Set after the pointers, because DynEntryByHandle takes a nonzero count as the sign that
  // poolEntries of this slot can be read.
  data->poolCounts[slot] = entries;
  data->nDynSymbolPools += entries;
}

// Hands a block back by writing its address, as eight bytes of data, to the service that supplied
// it. A null block is ignored.
void CAdsWatchServerR0::ReturnPoolBlock(void* block) {
  if (!block) return;
  const uint64_t address = reinterpret_cast<uintptr_t>(block);
  // The block is the router's from here on, whether or not the write went
  // out: it is never touched again, a failed send only logged.
  const uint32_t result =
      AdsWriteReq(kAmsRouterMemoryService, kAdsPoolInvokeId, kAdsGroupRouterMemory, 0, sizeof address, &address);
  if (result != kAdsOk)
    Log(kAdsLogError, "CAdsWatchServerR0::FreeSymbolData, pool return failed! Result(0x%x)", unsigned(result));
}

// Plain function form of ReturnPoolBlock for the symbol tables; context must be the server that
// was registered with it.
void CAdsWatchServerR0::ReturnPoolBlockHook(void* context, void* block) {
  static_cast<CAdsWatchServerR0*>(context)->ReturnPoolBlock(block);
}

// --- watch-client lists ------------------------------------------------------

namespace {

// Frees the first count lists and then the array. Null slots are harmless, since deleting null
// does nothing, and a half-built array is cleaned up by passing the number of lists made so far.
void DestroyLists(CAdsWatchClientList** lists, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) delete lists[i];
  QbMemFreeWrapper(lists);
}

}  // namespace

// Makes one list per slot from 0 to taskIndexCount, so a count of 3 gives four lists. If lists
// exist already the call succeeds and changes nothing, not even the base cycle value.
uint32_t CAdsWatchServerR0::InitWatchClientLists(uint32_t baseCycleValue, uint32_t taskIndexCount) {
  AdsLockScope scope(watchClientsLock_);
  if (watchClientLists_) return kAdsOk;
  nextNotificationHandle_ = 1;
  const uint64_t slots = uint64_t(taskIndexCount) + 1;
  auto** lists = static_cast<CAdsWatchClientList**>(QbMemAllocateWrapper(slots * sizeof(CAdsWatchClientList*)));
  if (!lists) return kAdsErrorOutOfMemory;
  std::memset(lists, 0, slots * sizeof(CAdsWatchClientList*));
  for (uint64_t i = 0; i < slots; ++i) {
    lists[i] = new CAdsWatchClientList();
    if (!lists[i]) {
      // Nothing half made stays behind: a later call starts afresh.
      DestroyLists(lists, i);
      return kAdsErrorOutOfMemory;
    }
  }
  watchClientLists_ = lists;
  watchClientListCount_ = uint32_t(slots);
  baseCycleValue_ = baseCycleValue;
  return kAdsOk;
}

// Makes sure that slot exists. With four lists, slot 7 needs eight, so lists 4 to 7 are created.
// The old array stays in use until all allocations have succeeded, so a failure leaves the server
// as it was.
uint32_t CAdsWatchServerR0::GrowWatchClientLists(uint32_t slot) {
  AdsLockScope scope(watchClientsLock_);
  const uint64_t wanted = uint64_t(slot) + 1;
  if (watchClientListCount_ >= wanted) return kAdsOk;
  auto** lists = static_cast<CAdsWatchClientList**>(QbMemAllocateWrapper(wanted * sizeof(CAdsWatchClientList*)));
  if (!lists) return kAdsErrorOutOfMemory;
  std::memset(lists, 0, wanted * sizeof(CAdsWatchClientList*));
  for (uint64_t i = watchClientListCount_; i < wanted; ++i) {
    lists[i] = new CAdsWatchClientList();
    if (!lists[i]) {
      for (uint64_t k = watchClientListCount_; k < i; ++k) delete lists[k];
      QbMemFreeWrapper(lists);
      return kAdsErrorOutOfMemory;
    }
  }
  for (uint32_t i = 0; i < watchClientListCount_; ++i) lists[i] = watchClientLists_[i];
  // Frees the old array alone; the lists it pointed to live on in the new one.
  QbMemFreeWrapper(watchClientLists_);
  watchClientLists_ = lists;
  watchClientListCount_ = uint32_t(wanted);
  return kAdsOk;
}

// Destroys the client lists under their lock, then releases the installed table and forgets a
// pending pool request, so a late answer to it is no longer accepted. A null slot is reported as
// out of memory, but the teardown is completed all the same.
uint32_t CAdsWatchServerR0::ShutdownWatchClients() {
  uint32_t result = kAdsOk;
  {
    AdsLockScope scope(watchClientsLock_);
    nextNotificationHandle_ = 1;
    if (watchClientLists_) {
      for (uint32_t i = 0; i < watchClientListCount_; ++i)
        if (!watchClientLists_[i]) result = kAdsErrorOutOfMemory;
      DestroyLists(watchClientLists_, watchClientListCount_);
    }
    watchClientLists_ = nullptr;
    watchClientListCount_ = 0;
  }
  symbolTables_.FreeInstalled();
  dynamicPoolRequestPending_ = 0;
  poolRequestBytes_ = 0;
  return result;
}

bool CAdsWatchServerR0::AddWatchClient(uint32_t slot, CAdsWatchClient* client) {
  AdsLockScope scope(watchClientsLock_);
  CAdsWatchClientList* list = WatchClientList(slot);
  return list && client && list->Append(client);
}

// Looks in the given slot alone: a client that sits in another slot is not found and the result is
// false.
bool CAdsWatchServerR0::RemoveWatchClient(uint32_t slot, CAdsWatchClient* client) {
  AdsLockScope scope(watchClientsLock_);
  CAdsWatchClientList* list = WatchClientList(slot);
  if (!list) return false;
  const int32_t index = list->IndexOf(client);
  return index >= 0 && list->Erase(index);
}

uint32_t CAdsWatchServerR0::HasWatchClient(const AmsAddr& address) {
  AdsLockScope scope(watchClientsLock_);
  for (uint32_t i = 0; i < watchClientListCount_; ++i)
    if (watchClientLists_[i] && watchClientLists_[i]->Find(address, clientKey_)) return 1;
  return 0;
}

// The requested length picks the form: 4 bytes give the total of notifications, 8 add the number
// of clients, and other lengths ask for the whole table with 12 bytes per client.
void CAdsWatchServerR0::AnswerNotificationStatistics(const AmsAddr& source, uint32_t invokeId, uint32_t length) {
  uint8_t* packet = nullptr;
  uint32_t result = kAdsOk;
  uint32_t head[2] = {0, 0};
  {
    // The count and the copy under one hold: clients that come and go
    // meanwhile cannot make the table outgrow the check.
    AdsLockScope scope(watchClientsLock_);
    if (!watchClientLists_) {
      result = kAdsErrorNotificationsNotReady;
    } else {
      for (uint32_t i = 0; i < watchClientListCount_; ++i) {
        CAdsWatchClientList* list = watchClientLists_[i];
        if (!list) continue;
        for (int32_t k = 0; k < list->Count(); ++k)
          if (CAdsWatchClient* client = list->At(k)) {
            head[0] += client->NotificationCount();
            ++head[1];
          }
      }
      // Three clients need 8 + 36 = 44 bytes. A request for 40 is refused instead of being cut, as
      // a shortened table could not be told from a complete one.
      const uint64_t whole = 8 + 12ull * head[1];
      const uint32_t answered = length == 4 ? 4 : length == 8 ? 8 : uint32_t(whole);
      if (length != 4 && length != 8 && length < whole) {
        result = kAdsErrorInvalidSize;
      } else if (!(packet = AllocResponsePacket(answered, kAdsOk))) {
        result = kAdsErrorOutOfMemory;
      } else {
        uint8_t* out = packet + kAdsResponsePacketHead;
        std::memcpy(out, head, answered < 8 ? 4 : 8);
        if (answered > 8) {
          out += 8;
          uint32_t written = 0;
          for (uint32_t i = 0; i < watchClientListCount_ && written < head[1]; ++i) {
            CAdsWatchClientList* list = watchClientLists_[i];
            if (!list) continue;
            for (int32_t k = 0; k < list->Count() && written < head[1]; ++k) {
              CAdsWatchClient* client = list->At(k);
              if (!client) continue;
              // The low byte holds the slot and the upper 24 bits the notification count: slot 2
              // with 5 notifications gives 0x502. Slots above 255 show their low byte only.
              const uint32_t word = (i & 0xFF) | (client->NotificationCount() << 8);
              std::memcpy(out, &client->Address(), 8);
              std::memcpy(out + 8, &word, 4);
              out += 12;
              ++written;
            }
          }
        }
      }
    }
  }
  if (!packet) {
    AdsReadRes(source, invokeId, result, 0, nullptr);
    return;
  }
  // Sent after the lock is released; the call also frees the packet.
  SendResponsePacket(false, source, invokeId, packet);
}

}  // namespace QbIoKyr
