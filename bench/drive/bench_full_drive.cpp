// Full drive cycles with the real control modules: a drive in OP with its
// seven modules (interpolator, encoder, position and velocity control, two
// filters on stages of the group filter bank, feed-forward with the mover-1
// detection idle), both lookups of the processing unit answered, the
// mover's images and the internal telegram; the NC's set point held in the
// interpolator. The figures to hold: one drive within 0.5 % of the 250 µs
// cycle (1.25 µs), 32 drives in one task within 16 % (40 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFeedForward.h"
#include "drive/CQbSvFilter.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvVelocityControl.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "tests/drive/DriveFakes.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

// Assembles complete drives, each with its own mover and seven real modules, on one runtime and
// one processing unit, and times a round of CycleUpdate over all of them. FullDrive does the whole
// set-up in its constructor and reports the outcome in ok, which RunDrives checks before it starts
// timing. During the loop the position goes straight into each mover's input image. The last
// benchmark leaves the drive out and calls the feed-forward's cycle function on a data block of
// its own.
constexpr uint32_t kTask = 0x02010010;
constexpr uint32_t kUnitId = 0x03010000;

// The reference taken here belongs to the modules list and is given back in ~FullDrive; the typed
// pointer returned is only borrowed for setting parameters.
template <typename M>
M* MakeModule(std::vector<IComponentObject*>& modules, uint32_t id, uint32_t drive, const char* name) {
  M* m = NewComponentObject<M>();
  m->AddRef();
  m->SetObjectId(id);
  m->SetParentId(drive);
  m->SetObjectName(name);
  modules.push_back(m);
  return m;
}

// The type of the value decides how many bytes are sent, so callers spell it out: uint32_t{8}
// sends 4 bytes, 5.0 sends 8.
template <typename T>
void Set(IComponentObject* o, uint32_t pid, T value) {
  o->SetObjPara(pid, sizeof value, &value, 0);
}

// One drive with its mover and its seven modules, taken to OP.
struct FullDrive {
  FullDrive(qbstandin::Runtime& runtime, uint32_t index) : mover(0x03030000 + index, kUnitId, kTask) {
    runtime.server.AddObject(mover.objectId, static_cast<IComponentObject*>(&mover));
    // Ids are spaced by 0x10 per drive, here and for the modules, whose offsets 1 to 7 fit into
    // that gap: drive 31 gets 0x051002F0 and its modules 0x052001F1 to 0x052001F7.
    const uint32_t id = 0x05100100 + 0x10 * index;
    drive = NewComponentObject<CQbServolin>();
    drive->AddRef();
    drive->AdoptManager(CQbServolinManager::GetInstance(false));
    drive->SetObjectId(id);
    drive->SetObjectName("Drive");
    const ImageLink in{mover.objectId, 1, 0, 0}, out{mover.objectId, 2, 0, 0};
    drive->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    drive->SetObjPara(1, 16, &in, 0);
    drive->SetObjPara(2, 16, &out, 0);
    Set(drive, 0x03002060u, kTask);
    Set(drive, 0x05100114u, uint32_t{8});
    Set(drive, 0x05100116u, 5.0);
    drive->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);

    const uint32_t base = 0x05200000 + 0x10 * index;
    auto* interp = MakeModule<CQbSvInterpolator>(modules, base + 1, id, "Interpolator");
    auto* enc = MakeModule<CQbSvEncoder>(modules, base + 2, id, "Encoder");
    auto* pos = MakeModule<CQbSvPositionControl>(modules, base + 3, id, "Position");
    auto* vel = MakeModule<CQbSvVelocityControl>(modules, base + 4, id, "Velocity");
    auto* f1 = MakeModule<CQbSvFilter>(modules, base + 5, id, "Filter A");
    auto* f2 = MakeModule<CQbSvFilter>(modules, base + 6, id, "Filter B");
    auto* ff = MakeModule<CQbSvFeedForward>(modules, base + 7, id, "FeedForward");
    const FilterSettingsBlock lowPass{1, 0, 800.0, 0.7, 0.0, 0.0};
    // All modules go to PREOP first, are given their parameters there, and move on to SAFEOP only
    // when the settings are complete.
    for (IComponentObject* m : modules) m->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    f1->SetObjPara(kPidFilterSettings, sizeof lowPass, &lowPass, 0);
    f2->SetObjPara(kPidFilterSettings, sizeof lowPass, &lowPass, 0);
    Set(pos, kPidPositionControlType, uint32_t{1});
    Set(pos, kPidPositionKp, 1.0);
    Set(vel, kPidVelocityControlType, uint32_t{1});
    Set(vel, kPidVelocityKp, 0.5);
    Set(vel, kPidVelocityTn, 0.01);
    Set(vel, kPidMaxVelocity, 2000.0);
    Set(enc, kPidVelocityFeedbackMode, uint32_t{1});
    Set(ff, kPidFeedForwardType, uint32_t{1});
    Set(ff, kPidKpVeloFFT, 0.001);
    Set(ff, kPidFrictionCompensation, 0.2);
    Set(ff, kPidCommutationFilter, 500.0);
    (void)interp;
    for (IComponentObject* m : modules) m->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    // The drive enters OP ahead of its modules. From here ok gathers the results, and its && stops
    // at the first failure, so later modules may stay in SAFEOP; the destructor copes with such a
    // mix.
    ok = QbSucceeded(drive->SetObjState(QB_STATE_OP, &runtime.server, nullptr));
    for (IComponentObject* m : modules) ok = ok && QbSucceeded(m->SetObjState(QB_STATE_OP, &runtime.server, nullptr));
    // The NC's set point: enabled, held.
    void* found = nullptr;
    drive->QueryInterface(IID_IDriveExchange, &found);
    if (auto* nc = static_cast<IDriveExchange*>(found)) {
      NcShortSetValues set{};
      set.ControlWord = 0x0F;
      set.SetPosition = 100.0;
      set.SetVelocity = 50.0;
      ok = ok && QbSucceeded(nc->WriteData(0, 0x05100201u, &set, nullptr, 0));
      nc->Release();
    } else {
      ok = false;
    }
    // Points into the member mover, whose address the object server holds as well, so a FullDrive
    // must stay where it was built.
    input = reinterpret_cast<double*>(mover.images.areas[1].data());
  }
  // Steps everything down one state at a time, the modules in reverse order and the drive after
  // them, so that the drive never falls below its modules. Objects already at or below the target
  // are skipped: a module left in SAFEOP sits out the first pass and goes to PREOP in the second.
  // References are dropped only after all objects have been through the passes.
  ~FullDrive() {
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        uint32_t state = 0;
        (*it)->GetObjState(&state);
        if (state > s) (*it)->SetObjState(s, nullptr, nullptr);
      }
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, nullptr, nullptr);
    }
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) (*it)->Release();
    drive->Release();
  }

  FakeMover mover;
  CQbServolin* drive = nullptr;
  std::vector<IComponentObject*> modules;
  double* input = nullptr;
  bool ok = false;
};

