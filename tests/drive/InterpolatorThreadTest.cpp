// The interpolator between two tasks: an NC task writes a cubic set point
// every fourth cycle, the drive's task reads one every cycle, lock-step and
// serialised over several seeds. Every set position the drive reads lies
// on the segment of the entries it read and their own coefficients.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "drive/CQbSvInterpolator.h"
#include "framework/object/ObjectMemory.h"
#include "harness/Harness.h"
#include "server/Runtime.h"

using namespace QbIoKyr;

namespace {

constexpr uint32_t kNcTask = 0x02010010;
constexpr uint32_t kDriveTask = 0x02010011;
constexpr uint32_t kCycles = 400;

// The NC's trajectory: set point k at k ms.
double Acc(uint32_t k) { return std::sin(0.3 * k) * 50.0; }
double Vel(uint32_t k) { return 0.2 + 0.01 * k; }
double Pos(uint32_t k) { return 0.001 * k * k; }

// A cyclic callee of a task, with the task's stamp in ns.
class Callee final : public ICyclic {
 public:
  explicit Callee(std::function<void(uint32_t)> step) : step_(std::move(step)) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_DEV_NOIFACE;
  }
  QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) override {
    int64_t ticks = 0;
    task->GetTimeStamp(&ticks);
    step_(static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 100u));
    return QB_OK;
  }

 private:
  std::function<void(uint32_t)> step_;
  std::atomic<uint32_t> refs_{0};
};

struct Read {
  uint32_t stamp;
  double position, velocity, acceleration;
};

class InterpolatorThreads : public ::testing::TestWithParam<qbstandin::HarnessMode> {};

TEST_P(InterpolatorThreads, EveryDrivePositionLiesOnTheSegmentOfItsEntries) {
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    qbstandin::Runtime runtime;
    CQbSvInterpolator* interp = NewComponentObject<CQbSvInterpolator>();
    interp->AddRef();
    const uint16_t cubic = 2;
    ASSERT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &cubic, 0), QB_OK);
    ASSERT_EQ(interp->OnEnterOp(), QB_OK);
    void* found = nullptr;
    ASSERT_EQ(interp->QueryInterface(IID_IDriveExchange, &found), QB_OK);
    IDriveExchange* exchange = static_cast<IDriveExchange*>(found);

    std::vector<Read> reads;
    reads.reserve(kCycles);
    uint32_t ncCycle = 0;
    uint32_t firstStamp = 0;
    Callee nc([&](uint32_t stamp) {
      if (ncCycle == 0) firstStamp = stamp;
      if (ncCycle++ % 4 != 0) return;
      const uint32_t k = (stamp - firstStamp) / 1'000'000;
      NcShortSetValues v{};
      v.ControlWord = 0x0F;
      v.SetPosition = Pos(k);
      v.SetVelocity = Vel(k);
      v.SetAcceleration = Acc(k);
      exchange->WriteData(stamp, kExchangeNcShortSetValues, &v, nullptr, kAccessNcShortWrite);
    });
    Callee drive([&](uint32_t stamp) {
      SetPointRecord r{};
      if (QbSucceeded(exchange->ReadData(stamp, kExchangeSetPoint, &r, nullptr, kAccessDriveRead)))
        reads.push_back({stamp, r.SetPosition, r.SetVelocity, r.SetAcceleration});
    });

    qbstandin::HarnessConfig config;
    config.mode = GetParam();
    config.taskCount = 2;
    config.firstTaskId = kNcTask;
    config.seed = seed;
    qbstandin::Harness harness(runtime, config);
    uint64_t ncCookie = 0, driveCookie = 0;
    ASSERT_EQ(harness.Task(0).AddModule(&nc, nullptr, 10, &ncCookie), QB_OK);
    ASSERT_EQ(harness.Task(1).AddModule(&drive, nullptr, 10, &driveCookie), QB_OK);
    ASSERT_TRUE(harness.RunCycles(kCycles)) << harness.FailureText();
    ASSERT_EQ(harness.Task(0).RemoveModule(ncCookie), QB_OK);
    ASSERT_EQ(harness.Task(1).RemoveModule(driveCookie), QB_OK);
    ASSERT_EQ(reads.size(), kCycles);

    // Each read fits the segment ending in set point k for the newest k
    // written by then (the NC's write of the same cycle may or may not have
    // come first).
    uint32_t onSegment = 0;
    for (const Read& r : reads) {
      const uint32_t elapsed = r.stamp - firstStamp;
      const uint32_t newest = elapsed / 1'000'000;
      bool fits = false;
      for (uint32_t k : {newest, newest - 1}) {
        if (k < 1 || k > newest) continue;
        const double T = 0.001;
        const double j = (Acc(k) - Acc(k - 1)) / T;
        double d = (elapsed - k * 1'000'000.0) * 1e-9;
        if (d > 2 * T) d = 0.0;
        const double pos = Pos(k - 1) + Vel(k - 1) * d + Acc(k - 1) * 0.5 * d * d + j * 0.16666666666 * d * d * d;
        const double vel = Vel(k - 1) + Acc(k - 1) * d + j * 0.5 * d * d;
        const double acc = Acc(k - 1) + j * d;
        if (std::fabs(r.position - pos) < 1e-9 && std::fabs(r.velocity - vel) < 1e-9 &&
            std::fabs(r.acceleration - acc) < 1e-7)
          fits = true;
      }
      // Before the second set point the segment starts from the empty ring.
      if (newest >= 2) {
        EXPECT_TRUE(fits) << "read at " << elapsed << " ns";
        onSegment += fits;
      }
    }
    EXPECT_EQ(onSegment, kCycles - 8);
    exchange->Release();
    EXPECT_EQ(interp->Release(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InterpolatorThreads,
                         ::testing::Values(qbstandin::HarnessMode::LockStep, qbstandin::HarnessMode::Serialised));

}  // namespace
