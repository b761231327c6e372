// One pulse step of the force-pulse identification in state 3 (a sample
// and the schedule's force), on the record of a controlled mover of the
// tests' line fixture, bound and started as a test is. Budget: 0.01 % of the
// 250 µs cycle (25 ns). Every 1080 steps the test ends; its end, evaluation
// and the next start run outside the timed part.
#include <benchmark/benchmark.h>

#include "movercontrol/ForcePulseIdentification.h"
#include "movercontrol/plant/PlantFixture.h"
#include "server/CallService.h"

namespace {

using namespace planttest;

constexpr uint32_t kServiceId = 0x05090001;

// The fixture is a test's; here it is only built and torn down, its checks
// reporting to the test framework's ad hoc result.
class PulseLine final : public Plant {
 public:
  PulseLine() {
    SetUp();
    if (HasFatalFailure()) return;
    runtime.server.AddObject(kServiceId, static_cast<IComponentObject*>(&service));
    MakeContainer(0x06010001);
    mover = &AddMover(kTaskId, 300.0, 0x06010001);
    Start({});
    if (HasFatalFailure()) return;
    object = NewComponentObject<ForcePulseIdentification>();
    object->AddRef();
    object->SetObjectId(0x06030001);
    object->SetObjectName("Ident");
    InitListBuilder list;
    list.AddU32(kPidIdentCallService, kServiceId).AddU32(kPidIdentController, mover->controller->ObjectId());
    auto* primary = Primary();
    built = QbSucceeded(primary->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data())) &&
            QbSucceeded(primary->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr)) &&
            QbSucceeded(primary->SetObjState(QB_STATE_OP, &runtime.server, nullptr));
  }
  ~PulseLine() override {
    if (object) {
      IComponentObject* primary = Primary();
      Finish(primary);
    }
    TearDown();
    runtime.server.RemoveObject(kServiceId);
  }
  void TestBody() override {}
  MoverControlRecord& Record() { return RecordOf(*mover); }
  IComponentObject* Primary() { return static_cast<IComponentObject*>(static_cast<ObjectBase*>(object)); }
  // Ends a test that has run out and starts the next, up to its first
  // pulse-running step.
  void Restart(MoverControlRecord& record) {
    while (object->TestState() == IdentState::PulseRunning || object->TestState() == IdentState::PulseFinished)
      object->PulseStep(record);
    service.RunPending();
    const uint32_t any = 0;
    Primary()->SetObjPara(kPidIdentStart, 4, &any, 0);
    object->PulseStep(record);  // state 2 -> 3
  }

  qbstandin::CallService service{kServiceId, "CallService"};
  PlantMover* mover = nullptr;
  ForcePulseIdentification* object = nullptr;
  bool built = false;
};

void BM_PulseStep(benchmark::State& bench) {
  PulseLine line;
  if (!line.built) {
    bench.SkipWithError("the line could not be built");
    return;
  }
  MoverControlRecord& record = line.Record();
  line.Restart(record);
  uint32_t steps = 0;
  for (auto _ : bench) {
    if (++steps == 1075) {  // before the test's end (1080 samples)
      bench.PauseTiming();
      line.Restart(record);
      steps = 0;
      bench.ResumeTiming();
    }
    record.EncoderPosition += 0.001;
    line.object->PulseStep(record);
    benchmark::DoNotOptimize(record.PulseForce);
  }
}
BENCHMARK(BM_PulseStep);

}  // namespace
