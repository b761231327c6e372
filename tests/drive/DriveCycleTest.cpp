// The drive's cycle on fakes: set values, images, the command and status
// telegrams, control-word edges, the emergency ramp, weights, modulo
// lengths, the sample ring, the monitor record; and the parameters that the
// derivation turns into the cycle's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/ServolinImages.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

// A test brings the drive to a state, changes the fake images or the fake interpolator, calls
// Cycle and reads the outcome from Block, the output image or the status telegram. Cycles run only
// when a test calls for one, so whatever is set before a call is exactly what that cycle sees.
class DriveCycleTest : public DriveTest {
 protected:
  // The init list has to go in with the step to PREOP, and the links are made before SAFEOP and OP
  // are walked. A failing ASSERT returns from this helper only; the calling test goes on to its
  // next line.
  void InOp(InitListBuilder list = InitListBuilder()) {
    ASSERT_EQ(ToPreop(kTask, list), QB_OK);
    LinkSix();
    ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  }
  // The result is handed back unchecked because some tests expect a cycle to fail with a
  // particular code.
  QbResult Cycle() {
    return drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(kTask)), nullptr, nullptr);
  }
  // Both images are views straight into the fake mover's bytes, area 1 as the drive's input and
  // area 2 as its output. They stay valid only while those vectors keep their size.
  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  ServolinOutput& Out() { return *reinterpret_cast<ServolinOutput*>(mover.images.areas[2].data()); }
  CommandTelegram& Command() { return *static_cast<CommandTelegram*>(drive->CommandTelegram()); }
  StatusTelegram& Status() { return *static_cast<StatusTelegram*>(drive->StatusTelegram()); }
  const DriveDataBlock& Block() { return drive->Block(); }
  // The size sent is that of T, so the argument's type decides whether the parameter fits: 2.0
  // sends 8 bytes, a uint32_t sends 4, and a plain 2 would send 4 where a double is wanted.
  template <typename T>
  QbResult Write(uint32_t pid, const T& value) {
    return drive->SetObjPara(pid, sizeof value, &value, 0);
  }
  // Only the word and the mode change; the other set values of the fake keep what an earlier line
  // gave them. Despite the name it also disables: the tests use 0x08 and 0x0F as enabled words and
  // 0x06 as a disabled one.
  void Enable(uint32_t word = 0x0F, uint32_t mode = 8) {
    interpolator.setPoint.ControlWord = word;
    interpolator.setPoint.OperationMode = mode;
  }
};

// A limit of zero in the telegram is not taken as "no current allowed": the cycle falls back to
// 13.0, while the zero current itself is taken as it stands.
TEST_F(DriveCycleTest, AnAllZeroCommandTelegramGivesNoCurrentAndTheDefaultLimit) {
  InOp();
  std::memset(drive->CommandTelegram(), 0, 16);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().TelegramCurrent, 0.0);
  EXPECT_EQ(Block().TelegramCurrentLimit, 13.0);
  EXPECT_EQ(Block().TelegramControlWord, 0);
  EXPECT_EQ(interpolator.executes, 0);  // the interpolator is read and written, not executed
  EXPECT_EQ(position.executes, 1);
  EXPECT_EQ(feedForward.executes, 1);
}

// Telegram positions count in 1/10000 of a unit, so 12345 becomes 1.2345. The two control words
// share 0x0008 and differ in 0x0200 for absolute and 0x0800 for relative.
TEST_F(DriveCycleTest, AnAbsolutePositionFromTheTelegram) {
  InOp();
  Command().ControlWord = 0x0208;
  Command().Position = 12345;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_DOUBLE_EQ(Block().ActualPosition, 1.2345);
  EXPECT_DOUBLE_EQ(Block().ActualPositionCopy, 1.2345);
  EXPECT_EQ(Block().OperationMode, 8u);
  // Relative: added to the actual position of the image.
  In().ActPosition = 10.0;
  Command().ControlWord = 0x0808;
  Command().Position = -5000;
  ASSERT_EQ(Cycle(), QB_OK);
  // -5000 counts are -0.5, added to the image's 10.0. The copy keeps the image's own position
  // here, whereas in the absolute case it followed the telegram.
  EXPECT_DOUBLE_EQ(Block().ActualPosition, 9.5);
  EXPECT_DOUBLE_EQ(Block().ActualPositionCopy, 10.0);
}

