// Which module operations reach the module's evaluation or drive link, with
// what, and what the module does around them: the status bits of teaching
// and monitoring, the teaching range it picks, the order of the monitor
// reports; and what the classes without such a member answer.
#include <gtest/gtest.h>

#include "modules/support/ModuleRowSupport.h"
#include "modules/interfaces/RecordingMembers.h"

namespace moduletest {
namespace {

using Primary = ModulePrimaryOperations<ObjectBase>;

Primary* PrimaryOf(AnyModule& module) {
  return static_cast<Primary*>(static_cast<MotorModuleBase*>(module.Motor()));
}

// A module with its row, so that its status bits can change.
struct BoundModule {
  explicit BoundModule(uint32_t code) : module(MakeModuleOfCode(code)), rows{module->Motor()} {
    module->Object()->SetObjectName("Module 7");
    rows.Bind();
  }
  IMotorModule* operator->() const { return module->Motor(); }
  uint16_t Status() { return rows.table.ReadStatusWord(rows.HandleOf(0)); }

  std::unique_ptr<AnyModule> module;
  ModuleRows rows;
};

class MemberRoutingTest : public RecordingMembersTest {};

// The codes of the families whose steps go to their evaluation.
const uint32_t kEvaluatedCodes[] = {2, 17, 257, 260, 513};

TEST_F(MemberRoutingTest, SensorAndPositionStepsReachTheEvaluation) {
  for (uint32_t code : kEvaluatedCodes) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    BoundModule module(code);
    IDumpTrigger* trigger = reinterpret_cast<IDumpTrigger*>(uintptr_t(0x1000));
    const ModuleKindLimits* limits = reinterpret_cast<const ModuleKindLimits*>(uintptr_t(0x2000));
    ModuleNeighbourhood neighbourhood;
    TrackTopologyInterface* topology = reinterpret_cast<TrackTopologyInterface*>(uintptr_t(0x3000));
    MoverPositionState state;

    module->ProcessSensors(trigger);
    EXPECT_EQ(log_.dumpTrigger, trigger);
    log_.detectAnswer = 2;
    EXPECT_EQ(module->DetectMover(limits, &neighbourhood, 41), 2u);
    EXPECT_EQ(log_.limits, limits);
    EXPECT_EQ(log_.neighbourhood, &neighbourhood);
    EXPECT_EQ(log_.passNumber, 41u);
    log_.detectAnswer = kDetectionNotReady;
    EXPECT_EQ(module->DetectMover(limits, &neighbourhood, 42), kDetectionNotReady);
    PrimaryOf(*module.module)->HandOverMover(&state, topology);
    EXPECT_EQ(log_.state, &state);
    EXPECT_EQ(log_.topology, topology);
    PrimaryOf(*module.module)->EvaluateMoverPosition(&state);
    // The newer generation's step is not a hall one, and a null record
    // reaches nothing.
    OnaPositionRecord record{1.0f, 2.0f, 3.0f};
    PrimaryOf(*module.module)->PreparePositionRecord(&record);
    PrimaryOf(*module.module)->HandOverMover(nullptr, topology);
    PrimaryOf(*module.module)->EvaluateMoverPosition(nullptr);
    EXPECT_EQ(log_.Joined(), "ProcessSensors DetectMover DetectMover HandOverMover EvaluateMoverPosition");
    EXPECT_EQ(log_.module, module.module->Motor());
  }
}

TEST_F(MemberRoutingTest, NewerGenerationStepsAndTheTestModule) {
  BoundModule ona(1025);
  IDumpTrigger* trigger = reinterpret_cast<IDumpTrigger*>(uintptr_t(0x1000));
  MoverPositionState state;
  OnaPositionRecord record{1.0f, 2.0f, 3.0f};
  ona->ProcessSensors(trigger);
  PrimaryOf(*ona.module)->PreparePositionRecord(&record);
  PrimaryOf(*ona.module)->PreparePositionRecord(nullptr);
  PrimaryOf(*ona.module)->HandOverMover(&state, nullptr);
  PrimaryOf(*ona.module)->EvaluateMoverPosition(&state);
  EXPECT_EQ(ona->DetectMover(nullptr, nullptr, 1), kDetectionNotReady);
  EXPECT_EQ(log_.Joined(), "ProcessSensors PreparePositionRecord");
  EXPECT_EQ(log_.onaRecord, &record);
  EXPECT_EQ(log_.module, ona.module->Motor());

  log_.Clear();
  BoundModule test(1026);
  test->ProcessSensors(trigger);
  PrimaryOf(*test.module)->PreparePositionRecord(&record);
  PrimaryOf(*test.module)->HandOverMover(&state, nullptr);
  EXPECT_EQ(test->DetectMover(nullptr, nullptr, 1), kDetectionNotReady);
  EXPECT_EQ(log_.Joined(), "");
}

// Start, finish, apply, export and reset on the encoder and hall families:
// the member does the work, the module keeps bits 0x400 and 0x2.
TEST_F(MemberRoutingTest, TeachingBitsAroundTheEvaluation) {
  for (uint32_t code : kEvaluatedCodes) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    log_.teachingSize_ = 432;
    BoundModule module(code);
    EXPECT_EQ(module->GetTeachingDataSize(), 432u);
    EXPECT_EQ(module->GetValidTeachingDataSize(), 0u);

    module->StartTeaching();
    EXPECT_TRUE(module->IsTeachingRunning());
    EXPECT_FALSE(module->IsTeachingValid());
    module->FinishTeaching();
    EXPECT_FALSE(module->IsTeachingRunning());
    EXPECT_TRUE(module->IsTeachingValid());
    EXPECT_EQ(module->GetValidTeachingDataSize(), 432u);

    ByteStreamWriter* writer = reinterpret_cast<ByteStreamWriter*>(uintptr_t(0x4000));
    module->ExportTeachingData(writer);
    EXPECT_EQ(log_.writer, writer);
    module->ExportTeachingData(nullptr);
    module->ResetTeachingData();
    EXPECT_FALSE(module->IsTeachingValid());
    module->ExportTeachingData(writer);  // nothing to export without bit 0x2

    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(module->SetTeachingData(9, data, 4));
    EXPECT_EQ(log_.teachingData, data);
    EXPECT_EQ(log_.teachingSize, 4u);
    EXPECT_TRUE(module->IsTeachingValid());
    log_.takeTeachingData = false;
    EXPECT_FALSE(module->SetTeachingData(0, data, 4));
    EXPECT_FALSE(module->IsTeachingValid());
    log_.takeTeachingData = true;
    EXPECT_FALSE(module->SetTeachingData(0, nullptr, 4));
    EXPECT_FALSE(module->IsTeachingValid());

    EXPECT_EQ(log_.Joined(),
              "StartTeaching FinishTeaching ExportTeachingData ResetTeachingData SetTeachingData SetTeachingData");
    // Only the teaching bits changed.
    EXPECT_EQ(module.Status() & ~(ModuleStatus::TeachingValid | ModuleStatus::TeachingRunning), 0);
  }
}

