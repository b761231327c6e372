// Shared pieces of the module tests: the entry block the runtime hands to
// Init, debug-print capture, and a live-block counter of the runtime
// allocator.
#pragma once

#include <string>
#include <vector>

#include "qb/QbInterfaces.h"
#include "qb/QbOsSysControl.h"

namespace moduletest {

// The block Init receives: its lookup answers the object server for the
// object-server service id and nothing for any other.
class EntryBlock {
 public:
  explicit EntryBlock(IObjectServer* server) {
    answer_.service = server;
    block_.context = this;
    block_.lookup = &EntryBlock::Lookup;
  }
  const QbEntryBlock* Get() const { return &block_; }

 private:
  static void* Lookup(void* context, uint32_t serviceId) {
    auto* self = static_cast<EntryBlock*>(context);
    return serviceId == QB_SERVICE_OBJECT_SERVER ? &self->answer_ : nullptr;
  }
  QbEntryBlock block_{};
  QbServiceAnswer answer_{};
};

// Collects DebugPrintStringT output while alive.
class DebugPrintCapture {
 public:
  DebugPrintCapture() { QbStandInSetDebugPrintSink(&DebugPrintCapture::Sink, this); }
  ~DebugPrintCapture() { QbStandInSetDebugPrintSink(nullptr, nullptr); }
  DebugPrintCapture(const DebugPrintCapture&) = delete;
  DebugPrintCapture& operator=(const DebugPrintCapture&) = delete;
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  static void Sink(void* context, const char* text) {
    static_cast<DebugPrintCapture*>(context)->texts_.emplace_back(text ? text : "");
  }
  std::vector<std::string> texts_;
};

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

}  // namespace moduletest
