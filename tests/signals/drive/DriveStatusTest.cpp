// The drive link's status decode, control words and its life before and
// after the module links its drive areas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signals/drive/DriveFixtures.h"

namespace drivetest {
namespace {

// One call of UpdateStatus: the word the terminal reports and what the drive
// shows afterwards (dump 0: no dump requested in this call).
struct Call {
  uint16_t status;
  uint32_t state;
  uint32_t dump;
  bool fault;
  bool warning;
};

class Sequence {
 public:
  // n calls of one word, none of which reports anything.
  Sequence& Hold(uint16_t status, uint32_t n, uint32_t state, bool fault = false, bool warning = false) {
    for (uint32_t i = 0; i < n; ++i) calls.push_back({status, state, 0, fault, warning});
    return *this;
  }
  Sequence& Then(uint16_t status, uint32_t state, uint32_t dump, bool fault, bool warning) {
    calls.push_back({status, state, dump, fault, warning});
    return *this;
  }
  std::vector<Call> calls;
};

struct StatusCase {
  std::string name;
  uint16_t initialStatus;  // the word the terminal shows before the first call
  Sequence sequence;
};

class DriveStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkDrive(drive, module, areas, kLine);
  }

  static constexpr uint32_t kLine = 2;
  FixtureDriveOwner owner;
  DriveFixtureModule module;
  DriveAreas areas;
  DriveRecord record{};
  ModuleDrive drive{&owner, &record, nullptr, 0, 1.0f};
  RecordingDumpTrigger dumps;
};

TEST_F(DriveStatusTest, StatusSequencesDecodeOnceSettledWithOneEdgePerCall) {
  const StatusCase cases[] = {
      // The call that first sees 0x0027 only stores it; the sixth after it
      // decodes.
      {"operation enabled settles", 0x0000, Sequence().Hold(0x0027, 6, 0).Hold(0x0027, 3, 7)},
      // A word that is there from the start settles from the first call on.
      {"not ready from the start", 0x0000, Sequence().Hold(0x0000, 5, 0).Hold(0x0000, 2, 3)},
      {"fault, release and a second fault", 0x0000,
       Sequence()
           .Hold(0x0008, 6, 0)
           .Then(0x0008, 2, 5, true, false)
           .Hold(0x0008, 3, 2, true, false)
           .Hold(0x0040, 6, 2, true, false)
           .Then(0x0040, 4, 0, false, false)
           .Hold(0x0008, 6, 4)
           .Then(0x0008, 2, 5, true, false)},
      // Both bits rise together: the fault now, the warning in the next
      // settled call.
      {"fault and warning together", 0x0000,
       Sequence()
           .Hold(0x0088, 6, 0)
           .Then(0x0088, 2, 5, true, false)
           .Then(0x0088, 2, 4, true, true)
           .Hold(0x0088, 2, 2, true, true)},
      {"warning and its release", 0x0000,
       Sequence()
           .Hold(0x00A7, 6, 0)
           .Then(0x00A7, 7, 4, false, true)
           .Hold(0x0027, 6, 7, false, true)
           .Then(0x0027, 7, 0, false, false)},
      // Quick stop active in CiA 402 terms has no state of its own.
      {"quick stop active", 0x0000, Sequence().Hold(0x0007, 6, 0).Hold(0x0007, 1, 0)},
      {"ready and switched on", 0x0000,
       Sequence().Hold(0x0021, 6, 0).Hold(0x0021, 1, 5).Hold(0x0023, 6, 5).Hold(0x0023, 1, 6)},
      {"fault reaction active", 0x0000, Sequence().Hold(0x000F, 6, 0).Then(0x000F, 1, 5, true, false)},
      {"switch on disabled beats its other bits", 0x0000, Sequence().Hold(0x0070, 6, 0).Hold(0x0070, 1, 4)},
      // A word that never settles leaves the state where it was.
      {"a changing word", 0x0000,
       Sequence().Hold(0x0027, 6, 0).Hold(0x0027, 1, 7).Hold(0x0021, 1, 7).Hold(0x0023, 1, 7).Hold(0x0021, 1, 7)
           .Hold(0x0023, 1, 7)},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDriveOwner freshOwner;
    DriveFixtureModule freshModule;
    DriveAreas freshAreas;
    DriveRecord freshRecord{};
    ModuleDrive fresh(&freshOwner, &freshRecord, nullptr, 0, 1.0f);
    LinkDrive(fresh, freshModule, freshAreas, kLine);
    RecordingDumpTrigger trigger;
    freshAreas.status = c.initialStatus;
    StateCounter8 expectedCounts;
    for (size_t i = 0; i < c.sequence.calls.size(); ++i) {
      const Call& call = c.sequence.calls[i];
      SCOPED_TRACE("call " + std::to_string(i + 1));
      freshAreas.status = call.status;
      freshAreas.MarkSetValues();
      const uint32_t dumpsBefore = trigger.count;
      fresh.UpdateStatus(&trigger);
      EXPECT_EQ(fresh.DriveState(), call.state);
      if (call.dump == 0) {
        EXPECT_EQ(trigger.count, dumpsBefore);
      } else {
        ASSERT_EQ(trigger.count, dumpsBefore + 1);
        EXPECT_EQ(trigger.Last(), call.dump);
      }
      EXPECT_EQ(fresh.FaultLatched(), call.fault);
      EXPECT_EQ(fresh.WarningLatched(), call.warning);
      // Every call counts its state for the line and the part and clears
      // the coils (only the module's own 15).
      ++expectedCounts.counts[call.state];
      for (uint32_t k = 0; k < 15; ++k) ASSERT_EQ(freshAreas.set[k], 0) << k;
      EXPECT_EQ(freshAreas.set[15], DriveAreas::kUntouched);
    }
    for (uint32_t s = 0; s < 8; ++s) {
      EXPECT_EQ(freshOwner.lines[kLine].counts[s], expectedCounts.counts[s]) << s;
      EXPECT_EQ(freshModule.partCounters.counts[s], expectedCounts.counts[s]) << s;
      EXPECT_EQ(freshOwner.lines[0].counts[s], 0u);
    }
  }
}

