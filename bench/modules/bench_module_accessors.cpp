// The module accessors the cycle and the detection call on every module of
// a line, over 256 modules of mixed families bound to their module-table
// rows: readiness (49), the drive link (10), both drive words (17, 18), the
// length (19), the four positions (primary 36-39), the correction flag (72),
// the on-module test (103) and one status bit set and cleared. Budget for
// the whole pass: 10 % of the 250 us cycle (25 us), and no allocation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ModuleTable.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleClasses.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"
#include "qb/AllocationCounter.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/ModuleMoverListMember.h"
#include "signals/OnaSensorEvaluation.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::Core;
using namespace QbIoKyr::Core::QbCom;

constexpr uint32_t kModules = 256;
constexpr double kBudgetNs = 25000.0;

constexpr ModuleMemberCreators kCreators{
    &ModuleMoverListMember::Create,    &EncoderEvaluation::Create,        &CreateHallSensorEvaluation,
    &OnaSensorEvaluation::Create,      &HallModuleEvaluation::MakeShared, &HallNuvEvaluation::MakeShared,
    &ModuleDrive::LinkOf,              &OnaModuleDrive::LinkOf,           &EvaluateCorrectionCurve,
    nullptr,                           nullptr,
    // The identity step's look-ups: none, it goes on with empty handles.
    nullptr,                           nullptr,                           nullptr};

template <typename C>
MotorModuleBase* Make() {
  C* module = NewComponentObject<C>();
  if (module) module->AddRef();
  return module;
}

// A line's modules in a mix of every family, each with its row and drive.
class Line {
 public:
  Line() {
    ModuleTypeTable::Build();
    InstallModuleMemberCreators(&kCreators);
    MotorModuleBase* (*const makers[])() = {
        &Make<StandardModule<MT0002_TypeInfo>>, &Make<StandardModule<MT0012_TypeInfo>>,
        &Make<StandardModule<MT0016_TypeInfo>>, &Make<HallModule<MT0257_TypeInfo>>,
        &Make<HallModule<MT0259_TypeInfo>>,     &Make<HallModuleNuv<MT0513_TypeInfo>>,
        &Make<OnaModule<OnaModule_TypeInfo>>,   &Make<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>>};
    drives_.reserve(kModules);
    for (uint32_t i = 0; i < kModules; ++i) {
      MotorModuleBase* module = makers[i % (sizeof makers / sizeof makers[0])]();
      modules_.push_back(module);
      registry_.AddModule(module);
    }
    table_.Initialize(&registry_);
    for (uint32_t i = 0; i < kModules; ++i) {
      drives_.push_back(std::make_unique<ModuleDrive>(nullptr, nullptr, nullptr, uint16_t(i), 1.0f));
      modules_[i]->AttachRecord(1, drives_.back().get());
      table_.SetStatusBits(*table_.Handle(i), ModuleStatus::Ready);
    }
  }
  ~Line() {
    for (MotorModuleBase* module : modules_) module->Release();
    InstallModuleMemberCreators(nullptr);
  }

  // One pass over the line; answers something of every result, so that
  // nothing is left out.
  double Pass() {
    double sum = 0.0;
    uint64_t bits = 0;
    for (MotorModuleBase* module : modules_) {
      IMotorModule* motor = module;
      bits += motor->IsReady();
      bits += motor->GetDrive() != nullptr;
      bits += motor->GetDriveControlWord() + motor->GetDriveStatusWord();
      const double length = motor->GetLength();
      sum += length + module->GetMinPosition() + module->GetLowerHandOverPosition() +
             module->GetUpperHandOverPosition() + module->GetMaxPosition();
      bits += motor->IsCorrectionActive();
      bits += motor->IsPositionOnModule(length * 0.5);
      motor->SetModuleDataReceived(true);
      motor->SetModuleDataReceived(false);
    }
    return sum + double(bits);
  }

 private:
  std::vector<MotorModuleBase*> modules_;
  std::vector<std::unique_ptr<ModuleDrive>> drives_;
  ObjectRegistry registry_;
  ModuleTable table_;
};

void BM_ModuleAccessorPass(benchmark::State& state) {
  Line line;
  uint64_t allocations = 0;
  for (auto _ : state) {
    qbstandin::AllocationScope scope;
    benchmark::DoNotOptimize(line.Pass());
    allocations += scope.Count();
  }
  if (allocations != 0) state.SkipWithError("the accessor pass allocated");
  state.counters["modules"] = kModules;
  state.counters["budget_ns"] = kBudgetNs;
  state.counters["per_module"] = benchmark::Counter(double(kModules), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModuleAccessorPass)->Unit(benchmark::kMicrosecond);

}  // namespace
