// The mover-1 detection of the feed-forward module as scripted sequences:
// a mover that answers the control word through the enable states (0x40,
// 0x21, 0x23, 0x27) and moves by a gain per ampere of current, run through
// the module's Execute as the drive runs it (the NC's control word taken
// into the block every cycle, the previous values carried).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ServolinImages.h"
#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFeedForward.h"
#include "drive/DriveWorld.h"

using namespace QbIoKyr;

namespace {

// The mover: its status follows the last control word it was given; it
// moves by `forward` per ampere and cycle under a positive current and by
// `backward` per ampere under a negative one (a mover that is mounted the
// other way round has both negative).
struct ScriptedMover {
  double forward = 0.001, backward = 0.001;
  uint32_t status = 0x40;  // switch-on disabled
  bool fault = false;
  double position = 0.0, velocity = 0.0;
  double drift = 0.0;  // a velocity the estimate shows whatever the current

  void Answer(uint32_t control, double current, double ts) {
    switch (control & 0x8F) {
      case 6: status = 0x21; break;
      case 7: status = 0x23; break;
      case 15: status = 0x27; break;
      default: status = 0x40; break;
    }
    if (fault) status |= 0x08;
    const double step = current * (current >= 0 ? forward : backward);
    position += step;
    velocity = step / ts + drift;
  }
};

class Mover1DetectionTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    ff = MakeModule<CQbSvFeedForward>(0x05200006, "FeedForward", true, exchange);
    ASSERT_NE(ff, nullptr);
    // 0.05 of movement ends a pulse; 100 A/s to at most 5 A; standing below
    // 1 for 1 ms (4 cycles); timeout 2 s; no filter.
    for (auto [pid, value] : std::initializer_list<std::pair<uint32_t, double>>{
             {kPidMover1MinMovement, 0.05},
             {kPidMover1CurrentRamp, 100.0},
             {kPidMover1MaxCurrent, 5.0},
             {kPidMover1StandstillVelocity, 1.0},
             {kPidMover1StandstillTime, 0.001},
             {kPidMover1Timeout, 2.0}})
      ASSERT_EQ(ff->SetObjPara(pid, 8, &value, 0), QB_OK);
    record.CycleTimeNs = 250000;
    record.MaxCurrentOutput = 13.0;
    Derive();
    block.OperationMode = 8;
    block.TelegramCurrentLimit = 13.0;
    block.VelocityWeights[1] = 1.0;
    block.PartObjectId = 0x03020000;
  }
  void TearDown() override {
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) ff->SetObjState(s, &runtime.server, nullptr);
    ff->Release();
    drivetest::DriveTest::TearDown();
  }
  void Derive() { ASSERT_EQ(exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0), QB_OK); }
  uint32_t Result() {
    uint32_t v = 99;
    uint32_t size = 4;
    void* at = &v;
    EXPECT_EQ(ff->GetObjPara(kPidMover1Result, size, at, 0), QB_OK);
    return v;
  }
  uint32_t State() const { return ff->Detection().State; }
  // One drive cycle: the NC's control word and the mover's status into the
  // block, the step, the mover's answer, the previous values.
  void Cycle() {
    block.ControlWord = ncControlWord;
    block.StatusWord = mover.status;
    block.StatusWord2 = status2;
    block.ControlPosition = block.ActualPosition = mover.position;
    block.VelocityEstimate1 = mover.velocity;
    block.ModeChangeFlag = 0;
    ASSERT_EQ(exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0), QB_OK);
    mover.Answer(block.ControlWord, block.CurrentCommand, 0.00025);
    block.PreviousControlWord = block.ControlWord;
    block.PreviousStatusWord2 = block.StatusWord2;
    block.PreviousCurrentCommand = block.CurrentCommand;
    ++cycles;
  }
  // Cycles until the detection reaches a state (or n cycles have run).
  bool RunUntil(uint32_t state, int n = 20000) {
    for (int i = 0; i < n; ++i) {
      if (State() == state) return true;
      Cycle();
    }
    return State() == state;
  }
  // The request from the start to state 10.
  void Detect() {
    status2 = kStatus2Mover1Request;
    ASSERT_TRUE(RunUntil(10));
  }
  std::vector<uint32_t> DetectionEvents() {
    std::vector<uint32_t> ids;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.id == 4 || (e.id >= 5015 && e.id <= 5021)) ids.push_back(e.id);
    return ids;
  }

  CQbSvFeedForward* ff = nullptr;
  IDriveExchange* exchange = nullptr;
  DriveParameterRecord record;
  DriveDataBlock block{};
  ScriptedMover mover;
  uint32_t ncControlWord = 0;
  uint32_t status2 = 0;
  int cycles = 0;
};

