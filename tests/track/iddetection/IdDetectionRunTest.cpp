// Measured runs of the mover-ID detection against a test drive side: the
// trigger timing that the delays give, the waves, the hand-shake words
// through the finishing sequence, the rotation onto Mover 1, the position
// marks, and the ways a run fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "IdDetectionWorld.h"

namespace iddetectiontest {
namespace {

constexpr uint32_t kOne = '1';

std::vector<std::vector<uint32_t>> WavesOf(const MoverIdDetection& d) {
  std::vector<std::vector<uint32_t>> waves(d.WaveCount());
  for (uint32_t w = 0; w < d.WaveCount(); ++w)
    for (uint32_t j = 0; j < d.WaveSize(w); ++j) waves[w].push_back(d.WaveEntry(w, j));
  return waves;
}

// Four movers 60 mm apart and a fifth 500 mm further; Mover 1 is the third.
class FiveMovers : public IdDetectionWorld {
 protected:
  void SetUp() override {
    IdDetectionWorld::SetUp();
    MakeMovers({10.0, 70.0, 130.0, 190.0, 690.0});
    detection->SetMode(MoverIdDetection::kMover1);
    drives.scripts[2].answer = IdDetectionClient::kSpecialPlate;
  }
  // Runs the detection to its end; per mover the first cycle its request
  // was raised, and every cycle's Status2 words from the finishing on.
  void RunRecording() {
    detection->Start();
    for (uint32_t cycle = 1; detection->Result() != MoverIdDetection::kEnded && cycle < 5000; ++cycle) {
      const bool finishing = detection->Result() == MoverIdDetection::kFinishing;
      const uint32_t step = detection->FinishingStep();
      RunCycle();
      for (size_t i = 0; i < mine.size(); ++i)
        if ((Status2(i) & 0x2) && !requested.count(i)) requested[i] = cycle;
      if (finishing) {
        std::vector<uint16_t> words;
        for (size_t i = 0; i < mine.size(); ++i) words.push_back(Status2(i));
        finishingWords[step] = words;
      }
    }
  }
  std::map<size_t, uint32_t> requested;
  std::map<uint32_t, std::vector<uint16_t>> finishingWords;  // by the step that ran
};

TEST_F(FiveMovers, WavesTakeOneMoverOfEachPackAndTheTriggersFollowTheDelays) {
  RunRecording();
  EXPECT_EQ(WavesOf(*detection), (std::vector<std::vector<uint32_t>>{{0, 4}, {1}, {2}, {3}}));
  // 41 cycles after the start, then one per pack delay + 1.
  EXPECT_EQ(requested[0], 41u);
  EXPECT_EQ(requested[4], 82u);
  // The next wave begins after the in-pack delay: wave 0's last answer is
  // taken at 87 (drive answers 4 cycles after the request, the client reads
  // it once active), 41 cycles of delay, then the trigger in the next cycle.
  EXPECT_EQ(requested[1], 129u);
  EXPECT_GT(requested[2], requested[1] + 40);
  EXPECT_GT(requested[3], requested[2] + 40);
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(drives.Requests(i), 1u) << i;
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_FALSE(detection->IsFailed());
  EXPECT_FALSE(detection->IsRunning());
  EXPECT_EQ(Count(25), 1u);
  EXPECT_EQ(Count(22), 1u);
  EXPECT_TRUE(dumps.reasons.empty());
}

TEST_F(FiveMovers, FinishingSequenceRaisesAndClearsTheWordsStepByStep) {
  RunRecording();
  ASSERT_EQ(finishingWords.size(), 15u);
  // Step 2 clears the requests; step 6 raises the detection pulse, step 10
  // clears it; step 12 marks Mover 1 (now the first collected mover).
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_TRUE(finishingWords[1][i] & 0x2) << i;
    EXPECT_FALSE(finishingWords[2][i] & 0x2) << i;
    EXPECT_FALSE(finishingWords[5][i] & 0x1) << i;
    EXPECT_TRUE(finishingWords[6][i] & 0x1) << i;
    EXPECT_TRUE(finishingWords[9][i] & 0x1) << i;
    EXPECT_FALSE(finishingWords[10][i] & 0x1) << i;
    EXPECT_EQ((finishingWords[12][i] & 0x4) != 0, i == 0) << i;
    // Position marks only with MoverIdPositionAssignment 1.
    EXPECT_EQ(finishingWords[13][i] & 0x18, 0) << i;
    // Stop clears every word.
    EXPECT_EQ(Status2(i), 0) << i;
  }
}

TEST_F(FiveMovers, MoverOneFoundThirdIsRotatedOntoTheFirstCollectedMover) {
  RunRecording();
  // The states moved left by 2: the first mover stands where Mover 1 stood
  // and carries its id and flag 0x8.
  const double expected[] = {130.0, 190.0, 690.0, 10.0, 70.0};
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_DOUBLE_EQ(mine[i]->PositionState()->trackPosition, expected[i]) << i;
    EXPECT_EQ(mine[i]->GetDetectedId(), i == 0 ? kOne : 0u) << i;
    EXPECT_EQ(mine[i]->IsMover1(), i == 0) << i;
    EXPECT_EQ(Diag(i).Id, i == 0 ? kOne : 0u) << i;
  }
}

