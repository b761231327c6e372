// The identification object on the controlled line: bound to a controller
// and a container, it runs its pulse in the group's cycle (states 2 to 4,
// force mode, the schedule's forces), the call service evaluates it outside
// the cycle, and its results go into the container's sets. Also its
// refusals, its parameters, a failing trigger, and a rebind and a
// destruction that leave no controller calling it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "movercontrol/ForcePulseIdentification.h"
#include "movercontrol/plant/PlantFixture.h"
#include "qb/AllocationCounter.h"
#include "server/CallService.h"

namespace planttest {
namespace {

constexpr uint32_t kContainer = 0x06010001;
constexpr uint32_t kServiceId = 0x05090001;
constexpr uint32_t kIdentId = 0x06030001;
constexpr uint32_t kHold = 400;

qbstandin::HarnessConfig OneTask() {
  qbstandin::HarnessConfig config;
  config.mode = qbstandin::HarnessMode::SingleTask;
  return config;
}

class Identification : public Plant {
 protected:
  void SetUp() override {
    Plant::SetUp();
    ASSERT_EQ(runtime.server.AddObject(kServiceId, static_cast<IComponentObject*>(&service)), QB_OK);
  }
  void TearDown() override {
    if (ident) Finish(ident);
    Plant::TearDown();
    runtime.server.RemoveObject(kServiceId);
    EXPECT_EQ(service.Registered(), 0u);
  }
  // The line (one mover resting at 300 under a container), then the object.
  void Build(bool withService = true) {
    set = MakeContainer(kContainer);
    m = &AddMover(kTaskId, 300.0, kContainer);
    m2 = &AddMover(kTaskId, 500.0, kContainer);
    Start({MoveScript(Trapezoid{300.0, 300.0}, kHold), MoveScript(Trapezoid{500.0, 500.0}, kHold)});
    if (!withService) return;
    ident = MakeIdent(kServiceId);
    ASSERT_NE(ident, nullptr);
  }
  IComponentObject* MakeIdent(uint32_t serviceId, QbResult* result = nullptr) {
    auto* object = NewComponentObject<ForcePulseIdentification>();
    object->AddRef();
    object->SetObjectId(kIdentId);
    object->SetObjectName("Ident");
    InitListBuilder list;
    if (serviceId) list.AddU32(kPidIdentCallService, serviceId);
    auto* primary = static_cast<IComponentObject*>(static_cast<ObjectBase*>(object));
    const QbResult r = primary->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
    if (result) *result = r;
    if (QbFailed(r)) {
      primary->Release();
      return nullptr;
    }
    return primary;
  }
  ForcePulseIdentification& Object() { return *static_cast<ForcePulseIdentification*>(static_cast<ObjectBase*>(ident)); }
  QbResult ToOp() {
    QbResult r = ident->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    return QbFailed(r) ? r : ident->SetObjState(QB_STATE_OP, &runtime.server, nullptr);
  }
  uint32_t ReadState() {
    uint32_t s = 0;
    uint32_t size = 4;
    void* data = &s;
    EXPECT_EQ(ident->GetObjPara(kPidIdentState, size, data, 0), QB_OK);
    return s;
  }
  QbResult StartTest() {
    const uint32_t any = 1;
    return ident->SetObjPara(kPidIdentStart, 4, &any, 0);
  }
  uint32_t CountEvents(uint32_t id) {
    uint32_t n = 0;
    for (uint32_t e : CoreEventIds()) n += e == id;
    return n;
  }

  qbstandin::CallService service{kServiceId, "CallService"};
  Container set;
  PlantMover* m = nullptr;
  PlantMover* m2 = nullptr;
  IComponentObject* ident = nullptr;
};

TEST_F(Identification, APulseTestInTheCycleAndItsEvaluationOutsideIt) {
  Build();
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(kHold + 400)) << harness.FailureText();
  ASSERT_NEAR(m->x, 300.0, 0.01);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  ASSERT_EQ(WritePara(ident, kPidIdentParameterSet, kContainer), QB_OK);
  ASSERT_EQ(ToOp(), QB_OK);
  const IdentificationSchedule& s = Object().Schedule();
  ASSERT_EQ(s.PulseEnd, 40u);
  ASSERT_EQ(s.TestEnd, 1080u);
  EXPECT_EQ(service.Registered(), 1u);

