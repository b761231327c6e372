// The tuning assistant linked to a drive among fakes, driven through its
// exchange with a data block of its own: the pulse schedule, the parameters
// and their refusals, the test step by process state, data area 1, the
// class slots, and the mass identification on crafted stores.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/VtableSlot.h"
#include "drive/CQbSvTuningAssist.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// Puts one tuning module beside the drive of the base fixture and plays the drive's part itself:
// HandOver passes the parameter record, Next moves the measured values on by a cycle, and Step
// runs the module on the block. The module starts outside OP, so a test that wants to run the
// pulses calls ToOp first.
class TuningAssistTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    tune = MakeModule<CQbSvTuningAssist>(0x05200008, "Tuning", true, exchange);
    ASSERT_NE(tune, nullptr);
  }
  // Walks the module down one state at a time, from OP over SAFEOP and PREOP to INIT, and releases
  // it before the base fixture ends, because the state changes still use the runtime's server.
  void TearDown() override {
    uint32_t state = 0;
    tune->GetObjState(&state);
    if (state == QB_STATE_OP) tune->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) tune->SetObjState(s, &runtime.server, nullptr);
    tune->Release();
    drivetest::DriveTest::TearDown();
  }
  // The module works out its pulse schedule, and where needed its tables, while it takes this
  // record. Parameters such as the type or the pulse time therefore have to be set before the call
  // to show in the schedule.
  void HandOver(uint32_t cycleNs) {
    record.CycleTimeNs = cycleNs;
    ASSERT_EQ(exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0), QB_OK);
  }
  QbResult ToOp() { return tune->SetObjState(QB_STATE_OP, &runtime.server, nullptr); }
  QbResult SetU32(uint32_t pid, uint32_t v) { return tune->SetObjPara(pid, 4, &v, 0); }
  QbResult SetI32(uint32_t pid, int32_t v) { return tune->SetObjPara(pid, 4, &v, 0); }
  QbResult SetF64(uint32_t pid, double v) { return tune->SetObjPara(pid, 8, &v, 0); }
  template <typename T>
  T Get(uint32_t pid, QbResult expected = QB_OK) {
    // Starts as zero, so a read that fails without writing a value returns 0. The size goes in as
    // the capacity and may come back changed.
    T v{};
    uint32_t size = sizeof v;
    void* at = &v;
    EXPECT_EQ(tune->GetObjPara(pid, size, at, 0), expected);
    return v;
  }
  // Not a passive read: in process state 4 it runs the evaluation of the recorded samples and
  // moves the state on, so where a test calls it matters.
  uint32_t ReadProcess() { return Get<uint32_t>(kPidTuningProcess); }
  QbResult Step() { return exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0); }
  // The drive's end of cycle and the next measured position.
  void Next(double position, double amplitude = 0.0) {
    // The old values have to be saved before they are overwritten, since the module takes the
    // velocity from the difference of the two. A move of 0.5 in 250 us gives 0.5 x 4000 = 2000.
    block.PreviousActualPosition = block.ActualPosition;
    block.PreviousActualAmplitude = block.ActualAmplitude;
    block.ActualPosition = position;
    block.ActualAmplitude = amplitude;
  }

  CQbSvTuningAssist* tune = nullptr;
  IDriveExchange* exchange = nullptr;
  DriveParameterRecord record;
  // Zeroed, so the first cycle of a test sees a previous position of 0.
  DriveDataBlock block{};
};

TEST_F(TuningAssistTest, ANewObjectHoldsZeroArraysAndZeroParameters) {
  EXPECT_TRUE(tune->ArraysAreZero());
  EXPECT_EQ(tune->ProcessState(), 0u);
  EXPECT_EQ(Get<uint32_t>(kPidTuningType), 0u);
  EXPECT_EQ(Get<double>(kPidCurrentPulseTime), 0.0);
  EXPECT_EQ(Get<int32_t>(kPidTuningReserved1), 0);
  EXPECT_GE(sizeof(CQbSvTuningAssist), size_t(1'000'000));  // the arrays live in the object
}