TEST_F(MemberRoutingTest, NewerGenerationIsNotTaught) {
  for (uint32_t code : {1025u, 1026u}) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    BoundModule module(code);
    const uint8_t data[4] = {};
    module->StartTeaching();
    EXPECT_FALSE(module->IsTeachingRunning());
    module->FinishTeaching();
    EXPECT_FALSE(module->IsTeachingValid());
    EXPECT_FALSE(module->SetTeachingData(0, data, 4));
    module->ExportTeachingData(reinterpret_cast<ByteStreamWriter*>(uintptr_t(0x4000)));
    module->ResetTeachingData();
    module->RestartCollection();
    module->RestartCollectionRunOn();
    EXPECT_EQ(module->GetTeachingDataSize(), 0u);
    EXPECT_EQ(module->GetValidTeachingDataSize(), 0u);
    EXPECT_TRUE(module->SelectTeachingRange());
    EXPECT_TRUE(module->CheckTeachingValues({0.0, 1.0}));
    for (uint32_t mode : {0u, 1u, 2u, 3u}) EXPECT_FALSE(module->SupportsTeachingMode(mode));
    EXPECT_TRUE(module->IsEvaluationReady());
    EXPECT_EQ(log_.Joined(), "");
    EXPECT_EQ(module.Status(), 0);
  }
}

