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
#include "ads/AdsDynEntryTree.h"
#include "ads/AdsHandleTable.h"
#include "ads/AdsHashPool.h"
#include "ads/AdsLogMessage.h"
#include "ads/AdsLock.h"
#include "ads/AdsMethodCall.h"
#include "ads/AdsSymbolTables.h"
#include "ads/CAdsDeviceBase.h"
#include "ads/CAdsWatchClientList.h"
#include "ads/CAdsWatchServerPersistent.h"
#include "framework/task/AmsAddr.h"

struct IPersistentDataStream;

namespace QbIoKyr {

struct SymbolData;
class IAdsJsonWriter;
class TypeNameSet;
struct AdsLocalRequest;  // CAdsWatchServerSum.h
struct AmsHeader;
class ByteStreamWriter;

// What a symbol handle names after the handle checks: a static symbol's
// record or a dynamic entry.
struct AdsHandleTarget {
  SymbolRecord* record = nullptr;
  AdsDynSymbolArrayEntry* entry = nullptr;
};

// The state of one step of a symbol path while it is parsed: the address
// of what the path names so far and of the symbol it starts at.
struct AdsParseContext {
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t baseOffset = 0;      // the symbol's index offset for groups of 0x100000 and above
  uint32_t offsetInSymbol = 0;  // the offset inside the symbol
  uint32_t symbolGroup = 0;     // of the symbol being parsed
  uint32_t symbolOffset = 0;
  bool bitValue = false;
};

// The router's memory service: dynamic pools are asked from it and given
// back to it.
inline constexpr AmsAddr kAmsRouterMemoryService{{127, 0, 0, 1, 1, 1}, 1};
inline constexpr uint32_t kAdsGroupRouterMemory = 4;
inline constexpr uint32_t kAdsPoolInvokeId = 0xFE0000;
inline constexpr uint32_t kAdsPoolBytesPerEntry = 160;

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