// The edge flags are already zero when Cycle returns, so a test cannot catch them raised. What
// stays visible is the previous control word and what happens to the set velocity.
TEST_F(DriveCycleTest, ControlWordEdgesLastOneCycle) {
  InOp();
  // This cycle gives the next one a previous word to compare with; going from 0x07 to 0x08 then
  // sets bit 3 for the first time.
  Enable(0x07);
  ASSERT_EQ(Cycle(), QB_OK);
  Enable(0x08);
  interpolator.setPoint.SetVelocity = 3.0;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().EnableEdge, 0u);  // cleared at the end of the cycle that raised it
  EXPECT_EQ(Block().PreviousControlWord, 0x08u);
  EXPECT_DOUBLE_EQ(Out().SetVelocity, 3.0);
  EXPECT_DOUBLE_EQ(Block().SetVelocity, 3.0);
  // The fake still offers a set velocity of 3.0, so the zero expected below comes from the drive
  // and not from its input.
  Enable(0x06);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().SetVelocity, 0.0);  // disabled: the set velocity goes
  EXPECT_EQ(Block().DisableEdge, 0u);
  EXPECT_EQ(Out().SetCurrent, 0.0);
}

TEST_F(DriveCycleTest, TheEmergencyRampStartsOnADisableEdgeAndReportsOnce) {
  InitListBuilder list;
  // Two u32 and three doubles make 8 + 24 = 32 bytes without padding, the size passed to the init
  // list.
  struct {
    uint32_t mode, standstill;
    double current, ramp, timeout;
  } block{8, 0, 10.0, 1000.0, 0.001};
  list.Add(0x05100103u, &block, 32);
  InOp(list);
  // Checked before the first cycle, so that a step that was not installed shows up here and not as
  // an odd velocity later.
  EXPECT_TRUE(drive->StepInstalled(0));
  Enable(0x08);
  interpolator.setPoint.SetVelocity = 100.0;
  ASSERT_EQ(Cycle(), QB_OK);
  // The interpolator goes on asking for 100.0; only the control word falls, and from here the
  // drive has to bring the velocity down by itself.
  Enable(0x06);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().EmergencyRampActive, 1u);
  // The velocity must have left 100 without dropping to zero in one step, which tells a ramp from
  // a plain switch-off. The exact decrement is not tested.
  EXPECT_LT(Block().SetVelocity, 100.0);
  EXPECT_GT(Block().SetVelocity, 0.0);
  EXPECT_LT(Block().SetAcceleration, 0.0);
  // The velocity estimate stays 0: more than 250 apart only with a faster set
  // velocity; here the timeout of 4 cycles runs out and 9016 is reported once.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(Cycle(), QB_OK);
  // Eleven cycles have run since the disable edge, well past the 4 of the timeout, so an event
  // raised again in each cycle would be counted more than once.
  EXPECT_EQ(Events(9016), 1);
  EXPECT_EQ(Block().ErrorFlags & 1u, 1u);
  EXPECT_EQ(Block().SetVelocity, 0.0);
  EXPECT_EQ(Block().StatusWord, 8u);  // error flags set
  EXPECT_EQ(Out().SetCurrent, 0.0);
  EXPECT_EQ(Status().Current, 0);
  // A reset (bit 7) clears the error flags.
  Enable(0x86);
  // 0x86 is 0x06 plus bit 7: the drive stays disabled, and the flags go without a new enable edge.
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().ErrorFlags, 0u);
}

