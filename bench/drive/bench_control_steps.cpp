// The cycle steps of one drive's position control, velocity control and
// filter (on a stage of the group bank), as each drive cycle runs them on
// its data block, singly and the three in a row. The figure to hold: the
// three within 0.1 % of the 250 µs cycle (250 ns).
#include <benchmark/benchmark.h>

#include <cmath>

#include "drive/CQbSvFilter.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvVelocityControl.h"
#include "drive/FilterBank.h"
#include "framework/object/ObjectMemory.h"

using namespace QbIoKyr;

namespace {

constexpr double kT = 0.00025;

IDriveExchange* ExchangeOf(IBaseInterface* module) {
  void* found = nullptr;
  module->QueryInterface(IID_IDriveExchange, &found);
  return static_cast<IDriveExchange*>(found);
}

// Position control of type 3 (four weight sets, two error filters) in mode
// 8; velocity control of type 3 with a D part; a second-order filter stage.
struct Steps {
  Steps() {
    position = NewComponentObject<CQbSvPositionControl>();
    velocity = NewComponentObject<CQbSvVelocityControl>();
    filter = NewComponentObject<CQbSvFilter>();
    for (IComponentObject* m : {static_cast<IComponentObject*>(position), static_cast<IComponentObject*>(velocity),
                                static_cast<IComponentObject*>(filter)})
      m->AddRef();
    const uint32_t three = 3;
    const double kp = 0.01, kps = 0.02, kpa = 0.015, kpsa = 0.025, ffv = 1.0, fil = 800.0, tn = 0.02;
    position->SetObjPara(kPidPositionControlType, 4, &three, 0);
    position->SetObjPara(kPidPositionKp, 8, &kp, 0);
    position->SetObjPara(kPidPositionKpStandstill, 8, &kps, 0);
    position->SetObjPara(kPidPositionKpArea, 8, &kpa, 0);
    position->SetObjPara(kPidPositionKpStandstillArea, 8, &kpsa, 0);
    position->SetObjPara(kPidPositionKpFfv, 8, &ffv, 0);
    position->SetObjPara(kPidPosLoopFilter, 8, &fil, 0);
    position->SetObjPara(kPidPosLoopFilterArea, 8, &fil, 0);
    position->SetObjPara(kPidInpositionTn, 8, &tn, 0);
    const double vkp = 0.5, vtn = 0.01, vkd = 0.01, vmax = 500.0;
    velocity->SetObjPara(kPidVelocityControlType, 4, &three, 0);
    for (uint32_t pid : {kPidVelocityKp, kPidVelocityKpStandstill, kPidVelocityKpArea, kPidVelocityKpAreaStandstill})
      velocity->SetObjPara(pid, 8, &vkp, 0);
    for (uint32_t pid : {kPidVelocityTn, kPidVelocityTnStandstill, kPidVelocityTnArea, kPidVelocityTnAreaStandstill})
      velocity->SetObjPara(pid, 8, &vtn, 0);
    for (uint32_t pid : {kPidVelocityKd, kPidVelocityKdStandstill, kPidVelocityKdArea, kPidVelocityKdAreaStandstill})
      velocity->SetObjPara(pid, 8, &vkd, 0);
    velocity->SetObjPara(kPidMaxVelocity, 8, &vmax, 0);

    pos = ExchangeOf(position);
    vel = ExchangeOf(velocity);
    fil_ = ExchangeOf(filter);
    // The hand-overs a drive gives at SAFEOP->OP, which derive the gains.
    ServolinContext context{};
    context.CycleTimeNs = 250000;
    context.CycleTime = kT;
    context.CycleFrequency = 1.0 / kT;
    pos->WriteData(0, kExchangeContext, &context, nullptr, 0);
    DriveParameterRecord record;
    record.CycleTimeNs = 250000;
    record.MaxCurrentOutput = record.CurrentLimit = 5.0;
    vel->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0);
    fil_->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0);

