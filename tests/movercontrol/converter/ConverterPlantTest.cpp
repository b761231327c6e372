// The converter closing the loop around a mass: a partner commands a move
// through its target and control word every cycle (sort value 10), the
// group drives the mover's mass (20, 30), the converter between them (21)
// hands the partner's target to the controller and reports the mover in the
// partner's units. Run in lock-step and serialised over seeds: the mover
// follows a target of a registered part and rests on it, holds where it was
// switched on for a target key no part answers and holds without the
// switch-on bit; the cycles after start-up allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/KeyedTestPart.h"
#include "core/ObjectRegistry.h"
#include "movercontrol/KConverter.h"
#include "movercontrol/plant/PlantFixture.h"
#include "qb/AllocationCounter.h"
#include "server/ConverterPartner.h"

namespace planttest {
namespace {

using QbIoKyr::KConverterCore::KConverter;
using qbstandin::HarnessMode;

constexpr uint32_t kContainer = 0x06010001;
constexpr uint32_t kConverterId = 0x05040001;
constexpr uint32_t kPartnerId = 0x05020001;
constexpr uint32_t kMcTrackId = 0x05030011;
constexpr uint32_t kKeyedPartId = 0x05010002;
constexpr uint32_t kUnknownKey = 0x05030099;
constexpr uint32_t kHold = 400;
constexpr uint16_t kMoverStatus = 0x0237;
// The partner's units: value1 = 2 x position + 10, value2 = -position, value3 = 7.5.
constexpr double kA = 2.0, kB = 10.0, kC = -1.0, kD = 7.5;

// The partner's own context: each cycle the next step of its script as
// target and control word, with a new command.
class PartnerScript final : public ICyclic {
 public:
  PartnerScript(qbstandin::ConverterPartner& partner, std::vector<MotionAxis::ScriptStep> steps, uint32_t key)
      : partner_(partner), steps_(std::move(steps)), key_(key) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo*, ICyclicCaller*, void*) override {
    const MotionAxis::ScriptStep& s = steps_[std::min<size_t>(k_++, steps_.size() - 1)];
    ConverterPartnerTarget target{};
    target.Position = s.position;
    target.Velocity = s.velocity;
    target.Acceleration = s.acceleration;
    target.PartKey = key_;
    partner_.SetTarget(target);
    partner_.SetControlWord(s.controlWord);
    partner_.NextCommand();
    return QB_OK;
  }

