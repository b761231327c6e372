// A registry of drive-layer fixture modules under one set of module position
// tables, each module with its own drive areas, linked the way its drive
// terminal would link it.
#pragma once

#include <deque>
#include <vector>

#include "core/ObjectRegistry.h"
#include "signals/drive/DriveFixtures.h"
#include "track/ModulePositionTables.h"

namespace drivetest {

struct ModuleSetup {
  uint32_t typeCode = 2;
  uint32_t coils = 15;
  uint32_t capacity = 8;
  uint32_t line = 0;
};

class TablesFixture {
 public:
  explicit TablesFixture(const std::vector<ModuleSetup>& setups, uint32_t lines = 4) {
    for (uint32_t i = 0; i < setups.size(); ++i) {
      DriveFixtureModule& module = modules.emplace_back();
      module.objectId = 0x03030001 + i;
      module.typeCode = setups[i].typeCode;
      module.coilCount = setups[i].coils;
      module.capacity = setups[i].capacity;
      module.lineIndex = setups[i].line;
      areas.emplace_back();
    }
    tables = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    tables->ResizeTaskRecords(lines);
  }
  ~TablesFixture() { tables->Destroy(1); }
  TablesFixture(const TablesFixture&) = delete;
  TablesFixture& operator=(const TablesFixture&) = delete;

  QbResult Initialize() {
    for (DriveFixtureModule& module : modules) registry.AddModule(&module);
    return tables->Initialize(&registry);
  }
  // What the module does once its drive terminal's identity read completes.
  void Link(uint32_t i) { LinkDrive(*tables->DriveAt(i), modules[i], areas[i], modules[i].lineIndex); }
  void LinkAll() {
    for (uint32_t i = 0; i < modules.size(); ++i) Link(i);
  }
  // Status word written and held until the drive has decoded it.
  void Settle(uint32_t i, uint16_t status) {
    areas[i].status = status;
    for (uint32_t k = 0; k <= kStatusSettledCount; ++k) tables->DriveAt(i)->UpdateStatus(nullptr);
  }
  bool Push(uint32_t i, float position, float setValue, float sign = 1.0f) {
    MoverRequest request = Request(position, setValue);
    return tables->DriveAt(i)->PushMoverRequest(request, sign);
  }
  static SdkVector<ProcessingRange> Ranges(std::initializer_list<ProcessingRange> list) {
    SdkVector<ProcessingRange> ranges;
    for (ProcessingRange range : list) ranges.PushBack(range);
    return ranges;
  }

  ObjectRegistry registry;
  std::deque<DriveFixtureModule> modules;
  std::deque<DriveAreas> areas;
  ModulePositionTables* tables = nullptr;
};

}  // namespace drivetest
