// A whole current-pulse test: the real tuning assistant in a drive among
// fakes, a pass-through feed-forward that turns the telegram current into
// the current command, and a mover whose position answers that current
// through a two-mass model with a known resonance. The recording, the
// evaluation read by read, the resonance found and the filter proposed,
// the identification, the two proposals and the events; and the same test
// on the real control modules of the drive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/ServolinImages.h"
#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFilter.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvVelocityControl.h"
#include "drive/CQbSvTuningAssist.h"
#include "drive/DriveWorld.h"
#include "drive/TuningDrive.h"
#include "drive/ServolinEvents.h"
#include "drive/TuningFakes.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

class TuningPulseTest : public TuningDriveTest {
 protected:
  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  const ServolinOutput& Out() { return *reinterpret_cast<const ServolinOutput*>(mover.images.areas[2].data()); }
  // One drive cycle, then the model moves for a cycle under the current
  // the drive put out.
  void Cycle() {
    In().ActPosition = model.PositionMm();
    ASSERT_EQ(drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(kTask)), nullptr, nullptr), QB_OK);
    model.Step(Out().SetCurrent, 250e-6);
  }
  template <typename T>
  T Get(uint32_t pid) {
    T v{};
    uint32_t size = sizeof v;
    void* at = &v;
    EXPECT_EQ(tune->GetObjPara(pid, size, at, 0), QB_OK) << std::hex << pid;
    return v;
  }
  std::vector<uint32_t> EventIds() {
    std::vector<uint32_t> ids;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) ids.push_back(e.id);
    return ids;
  }

};

