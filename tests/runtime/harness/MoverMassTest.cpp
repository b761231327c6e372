// The stand-in's mover mass, made by class: its parameters and refusals,
// the images it takes from the mover's IAdiImage at SAFEOP->OP and gives
// back on leaving OP, and its cycle on a harness task: at rest where the
// mover stands while the drive is not enabled, then moved by the set
// current (a rigid mass, one with friction, one with a spring-borne load),
// its carriage written as the output image's set position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/object/InitListBuilder.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "server/MoverMass.h"
#include "server/Runtime.h"

namespace {

using namespace qbstandin;

constexpr uint32_t kMassId = 0x050A0001;
constexpr uint32_t kMoverId = 0x03070001;
constexpr uint32_t kTaskId = 0x02010010;
constexpr double kCycle = 0.00025;

// A mover's two images by their byte layouts (input 104 bytes: track
// position at 64, status at 96; output 96 bytes: set position at 0, set
// current at 24), handed out as areas 1 and 2.
class ImageMover final : public RuntimeObjectBase, public IAdiImage {
 public:
  ImageMover() : RuntimeObjectBase(kMoverId, "Mover1") {}
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject) return Answer(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IAdiImage) return Answer(static_cast<IAdiImage*>(this), out);
    return QB_DEV_NOIFACE;
  }
  QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) override {
    uint8_t* bytes = area == 1 ? input : area == 2 ? output : nullptr;
    const uint32_t areaSize = area == 1 ? 104 : 96;
    if (!bytes) return QB_DEV_NODATAAREA;
    if (offset + size > areaSize) return QB_DEV_SIZE;
    *out = bytes + offset;
    ++held;
    return QB_OK;
  }
  QbResult ReleaseImagePtr(void*) override {
    --held;
    return QB_OK;
  }
  QbResult GetImageSize(uint32_t area, uint32_t* size) override {
    *size = area == 1 ? 104 : 96;
    return QB_OK;
  }
  void SetTrackPosition(double x) { std::memcpy(input + 64, &x, 8); }
  void SetStatus(uint16_t s) { std::memcpy(input + 96, &s, 2); }
  void SetCurrent(double a) { std::memcpy(output + 24, &a, 8); }
  double SetPosition() const {
    double x = 0;
    std::memcpy(&x, output, 8);
    return x;
  }
  RefCount refs;
  int held = 0;
  alignas(8) uint8_t input[104] = {};
  alignas(8) uint8_t output[96] = {};
};

using InitList = objtest::InitListBuilder;

class MoverMassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(runtime.server.AddObject(kMoverId, static_cast<IComponentObject*>(&mover)), QB_OK); }
  void TearDown() override {
    if (mass) {
      mass->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(mass->Release(), 0u);
    }
    runtime.server.RemoveObject(kMoverId);
    EXPECT_EQ(mover.held, 0);
    EXPECT_EQ(mover.refs.Value(), 0u);
  }
  QbResult Create(const void* initList) {
    IObjectCreator* creator = nullptr;
    EXPECT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    const QbResult r = creator->Create(MoverMass::kClassId, IID_IComponentObject, reinterpret_cast<void**>(&mass),
                                       kMassId, 0, "Mass1", QB_STATE_PREOP, initList);
    creator->Release();
    return r;
  }
  QbResult MoveTo(uint32_t state) { return mass->SetObjState(state, &runtime.server, nullptr); }
  double ReadF64(uint32_t pid) {
    double value = -1;
    uint32_t size = 8;
    void* at = &value;
    EXPECT_EQ(mass->GetObjPara(pid, size, at, 0), QB_OK);
    return value;
  }
  InitList Configured(double mass = 0.5, double friction = 0.0, double resonance = 0.0) {
    InitList list;
    list.AddU32(MoverMass::kPidTask, kTaskId).AddU32(MoverMass::kPidMover, kMoverId);
    list.AddF64(MoverMass::kPidMass, mass).AddF64(MoverMass::kPidForceConstant, 7.7);
    list.AddF64(MoverMass::kPidFriction, friction).AddF64(MoverMass::kPidResonance, resonance);
    return list;
  }

  Runtime runtime;
  ImageMover mover;
  IComponentObject* mass = nullptr;
};

TEST_F(MoverMassTest, ItsParametersAreCheckedAndOpNeedsAMoverATaskAMassAndAForceConstant) {
  ASSERT_EQ(Create(nullptr), QB_OK);
  QbGuid clsid{};
  mass->GetClassId(&clsid);
  EXPECT_EQ(clsid, MoverMass::kClassId);
  EXPECT_EQ(runtime.server.HasObject(kMassId), QB_OK);
  const double zero = 0.0, negative = -1.0, nan = std::nan("");
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMass, 8, &zero, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidForceConstant, 8, &nan, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidFriction, 8, &negative, 0), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidFriction, 8, &zero, 0), QB_OK);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMass, 4, &zero, 0), QB_DEV_SIZE);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidPosition, 8, &zero, 0), QB_DEV_ACCESS);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMass, 8, &zero, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(mass->SetObjPara(0x0F0B00FF, 8, &zero, 0), QB_DEV_UNKNOWNPARA);
  ASSERT_EQ(MoveTo(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(MoveTo(QB_STATE_OP), QB_DEV_INVALIDCONFIG);  // nothing configured
  // Everything but a mover that is there.
  const uint32_t other = 0x03070009;
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidTask, 4, &kTaskId, 0), QB_OK);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMover, 4, &other, 0), QB_OK);
  const double half = 0.5, k = 7.7;
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMass, 8, &half, 0), QB_OK);
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidForceConstant, 8, &k, 0), QB_OK);
  EXPECT_NE(MoveTo(QB_STATE_OP), QB_OK);
  EXPECT_EQ(mover.held, 0);
  uint32_t state = 0;
  mass->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  ASSERT_EQ(MoveTo(QB_STATE_INIT), QB_OK);
  EXPECT_NE(runtime.server.HasObject(kMassId), QB_OK);
}

