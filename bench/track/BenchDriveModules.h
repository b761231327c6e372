// What the track benchmarks' modules share: a standard module of 15 coils
// with a drive record, a mover list and a state-counter record, and the
// drive data areas the position tables write its set values into.
#pragma once

#include <cstdint>

#include "core/ObjectRegistry.h"
#include "core/ProcessingRange.h"
#include "core/StateCounter8.h"
#include "modules/ModuleMembers.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/DriveStatus.h"
#include "signals/ModuleDrive.h"
#include "signals/MoverList.h"
#include "tests/track/topology/TrackModules.h"
#include "track/ModulePositionTables.h"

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

// Position tables over the registry's n modules on one task, each drive's
// record over its areas, attached to its module and settled; range is the
// one processing range of all n.
template <typename Modules, typename Areas>
QbIoKyr::ModulePositionTables* MakeDriveTables(QbIoKyr::ObjectRegistry& registry, Modules& modules, Areas& areas,
                                               uint32_t n, QbIoKyr::SdkVector<QbIoKyr::ProcessingRange>& ranges) {
  using namespace QbIoKyr;
  auto* tables = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
  tables->ResizeTaskRecords(1);
  tables->SetCoilCurrentPattern(
      CoilCurrentPattern::Create(CoilCurrentPatternKind::Type1, {{13.0, 1.0 / 26, 15.542, 20.83, 0.0, 5.2075}}));
  tables->Initialize(&registry);
  for (uint32_t i = 0; i < n; ++i) {
    ModuleDrive* drive = tables->DriveAt(i);
    DriveAreas& a = areas[i];
    *drive->GetDriveRecord() = DriveRecord{15, &a.status, a.actual, &a.control, a.set};
    drive->Attach(&modules[i], 0);
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) drive->UpdateStatus(nullptr);
  }
  ranges.PushBack(MakeProcessingRange(0, n - 1));
  return tables;
}

}  // namespace benchtrack
