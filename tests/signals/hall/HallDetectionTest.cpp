// The 15-coil hall detection: the peak list's rules, the search over small
// tables of bell profiles (open ends, hall neighbours, blending with the
// next module, limits outside the table or the sample vector, a shorter
// neighbour table) and DetectMover's passes on real module objects.
#include <gtest/gtest.h>

#include <cmath>

#include "HallTestSupport.h"
#include "core/TrackRecords.h"
#include "modules/support/ModuleRowSupport.h"
#include "signals/HallModuleEvaluation.h"

namespace {

using namespace QbIoKyr;
using moduletest::ModuleObject;
using moduletest::ModuleRows;
using moduletest::ModuleTest;
using Hall257 = Core::QbCom::HallModule<Core::MT0257_TypeInfo>;

TEST(PeakList, PeaksStandAboveTheirNeighboursInTheCandidateList) {
  struct Case {
    std::vector<double> scores;
    std::vector<double> peakRows;
  };
  // Minimum height 0; candidate k sits on row k.
  const Case cases[] = {
      {{5.0}, {0}},              // one candidate above the height
      {{-1.0}, {}},              // one below
      {{4.0, 4.0}, {}},          // two equal neighbours: neither
      {{1.0, 3.0, 2.0}, {1}},    // interior above both
      {{5.0, 3.0}, {0}},         // the first only above the second
      {{3.0, 5.0}, {1}},         // the last only above the one before
      {{3.0, -5.0, 3.0}, {0, 2}},
      {{-1.0, -0.5, -2.0}, {}},  // above its neighbours but below the height
  };
  for (const Case& c : cases) {
    PeakList list;
    list.SetMinimumHeight(0.0);
    for (uint64_t k = 0; k < c.scores.size(); ++k) list.AddCandidate({double(k), c.scores[k]});
    list.FindPeaks();
    ASSERT_EQ(list.Peaks().Size(), c.peakRows.size()) << c.scores.size();
    for (uint64_t i = 0; i < c.peakRows.size(); ++i) EXPECT_EQ(list.Peaks()[i].row, c.peakRows[i]);
  }
  PeakList list;
  list.SetThreshold(-10.0);
  EXPECT_TRUE(list.IsLocalMax(1.0, 1.0, 0.0));   // b >= a
  EXPECT_FALSE(list.IsLocalMax(0.0, 1.0, 1.0));  // b > c strictly
  EXPECT_FALSE(list.IsLocalMax(-20.0, -10.0, -30.0));  // not above the threshold
  list.SetMinimumHeight(0.0);
  list.AddCandidate({3.0, 1.0});
  list.FindPeaks();
  list.InvalidateBefore(4);
  EXPECT_EQ(list.PeakScore(0), -1.0);
  EXPECT_EQ(list.PeakRow(0), 3);
}

// A detection object over a table, with the 15-coil limits.
SharedPtr<HallModuleEvaluation> Detection(const SharedPtr<CurrentTable>& table) {
  SharedPtr<HallModuleEvaluation> detection = MakeShared<HallModuleEvaluation>();
  detection->SetLimits(2200000.0, 5000000.0);
  detection->HoldTable(table);
  return detection;
}

// An evaluation whose corrected values show movers at the positions.
struct Seen {
  explicit Seen(const std::vector<double>& positions) {
    const std::vector<double> values = halltest::BellSnapshot(54, positions);
    for (uint32_t i = 0; i < 54; ++i) h.corrected[i] = values[i];
  }
  halltest::BoundHall<257> h;
  HallEvaluationSetup* operator&() { return &h.evaluation; }
};

TEST(HallFindMovers, APeakNearTheStartScoresMoreWithoutAHallPredecessor) {
  SharedPtr<CurrentTable> table = halltest::BellTable(54, 0.5, -30.0, 621);
  Seen own({5.0});
  // Without a predecessor the search starts at -4.0 mm and the peak near
  // the open end gets the bonus.
  SharedPtr<HallModuleEvaluation> detection = Detection(table);
  detection->FindMovers(-4.0, 280.0, &own, nullptr, nullptr);
  ASSERT_EQ(detection->Results().Size(), 1u);
  EXPECT_DOUBLE_EQ(detection->Results()[0].position, 5.0);
  EXPECT_GT(detection->Results()[0].score, 1000000000.0 - 1.0);
  // With one, the search starts at 30.0 mm and does not see it.
  Seen previous({});
  detection->FindMovers(30.0, 280.0, &own, &previous, nullptr);
  EXPECT_EQ(detection->Results().Size(), 1u);  // the results are the caller's to clear
  EXPECT_TRUE(detection->Peaks()->Peaks().Size() == 0);
}

TEST(HallFindMovers, AMoverInTheMiddleAndTwoMovers) {
  SharedPtr<CurrentTable> table = halltest::BellTable(54, 0.5, -30.0, 621);
  Seen one({125.0});
  SharedPtr<HallModuleEvaluation> detection = Detection(table);
  detection->FindMovers(30.0, 280.0, &one, &one, &one);
  ASSERT_EQ(detection->Results().Size(), 1u);
  EXPECT_DOUBLE_EQ(detection->Results()[0].position, 125.0);
  EXPECT_LE(detection->Results()[0].score, 0.0);
  EXPECT_GT(detection->Results()[0].score, -2200000.0);
  // Nothing on the module: no peak reaches the acceptance limit.
  Seen none({});
  SharedPtr<HallModuleEvaluation> empty = Detection(table);
  empty->FindMovers(-4.0, 254.0, &none, nullptr, nullptr);
  EXPECT_EQ(empty->Results().Size(), 0u);
}

TEST(HallFindMovers, TheNextHallModuleConfirmsAMoverAcrossTheJoint) {
  SharedPtr<CurrentTable> table = halltest::BellTable(54, 0.5, -30.0, 621);
  // The mover stands at 245 mm on this module, -5 mm on the next.
  Seen own({245.0});
  Seen next({-5.0});
  SharedPtr<HallModuleEvaluation> detection = Detection(table);
  next.h.evaluation.HoldTable(table);
  detection->FindMovers(30.0, 280.0, &own, nullptr, &next);
  ASSERT_EQ(detection->Results().Size(), 1u);
  EXPECT_DOUBLE_EQ(detection->Results()[0].position, 245.0);
  // Blended, near zero and without the open-end bonus.
  EXPECT_LT(detection->Results()[0].score, 1.0);
  const double blendedAtPeak = detection->Samples()[uint64_t((245.0 + 30.0) / 0.5)];
  // The next module seeing nothing there lowers the blended score.
  Seen elsewhere({100.0});
  elsewhere.h.evaluation.HoldTable(table);
  detection = Detection(table);
  detection->FindMovers(30.0, 280.0, &own, nullptr, &elsewhere);
  EXPECT_LT(detection->Samples()[uint64_t((245.0 + 30.0) / 0.5)], blendedAtPeak - 1000000.0);
  // Without a next module the peak gets the bonus.
  SharedPtr<HallModuleEvaluation> alone = Detection(table);
  alone->FindMovers(30.0, 254.0, &own, nullptr, nullptr);
  ASSERT_EQ(alone->Results().Size(), 1u);
  EXPECT_GT(alone->Results()[0].score, 999999000.0);
}

TEST(HallFindMovers, LimitsOutsideTheTableOrTheSamplesAreClamped) {
  // 6201 rows of 0.05 mm: more than the 3500 samples; the upper limit lies
  // beyond the sample vector and beyond the table.
  SharedPtr<CurrentTable> fine = halltest::BellTable(54, 0.05, -30.0, 6201);
  Seen own({60.0});
  SharedPtr<HallModuleEvaluation> detection = Detection(fine);
  detection->FindMovers(-100.0, 1000.0, &own, nullptr, nullptr);
  ASSERT_EQ(detection->Results().Size(), 1u);
  EXPECT_NEAR(detection->Results()[0].position, 60.0, 1e-9);
  // A table shorter than the limits, and a neighbour whose table ends
  // before the row that pairs with ours.
  SharedPtr<CurrentTable> shortTable = halltest::BellTable(54, 0.5, -30.0, 400);  // to 169.5 mm
  SharedPtr<CurrentTable> tinyTable = halltest::BellTable(54, 0.5, -30.0, 20);
  Seen middle({150.0});
  Seen next({});
  next.h.evaluation.HoldTable(tinyTable);
  SharedPtr<HallModuleEvaluation> clipped = Detection(shortTable);
  clipped->FindMovers(-4.0, 280.0, &middle, nullptr, &next);
  ASSERT_EQ(clipped->Results().Size(), 1u);
  EXPECT_DOUBLE_EQ(clipped->Results()[0].position, 150.0);
  // No table, or an empty one: nothing.
  SharedPtr<HallModuleEvaluation> none = Detection({});
  none->FindMovers(-4.0, 254.0, &middle, nullptr, nullptr);
  EXPECT_EQ(none->Results().Size(), 0u);
  SharedPtr<HallModuleEvaluation> empty = Detection(MakeShared<CurrentTable>(54, 0.5, 0.0));
  empty->FindMovers(-4.0, 254.0, &middle, nullptr, nullptr);
  EXPECT_EQ(empty->Results().Size(), 0u);
}

TEST(HallDetectionRecords, EveryPairAtTheFindingAndTheSecondModuleIndex) {
  SharedPtr<CurrentTable> table = halltest::BellTable(54, 0.5, -30.0, 621);
  Seen own({125.0});
  SharedPtr<HallModuleEvaluation> detection = Detection(table);
  detection->FindMovers(30.0, 280.0, &own, &own, &own);
  SdkVector<MoverPositionState> records;
  detection->CollectDetections(&records, 7);
  ASSERT_EQ(records.Size(), 1u);
  const MoverPositionState& r = records[0];
  for (const PositionReading& pair : {r.current, r.neighbour, r.currentHandOver, r.neighbourHandOver}) {
    EXPECT_DOUBLE_EQ(pair.position, 125.0);
    EXPECT_EQ(pair.score, detection->Results()[0].score);
  }
  EXPECT_EQ(r.moduleValueA, -1.0);
  EXPECT_EQ(r.moduleValueB, -1.0);
  EXPECT_EQ(r.currentModuleIndex, 0u);
  EXPECT_EQ(r.neighbourModuleIndex, 7u);
  EXPECT_EQ(r.moduleSideCount, 1u);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.flag, 0);
}

