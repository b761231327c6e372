// The CoE object dictionaries of the motor module families: which objects and
// sub-indices the processing core reads from a module's terminal, of what
// type each value is on the wire and in store, how it is scaled and under
// which data kind (and so which parameter id) it is kept.
//
// One store per loaded module file holds the three dictionaries (45-coil
// hall, hall, standard) in one arena, with the CoE parameter id table. It is
// made at module start and destroyed at module stop, both in the loader's
// context; in between it is only read, from any context, without locks.
// Without a store (before start, after stop, or when it could not be had)
// every lookup answers null, and every user checks for that.
#pragma once

#include <cstdint>

#include "core/DataKinds.h"

namespace QbIoKyr::Core {

// A dictionary: one object record per ordinal, null where there is none.
using CoeSlotTable = DataDescriptorTable*;

// The storage of all dictionaries of a store. Every request counts, also
// one that does not fit, and neither that count nor the count-mismatch flag
// is ever reset: once a dictionary is refused, every later one in the same
// arena is refused as well.
struct CoeArena {
  static constexpr uint64_t kCapacity = 8192;
  static constexpr uint32_t kSlotTableBytes = kDictionarySlotCount * sizeof(CoeSlotTable);

  // A zeroed block of the given size that the arena owns. Raises
  // QB_EXC_OUTOFMEMORY when it cannot be had, leaving the arena empty.
  void Make(uint64_t size);
  // Frees an owned block; the arena is empty afterwards.
  void Destroy();

  // Counts a request (saturating at the u32 limit, which never fits).
  void Count(uint64_t bytes);
  // Counts the request; the bytes at the used position when they fit, else
  // null.
  void* Take(uint64_t bytes);
  // A dictionary's slot table, or null when fewer than its 112 bytes are free.
  CoeSlotTable* AllocateTable();

  uint8_t* block = nullptr;
  uint64_t capacity = 0;
  uint64_t ownedCapacity = 0;  // nonzero when the arena owns its block
  uint32_t used = 0;
  uint32_t requested = 0;
  uint8_t countMismatch = 0;
};

// Builds one dictionary at a time into an arena.
class CoeDictionaryBuilder {
 public:
  // Starts a dictionary in the arena: next ordinal 1, nothing current, and
  // the dictionary's slot table taken from the arena.
  void Begin(CoeArena* arena);
  // Makes the object record with room for `count` entries and files it under
  // its ordinal. When it does not fit, or there is no slot table to file it
  // in, no record is made and the entries that follow are dropped.
  void AddObject(uint16_t index, uint16_t ordinal, uint32_t count);
  // Copies the entry into the current object; one more than its count marks
  // the arena's count mismatch.
  void AddEntry(const DataDescriptorEntry& entry);
  // Marks the count mismatch when the current object got fewer or more
  // entries than its count; then nothing is current.
  void CloseObject();
  // The slot table when everything requested fitted and every object got
  // its count; null otherwise.
  CoeSlotTable* Finish();

  CoeArena* Arena() const { return arena_; }
  uint32_t NextOrdinal() const { return nextOrdinal_; }

 private:
  CoeArena* arena_ = nullptr;
  uint32_t nextOrdinal_ = 1;
  uint32_t written_ = 0;
  CoeSlotTable* slots_ = nullptr;
  DataDescriptorTable* current_ = nullptr;
};

class CoeDictionaryStore {
 public:
  // Module start: makes the store and builds the three dictionaries; nothing
  // when the store exists. Raises nothing: a store that cannot be had is
  // simply not there.
  static void Create();
  // Module stop: frees the dictionaries and the store; nothing without one.
  static void Destroy();

  static CoeDictionaryStore* Instance();
  // Slot tables; null without a store or when the dictionary was refused.
  static CoeSlotTable* Dictionary45();
  static CoeSlotTable* HallDictionary();
  static CoeSlotTable* StandardDictionary();

  const CoeArena& Arena() const { return arena_; }
  const CoePidTable& PidTable() const { return pidTable_; }

 private:
  CoeArena arena_;
  CoeDictionaryBuilder builder_;
  CoePidTable pidTable_;
};

}  // namespace QbIoKyr::Core