 private:
  qbstandin::ConverterPartner& partner_;
  std::vector<MotionAxis::ScriptStep> steps_;
  uint32_t key_;
  size_t k_ = 0;
};

struct FollowCase {
  const char* name;
  uint32_t key;           // the target's part key
  uint16_t controlWord;   // 0: the script's (shutdown, switch on, enable)
  bool follows;           // else the mover rests where it started
};

struct RunMode {
  HarnessMode mode;
  uint64_t seed;
  FollowCase follow;
};

class ConverterPlant : public Plant, public ::testing::WithParamInterface<RunMode> {
 protected:
  void SetUp() override {
    Plant::SetUp();
    ASSERT_EQ(runtime.server.AddObject(kPartnerId, static_cast<IComponentObject*>(&partner)), QB_OK);
    ASSERT_EQ(runtime.server.AddObject(kMcTrackId, static_cast<IComponentObject*>(&track)), QB_OK);
    track.SetConversion(kA, kB, kC, kD);
    keyed = NewComponentObject<commontest::KeyedTestPart>();
    keyed->AddRef();
    keyed->SetObjectId(kKeyedPartId);
    keyed->length = kPartLength;
    keyed->BindTrack(runtime.server, kMcTrackId);
    access->GetRegistry()->AddPart(keyed);
  }
  void TearDown() override {
    // Out of OP before the controller leaves it, and unbound before it goes.
    if (converter) {
      uint32_t state = 0;
      converter->GetObjState(&state);
      if (state == QB_STATE_OP) {
        EXPECT_EQ(converter->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      }
      converter->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(converter->Release(), 0u);
      converter = nullptr;
    }
    if (keyed) {
      access->GetRegistry()->RemovePart(keyed);
      EXPECT_EQ(keyed->Release(), 0u);
      keyed = nullptr;
    }
    Plant::TearDown();
    for (uint32_t id : {kPartnerId, kMcTrackId}) runtime.server.RemoveObject(id);
    EXPECT_EQ(partner.refs.Value(), 0u);
    EXPECT_EQ(track.refs.Value(), 0u);
  }

  // The converter under the partner in PREOP, then the mover at x0 on the
  // keyed part under a controller whose parent it is.
  PlantMover& Build(double x0) {
    MakeContainer(kContainer);
    converter = NewComponentObject<KConverter>();
    converter->AddRef();
    converter->SetObjectId(kConverterId);
    converter->SetObjectName("Converter1");
    converter->SetParentId(kPartnerId);
    InitListBuilder list;
    list.AddU32(QbIoKyr::KConverterCore::kPidConverterTaskObjectId, kTaskId);
    const uint64_t in = partner.InputAddress(), out = partner.OutputAddress();
    list.Add(DataAreaPid(QbIoKyr::KConverterCore::kConverterAreaInput, 0), &in, 8);
    list.Add(DataAreaPid(QbIoKyr::KConverterCore::kConverterAreaOutput, 0), &out, 8);
    EXPECT_EQ(converter->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK);
    PlantMover& m = AddMover(kTaskId, x0, kContainer, 0, kConverterId);
    m.partId = kKeyedPartId;
    m.partLength = kPartLength;
    EXPECT_EQ(converter->BoundController(), m.controller);
    return m;
  }
  // The line to OP, then the converter; its partner's script on the task.
  void StartWith(qbstandin::Harness& harness, std::vector<MotionAxis::ScriptStep> steps, uint32_t key) {
    Start({});
    for (PlantMover& m : line) m.mover->Input()->Status = kMoverStatus;
    ASSERT_EQ(converter->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(converter->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    script = std::make_unique<PartnerScript>(partner, std::move(steps), key);
    qbstandin::TaskObject& task = harness.Task(0);
    uint64_t cookie = 0;
    ASSERT_EQ(task.AddModule(script.get(), nullptr, 10, &cookie), QB_OK);
    cookies.push_back({&task, cookie});
    Attach(harness);
    EXPECT_EQ(task.ModuleCount(), 4u);  // partner, group, converter, masses
  }

  qbstandin::ConverterPartner partner{kPartnerId, "Partner1"};
  qbstandin::McTrackObject track{kMcTrackId, "McTrack1"};
  commontest::KeyedTestPart* keyed = nullptr;
  KConverter* converter = nullptr;
  std::unique_ptr<PartnerScript> script;
};

TEST_P(ConverterPlant, TheMoverFollowsThePartnersTarget) {
  const RunMode& run = GetParam();
  const FollowCase& c = run.follow;
  const double from = 150.0, to = 420.0;
  PlantMover& m = Build(from);
  const Trapezoid move{from, to};
  auto steps = MoveScript(move, kHold);
  if (c.controlWord)
    for (auto& s : steps) s.controlWord = c.controlWord;

  qbstandin::HarnessConfig config;
  config.mode = run.mode;
  config.seed = run.seed;
  config.taskCount = 1;
  config.taskIds = {kTaskId};
  config.timeout = std::chrono::milliseconds(20000);
  qbstandin::Harness harness(runtime, config);
  StartWith(harness, steps, c.key);

  // Start-up: the first cycles size nothing more after these.
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  const uint32_t moveCycles = static_cast<uint32_t>(move.Duration() / kCycle) + 1;
  const uint32_t total = kHold + moveCycles + 4000;
  uint64_t allocations = 0;
  double maxError = 0.0, maxVelocity1 = 0.0, maxVelocityError = 0.0;
  for (uint32_t k = 10; k < total; ++k) {
    {
      qbstandin::AllocationScope scope;
      ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
      allocations += scope.Count();
    }
    if (k < kHold) continue;
    // The partner's target of the cycle against where the mass is.
    double p = 0, v = 0, a = 0;
    move.At((k + 1 - kHold) * kCycle, p, v, a);
    maxError = std::max(maxError, std::fabs(p - m.x));
    // The partner's velocity: the converted positions of two cycles apart.
    const ConverterOutputBlock out = partner.Output();
    maxVelocity1 = std::max(maxVelocity1, std::fabs(out.Velocity1));
    maxVelocityError = std::max(maxVelocityError, std::fabs(out.Velocity1 - kA * m.v));
  }
  EXPECT_EQ(allocations, 0u);
  RecordProperty("maxFollowingError", std::to_string(maxError));
  RecordProperty("maxVelocity1", std::to_string(maxVelocity1));
  RecordProperty("maxVelocity1Error", std::to_string(maxVelocityError));

  const double rest = c.follows ? to : from;
  EXPECT_NEAR(m.x, rest, 0.01);
  EXPECT_NEAR(m.v, 0.0, 0.5);
  const MoverControlRecord& record = RecordOf(m);
  EXPECT_EQ(record.EventCode, 0);
  EXPECT_EQ(record.OperationMode, 8);
  if (c.follows) {
    EXPECT_NEAR(record.TargetPosition, to, 1e-9);
    // The target of each cycle against the mass after it (one cycle of
    // 500 mm/s is 0.125 mm of it, the setpoint reaches the group a cycle late).
    EXPECT_LT(maxError, 0.5);
    EXPECT_NEAR(maxVelocity1, kA * move.velocity, 0.02 * kA * move.velocity);
    EXPECT_LT(maxVelocityError, 0.02 * kA * move.velocity);
  } else {
    EXPECT_LT(maxVelocity1, 1.0);
  }
  EXPECT_NEAR(converter->Follow().CommandedPosition, rest, c.follows ? 1e-9 : 0.01);
  EXPECT_NEAR(converter->Follow().FollowingDifference, 0.0, 0.01);

  // The output block: the mover's actual position in the partner's units,
  // the controller's status, the task's time and the converter's id.
  const ConverterOutputBlock out = partner.Output();
  EXPECT_NEAR(out.Value1, kA * m.x + kB, 0.02);
  EXPECT_NEAR(out.Value2, kC * m.x, 0.01);
  EXPECT_EQ(out.Value3, kD);
  EXPECT_NEAR(out.Velocity1, 0.0, 1.0);
  EXPECT_NEAR(out.Velocity2, 0.0, 0.5);
  EXPECT_EQ(out.EventCode, 0);
  // The status the mover's image carries, through the group's record.
  EXPECT_EQ(out.StatusWord, kMoverStatus);
  EXPECT_EQ(record.StatusWord, kMoverStatus);
  EXPECT_EQ(out.Time, uint64_t(harness.Config().startTicks) * 100 +
                          (harness.CyclesRun() - 1) * uint64_t(harness.Config().cycleTimeNs));
  EXPECT_EQ(out.ConverterId, kConverterId);
  EXPECT_GE(track.Conversions(), total - 1);
  EXPECT_NEAR(track.LastPosition(), m.x, 0.01);
  EXPECT_EQ(converter->Latched(), c.controlWord == 0 ? 1 : 0);
}

constexpr FollowCase kFollows{"Follows", kMcTrackId, 0, true};
constexpr FollowCase kUnknownPart{"UnknownKeyHoldsTheLatchedPosition", kUnknownKey, 0, false};
constexpr FollowCase kNotLatched{"WithoutSwitchOnHoldsTheActualPosition", kMcTrackId, 0x0006, false};

INSTANTIATE_TEST_SUITE_P(Runs, ConverterPlant,
                         ::testing::Values(RunMode{HarnessMode::LockStep, 0, kFollows},
                                           RunMode{HarnessMode::Serialised, 3, kFollows},
                                           RunMode{HarnessMode::Serialised, 11, kFollows},
                                           RunMode{HarnessMode::LockStep, 0, kUnknownPart},
                                           RunMode{HarnessMode::Serialised, 5, kNotLatched}),
                         [](const ::testing::TestParamInfo<RunMode>& info) {
                           const char* mode = info.param.mode == HarnessMode::LockStep ? "LockStep" : "Serialised";
                           return std::string(info.param.follow.name) + "_" + mode + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace planttest
