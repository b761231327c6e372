// What the track benchmarks' modules share: a standard module of 15 coils
// with a drive record, a mover list and a state-counter record, and the
// drive data areas the position tables write its set values into.
#pragma once

#include <cstdint>

#include "core/StateCounter8.h"
#include "modules/ModuleMembers.h"
#include "signals/ModuleDrive.h"
#include "signals/MoverList.h"
#include "tests/track/topology/TrackModules.h"

namespace benchtrack {

inline constexpr uint16_t kEnabledStatus = 0x0027;

class DriveModule : public coretest::FakeMotorModule {
 public:
  uint32_t GetTypeCode() override { return 2; }
  uint32_t GetCoilCount() override { return 15; }
  uint32_t GetMoverListCapacity() override { return 8; }
  uint32_t* GetStateCounterRecord() override { return partCounters.Counters(); }
  bool AttachRecord(uint32_t kind, void* record) override {
    if (kind == QbIoKyr::kDriveRecordKind) drive = static_cast<QbIoKyr::ModuleDrive*>(record);
    return kind == QbIoKyr::kDriveRecordKind;
  }
  QbIoKyr::ModuleDrive* GetDrive() override { return drive; }
  QbIoKyr::MoverList* GetMoverList() override { return &list; }
  const char* GetObjectName() override { return "Module"; }

  QbIoKyr::StateCounter8 partCounters;
  QbIoKyr::ModuleDrive* drive = nullptr;
  QbIoKyr::MoverList list{QbIoKyr::MoverList::kStandardCapacity};
};

// A drive's status and control words and its 15 actual and set values.
struct DriveAreas {
  uint16_t status = kEnabledStatus;
  uint16_t control = 0;
  int16_t actual[15] = {};
  uint16_t set[15] = {};
};

}  // namespace benchtrack