TEST_F(TuningAssistTest, TheClassSlotsFollowTheFrame) {
  using testslots::SlotOf;
  // Pins the positions in the virtual table. A virtual method added, removed or reordered ahead of
  // these shifts the slots and fails here, and the reserved methods are there to hold their
  // places.
  testslots::ExpectSlots({
      {"GetDataAreaPointer", 32, SlotOf(&CQbSvTuningAssist::GetDataAreaPointer)},
      {"Reserved33", 33, SlotOf(&CQbSvTuningAssist::Reserved33)},
      {"BuildPulseSchedule", 34, SlotOf(&CQbSvTuningAssist::BuildPulseSchedule)},
      {"BuildTables", 35, SlotOf(&CQbSvTuningAssist::BuildTables)},
      {"RunSpectrumStep", 36, SlotOf(&CQbSvTuningAssist::RunSpectrumStep)},
      {"RunResonanceAnalysis", 37, SlotOf(&CQbSvTuningAssist::RunResonanceAnalysis)},
      {"RunMassIdentification", 38, SlotOf(&CQbSvTuningAssist::RunMassIdentification)},
      {"ProposeLowPass", 39, SlotOf(&CQbSvTuningAssist::ProposeLowPass)},
      {"ProposeTwoPass", 40, SlotOf(&CQbSvTuningAssist::ProposeTwoPass)},
      {"Reserved41", 41, SlotOf(&CQbSvTuningAssist::Reserved41)},
  });
  EXPECT_EQ(tune->Reserved33(), QB_OK);
  EXPECT_EQ(tune->Reserved41(), QB_OK);
}

// The schedule as a table of cycle times and pulse times.
TEST_F(TuningAssistTest, PulseScheduleTable) {
  struct Case {
    uint32_t cycleNs;
    double pulse;
    uint32_t p, c1, c2, c3, c4, c5, c6, w, d, e;
    bool fits;
  };
  // With fc = 1e9 / cycle time, P is the pulse time x fc, W is 0.125 fc, D is 0.00075 fc cut to a
  // whole number and E is 0.04 fc. At 250 us and 25 ms: fc 4000, P 100, W 500, D 3, E 160. The
  // marks follow as c1 = P, c2 = c1 + W = 600, c3 = 13.5 P = 1350, c4 = c3 + P = 1450, c5 = c4 + W
  // = 1950 and c6 = 27 P = 2700. The 100 us row reaches the same c6 but has W = 1250, and that is
  // why it does not fit.
  const Case cases[] = {
      {250000, 0.01, 40, 40, 540, 540, 580, 1080, 1080, 500, 3, 160, true},
      {250000, 0.025, 100, 100, 600, 1350, 1450, 1950, 2700, 500, 3, 160, true},
      {125000, 0.01, 80, 80, 1080, 1080, 1160, 2160, 2160, 1000, 6, 320, true},
      {500000, 0.02, 40, 40, 290, 540, 580, 830, 1080, 250, 1, 80, true},
      {100000, 0.01, 100, 100, 1350, 1350, 1450, 2700, 2700, 1250, 7, 400, false},
      {0, 0.01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycleNs);
    const PulseSchedule s = MakePulseSchedule(c.cycleNs, 0, 0, c.pulse);
    EXPECT_EQ(s.P, c.p);
    EXPECT_EQ(s.C1, c.c1);
    EXPECT_EQ(s.C2, c.c2);
    EXPECT_EQ(s.C3, c.c3);
    EXPECT_EQ(s.C4, c.c4);
    EXPECT_EQ(s.C5, c.c5);
    EXPECT_EQ(s.C6, c.c6);
    EXPECT_EQ(s.W, c.w);
    EXPECT_EQ(s.D, c.d);
    EXPECT_EQ(s.E, c.e);
    EXPECT_EQ(ScheduleFits(s), c.fits);
    if (c.cycleNs) {
      // The coefficients of a first-order low-pass with its corner at 50 Hz. At 250 us x is about
      // 0.9245, so A is -0.9245 and B is 0.0755.
      const double x = std::exp(-2 * M_PI * 50 * c.cycleNs / 1e9);
      EXPECT_DOUBLE_EQ(s.LowPassA, -x);
      EXPECT_DOUBLE_EQ(s.LowPassB, 1 - x);
      // One over the number of spectrum entries times the window length: 1 / (55 x 500) at 250 us.
      EXPECT_DOUBLE_EQ(s.Scale, 1.0 / (55.0 * c.w));
    } else {
      EXPECT_EQ(s.Scale, 0.0);  // no 1 / 0 for an empty window
    }
  }
}