TEST_F(TuningPulseTest, APulseTestFindsTheResonanceAndProposesAFilter) {
  for (int i = 0; i < 4; ++i) Cycle();
  const uint32_t v = 1;
  ASSERT_EQ(tune->SetObjPara(kPidTuningProcess, 4, &v, 0), QB_OK);
  // Record: each cycle's actual position, the telegram current and the
  // current the mover got, by k.
  std::vector<double> positions, telegram, applied;
  std::vector<uint32_t> modes;
  for (auto* v : {&positions, &telegram, &applied}) v->reserve(1200);
  modes.reserve(1200);
  {
    qbstandin::AllocationScope scope;
    for (int i = 0; i < 1200 && tune->ProcessState() != kTuningRecorded; ++i) {
      positions.push_back(In().ActPosition = model.PositionMm());
      ASSERT_EQ(drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(kTask)), nullptr, nullptr),
                QB_OK);
      telegram.push_back(drive->Block().TelegramCurrent);
      applied.push_back(Out().SetCurrent);
      modes.push_back(drive->Block().OperationMode);
      model.Step(Out().SetCurrent, 250e-6);
    }
    EXPECT_EQ(scope.Count(), 0u);  // the test step allocates nothing
  }
  ASSERT_EQ(tune->ProcessState(), kTuningRecorded);
  ASSERT_EQ(positions.size(), 1082u);  // the start cycle and k = 1 ... 1081
  // The store holds c5 + 1 = 1081 samples, each the position of its cycle.
  for (uint32_t k = 0; k <= 1080; ++k) ASSERT_EQ(tune->Samples()[k].Value, positions[k]) << k;
  EXPECT_EQ(tune->Samples()[1081].Value, 0.0);
  // The telegram current by k, and the mover got it (torque mode).
  for (uint32_t k = 0; k <= 1081; ++k) {
    const double expected = k <= 40 ? 8.0 : k <= 540 ? 0.0 : k <= 580 ? 8.0 * -0.6666 : 0.0;
    ASSERT_EQ(telegram[k], expected) << k;
    ASSERT_EQ(applied[k], expected) << k;
    ASSERT_EQ(modes[k], 10u) << k;
  }
  // State 4 holds torque mode with no current.
  for (int i = 0; i < 3; ++i) Cycle();
  EXPECT_EQ(drive->Block().OperationMode, 10u);
  EXPECT_EQ(Out().SetCurrent, 0.0);

  // Evaluation: "Tuning Process" runs both windows.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(Get<uint32_t>(kPidTuningProcess), 7u);
  EXPECT_GT(tune->FirstSum(), 0.0);
  EXPECT_GT(tune->SecondSum(), 0.0);
  EXPECT_DOUBLE_EQ(tune->SpectrumRatio(), tune->FirstSum() / tune->SecondSum());
  const double* spectrum = tune->Spectrum();
  // Data area 1 is the result spectrum.
  double area[55];
  uint32_t size = sizeof area;
  void* at = area;
  ASSERT_EQ(tune->GetObjPara(DataAreaPid(1, 0), size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(area, spectrum, sizeof area), 0);
  uint32_t peak = 0;
  for (uint32_t i = 1; i < 55; ++i)
    if (spectrum[i] > spectrum[peak]) peak = i;
  EXPECT_EQ(SpectrumFrequency(peak), model.resonanceHz);

  // The filter proposal: the resonance analysis.
  const auto proposal = Get<FilterSettingsBlock>(kPidTuningFilterProposal);
  EXPECT_EQ(tune->ProcessState(), kTuningFilterProposed);
  const ResonanceReport& analysis = tune->LastAnalysis();
  EXPECT_EQ(analysis.PeakIndex, peak);
  ASSERT_GE(analysis.RegionCount, 1u);
  const ResonanceRegion* around = nullptr;
  for (uint32_t r = 0; r < analysis.RegionCount; ++r)
    if (analysis.Regions[r].StartHz <= model.resonanceHz && analysis.Regions[r].EndHz >= model.resonanceHz)
      around = &analysis.Regions[r];
  ASSERT_NE(around, nullptr);
  EXPECT_EQ(around->Kind, 2u);
  // The region 250-260 Hz alone: two-pass(250, 260), code 0.
  EXPECT_EQ(around->StartHz, 250.0);
  EXPECT_EQ(around->EndHz, 260.0);
  EXPECT_EQ(analysis.Code, 0u);
  EXPECT_EQ(proposal.FilterType, 6u);
  EXPECT_EQ(proposal.Usage, 0u);
  EXPECT_DOUBLE_EQ(proposal.LowPassFrequency, 200.0);  // 0.8 x the region's start, below the resonance
  EXPECT_DOUBLE_EQ(proposal.LowPassDamping, 0.6);
  EXPECT_DOUBLE_EQ(proposal.HighPassFrequency, 325.0);  // 1.25 x its end
  EXPECT_DOUBLE_EQ(proposal.HighPassDamping, 0.3);
  const FilterSettingsBlock stored = Get<FilterSettingsBlock>(kPidTuningFilterProposal);  // published 7: again
  EXPECT_EQ(std::memcmp(&stored, &proposal, 40), 0);

  // The friction read right after the proposal (published still 7): the
  // stored value, no identification.
  runtime.eventLogger.events.Clear();
  EXPECT_EQ(Get<double>(kPidTuningFriction), 0.0);
  EXPECT_EQ(tune->ProcessState(), kTuningFilterProposed);
  EXPECT_TRUE(EventIds().empty());

  EXPECT_EQ(Get<uint32_t>(kPidTuningProcess), 8u);
  const double friction = Get<double>(kPidTuningFriction);
  EXPECT_EQ(tune->ProcessState(), kTuningIdentified);
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  const auto events = runtime.eventLogger.events.Snapshot();
  auto value = [&](uint32_t id) { return std::stod(events[id - 5].arguments.at(1)); };
  EXPECT_NEAR(value(6), 5.0, 1e-6);                 // S
  EXPECT_NEAR(value(9), peak * 10.0, 1e-6);          // the peak index x 10
  EXPECT_NEAR(value(12), 0.01, 1e-6);                // the pulse time
  EXPECT_NEAR(value(8), friction, 1e-5 + 1e-5 * std::fabs(friction));
  // The pulse accelerates both masses: 40 N on 2 kg, 20 m/s^2, and the
  // identified mass is near 2 kg; the friction current is positive for a
  // positive pulse.
  EXPECT_NEAR(value(5), 20.0, 2.0);
  EXPECT_NEAR(value(7), model.m1 + model.m2, 0.3);
  EXPECT_GT(friction, 0.0);
  EXPECT_EQ(Get<double>(kPidTuningFriction), friction);  // published 8: stored now

  EXPECT_EQ(Get<uint32_t>(kPidTuningProcess), 9u);
  const double meanAcc = tune->MeanPulseAcceleration();
  EXPECT_GT(meanAcc, 0.0);
  const double p1 = Get<double>(kPidTuningProposal1);
  EXPECT_DOUBLE_EQ(p1, (8.0 * 0.666 * 5.0 * 1000.0) / (2.0 * meanAcc));
  EXPECT_DOUBLE_EQ(Get<double>(kPidTuningProposal2), 0.333 * 250 + 40.0);  // B
}