// --- DetectMover on real module objects -------------------------------------------------------------

// Two hall modules in a row, their evaluations decoding the test's records.
struct HallTrack {
  HallTrack() : rows{a.Motor(), b.Motor()} {
    rows.Bind();
    Prepare(a, sideA);
    Prepare(b, sideB);
  }
  struct Side {
    std::vector<uint8_t> record = std::vector<uint8_t>(64, 0);
    std::vector<double> raw = std::vector<double>(54, 0.0);
    std::vector<double> corrected = std::vector<double>(54, 0.0);
  };
  static void Prepare(ModuleObject<Hall257>& module, Side& side) {
    HallEvaluationSetup* evaluation = module->Evaluation();
    evaluation->Initialize();
    evaluation->StartDecoding(side.record.data());
    evaluation->BindRawValues(side.raw.data(), side.raw.data() + 53);
    module->SetCorrectedValueBuffer(side.corrected.data(), side.corrected.data() + 53);
  }
  // Nine cycles on both modules; the records stay as set.
  void Collect() {
    for (uint8_t slot = 0; slot < 9; ++slot) {
      sideA.record[0] = sideB.record[0] = slot;
      a->ProcessSensors(nullptr);
      b->ProcessSensors(nullptr);
    }
  }
  ModuleNeighbourhood Around() {
    ModuleNeighbourhood n;
    n.module = a.Motor();
    n.nextModule = b.Motor();
    n.index = 3;
    n.nextIndex = 4;
    return n;
  }