TEST_F(TuningAssistTest, ThePulseTimeZeroBecomesTenMillisecondsAndIsWrittenBack) {
  HandOver(250000);
  // Zero stands for "not set" only while it is the initial value. Writing 0.0 through the
  // parameter is refused, as the table of refused values shows.
  EXPECT_EQ(Get<double>(kPidCurrentPulseTime), 0.01);
  EXPECT_EQ(tune->Schedule().P, 40u);
  EXPECT_EQ(tune->TablesCycleTimeNs(), 250000u);
}

TEST_F(TuningAssistTest, TheAmplitudeByTypeAndReserved1) {
  struct Case {
    uint32_t type;
    int32_t reserved1;
    double amplitude;
  };
  // Reserved1 from 1 to 13 is taken as the amplitude as it stands, without the sign of the type:
  // type 2 with 13 gives +13. The values 0, 14 and -3 fall back to 8, which is negative for types
  // 2 and 3.
  const Case cases[] = {{0, 0, 8},  {1, 0, 8},  {2, 0, -8}, {3, 0, -8}, {4, 0, 8},   {0, 14, 8},
                        {2, 14, -8}, {3, -3, -8}, {0, 5, 5},  {2, 13, 13}, {3, 1, 1}};
  for (const Case& c : cases) {
    // One number names the row: type 2 with 14 shows as 214, type 3 with -3 as 297.
    SCOPED_TRACE(c.type * 100 + c.reserved1);
    ASSERT_EQ(SetU32(kPidTuningType, c.type), QB_OK);
    ASSERT_EQ(SetI32(kPidTuningReserved1, c.reserved1), QB_OK);
    // The amplitude is part of the schedule, so each row needs a new hand-over after its two
    // writes.
    HandOver(250000);
    EXPECT_EQ(tune->Schedule().Amplitude, c.amplitude);
  }
}