TEST_F(MoverMassTest, ItRestsWhereTheMoverStandsUntilEnabledThenMovesByTheSetCurrent) {
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  Harness harness(runtime, config);
  InitList list = Configured();
  ASSERT_EQ(Create(list.Data()), QB_OK);
  ASSERT_EQ(MoveTo(QB_STATE_OP), QB_OK);
  EXPECT_EQ(mover.held, 2);
  const double k = 9.0;
  EXPECT_EQ(mass->SetObjPara(MoverMass::kPidMass, 8, &k, 0), QB_DEV_INVALIDSTATE);  // fixed in OP
  // Shut down: the set position follows the mover, whatever the current.
  mover.SetStatus(0x21);
  mover.SetTrackPosition(120.0);
  mover.SetCurrent(1.0);
  ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  EXPECT_EQ(mover.SetPosition(), 120.0);
  EXPECT_EQ(ReadF64(MoverMass::kPidVelocity), 0.0);
  // Enabled, 1 A x 7.7 N/A on 0.5 kg: 15400 mm/s², from rest at 120.
  mover.SetStatus(0x27);
  {
    AllocationScope scope;
    ASSERT_TRUE(harness.RunCycles(40)) << harness.FailureText();
    EXPECT_EQ(scope.Count(), 0u);
  }
  const double t = 40 * kCycle;
  EXPECT_NEAR(mover.SetPosition(), 120.0 + 0.5 * 15400.0 * t * t, 1e-9);
  EXPECT_NEAR(ReadF64(MoverMass::kPidVelocity), 15400.0 * t, 1e-9);
  EXPECT_EQ(ReadF64(MoverMass::kPidPosition), mover.SetPosition());
  EXPECT_NEAR(ReadF64(MoverMass::kPidMaxForce), 7.7, 1e-12);
  // Switched off again: at rest where the unit now has the mover.
  mover.SetStatus(0x21);
  mover.SetTrackPosition(121.5);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  EXPECT_EQ(mover.SetPosition(), 121.5);
  ASSERT_EQ(MoveTo(QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(mover.held, 0);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();  // its call is gone
  EXPECT_EQ(mover.SetPosition(), 121.5);
}

TEST_F(MoverMassTest, FrictionHoldsAWeakForceAndASpringBorneLoadRingsAtItsFrequency) {
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  Harness harness(runtime, config);
  {
    // 2 N of friction against 0.1 A x 7.7 = 0.77 N: the mass creeps at
    // most to the speed where friction balances it (tanh(v) = 0.385).
    InitList list = Configured(0.5, 2.0, 0.0);
    ASSERT_EQ(Create(list.Data()), QB_OK);
    ASSERT_EQ(MoveTo(QB_STATE_OP), QB_OK);
    mover.SetStatus(0x27);
    mover.SetTrackPosition(0.0);
    mover.SetCurrent(0.1);
    ASSERT_TRUE(harness.RunCycles(400)) << harness.FailureText();
    EXPECT_LT(ReadF64(MoverMass::kPidVelocity), std::atanh(0.385) + 1e-3);
    EXPECT_GT(ReadF64(MoverMass::kPidVelocity), std::atanh(0.385) - 1e-3);
    ASSERT_EQ(MoveTo(QB_STATE_INIT), QB_OK);
    EXPECT_EQ(mass->Release(), 0u);
    mass = nullptr;
  }
  // A 300 Hz load: after a short push the carriage's velocity swings
  // around the common one, changing sign relative to it about every
  // 1/600 s (6.7 cycles).
  InitList list = Configured(0.5, 0.0, 300.0);
  ASSERT_EQ(Create(list.Data()), QB_OK);
  ASSERT_EQ(MoveTo(QB_STATE_OP), QB_OK);
  mover.SetStatus(0x21);
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  mover.SetStatus(0x27);
  mover.SetCurrent(1.0);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  mover.SetCurrent(0.0);
  std::vector<double> v;
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
    v.push_back(ReadF64(MoverMass::kPidVelocity));
  }
  double mean = 0;
  for (double x : v) mean += x;
  mean /= double(v.size());
  int crossings = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if ((v[i - 1] - mean) * (v[i] - mean) < 0) ++crossings;
  // 80 cycles = 20 ms = 6 periods of 300 Hz: about 12 crossings.
  EXPECT_GE(crossings, 10);
  EXPECT_LE(crossings, 14);
}

}  // namespace
