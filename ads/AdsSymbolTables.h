// AdsSymbolTables: the symbol-table side of the ADS server. It owns the
// installed SymbolData, the server's instance byte and static symbol count,
// builds new tables from downloaded bytes (AllocSymbolData, checking every
// entry before it indexes it), installs them (AdsSymbolDownload2), frees
// them, and answers the lookups and accessors of the installed table.
//
// The server object holds one of these and hands it the writes 0xF00D and
// 0xF01C and the read 0xF008; it runs them in its request context, one
// request at a time (the server's request lock). Lookups take no lock.
// Memory is the runtime allocator's, through the framework's wrappers;
// nothing here runs in the cycle.
//
// Messages go to the log hook the server installs (its ADS log), at the
// levels given with each text; without a hook they are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ads/AdsLogMessage.h"
#include "ads/AdsSymbolData.h"

namespace QbIoKyr {

inline constexpr uint32_t kAdsGroupSymbolDownload = 0xF00D;
inline constexpr uint32_t kAdsGroupNewSymbolData = 0xF01C;
inline constexpr uint32_t kAdsGroupSymbolInstance = 0xF008;

// Bounds a download must keep: dynamic entries over all pools, and static
// handle indices (bit 23 marks a dynamic handle).
inline constexpr uint32_t kMaxDynamicEntries = 0x800000;
inline constexpr uint32_t kMaxStaticHandles = 0x800000;

// Largest persistent table a download may ask for: the records carry a
// data area of every persistent symbol's size, which only the client's
// size fields bound.
inline constexpr uint64_t kMaxPersistentTableBytes = 0x4000000;

// Smallest entries: the headers with three empty texts.
inline constexpr uint32_t kMinSymbolEntry = 33;
inline constexpr uint32_t kMinDatatypeEntry = 45;

using AdsSymbolLogHook = void (*)(void* context, uint32_t level, const char* text);

// What the server adds to an install: in online-change mode, after the
// instance byte is settled, the carrying over of static and dynamic handles,
// linked handles, interface and pointer locations from the old table
// (moved: the server's invalidated entries of the old table, linked by
// next); after every install, whatever follows a full download.
class IAdsInstallHook {
 public:
  virtual void CarryOverOnlineChange(SymbolData* fresh, SymbolData* old, AdsDynSymbolArrayEntry* moved) = 0;
  virtual void Installed(SymbolData* fresh, bool fullDownload) = 0;
};
// Gives a pool block obtained from the router back to it.
using AdsPoolReturnHook = void (*)(void* context, void* block);

class AdsSymbolTables {
 public:
  AdsSymbolTables() = default;
  ~AdsSymbolTables();
  AdsSymbolTables(const AdsSymbolTables&) = delete;
  AdsSymbolTables& operator=(const AdsSymbolTables&) = delete;

  void SetLog(AdsSymbolLogHook hook, void* context);
  bool HasLog() const { return logHook_ != nullptr; }
  // Pools 1 to 7 of a freed table go back through this hook; without one
  // they are left to their owner.
  void SetPoolReturn(AdsPoolReturnHook hook, void* context);
  // The server's part of an install; without one an online change keeps
  // the static handles by name and the invalidated entries, nothing else.
  void SetInstallHook(IAdsInstallHook* hook) { installHook_ = hook; }

  // Builds a table from the header, header.symbolBytes bytes at symbols and
  // header.datatypeBytes bytes at datatypes (the caller guarantees that
  // many). Answers the new, not installed table, or none with *failure set:
  // 0x706 for data that do not hold what the header says or for counts
  // beyond the bounds above, 0x70A when memory cannot be had.
  SymbolData* AllocSymbolData(const SymbolDataHeader& header, const uint8_t* symbols, const uint8_t* datatypes,
                              uint32_t* failure = nullptr);

  // The six-word header form {symbols, symbol bytes, datatypes, datatype
  // bytes, dynamic entries, flags}, with an optional extension of
  // extensionLength bytes (read when at least 64).
  SymbolData* AllocSymbolDataShort(const uint32_t (&header)[6], const uint8_t* symbols, const uint8_t* datatypes,
                                   uint32_t extensionLength, const uint8_t* extension, uint32_t* failure = nullptr);

  // Installs *data; hands the previous table back through *data (none
  // without one), which the caller frees. Answers 0. A table in
  // online-change mode that replaces one keeps the handles (the instance
  // byte stays; 0 before any install becomes 1), any other install numbers
  // them anew with the next instance byte.
  uint32_t AdsSymbolDownload2(SymbolData** data);
  // Makes a table the installed one without installing it (no handles, no
  // installed flag): the empty table that a first block is merged into.
  void AdoptUninstalled(SymbolData* data) { installed_ = data; }