TEST_F(TuningAssistTest, RefusedValues) {
  struct Case {
    uint32_t pid;
    uint32_t size;
    // Holds either an integer or the bit pattern of a double. The 4-byte rows send the first four
    // bytes in memory, which are the low half on a little-endian machine.
    uint64_t bits;
    QbResult result;
    uint32_t event;
    std::vector<std::string> arguments;
  };
  auto f = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  };
  // The range of the reserved values is symmetric, so INT32_MIN lies one below it. The lower bound
  // -2147483647 appears in the event as unsigned, 2^32 - 2147483647 = 2147483649. In the size rows
  // the length alone is enough for a refusal: 1 would be a valid type.
  const Case cases[] = {
      {kPidTuningType, 4, 5, QbResult(0x706), 5001, {"Drive 1", "Tuning", "Tuning Type", "0", "4"}},
      {kPidTuningProcess, 4, 2, QbResult(0x706), 5001, {"Drive 1", "Tuning", "Tuning Process", "0", "1"}},
      {kPidTuningProcess, 4, 0xFFFFFFFF, QbResult(0x706), 5001, {"Drive 1", "Tuning", "Tuning Process", "0", "1"}},
      {kPidTuningReserved1, 4, uint32_t(INT32_MIN), QbResult(0x706), 5001,
       {"Drive 1", "Tuning", "Reserved1", "2147483649", "2147483647"}},
      {kPidTuningReserved2, 4, uint32_t(INT32_MIN), QbResult(0x706), 5001,
       {"Drive 1", "Tuning", "Reserved2", "2147483649", "2147483647"}},
      {kPidCurrentPulseTime, 8, f(0.03), QbResult(0x706), 5003, {}},
      {kPidCurrentPulseTime, 8, f(0.005), QbResult(0x706), 5003, {}},
      {kPidCurrentPulseTime, 8, f(NAN), QbResult(0x706), 5003, {}},
      {kPidCurrentPulseTime, 8, f(0.0), QbResult(0x706), 5003, {}},
      {kPidTuningType, 8, 1, QB_DEV_SIZE, 0, {}},
      {kPidCurrentPulseTime, 4, 0, QB_DEV_SIZE, 0, {}},
      {kPidTuningFilterProposal, 8, 0, QB_DEV_SIZE, 0, {}},
  };
  // Values other than the initial ones, so that a refused write that was stored after all, or one
  // that reset the parameter, shows up after the loop.
  ASSERT_EQ(SetU32(kPidTuningType, 2), QB_OK);
  ASSERT_EQ(SetF64(kPidCurrentPulseTime, 0.02), QB_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid << " " << c.bits);
    runtime.eventLogger.events.Clear();
    uint8_t bytes[40] = {};
    std::memcpy(bytes, &c.bits, 8);
    EXPECT_EQ(tune->SetObjPara(c.pid, c.size, bytes, 0), c.result);
    // Event 0 means that the row says nothing about events. An empty argument list likewise skips
    // that comparison, and the arguments of 5003 are looked at further down.
    if (c.event) EXPECT_EQ(Events(c.event), 1);
    if (!c.arguments.empty()) EXPECT_EQ(EventArguments(c.event), c.arguments);
  }
  // Nothing refused was stored.
  EXPECT_EQ(Get<uint32_t>(kPidTuningType), 2u);
  EXPECT_EQ(Get<double>(kPidCurrentPulseTime), 0.02);
  EXPECT_EQ(ReadProcess(), 0u);
  // The bounds of 5003 as floats, and the edges of the ranges pass.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(SetF64(kPidCurrentPulseTime, 0.03), QbResult(0x706));
  const auto args = EventArguments(5003);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[2], "current pulse time");
  // The bounds are written from floats and differ slightly from the doubles 0.01 and 0.025, hence
  // the tolerance.
  EXPECT_NEAR(std::stod(args[3]), 0.01, 1e-6);
  EXPECT_NEAR(std::stod(args[4]), 0.025, 1e-6);
  // Both bounds belong to the range.
  EXPECT_EQ(SetF64(kPidCurrentPulseTime, 0.025), QB_OK);
  EXPECT_EQ(SetF64(kPidCurrentPulseTime, 0.01), QB_OK);
  EXPECT_EQ(SetI32(kPidTuningReserved1, INT32_MIN + 1), QB_OK);
  EXPECT_EQ(SetI32(kPidTuningReserved2, -7), QB_OK);
  EXPECT_EQ(Get<int32_t>(kPidTuningReserved2), -7);
  // Read sizes: "Tuning Process" exactly 4, the proposal 40, the f64 results 8.
  uint8_t buffer[64];
  void* at = buffer;
  for (auto [pid, right] : {std::pair{kPidTuningProcess, 4u}, std::pair{kPidTuningFilterProposal, 40u},
                            std::pair{kPidTuningFriction, 8u}, std::pair{kPidTuningProposal1, 8u},
                            std::pair{kPidTuningProposal2, 8u}}) {
    SCOPED_TRACE(pid);
    // Twice the right size goes in. The call must refuse it and put the right size into the
    // variable, so a caller can ask again with that.
    uint32_t size = right * 2;
    EXPECT_EQ(tune->GetObjPara(pid, size, at, 0), QB_DEV_SIZE);
    EXPECT_EQ(size, right);
  }
}

TEST_F(TuningAssistTest, TheStoredResultsAreWrittenAndReadBack) {
  ASSERT_EQ(SetF64(kPidTuningProposal1, 1.5), QB_OK);
  ASSERT_EQ(SetF64(kPidTuningFriction, 0.25), QB_OK);
  // This local block hides the fixture's data block of the same name.
  const FilterSettingsBlock block{6, 0, 200, 0.6, 400, 0.3};
  ASSERT_EQ(tune->SetObjPara(kPidTuningFilterProposal, 40, &block, 0), QB_OK);
  EXPECT_EQ(Get<double>(kPidTuningFriction), 0.25);  // published state 0: the stored values
  const auto back = Get<FilterSettingsBlock>(kPidTuningFilterProposal);
  EXPECT_EQ(std::memcmp(&back, &block, 40), 0);
  // Proposals 1 and 2 outside a published state above 7 answer 0 and keep what is stored.
  EXPECT_EQ(Get<double>(kPidTuningProposal1), 0.0);
}

TEST_F(TuningAssistTest, AStartOutsideOpStaysIdle) {
  HandOver(250000);
  // The write answers QB_OK although nothing starts, so a caller learns the outcome only by
  // reading the state back.
  EXPECT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  EXPECT_EQ(ReadProcess(), 0u);
  Next(1.0);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.TelegramCurrent, 0.0);
  EXPECT_EQ(tune->ProcessState(), 0u);
}

