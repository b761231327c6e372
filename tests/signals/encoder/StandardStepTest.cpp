// The standard family's sensor step (operation 86) and detection (operation
// 85) in their order, run over the evaluation's and the drive link's
// operations as the module runs them; the detection on the writer's
// synthetic table with two movers standing on it; and where the signal
// nodes' operations stand in their table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "EvaluationTestSupport.h"
#include "common/VtableSlot.h"
#include "core/TrackRecords.h"
#include "qb/AllocationCounter.h"
#include "signals/ModuleDrive.h"
#include "signals/SignalChain.h"

namespace {

using namespace QbIoKyr;
using evaltest::BoundEvaluation;

constexpr uint16_t kIdentityApplied = 0x10;
constexpr uint16_t kMonitoringEnabled = 0x100;

// The module's side of both operations: its status word, its drive and its
// detection records with the found count. The drive's status decode comes
// with the drive link; the test stands in for it.
struct StandardModuleSide {
  EncoderEvaluation* evaluation;
  ModuleDrive* drive;
  uint16_t status = kIdentityApplied;
  std::function<void()> updateDriveStatus = [] {};
  SdkVector<MoverPositionState> records;
  uint32_t foundCount = 0;

  void ProcessSensors() {
    evaluation->Accumulate();
    updateDriveStatus();
    evaluation->UpdateMonitors(drive, status);
  }
  uint32_t DetectMover(const ModuleKindLimits* limits) {
    return evaluation->RunDetection(status, limits, &records, &foundCount);
  }
};

// A module's evaluation with its drive over the test's coil currents.
struct StandardFixture {
  explicit StandardFixture(const SharedPtr<CurrentTable>& table = {}, const SharedPtr<SignalChain>& chain = {})
      : bound(32, table, chain), currents(12, 0), drive(nullptr, &record, nullptr, 0, 1.0f) {
    record.coilCount = 12;
    record.actualCurrents = currents.data();
    // The record's maker sizes the monitor; Attach only sets its limits.
    drive.SizeMonitor(12);
    drive.Attach(nullptr, 0);
    bound.evaluation.ResetMonitor();
    drive.ResetMonitor();
    module.evaluation = &bound.evaluation;
    module.drive = &drive;
  }

  BoundEvaluation bound;
  std::vector<int16_t> currents;
  DriveRecord record{};
  ModuleDrive drive;
  StandardModuleSide module;
};

TEST(StandardSensorStep, ConvertsEveryCycleAndWidensTheExtremesOnlyWhileMonitoring) {
  for (const bool monitoring : {false, true}) {
    StandardFixture f;
    f.module.status = kIdentityApplied | (monitoring ? kMonitoringEnabled : 0);
    std::vector<double> correctedAtStatus;
    f.module.updateDriveStatus = [&] { correctedAtStatus.push_back(f.bound.corrected[5]); };
    for (int16_t cycle = 1; cycle <= 3; ++cycle) {
      f.bound.raw[5] = int16_t(-100 * cycle);
      f.currents[11] = int16_t(300 * cycle);
      f.module.ProcessSensors();
      EXPECT_EQ(f.bound.corrected[5], -100.0 * cycle) << monitoring;
    }
    // The drive status is decoded after the conversion of the same cycle.
    EXPECT_EQ(correctedAtStatus, (std::vector<double>{-100.0, -200.0, -300.0})) << monitoring;
    const ChannelExtremes& encoder = f.bound.evaluation.Monitor().Extremes(5);
    const ChannelExtremes& coil = f.drive.Monitor().Extremes(11);
    if (monitoring) {
      EXPECT_EQ(encoder.minimum, -300.0);
      EXPECT_EQ(encoder.maximum, -100.0);
      EXPECT_EQ(coil.minimum, 300.0);
      EXPECT_EQ(coil.maximum, 900.0);
    } else {
      EXPECT_EQ(encoder.minimum, ChannelMonitor::kResetMinimum);
      EXPECT_EQ(encoder.maximum, ChannelMonitor::kResetMaximum);
      EXPECT_EQ(coil.minimum, ChannelMonitor::kResetMinimum);
      EXPECT_EQ(coil.maximum, ChannelMonitor::kResetMaximum);
    }
  }
}

TEST(StandardSensorStep, CurrentExtremesReadSigned16BitCurrentsOfTheRecordsCoils) {
  StandardFixture f;
  f.currents = {-32768, 32767, -1, 0, 5, 5, 5, 5, 5, 5, 5, 5};
  f.record.actualCurrents = f.currents.data();
  f.drive.UpdateCurrentExtremes();
  EXPECT_EQ(f.drive.Monitor().Extremes(0).minimum, -32768.0);
  EXPECT_EQ(f.drive.Monitor().Extremes(1).maximum, 32767.0);
  EXPECT_EQ(f.drive.Monitor().Extremes(2).maximum, -1.0);
  // Without a current array, or without a record, nothing is read.
  f.record.actualCurrents = nullptr;
  f.drive.UpdateCurrentExtremes();
  ModuleDrive unlinked(nullptr, nullptr, nullptr, 1, 1.0f);
  unlinked.UpdateCurrentExtremes();
  EXPECT_EQ(unlinked.Monitor().ChannelCount(), 0u);
}

TEST(StandardSensorStep, WithoutADriveOnlyTheEvaluationsExtremes) {
  StandardFixture f;
  f.bound.raw[0] = 77;
  f.bound.evaluation.Accumulate();
  f.bound.evaluation.UpdateMonitors(nullptr, kMonitoringEnabled);
  EXPECT_EQ(f.bound.evaluation.Monitor().Extremes(0).maximum, 77.0);
}

TEST(StandardSensorStep, AllocatesNothing) {
  StandardFixture f;
  f.module.status = kIdentityApplied | kMonitoringEnabled;
  qbstandin::AllocationScope scope;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    f.bound.raw[cycle % 32] = int16_t(cycle);
    f.module.ProcessSensors();
  }
  EXPECT_EQ(scope.Count(), 0u);
}