TEST_F(MemberRoutingTest, TeachingModesAndTheHallRestart) {
  BoundModule standard(2);
  BoundModule hall(259);
  BoundModule nuv(513);
  for (uint32_t mode : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(standard->SupportsTeachingMode(mode), mode == 2) << mode;
    EXPECT_EQ(hall->SupportsTeachingMode(mode), mode == 1) << mode;
    EXPECT_EQ(nuv->SupportsTeachingMode(mode), mode == 1) << mode;
  }
  standard->RestartCollection();
  standard->RestartCollectionRunOn();
  EXPECT_EQ(log_.Joined(), "");
  hall->RestartCollectionRunOn();
  EXPECT_EQ(log_.runOn, 1);
  nuv->RestartCollection();
  EXPECT_EQ(log_.runOn, 0);
  EXPECT_EQ(log_.Joined(), "RestartCollection RestartCollection");

  // Hall evaluations are ready in state 4 only; the encoder always.
  for (uint32_t state : {0u, 1u, 2u, 3u, 4u, 5u}) {
    log_.state_ = state;
    EXPECT_EQ(hall->IsEvaluationReady(), state == 4) << state;
    EXPECT_EQ(nuv->IsEvaluationReady(), state == 4) << state;
    EXPECT_TRUE(standard->IsEvaluationReady());
  }
}

// The check gets the module's name and report logger; the range comes from
// the revision record of the applied identity: the configured selector's on
// encoder modules (1 to 3, else 0), range 1 on the hall families.
TEST_F(MemberRoutingTest, TeachingRangeAndCheck) {
  ObjectLogger* reportLogger = reinterpret_cast<ObjectLogger*>(uintptr_t(0x5000));
  struct RangeCase {
    uint32_t code;
    uint32_t selector;
    uint32_t revisionKey;
    uint32_t range;  // the index expected
  };
  const RangeCase cases[] = {{2, 2, 18, 2}, {2, 1, 0, 1}, {2, 3, 17, 3}, {2, 0, 18, 0},
                             {2, 4, 18, 0}, {12, 2, 18, 2}, {257, 3, 18, 1}, {513, 0, 0, 1}};
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " selector " << c.selector << " key " << c.revisionKey);
    log_ = CallLog{};
    BoundModule module(c.code);
    module.rows.config.Pid308028C = c.selector;
    module->SetRegistry(&module.rows.registry);
    module->SetReportLogger(reportLogger);
    module->GetEncoderOnlineIdentity()->revision = (c.revisionKey << 16) | 0x0005;
    const TeachingRange expected =
        ModuleTypeTable::Instance()->Find(c.code)->SelectRevision(c.revisionKey).teachingRanges[c.range];

    for (bool answer : {true, false}) {
      log_.checkAnswer = answer;
      EXPECT_EQ(module->SelectTeachingRange(), answer);
      EXPECT_EQ(log_.range.min, expected.min);
      EXPECT_EQ(log_.range.max, expected.max);
      EXPECT_EQ(log_.moduleName, "Module 7");
      EXPECT_EQ(log_.logger, reportLogger);
    }
    EXPECT_EQ(module->CheckTeachingValues({-5.0, 5.0}), false);
    EXPECT_EQ(log_.range.min, -5.0);
    EXPECT_EQ(log_.range.max, 5.0);
  }
}

TEST_F(MemberRoutingTest, SelectorWithoutRegistryOrIdentityIsRangeZeroOfTheDefaultRevision) {
  BoundModule module(2);
  EXPECT_TRUE(module->SelectTeachingRange());
  const TeachingRange expected = ModuleTypeTable::Instance()->Find(2)->SelectRevision(0).teachingRanges[0];
  EXPECT_EQ(log_.range.min, expected.min);
  EXPECT_EQ(log_.range.max, expected.max);
  // Before the row there is no identity either.
  std::unique_ptr<AnyModule> unbound = MakeModuleOfCode(257);
  EXPECT_TRUE(unbound->Motor()->SelectTeachingRange());
  const TeachingRange hall = ModuleTypeTable::Instance()->Find(257)->SelectRevision(0).teachingRanges[1];
  EXPECT_EQ(log_.range.min, hall.min);
  EXPECT_EQ(log_.range.max, hall.max);
}

