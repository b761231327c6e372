// One controller group's cycle over n movers in position mode with one free
// filter, each inside a real control area whose container the group holds
// (index 1 of 2), a setpoint from its sender every cycle. The senders'
// writes and the movers' images (an ideal plant: the mover is where it was
// told to be) are outside the timed part.
//
// Budgets, of the 250 µs cycle: 100 movers settled on the area's set 10 %
// (25 µs); 100 movers all blending a switch 15 % (37.5 µs); ns per mover at
// 400 movers within 20 % of that at 100; 100 movers of which 25 report an
// event each cycle (grouped by code) within the same 10 %.
// Counters: per_cycle and per_mover (s, with their SI prefix).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/FakePart.h"
#include "common/FakeUnitAccess.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/SetpointExchange.h"
#include "server/Runtime.h"
#include "track/ControlArea.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;

constexpr uint64_t kNs = 250000;
constexpr uint32_t kPartId = 0x05010001;
constexpr uint32_t kSetId = 0x06010001;
constexpr uint32_t kAreaId = 0x05030001;

// Every mover is in the one area; the track is open, 10 m.
class AreaUnit final : public commontest::FakeUnitAccess {
 public:
  bool IsInControlArea(uint32_t, double, Core::ControlArea** out) override {
    *out = area;
    return area != nullptr;
  }
  QbResult GetTrackInfo(uint32_t, TrackSummary* out) override {
    *out = TrackSummary{};
    out->length = 10000.0;
    return QB_OK;
  }
  Core::ControlArea* area = nullptr;
};

struct GroupWorld {
  GroupWorld(uint32_t n, bool blending) : movers(n), in(n), out(n) {
    part = NewComponentObject<tracktest::FakePart>(kPartId);
    part->AddRef();
    runtime.server.AddObject(kPartId, static_cast<IComponentObject*>(part));
    // The area's container, indexed 1 as a manager would.
    container = NewComponentObject<ParameterSet>();
    container->AddRef();
    container->SetObjectId(kSetId);
    container->SetObjectName("Set");
    auto* set = static_cast<IComponentObject*>(static_cast<ObjectBase*>(container));
    set->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    runtime.server.AddObject(kSetId, set);
    container->SetIndices(1, 1);
    area = NewComponentObject<Core::ControlArea>();
    area->AddRef();
    area->SetObjectId(kAreaId);
    area->SetParentId(kPartId);
    objtest::InitListBuilder list;
    const double start = 0.0, end = 10000.0, ramp = 5.0;
    list.Add(Core::kPidAreaStart, &start, 8).Add(Core::kPidAreaEnd, &end, 8);
    list.Add(Core::kPidAreaRampIn, &ramp, 8).Add(Core::kPidAreaRampOut, &ramp, 8);
    list.AddU32(Core::kPidAreaParameterSetIds, kSetId);
    auto* areaObject = static_cast<IComponentObject*>(static_cast<ObjectBase*>(area));
    areaObject->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
    areaObject->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    unit.area = area;

    for (uint32_t m = 0; m < n; ++m) group.AddController(nullptr);
    group.Configure(2, 1);
    group.SetCycleTimeNs(kNs);
    group.SetEventLogger(MakeShared<NullObjectLogger>());
    for (uint32_t i = 0; i < 2; ++i) {
      GeneralParameterRecord g = InitialGeneralRecord();
      FillGeneralRecord(g, GeneralParameters{}, kNs);
      group.StoreRecord(i, g);
      EncoderParameterRecord e = InitialEncoderRecord();
      FillEncoderRecord(e, EncoderParameters{}, nullptr, kNs, nullptr);
      group.StoreRecord(i, e);
      PositionParameterRecord p = InitialPositionRecord();
      FillPositionRecord(p, PositionParameters{}, kNs);
      group.StoreRecord(i, p);
      VelocityParameters vp{};
      if (i == 1) vp.Kp *= 0.5;
      VelocityParameterRecord v = InitialVelocityRecord();
      FillVelocityRecord(v, vp, kNs);
      group.StoreRecord(i, v);
      FeedForwardParameterRecord f = InitialFeedForwardRecord();
      FillFeedForwardRecord(f, FeedForwardParameters{}, nullptr, kNs);
      group.StoreRecord(i, f);
    }
    for (uint32_t m = 0; m < n; ++m) {
      ControllerMoverState& s = *group.MoverState(m);
      s.InputImage = &in[m];
      s.OutputImage = &out[m];
      s.UnitAccess = &unit;
      // Blending: a switch time no cycle count of the run reaches.
      s.SwitchTime = blending ? 1.0e6 : 0.005;
      group.Record(m)->OperationMode = 8;
      in[m].ActPartObjectId = kPartId;
      in[m].ActPartLength = 10000.0;
      in[m].ActTrackObjectId = 1;
    }
    // Into the area's set (a blend that ends in 21 cycles, or never).
    for (uint32_t k = 0; k < 40; ++k) Cycle();
  }
  ~GroupWorld() {
    auto* areaObject = static_cast<IComponentObject*>(static_cast<ObjectBase*>(area));
    areaObject->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    areaObject->Release();
    group.Release();
    auto* set = static_cast<IComponentObject*>(static_cast<ObjectBase*>(container));
    set->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    runtime.server.RemoveObject(kSetId);
    set->Release();
    runtime.server.RemoveObject(kPartId);
    part->Release();
  }
  // What the senders and the movers do between two group cycles.
  void Outside() {
    const double phase = (k & 4095) * (2.0 * 3.141592653589793 / 4096.0);
    for (uint32_t m = 0; m < movers; ++m) {
      DriveSetpoint sample{};
      sample.ControlWord = 0x0F;
      sample.Position = 100.0 + 5.0 * m + std::sin(phase);
      sample.Velocity = std::cos(phase) * 6.1;
      PushDriveSetpoint(*group.MoverState(m), Now(), sample);
      in[m].ActPosition = in[m].ActTrackPosition = sample.Position;
    }
    for (uint32_t m = 0; m < reporting; ++m) {
      MoverControlRecord& r = *group.Record(m * (movers / reporting));
      r.EventCode = kCodes[m % 8];
      r.EventPending = 1;
    }
  }
  void Cycle() {
    group.Cycle(static_cast<uint64_t>(Now()));
    ++k;
  }
  uint32_t Now() const { return static_cast<uint32_t>(k * kNs); }