TEST_F(Mover1DetectionTest, TakesOverTheEnableSequence) {
  status2 = kStatus2Mover1Request;
  Cycle();  // state 0: mode 10, running
  EXPECT_EQ(State(), 1u);
  EXPECT_EQ(block.OperationMode, 10u);
  EXPECT_EQ(block.ModeChangeFlag, 1u);
  EXPECT_EQ(block.SecondControlWord, 1u);
  EXPECT_EQ(Result(), 1u);
  const struct {
    uint32_t status, control, state;
  } steps[] = {{0x40, 6, 1}, {0x21, 7, 1}, {0x23, 15, 1}, {0x27, 15, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.status);
    EXPECT_EQ(mover.status, s.status);
    Cycle();
    EXPECT_EQ(block.ControlWord, s.control);
    EXPECT_EQ(State(), s.state);
    EXPECT_EQ(block.CurrentCommand, 0.0);
  }
  // From now on the control word stays at the previous cycle's 15 whatever the NC sends.
  Cycle();
  EXPECT_EQ(block.ControlWord, 15u);
  EXPECT_EQ(block.OperationMode, 10u);
  EXPECT_TRUE(DetectionEvents().empty());
}

TEST_F(Mover1DetectionTest, FindsTheDirectionOfTheMover) {
  const struct {
    const char* what;
    double forward, backward;
    uint32_t reportSuccess;
    uint32_t result;
    std::vector<uint32_t> events;
  } cases[] = {
      {"forwards, then backwards", 0.001, 0.001, 1, 3, {4}},
      {"backwards, then forwards", -0.001, -0.001, 1, 4, {4}},
      {"no event without 0x5100159", 0.001, 0.001, 0, 3, {}},
      {"forwards on both pulses", 0.001, -0.001, 1, 2, {5017}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.eventLogger.events.Clear();
    mover = ScriptedMover{};
    mover.forward = c.forward;
    mover.backward = c.backward;
    ASSERT_EQ(ff->SetObjPara(kPidMover1ReportSuccess, 4, &c.reportSuccess, 0), QB_OK);
    Derive();  // outside OP a write waits for the next hand-over
    Detect();
    EXPECT_EQ(block.SecondControlWord, c.result);
    EXPECT_EQ(Result(), c.result);
    EXPECT_EQ(DetectionEvents(), c.events);
    EXPECT_EQ(block.ErrorFlags & kErrorFlagMover1, c.result == 2 ? kErrorFlagMover1 : 0u);
    EXPECT_EQ(block.CurrentCommand, 0.0);
    const Mover1Detection& d = ff->Detection();
    EXPECT_GT(std::fabs(d.FirstMovement), 0.05);
    EXPECT_GT(std::fabs(d.SecondMovement), 0.05);
    // The request ends (status word 2 back from exactly 2): mode, control
    // word and error flag back, result 0.
    status2 = 0;
    ncControlWord = 0x8F;  // bits of the detection's own cleared to 6
    Cycle();
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(block.OperationMode, 8u);
    EXPECT_EQ(block.ModeChangeFlag, 1u);
    EXPECT_EQ(block.ControlWord, 0x06u);
    EXPECT_EQ(block.ErrorFlags & kErrorFlagMover1, 0u);
    EXPECT_EQ(block.SecondControlWord, 0u);
    EXPECT_EQ(Result(), 0u);
    ncControlWord = 0;
    block.ErrorFlags = 0;
    Cycle();  // the bit was clear in the previous cycle too: the detection rests
  }
}

TEST_F(Mover1DetectionTest, TheRampLevelsAtTheMaximum) {
  mover.forward = mover.backward = 0.0;  // never moves
  double tenSeconds = 10.0;
  ASSERT_EQ(ff->SetObjPara(kPidMover1Timeout, 8, &tenSeconds, 0), QB_OK);
  Derive();
  status2 = kStatus2Mover1Request;
  ASSERT_TRUE(RunUntil(3));
  std::vector<double> current;
  for (int i = 0; i < 300; ++i) {
    Cycle();
    current.push_back(block.CurrentCommand);
  }
  EXPECT_NEAR(current[0], 0.025, 1e-12);
  EXPECT_NEAR(current[99], 2.5, 1e-9);
  EXPECT_NEAR(current[199], 5.0, 1e-9);  // 200 cycles of 0.025
  for (int i = 200; i < 300; ++i) {
    EXPECT_GE(current[i], 5.0);
    EXPECT_LE(current[i], 5.0 + 0.025 + 1e-9);
    EXPECT_EQ(current[i], current[299]);
  }
  EXPECT_EQ(State(), 3u);
}

TEST_F(Mover1DetectionTest, TheTwoFiltersSmoothTheRamp) {
  mover.forward = mover.backward = 0.0;
  double filter = 200.0;
  ASSERT_EQ(ff->SetObjPara(kPidMover1Filter, 8, &filter, 0), QB_OK);
  Derive();
  const double e = std::exp(-2 * M_PI * 200.0 * 250000 / 1e9), b = 1 - e;
  status2 = kStatus2Mover1Request;
  ASSERT_TRUE(RunUntil(3));
  double ramp = 0.0, f1 = 0.0, f2 = 0.0;
  for (int i = 0; i < 50; ++i) {
    Cycle();
    ramp += 0.025;
    f1 = b * ramp + e * f1;
    f2 = b * f1 + e * f2;
    EXPECT_NEAR(block.CurrentCommand, f2, 1e-12) << i;
  }
  EXPECT_LT(block.CurrentCommand, ramp);  // the filtered current lags the ramp
}

TEST_F(Mover1DetectionTest, TimeoutsTellWhereTheyStopped) {
  double tenth = 0.1;  // 400 cycles
  ASSERT_EQ(ff->SetObjPara(kPidMover1Timeout, 8, &tenth, 0), QB_OK);
  Derive();
  const struct {
    const char* what;
    void (*arrange)(ScriptedMover&, uint32_t& ncWord);
    std::vector<uint32_t> events;
  } cases[] = {
      {"no movement during the positive pulse",
       [](ScriptedMover& m, uint32_t&) { m.forward = m.backward = 0.0; }, {5018, 5021}},
      {"never standing still", [](ScriptedMover& m, uint32_t&) { m.drift = m.velocity = 50.0; }, {5018, 5020}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.eventLogger.events.Clear();
    mover = ScriptedMover{};
    c.arrange(mover, ncControlWord);
    status2 = kStatus2Mover1Request;
    ASSERT_TRUE(RunUntil(10, 1000));
    EXPECT_EQ(DetectionEvents(), c.events);
    EXPECT_EQ(Result(), 2u);
    EXPECT_EQ(block.ErrorFlags & kErrorFlagMover1, kErrorFlagMover1);
    EXPECT_EQ(block.OperationMode, 8u);  // restored
    EXPECT_LE(cycles, 410);
    // The command falls to 0 at the restored mode's rate (the error flag
    // keeps it from the mover's output meanwhile).
    for (int i = 0; i < 3; ++i) Cycle();
    EXPECT_EQ(block.CurrentCommand, 0.0);
    // The request ends.
    status2 = 0;
    Cycle();
    block.ErrorFlags = 0;
    cycles = 0;
  }
  // Timeout while enabling: the mover never leaves switch-on disabled.
  runtime.eventLogger.events.Clear();
  mover = ScriptedMover{};
  status2 = kStatus2Mover1Request;
  for (int i = 0; i < 500 && State() != 10; ++i) {
    Cycle();
    mover.status = 0x40;
  }
  EXPECT_EQ(DetectionEvents(), (std::vector<uint32_t>{5018, 5019}));
  EXPECT_EQ(block.ControlWord & 0x9F, 6u);
  EXPECT_EQ(Result(), 2u);
}

TEST_F(Mover1DetectionTest, FaultsAndARequestWhileEnabled) {
  // A fault during the pulses.
  status2 = kStatus2Mover1Request;
  ASSERT_TRUE(RunUntil(3));
  for (int i = 0; i < 10; ++i) Cycle();
  mover.fault = true;
  mover.status |= 0x08;
  Cycle();
  EXPECT_EQ(State(), 10u);
  EXPECT_EQ(DetectionEvents(), (std::vector<uint32_t>{5016}));
  EXPECT_EQ(Result(), 2u);
  EXPECT_EQ(block.CurrentCommand, 0.0);
  EXPECT_EQ(block.ErrorFlags & kErrorFlagMover1, kErrorFlagMover1);
  EXPECT_EQ(block.OperationMode, 10u);  // kept until the request ends
  // Error flags already set: no second report.
  Cycle();
  EXPECT_EQ(DetectionEvents().size(), 1u);
  status2 = 0;
  Cycle();
  EXPECT_EQ(block.OperationMode, 8u);
  block.ErrorFlags = 0;

  // A request while the NC's control word already enables.
  runtime.eventLogger.events.Clear();
  mover = ScriptedMover{};
  ncControlWord = 15;
  status2 = kStatus2Mover1Request;
  Cycle();
  Cycle();
  EXPECT_EQ(State(), 10u);
  EXPECT_EQ(DetectionEvents(), (std::vector<uint32_t>{5015}));
  EXPECT_EQ(Result(), 2u);
  EXPECT_EQ(block.OperationMode, 8u);
  EXPECT_EQ(block.ModeChangeFlag, 1u);

  // A request that ends beside another bit of status word 2 does not end.
  status2 = kStatus2Mover1Request | 1;
  Cycle();
  status2 = 1;
  Cycle();
  EXPECT_EQ(State(), 10u);
  EXPECT_EQ(Result(), 2u);
}

TEST_F(Mover1DetectionTest, TheStepThroughItsSlot) {
  block.StatusWord2 = kStatus2Mover1Request;
  ASSERT_EQ(ff->DetectMover1(&block), QB_OK);  // slot 35
  EXPECT_EQ(State(), 1u);
  EXPECT_EQ(Result(), 1u);
  // A derivation leaves the state alone.
  Derive();
  EXPECT_EQ(State(), 1u);
  EXPECT_EQ(ff->DetectMover1(nullptr), QB_E_POINTER);
}

}  // namespace

// The detection inside a drive's cycle: the request from the mover's input
// image (Status2), the enable sequence in the output image's Control, the
// current in SetCurrent, the result in Control2. The drive's encoder is the
// real one (the control position is the image's position); the other
// modules are fakes that leave the block alone.
class DriveMover1Test : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    drivetest::InitListBuilder list;
    const double maxCurrent = 5.0;
    list.Add(0x05100116u, &maxCurrent, 8).AddU32(0x05100114u, 8);
    ASSERT_EQ(ToPreop(drivetest::kTask, list), QB_OK);
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    encoder = Make<CQbSvEncoder>(0x05200012, "Encoder");
    ff = Make<CQbSvFeedForward>(0x05200016, "FeedForward");
    for (auto [pid, value] : std::initializer_list<std::pair<uint32_t, double>>{
             {kPidMover1MinMovement, 0.05},
             {kPidMover1CurrentRamp, 100.0},
             {kPidMover1MaxCurrent, 5.0},
             {kPidMover1StandstillVelocity, 1.0},
             {kPidMover1StandstillTime, 0.001},
             {kPidMover1Timeout, 2.0}})
      ASSERT_EQ(ff->SetObjPara(pid, 8, &value, 0), QB_OK);
    const uint32_t report = 1;
    ASSERT_EQ(ff->SetObjPara(kPidMover1ReportSuccess, 4, &report, 0), QB_OK);
    for (IComponentObject* m : {static_cast<IComponentObject*>(encoder), static_cast<IComponentObject*>(ff)}) {
      ASSERT_EQ(m->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    }
    ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
    for (IComponentObject* m : {static_cast<IComponentObject*>(encoder), static_cast<IComponentObject*>(ff)})
      ASSERT_EQ(m->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    interpolator.setPoint.OperationMode = 8;  // the NC's word stays 0: it does not enable
  }
  void TearDown() override {
    for (IComponentObject* m : {static_cast<IComponentObject*>(ff), static_cast<IComponentObject*>(encoder)}) {
      m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      m->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    }
    Walk({QB_STATE_SAFEOP, QB_STATE_PREOP});
    for (IComponentObject* m : {static_cast<IComponentObject*>(ff), static_cast<IComponentObject*>(encoder)}) {
      m->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      m->Release();
    }
    drivetest::DriveTest::TearDown();
  }
  template <typename M>
  M* Make(uint32_t id, const char* name) {
    M* m = NewComponentObject<M>();
    m->AddRef();
    m->SetObjectId(id);
    m->SetParentId(drivetest::kDriveId);
    m->SetObjectName(name);
    return m;
  }
  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  ServolinOutput& Out() { return *reinterpret_cast<ServolinOutput*>(mover.images.areas[2].data()); }
  // One drive cycle with the mover's answer to what the drive wrote.
  void Cycle() {
    In().Status = scripted.status;
    In().Status2 = status2;
    In().ActPosition = scripted.position;
    ASSERT_EQ(drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(drivetest::kTask)), nullptr, nullptr),
              QB_OK);
    scripted.Answer(Out().Control, Out().SetCurrent, 0.00025);
    largestCurrent = std::max(largestCurrent, std::fabs(Out().SetCurrent));
  }

  CQbSvEncoder* encoder = nullptr;
  CQbSvFeedForward* ff = nullptr;
  ScriptedMover scripted;
  uint16_t status2 = 0;
  double largestCurrent = 0.0;
};

