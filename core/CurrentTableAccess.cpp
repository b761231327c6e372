#include "core/CurrentTableAccess.h"

#include <atomic>

namespace QbIoKyr {

namespace {

// Written in the configuration context, read by the processing unit's
// transitions; atomic so that a reader on another thread sees a complete
// store.
constinit std::atomic<CurrentTableAccess*> g_store{nullptr};

}  // namespace

CurrentTableAccess* CurrentTableAccessOfModule() { return g_store.load(std::memory_order_acquire); }

void PublishCurrentTableAccess(CurrentTableAccess* store) { g_store.store(store, std::memory_order_release); }

QbResult PreloadCurrentTables(ObjectLogger* logger) {
  CurrentTableAccess* store = CurrentTableAccessOfModule();
  if (!store) return QB_DEV_SECONDINSTANCE;
  store->Preload(logger);
  return store->IsTableMissing() ? QB_DEV_SECONDINSTANCE : QB_OK;
}

void ReleaseCurrentTableFileService() {
  if (CurrentTableAccess* store = CurrentTableAccessOfModule()) store->ReleaseFileService();
}

}  // namespace QbIoKyr
