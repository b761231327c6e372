// The interpolator's drive read, as every drive cycle makes it, with the
// NC writing a cubic set point every fourth cycle. The figure to hold:
// within 0.05 % of the 250 µs cycle (125 ns) per read.
#include <benchmark/benchmark.h>

#include <cmath>

#include "drive/CQbSvInterpolator.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;

namespace {

void DriveRead(benchmark::State& state, uint16_t type) {
  CQbSvInterpolator* interp = NewComponentObject<CQbSvInterpolator>();
  interp->AddRef();
  interp->SetObjPara(kPidInterpolatorType, 2, &type, 0);
  interp->OnEnterOp();
  void* found = nullptr;
  interp->QueryInterface(IID_IDriveExchange, &found);
  IDriveExchange* exchange = static_cast<IDriveExchange*>(found);
  uint32_t stamp = 0;
  NcShortSetValues v{};
  v.ControlWord = 0x0F;
  for (uint32_t k = 0; k < 4; ++k) {
    v.SetAcceleration = k;
    exchange->WriteData(k * 1'000'000, kExchangeNcShortSetValues, &v, nullptr, kAccessNcShortWrite);
  }
  stamp = 3'000'000;
  SetPointRecord r{};
  for (auto _ : state) {
    stamp += 250'000;
    exchange->ReadData(stamp, kExchangeSetPoint, &r, nullptr, kAccessDriveRead);
    benchmark::DoNotOptimize(r);
  }
  exchange->Release();
  interp->Release();
}

void BM_InterpolatorDriveReadCubic(benchmark::State& state) { DriveRead(state, 2); }
void BM_InterpolatorDriveReadLinear(benchmark::State& state) { DriveRead(state, 1); }

BENCHMARK(BM_InterpolatorDriveReadCubic);
BENCHMARK(BM_InterpolatorDriveReadLinear);

}  // namespace
