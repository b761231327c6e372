// One drive cycle in normal operation: a drive in OP with its seven modules
// doing nothing, both lookups of the processing unit answered (a control
// area and a track), the mover's images and the internal telegram. The
// figure to hold: within 0.2 % of the 250 µs cycle (0.5 µs).
#include <benchmark/benchmark.h>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "tests/drive/DriveFakes.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

// Builds a runtime with one task, registers a fake unit and a fake mover in its object server, and
// takes one drive up to OP with seven fake modules. Links and task id are set in PREOP and the
// modules register before SAFEOP. The timed loop then only writes a new position into the mover's
// input image and calls CycleUpdate. Afterwards the drive is stepped down state by state and
// released while the runtime, mover and modules are still alive.
void BM_DriveCycle(benchmark::State& state) {
  FakeUnit unit{0x03010000, 6264, 0};
  FakeControlArea area{0x03040000, 0.5};
  unit.controlArea = &area;
  unit.trackKnown = true;
  unit.track.length = 5000.0;
  // The second id repeats the unit's and the third the task's created below, so a change to one of
  // these literals must be made in each place.
  FakeMover mover{0x03030000, 0x03010000, 0x02010010};
  FakeModule modules[7] = {{0x05200001, "Interpolator"}, {0x05200002, "Encoder"}, {0x05200003, "Position"},
                           {0x05200004, "Velocity"},     {0x05200005, "Filter"},  {0x05200006, "FeedForward"},
                           {0x05200008, "Tuning"}};
  modules[4].isFilter = true;
  modules[0].setPoint.ControlWord = 0x0F;
  modules[0].setPoint.OperationMode = 8;
  qbstandin::Runtime runtime;
  qbstandin::TaskSettings settings;
  settings.objectId = 0x02010010;
  runtime.CreateTask(settings);
  runtime.server.AddObject(unit.objectId, static_cast<IComponentObject*>(&unit));
  runtime.server.AddObject(mover.objectId, static_cast<IComponentObject*>(&mover));

  CQbServolin* drive = NewComponentObject<CQbServolin>();
  drive->AddRef();
  drive->AdoptManager(CQbServolinManager::GetInstance(false));
  drive->SetObjectId(0x05100100);
  const ImageLink in{mover.objectId, 1, 0, 0}, out{mover.objectId, 2, 0, 0};
  const uint32_t task = 0x02010010;
  drive->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
  drive->SetObjPara(1, 16, &in, 0);
  drive->SetObjPara(2, 16, &out, 0);
  drive->SetObjPara(0x03002060u, 4, &task, 0);
  const uint32_t places[7] = {0, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 7; ++i) drive->RegisterModule(&modules[i], places[i]);
  drive->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
  if (QbFailed(drive->SetObjState(QB_STATE_OP, &runtime.server, nullptr))) {
    state.SkipWithError("the drive did not reach OP");
    return;
  }
  ITaskCycleInfo* info = static_cast<ITaskCycleInfo*>(runtime.FindTask(task));
  // Taken once, outside the timing; it stays good only while the storage of areas[1] is not
  // reallocated.
  auto* input = reinterpret_cast<double*>(mover.images.areas[1].data());
  double position = 0.0;
  for (auto _ : state) {
    position += 0.01;
    input[0] = position;
    benchmark::DoNotOptimize(drive->CycleUpdate(info, nullptr, nullptr));
  }
  // Inverting the rate gives seconds per iteration divided by 2.5 µs, which is the percentage of
  // 250 µs: 0.5 µs per cycle reads 0.2.
  state.counters["cycle_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 250e-6 / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) drive->SetObjState(s, &runtime.server, nullptr);
  drive->Release();
}
BENCHMARK(BM_DriveCycle);

}  // namespace