TEST_F(DriveMover1Test, TheDriveCarriesTheDetectionThroughTheMoversImages) {
  status2 = kStatus2Mover1Request;
  std::vector<uint16_t> controls;
  uint16_t lastResult = 0;
  for (int i = 0; i < 4000 && ff->Detection().State != 10; ++i) {
    Cycle();
    // The image keeps 0 until the drive writes a word of 1 or more.
    if (Out().Control != 0 && (controls.empty() || controls.back() != Out().Control)) controls.push_back(Out().Control);
    lastResult = Out().Control2;
    if (i == 0) {
      EXPECT_EQ(Out().Control2, 1u);  // running
      EXPECT_EQ(drive->Block().OperationMode, 10u);
    }
  }
  ASSERT_EQ(ff->Detection().State, 10u);
  EXPECT_EQ(lastResult, 3u);
  EXPECT_EQ(Out().Control2, 3u);
  // The enable sequence the drive wrote for the mover: shutdown, switch on, enable.
  ASSERT_GE(controls.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(controls.begin(), controls.begin() + 3), (std::vector<uint16_t>{6, 7, 15}));
  // The pulses reached the mover's SetCurrent, within the drive's maximum.
  EXPECT_GT(largestCurrent, 1.0);
  EXPECT_LE(largestCurrent, 5.0);
  EXPECT_EQ(EventArguments(kEventMover1Found), std::vector<std::string>{"Drive 1"});
  // QbIoKyr takes the bit back: mode 8 again, the result word 0.
  status2 = 0;
  Cycle();
  Cycle();
  EXPECT_EQ(drive->Block().OperationMode, 8u);
  EXPECT_EQ(Out().Control2, 0u);
  EXPECT_EQ(Out().SetCurrent, 0.0);
}