TEST_F(TuningAssistTest, AStartWhoseTestDoesNotFitIsRefused) {
  HandOver(100000);  // W = 1250 above the 1000 samples of the tables
  EXPECT_EQ(tune->TablesCycleTimeNs(), 0u);  // no tables built
  ASSERT_EQ(ToOp(), QB_OK);
  // The hand-over accepted the record. The refusal comes with the start, and it leaves the process
  // state at 0, so the following step does nothing to the drive.
  EXPECT_EQ(SetU32(kPidTuningProcess, 1), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(tune->ProcessState(), 0u);
  EXPECT_EQ(ReadProcess(), 0u);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.OperationMode, 0u);  // never switched to torque mode
  EXPECT_TRUE(tune->ArraysAreZero());
  // At 125 us it fits.
  HandOver(125000);
  // A new record is enough: the module stays in OP and needs no other state change before the
  // start.
  EXPECT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 1u);
}

// The whole schedule at 250 us on a mover at constant velocity: the
// telegram current by k, the samples, the states.
TEST_F(TuningAssistTest, TheTestStepByProcessState) {
  HandOver(250000);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 1u);
  // A mode other than 10, so that the switch to torque mode can be seen.
  block.OperationMode = 8;
  // Positions 0.5 mm per cycle: velocity 2000, acceleration 0 after the first.
  double x = 0.0;
  Next(x += 0.5);
  // The first step after the start already belongs to the test: it switches the mode, gives out
  // the pulse current and records sample 0. The counter then stands at 1.
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.OperationMode, 10u);
  EXPECT_EQ(block.ModeChangeFlag, 1u);
  EXPECT_EQ(block.TelegramCurrent, 8.0);
  EXPECT_EQ(tune->ProcessState(), 3u);
  EXPECT_EQ(tune->StepCounter(), 1u);
  EXPECT_EQ(ReadProcess(), 3u);  // before the end: the state, no evaluation
  // Filled with -1, which is not among the expected currents, so a cycle that was left out cannot
  // pass as a current of 0.
  std::vector<double> current(1100, -1);
  uint32_t cycles = 1;
  // Opened after the vector has its memory, so that just the cyclic steps are counted. They run in
  // the drive's cycle and must not allocate.
  qbstandin::AllocationScope scope;
  // The limit ends the loop if the state does not change, and it also keeps k within the 1100
  // entries.
  while (tune->ProcessState() == 3u && cycles < 1100) {
    // Read before the step, because the step moves the counter on and the current belongs to the
    // old value.
    const uint32_t k = tune->StepCounter();
    Next(x += 0.5);
    ASSERT_EQ(Step(), QB_OK);
    current[k] = block.TelegramCurrent;
    ++cycles;
  }
  EXPECT_EQ(scope.Count(), 0u);
  // With c5 = 1080, the steps up to k = 1080 record a sample, and k = 1081 records none but ends
  // the test in state 4. Together with the start this makes 1 + 1081 cycles.
  EXPECT_EQ(cycles, 1082u);  // the start, k = 1 ... 1081
  EXPECT_EQ(tune->ProcessState(), 4u);
  for (uint32_t k = 1; k <= 1081; ++k) {
    // The marks at 250 us and 10 ms: the pulse up to c1 = 40, a pause up to c3 = 540, the opposite
    // pulse of 8 x -0.6666 = -5.3328 up to c4 = 580, then no current while the samples go on to
    // c5.
    const double expected = k <= 40 ? 8.0 : k <= 540 ? 0.0 : k <= 580 ? 8.0 * -0.6666 : 0.0;
    ASSERT_EQ(current[k], expected) << k;
  }
  const TuningSample* s = tune->Samples();
  // Sample k holds the position of cycle k, with the start as cycle 0: 0.5 x (k + 1), so sample
  // 1080 is 540.5. The first velocity is (0.5 - 0) x 4000. The first acceleration is 0 even though
  // there is no earlier velocity to compare with.
  EXPECT_EQ(s[0].Value, 0.5);
  EXPECT_EQ(s[0].Velocity, 2000.0);
  EXPECT_EQ(s[0].Acceleration, 0.0);
  EXPECT_EQ(s[1080].Value, 0.5 * 1081);
  EXPECT_EQ(s[1080].Velocity, 2000.0);
  EXPECT_EQ(s[1080].Acceleration, 0.0);
  EXPECT_EQ(s[1081].Value, 0.0);  // c5 + 1 samples
  // State 4 holds torque mode and no current.
  block.OperationMode = 8;
  block.TelegramCurrent = 3.0;
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.OperationMode, 10u);
  EXPECT_EQ(block.TelegramCurrent, 0.0);
  // The read evaluates both windows.
  EXPECT_EQ(ReadProcess(), 7u);
  EXPECT_EQ(tune->PublishedState(), 7u);
  // Any other state: k back to 0, the block left alone.
  block.OperationMode = 8;
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(tune->StepCounter(), 0u);
  EXPECT_EQ(block.OperationMode, 8u);
  EXPECT_EQ(block.TelegramCurrent, 0.0);
  // 0 stops; 1 starts again.
  EXPECT_EQ(SetU32(kPidTuningProcess, 0), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 0u);
  EXPECT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 1u);
}