// Every event the tuning assistant raised in a whole test, checked against
// the event table: known id, its kind's severity, its argument count.
TEST_F(TuningPulseTest, EventsMatchTheEventTable) {
  const uint32_t v = 1;
  ASSERT_EQ(tune->SetObjPara(kPidTuningProcess, 4, &v, 0), QB_OK);
  for (int i = 0; i < 1100; ++i) Cycle();
  runtime.eventLogger.events.Clear();
  Get<uint32_t>(kPidTuningProcess);
  Get<FilterSettingsBlock>(kPidTuningFilterProposal);
  Get<uint32_t>(kPidTuningProcess);
  Get<double>(kPidTuningFriction);
  const double bad = 0.5;
  tune->SetObjPara(kPidCurrentPulseTime, 8, &bad, 0);
  const uint32_t two = 2;
  tune->SetObjPara(kPidTuningProcess, 4, &two, 0);
  const auto events = runtime.eventLogger.events.Snapshot();
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 5003, 5001}));
  for (const auto& e : events) {
    SCOPED_TRACE(e.id);
    const ServolinEvent* known = FindServolinEvent(e.id);
    ASSERT_NE(known, nullptr);
    const uint32_t severity = known->kind == MessageKind::Info ? 1 : known->kind == MessageKind::Warning ? 2 : 3;
    EXPECT_EQ(e.severity, severity);
    size_t count = 0;
    for (const char* t = known->types; *t; ++t) count += *t == '%';
    EXPECT_EQ(e.arguments.size(), count);
  }
}

}  // namespace

namespace {

// The same test on a drive of the real interpolator, encoder, position and
// velocity control and filter (filed with the manager): in torque mode they
// leave the test's current alone, and the resonance is found as before.
class TuningOnRealModulesTest : public DriveTest {
 protected:
  void TearDown() override {
    for (IComponentObject* m : modules)
      for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
        uint32_t state = 0;
        m->GetObjState(&state);
        if (state > s) m->SetObjState(s, &runtime.server, nullptr);
      }
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    for (IComponentObject* m : modules) m->Release();
    DriveTest::TearDown();
  }
  template <typename M>
  M* Make(uint32_t id, const char* name) {
    M* m = NewComponentObject<M>();
    m->AddRef();
    m->SetObjectId(id);
    m->SetParentId(kDriveId);
    m->SetObjectName(name);
    modules.push_back(m);
    EXPECT_EQ(m->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    return m;
  }
  ServolinInput& In() { return *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data()); }
  const ServolinOutput& Out() { return *reinterpret_cast<const ServolinOutput*>(mover.images.areas[2].data()); }

  PassThroughFeedForward passThrough;
  TwoMassMover model;
  std::vector<IComponentObject*> modules;
};