  // The index-group dispatch. A class that serves groups of its own answers
  // them first and hands every other group on; groups none of the layers
  // serve answer 0x701.
  void OnAdsRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                 uint32_t length) override;
  void OnAdsWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                  uint32_t length, const void* data) override;
  void OnAdsReadWrite(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                      uint32_t readLength, uint32_t writeLength, const void* data) override;
  // The answer of the router to a dynamic pool request (invoke id
  // 0xFE0000); every other confirmation goes to the device base.
  void OnAdsReadCon(const AmsAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                    const void* data) override;

  // --- handles and values -------------------------------------------------
  // The handle checks in their order: 0x710 without a table, 0x711 for
  // another instance byte; a dynamic handle whose entry is missing or not
  // in use 0x710, whose symbol vanished 0x722; a static index not below the
  // static symbol count 0x703, no record or entry 0x710.
  uint32_t CheckHandle(uint32_t handle, AdsHandleTarget* target) const;

  // A value by index group and offset: 0xF005 the value of the handle in
  // indexOffset, 0xF008 the instance byte, 0xF019 0x70E, any other 0x702.
  // *length is the room at out and becomes the bytes read.
  virtual uint32_t ReadByHandle(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* out);
  // A value written by handle (groups 0xF005 and 0xF018).
  virtual uint32_t WriteValueByHandle(uint32_t indexGroup, uint32_t handle, uint32_t length, const void* data);

  // The data address of an index group and offset: forwards to
  // AddressOfIndex. *length is the bytes wanted from there; flag 0x2 in
  // *flags forbids caching the answer.
  void* ResolveAddressHook(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags);
  // The hook a derived server overrides to make its own index groups
  // addressable; none here.
  virtual void* AddressOfIndex(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, uint32_t* flags);

  // Enter and leave around copies of symbol values that are not single
  // loads; empty here.
  virtual void EnterValueCopy() {}
  virtual void LeaveValueCopy() {}

  // Copies count bits from source bit sourceBit to destination bit
  // destinationBit; the destination's other bits keep their values. The
  // byte parts of both offsets are added to the pointers first.
  static void CopyBits(uint64_t count, void* destination, const void* source, uint64_t destinationBit,
                       uint64_t sourceBit);
  // Whether a path step may address indexGroup/indexOffset: stores group,
  // base and offset inside the symbol in the context; refused: group 0xF019.
  static bool CheckDerivedGroup(AdsParseContext& context, uint32_t indexGroup, uint32_t indexOffset);
  // Turns the context's byte address into the bit address of bitOffset;
  // refused: group 0xF019.
  static bool ToBitAddress(AdsParseContext& context, uint32_t bitOffset);

  // Gives a dynamic handle back (static handles need none): 0; 0x722
  // without a table, 0x703 for an entry that is missing or not in use.
  virtual uint32_t ReleaseDynamicHandle(uint32_t handle, SymbolData* data = nullptr);

  // --- symbol paths -------------------------------------------------------
  // The handle of a path (length bytes, NUL-terminated or not): a static
  // handle for a symbol's whole name, else the head of a chain of dynamic
  // entries (shared with an equal one unless noShare). 0 on failure, with
  // *result set where the failure has its own code (callers preset 0x710).
  // version -1: the current names; another: the names valid at that
  // symbol version (rename records).
  // With recycle (rebinding), the chain's entries take the handles of
  // recycle's chain in data.
  uint32_t GetHandleByName(const char* path, uint32_t length, uint32_t* result, SymbolData* data = nullptr,
                           uint32_t noShare = 0, int32_t version = -1, AdsDynSymbolArrayEntry* recycle = nullptr);
  // Binds a new table (not installed yet) to the installed one: its free
  // list, static handles by name (new names take the next index), its
  // first pool's handles, and every dynamic entry whose path text still
  // resolves, under its handle with its reference count (the old entry
  // marked 0x100); the others stay with their old symbol. Answers 0.
  // old: the table to bind to (none: the installed one).
  uint32_t RebindDynamicSymbols(SymbolData* fresh, SymbolData* old = nullptr);
  // The symbol whose name is the first length characters of name, at a
  // version (-1: binary search of the current names; else a scan that
  // takes rename records into account).
  const SymbolRecord* FindSymbolByName(const SymbolData* data, const char* name, size_t length,
                                       int32_t version = -1) const;
  // The sub-item of a type named by the first length characters of name
  // (at a version as above), with its position.
  const uint8_t* FindSubItemByName(const uint8_t* type, const char* name, size_t length, uint16_t* position,
                                   int32_t version = -1) const;
  // The address of the data a dynamic entry's chain names and the chain's
  // last entry: 0, 0x704 for a null pointer on the way, or 0 with no
  // address when the head has none.
  // *factor (when given) is the element count of the whole dimensions of an
  // array of any size on the way (1 otherwise).
  uint32_t ResolveEntryData(AdsDynSymbolArrayEntry& entry, uint8_t** address, const AdsDynSymbolArrayEntry** last,
                            uint64_t* factor = nullptr);
  // Copies size bytes of a value of datatype from source to destination,
  // member by member, leaving out properties, static members and whatever
  // is flagged not persistent (0x80000); a member or element that does not
  // lie whole inside size is left out too. Bit members go bit by bit.
  void CopyValueSkipping(const uint8_t* datatype, void* destination, const void* source, uint32_t size);
  // The same for a value snapshot: static members and members flagged not
  // persistent (0x80000) without pointer values (0x800000) are left out,
  // the bytes between copied members are copied too, and after each value
  // of a type with pointer values the pointer hook is asked with the copy.
  void CopyValueWithPointerHook(const uint8_t* datatype, uint32_t hookFlag, void* destination, const void* source,
                                uint32_t size);
  // Asked with a copied value of a type with pointer values; its answer is
  // not used. No PLC pointers exist in this system: 0x701.
  virtual uint32_t PointerValueHook(uint32_t, const uint8_t*, void*) { return kAdsErrorNotSupported; }
  // One device notification of one stamp with one sample: the first
  // notification method of the entry of entryHandle called with its
  // argument bytes, its answer (at most sampleCapacity bytes) the sample.
  // 0 sent; 1 not a notification-method entry, no address, a failed call
  // or send.
  uint32_t SendNoteMethodSample(const AmsAddr& target, uint32_t notificationHandle, uint32_t sampleCapacity,
                                uint64_t timeStamp, uint32_t entryHandle);
  // The backend that makes the method calls; none: this system's, which
  // answers 0x712 for every call.
  void SetMethodCallBackend(IMethodCallBackend* backend) { methodBackend_ = backend ? backend : &noMethods_; }
  // The instance after the entry's interface cast: unchanged without a cast
  // type; through the cast type's second method when its interface number
  // (u16 at byte 10 of the type) is set; else none (interfaces are not
  // asked for here).
  void* CastInstance(uint64_t context, const AdsDynSymbolArrayEntry& entry, void* instance);
  // A method or property handle on read-write: the call's answer into
  // out (*length bytes of room, answered: the bytes used).
  uint32_t ReadWriteInvoke(AdsDynSymbolArrayEntry& entry, uint32_t writeLength, const void* data, uint32_t* length,
                           void* out);
  // A method of a type by name (up to length characters); hide refuses
  // names beginning "__".
  const uint8_t* FindMethodByName(const DatatypeRecord& record, const char* name, size_t length, bool hide) const;
  // The block of notification methods with their argument bytes (hex
  // pairs), or none when an argument count differs from the method's input
  // size or no memory can be had. Freed with its entry.
  static AdsNoteMethodBlock* BuildNoteMethodBlock(const uint8_t* first, const char* firstHex, uint32_t firstPairs,
                                                  const uint8_t* second, const char* secondHex,
                                                  uint32_t secondPairs);
  // Whether methods of an index group may be called without the copy
  // enter/leave pair; none here.
  virtual bool AllowsUnlockedCalls(uint32_t) const { return false; }
  // Groups whose index offsets are bit addresses.
  static bool IsBitAddressedGroup(uint32_t group, uint32_t offset);
  // The datatype of a name, following aliases of the same size; a type
  // name through its alias chain until it starts with prefix (false when it
  // never does, at most 64 steps).
  const DatatypeRecord* FindDataTypeByName(const char* name, const SymbolData* data, bool followAliases) const;
  bool ResolveTypeAlias(const SymbolData* data, const char* prefix, const char** typeName) const;

  // The canonical path text of a dynamic entry's chain into buffer (cut to
  // bufferSize): its length, 0 when no text can be made.
  uint32_t AdsGetSymbolName(const AdsDynSymbolArrayEntry& head, char* buffer, uint32_t bufferSize,
                            const SymbolData* data = nullptr) const;
  // The member path (".a[2].x") of size bytes at offset inside a type,
  // stopping at stop (exact: the last step must be exactly size bytes):
  // its length, 0 when none can be written.
  uint32_t GetMemberPathInType(const uint8_t* type, uint32_t offset, uint32_t size, const uint8_t* stop, char* buffer,
                               uint32_t bufferSize, const SymbolData* data = nullptr, bool exact = false) const;
  // The path of size bytes at an address (index group 0: any group).
  uint32_t GetSymbolNameByAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, char* buffer,
                                  uint32_t bufferSize, const SymbolData* data = nullptr) const;
  // Value leaves of a type (elements times leaves, members summed; 0 for
  // types kept out of persistence); a type walk of at most 64 levels.
  uint32_t CountValueLeaves(const uint8_t* type, const SymbolData* data = nullptr, uint32_t depth = 0) const;
  // The names of a type and of every datatype it uses (members, elements,
  // pointer and reference targets, recursively), sorted, NUL-terminated one
  // after the other and a closing NUL: *count names, *length bytes (needed
  // or written). 0x710 without a table or for an unknown type, 0x705 for a
  // short buffer; an empty name answers 0 with nothing written. The mode
  // is the JSON writer's and selects nothing here yet.
  uint32_t GetTypeDependencyNames(const char* typeName, uint32_t mode, uint32_t* count, uint32_t* length,
                                  char* buffer) const;
  // The first structured type (or base, array or enum type) along the
  // alias chain of a name.
  const DatatypeRecord* ResolveStructuredType(const char* name, const SymbolData* data = nullptr) const;

  // --- JSON: values, attributes, descriptions, the request channel --------
  // (CAdsWatchServerJson.cpp, CAdsJsonHandler.cpp.) All of it runs in the
  // request context.
  friend class CAdsJsonHandler;
  // The value of size bytes of datatype typeName at data into writer:
  // 0x70B without writer, 0x70C for an unknown type, 0x717 for a size that
  // is not the type's, 0x706 when the value cannot be written (the last
  // three write null).
  uint32_t ValueJson(IAdsJsonWriter* writer, const char* typeName, uint32_t size, const void* data);
  // The same as a text: *textSize is the room and becomes the length + 1.
  uint32_t ValueJsonText(const char* typeName, uint32_t size, const void* data, uint32_t* textSize, char* text);
  // The attributes named in filter ("a|b") of a type and of every item
  // below it, keyed by item path: 0x70B without writer, 0x70C for an
  // unknown type, 0x706 for a path longer than 255 bytes.
  uint32_t AttributesJson(IAdsJsonWriter* writer, const char* typeName, const char* filter);
  uint32_t AttributesJsonText(const char* typeName, const char* filter, uint32_t* textSize, char* text);
  // Adds the names (with their entries) of the table datatypes type uses
  // through its base type and sub-items, recursively; with all also those
  // that are elementary. True when type has a base type or sub-items.
  // At most 64 type steps deep (a cyclic table answers false there).
  bool CollectUsedDatatypes(const SymbolData* data, bool all, TypeNameSet& set, const uint8_t* type,
                            uint32_t depth = 0) const;
  static void FreeNameSet(TypeNameSet& set);
  // The datatype description object of a DatatypeEntry; never fails.
  bool DescribeDatatype(const uint8_t* type, IAdsJsonWriter& writer) const;
  // The JSON value of a memory range by ADS type id and datatype (none:
  // by the type id alone), read only inside size bytes. objectMode: the
  // value text of ValueJson (REAL32 with 8 digits, type id 0 null); else
  // the request channel's (REAL32 widened, properties null). False for a
  // value that cannot be written (a null reference, a cyclic type, a
  // width beyond size); *steps counts type steps (at most 64).
  bool WriteValueJson(IAdsJsonWriter& writer, uint32_t typeId, const uint8_t* type, uint32_t size,
                      const uint8_t* address, bool objectMode, uint32_t* steps);
  // Stores a JSON text into size bytes of a value of typeName: 0 (also,
  // changing nothing, for an unknown type or another size), 0x700 for a
  // text that is not one value of the type's form, 0x70A without memory.
  uint32_t SetValueFromJson(const char* typeName, uint32_t size, void* value, const char* json);
  // The JSON request channel (read-write of group 0xF070): sends the reply
  // and answers 0, else answers the code the dispatch sends.
  uint32_t JsonRequestChannel(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t readLength, uint32_t writeLength, const void* data);
  // The channel's handler over a NUL-terminated text left unchanged: the
  // reply into buffer (*size the room, answered the length; none: only the
  // length). 0x700 unreadable, 0x705 short buffer.
  uint32_t JsonReemit(const char* text, uint32_t* size, char* buffer);
  // A JSON member key: rest (".name" and what may follow it, NUL-ended)
  // resolved by the path parser against typeName as behind a reference
  // (group 0xF016, offset 0), the entries made given back at once. True
  // with the offset inside the enclosing value (*bit the bit position of a
  // bit member, else 0xFFFFFFFF), size and datatype; false for an unknown
  // member and for a path through a pointer, reference or call.
  bool LookupMemberPath(SymbolRecord* symbol, const char* typeName, const char* rest, uint32_t* offset,
                        uint32_t* size, const uint8_t** type, uint32_t* bit);
  // The time of "timestamp" replies, 100 ns since 1601; 0 (null) here.
  virtual uint64_t JsonTimeHook() { return 0; }

  // --- server state image and value snapshot dump (CAdsWatchServerState.cpp)
  // Each mode works over (in/out remaining length, in/out cursor): 0;
  // 0x98110705 when the remaining length is short for the next field;
  // 0x98110706 when a verified or read-back field does not fit.
  uint32_t StateImageSize(uint32_t* length);                                          // adds the size
  uint32_t StateImageWrite(uint32_t* remaining, uint8_t** cursor);
  uint32_t StateImageJson(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer);  // cursor only advances
  uint32_t StateImageVerify(uint32_t* remaining, uint8_t** cursor);
  uint32_t StateImageRead(uint32_t* remaining, uint8_t** cursor);
  // Every symbol's value (without extended flag 0x2) into the cursor, and
  // with a writer the dump of where each one lies.
  uint32_t SnapshotWithDump(uint32_t* remaining, uint8_t** cursor, IAdsJsonWriter* writer, SymbolData* data);

 protected:
  // The walk of the running state that the modes share, and the read-back
  // of the watch clients.
  struct StateImageCursor;
  uint32_t WalkStateImage(StateImageCursor& image);
  uint32_t ReadStateClients(uint32_t* remaining, uint8_t** cursor);

 public:
  // --- persistent values (CAdsWatchServerPersistent.cpp) -------------------
  // Fills the value of every value record of the installed table's
  // persistent table from its symbol's data (zeros where it has no
  // address): mode 1 entirely inside enter/leave, mode 2 values of 1, 2 and
  // 4 bytes as single stores and longer ones each inside an enter/leave
  // pair, mode 0 plain copies; whenever the locking switch is set the whole
  // run is inside enter/leave as well. A nonzero mode needs the context and
  // both functions (else 0x70E); 0x710 without a table, 0x70A without
  // memory for the addresses.
  uint32_t SavePersistentTable(uint32_t mode, void* lockContext, AdsPersistentLockFn enter,
                               AdsPersistentLockFn leave);
  // Writes the values of the installed table's own persistent table back
  // into the symbols (records initialised on reset, 0x2000, and the records
  // below them left out), with the log switch raised. Answers 0.
  uint32_t RestorePersistentTable();
  // The persistent table (u32 records, u32 bytes, the records) and the
  // datatypes a restore needs to map values whose types changed (u32
  // count, u32 bytes, the entries: the persistent ones, or all of them when
  // none is marked persistent but the table has records); two u32 0
  // without a table. data none: the installed table.
  void WritePersistentTable(ByteStreamWriter& writer, const SymbolData* data = nullptr) const;
  void WritePersistentDatatypes(ByteStreamWriter& writer, const SymbolData* data = nullptr) const;
  // A datatype table read from a stream (u32 count, u32 bytes, the entries
  // through the stream's byte source) into a new SymbolData holding only
  // the datatypes, indexed in stream order; freed with
  // SymbolTables().FreeSymbolData. False, with nothing kept, for a stream
  // without source, short data or an entry that does not check.
  bool DatatypeTableFromStream(IPersistentDataStream* stream, SymbolData** out);
  // Restores the records of a persistent-data stream into the installed
  // table by name, oldTypes (a table from DatatypeTableFromStream, or none)
  // mapping values whose type changed; reports at most two lines at level
  // 18 and answers 0 with *restoreState 1 (every persistent record of the
  // table restored), 2 (some) or 0.
  uint32_t RestorePersistentData(IPersistentDataStream* stream, uint8_t* restoreState,
                                 const SymbolData* oldTypes = nullptr);
  // Restores one record of length bytes: depth 0 by symbol name, deeper
  // records by the path of their parents in the work area (*depth is the
  // deepest depth whose path the work area holds, kRestoreNoPath for none;
  // *symbol the symbol of the last depth-0 record). 0 restored (also a
  // structural record), 1 partly restored, or one of the kRestore codes.
  uint32_t RestorePersistentRecord(const uint8_t* record, uint32_t length, SymbolRecord** symbol, uint32_t* depth,
                                   AdsRestoreWorkArea* work, const SymbolData* oldTypes);
  // Restores the old data (oldBytes bytes) of the old type with this GUID
  // member by member and element by element under the work area's path;
  // answers the value leaves written. *stopped is set when a member or
  // element lay beyond the old data (the walk ends there).
  uint32_t RestoreByOldType(AdsRestoreWorkArea& work, const uint8_t guid[16], const uint8_t* oldData,
                            uint32_t oldBytes, const SymbolData* oldTypes, bool* stopped);
  // Copies every symbol's value (symbols with extended flag 0x2 left out)
  // to *cursor, each taking its size, with the pointer hook: 0, or
  // 0x98110705 when a value no longer fits *length; cursor and length
  // advance. A symbol without address is zeros.
  uint32_t SnapshotSymbolValues(uint32_t* length, uint8_t** cursor, uint32_t hookFlag = 0);

  // --- dynamic pools ------------------------------------------------------
  // The entry of a dynamic handle's index in the pools of data (none: the
  // installed table); none, with a log, beyond the pools.
  AdsDynSymbolArrayEntry* AdsGetDynSymbolArrayEntry(uint32_t handle, SymbolData* data = nullptr);
  // The same walk without a log; none for no table.
  static AdsDynSymbolArrayEntry* DynEntryByHandle(uint32_t handle, const SymbolData* data);
  // Takes an entry from its list: the entry of entry's handle, or without
  // one the first free entry. None when there is none.
  AdsDynSymbolArrayEntry* TakeDynEntry(SymbolData* data, AdsDynSymbolArrayEntry* entry = nullptr);
  // Counts one more entry in use and asks for a pool when fewer than 100
  // entries are left.
  void NoteDynEntryUse(SymbolData* data);
  // Called before an entry is taken from the pools: a layer that lets
  // requests that leave the notification run alone be handled beside it
  // takes the run's lock here, for the rest of the request.
  virtual void EnterPoolChange() {}
  // Watches that hold a dynamic entry (and give it back to the pools when
  // they go); counted under whatever serialises adds against the run.
  uint32_t WatchEntryHolds() const { return watchEntryHolds_; }
  void CountWatchEntryHold(bool taken) { taken ? ++watchEntryHolds_ : --watchEntryHolds_; }
  // Asks the router for one more pool (none while one is asked for).
  virtual void AdsIncreaseDynSymPool();
  bool PoolRequestPending() const { return dynamicPoolRequestPending_ != 0; }

  // --- watch-client lists -------------------------------------------------
  // Makes the lists of taskIndexCount task indices (slot 0 unused, slot k
  // for task index k - 1): 0, or 0x70A with nothing made.
  virtual uint32_t InitWatchClientLists(uint32_t baseCycleValue, uint32_t taskIndexCount);
  // Makes room for the list of slot: 0, or 0x70A with the old lists kept.
  virtual uint32_t GrowWatchClientLists(uint32_t slot);
  // Destroys the lists and frees the installed table: 0, or 0x70A when a
  // slot was empty.
  virtual uint32_t ShutdownWatchClients();
  // Appends a client to the list of slot / removes it (false when the slot
  // or the client is not there); under the lists' lock.
  bool AddWatchClient(uint32_t slot, CAdsWatchClient* client);
  bool RemoveWatchClient(uint32_t slot, CAdsWatchClient* client);
  bool HasWatchClientLists() const { return watchClientLists_ != nullptr; }
  uint32_t WatchClientListCount() const { return watchClientListCount_; }
  CAdsWatchClientList* WatchClientList(uint32_t slot) const {
    return watchClientLists_ && slot < watchClientListCount_ ? watchClientLists_[slot] : nullptr;
  }
  uint32_t BaseCycleValue() const { return baseCycleValue_; }
  uint32_t ClientKey() const { return clientKey_; }

  // --- device notifications (CAdsWatchServerNotify.cpp) --------------------
  // Add and delete requests (and the sub-requests of the sum commands, whose
  // sender is the marker NetId 255.255.0.0.0.0): answered through the add
  // and delete responses.
  void OnAdsAddDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, const AdsNotificationAttrib& attributes) override;
  void OnAdsDelDeviceNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle) override;
  // The back-off of a client whose device notification was refused: error
  // 0x502 stretches the delay of the watch that asked for the send (a
  // factor above 1000 removes the client), any other error removes it.
  void OnAdsDeviceNotificationCon(const AmsAddr& source, uint32_t invokeId, uint32_t errorCode, uint32_t reserved,
                                  const void* data) override;
  // One watch more for the client of source in the slot of its mode:
  // *handle the drawn handle (0 when none was drawn), the ADS result.
  virtual uint32_t AddNotification(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, const AdsNotificationAttrib& attributes, uint32_t* handle,
                                   uint32_t dynEntryHandle);
  // Removes the watch of handle of the client of source (and the client
  // with its last watch): 0, 0x714 when the client has no such watch.
  virtual uint32_t DeleteNotification(const AmsAddr& source, uint32_t invokeId, uint32_t handle);
  // One notification run over the clients of task index taskIndex (time 0:
  // the current system time): 0, 0x708 while the tables change, 0x70B for
  // a task index beyond the lists, 0x718 without lists. Runs in the cycle
  // under the notification lock the cycle tried; allocates only the fresh
  // note buffer after each packet sent.
  uint32_t RunNotificationCycle(uint64_t time, uint32_t taskIndex);
  // After a full download (the install's hook calls it) the clients of
  // task index 0 send what they collected at once, sampled at the current
  // time, so they see the change without waiting for a maximum delay.
  // Nothing while the tables are busy.
  void FlushClientsAfterDownload();
  // The runtime's system time (100 ns), the send of a finished packet (the
  // router takes it; freed when it cannot be sent) and the server's own
  // AMS address: the port layer serves them; here the system time, a
  // refused send and the zero address.
  virtual void GetSystemTime(uint64_t* time);
  virtual uint32_t SendAmsPacket(AmsHeader* message);
  virtual AmsAddr* GetAmsAddress(AmsAddr* out);
  // Memory of a note buffer: an AMS message the router takes when it is
  // sent (the port layer's message memory; here AllocPacket).
  virtual void* AllocNotePacket(uint32_t size) { return AllocPacket(size); }
  virtual void FreeNotePacket(void* packet) { FreePacket(packet); }
  uint32_t NextNotificationHandle() const { return nextNotificationHandle_; }
  // The largest payload of a note buffer: one message of the front's frame
  // cap.
  static constexpr uint64_t kMaxWatchSize = kAdsMaxMessageBytes - 61;

  // --- information ----------------------------------------------------------
  // Type GUID, size, index group and offset of a handle: 0x709 for handle 0
  // or no GUID buffer, else the handle checks' codes.
  uint32_t GetHandleInfo(uint32_t handle, uint8_t guid[16], uint32_t* size, uint32_t* indexGroup,
                         uint32_t* indexOffset, bool stopAtF016 = false);
  // The datatype of size bytes at an address (index group 0: any group).
  const uint8_t* DatatypeAtAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                   const SymbolData* data = nullptr) const;
  // Its name into buffer: 0x70C when none, 0x705 when buffer is not longer
  // than the name.
  uint32_t TypeNameAtAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, char* buffer,
                             uint32_t bufferLength, const SymbolData* data = nullptr) const;
  // Sum of the data sizes (entryLengths false) or entry lengths of every
  // symbol without extended flag 0x2.
  uint64_t SymbolSizeSum(bool entryLengths, const SymbolData* data = nullptr) const;
  // The MD5 digest of the upload digest block: 0, 0x80004005 without a
  // table, 0x9811070A without memory.
  uint32_t UploadDigest(uint8_t digest[16], const SymbolData* data = nullptr) const;
  // The upload digest block itself (bytes: its size); none without a table.
  static uint32_t UploadDigestBlockSize(const SymbolData* data);
  static void BuildUploadDigestBlock(const SymbolData* data, uint8_t* block);
  // Symbol description by path (a static symbol's stored entry, an entry
  // built for a dynamic path (0x70E behind a dereference); an empty path all
  // raw symbol bytes), datatype description by name, type name of
  // a symbol path, index group/offset/size of a handle. *length is the room
  // and becomes the bytes needed or written; 0x705 when short.
  uint32_t SymbolDescription(const char* path, uint32_t* length, void* buffer, SymbolData* data = nullptr);
  uint32_t DatatypeDescription(const char* name, uint32_t* length, void* buffer,
                               const SymbolData* data = nullptr) const;
  uint32_t SymbolTypeNameOf(const char* path, uint32_t* length, char* buffer, const SymbolData* data = nullptr) const;
  uint32_t HandleLocation(uint32_t handle, uint32_t* indexGroup, uint32_t* indexOffset, uint32_t* size);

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

  // The address requests of group 0xF012 may come from: the server's own
  // NetId (the port layer knows it) and the server itself.
  virtual bool IsOwnNetId(const AmsAddr& source) const { return IsLocalTarget(source); }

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

  // --- local requests and the sum reads (CAdsWatchServerSum.cpp) ----------
  // Sets record to {0x704, capacity, data} and hands request to the
  // server's own indication with kLocalAmsAddr as source and invokeId,
  // under which record must be pending; its response completes the record.
  // Answers the record's result (0x704 when no response came).
  uint32_t DispatchLocalRequest(uint32_t invokeId, const AdsLocalRequest& request, LocalRequestRecord& record,
                                uint32_t capacity, void* data);
  // One local request under a new invoke id, pending for its call and
  // acting for client (none: null): 0x708 when every pending node is taken,
  // else DispatchLocalRequest's answer; *answered (when given) the record's
  // length on success (an added notification's handle), else 0.
  uint32_t LocalRequest(const AdsLocalRequest& request, uint32_t capacity, void* data, uint32_t* answered,
                        const AmsAddr* client = nullptr);
  // The sum reads 0xF080 and 0xF083: every sub-read by index group and
  // offset through ReadByHandle, answered in one response packet.
  void AnswerSumRead(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                     uint32_t readLength, uint32_t writeLength, const void* data);

  // Completes the pending local request of invokeId: a failing result is
  // kept with length 0; a successful one whose length exceeds the room the
  // request gave answers 0x705 and changes nothing; else the data is
  // copied (data already in the record's buffer, as a read answered in
  // place gives, stays where it is).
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

  // --- online change, blocks, snapshots (CAdsWatchServerOnlineChange.cpp) ---
  // Installs *data in place of the installed table (online-change mode:
  // handles kept, dynamic entries carried or invalidated); the old table
  // comes back through *data for the caller to free. Answers 0.
  uint32_t AdsSymbolDownload2(SymbolData** data) { return symbolTables_.AdsSymbolDownload2(data); }
  // A new table of the installed one's symbols and datatypes and its merged
  // blocks, without remove and with add (either none), installed by online
  // change. 0; 0x98110718 without a table, 0x9811070C when remove is not
  // merged, 0x80004005 when the merge fails (a message) or no memory can be
  // had: the installed table is then unchanged.
  virtual uint32_t PerformSymbolOnlineChange(const void* add, const void* remove);
  // The owner's blocks: add (the first into an empty table of 2048 dynamic
  // entries), remove, replace in one change.
  virtual uint32_t AddSymbolBlock(const void* block);
  uint32_t RemoveSymbolBlock(const void* block);
  uint32_t ReplaceSymbolBlock(const void* oldBlock, const void* newBlock);
  // The value behind a location: its path text, resolved in data (none: the
  // installed table) and read through the address hook into *value (up to 8
  // bytes, 0 when the hook has no address). Answers 0.
  uint32_t ReadValueBehindAddress(SymbolData* data, uint32_t indexGroup, uint32_t indexOffset, uint32_t size,
                                  uint64_t* value);
  // The values of every symbol (not flagged out of snapshots) in index
  // order into *cursor, *remaining bytes of room; both advance by the bytes
  // used. fixUp: pointer values go to the per-pointer hook. 0, 0x98110705
  // short, 0x98110706 a fix-up symbol not 8 bytes long, a read error in the
  // 0x9811xxxx form.
  uint32_t SnapshotSymbolValues(uint32_t* remaining, uint8_t** cursor, bool fixUp, SymbolData* data = nullptr);
  // Compares the current values with a snapshot: 0, 0x98110705 short,
  // 0x98110706 (logged) at the first difference.
  uint32_t AdsCompareSymbolsData(uint32_t* remaining, const uint8_t** cursor, SymbolData* data = nullptr);
  // The count and bytes of the symbol (datatypes false) or datatype table
  // an upload sends: the raw table's and every merged block's, or for a
  // datatype index that online change rebuilt the index's. True when the
  // upload is the raw bytes as downloaded.
  bool UploadTotals(bool datatypes, const SymbolData* data, uint32_t* count, uint32_t* bytes) const;
  // Frees the installed table and forgets its static handles and
  // invalidated entries.
  virtual void ResetSymbolTable();
  // Releases the interface pointer at every interface-pointer location of
  // the installed table (clear: the location is zeroed after).
  uint32_t ReleaseInterfacePointers(bool clear);
  // The per-pointer hook at every pointer of an array, a structure or the
  // pointer members of a value of a type at address; the first error
  // (0x9811xxxx form) ends the walk.
  uint32_t HookArrayPointers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth = 0);
  uint32_t HookStructPointers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth = 0);
  uint32_t HookPointerMembers(const uint8_t* type, uint8_t* address, uint32_t mode, uint32_t depth = 0);
  // The interface pointer at a location gains (addRef) or loses a
  // reference.
  virtual void ReferenceInterfaceAt(void* location, bool addRef);
  // Called once after each full download has been installed. The clients
  // of task index 0 send their collected notifications at once with the
  // current time (FlushClientsAfterDownload).
  virtual void SendNotificationsAfterDownload() { FlushClientsAfterDownload(); }

  // The symbol and datatype tables: the writes 0xF00D and 0xF01C go to
  // SymbolTables().ServeWrite, the read 0xF008 to SymbolTables().ServeRead.
  AdsSymbolTables& SymbolTables() { return symbolTables_; }
  const AdsSymbolTables& SymbolTables() const { return symbolTables_; }

 protected:
  static constexpr uint32_t kUploadInfoShortBytes = 8;
  static constexpr uint32_t kUploadInfoBytes = 24;
  static constexpr uint32_t kUploadInfoLongBytes = 64;
  static bool IsLocalTarget(const AmsAddr& target) { return AmsAddr::SameNetId(target, kLocalAmsAddr); }

  struct ParseContext;
  struct PathText {
    void* text;
  };
  bool AppendMemberPathTo(PathText& out, const uint8_t* type, uint64_t offset, uint64_t size, const uint8_t* stop,
                          bool exact, uint64_t itemIndex, uint64_t itemCount, bool bitMode,
                          const SymbolData* data) const;
  AdsDynSymbolArrayEntry* AdsParseSymbol(ParseContext& context, SymbolRecord* symbol, const char* typeName,
                                         uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* ReferenceStep(ParseContext& context, SymbolRecord* symbol, const char* typeName,
                                        const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* PointerStep(ParseContext& context, SymbolRecord* symbol, const char* typeName,
                                      const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* ArrayStep(ParseContext& context, SymbolRecord* symbol, const DatatypeRecord& type,
                                    uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* AnySizeArrayStep(ParseContext& context, SymbolRecord* symbol, const DatatypeRecord& type,
                                           uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* MemberStep(ParseContext& context, SymbolRecord* symbol, const DatatypeRecord& type,
                                     uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset);
  AdsDynSymbolArrayEntry* NewParseEntry(ParseContext& context, SymbolRecord* symbol, uint32_t group,
                                        uint32_t offset, const char* failure);
  const char* TakeCast(ParseContext& context, const char*& text, const char* otherwise);
  const DatatypeRecord* TakeInterfaceCast(ParseContext& context, const char*& text, uint32_t itemFlags,
                                          bool* refused);
  AdsDynSymbolArrayEntry* MethodStep(ParseContext& context, SymbolRecord* symbol, const char* typeName,
                                     uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset,
                                     bool member);
  AdsDynSymbolArrayEntry* PropertyStep(ParseContext& context, SymbolRecord* symbol, const char* typeName,
                                       uint32_t itemFlags, const char* rest, uint32_t group, uint32_t offset,
                                       bool member);
  bool BitAddress(ParseContext& context, uint32_t* group, uint64_t* offset);
  void ReleaseChain(ParseContext& context, AdsDynSymbolArrayEntry* head);
  void ParseFail(ParseContext& context, uint32_t code, const char* message, const char* argument);
  // The groups by path: handle (0xF003), value (0xF004), location (0xF007),
  // entry (0xF009) and description (0xF0A0).
  void AnswerByPath(const AmsAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t readLength,
                    uint32_t writeLength, const void* data);

  void AnswerDynamicEntry(const AmsAddr& source, uint32_t invokeId, const AdsDynSymbolArrayEntry& entry,
                          uint32_t readLength);
  // The symbol entry of a dynamic entry under name into out when room
  // holds it; answers the bytes it takes.
  uint32_t BuildDynamicSymbolEntry(const AdsDynSymbolArrayEntry& entry, const char* name, size_t nameLength,
                                   uint8_t* out, uint32_t room) const;

  // The notification-mode group: read and write answers.
  uint32_t ReadNotificationMode(const AmsAddr& source, uint32_t indexOffset, uint32_t length, uint8_t* out,
                                uint32_t* answered);
  uint32_t WriteNotificationMode(const AmsAddr& source, uint32_t indexOffset, uint32_t length);
  // The time-base provider: none in this system.
  virtual uint32_t AcquireTimeBaseProvider(IBaseInterface** provider);
  // Notification statistics (group 0xF091) into a response.
  void AnswerNotificationStatistics(const AmsAddr& source, uint32_t invokeId, uint32_t length);
  uint32_t HasWatchClient(const AmsAddr& address);
  // Read group 0xF005 and 0xF012, write 0xF005/0xF018, 0xF006 and 0xF01E.
  // A local request's pending record is answered in place, without a
  // message (static values; dynamic ones of up to 64 bytes).
  void AnswerValueRead(const AmsAddr& source, uint32_t invokeId, uint32_t handle, uint32_t length,
                       bool readWrite = false);
  uint32_t ReadSymbolAddress(uint32_t handle, uint64_t* address);
  uint32_t WriteReleaseHandle(uint32_t indexOffset, uint32_t length, const void* data);
  uint32_t WriteReferenceTarget(uint32_t indexOffset, uint32_t length, const void* data);
  void AnswerDatatypeByName(const AmsAddr& source, uint32_t invokeId, uint32_t readLength, uint32_t writeLength,
                            const void* data);
  // The data address of a static symbol (cached, else through the hook and
  // cached unless the hook forbids it); none when it has none.
  void* StaticAddress(SymbolRecord& record, uint32_t bytes);
  // The value of a static symbol or dynamic entry at its address, with the
  // width rule and the value lock for bits; bitPosition (0-7) is the bit of
  // a bit value in the byte at address (BitPositionOf its bit address).
  uint32_t CopyValueOut(uint32_t symbolFlags, uint32_t size, uint32_t bitPosition, const void* address,
                        uint32_t* length, void* out, bool bitEntry);
  uint32_t ReadLinked(AdsDynSymbolArrayEntry& entry, uint32_t* length, void* out);
  uint32_t WriteStatic(uint32_t indexGroup, SymbolRecord& record, uint32_t length, const void* data,
                       bool noAddressFails);
  void ReturnEntry(SymbolData* data, AdsDynSymbolArrayEntry* entry);
  void ReturnPoolBlock(void* block);
  static void ReturnPoolBlockHook(void* context, void* block);
  void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // In the order of the server's table of members. The symbol data, its
  // instance byte, static symbol count, busy flag and invalidated entries
  // are the symbol tables' (symbolTables_), the one place they are kept.
  uint32_t dynamicPoolRequestPending_ = 0;
  uint32_t poolRequestBytes_ = 0;  // the block size the pending request asked for
  uint32_t downloadState_ = 0;
  AdsHandleTable pendingRequests_;
  AdsSymbolTables symbolTables_;
  std::atomic<uint32_t> invokeCounter_{0};
  AdsAddressModeTable notificationModes_{4, 97};
  IBaseInterface* timeBaseProvider_ = nullptr;  // never obtained in this system
  uint32_t reserved_ = 0;
  uint32_t defaultNotificationMode_ = 0;
  AdsLock valueLock_;
  uint32_t nextNotificationHandle_ = 1;
  uint32_t watchEntryHolds_ = 0;
  CAdsWatchClientList** watchClientLists_ = nullptr;
  uint32_t watchClientListCount_ = 0;
  uint32_t baseCycleValue_ = 0;
  uint32_t minAdsWatchSize_ = kMinAdsWatchSize;
  uint32_t logSwitch_ = 0;
  uint8_t lockingSwitch_ = 0;
  uint32_t clientKey_ = 0xFFFFFFFF;
  // Guards the lists' array and their clients against the statistics.
  AdsLock watchClientsLock_;
  NoMethodCallBackend noMethods_;
  IMethodCallBackend* methodBackend_ = &noMethods_;

  // Online change: the server's part of an install.
  class InstallHook final : public IAdsInstallHook {
   public:
    explicit InstallHook(CAdsWatchServerR0& owner) : owner_(owner) {}
    void CarryOverOnlineChange(SymbolData* fresh, SymbolData* old, AdsDynSymbolArrayEntry* moved) override {
      owner_.CarryOverOnlineChange(fresh, old, moved);
    }
    void Installed(SymbolData*, bool fullDownload) override {
      if (fullDownload) owner_.SendNotificationsAfterDownload();
    }

   private:
    CAdsWatchServerR0& owner_;
  };
  void CarryOverOnlineChange(SymbolData* fresh, SymbolData* old, AdsDynSymbolArrayEntry* moved);
  void HoldInterfacePointers(SymbolData* table, bool addRef);
  void RecordPointers(SymbolData* fresh);
  void RestorePointers(SymbolData* old, SymbolData* fresh);
  void InvalidateUncarriedEntries(SymbolData* fresh, SymbolData* old);
  void CarryLinkedHandles(SymbolData* fresh, SymbolData* old);
  SymbolData* MergeSymbolData(const SymbolData* base, const void* add, const void* remove, uint32_t* failure);
  uint32_t CompareValue(const uint8_t* type, const uint8_t* now, const uint8_t* then, uint64_t size,
                        uint32_t depth);
  static void SymbolTablesLog(void* context, uint32_t level, const char* text);
  InstallHook installHook_{*this};

 private:
  // The instance an invoke entry (the chain's last) calls on, read through
  // the method-dereference pointer with flag 0x4, cast; none when the chain
  // has no address. *invoke is that entry, none for a chain ending in data.
  uint32_t InvokeInstance(AdsDynSymbolArrayEntry& entry, AdsDynSymbolArrayEntry** invoke, void** instance);
  // hookFlag: none for CopyValueSkipping, else CopyValueWithPointerHook's.
  void CopySkipping(const uint8_t* type, uint8_t* destination, const uint8_t* source, uint64_t size,
                    uint32_t* steps, const uint32_t* hookFlag = nullptr);
  void CopySkippingValue(const uint8_t* type, uint8_t* destination, const uint8_t* source, uint64_t size,
                         uint32_t* steps, const uint32_t* hookFlag);
  // Calls a getter inside a chain: its 8-byte answer is the next address.
  uint32_t CallChainGetter(AdsDynSymbolArrayEntry& entry, uint8_t* address, uint8_t** pointer);

  // The persistent-value helpers (CAdsWatchServerPersistent.cpp).
  uint32_t RestoreOldValue(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType,
                           const uint8_t* oldData, uint64_t oldBytes, const SymbolData* oldTypes, uint32_t steps,
                           bool* stopped);
  uint32_t RestoreArrayTail(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType, uint32_t dimension,
                            const uint8_t* element, const uint8_t* elementGuid, uint64_t elementSize, bool bits,
                            const uint8_t* oldData, uint64_t oldBytes, uint64_t* index, const SymbolData* oldTypes,
                            uint32_t steps, bool* stopped);
  uint32_t RestoreOldItem(AdsRestoreWorkArea& work, uint32_t pathLength, const uint8_t* oldType,
                          const uint8_t* oldGuid, const uint8_t* oldData, uint64_t oldBytes, int64_t bit,
                          const SymbolData* oldTypes, uint32_t steps, bool* stopped);
  uint32_t RestoreByHandle(uint32_t handle, const PersistentRecordView& record, AdsRestoreWorkArea& work,
                           const SymbolData* oldTypes);
  uint32_t LeavesOfType(const uint8_t* type) const;
  uint32_t LeavesOfItem(const uint8_t* item) const;
};

}  // namespace QbIoKyr