// Two movers on the writer's standard table, strong enough to pass the
// acceptance level of the default revision record.
struct TwoMovers {
  TwoMovers() {
    table = evaltest::StandardTable();
    chain = SignalChain::Build(table, parameters, limits);
  }
  void StandAt(StandardFixture& f, const std::vector<double>& positions) {
    f.bound.SetRaw(evaltest::RawOf(evaltest::MoverSnapshot(positions, 4.0)));
    f.module.ProcessSensors();
  }

  Core::SignalChainParameters parameters{1000000.0, 2000000.0, 9000000.0, -4.0, 254.0, {}};
  ModuleKindLimits limits{0};
  SharedPtr<CurrentTable> table;
  SharedPtr<SignalChain> chain;
};

TEST(StandardDetection, FiveCallsFindBothMovers) {
  TwoMovers movers;
  ASSERT_TRUE(movers.table);
  StandardFixture f(movers.table, movers.chain);
  movers.StandAt(f, {80.0, 170.0});
  f.module.records.PushBack(MoverPositionState{});  // from an earlier detection

  qbstandin::AllocationScope scope;
  for (int call = 1; call <= 4; ++call)
    EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending) << call;
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(f.module.records.Size(), 1u);
  ASSERT_EQ(f.module.DetectMover(&movers.limits), 2u);
  EXPECT_EQ(f.module.foundCount, 2u);

  ASSERT_EQ(f.module.records.Size(), 2u);
  const double expected[] = {80.0, 170.0};
  for (uint32_t i = 0; i < 2; ++i) {
    const MoverPositionState& s = f.module.records[i];
    const ChainPair result = movers.chain->Result(int32_t(i));
    EXPECT_NEAR(s.current.position, expected[i], 1.0) << i;
    EXPECT_GT(s.current.score, movers.parameters.thresholdC) << i;
    EXPECT_EQ(s.current.position, result.position) << i;
    EXPECT_EQ(s.current.score, result.value) << i;
    EXPECT_EQ(s.currentHandOver.position, result.position) << i;
    EXPECT_EQ(s.currentHandOver.score, result.value) << i;
    EXPECT_EQ(s.neighbour.position, 0.0);
    EXPECT_EQ(s.neighbour.score, 0.0);
    EXPECT_EQ(s.neighbourHandOver.position, 0.0);
    EXPECT_EQ(s.neighbourHandOver.score, 0.0);
    EXPECT_EQ(s.moduleValueA, -1.0);
    EXPECT_EQ(s.moduleValueB, -1.0);
    EXPECT_EQ(s.moduleSideCount, 1u);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.currentModuleIndex, 0u);
    EXPECT_EQ(s.neighbourModuleIndex, 0u);
    EXPECT_EQ(s.moduleSideWord, 0u);
    EXPECT_EQ(s.handOverPending, 0);
    EXPECT_EQ(s.flag, 0);
    EXPECT_EQ(s.trackPosition, 0.0);
    EXPECT_EQ(s.mover, 0u);
  }
}