// With N = 4 the weight grows by 1/4 in each cycle at standstill, starting with 0.25 in the first
// and holding at 1. The position weight takes s and the velocity weight 1 - s, so the two add up
// to 1 throughout.
TEST_F(DriveCycleTest, StandstillRampWeightsOverNCycles) {
  InitListBuilder list;
  struct {
    uint32_t mode, standstill;
    double current, ramp, timeout;
  } block{8, 1, 10.0, 0.0, 0.0};
  const double time = 0.001;  // 4 cycles at 250 µs
  list.Add(0x05100103u, &block, 32).Add(0x0510010Eu, &time, 8);
  InOp(list);
  EXPECT_EQ(drive->StandstillCycles(), 4u);
  Enable(0x08);
  // The fifth value repeats 1.0 to show that the counter does not carry the weight beyond its end.
  const double expected[] = {0.25, 0.5, 0.75, 1.0, 1.0};
  for (double s : expected) {
    ASSERT_EQ(Cycle(), QB_OK);
    EXPECT_DOUBLE_EQ(Block().StandstillWeight, s);
    EXPECT_DOUBLE_EQ(Block().PositionWeights[1], s);  // standstill weight outside every area
    EXPECT_DOUBLE_EQ(Block().VelocityWeights[1], 1.0 - s);
  }
  // A set velocity of 0.02 already counts as motion. Leaving standstill has no ramp: weight and
  // counter fall to 0 in a single cycle, and the next standstill starts from the beginning.
  interpolator.setPoint.SetVelocity = 0.02;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().StandstillWeight, 0.0);
  EXPECT_EQ(Block().StandstillCounter, 0u);
}

TEST_F(DriveCycleTest, AnAreaRampsInAndOutWithAPlateauFromStartPlusRamp) {
  InitListBuilder list;
  // Enabled, from 100 to 200 with a ramp of 10 at both ends, both ramps lying inside the area.
  const DriveAreaRecord area{1, 0, 100.0, 200.0, 10.0};
  const double modulo[3] = {kDefaultGainScale, 0.0, 1000.0};
  list.Add(0x05100102u, modulo, 24).Add(0x05100119u, &area, 32);
  InOp(list);
  struct Case {
    double p, a;
  };
  // Rising side: (105 - 100) / 10 = 0.5, full from 110. Falling side: (200 - 195) / 10 = 0.5. The
  // end at 200 already gives 0, as does 99 before the start. The positions jump between cases, so
  // the weight must follow from the current position alone.
  for (Case c : {Case{105, 0.5}, Case{110, 1.0}, Case{150, 1.0}, Case{195, 0.5}, Case{200, 0.0}, Case{99, 0.0}}) {
    In().ActPosition = c.p;
    ASSERT_EQ(Cycle(), QB_OK);
    EXPECT_DOUBLE_EQ(Block().AreaWeight, c.a) << c.p;
    EXPECT_DOUBLE_EQ(Block().PositionWeights[3], c.a) << c.p;  // at standstill (N = 0: s = 1): a s = a
  }
}

// Without a part the length is the drive's own third value of block 0x05100102; once the image
// names a part, that part's length replaces it.
TEST_F(DriveCycleTest, ModuloLengthsFromTheDriveOrThePart) {
  InitListBuilder list;
  const double modulo[3] = {kDefaultGainScale, 0.0, 1000.0};
  list.Add(0x05100102u, modulo, 24);
  InOp(list);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().ModuloLength, 1000.0);
  EXPECT_EQ(Block().PreviousModuloLength, 1000.0);
  EXPECT_EQ(Block().HalfModuloLength, 500.0);
  In().ActPartObjectId = 0x03020000;
  In().ActPartLength = 3000.0;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().ModuloLength, 3000.0);
  // In the cycle of the change the previous and the half length are zero, so nothing is worked out
  // across two different lengths. The half length, 3000 / 2 = 1500, returns one cycle later.
  EXPECT_EQ(Block().PreviousModuloLength, 0.0);
  EXPECT_EQ(Block().HalfModuloLength, 0.0);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().HalfModuloLength, 1500.0);
}