TEST_F(DriveStatusTest, ANullDumpTriggerStillLatches) {
  areas.status = 0x0008;
  for (int i = 0; i < 7; ++i) drive.UpdateStatus(nullptr);
  EXPECT_TRUE(drive.FaultLatched());
  EXPECT_EQ(drive.DriveState(), 2u);
}

TEST_F(DriveStatusTest, AModuleWithoutPartCountersCountsForItsLineOnly) {
  module.hasPartCounters = false;
  drive.UpdateStatus(&dumps);
  EXPECT_EQ(owner.lines[kLine].counts[0], 1u);
  EXPECT_EQ(module.partCounters.counts[0], 0u);
}

TEST_F(DriveStatusTest, ControlWordsByCommandIndex) {
  struct Case {
    uint32_t index;
    uint16_t word;
  };
  for (const Case c : {Case{0, 0x0000}, Case{1, 0x0080}, Case{2, 0x0002}, Case{3, 0x0006}, Case{4, 0x0007},
                       Case{5, 0x000F}, Case{6, 0x0000}, Case{0xFFFFFFFF, 0x0000}}) {
    areas.control = DriveAreas::kUntouched;
    drive.SetControlWord(c.index);
    EXPECT_EQ(areas.control, c.word) << c.index;
  }
}

TEST_F(DriveStatusTest, ASimulatedModuleReportsOperationEnabledWhileTheWordSettles) {
  areas.status = 0x0021;
  drive.ForceOperationEnabled();
  EXPECT_EQ(areas.status, 0x0027);
  EXPECT_EQ(drive.LastStatusWord(), 0x0021);
  EXPECT_EQ(drive.StabilityCount(), 6);
  EXPECT_EQ(drive.DriveState(), 7u);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(areas.set[k], 0);
  // The next updates see a changed word; the state holds until it settles.
  for (int i = 0; i < 10; ++i) {
    drive.UpdateStatus(&dumps);
    EXPECT_EQ(drive.DriveState(), 7u);
  }
  EXPECT_EQ(dumps.count, 0u);
}