// Monitoring: 104 sets bit 0x100 and starts both monitors afresh, 105 clears
// the bit; 106 reports the evaluation's monitor, the drive's only after it
// had nothing to report.
TEST_F(MemberRoutingTest, MonitoringWithTheEvaluationAndTheDrive) {
  ObjectLogger* reportLogger = reinterpret_cast<ObjectLogger*>(uintptr_t(0x5000));
  ObjectLogger* given = reinterpret_cast<ObjectLogger*>(uintptr_t(0x6000));
  for (uint32_t code : kEvaluatedCodes) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    BoundModule module(code);
    module->SetReportLogger(reportLogger);
    // Without a drive record only the evaluation's monitor.
    module->EnableEvaluation();
    EXPECT_EQ(module.Status(), ModuleStatus::EvaluationEnabled);
    EXPECT_TRUE(module->ReportChannelMonitors(given));
    EXPECT_EQ(log_.Joined(), "ResetMonitor ReportMonitor");
    module->DisableEvaluation();
    EXPECT_EQ(module.Status(), 0);

    RecordingDriveLink drive(log_);
    ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, drive.AsRecord()));
    log_.Clear();
    module->EnableEvaluation();
    EXPECT_EQ(log_.Joined(), "ResetMonitor DriveResetMonitor");
    EXPECT_TRUE(module.Status() & ModuleStatus::EvaluationEnabled);

    struct Report {
      bool evaluation, drive, result;
      const char* calls;
    };
    const Report reports[] = {{true, true, true, "ReportMonitor DriveReportMonitor"},
                              {false, true, false, "ReportMonitor"},
                              {false, false, false, "ReportMonitor"},
                              {true, false, false, "ReportMonitor DriveReportMonitor"}};
    for (const Report& report : reports) {
      log_.Clear();
      log_.reportAnswer = report.evaluation;
      drive.driveReportAnswer = report.drive;
      EXPECT_EQ(module->ReportChannelMonitors(given), report.result);
      EXPECT_EQ(log_.Joined(), report.calls);
      EXPECT_EQ(log_.logger, given);
    }
    // The drive monitor names the motor terminal, the evaluation's the
    // sensor terminal; without a logger the report logger reports.
    EXPECT_EQ(log_.terminalName, module->GetDriveName());
    log_.Clear();
    log_.reportAnswer = false;
    EXPECT_FALSE(module->ReportChannelMonitors(nullptr));
    EXPECT_EQ(log_.terminalName, module->GetEncoderName());
    EXPECT_EQ(log_.logger, reportLogger);

    module->DisableEvaluation();
    EXPECT_FALSE(module.Status() & ModuleStatus::EvaluationEnabled);
  }
}

TEST_F(MemberRoutingTest, NewerGenerationMonitorsNothing) {
  for (uint32_t code : {1025u, 1026u}) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    BoundModule module(code);
    module->EnableEvaluation();
    EXPECT_EQ(module.Status(), 0);
    log_.reportAnswer = false;
    EXPECT_TRUE(module->ReportChannelMonitors(nullptr));
    EXPECT_EQ(log_.Joined(), "");
    module.rows.table.SetStatusBits(module.rows.HandleOf(0), ModuleStatus::EvaluationEnabled);
    module->DisableEvaluation();
    EXPECT_EQ(module.Status(), 0);
  }
}

// Fault simulation and the simulation step need an attached simulated
// module; without one they reach nothing.
TEST_F(MemberRoutingTest, SimulationOperationsWithoutASimulatedModule) {
  for (uint32_t code : {2u, 257u, 513u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    log_ = CallLog{};
    BoundModule module(code);
    RecordingDriveLink drive(log_);
    module->AttachRecord(kDriveRecordKind, drive.AsRecord());
    module->SimulateDriveFault();
    module->StepSimulation();
    EXPECT_EQ(log_.Joined(), "");
  }
}

}  // namespace
}  // namespace moduletest