void RunDrives(benchmark::State& state, uint32_t count) {
  qbstandin::Runtime runtime;
  qbstandin::TaskSettings settings;
  settings.objectId = kTask;
  runtime.CreateTask(settings);
  FakeUnit unit{kUnitId, 6264, 0};
  FakeControlArea area{0x03040000, 0.5};
  unit.controlArea = &area;
  unit.trackKnown = true;
  unit.track.length = 5000.0;
  runtime.server.AddObject(unit.objectId, static_cast<IComponentObject*>(&unit));
  // Held by pointer because a growing vector would otherwise move the drives. Declared after
  // runtime and unit, so that on the early return below the drives are still taken down before
  // either of them goes.
  std::vector<std::unique_ptr<FullDrive>> drives;
  for (uint32_t i = 0; i < count; ++i) drives.push_back(std::make_unique<FullDrive>(runtime, i));
  for (const auto& d : drives) {
    if (!d->ok) {
      state.SkipWithError("a drive did not reach OP");
      return;
    }
  }
  ITaskCycleInfo* info = static_cast<ITaskCycleInfo*>(runtime.FindTask(kTask));
  double position = 99.0;
  for (auto _ : state) {
    position += 0.001;  // the mover creeps towards its set position
    for (const auto& d : drives) {
      d->input[0] = position;
      benchmark::DoNotOptimize(d->drive->CycleUpdate(info, nullptr, nullptr));
    }
  }
  // The share is that of the whole round, not of one drive: 40 µs for 32 drives divided by 2.5 µs
  // reads 16.
  state.counters["cycle_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 250e-6 / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  drives.clear();
}

void BM_FullDriveCycle(benchmark::State& state) { RunDrives(state, 1); }
void BM_FullDriveCycle32(benchmark::State& state) { RunDrives(state, 32); }
BENCHMARK(BM_FullDriveCycle);
BENCHMARK(BM_FullDriveCycle32);

// The feed-forward's cycle step on its own (commutation filter, advance,
// deceleration shift and the three limits; detection idle).
void BM_FeedForwardStep(benchmark::State& state) {
  FeedForwardParameters p;
  p.Type = 1;
  p.KpAccFFT = 0.01;
  p.KpVeloFFT = 0.001;
  p.Friction = 0.2;
  p.CommutationFilter = 500.0;
  p.PhaseAngleAdvance = 20.0;
  p.PhaseAdvanceVelocity = 1000.0;
  p.DecelerationShift = 1;
  DriveParameterRecord record;
  record.CycleTimeNs = 250000;
  record.MaxCurrentOutput = 5.0;
  record.Motor.M1 = 1000.0;
  record.Motor.M3 = 1000.0;
  // Both settings are derived once, before the timing, so the loop measures the cycle function
  // alone.
  const FeedForwardSettings s = DeriveFeedForward(p, record);
  const Mover1Settings m = DeriveMover1Detection(Mover1Parameters{}, 250000);
  FeedForwardState st;
  Mover1Detection detection;
  DriveDataBlock b{};
  b.OperationMode = 8;
  b.TelegramCurrentLimit = 13.0;
  b.VelocityWeights[1] = 1.0;
  b.ModuloLength = b.PreviousModuloLength = 1000.0;
  b.HalfModuloLength = 500.0;
  double x = 0.0;
  for (auto _ : state) {
    // 0.1 per step is 400 per second at 250 µs, the same as SetVelocity; the wrap matches
    // ModuloLength.
    x += 0.1;
    if (x > 1000.0) x -= 1000.0;
    b.ActualPosition = x;
    b.SetVelocity = 400.0;
    // The sign is opposite to that of the velocity, so each step is a deceleration, the case
    // DecelerationShift is set for.
    b.SetAcceleration = -500.0;
    // Set afresh in each round, so that what the step leaves in the block does not become its next
    // input; the result is kept as the previous command instead.
    b.CurrentCommand = 1.0;
    Mover1Report report;
    FeedForwardCycle(s, m, st, detection, b, report);
    b.PreviousCurrentCommand = b.CurrentCommand;
    benchmark::DoNotOptimize(b.CurrentCommand);
    benchmark::DoNotOptimize(b.CommutationPosition);
  }
}
BENCHMARK(BM_FeedForwardStep);

}  // namespace