TEST_F(FiveMovers, PositionAssignmentMarksTheMoversOnEitherSideForBothSortOrders) {
  struct Case {
    uint32_t sortOrder;
    uint16_t bit;
    std::vector<bool> marked;  // after the rotation the first mover stands at 130
  };
  const Case cases[] = {
      {1, 0x8, {false, false, false, true, true}},
      {2, 0x10, {false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sortOrder);
    for (size_t i = 0; i < mine.size(); ++i) Place(i, std::vector<double>{10.0, 70.0, 130.0, 190.0, 690.0}[i]);
    for (Mover* mover : mine) mover->SetDetectedId(0);
    finishingWords.clear();
    requested.clear();
    drives.Resize(mine.size());
    drives.scripts[2].answer = IdDetectionClient::kSpecialPlate;
    detection->SetSortOrder(c.sortOrder);
    detection->SetMoverIdPositionAssignment(1);
    RunRecording();
    ASSERT_TRUE(detection->IsSuccessful());
    for (size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ((finishingWords[8][i] & c.bit) != 0, c.marked[i]) << i;
      EXPECT_EQ(finishingWords[8][i] & (0x18 & ~c.bit), 0) << i;
    }
  }
}

TEST_F(FiveMovers, SamplesOfTheRunAreRecordedWithElapsedCycles) {
  RunRecording();
  // Control2 went 0, 1, 3 (or 4) for every mover: at least three samples.
  for (size_t i = 0; i < mine.size(); ++i) {
    const SampleRing<TimeUInt32Pair>& control = Diag(i).Control2Buffer;
    EXPECT_EQ(control.size, 20u);
    ASSERT_GE(control.count, 3u) << i;
    EXPECT_EQ(control.entries[0].Value, 0u);
    // The movers stand still until the rotation moves their places.
    const SampleRing<TimeFloatPair>& position = Diag(i).PositionBuffer;
    EXPECT_EQ(position.size, 100u);
    ASSERT_GE(position.count, 1u) << i;
    EXPECT_LE(position.count, 2u) << i;
    const float placed[] = {10, 70, 130, 190, 690};
    EXPECT_FLOAT_EQ(position.entries[0].Value, placed[i]) << i;
  }
  EXPECT_EQ(Diag(2).Control2Buffer.entries[2].Value, IdDetectionClient::kSpecialPlate);
  EXPECT_GT(detection->SampleCounter(), 100u);
}

TEST_F(FiveMovers, StopAtResultEndsTheWavesAtTheFirstMoverOne) {
  *detection->GetStopAtResult() = 1;
  RunRecording();
  EXPECT_TRUE(detection->IsSuccessful());
  // Mover 1 (index 2) is in wave 2: mover 3 of wave 3 is never asked; after
  // the rotation the first mover carries "1".
  EXPECT_EQ(drives.Requests(3), 0u);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{kOne, 0, 0, 0, 0}));
  EXPECT_EQ(Count(22), 1u);
}

TEST_F(FiveMovers, SecondStartWhileRunningIsRefusedBeforeTheListsChange) {
  detection->Start();
  for (int i = 0; i < 50; ++i) RunCycle();
  ASSERT_TRUE(detection->IsRunning());
  // Off the included track: a second collection would drop the mover.
  coretest::FakeTrackTopology elsewhere;
  elsewhere.trackId = 0x03040009;
  elsewhere.length = 750.0;
  Place(1, 70.0, &elsewhere);
  detection->Start();
  EXPECT_EQ(Count(5011), 1u);
  EXPECT_EQ(detection->MoverCount(), 5u);
  EXPECT_EQ(WavesOf(*detection), (std::vector<std::vector<uint32_t>>{{0, 4}, {1}, {2}, {3}}));
  Place(1, 70.0);
  RunToEnd();
  EXPECT_TRUE(detection->IsSuccessful());
}

TEST_F(FiveMovers, ModeChangeWhileRunningStopsTheRun) {
  detection->Start();
  for (int i = 0; i < 50; ++i) RunCycle();
  ASSERT_TRUE(Status2(0) & 0x2);
  detection->SetMode(MoverIdDetection::kMultipleMover1);
  EXPECT_EQ(Count(9017), 1u);
  EXPECT_FALSE(detection->IsRunning());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(Status2(i), 0) << i;
  EXPECT_EQ(*detection->GetActiveMode(), MoverIdDetection::kMultipleMover1);
  EXPECT_EQ(detection->ActiveStrategy(), &detection->MultipleMover1Strategy());
}

// --- failures --------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  void (*arrange)(std::vector<Mover*>&, TestDrives&);
  std::vector<uint32_t> messages;  // in order, after 25
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public IdDetectionWorld, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Three packs of one mover each: one wave {0, 1, 2}.
  void SetUp() override {
    IdDetectionWorld::SetUp();
    MakeMovers({10.0, 300.0, 600.0});
    detection->SetMode(MoverIdDetection::kMover1);
    drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
  }
};