TEST_F(TuningAssistTest, TypesOneAndThreeRecordTheAmplitude) {
  // Set before the hand-over, because the sign of the amplitude is worked out there: type 3 gives
  // -8.
  ASSERT_EQ(SetU32(kPidTuningType, 3), QB_OK);
  HandOver(250000);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  Next(100.0, 2.0);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(block.TelegramCurrent, -8.0);
  // Position and amplitude move by different amounts, 100 and 0.5, so a sample taken from the
  // wrong source would show 200 instead of 2.5. The velocity comes from the amplitude too: (2.5 -
  // 2.0) x 4000 = 2000.
  Next(200.0, 2.5);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(tune->Samples()[1].Value, 2.5);
  EXPECT_EQ(tune->Samples()[1].Velocity, 0.5 * 4000);
}

TEST_F(TuningAssistTest, ACycleTimeOfZeroRecordsOneSampleAndEnds) {
  HandOver(0);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  Next(1.0);
  // With a cycle time of 0 all marks of the schedule are 0. The start still records sample 0, and
  // the next step has k = 1 beyond c5 = 0 and ends the test.
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 3u);
  Next(2.0);
  ASSERT_EQ(Step(), QB_OK);
  EXPECT_EQ(tune->ProcessState(), 4u);
  EXPECT_EQ(tune->Samples()[0].Value, 1.0);
  EXPECT_EQ(tune->Samples()[1].Value, 0.0);
  // The evaluation over empty windows: a zero spectrum, too weak.
  EXPECT_EQ(ReadProcess(), 7u);
  // Reading the proposal is what runs the resonance analysis, and it needs the state 7 from the
  // read before. The read itself succeeds with filter type 0, while the failure shows in state 2
  // and the two events.
  const auto proposal = Get<FilterSettingsBlock>(kPidTuningFilterProposal);
  EXPECT_EQ(proposal.FilterType, 0u);
  EXPECT_EQ(tune->ProcessState(), 2u);
  EXPECT_EQ(tune->PublishedState(), 2u);
  EXPECT_EQ(Events(5009), 1);
  EXPECT_EQ(Events(5013), 1);
}