TEST_F(DriveCycleTest, TheSampleRingAnswersTheNewestEntry) {
  SampleEntry sample{};
  drive->ReadSample(&sample);
  uint64_t bits = 0;
  // The bits are compared because a NaN is unequal even to itself, so comparing the doubles would
  // fail for the right value too.
  std::memcpy(&bits, &sample.Force, 8);
  EXPECT_EQ(bits, 0x7FF8000010BE5E10ull);  // before the first cycle
  InOp();
  for (int k = 1; k <= 5; ++k) {
    In().ActPosition = 10.0 * k;
    ASSERT_EQ(Cycle(), QB_OK);
  }
  uint8_t raw[48] = {};
  uint32_t size = 48;
  void* data = raw;
  // This reads through the parameter interface rather than ReadSample, so both ways to the ring
  // are covered. Five cycles wrote 10 to 50, and the newest of them must come back.
  ASSERT_EQ(drive->GetObjPara(0x050300AFu, size, data, 0), QB_OK);
  std::memcpy(&sample, raw, 48);
  EXPECT_EQ(sample.ActualPosition, 50.0);
  EXPECT_EQ(sample.Force, 0.0);  // disabled
}

TEST_F(DriveCycleTest, OutputsMonitorRecordAndActualValues) {
  InOp();
  Enable(0x0F);
  // Each set value gets its own number, so two fields swapped on the way to the image or the
  // record would be noticed.
  interpolator.setPoint.SetPosition = 12.5;
  interpolator.setPoint.SetVelocity = 2.0;
  interpolator.setPoint.SetAcceleration = -1.0;
  interpolator.setPoint.AdditionalSetValue = 4.0;
  In().ActPosition = 12.0;
  In().Status = 0x27;
  In().ActAmplitude = 0.75;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Out().SetPosition, 12.5);
  EXPECT_EQ(Out().SetVelocity, 2.0);
  // The set acceleration leaves through the multiplex field of the output image; the monitor
  // record has a field of its own for it.
  EXPECT_EQ(Out().SetMultiplex2, -1.0);
  EXPECT_EQ(Out().Control, 0x0F);
  MonitorRecord m;
  uint32_t size = sizeof m;
  void* at = nullptr;
  ASSERT_EQ(drive->GetDataAreaPointer(1, 0, size, &at, 0), QB_OK);
  // Copied out at once, so the checks below look at this cycle even if the area is written again
  // later.
  std::memcpy(&m, at, sizeof m);
  EXPECT_EQ(m.ActualPosition, 12.0);
  EXPECT_EQ(m.SetPosition, 12.5);
  EXPECT_EQ(m.SetVelocity, 2.0);
  EXPECT_EQ(m.SetAcceleration, -1.0);
  EXPECT_EQ(m.InterpolatorLastValue, 4.0);
  EXPECT_EQ(m.ControlWord, 0x0Fu);
  EXPECT_EQ(m.StatusWord, 0x27u);
  EXPECT_EQ(interpolator.actual.ActualPosition, 12.0);
  EXPECT_EQ(interpolator.actual.StatusWord, 0x27u);
  EXPECT_EQ(Status().ActualAmplitude, 0.75);
  // 12.0 × 10000, the inverse of the scale applied to command positions.
  EXPECT_EQ(Status().Position, 120000);
  // A set-value read that fails ends the cycle with its result.
  interpolator.readResult = QbCode(0x98110709);
  In().ActPosition = 99.0;
  // The failing read comes before the image is taken over: the block keeps 12.0 although the input
  // already says 99.0.
  EXPECT_EQ(Cycle(), QbCode(0x98110709));
  EXPECT_EQ(Block().ActualPosition, 12.0);
}

TEST_F(DriveCycleTest, StatusTelegramFieldsOutsideTheirRangeStayAsTheyWere) {
  InOp();
  In().ActPosition = 1e6;  // × 10000 exceeds the i32 field
  // A marker that no conversion would give. 1e6 × 10000 = 1e10 lies above 2147483647, and a
  // clamped or wrapped result would overwrite the 77.
  Status().Position = 77;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Status().Position, 77);
  In().ActPosition = -2.5;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Status().Position, -25000);
}

