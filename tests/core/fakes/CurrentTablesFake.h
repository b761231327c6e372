// A module-wide current-table store for tests of the processing unit's
// start-up: published while it lives, it counts the unit's preloads and
// file-service releases and reports a missing table when told to.
#pragma once

#include <cstdint>

#include "core/CurrentTableAccess.h"

namespace coretest {

class FakeCurrentTables final : public QbIoKyr::CurrentTableAccess {
 public:
  FakeCurrentTables() { QbIoKyr::PublishCurrentTableAccess(this); }
  ~FakeCurrentTables() { QbIoKyr::PublishCurrentTableAccess(nullptr); }
  FakeCurrentTables(const FakeCurrentTables&) = delete;
  FakeCurrentTables& operator=(const FakeCurrentTables&) = delete;

  void Preload(QbIoKyr::ObjectLogger*) override { ++preloads; }
  uint8_t IsTableMissing() override { return missing; }
  void ReleaseFileService() override { ++releases; }

  uint8_t missing = 0;
  uint32_t preloads = 0;
  uint32_t releases = 0;
};

}  // namespace coretest