TEST_P(Failures, EndWithStopClearedWordsAndADump) {
  const FailureCase& c = GetParam();
  c.arrange(mine, drives);
  detection->Start();
  RunToEnd();
  ASSERT_EQ(detection->Result(), MoverIdDetection::kEnded);
  std::vector<uint32_t> after;
  bool seen = false;
  for (const coretest::Report& r : logger.reports) {
    if (seen) after.push_back(r.id);
    seen = seen || r.id == 25;
  }
  EXPECT_EQ(after, c.messages);
  EXPECT_TRUE(detection->IsFailed());
  EXPECT_FALSE(detection->IsSuccessful());
  EXPECT_FALSE(detection->IsRunning());
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(Status2(i), 0) << i;
  EXPECT_EQ(dumps.reasons, (std::vector<uint32_t>{3}));
  // Without a dump trigger the same failure requests nothing.
  drives.Resize(mine.size());
  drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
  c.arrange(mine, drives);
  detection->SetDumpTrigger(nullptr);
  detection->Start();
  RunToEnd();
  EXPECT_TRUE(detection->IsFailed());
  EXPECT_EQ(dumps.reasons.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"SilentDrive", [](std::vector<Mover*>&, TestDrives& d) { d.scripts[1].silent = true; }, {9013}},
        FailureCase{"SixRepeats", [](std::vector<Mover*>&, TestDrives& d) { d.scripts[1].repeats = 6; }, {9012}},
        FailureCase{"TwoSpecialPlates",
                    [](std::vector<Mover*>&, TestDrives& d) { d.scripts[2].answer = IdDetectionClient::kSpecialPlate; },
                    {9015}},
        FailureCase{"NoSpecialPlate",
                    [](std::vector<Mover*>&, TestDrives& d) { d.scripts[0].answer = IdDetectionClient::kNoSpecialPlate; },
                    {9014}},
        FailureCase{"NoValidPositionAtItsTurn",
                    [](std::vector<Mover*>& movers, TestDrives&) { movers[1]->PositionState()->valid = 0; },
                    {5012, 9012}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failures, FiveRepeatsAreStillAnsweredAndTheMessagesNameTheMover) {
  drives.scripts[1].repeats = 5;
  detection->Start();
  RunToEnd();
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_EQ(drives.Requests(1), 6u);

  drives.Resize(mine.size());
  drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
  drives.scripts[1].silent = true;
  logger.reports.clear();
  detection->Start();
  RunToEnd();
  const coretest::Report* report = Find(9013);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->numbers, (std::vector<double>{2}));
  EXPECT_EQ(report->texts, (std::vector<std::string>{"Carrier2"}));
}

TEST_F(Failures, AfterATimeOutTheNextRunWaitsForASlowDrive) {
  drives.scripts[1].silent = true;
  detection->Start();
  RunToEnd();
  ASSERT_EQ(Count(9013), 1u);
  EXPECT_GT(Client(1).IdleCounter(), IdDetectionClient::kAnswerTimeoutCycles);

  // The next start leaves no counter behind; its drive stays quiet for a
  // few cycles after the client listens, which is within the answer time
  // but which a left-over idle count would take for a time-out.
  drives.Resize(mine.size());
  drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
  drives.scripts[1].slowStart = 2;
  detection->Start();
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(Client(i).IdleCounter(), 0u) << i;
    EXPECT_EQ(Client(i).RetryCounter(), 0u) << i;
    EXPECT_FALSE(Client(i).Active()) << i;
  }
  dumps.reasons.clear();
  RunToEnd();
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_EQ(Count(9013), 1u);
  EXPECT_TRUE(dumps.reasons.empty());
}

// --- MultipleMover1 with stop at result ----------------------------------------------

class StopAtResult : public IdDetectionWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    IdDetectionWorld::SetUp();
    MakeMovers({10.0, 160.0, 310.0, 460.0, 610.0});
    detection->SetMode(MoverIdDetection::kMultipleMover1);
    *detection->GetStopAtResult() = 1;
    drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
    drives.scripts[1].answer = IdDetectionClient::kSpecialPlate;
  }
};

TEST_P(StopAtResult, UnmeasuredMoversGetTheOtherIdInEitherNotation) {
  const bool letters = GetParam();
  const ExpectedMoverId expected[] = {{letters ? uint32_t('A') : kOne, 2}};
  detection->SetExpectedIds(expected, 1);
  detection->Start();
  RunToEnd();
  ASSERT_TRUE(detection->IsSuccessful());
  const uint32_t first = letters ? 'A' : kOne;
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{first, first, '-', '-', '-'}));
  EXPECT_TRUE(mine[0]->IsMover1());
  EXPECT_FALSE(mine[2]->IsMover1());
  const coretest::Report* report = Find(39);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->numbers, (std::vector<double>{2, 3}));
  EXPECT_EQ(report->texts, (std::vector<std::string>{letters ? "A" : "1", letters ? "B" : "-"}));
  // Mode 2 does not rotate.
  EXPECT_DOUBLE_EQ(mine[0]->PositionState()->trackPosition, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Notations, StopAtResult, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Letters") : std::string("Digits"); });

}  // namespace
}  // namespace iddetectiontest