// Ramp, standstill switching, motor scaling and a running plot are all set up first, so the count
// covers the cycle with these steps in place.
TEST_F(DriveCycleTest, TenThousandCyclesAllocateNothing) {
  InitListBuilder list;
  struct {
    uint32_t mode, standstill;
    double current, ramp, timeout;
  } block{8, 2, 10.0, 1000.0, 0.01};
  MotorData motor{};
  motor.MotorType = 1;
  motor.Scaling = 8.0;
  motor.M2 = 1.0;
  list.Add(0x05100103u, &block, 32).Add(0x05100104u, &motor, 72);
  InOp(list);
  // Step 2 is left out of the demand because no load measurement is parameterised here; the load
  // measurement test shows that it is installed by 0x05100112.
  for (int step = 0; step < 4; ++step) EXPECT_TRUE(drive->StepInstalled(step) || step == 2) << step;
  FakeTuningClient client;
  FakeBodeData bode;
  ASSERT_EQ(drive->StartBodePlot(&client, &bode), QB_OK);
  // The scope opens only after the set-up, whose own allocations are allowed. The loop holds no
  // gtest macros, since what they allocate could be counted as well.
  qbstandin::AllocationScope scope;
  for (int k = 0; k < 10000; ++k) {
    In().ActPosition = 0.01 * k;
    Enable(k % 100 < 50 ? 0x0F : 0x06);
    Cycle();
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(drive->EndBodePlot(&client), QB_OK);
}

// The area's weight of 0.4 must arrive unchanged in the block, and its reference count must be
// back at 1 after the cycle: a reference kept by the drive would leave it higher.
TEST_F(DriveCycleTest, TheUnitsLookupsAreAskedAndReleasedInTheCycle) {
  FakeControlArea area(0x03040000, 0.4);
  unit.controlArea = &area;
  unit.trackKnown = true;
  unit.track.length = 4321.0;
  unit.track.closed = 1;
  InOp();
  In().ActPartObjectId = kPartId;
  In().ActPosition = 10.0;
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().ControlAreaObjectId, 0x03040000u);
  EXPECT_DOUBLE_EQ(Block().AreaWeight, 0.4);
  EXPECT_EQ(Block().TrackLength, 4321.0);
  EXPECT_EQ(Block().TrackFlag, 1);
  EXPECT_EQ(area.refs, 1);  // released in the same cycle
  // The area lives on this test's stack while the unit belongs to the fixture, so the drive leaves
  // OP and the pointer is cleared before the area goes.
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
  unit.controlArea = nullptr;
}