TEST_F(TuningAssistTest, DataAreaOne) {
  struct Case {
    uint32_t area, offset, size;
    bool buffer;
    uint32_t flags;
    QbResult result;
    uint32_t sizeAfter;
  };
  // Area 1 is the spectrum of 55 doubles, 440 bytes. Without a buffer and with size 0 the call
  // asks for what is left: 340 bytes from offset 100, 0 from offset 440, and 441 is refused. A
  // request past the end fails and leaves the size as it was, unless the clip flag is set: from
  // offset 400, 80 bytes become 40. At offset 440 nothing is left to clip to, so the flag does not
  // help.
  const Case cases[] = {
      {1, 0, 440, true, 0, QB_OK, 440},
      {1, 8, 16, true, 0, QB_OK, 16},
      {1, 0, 0, false, 0, QB_OK, 440},
      {1, 100, 0, false, 0, QB_OK, 340},
      {1, 440, 0, false, 0, QB_OK, 0},
      {1, 0, 0, true, 0, QB_DEV_NODATAAREA, 0},
      {1, 441, 0, false, 0, QB_DEV_NODATAAREA, 0},
      {1, 400, 80, true, 0, QB_DEV_SIZE, 80},
      {1, 400, 80, true, kAreaClipFlag, QB_OK, 40},
      {1, 440, 8, true, kAreaClipFlag, QB_DEV_INVALIDVALUE, 8},
      {1, 1000, 8, true, 0, QB_DEV_INVALIDVALUE, 8},
      {2, 0, 8, true, 0, QB_DEV_NODATAAREA, 8},
      {0, 0, 8, true, 0, QB_DEV_NODATAAREA, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area << " " << c.offset << " " << c.size << " " << c.flags);
    uint32_t size = c.size;
    void* at = nullptr;
    EXPECT_EQ(tune->GetDataAreaPointer(c.area, c.offset, size, c.buffer ? &at : nullptr, c.flags), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    // The pointer leads straight into the module's own spectrum, not to a copy.
    if (c.result == QB_OK && c.buffer) EXPECT_EQ(at, reinterpret_cast<const uint8_t*>(tune->Spectrum()) + c.offset);
  }
}

// Mass identification on crafted stores: fc 1000, P 2, d 1, e 2, A 8, S 2.
TEST(TuningMassIdentification, CodesFromCraftedStores) {
  PulseSchedule base{};
  base.CycleFrequency = 1000;
  // C1 is set once here and stays 2 in the rows that replace P, even where P is 0.
  base.P = base.C1 = 2;
  base.D = 1;
  base.E = 2;
  base.Amplitude = 8;
  // Fills in the positions alone and leaves velocity and acceleration at 0, so the expected
  // results have to come from the positions.
  auto store = [](std::vector<double> p) {
    std::vector<TuningSample> s(p.size());
    for (size_t i = 0; i < p.size(); ++i) s[i].Value = p[i];
    return s;
  };
  const std::vector<double> good = {0, 0, 1, 3, 7, 9, 11, 12};
  struct Case {
    const char* name;
    std::vector<double> positions;
    uint32_t p, d, e;
    double scaling;
    std::vector<uint32_t> codes;
  };
  std::vector<double> slow = good;
  // The last step shrinks from 1 to 0.005, and 0.005 x 1000 gives the end velocity of 5, too slow
  // for a usable deceleration.
  slow[7] = 11.005;  // v_end 5
  // One bad input can raise several codes: P = 0 gives 4, 5 and 7. In the row without deceleration
  // the positions go on by 2 per sample to the end, so the speed does not fall.
  const Case cases[] = {
      {"good", good, 2, 1, 2, 2, {}},
      {"samples beyond the store", good, 2, 1, 2451, 2, {1}},
      {"slow at the end", slow, 2, 1, 2, 2, {2}},
      {"d 0", good, 2, 0, 2, 2, {3}},
      {"P 0", good, 0, 1, 2, 2, {4, 5, 7}},
      {"no deceleration", {0, 0, 1, 3, 5, 7, 9, 11}, 2, 1, 2, 2, {5}},
      {"e 0", good, 2, 1, 0, 2, {6}},
      {"S 0", good, 2, 1, 2, 0, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseSchedule s = base;
    s.P = c.p;
    s.D = c.d;
    s.E = c.e;
    // Only the crafted samples exist: a read beyond them is caught by ASan.
    const std::vector<TuningSample> samples = store(c.positions);
    const MassIdentification m = IdentifyMass(samples.data(), s, c.scaling);
    // Just the first CodeCount entries are valid. The comparison also fixes their order.
    EXPECT_EQ(std::vector<uint32_t>(m.Codes, m.Codes + m.CodeCount), c.codes);
  }
  // The good store by hand: v_end 1000; h 1, a1 2, a2 1, g = 500 x 3 x 0.5 = 750;
  // q^2 x 0.001 = 250, r1 = 2 x 250 = 500, r2 = 3 x 250 = 750, rd 625;
  // mass = 2 x 8 / 1375, friction = mass x 625 / 2.
  const std::vector<TuningSample> samples = store(good);
  const MassIdentification m = IdentifyMass(samples.data(), base, 2);
  EXPECT_DOUBLE_EQ(m.PulseAcceleration, 750);
  EXPECT_DOUBLE_EQ(m.Deceleration, 625);
  // The driving and the braking acceleration are added, 750 + 625 = 1375, so friction, which acts
  // against the motion in both phases, drops out of the mass. The result is about 0.01164, and the
  // friction current about 3.64.
  EXPECT_DOUBLE_EQ(m.Mass, 16.0 / 1375);
  EXPECT_DOUBLE_EQ(m.FrictionCurrent, 16.0 / 1375 * 625 / 2);
}

// The window: raised-cosine ramps of R = 0.0075 fc samples at both ends.
TEST(TuningTables, WindowAndCorrelationTables) {
  // The tables hold one row of 55 frequencies for each of up to 1000 samples. W = 500 fills the
  // first half, and the zeros in the rest show whether anything was written beyond it.
  std::vector<double> sine(1000 * 55), cosine(1000 * 55), window(1000);
  BuildCorrelationTables(250000, 500, sine.data(), cosine.data(), window.data());
  EXPECT_EQ(window[0], 0.0);
  // The middle of the ramp: 0.5 x (1 - cos(pi x 15 / 30)) = 0.5. The far end mirrors it, with
  // entry 499 - i equal to entry i, so 484 answers to 15 and 469 to 30.
  EXPECT_DOUBLE_EQ(window[15], 0.5);  // R = 30
  EXPECT_EQ(window[30], 1.0);
  EXPECT_EQ(window[469], 1.0);
  EXPECT_DOUBLE_EQ(window[484], 0.5);
  EXPECT_EQ(window[499], 0.0);
  EXPECT_EQ(window[500], 0.0);  // beyond W untouched
  // Sample 100 at 250 us and 60 Hz: phase 100 x 2 pi x 60 x 250e-6.
  EXPECT_DOUBLE_EQ(sine[100 * 55 + 0], std::sin(100 * 2 * M_PI * 60 * 250e-6));
  // The index is sample x 55 + frequency entry. Entry 54 is 600 Hz, and 100 samples of 250 us are
  // 25 ms, or 15 full periods, so the value is close to 1.
  EXPECT_DOUBLE_EQ(cosine[100 * 55 + 54], std::cos(100 * 2 * M_PI * 600 * 250e-6));
  EXPECT_EQ(sine[500 * 55], 0.0);
}

}  // namespace

namespace {

// The hand-over builds the tables again only for a new cycle time.
TEST_F(TuningAssistTest, TheTablesFollowTheCycleTime) {
  HandOver(250000);
  EXPECT_EQ(tune->TablesCycleTimeNs(), 250000u);
  // Row 1, first frequency: the phase of one sample at 60 Hz. It depends directly on the cycle
  // time, about 0.094 at 250 us and 0.187 at 500 us, so tables left over from the old cycle time
  // would show.
  const double at250 = tune->SineTable()[1 * 55 + 0];
  EXPECT_DOUBLE_EQ(at250, std::sin(2 * M_PI * 60 * 250e-6));
  HandOver(500000);
  EXPECT_EQ(tune->TablesCycleTimeNs(), 500000u);
  EXPECT_DOUBLE_EQ(tune->SineTable()[1 * 55 + 0], std::sin(2 * M_PI * 60 * 500e-6));
  // The ramp is already complete here, whereas at 250 us the same entry is 0.5. This shows that
  // the window was rebuilt along with the sine table.
  EXPECT_EQ(tune->Window()[15], 1.0);  // R = 15 at 500 us
  HandOver(0);  // a record without a cycle time keeps the tables
  EXPECT_EQ(tune->TablesCycleTimeNs(), 500000u);
}

// A cycle time changed during the test: the recording stays within the
// store, and the evaluation, whose tables no longer match, fails (state 2)
// without reading past an array.
TEST_F(TuningAssistTest, ACycleTimeChangedDuringTheTestFailsTheEvaluation) {
  HandOver(250000);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(SetU32(kPidTuningProcess, 1), QB_OK);
  for (int i = 0; i < 10; ++i) {
    Next(i * 0.1);
    ASSERT_EQ(Step(), QB_OK);
  }
  EXPECT_EQ(ReadProcess(), 3u);  // published 3: a rebuild keeps the test running
  HandOver(100000);              // W 1250: no tables
  EXPECT_EQ(tune->ProcessState(), 3u);
  // The new schedule has c5 = 2700 instead of 1080, so the recording goes on much longer than it
  // would have. 3000 steps are enough to reach its end, and the limit stops the loop if the state
  // stays at 3.
  for (int i = 0; i < 3000 && tune->ProcessState() == 3u; ++i) {
    Next(i * 0.1);
    ASSERT_EQ(Step(), QB_OK);
  }
  ASSERT_EQ(tune->ProcessState(), 4u);
  // The read returns an error and still delivers the state: the caller gets QB_DEV_INVALIDVALUE
  // together with the value 2.
  EXPECT_EQ(Get<uint32_t>(kPidTuningProcess, QB_DEV_INVALIDVALUE), 2u);
  EXPECT_EQ(tune->PublishedState(), 2u);
}

}  // namespace