  ModuleObject<Hall257> a;
  ModuleObject<Hall257> b;
  ModuleRows rows;
  Side sideA;
  Side sideB;
};

class HallDetectMover : public ModuleTest {};

TEST_F(HallDetectMover, ARunningModuleCollectsAHeldSnapshotOfItsOwnAndTheNextBeforeItAnswers) {
  HallTrack track;
  track.Collect();
  HallEvaluationSetup* a = track.a->Evaluation();
  HallEvaluationSetup* b = track.b->Evaluation();
  ASSERT_EQ(a->GetState(), uint32_t(kHallRunning));
  SharedPtr<CurrentTable> table = halltest::BellTable(54, 0.5, -30.0, 621);
  a->HoldTable(table);
  b->HoldTable(table);
  SharedPtr<HallModuleEvaluation> detection = Detection(table);
  SdkVector<MoverPositionState> records;
  uint32_t found = 99;
  ModuleDetections detections{&records, &found, detection.Get(), nullptr};
  ModuleNeighbourhood around = track.Around();

  // Running: both restart with run-on 0, not yet.
  EXPECT_EQ(a->DetectMover(track.a.Motor(), nullptr, &around, 1, &detections), 0xFFFFFFFFu);
  EXPECT_EQ(a->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(b->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(static_cast<HallSensorEvaluation<257>*>(b)->RunOnFlag(), 0);
  // Not complete: not yet.
  EXPECT_EQ(a->DetectMover(track.a.Motor(), nullptr, &around, 1, &detections), 0xFFFFFFFFu);
  // A mover at 125 mm on module a.
  const std::vector<double> seen = halltest::BellSnapshot(54, {125.0});
  track.Collect();
  ASSERT_EQ(a->GetState(), uint32_t(kHallSnapshotHeld));
  // The snapshot stems from before this pass: one more collection.
  EXPECT_EQ(a->DetectMover(track.a.Motor(), nullptr, &around, 1, &detections), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<HallSensorEvaluation<257>*>(a)->StoredPass(), 1u);
  track.Collect();
  for (uint32_t i = 0; i < 54; ++i) track.sideA.corrected[i] = seen[i];
  const uint32_t count = a->DetectMover(track.a.Motor(), nullptr, &around, 1, &detections);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(found, 1u);
  ASSERT_EQ(records.Size(), 1u);
  EXPECT_DOUBLE_EQ(records[0].current.position, 125.0);
  EXPECT_EQ(records[0].neighbourModuleIndex, 3u);
  // The same pass again answers from the same snapshot.
  EXPECT_EQ(a->DetectMover(track.a.Motor(), nullptr, &around, 1, &detections), 1u);
  EXPECT_EQ(records.Size(), 1u);
}

TEST_F(HallDetectMover, TheModuleRoutesItsDetectionsAndRestartsTheNextModule) {
  HallTrack track;
  ModuleNeighbourhood around = track.Around();
  // Before the identity (state 1): not yet, nothing changes.
  HallSensorEvaluation<257> fresh;
  fresh.Initialize();
  EXPECT_EQ(fresh.DetectMover(nullptr, nullptr, &around, 1, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(fresh.GetState(), uint32_t(kHallInitialised));

  track.Collect();
  EXPECT_EQ(track.a->DetectMover(nullptr, &around, 5), 0xFFFFFFFFu);
  EXPECT_EQ(track.a->Evaluation()->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(track.b->Evaluation()->GetState(), uint32_t(kHallCollecting));
  // Held, but the module has no detection object before its family
  // initialisation: still not yet, and its records stay empty.
  track.Collect();
  EXPECT_EQ(track.a->DetectMover(nullptr, &around, 5), 0xFFFFFFFFu);
  track.Collect();
  EXPECT_EQ(track.a->DetectMover(nullptr, &around, 5), 0xFFFFFFFFu);
  SdkVector<MoverPositionState> copy;
  track.a->GetDetectionRecords(&copy);
  EXPECT_EQ(copy.Size(), 0u);
}

TEST_F(HallDetectMover, SearchLimitsFromTheNeighboursKinds) {
  HallTrack track;
  const ModuleNeighbourhood full = track.Around();
  ModuleLink both(&full);
  EXPECT_EQ(both.UpperSearchLimit(), 280.0);
  ModuleNeighbourhood around = track.Around();
  around.previousModule = track.b.Motor();
  ModuleLink hallBefore(&around);
  EXPECT_EQ(hallBefore.LowerSearchLimit(), 30.0);
  around.previousModule = nullptr;
  around.nextModule = nullptr;
  ModuleLink open(&around);
  EXPECT_EQ(open.LowerSearchLimit(), -4.0);
  EXPECT_EQ(open.UpperSearchLimit(), 254.0);
  EXPECT_EQ(open.NextHallEvaluation(), nullptr);
  // An encoder neighbour is of another kind.
  std::unique_ptr<moduletest::AnyModule> encoder = moduletest::MakeModuleOfCode(2);
  around.nextModule = encoder->Motor();
  ModuleLink mixed(&around);
  EXPECT_EQ(mixed.UpperSearchLimit(), 254.0);
  EXPECT_EQ(mixed.NextHallEvaluation(), nullptr);
  EXPECT_NE(mixed.NextEvaluation(), nullptr);
}

}  // namespace