// Before the module links its drive areas the record's pointers are not
// set: nothing may read or write through them, count or request a dump.
TEST(DriveLinkBeforeLinking, NeitherTheUnattachedNorTheEmptyRecordIsTouched) {
  FixtureDriveOwner owner;
  owner.pattern = PatternOf(0);
  DriveFixtureModule module;
  DriveAreas areas;
  areas.status = 0x0008;

  // Attached, but the record was never filled.
  DriveRecord empty{};
  ModuleDrive attached(&owner, &empty, nullptr, 0, 1.0f);
  attached.Attach(&module, 1);
  // Filled, but not attached yet.
  DriveRecord filled = areas.RecordFor(15);
  ModuleDrive unattached(&owner, &filled, nullptr, 1, 1.0f);

  RecordingDumpTrigger dumps;
  for (ModuleDrive* drive : {&attached, &unattached}) {
    EXPECT_FALSE(drive->IsLinked());
    for (int i = 0; i < 10; ++i) drive->UpdateStatus(&dumps);
    drive->SetControlWord(5);
    drive->WriteCoilSetpoints(Request(100.0f, 2.0f));
    EXPECT_EQ(drive->DriveState(), 0u);
  }
  EXPECT_EQ(dumps.count, 0u);
  EXPECT_EQ(areas.control, DriveAreas::kUntouched);
  for (uint16_t value : areas.set) EXPECT_EQ(value, DriveAreas::kUntouched);
  for (uint32_t s = 0; s < 8; ++s) {
    EXPECT_EQ(owner.lines[1].counts[s], 0u);
    EXPECT_EQ(module.partCounters.counts[s], 0u);
  }

  unattached.Attach(&module, 1);
  EXPECT_TRUE(unattached.IsLinked());
  unattached.SetControlWord(5);
  EXPECT_EQ(areas.control, 0x000F);
}

TEST(DriveLinkSimulation, StatisticsAndTheFaultWorkOnTheSimulatedStore) {
  SimulatedModuleIo store;
  ASSERT_TRUE(store.Size(3, 45, 250));
  // In simulation mode the store fills the record with its own arrays.
  uint16_t setValues[15] = {};
  DriveRecord record{15, &store.statusWords[2], store.actualCounts, &store.controlWords[2], setValues};
  ModuleDrive drive(nullptr, &record, nullptr, 2, 1.0f);

  const SimulatedIoLink link{&store, 2};
  // As the processing unit's reads of the same ids: 0x308033A the group
  // sums, 0x3080339 the module power.
  ASSERT_EQ(drive.GetStatisticA(&link), &store.groupPower[2]);
  ASSERT_EQ(drive.GetStatisticB(&link), &store.modulePower[2]);
  store.statusWords[2] = 0x0027;
  drive.SimulateDriveFault();
  EXPECT_EQ(store.statusWords[2], 0x002F);

  // No simulated module, or an index the store does not have.
  const SimulatedIoLink outside{&store, 3};
  const SimulatedIoLink noStore{nullptr, 0};
  for (const SimulatedIoLink* bad : {static_cast<const SimulatedIoLink*>(nullptr), &outside, &noStore}) {
    EXPECT_EQ(drive.GetStatisticA(bad), nullptr);
    EXPECT_EQ(drive.GetStatisticB(bad), nullptr);
  }
  // A record without its status word is left alone, and so is the store.
  DriveRecord empty{};
  ModuleDrive unlinked(nullptr, &empty, nullptr, 0, 1.0f);
  unlinked.SimulateDriveFault();
  ModuleDrive noRecord(nullptr, nullptr, nullptr, 0, 1.0f);
  noRecord.SimulateDriveFault();
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(store.statusWords[i], i == 2 ? 0x002F : 0);
}

}  // namespace
}  // namespace drivetest