TEST_F(DriveCycleTest, ALoadMeasurementStartedInOpEndsAtOneHundred) {
  InitListBuilder list;
  const double modulo[3] = {kDefaultGainScale, 0.0, 1000.0};
  LoadMeasurementRecord window{0, 100, 0, 0, 0, 0, 0};
  list.Add(0x05100102u, modulo, 24).Add(0x05100112u, &window, 40);
  InOp(list);
  EXPECT_TRUE(drive->StepInstalled(2));
  EXPECT_EQ(drive->LoadCounter(), 0u);  // nothing starts outside OP
  // Writing the record with Start set is what begins a measurement, and only in OP; the counter
  // goes to 1 before a cycle has run.
  window.Start = 1;
  ASSERT_EQ(Write(0x05100112u, window), QB_OK);
  EXPECT_EQ(drive->LoadCounter(), 1u);
  // Two cycles in bin 0 (position 100.25) with amplitudes 2 and 4, then
  // outside the window until the counter has reached 100.
  In().ActPosition = 100.25;
  In().ActAmplitude = 2.0;
  ASSERT_EQ(Cycle(), QB_OK);  // the previous position (0) lay outside: counter 2
  In().ActAmplitude = 4.0;
  ASSERT_EQ(Cycle(), QB_OK);
  // The second cycle inside the window samples the amplitude but does not advance the counter.
  EXPECT_EQ(drive->LoadCounter(), 2u);
  In().ActPosition = 50.0;
  // More cycles than the way from 2 to 100 needs, so the surplus shows that the counter holds at
  // its end.
  for (int k = 0; k < 120; ++k) ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(drive->LoadCounter(), 100u);  // and stays there
  LoadMeasurementRecord result{};
  uint32_t size = 40;
  void* data = &result;
  ASSERT_EQ(drive->GetObjPara(0x05100112u, size, data, 0), QB_OK);
  EXPECT_EQ(result.Counter, 100u);
  EXPECT_EQ(result.Start, 0u);
  // The ripple is the spread of the amplitudes, 2 / 1000 = 0.002; the mean is half their sum over
  // 1000, 6 / 2000 = 0.003.
  EXPECT_DOUBLE_EQ(result.AmplitudeRipple, (4.0 - 2.0) / 1000.0);
  EXPECT_DOUBLE_EQ(result.MeanAmplitude, (4.0 + 2.0) / 2000.0);
  EXPECT_DOUBLE_EQ(result.ErrorRippleTimesTen, 0.0);
  size = 32;
  EXPECT_EQ(drive->GetObjPara(0x05100112u, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 32u);  // no size written back
}

TEST_F(DriveCycleTest, ABodePlotTakesTheSetValuesFromTheToolAndReportsToIt) {
  InitListBuilder list;
  MotorData motor{};
  motor.Scaling = 4.0;
  motor.CurrentBase = 2000.0;  // mA
  list.Add(0x05100104u, &motor, 72);
  InOp(list);
  Enable(0x0F);
  In().Status = 0x1234;
  // This cycle takes over the enabled word 0x0F, which the plot then holds on to.
  ASSERT_EQ(Cycle(), QB_OK);
  FakeTuningClient client;
  FakeBodeData tool;
  tool.next = BodeSample{5.0, 1.0, 100.0};
  ASSERT_EQ(drive->StartBodePlot(&client, &tool), QB_OK);
  // A trap: if the plot's cycle asked the interpolator, it would end with this code and not with
  // QB_OK.
  interpolator.readResult = QbCode(0x98110709);  // not asked while the plot runs
  Enable(0x00);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_EQ(Block().SetPosition, 5.0);
  EXPECT_EQ(Block().SetVelocity, 1.0);
  EXPECT_EQ(Block().ControlWord, 0x0Fu);  // stays enabled
  // 100 × (2000 / 1000) × 4, then × 1/S into the drive's unit.
  EXPECT_DOUBLE_EQ(Block().AdditionalNcValue, 200.0);
  EXPECT_EQ(tool.status, 0x1234);
  EXPECT_EQ(tool.reports, 1);
  EXPECT_EQ(tool.report.Effort, 0.0);
  ASSERT_EQ(drive->EndBodePlot(&client), QB_OK);
  EXPECT_EQ(Cycle(), QbCode(0x98110709));  // the interpolator again
}

// A current base of 0 must act as a factor of 1, not 0: 100 × 1 × 4 × 1/4 = 100.
TEST_F(DriveCycleTest, ABodePlotWithoutACurrentBaseScalesByOne) {
  InitListBuilder list;
  MotorData motor{};
  motor.Scaling = 4.0;
  list.Add(0x05100104u, &motor, 72);
  InOp(list);
  Enable(0x0F);
  ASSERT_EQ(Cycle(), QB_OK);
  FakeTuningClient client;
  FakeBodeData tool;
  tool.next = BodeSample{0.0, 0.0, 100.0};
  ASSERT_EQ(drive->StartBodePlot(&client, &tool), QB_OK);
  ASSERT_EQ(Cycle(), QB_OK);
  EXPECT_DOUBLE_EQ(Block().AdditionalNcValue, 100.0);
  // A division by the zero base would show here as infinity or NaN.
  EXPECT_TRUE(std::isfinite(tool.report.Effort));
  ASSERT_EQ(drive->EndBodePlot(&client), QB_OK);
}

// --- parameters --------------------------------------------------------------------

TEST_F(DriveCycleTest, RangesRefuseAndReport) {
  ASSERT_EQ(ToPreop(), QB_OK);
  struct Case {
    uint32_t pid;
    double value;
    bool isDouble;
    uint32_t event;
    const char* name;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values below, above and without a place in the range. A NaN compares false with either bound,
  // so it is refused only by a check that asks for being inside.
  for (Case c : {Case{0x05100116u, 13.5, true, 5002, "MaxCurrentOutput"},
                 Case{0x05100116u, -0.5, true, 5002, "MaxCurrentOutput"},
                 Case{0x05100116u, nan, true, 5002, "MaxCurrentOutput"},
                 Case{0x05100117u, 150001, true, 5002, "EmergencyRamp"},
                 Case{0x05100118u, inf, true, 5002, "EmergencyTimeout"},
                 Case{0x0510010Eu, 11, true, 5002, "StandstillSwitchTime"},
                 Case{0x05100111u, -1, true, 5005, "ExternalDriveScaling"},
                 Case{0x05100113u, -inf, true, 5005, "HardwareModulo"},
                 Case{0x05100114u, 7, false, 5002, "OperationMode"},
                 Case{0x0510015Au, 3, false, 5002, "StandstillSwitchMode"}}) {
    runtime.eventLogger.events.Clear();
    QbResult r;
    // The write has to carry the parameter's own type, otherwise its size would be refused before
    // its range is looked at.
    if (c.isDouble)
      r = Write(c.pid, c.value);
    else
      r = Write(c.pid, static_cast<uint32_t>(c.value));
    EXPECT_EQ(r, 0x706) << c.name;
    const auto args = EventArguments(c.event);
    ASSERT_GE(args.size(), 3u) << c.name;
    EXPECT_EQ(args[0], "Drive 1");
    EXPECT_EQ(args[1], c.name);
  }
  // The last case leaves its 5002 in the log: drive, parameter, lower and upper bound.
  EXPECT_EQ(EventArguments(5002).size(), 4u);
  // Starts at a value the drive would not answer, so a read that writes nothing is noticed.
  double kept = -1;
  uint32_t size = 8;
  void* data = &kept;
  ASSERT_EQ(drive->GetObjPara(0x05100116u, size, data, 0), QB_OK);
  EXPECT_EQ(kept, 0.0);  // the refused values were not stored
  // 13.5 reports bounds 0 and 13.
  runtime.eventLogger.events.Clear();
  Write(0x05100116u, 13.5);
  EXPECT_EQ(EventArguments(5002), (std::vector<std::string>{"Drive 1", "MaxCurrentOutput", "0", "13"}));
}

TEST_F(DriveCycleTest, TheBlockIsCheckedFieldByField) {
  ASSERT_EQ(ToPreop(), QB_OK);
  struct Block103 {
    uint32_t mode, standstill;
    double current, ramp, timeout;
  };
  // A good block goes in first. The bad one differs from it only in the current, so a 100.0 read
  // back would betray a partial store.
  const Block103 good{9, 1, 5.0, 100.0, 1.0};
  ASSERT_EQ(Write(0x05100103u, good), QB_OK);
  const Block103 badCurrent{9, 1, 100.0, 100.0, 1.0};
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(Write(0x05100103u, badCurrent), 0x706);
  EXPECT_EQ(EventArguments(5002)[1], "MaxCurrentOutput");
  Block103 back{};
  uint32_t size = 32;
  void* data = &back;
  ASSERT_EQ(drive->GetObjPara(0x05100103u, size, data, 0), QB_OK);
  EXPECT_EQ(back.current, 5.0);  // nothing of the refused block stored
  EXPECT_EQ(back.mode, 9u);
  // Non-finite numbers in these blocks answer 0x98110706, unlike the bare 0x706 of a value out of
  // range.
  const double notFinite[3] = {1.0, std::numeric_limits<double>::quiet_NaN(), 0.0};
  EXPECT_EQ(drive->SetObjPara(0x05100102u, 24, notFinite, 0), QbCode(0x98110706));
  PositionScaling scaling{1, 0, std::numeric_limits<double>::infinity(), 0.0};
  EXPECT_EQ(Write(0x05100110u, scaling), QbCode(0x98110706));
}

TEST_F(DriveCycleTest, WritesInOpFollowTheirRules) {
  InOp();
  const double block102[3] = {1.0, 0.0, 500.0};
  // In OP the modulo is stored but not put to use: the write answers 0x98110712 and the cycle
  // keeps its old value.
  EXPECT_EQ(drive->SetObjPara(0x05100102u, 24, block102, 0), QbCode(0x98110712));
  EXPECT_EQ(drive->CycleModulo(), 0.0);
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(Write(0x05100113u, 1000.0), QbCode(0x98110712));
  EXPECT_EQ(EventArguments(5022), (std::vector<std::string>{"Drive 1", "", "HardwareModulo"}));
  EXPECT_EQ(drive->CycleModulo(), 0.0);  // only at the next SAFEOP->OP
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  // The transition takes the value written last, 1000 and not the 500 of the block before it.
  EXPECT_EQ(drive->CycleModulo(), 1000.0);
  // Scales: ExternalDriveScaling 2.0; position scaling {1, 0, 0, 5}.
  EXPECT_EQ(Write(0x05100111u, 2.0), QB_OK);
  EXPECT_EQ(drive->StatusCurrentScale(), 2.0);
  // The telegram's scale is the reciprocal, 1 / 2.0. Unlike the modulo, both scales change at once
  // in OP.
  EXPECT_EQ(drive->TelegramCurrentScale(), 0.5);
  EXPECT_EQ(Write(0x05100110u, PositionScaling{1, 0, 0.0, 5.0}), QB_OK);
  // The usual 1/10000 with its sign turned by the 1 in the first field; the last field becomes the
  // offset.
  EXPECT_EQ(drive->PositionScale(), -1e-4);
  EXPECT_EQ(drive->PositionOffset(), 5.0);
}

TEST_F(DriveCycleTest, TheMotorTableSwitchTakesTheScalingFromThePlateType) {
  InitListBuilder list;
  // With the switch on, the scaling comes from the table entry of the plate type and is also
  // written into the motor record, although no motor data was sent.
  list.AddU32(0x05100165u, 1);
  InOp(list);  // the unit's MagnetPlateType is 6264
  EXPECT_DOUBLE_EQ(drive->DerivedScaling(), 11.8);
  EXPECT_DOUBLE_EQ(drive->Record().Motor.Scaling, 11.8);
}

TEST_F(DriveCycleTest, AreaListsKeepTheirFirstSizeAndBadEntriesAreSkipped) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // The middle entry ends at 40 before it starts at 50; its neighbours are valid and must survive
  // it.
  DriveAreaRecord three[3] = {{1, 0, 10, 20, 1}, {1, 0, 50, 40, 1}, {1, 0, 60, 70, 1}};
  EXPECT_EQ(drive->SetObjPara(0x05100119u, sizeof three, three, 0), QB_OK);
  // 64 bytes would be two whole records, yet the list was fixed at three by the first write of 96
  // bytes.
  EXPECT_EQ(drive->SetObjPara(0x05100119u, 64, three, 0), QB_DEV_SIZE);
  const double block102[3] = {kDefaultGainScale, 0.0, 100.0};
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(drive->SetObjPara(0x05100102u, 24, block102, 0), QB_OK);  // derives at once outside OP
  // The event names the index of the bad entry, counted from 0. That entry loses its enable flag
  // while the others keep theirs.
  EXPECT_EQ(EventArguments(5028), (std::vector<std::string>{"Drive 1", "1"}));
  EXPECT_EQ(Events(5028), 1);
  EXPECT_EQ(Events(5029) + Events(5030), 0);
  EXPECT_EQ(drive->Record().Areas[0].Enable, 1u);
  EXPECT_EQ(drive->Record().Areas[1].Enable, 0u);
  EXPECT_EQ(drive->Record().Areas[2].Enable, 1u);
}

}  // namespace
