// Fixtures of the drive link tests: a drive-layer module as the drive link
// and the position tables see it, the four drive areas it would bind, a
// dump trigger that records its requests, an owner that counts the line
// states, and the system's patterns built with the Repository's values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/ProcessingUnitInterfaces.h"
#include "core/StateCounter8.h"
#include "core/fakes/FakeMotorModule.h"
#include "signals/CoilCurrentPatterns.h"
#include "signals/ModuleDrive.h"

namespace drivetest {

using namespace QbIoKyr;

class DriveFixtureModule : public coretest::FakeMotorModule {
 public:
  uint32_t typeCode = 2;
  uint32_t coilCount = 15;
  uint32_t capacity = 8;
  // Added to the capacity at every ask after the first: a module whose
  // answer grows between the arena's two passes.
  uint32_t capacityGrowth = 0;
  uint32_t capacityAsks = 0;
  bool hasPartCounters = true;
  bool onaOption = false;
  StateCounter8 partCounters;
  uint32_t attachCalls = 0;
  uint32_t attachedKind = 0;
  void* attachedRecord = nullptr;

  uint32_t GetTypeCode() override { return typeCode; }
  uint32_t GetCoilCount() override { return coilCount; }
  uint32_t GetMoverListCapacity() override { return capacity + capacityGrowth * capacityAsks++; }
  bool AttachRecord(uint32_t kind, void* record) override {
    ++attachCalls;
    attachedKind = kind;
    attachedRecord = record;
    return kind == kDriveRecordKind;
  }
  void* GetLink(uint32_t kind) override { return kind == kDriveRecordKind ? attachedRecord : nullptr; }
  ModuleDrive* GetDrive() override { return static_cast<ModuleDrive*>(attachedRecord); }
  uint32_t* GetStateCounterRecord() override { return hasPartCounters ? partCounters.Counters() : nullptr; }
  bool GetOnaOption() override { return onaOption; }
};

// The drive areas of one module; set values start at a marker so that a
// test sees what was cleared or written.
struct DriveAreas {
  static constexpr uint16_t kUntouched = 0x5A5A;
  uint16_t status = 0;
  uint16_t control = kUntouched;
  int16_t actual[45] = {};
  uint16_t set[45];

  DriveAreas() { MarkSetValues(); }
  void MarkSetValues() {
    for (uint16_t& value : set) value = kUntouched;
  }
  void ClearSetValues() {
    for (uint16_t& value : set) value = 0;
  }
  DriveRecord RecordFor(uint16_t coils) { return DriveRecord{coils, &status, actual, &control, set}; }
};

// What LinkDriveTerminal does with the drive: fill the record, then attach.
inline void LinkDrive(ModuleDrive& drive, DriveFixtureModule& module, DriveAreas& areas, uint32_t line) {
  *drive.GetDriveRecord() = areas.RecordFor(uint16_t(module.coilCount));
  drive.Attach(&module, line);
}

// Keeps the reasons in a fixed array, so that it allocates nothing.
class RecordingDumpTrigger final : public IDumpTrigger {
 public:
  static constexpr uint32_t kRoom = 64;
  uint32_t reasons[kRoom] = {};
  uint32_t count = 0;

  void Destroy(uint32_t) override {}
  void RequestDump(uint32_t reason) override {
    if (count < kRoom) reasons[count] = reason;
    ++count;
  }
  uint32_t Last() const { return count == 0 ? 0 : reasons[(count - 1) % kRoom]; }
};

class FixtureDriveOwner final : public ModuleDriveOwner {
 public:
  static constexpr uint32_t kLines = 4;
  StateCounter8 lines[kLines];
  const CoilCurrentPattern* pattern = nullptr;

  void CountState(uint32_t lineIndex, uint32_t driveState) override {
    if (lineIndex < kLines && driveState < StateCounter8::kStateCount) ++lines[lineIndex].counts[driveState];
  }
  const CoilCurrentPattern* GetCoilPattern() override { return pattern; }
};

// The six values the Repository builds a pattern of a magnet plate type
// from; hallFirstModule puts the origin at 13.0.
inline CoilCurrentPatternParameters PatternParameters(uint32_t plateType, bool hallFirstModule = false) {
  struct Row {
    uint32_t plateType;
    double origin, period, offset;
  };
  static constexpr Row kRows[] = {{0, 15.333, 20.0, 5.0},      {2, 15.333, 20.0, 5.0},      {8192, 15.333, 20.0, 5.0},
                                  {1, 15.542, 20.83, 5.2075},  {6263, 20.333, 20.0, 5.0},   {6264, 27.079, 20.833, 5.20825},
                                  {6265, 26.404, 21.429, 5.35725}};
  for (const Row& row : kRows) {
    if (row.plateType == plateType)
      return {{13.0, 0.038461538461538464, hallFirstModule ? 13.0 : row.origin, row.period, 0.0, row.offset}};
  }
  return {};
}

inline CoilCurrentPatternKind PatternKindOf(uint32_t plateType) {
  switch (plateType) {
    case 1: return CoilCurrentPatternKind::Type1;
    case 6263: return CoilCurrentPatternKind::P6263;
    case 6264: return CoilCurrentPatternKind::P6264;
    case 6265: return CoilCurrentPatternKind::P6265;
    default: return CoilCurrentPatternKind::Standard;
  }
}

// Built once per plate type and kept for the whole test program: a pattern
// takes some milliseconds to compute.
inline SharedPtr<CoilCurrentPatternInterface> SharedPattern(uint32_t plateType, bool hallFirstModule = false) {
  static std::map<std::pair<uint32_t, bool>, SharedPtr<CoilCurrentPatternInterface>> made;
  SharedPtr<CoilCurrentPatternInterface>& pattern = made[{plateType, hallFirstModule}];
  if (!pattern) pattern = CoilCurrentPattern::Create(PatternKindOf(plateType), PatternParameters(plateType, hallFirstModule));
  return pattern;
}

inline const CoilCurrentPattern* PatternOf(uint32_t plateType, bool hallFirstModule = false) {
  return static_cast<const CoilCurrentPattern*>(SharedPattern(plateType, hallFirstModule).Get());
}

inline MoverRequest Request(float position, float setValue, uint16_t moverType = 0, float change = 0.0f) {
  return MoverRequest{moverType, position, change, setValue};
}

using CoilWords = std::map<uint32_t, uint16_t>;

// One module of 15 coils linked to its areas, its set values cleared as the
// status step leaves them.
struct CoilFixture {
  explicit CoilFixture(uint32_t plateType, float sign = 1.0f, uint32_t coils = 15)
      : drive(&owner, &record, nullptr, 0, sign) {
    owner.pattern = PatternOf(plateType);
    module.coilCount = coils;
    LinkDrive(drive, module, areas, 0);
    areas.ClearSetValues();
  }
  // Every coil of the module: the expected word, 0 where none is given;
  // the coils past the module stay as they were.
  void ExpectWords(const CoilWords& expected) const {
    for (uint32_t k = 0; k < module.coilCount; ++k) {
      const auto it = expected.find(k);
      EXPECT_EQ(areas.set[k], it == expected.end() ? 0 : it->second) << "coil " << k;
    }
    for (uint32_t k = module.coilCount; k < 45; ++k) EXPECT_EQ(areas.set[k], 0) << "past the module " << k;
  }

  FixtureDriveOwner owner;
  DriveFixtureModule module;
  DriveAreas areas;
  DriveRecord record{};
  ModuleDrive drive;
};

}  // namespace drivetest