TEST(StandardDetection, EachEvaluationReadsTheSnapshotOfItsStart) {
  TwoMovers movers;
  StandardFixture f(movers.table, movers.chain);
  movers.StandAt(f, {60.0, 200.0});
  EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  // The movers move on while the evaluation runs: it keeps its snapshot.
  movers.StandAt(f, {120.0});
  for (int call = 2; call <= 4; ++call) EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  ASSERT_EQ(f.module.DetectMover(&movers.limits), 2u);
  EXPECT_NEAR(f.module.records[0].current.position, 60.0, 1.0);
  EXPECT_NEAR(f.module.records[1].current.position, 200.0, 1.0);
  // The next call starts afresh from the values of that moment.
  for (int call = 1; call <= 4; ++call) EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  ASSERT_EQ(f.module.DetectMover(&movers.limits), 1u);
  EXPECT_NEAR(f.module.records[0].current.position, 120.0, 1.0);
  ASSERT_EQ(f.module.records.Size(), 1u);
}

TEST(StandardDetection, NothingBeforeTheIdentityAndNoMoverWithoutAChain) {
  TwoMovers movers;
  StandardFixture f(movers.table, movers.chain);
  movers.StandAt(f, {80.0});
  f.module.status = 0;
  for (int call = 0; call < 8; ++call) EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  EXPECT_EQ(f.bound.evaluation.Detection().running, 0u);
  EXPECT_EQ(movers.chain->PortionCursor(), 0u);

  // A module without a table has no chain and finds no mover at once.
  StandardFixture without;
  without.module.records.PushBack(MoverPositionState{});
  EXPECT_EQ(without.module.DetectMover(&movers.limits), 0u);
  EXPECT_EQ(without.module.records.Size(), 0u);
  EXPECT_EQ(without.module.foundCount, 0u);
}

TEST(StandardDetection, ANewChainStartsANewDetection) {
  TwoMovers movers;
  TwoMovers other;
  StandardFixture f(movers.table, movers.chain);
  movers.StandAt(f, {100.0});
  EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  EXPECT_EQ(f.module.DetectMover(&movers.limits), EncoderEvaluation::kDetectionPending);
  // A second identity step hands over another chain mid-way: its first call
  // takes its own snapshot rather than stepping on from the old one's place.
  f.bound.evaluation.HoldTableAndChain(other.table, other.chain);
  EXPECT_EQ(f.bound.evaluation.Detection().running, 0u);
  for (int call = 1; call <= 4; ++call) EXPECT_EQ(f.module.DetectMover(&other.limits), EncoderEvaluation::kDetectionPending);
  ASSERT_EQ(f.module.DetectMover(&other.limits), 1u);
  EXPECT_NEAR(f.module.records[0].current.position, 100.0, 1.0);
  // The same chain again changes nothing.
  EXPECT_EQ(f.module.DetectMover(&other.limits), EncoderEvaluation::kDetectionPending);
  f.bound.evaluation.HoldTableAndChain(other.table, other.chain);
  EXPECT_EQ(f.bound.evaluation.Detection().running, 1u);
}

TEST(StandardDetection, NoLimitsHandedInTakeTheDefaultRecord) {
  TwoMovers movers;
  StandardFixture f(movers.table, movers.chain);
  movers.StandAt(f, {100.0});
  uint32_t result = EncoderEvaluation::kDetectionPending;
  for (int call = 0; call < 5; ++call) result = f.bound.evaluation.DetectStep(nullptr);
  EXPECT_EQ(result, 1u);
  EXPECT_DOUBLE_EQ(movers.chain->Selector()->HalfWidth(), ModuleKindLimits(0).width - ModuleKindLimits(0).tolerance);
  f.bound.evaluation.CollectDetections(nullptr);
}

using testslots::ExpectSlots;

TEST(StandardSlots, SignalNodeOperationsInTableOrder) {
  ExpectSlots({SLOT(SignalNode, Destroy, 0), SLOT(SignalNode, GetNext, 1), SLOT(SignalNode, SetNext, 2),
               SLOT(SignalNode, Bind, 3), SLOT(SignalNode, Run, 4), SLOT(SignalNode, Reset, 5)});
}

}  // namespace