  ASSERT_EQ(StartTest(), QB_OK);
  EXPECT_EQ(ReadState(), IdentState::StartRequested);
  const MoverControlRecord& r = RecordOf(*m);
  const double pulse = m->mover->GetDriveLinkValueA() * 0.6;
  uint64_t allocations = 0;
  uint32_t cycles = 0;
  bool sawSecondPulse = false;
  {
    qbstandin::AllocationScope scope;  // the single-task harness runs the cycles here
    while (ReadState() != IdentState::FirstResponse && cycles < 2000) {
      ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
      ++cycles;
      const uint32_t state = Object().TestState();
      if (cycles == 1) {
        EXPECT_EQ(state, IdentState::PulseRunning);
        EXPECT_EQ(r.OperationMode, 10);
        EXPECT_EQ(r.PulseForce, pulse);
      }
      // The step of cycle c wrote the force of sample c (c - 1 after the first).
      const uint32_t i = cycles - 1;
      if (state == IdentState::PulseRunning && i >= 1) {
        const double expect = i <= 40 ? pulse : i <= 540 ? 0.0 : i <= 580 ? pulse * -0.6666 : 0.0;
        EXPECT_EQ(r.PulseForce, expect) << i;
        sawSecondPulse |= i > 540 && i <= 580;
        EXPECT_EQ(r.OperationMode, 10) << i;
      }
    }
    allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(sawSecondPulse);
  // Started, 1080 samples and their forces, finished, triggered.
  EXPECT_EQ(cycles, 1083u);
  EXPECT_EQ(r.OperationMode, 8);  // given back
  EXPECT_EQ(r.PulseForce, 0.0);
  EXPECT_EQ(service.Triggers(), 1u);
  EXPECT_EQ(service.LastPriority(), 100u);
  EXPECT_EQ(Object().TestPulseForce(), pulse);
  // The recording: the mover pushed forward by the pulse.
  EXPECT_GT(Object().Samples()[40].Position, Object().Samples()[0].Position + 1.0);

  // The service's call, here on the test's thread.
  EXPECT_EQ(service.RunPending(), 1u);
  EXPECT_GT(Object().PulseAcceleration(), 0.0);
  const uint32_t end = ReadState();
  EXPECT_TRUE(end == IdentState::Failed || end == IdentState::FrictionFailed || end == IdentState::Finished) << end;
  EXPECT_EQ(service.RunPending(), 0u);  // once per trigger
  double amplitudes[kIdentBins] = {};
  uint32_t size = sizeof amplitudes;
  void* data = amplitudes;
  ASSERT_EQ(ident->GetObjPara(0x80000000u | (1u << 24), size, data, 0), QB_OK);  // data area 1
  EXPECT_EQ(size, 440u);
  EXPECT_EQ(amplitudes[10], Object().Spectrum()[10]);
  // The loop has the mover back at its set point.
  ASSERT_TRUE(harness.RunCycles(8000)) << harness.FailureText();
  EXPECT_NEAR(m->x, 300.0, 0.05);
  EXPECT_EQ(RecordOf(*m2).PulseForce, 0.0);  // the other mover was never the object's
}

TEST_F(Identification, AResonanceIsFoundAndTwoTestsGiveTheSameSpectrum) {
  set = MakeContainer(kContainer);
  m = &AddMover(kTaskId, 300.0, kContainer);
  m->resonanceHz = 300.0;
  Start({MoveScript(Trapezoid{300.0, 300.0}, kHold)});
  ident = MakeIdent(kServiceId);
  ASSERT_NE(ident, nullptr);
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(kHold + 2000)) << harness.FailureText();
  ASSERT_NEAR(m->x, 300.0, 0.01);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  ASSERT_EQ(ToOp(), QB_OK);
  double first[kIdentBins] = {};
  FilterDesignInput designs[2] = {};
  uint32_t ends[2] = {};
  for (int test = 0; test < 2; ++test) {
    SCOPED_TRACE(test);
    ASSERT_EQ(StartTest(), QB_OK);
    ASSERT_TRUE(harness.RunCycles(1083)) << harness.FailureText();
    ASSERT_EQ(ReadState(), IdentState::FirstResponse);
    ASSERT_EQ(service.RunPending(), 1u);
    ends[test] = ReadState();
    designs[test] = Object().Design();
    if (test == 0) std::copy(Object().Spectrum(), Object().Spectrum() + kIdentBins, first);
    // Back to rest at the set point before the next.
    ASSERT_TRUE(harness.RunCycles(8000)) << harness.FailureText();
  }
  // The strongest bin is the resonance's (300 Hz is bin 24).
  const double* spectrum = Object().Spectrum();
  const uint32_t strongest = static_cast<uint32_t>(std::max_element(spectrum, spectrum + kIdentBins) - spectrum);
  EXPECT_NEAR((strongest + 6) * 10.0, 300.0, 20.0);
  for (uint32_t k = 0; k < kIdentBins; ++k) EXPECT_NEAR(spectrum[k], first[k], 1e-6 * (1.0 + first[k])) << k;
  EXPECT_EQ(ends[0], ends[1]);
  // A pole-zero filter around the resonance; without friction nothing
  // brakes the mover after the pulse (5063 detail 5): state 10.
  EXPECT_EQ(ends[0], IdentState::FrictionFailed);
  EXPECT_EQ(designs[0].FilterType, 7u);
  EXPECT_LT(designs[0].LowPassFrequency, 300.0);
  EXPECT_GT(designs[0].HighPassFrequency, 300.0);
  EXPECT_EQ(designs[0].FilterType, designs[1].FilterType);
  EXPECT_NEAR(designs[0].LowPassFrequency, designs[1].LowPassFrequency, 1e-9);
  RecordProperty("end", std::to_string(ends[0]));
  RecordProperty("design", std::to_string(designs[0].FilterType) + " " + std::to_string(designs[0].LowPassFrequency) +
                               " " + std::to_string(designs[0].HighPassFrequency));
  RecordProperty("peak", std::to_string(spectrum[strongest]));
}

TEST_F(Identification, WithFrictionATestFinishesWithAllItsResults) {
  set = MakeContainer(kContainer);
  m = &AddMover(kTaskId, 300.0, kContainer);
  m->resonanceHz = 300.0;
  m->friction = 2.0;
  Start({MoveScript(Trapezoid{300.0, 300.0}, kHold)});
  ident = MakeIdent(kServiceId);
  ASSERT_NE(ident, nullptr);
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_TRUE(harness.RunCycles(kHold + 2000)) << harness.FailureText();
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  ASSERT_EQ(WritePara(ident, kPidIdentParameterSet, kContainer), QB_OK);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(StartTest(), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1083)) << harness.FailureText();
  ASSERT_EQ(service.RunPending(), 1u);
  EXPECT_EQ(ReadState(), IdentState::Finished);
  EXPECT_GT(Object().Friction(), 1.0);
  EXPECT_LT(Object().Friction(), 4.0);
  EXPECT_GT(Object().Mass(), 0.0);
  EXPECT_LT(Object().Mass(), 1.0);
  EXPECT_GT(Object().Bandwidth(), 72.0);
  // Applied: the container's sets carry the results from the next cycle.
  const uint32_t any = 0;
  ASSERT_EQ(ident->SetObjPara(kPidIdentApply, 4, &any, 0), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  const uint32_t index = StateOf(*m).RequestedParameterSetIndex.load();
  EXPECT_EQ(GroupOf(*m).RunFeedForward(index)->FrictionCompensation, Object().Friction());
  EXPECT_EQ(GroupOf(*m).RunFilter(index)->Coefficients.FilterType, 7u);
  RecordProperty("friction", std::to_string(Object().Friction()));
  RecordProperty("mass", std::to_string(Object().Mass()));
  RecordProperty("bandwidth", std::to_string(Object().Bandwidth()));
}

TEST_F(Identification, ApplyWritesTheResultsIntoTheContainersSets) {
  Build();
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  const uint32_t any = 0;
  // Without container: 5064 and 0x98110706 in OP; outside OP nothing.
  EXPECT_EQ(ident->SetObjPara(kPidIdentApply, 4, &any, 0), QB_OK);
  ASSERT_EQ(ToOp(), QB_OK);
  EXPECT_EQ(ident->SetObjPara(kPidIdentApply, 4, &any, 0), QbResult(0x98110706));
  EXPECT_EQ(CountEvents(5064), 1u);
  // A container id without container: 9027.
  EXPECT_EQ(WritePara(ident, kPidIdentParameterSet, uint32_t{0x06019999}), QbResult(0x98110706));
  EXPECT_EQ(CountEvents(9027), 1u);
  ASSERT_EQ(WritePara(ident, kPidIdentParameterSet, kContainer), QB_OK);
  ASSERT_EQ(ident->SetObjPara(kPidIdentApply, 1, &any, 0), QB_OK);
  // The identification's results are what the sets hold now (all 0 and type
  // 4 before a test) and what their records carry from the next cycle.
  double kpAcc = -1.0, friction = -1.0, bandwidth = -1.0;
  uint32_t size = 8;
  void* data = &kpAcc;
  ASSERT_EQ(set.feedForward->GetObjPara(QbCom::kPidKpAccFFT, size, data, 0), QB_OK);
  data = &friction;
  ASSERT_EQ(set.feedForward->GetObjPara(QbCom::kPidFrictionCompensation, size, data, 0), QB_OK);
  data = &bandwidth;
  ASSERT_EQ(set.encoder->GetObjPara(QbCom::kPidVelocityFilterBandwidth, size, data, 0), QB_OK);
  EXPECT_EQ(kpAcc, Object().Mass());
  EXPECT_EQ(friction, Object().Friction());
  EXPECT_EQ(bandwidth, Object().Bandwidth());
  auto* filter = static_cast<QbCom::FilterParameterSet*>(static_cast<ObjectBase*>(set.filters[0]));
  EXPECT_EQ(filter->Values().FilterType, Object().Design().FilterType);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  const uint32_t index = StateOf(*m).RequestedParameterSetIndex.load();
  EXPECT_EQ(GroupOf(*m).RunFeedForward(index)->FrictionCompensation, Object().Friction());
}

TEST_F(Identification, StartsBindingsAndPulseTimesThatAreRefused) {
  Build();
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  // Without a bound controller nothing can run: no schedule.
  ASSERT_EQ(ToOp(), QB_OK);
  EXPECT_EQ(StartTest(), QbResult(0x98110706));
  EXPECT_EQ(CountEvents(9042), 1u);
  EXPECT_EQ(ReadState(), IdentState::Idle);
  // An id that names no controller.
  EXPECT_EQ(WritePara(ident, kPidIdentController, uint32_t{0x03069999}), QbResult(0x98110706));
  EXPECT_EQ(CountEvents(9041), 1u);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  // Pulse times: 0.026 refused, 0.025 taken and scheduled in OP.
  EXPECT_EQ(WritePara(ident, kPidIdentPulseTime, 0.026), QbResult(0x706));
  EXPECT_EQ(WritePara(ident, kPidIdentPulseTime, std::nan("")), QbResult(0x706));
  EXPECT_EQ(CountEvents(5032), 2u);
  EXPECT_EQ(WritePara(ident, kPidIdentPulseTime, 0.025), QB_OK);
  EXPECT_EQ(Object().Schedule().PulseEnd, 100u);
  EXPECT_EQ(WritePara(ident, kPidIdentPulseTime, 0.01), QB_OK);
  EXPECT_EQ(Object().Schedule().PulseEnd, 40u);
  // The call service id is written in INIT only.
  EXPECT_EQ(WritePara(ident, kPidIdentCallService, kServiceId), QbResult(0x98110712));

  ASSERT_EQ(StartTest(), QB_OK);
  ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  ASSERT_EQ(ReadState(), IdentState::PulseRunning);
  // While it runs: a start and a bind are refused, a pulse time is kept for
  // the next start (the running schedule stays).
  EXPECT_EQ(StartTest(), QbResult(0x98110712));
  EXPECT_EQ(CountEvents(9042), 2u);
  EXPECT_EQ(ReadState(), IdentState::PulseRunning);
  EXPECT_EQ(WritePara(ident, kPidIdentController, m2->controller->ObjectId()), QbResult(0x98110712));
  EXPECT_EQ(CountEvents(9040), 1u);
  EXPECT_EQ(WritePara(ident, kPidIdentPulseTime, 0.02), QB_OK);
  EXPECT_EQ(Object().Schedule().PulseEnd, 40u);
  // Run it out; evaluate; a new start takes the new pulse time.
  ASSERT_TRUE(harness.RunCycles(1100)) << harness.FailureText();
  ASSERT_EQ(ReadState(), IdentState::FirstResponse);
  EXPECT_EQ(StartTest(), QbResult(0x98110712));
  service.RunPending();
  const uint32_t end = ReadState();
  ASSERT_TRUE(end == IdentState::Failed || end == IdentState::FrictionFailed || end == IdentState::Finished);
  ASSERT_EQ(StartTest(), QB_OK);
  EXPECT_EQ(ReadState(), IdentState::StartRequested);
  EXPECT_EQ(Object().Schedule().PulseEnd, 80u);
}

TEST_F(Identification, ATriggerTheServiceRefusesEndsTheTestAsFailed) {
  Build();
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(StartTest(), QB_OK);
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  // The service forgets the registration behind the object's back.
  ASSERT_EQ(service.UnregisterCallback(1), QB_OK);
  ASSERT_TRUE(harness.RunCycles(1100)) << harness.FailureText();
  EXPECT_EQ(ReadState(), IdentState::Failed);
  EXPECT_EQ(RecordOf(*m).OperationMode, 8);
  // A new test can start.
  EXPECT_EQ(StartTest(), QB_OK);
}

TEST_F(Identification, RebindingAndDestructionLeaveNoControllerCallingTheObject) {
  Build();
  qbstandin::Harness harness(runtime, OneTask());
  Attach(harness);
  ASSERT_EQ(WritePara(ident, kPidIdentController, m->controller->ObjectId()), QB_OK);
  EXPECT_EQ(StateOf(*m).Hook.load(), static_cast<PulseHook*>(&Object()));
  ASSERT_EQ(WritePara(ident, kPidIdentController, m2->controller->ObjectId()), QB_OK);
  EXPECT_EQ(StateOf(*m).Hook.load(), nullptr);
  EXPECT_EQ(StateOf(*m2).Hook.load(), static_cast<PulseHook*>(&Object()));
  // Destroyed while its pulse runs: the hook goes, the pulse force with it.
  ASSERT_EQ(ToOp(), QB_OK);
  ASSERT_EQ(StartTest(), QB_OK);
  ASSERT_TRUE(harness.RunCycles(5)) << harness.FailureText();
  ASSERT_EQ(Object().TestState(), IdentState::PulseRunning);
  ASSERT_EQ(FeedForwardStateOf(*m2).PulseActive.load(), 1u);
  Finish(ident);
  EXPECT_EQ(StateOf(*m2).Hook.load(), nullptr);
  EXPECT_EQ(FeedForwardStateOf(*m2).PulseActive.load(), 0u);
  EXPECT_EQ(service.Registered(), 0u);
  ASSERT_TRUE(harness.RunCycles(100)) << harness.FailureText();  // no call into the freed object
}

TEST_F(Identification, WithoutCallServiceTheObjectStaysInInit) {
  Build(false);
  QbResult r = QB_OK;
  EXPECT_EQ(MakeIdent(0, &r), nullptr);
  EXPECT_EQ(r, QbResult(0x9811070B));
  EXPECT_EQ(CountEvents(9043), 1u);
  EXPECT_EQ(MakeIdent(0x05099999, &r), nullptr);
  EXPECT_TRUE(QbFailed(r));
  EXPECT_EQ(CountEvents(9044), 1u);
}

}  // namespace
}  // namespace planttest