  // Static handles by name, in one walk of the two name-sorted indexes: an
  // old name keeps its handle, a new one takes the next static index
  // (the static count grows); pool 0 gets its handles.
  void AssignHandlesByName(SymbolData* fresh, const SymbolData* old);
  // The new names of fresh beside old, by the same walk.
  static uint32_t CountNewNames(const SymbolData* fresh, const SymbolData* old);
  // Makes the entry of old's handle in fresh an invalidated entry under that
  // handle (taken off the free list, old's count, no symbol, on the list);
  // false when fresh has no free entry of that handle.
  bool InvalidateUnder(SymbolData* fresh, const AdsDynSymbolArrayEntry& old);
  // The same for every entry of a list linked by next.
  void CarryInvalidated(SymbolData* fresh, AdsDynSymbolArrayEntry* list);
  // Builds the interface-pointer and pointer tables (and with
  // persistentTable the persistent table) of a table whose indexes exist.
  uint32_t BuildLocations(SymbolData* data, bool persistentTable) { return BuildLocationTables(data, persistentTable); }

  // Frees the installed table and forgets its invalidated entries; the
  // instance byte stays, so later handles still tell the tables apart.
  void FreeInstalled();

  // Frees a table that is not installed (none is ignored).
  void FreeSymbolData(SymbolData* data);

  // Write 0xF00D (24-byte header, symbol bytes, datatype bytes, extension)
  // and write 0xF01C (64-byte header form): the ADS answer.
  uint32_t WriteSymbolDownload(uint32_t length, const void* data);
  uint32_t WriteNewSymbolData(uint32_t length, const void* data);

  // Read 0xF008: the instance byte, 0x710 before any table exists.
  uint32_t ReadInstanceByte(uint8_t* out) const;

  // The server's dispatch hands these the groups of this class: true when
  // the group is one of them, with the ADS answer in *result (and for a
  // read the answered bytes in *answered, written to out).
  bool ServeWrite(uint32_t indexGroup, uint32_t length, const void* data, uint32_t* result);
  bool ServeRead(uint32_t indexGroup, uint32_t length, void* out, uint32_t* answered, uint32_t* result) const;

  // Lookups; a null table means the installed one.
  const uint8_t* FindDatatype(const char* name, const SymbolData* data = nullptr) const;
  const uint8_t* FindSymbol(const char* name, const SymbolData* data = nullptr, bool prefix = false) const;

  uint32_t IsSymbolDataInstalled() const;
  uint32_t SymbolCount(const SymbolData* data = nullptr) const;
  uint32_t DatatypeCount(const SymbolData* data = nullptr) const;
  uint32_t SymbolBytes(const SymbolData* data = nullptr) const;
  uint32_t DatatypeBytes(const SymbolData* data = nullptr) const;
  const uint8_t* SymbolBytesPointer(const SymbolData* data = nullptr) const;
  const uint8_t* DatatypeBytesPointer(const SymbolData* data = nullptr) const;

  SymbolData* Installed() const { return installed_; }
  uint8_t InstanceByte() const { return instance_; }
  uint32_t StaticSymbolCount() const { return staticSymbolCount_; }
  // Static handles handed out (rebinding numbers new symbols behind them).
  void SetStaticSymbolCount(uint32_t count) { staticSymbolCount_ = count; }
  uint32_t OnlineChangeCount() const { return onlineChangeCount_; }
  bool Busy() const { return busy_; }
  // Dynamic entries invalidated by online change (the server's count).
  uint32_t InvalidatedCount() const { return invalidatedCount_; }
  // Puts an entry whose symbol vanished on the list of invalidated entries /
  // takes it off (false when it is not on it).
  void AddInvalidated(AdsDynSymbolArrayEntry* entry);
  bool RemoveInvalidated(AdsDynSymbolArrayEntry* entry);

 private:
  void Log(uint32_t level, const char* text) const;
  void Fail(SymbolData* data, const char* text, uint32_t code, uint32_t* failure);
  static void ReleaseRaw(SymbolDataRaw* raw);
  uint32_t BuildDatatypeIndex(SymbolData* data);
  uint32_t BuildSymbolIndex(SymbolData* data);
  // The location tables of a table whose indexes are built: all three, or
  // (persistentTable false) the interface-pointer and pointer tables only.
  uint32_t BuildLocationTables(SymbolData* data, bool persistentTable);
  uint32_t InstallAndFree(SymbolData* data);
  const SymbolData* Table(const SymbolData* data) const { return data ? data : installed_; }

  AdsSymbolLogHook logHook_ = nullptr;
  void* logContext_ = nullptr;
  AdsPoolReturnHook poolReturn_ = nullptr;
  IAdsInstallHook* installHook_ = nullptr;
  void* poolReturnContext_ = nullptr;
  SymbolData* installed_ = nullptr;
  uint8_t instance_ = 0;
  uint32_t staticSymbolCount_ = 0;
  uint32_t onlineChangeCount_ = 0;
  bool busy_ = false;
  // The server's list of invalidated dynamic entries.
  AdsDynSymbolArrayEntry* invalidatedHead_ = nullptr;
  uint32_t invalidatedCount_ = 0;
};

}  // namespace QbIoKyr