TEST_F(TuningOnRealModulesTest, TheRealModulesLeaveTheTestCurrentAlone) {
  ASSERT_EQ(ToPreop(), QB_OK);
  MotorData motor{};
  motor.MotorType = 1;
  motor.Scaling = 5.0;
  motor.Constant = 2.0;
  ASSERT_EQ(drive->SetObjPara(0x05100104u, sizeof motor, &motor, 0), QB_OK);
  const uint32_t mode8 = 8;
  ASSERT_EQ(drive->SetObjPara(0x05100114u, 4, &mode8, 0), QB_OK);
  Make<CQbSvInterpolator>(0x05200001, "Interpolator");
  Make<CQbSvEncoder>(0x05200002, "Encoder");
  Make<CQbSvPositionControl>(0x05200003, "Position");
  Make<CQbSvVelocityControl>(0x05200004, "Velocity");
  Make<CQbSvFilter>(0x05200005, "Filter");
  IServolinModuleRegistry* registry = nullptr;
  {
    void* out = nullptr;
    ASSERT_EQ(drive->QueryInterface(IID_IServolinModuleRegistry, &out), QB_OK);
    registry = static_cast<IServolinModuleRegistry*>(out);
    ASSERT_EQ(registry->RegisterFeedForward(&passThrough), QB_OK);
    registry->Release();
  }
  auto* tune = Make<CQbSvTuningAssist>(0x05200008, "Tuning");
  ASSERT_TRUE(drive->IsRegistered());
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  for (IComponentObject* m : modules) ASSERT_EQ(m->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  void* found = nullptr;
  ASSERT_EQ(drive->QueryInterface(IID_IDriveExchange, &found), QB_OK);
  IDriveExchange* nc = static_cast<IDriveExchange*>(found);
  NcShortSetValues set{};
  set.ControlWord = 0x0F;
  ASSERT_EQ(nc->WriteData(0, kExchangeNcShortSetValues, &set, nullptr, kAccessNcShortWrite), QB_OK);
  nc->Release();
  auto cycle = [&] {
    In().ActPosition = model.PositionMm();
    In().Status = 0x27;
    ASSERT_EQ(drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(kTask)), nullptr, nullptr), QB_OK);
    model.Step(Out().SetCurrent, 250e-6);
  };
  for (int i = 0; i < 4; ++i) cycle();
  EXPECT_EQ(drive->Block().OperationMode, 8u);
  const uint32_t start = 1;
  ASSERT_EQ(tune->SetObjPara(kPidTuningProcess, 4, &start, 0), QB_OK);
  std::vector<double> applied;
  applied.reserve(1200);
  for (int i = 0; i < 1200 && tune->ProcessState() != kTuningRecorded; ++i) {
    cycle();
    applied.push_back(Out().SetCurrent);
  }
  ASSERT_EQ(applied.size(), 1082u);
  for (uint32_t k = 0; k < applied.size(); ++k) {
    const double expected = k <= 40 ? 8.0 : k <= 540 ? 0.0 : k <= 580 ? 8.0 * -0.6666 : 0.0;
    ASSERT_EQ(applied[k], expected) << k;
  }
  uint32_t size = 4;
  uint32_t process = 0;
  void* at = &process;
  ASSERT_EQ(tune->GetObjPara(kPidTuningProcess, size, at, 0), QB_OK);
  EXPECT_EQ(process, 7u);
  FilterSettingsBlock proposal{};
  size = 40;
  at = &proposal;
  ASSERT_EQ(tune->GetObjPara(kPidTuningFilterProposal, size, at, 0), QB_OK);
  EXPECT_EQ(tune->LastAnalysis().PeakIndex, 19u);  // 250 Hz
  EXPECT_EQ(proposal.FilterType, 6u);
  EXPECT_DOUBLE_EQ(proposal.LowPassFrequency, 200.0);
}

}  // namespace
