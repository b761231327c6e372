// What all processing units of one loaded module share: the registry that
// lists them (for checks and gatherings across units) and one module-wide
// u32 that a unit parameter writes and nothing reads.
//
// Everything here runs in the configuration context (module start and
// stop, object construction and destruction, state transitions) and takes
// no lock.
#pragma once

#include <cstdint>

#include "core/ProcessingUnitInterfaces.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class ProcessingUnitRegistry {
 public:
  // Module start: makes the registry when there is none. Without memory
  // there is none, and units go on unregistered.
  static void Create();
  // Module stop: frees the lists and the registry.
  static void Destroy();
  // The registry, or null.
  static ProcessingUnitRegistry* Get();

  // Append; null is not appended. Each unit's constructor adds its entry,
  // then its access interface.
  void AddUnit(ProcessingUnitEntry* entry);
  void AddAccess(ProcessingUnitAccess* access);
  // A unit's destructor withdraws both, so that no check or gathering
  // visits a destroyed unit; the others keep their order.
  void RemoveUnit(ProcessingUnitEntry* entry);
  void RemoveAccess(ProcessingUnitAccess* access);

  // Whether another unit with teaching enabled uses the caller's teaching
  // file number: message 9050 through the caller's logger and 0x98110712.
  // The caller is a unit's entry (an I/O driver checks with its unit's),
  // and every other registered unit counts, driver-owned or not, so no two
  // units can write one teaching file. A caller with teaching switched off
  // passes without looking. Null: 0x80004003.
  QbResult CheckTeachingFileNumber(ProcessingUnitEntry* caller) const;

  const SdkVector<ProcessingUnitEntry*>& Entries() const { return entries_; }
  const SdkVector<ProcessingUnitAccess*>& Accesses() const { return accesses_; }

 private:
  SdkVector<ProcessingUnitEntry*> entries_;
  SdkVector<ProcessingUnitAccess*> accesses_;
};

// The module-wide u32 of unit parameter 0x41.
uint32_t& ModuleWideParameter41();

}  // namespace QbIoKyr
