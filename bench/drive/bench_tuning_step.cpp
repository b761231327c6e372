// The tuning assistant's test step while it records (state 3: one sample of
// three values stored, the telegram current by the schedule), as every
// drive cycle runs it during a pulse test. The figure to hold: within
// 0.01 % of the 250 µs cycle (25 ns).
#include <benchmark/benchmark.h>

#include "drive/CQbServolin.h"
#include "drive/CQbServolinManager.h"
#include "drive/CQbSvTuningAssist.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"

using namespace QbIoKyr;

namespace {

void BM_TuningStepRecording(benchmark::State& state) {
  qbstandin::Runtime runtime;
  CQbServolin* drive = NewComponentObject<CQbServolin>();
  drive->AddRef();
  drive->AdoptManager(CQbServolinManager::GetInstance(false));
  drive->SetObjectId(0x05100100);
  drive->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
  CQbSvTuningAssist* tune = NewComponentObject<CQbSvTuningAssist>();
  tune->AddRef();
  tune->SetObjectId(0x05200008);
  tune->SetParentId(0x05100100);
  tune->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
  tune->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
  void* found = nullptr;
  tune->QueryInterface(IID_IDriveExchange, &found);
  IDriveExchange* exchange = static_cast<IDriveExchange*>(found);
  DriveParameterRecord record;
  record.CycleTimeNs = 250000;
  exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0);
  if (QbFailed(tune->SetObjState(QB_STATE_OP, &runtime.server, nullptr))) {
    state.SkipWithError("the tuning assistant did not reach OP");
    return;
  }
  const uint32_t start = 1;
  auto restart = [&] { tune->SetObjPara(kPidTuningProcess, 4, &start, 0); };
  restart();
  DriveDataBlock b{};
  double p = 0.0;
  for (auto _ : state) {
    b.PreviousActualPosition = b.ActualPosition;
    p += 0.001;
    b.ActualPosition = p;
    exchange->Execute(0, kExchangeDataBlock, &b, nullptr, 0);
    benchmark::DoNotOptimize(b);
    if (tune->ProcessState() == kTuningRecorded) {  // every 1082 steps
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
  }
  exchange->Release();
  for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) tune->SetObjState(s, &runtime.server, nullptr);
  tune->Release();
  drive->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  drive->Release();
}

BENCHMARK(BM_TuningStepRecording);

}  // namespace