  static constexpr uint16_t kCodes[8] = {0x1002, 0x1003, 0x1005, 0x1006, 0x1007, 0x1101, 0x1102, 0x1201};
  qbstandin::Runtime runtime;
  tracktest::FakePart* part = nullptr;
  ParameterSet* container = nullptr;
  Core::ControlArea* area = nullptr;
  AreaUnit unit;
  uint32_t movers;
  uint32_t reporting = 0;
  std::vector<ServolinInput> in;
  std::vector<ServolinOutput> out;
  ControllerGroup group;
  uint64_t k = 1;
};

void Run(benchmark::State& bench, GroupWorld& world) {
  for (auto _ : bench) {
    bench.PauseTiming();
    world.Outside();
    bench.ResumeTiming();
    world.Cycle();
  }
  const double cycles = static_cast<double>(bench.iterations());
  // Seconds per cycle and per mover (printed with their SI prefix).
  bench.counters["per_cycle"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench.counters["per_mover"] =
      benchmark::Counter(cycles * world.movers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GroupCycle(benchmark::State& bench) {
  GroupWorld world(static_cast<uint32_t>(bench.range(0)), false);
  Run(bench, world);
  bench.counters["on_area_set"] = world.group.Record(0)->ParameterSetIndex == 1 ? 1 : 0;
}
BENCHMARK(BM_GroupCycle)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_GroupCycleBlending(benchmark::State& bench) {
  GroupWorld world(static_cast<uint32_t>(bench.range(0)), true);
  Run(bench, world);
  bench.counters["blending"] = world.group.Record(0)->SetSwitchActive;
}
BENCHMARK(BM_GroupCycleBlending)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_GroupCycleReporting(benchmark::State& bench) {
  GroupWorld world(static_cast<uint32_t>(bench.range(0)), false);
  world.reporting = 25;
  Run(bench, world);
}
BENCHMARK(BM_GroupCycleReporting)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
