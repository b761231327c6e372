// The processing core's view of the module-wide current-table store. The
// store lives in the signal processing, above the core, so the core reaches
// it only through this interface: the store publishes itself here when
// module start creates it and withdraws when module stop destroys it.
//
// Configuration context only: module start and stop, the processing unit's
// PREOP->SAFEOP and PREOP->INIT.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr {

class ObjectLogger;

// Operations in table order; no virtual destructor (the store's owner ends it).
class CurrentTableAccess {
 public:
  // Loads the tables of every module type once; each one missing is
  // reported through the logger and marks a table missing.
  virtual void Preload(ObjectLogger* logger) = 0;  // 0
  // 1 when the preload found a table missing.
  virtual uint8_t IsTableMissing() = 0;  // 1
  // Gives the store's runtime file service back; a later load takes a new one.
  virtual void ReleaseFileService() = 0;  // 2

 protected:
  CurrentTableAccess() = default;
  ~CurrentTableAccess() = default;
};

// The store of this loaded module, or null before module start and after
// module stop.
CurrentTableAccess* CurrentTableAccessOfModule();
// Called by the store only.
void PublishCurrentTableAccess(CurrentTableAccess* store);

// The processing unit's current-table step of PREOP->SAFEOP: without a store,
// or with a table missing after the preload, QB_DEV_SECONDINSTANCE
// (0x9811071F); else QB_OK.
QbResult PreloadCurrentTables(ObjectLogger* logger);
// The processing unit's PREOP->INIT: the store's file service goes back.
void ReleaseCurrentTableFileService();

}  // namespace QbIoKyr