    // One drive's stage in the bank, attached as the manager attaches it.
    const FilterSettingsBlock settings{4, 0, 600.0, 0.5, 0.0, 0.0};
    CoefficientStore& store = bank.Store();
    store.InsertDriveStages(0, 1, &settings);
    store.DesignStage(store.Range(0).First, kT);
    FilterBank* built = bank.Rebuild();
    filter->AttachBuffers(store.Settings(store.Range(0).First), built->StageHandle(0, 0));

    b.CycleTimeNs = 250000;
    b.ControlWord = 0x0F;
    b.OperationMode = 8;
    b.TelegramCurrentLimit = b.PreviousTelegramCurrentLimit = 13.0;
    // Halfway into an area at standstill: all four weight sets take part.
    b.PositionWeights[0] = b.PositionWeights[1] = b.PositionWeights[2] = b.PositionWeights[3] = 0.25;
    b.VelocityWeights[0] = b.VelocityWeights[1] = b.VelocityWeights[2] = b.VelocityWeights[3] = 0.25;
  }
  ~Steps() {
    for (IDriveExchange* e : {pos, vel, fil_}) e->Release();
    for (IComponentObject* m : {static_cast<IComponentObject*>(position), static_cast<IComponentObject*>(velocity),
                                static_cast<IComponentObject*>(filter)})
      m->Release();
  }
  // The next cycle's inputs: a slow sine move.
  void Advance() {
    x += 0.001;
    b.PreviousSetVelocity = b.SetVelocity;
    b.PreviousVelocityError = b.VelocityError;
    b.PreviousFilteredPositionError = b.FilteredPositionError;
    b.SetPosition = std::sin(x);
    b.SetVelocity = std::cos(x) * 4.0;
    b.ControlPosition = b.SetPosition - 0.001;
    b.VelocityEstimate1 = b.VelocityEstimate2 = b.SetVelocity * 0.98;
  }

  CQbSvPositionControl* position;
  CQbSvVelocityControl* velocity;
  CQbSvFilter* filter;
  IDriveExchange* pos = nullptr;
  IDriveExchange* vel = nullptr;
  IDriveExchange* fil_ = nullptr;
  GroupFilterBank bank;
  DriveDataBlock b{};
  double x = 0.0;
};

void Report(benchmark::State& state) {
  // Time per iteration as a percentage of the 250 µs cycle.
  state.counters["cycle_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 250e-6 / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PositionControlStep(benchmark::State& state) {
  Steps s;
  for (auto _ : state) {
    s.Advance();
    s.pos->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    benchmark::DoNotOptimize(s.b.VelocityCommand);
  }
  Report(state);
}

void BM_VelocityControlStep(benchmark::State& state) {
  Steps s;
  for (auto _ : state) {
    s.Advance();
    s.b.VelocityCommand = s.b.SetVelocity;
    s.vel->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    benchmark::DoNotOptimize(s.b.CurrentCommand);
  }
  Report(state);
}

void BM_FilterStep(benchmark::State& state) {
  Steps s;
  for (auto _ : state) {
    s.x += 0.001;
    s.b.CurrentCommand = std::sin(s.x);
    s.fil_->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    benchmark::DoNotOptimize(s.b.CurrentCommand);
  }
  Report(state);
}

// The three as the drive cycle runs them.
void BM_PositionVelocityFilter(benchmark::State& state) {
  Steps s;
  for (auto _ : state) {
    s.Advance();
    s.pos->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    s.vel->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    s.fil_->Execute(0, kExchangeDataBlock, &s.b, nullptr, 0);
    benchmark::DoNotOptimize(s.b.CurrentCommand);
  }
  Report(state);
}

BENCHMARK(BM_PositionControlStep);
BENCHMARK(BM_VelocityControlStep);
BENCHMARK(BM_FilterStep);
BENCHMARK(BM_PositionVelocityFilter);

}  // namespace
