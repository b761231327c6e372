// The pieces of the mover-ID detection around a run: wave building, the
// expected ids of mode "MultipleMover1", the settings in cycles, the wait
// before a first start, generated ids and the start handed over from the
// parameter context to the master line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IdDetectionWorld.h"
#include "core/KyrConfigBlock.h"
#include "core/NoiseRecord.h"
#include "track/MoverDetection.h"

namespace iddetectiontest {
namespace {

// Exercises the mover-ID detection one stage at a time on a fake track, reading back the logger's
// message ids and the movers' detected ids. IdDetectionWorld supplies movers, drives and the
// detection. Generated adds a noise record of its own, so that Start alone yields ids, and
// HandOver puts a MoverDetection in front of that. MakeMovers creates the detection, so it comes
// before anything that uses it, and the mode is set before Start. Ids are character codes held as
// 32-bit numbers, so '1' and '-' compare directly with what a mover returns.
constexpr uint32_t kOne = '1';

// Copies the waves out as mover indices, outer vector by wave, so that a whole layout can be
// compared with one EXPECT_EQ.
std::vector<std::vector<uint32_t>> WavesOf(const MoverIdDetection& d) {
  std::vector<std::vector<uint32_t>> waves(d.WaveCount());
  for (uint32_t w = 0; w < d.WaveCount(); ++w)
    for (uint32_t j = 0; j < d.WaveSize(w); ++j) waves[w].push_back(d.WaveEntry(w, j));
  return waves;
}

// --- waves -----------------------------------------------------------------------------

struct WaveCase {
  const char* name;
  std::vector<double> positions;
  bool closed;
  double length;
  // Wave w holds the movers at place w of each pack. Two packs of sizes 4 and 1 therefore give
  // four waves, and only the first has two entries.
  std::vector<std::vector<uint32_t>> waves;
};

// GoogleTest finds this by argument lookup and prints the case name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }

class Waves : public IdDetectionWorld, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(Waves, PacksByGapAndWrap) {
  const WaveCase& c = GetParam();
  // The shape of the track is set before MakeMovers, because that call places the movers and
  // initialises the detection.
  topology.closed = c.closed;
  topology.length = c.length;
  MakeMovers(c.positions);
  detection->CollectAndBuildWaves();
  EXPECT_EQ(WavesOf(*detection), c.waves);
}

// Neighbours 60 apart share a pack. On the closed track of 1000 the way from 950 round to 10 is
// also 60, so mover 3 joins the first pack and every wave has one mover; on the open track it is a
// pack of its own and shares wave 0 with mover 0. In the gap case 101 - 10 = 91 still counts as
// one pack, while 192.5 - 101 = 91.5 opens the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, Waves,
    ::testing::Values(WaveCase{"FourInAPackAndOneApart", {10, 70, 130, 190, 690}, false, 750, {{0, 4}, {1}, {2}, {3}}},
                      WaveCase{"ClosedTrackWrapsOntoTheFirstPack", {10, 70, 130, 950}, true, 1000, {{0}, {1}, {2}, {3}}},
                      WaveCase{"OpenTrackDoesNotWrap", {10, 70, 130, 950}, false, 1000, {{0, 3}, {1}, {2}}},
                      WaveCase{"ExactlyTheGapIsOnePack", {10, 101, 192.5}, false, 750, {{0, 2}, {1}}},
                      WaveCase{"NoMovers", {}, false, 750, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// By position alone movers 1 and 2 are just 30 apart and would share a pack. The change of track
// splits them, so mover 2 leads a second pack and lands in wave 0.
TEST_F(IdDetectionWorld, AMoverOnAnotherIncludedTrackStartsANewPack) {
  MakeMovers({10, 70, 100});
  coretest::FakeTrackTopology second;
  second.trackId = 0x03040002;
  second.length = 750.0;
  Registry().AddTrack(&second);
  Place(2, 100.0, &second);
  detection->Initialize();  // room for the second track
  detection->CollectAndBuildWaves();
  EXPECT_EQ(WavesOf(*detection), (std::vector<std::vector<uint32_t>>{{0, 2}, {1}}));
  // The second track is a local object, so the registry has to let go of it before the test
  // returns.
  Registry().RemoveTrack(&second);
}

// An empty run is still a started run: Start accepts it with no waves, and the first cycle goes
// straight to the evaluation, which finds no Mover 1 and reports 9014.
TEST_F(IdDetectionWorld, WithoutMoversTheEvaluationReportsAtOnce) {
  MakeMovers({});
  detection->SetMode(MoverIdDetection::kMover1);
  detection->Start();
  ASSERT_TRUE(detection->IsRunning());
  EXPECT_EQ(detection->WaveCount(), 0u);
  RunCycle();
  EXPECT_EQ(Count(9014), 1u);
  EXPECT_TRUE(detection->IsFailed());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
}

// Each refusal has its own message, 9019 for the mode and 9018 for the missing track. Neither
// leaves a trace in the state: message 25, which accompanies an accepted start, stays away and the
// result remains kNeverStarted.
TEST_F(IdDetectionWorld, StartRefusesWithoutTrackOrInStandardMode) {
  MakeMovers({10});
  detection->Start();  // Standard
  EXPECT_EQ(Count(9019), 1u);
  detection->SetMode(MoverIdDetection::kMover1);
  Registry().RemoveTrack(&topology);
  detection->Start();
  EXPECT_EQ(Count(9018), 1u);
  EXPECT_EQ(Count(25), 0u);
  EXPECT_FALSE(detection->IsRunning());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kNeverStarted);
  // The fixture gets its track back before its teardown runs.
  Registry().AddTrack(&topology);
}

// --- expected ids ----------------------------------------------------------------------

struct PrepareCase {
  const char* name;
  std::vector<ExpectedMoverId> expected;
  bool prepared;
  // Message ids Prepare has to report, in order; empty also covers a refusal without a message.
  std::vector<uint32_t> messages;
  // Counts and ids for the two groups, compared only when the case is prepared; refused cases fill
  // them with 0.
  uint32_t expected1, expected2, id1, id2;
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class Prepare : public IdDetectionWorld, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(Prepare, ReadsNotationAndCounts) {
  const PrepareCase& c = GetParam();
  std::vector<double> positions;
  for (int i = 0; i < 10; ++i) positions.push_back(10.0 + 70.0 * i);
  MakeMovers(positions);
  detection->SetMode(MoverIdDetection::kMultipleMover1);
  detection->SetExpectedIds(c.expected.data(), uint32_t(c.expected.size()));
  // Start is bypassed here, so the movers are collected by hand before Prepare compares the
  // expected counts with them.
  detection->CollectAndBuildWaves();
  // Drops what the steps before reported, so that the list below holds only the messages of
  // Prepare.
  logger.reports.clear();
  MoverIdDetectionMultipleMover1& s = detection->MultipleMover1Strategy();
  EXPECT_EQ(s.Prepare(), c.prepared);
  std::vector<uint32_t> ids;
  for (const coretest::Report& r : logger.reports) ids.push_back(r.id);
  EXPECT_EQ(ids, c.messages);
  // The mover count is known even when Prepare refuses, so this check stands before the early
  // return.
  EXPECT_EQ(s.MoverCount(), 10u);
  if (!c.prepared) return;
  EXPECT_EQ(s.Expected1(), c.expected1);
  EXPECT_EQ(s.Expected2(), c.expected2);
  EXPECT_EQ(s.Id1(), c.id1);
  EXPECT_EQ(s.Id2(), c.id2);
}

// All cases have ten movers. With '1' or '-' one count is enough, the other id gets the rest: 3
// leaves 7, and 4 for '-' leaves 6 for '1'. Letters need both counts to add up, so 3 + 6 = 9 is
// refused with 9026, as is 11 movers out of ten. Lower case is read as upper case. An unknown
// character or a digit mixed with a letter gives 9028 even where 2 + 8 fits. No entry and three
// entries are refused silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prepare,
    ::testing::Values(PrepareCase{"OneGivesTheRestToTheOther", {{'1', 3}}, true, {}, 3, 7, '1', '-'},
                      PrepareCase{"DashGivesTheRestToTheFirst", {{'-', 4}}, true, {}, 6, 4, '1', '-'},
                      PrepareCase{"LettersMustAddUp", {{'A', 3}, {'B', 6}}, false, {9026}, 0, 0, 0, 0},
                      PrepareCase{"LowerCaseLetters", {{'a', 2}, {'b', 8}}, true, {}, 2, 8, 'A', 'B'},
                      PrepareCase{"UnknownCharacter", {{'X', 1}}, false, {9028}, 0, 0, 0, 0},
                      PrepareCase{"DigitThenLetter", {{'1', 2}, {'B', 8}}, false, {9028}, 0, 0, 0, 0},
                      PrepareCase{"OneEntryAboveTheMovers", {{'1', 11}}, false, {9026}, 0, 0, 0, 0},
                      PrepareCase{"NoEntry", {}, false, {}, 0, 0, 0, 0},
                      PrepareCase{"ThreeEntries", {{'1', 3}, {'-', 6}, {'1', 1}}, false, {}, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- settings --------------------------------------------------------------------------

TEST(MoverIdDetectionSettings, SecondsAreStoredAsCyclesAndReadBack) {
  ObjectRegistry registry;
  coretest::CapturingLogger logger;
  MoverIdDetection d(&registry);
  d.SetLogger(&logger);
  // Too short a delay is refused with 5014 and the stored 40 cycles stay; 0.001 s below is
  // accepted.
  d.SetDelayBetweenMoverPacks(0.0005);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{5014}));
  EXPECT_EQ(d.DelayBetweenMoverPacksCycles(), 40u);
  d.SetDelayBetweenMoverPacks(0.001);
  // 0.001 s as 4 cycles means a cycle of 0.25 ms.
  EXPECT_EQ(d.DelayBetweenMoverPacksCycles(), 4u);
  EXPECT_DOUBLE_EQ(d.GetDelayBetweenMoverPacks(), 0.001);
  // 0.0123 s / 0.25 ms = 49.2, stored as 49. Reading back multiplies the stored cycles, 49 * 0.25
  // ms = 0.01225 s, so the caller does not get the written value again.
  d.SetDelayBetweenMoversInPack(0.0123);
  EXPECT_EQ(d.DelayBetweenMoversInPackCycles(), 49u);  // truncated
  EXPECT_DOUBLE_EQ(d.GetDelayBetweenMoversInPack(), 0.01225);
  EXPECT_EQ(d.TriggerCounter(), -40);
  EXPECT_EQ(d.WaitLimit(), 40000u);
  EXPECT_EQ(d.Result(), MoverIdDetection::kNeverStarted);
  // Without a mode set, the active strategy is neither of the two measuring ones, yet it already
  // has its owner and the logger set above.
  EXPECT_NE(d.ActiveStrategy(), &d.Mover1Strategy());
  EXPECT_NE(d.ActiveStrategy(), &d.MultipleMover1Strategy());
  EXPECT_EQ(d.ActiveStrategy()->GetOwner(), &d);
  EXPECT_EQ(d.ActiveStrategy()->GetLogger(), &logger);
}

// The movers are 290 apart, so they lead two packs and share wave 0. The counter starts at the
// pack delay minus 40, so the delay cancels out for the first mover: from -36 it takes 40 steps to
// reach 4, and the request appears in cycle 41. Only the second mover feels the delay, 41 + 4 + 1
// = 46.
TEST_F(IdDetectionWorld, ShorterPackDelayStillTriggersTheFirstMover41CyclesAfterTheStart) {
  MakeMovers({10, 300});
  detection->SetMode(MoverIdDetection::kMover1);
  detection->SetDelayBetweenMoverPacks(0.001);  // 4 cycles
  detection->Start();
  EXPECT_EQ(detection->TriggerCounter(), 4 - 40);
  uint32_t first = 0, second = 0;
  // Cycles count from 1 so that 0 can mean "no request seen yet"; if a request never comes, the
  // loop ends at the limit and the checks below fail.
  for (uint32_t cycle = 1; cycle < 200 && !second; ++cycle) {
    RunCycle();
    if (!first && (Status2(0) & 0x2)) first = cycle;
    if (!second && (Status2(1) & 0x2)) second = cycle;
  }
  EXPECT_EQ(first, 41u);
  EXPECT_EQ(second, 46u);  // pack delay + 1
}

// Calls Cycle directly instead of RunCycle, so neither drives nor supervision touch the status
// words between the steps.
TEST_F(IdDetectionWorld, BeforeAnyStartEnabledMoversAreForcedIntoFault) {
  MakeMovers({10, 300, 600});
  detection->SetMode(MoverIdDetection::kMover1);
  detection->SetWaitLimit(5);
  mine[0]->Input()->Status = 0x27;  // enabled
  mine[1]->Input()->Status = 0x23;  // switched on
  mine[2]->Input()->Status = 0x21;  // ready
  for (int i = 0; i < 10; ++i) {
    detection->Cycle();
    if (i == 0) {
      EXPECT_EQ(mine[0]->Input()->Status, 0x28);
      EXPECT_EQ(mine[1]->Input()->Status, 0x28);
      EXPECT_EQ(mine[2]->Input()->Status, 0x21);
    }
    mine[0]->Input()->Status = 0x27;  // the drive enables it again
  }
  // 2 + 9 * 1 = 11: the second mover stays in 0x28 because nothing enables it again.
  EXPECT_EQ(Count(9016), 11u);  // both in the first cycle, then the first one each cycle
  ASSERT_NE(Find(9016), nullptr);
  EXPECT_EQ(Find(9016)->texts, (std::vector<std::string>{"Carrier1"}));
  // Reported once although the counter runs on past the limit of 5, up to 10.
  EXPECT_EQ(Count(5013), 1u);
  EXPECT_EQ(detection->WaitCounter(), 10u);

  // Once a detection ran, the check does not come back.
  detection->Start();
  RunToEnd();
  // The 11 earlier reports would still be counted otherwise.
  logger.reports.clear();
  mine[0]->Input()->Status = 0x27;
  detection->Cycle();
  EXPECT_EQ(Count(9016), 0u);
}

// Result tells how far the run has come, not how it went, so it stays kEnded after the reset,
// while ids, the Mover 1 mark, the client's Done and the success flag are cleared.
TEST_F(IdDetectionWorld, ResetResultsClearsIdsAndClientsButNotWhereTheRunStands) {
  MakeMovers({10, 300});
  detection->SetMode(MoverIdDetection::kMover1);
  drives.scripts[0].answer = IdDetectionClient::kSpecialPlate;
  detection->Start();
  RunToEnd();
  ASSERT_TRUE(detection->IsSuccessful());
  ASSERT_TRUE(Client(0).Done());
  detection->ResetResults();
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{0, 0}));
  EXPECT_FALSE(mine[0]->IsMover1());
  EXPECT_FALSE(Client(0).Done());
  EXPECT_FALSE(detection->IsSuccessful());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
}

// --- generated ids ---------------------------------------------------------------------

class Generated : public IdDetectionWorld {
 protected:
  void SetUp() override {
    IdDetectionWorld::SetUp();
    noise.SetDefaults();
    noise.SetSeed(1234);
    noise.SetFixedSeed(1);
    savedNoise = Registry().noise;
    // The registry keeps a plain pointer to the fixture's record, which is why TearDown puts the
    // saved one back.
    Registry().noise = &noise;
    MakeMovers({10, 100, 200, 300, 400, 500});
    // Comes after MakeMovers, which creates the detection.
    detection->SetGenerated();
  }
  // Undoes SetUp in reverse: the registry is still needed here, so the base class is torn down
  // last.
  void TearDown() override {
    Registry().noise = savedNoise;
    IdDetectionWorld::TearDown();
  }
  // Returns the ids directly after Start, with no cycle in between, since generated ids are
  // assigned within Start. Reseeding first makes each call draw from the beginning of the seed's
  // sequence.
  std::vector<uint32_t> GenerateWith(uint32_t mode, uint32_t generation) {
    noise.IdGenerationMode = generation;
    noise.Reseed();
    detection->SetMode(mode);
    detection->Start();
    return Ids();
  }
  NoiseRecord noise;
  NoiseRecord* savedNoise = nullptr;
};

TEST_F(Generated, FixedOrderGivesTheFirstMoverOneAndRunsNoWave) {
  EXPECT_EQ(GenerateWith(MoverIdDetection::kMover1, kGenerateFixedOrder),
            (std::vector<uint32_t>{kOne, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(detection->IsSuccessful());
  EXPECT_FALSE(detection->IsFailed());
  EXPECT_FALSE(detection->IsRunning());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
  EXPECT_EQ(detection->WaveCount(), 0u);
  EXPECT_EQ(Diag(0).Id, kOne);
  EXPECT_TRUE(mine[0]->IsMover1());

  // No expected ids: Prepare refuses and the ids stay.
  EXPECT_EQ(GenerateWith(MoverIdDetection::kMultipleMover1, kGenerateFixedOrder),
            (std::vector<uint32_t>{kOne, 0, 0, 0, 0, 0}));
  // Still the one report of the first start; the refused second start adds none.
  EXPECT_EQ(Count(25), 1u);
}

TEST_F(Generated, MultipleMover1AlternatesAndSimulatedIdsAreTaken) {
  // Three of the six movers are to be '1', which leaves three for '-'.
  const ExpectedMoverId expected[] = {{kOne, 3}};
  detection->SetExpectedIds(expected, 1);
  EXPECT_EQ(GenerateWith(MoverIdDetection::kMultipleMover1, kGenerateFixedOrder),
            (std::vector<uint32_t>{kOne, '-', kOne, '-', kOne, '-'}));
  EXPECT_TRUE(detection->IsSuccessful());

  // Again three of each, so the counts still fit the expected ids, but in an order that the fixed
  // pattern could not produce.
  const uint32_t simulated[] = {'-', '-', kOne, '-', kOne, kOne};
  for (size_t i = 0; i < mine.size(); ++i) *Table().Pid308027EValue(*mine[i]->Row()) = simulated[i];
  EXPECT_EQ(GenerateWith(MoverIdDetection::kMultipleMover1, kGenerateSimulated),
            (std::vector<uint32_t>(simulated, simulated + 6)));
  EXPECT_TRUE(detection->IsSuccessful());
}

// Repeatability alone would also hold for wrong ids, so the number of '1' is checked too: one in
// mode kMover1, two as expected in mode kMultipleMover1.
TEST_F(Generated, RandomIdsRepeatWithAFixedSeed) {
  for (uint32_t mode : {MoverIdDetection::kMover1, MoverIdDetection::kMultipleMover1}) {
    SCOPED_TRACE(mode);
    const ExpectedMoverId expected[] = {{kOne, 2}};
    detection->SetExpectedIds(expected, 1);
    const std::vector<uint32_t> first = GenerateWith(mode, kGenerateRandom);
    EXPECT_TRUE(detection->IsSuccessful());
    const size_t ones = std::count(first.begin(), first.end(), kOne);
    EXPECT_EQ(ones, mode == MoverIdDetection::kMover1 ? 1u : 2u);
    // Leaves the mode and enters it again, so the second generation goes through a full mode
    // change.
    detection->SetMode(MoverIdDetection::kStandard);
    EXPECT_EQ(GenerateWith(mode, kGenerateRandom), first);
  }
}

// All six movers are expected as '-', which leaves a count of 0 for '1'. Several seeds are tried
// because a single one might avoid '1' by chance.
TEST_F(Generated, WithoutAnExpectedFirstIdNoMoverDrawsIt) {
  const ExpectedMoverId expected[] = {{'-', 6}};
  detection->SetExpectedIds(expected, 1);
  for (uint32_t seed : {1u, 7u, 99u, 2024u}) {
    noise.SetSeed(seed);
    noise.SetFixedSeed(1);
    EXPECT_EQ(GenerateWith(MoverIdDetection::kMultipleMover1, kGenerateRandom), std::vector<uint32_t>(6, '-'))
        << seed;
    EXPECT_TRUE(detection->IsSuccessful()) << seed;
    EXPECT_EQ(Count(9027), 0u) << seed;
    detection->SetMode(MoverIdDetection::kStandard);
  }
}

// No simulated id is written to the rows, so no mover carries '1'. A failed generation still
// counts as ended: the result is kEnded, and only IsSuccessful and IsFailed tell the outcome.
TEST_F(Generated, AFailedGenerationReadsAsFailed) {
  // Simulated ids without a Mover 1.
  EXPECT_EQ(GenerateWith(MoverIdDetection::kMover1, kGenerateSimulated), std::vector<uint32_t>(6, 0));
  EXPECT_EQ(Count(9014), 1u);
  EXPECT_FALSE(detection->IsSuccessful());
  EXPECT_TRUE(detection->IsFailed());
  EXPECT_EQ(detection->Result(), MoverIdDetection::kEnded);
}

// --- the start handed to the master line -------------------------------------------------

class HandOver : public Generated {
 protected:
  // The base class goes first, because it creates the detection and the movers used here.
  void SetUp() override {
    Generated::SetUp();
    Config().AuxTaskPresent = 1;  // results as soon as movers are detected
    moverDetection = std::make_unique<MoverDetection>(&Registry());
    moverDetection->SetMoverIdDetection(detection.get());
    moverDetection->SetLogger(&logger);
    *moverDetection->GetValue(DetectionValue::MoversDetected) = uint32_t(mine.size());
  }
  // The MoverDetection holds a raw pointer to the detection, so it goes before the base class
  // destroys that.
  void TearDown() override {
    moverDetection.reset();
    Generated::TearDown();
  }
  std::unique_ptr<MoverDetection> moverDetection;
};

// ForwardArrive only leaves a request; NotifyClient, the step of the master line, picks it up and
// calls Start. Until then there are no ids and no message 25.
TEST_F(HandOver, TheIdsComeWithTheNextCycleNotWithTheWrite) {
  noise.IdGenerationMode = kGenerateFixedOrder;
  detection->SetMode(MoverIdDetection::kMover1);
  moverDetection->ForwardArrive();
  EXPECT_EQ(Ids(), std::vector<uint32_t>(6, 0));
  EXPECT_EQ(Count(25), 0u);
  moverDetection->NotifyClient();
  EXPECT_EQ(Count(25), 1u);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{kOne, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(detection->IsSuccessful());
  // The request is taken once.
  moverDetection->NotifyClient();
  EXPECT_EQ(Count(25), 1u);
}

// The mode is never set here, so the start reaches the detection and is refused there with 9019.
TEST_F(HandOver, StandardModeStillTakesTheStartAndSaysItIsOff) {
  moverDetection->ForwardArrive();
  moverDetection->NotifyClient();
  EXPECT_EQ(Count(9019), 1u);
}

// ForwardArrive looks at the results itself: with 0 movers detected it reports 5012 at the write,
// before any cycle runs.
TEST_F(HandOver, WithoutResultsTheRequestIsNotKept) {
  *moverDetection->GetValue(DetectionValue::MoversDetected) = 0;
  moverDetection->ForwardArrive();
  EXPECT_EQ(Count(5012), 1u);
  *moverDetection->GetValue(DetectionValue::MoversDetected) = 6;
  moverDetection->NotifyClient();
  EXPECT_EQ(Count(25), 0u);
}

}  // namespace
}  // namespace iddetectiontest
