// The encoder's cycle step with the increment source and the observer fed
// with the current (velocity mode 3), as every drive cycle runs it. The
// figure to hold: within 0.05 % of the 250 µs cycle (125 ns).
#include <benchmark/benchmark.h>

#include <cmath>

#include "drive/CQbSvEncoder.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;

namespace {

// Configures one encoder through its parameters, hands it the drive's parameter record over the
// exchange interface, and then times Execute on a single data block that is reused from step to
// step. The loop plays the part of the drive: it carries the last positions over and supplies the
// next one. The velocity mode is the only difference between the two benchmarks.
void EncoderStep(benchmark::State& state, uint32_t velocityMode) {
  CQbSvEncoder* enc = NewComponentObject<CQbSvEncoder>();
  enc->AddRef();
  const uint32_t positionMode = 1;
  enc->SetObjPara(kPidPositionFeedbackMode, 4, &positionMode, 0);
  enc->SetObjPara(kPidVelocityFeedbackMode, 4, &velocityMode, 0);
  const double bandwidth = 300.0, lowPass = 2000.0;
  enc->SetObjPara(kPidVelocityFilterBandwidth, 8, &bandwidth, 0);
  enc->SetObjPara(kPidPositionLowPassFilter, 8, &lowPass, 0);
  void* found = nullptr;
  enc->QueryInterface(IID_IDriveExchange, &found);
  IDriveExchange* exchange = static_cast<IDriveExchange*>(found);
  DriveParameterRecord record;
  record.CycleTimeNs = 250000;
  record.Motor.Scaling = 2.0;
  record.Motor.Constant = 1.5;
  exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0);
  DriveDataBlock b{};
  b.CycleTimeNs = 250000;
  b.ModuloLength = b.PreviousModuloLength = 1000.0;
  b.HalfModuloLength = 500.0;
  b.ControlWord = 0x0F;
  b.OperationMode = 8;
  b.SetVelocity = 0.5;
  b.CurrentCommand = 0.1;
  double p = 0.0;
  for (auto _ : state) {
    // The previous values must be copied before the new position is stored, otherwise the step
    // would see no movement.
    b.PreviousActualPosition = b.ActualPosition;
    b.PreviousFilteredPosition = b.FilteredPosition;
    // 0.000125 per 250 µs is 0.5 per second, which agrees with SetVelocity; the wrap below keeps
    // the position within ModuloLength.
    p += 0.000125;
    if (p > 1000.0) p -= 1000.0;
    b.ActualPosition = p;
    exchange->Execute(0, kExchangeDataBlock, &b, nullptr, 0);
    benchmark::DoNotOptimize(b);
  }
  exchange->Release();
  enc->Release();
}

void BM_EncoderStepObserver(benchmark::State& state) { EncoderStep(state, 3); }
void BM_EncoderStepFilter(benchmark::State& state) { EncoderStep(state, 1); }

BENCHMARK(BM_EncoderStepObserver);
BENCHMARK(BM_EncoderStepFilter);

}  // namespace
