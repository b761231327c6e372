// One cycle of the Ona drive system with the mover system, as the Ona lines
// run it: per line the input pass (queues emptied, status words decoded),
// the master fold, the mover system's cycle, per line the mover pass (each
// enabled mover's cycle update queueing one request at every module under
// it) and the module pass (control words, requests sorted and written). A
// closed track of one part of 250 mm modules, the movers creeping forward
// 0.01 mm a cycle; one line, or two lines each with half the modules and
// half the movers. Plain Ona movers over a registry and the two tables,
// without a processing unit.
//
// Budget: 100 modules and 50 movers on one or two lines within 15 % of the
// 250 us cycle, 37.5 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "OnaBenchTrack.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/fakes/FakeMotorModule.h"
#include "ona/OnaCommutation.h"
#include "ona/OnaMover.h"
#include "ona/OnaMoverSystem.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using Core::QbCom::OnaMover;

// A module with its drive record and the four drive words; its status word
// says operation enabled.
class DrivenModule final : public coretest::FakeMotorModule {
 public:
  DrivenModule() { taskObjectId = 0x02010010; }
  double GetLength() override { return 250.0; }
  double GetLowerMargin() override { return 10.0; }
  double GetUpperMargin() override { return 10.0; }
  bool IsPositionOnModule(double p) override { return -10.0 < p && p < 260.0; }
  uint32_t GetTypeCode() override { return 1025; }
  uint32_t GetMoverListCapacity() override { return 2; }
  uint32_t GetPolarity() override { return 1; }
  void PrepareAndConvert(OnaPositionRecord* record) override {
    record->inputPosition += 0.01f;
    record->modulePosition = record->inputPosition;
  }
  bool AttachRecord(uint32_t kind, void* record) override {
    if (kind != kDriveRecordKind) return false;
    drive = static_cast<OnaModuleDrive*>(record);
    return true;
  }
  void* GetLink(uint32_t kind) override { return kind == kDriveRecordKind ? drive : nullptr; }

  OnaModuleDrive* drive = nullptr;
  uint16_t words[4] = {0x0027, 0, 0, 0};
};

class System {
 public:
  System(uint32_t n, uint32_t m, uint32_t lines) : track_(n, m) {
    track_.config.Commutation.Setting7 = 10.0f;
    ObjectRegistry& registry = track_.registry;
    moduleTable_.Initialize(&registry);
    moverTable_.Initialize(&registry);
    system_ = static_cast<OnaMoverSystem*>(OnaMoverSystem::Create());
    initialized_ = QbSucceeded(system_->Initialize(&registry, &track_.runtime.server));
    initialized_ = initialized_ && QbSucceeded(drive_.Initialize(&registry));
    drive_.ResizeLineRecords(lines, lines);
    for (uint32_t k = 0; k < n; ++k) {
      DrivenModule& module = track_.modules[k];
      const uint32_t line = k * lines / n;
      module.drive->SetDataPointers(&module.words[0], &module.words[1], &module.words[2], &module.words[3]);
      module.drive->Attach(&module, line);
    }
    for (uint32_t l = 0; l < lines; ++l) {
      moduleRanges_.push_back(MakeProcessingRange(l * n / lines, (l + 1) * n / lines - 1));
      moverRanges_.push_back(MakeProcessingRange(l * m / lines, (l + 1) * m / lines - 1));
    }
    system_->Cycle();  // the placement
    // The class's first update after load clears the status once; the
    // movers start enabled here.
    if (!track_.movers.empty()) track_.movers[0]->TakeOneTimeClear();
    for (OnaMover* mover : track_.movers) {
      mover->Input()->Status = 0x0027;
      mover->Output()->Control = 0x000F;
      mover->Output()->SetCurrent = 1.0;
    }
  }
  ~System() {
    system_->Destroy(1);
    track_.registry.commutation = nullptr;
    track_.ReleaseObjects();
  }
  void Cycle() {
    const uint32_t lines = uint32_t(moduleRanges_.size());
    for (uint32_t l = 0; l < lines; ++l) {
      drive_.ResetRequestQueues(&moduleRanges_[l], 1);
      drive_.UpdateDriveStates(l, &moduleRanges_[l], 1, nullptr);
    }
    drive_.UpdateState();
    system_->Cycle();
    for (uint32_t l = 0; l < lines; ++l) drive_.CollectMoverStates(l, &moverRanges_[l], 1);
    for (uint32_t l = 0; l < lines; ++l) drive_.DriveModules(l, &moduleRanges_[l], 1);
  }
  // Every mover on the track, and every module under a mover driven with
  // enable operation and a current word.
  bool Driven() const {
    if (!initialized_ || !system_->IsPlaced() || drive_.Summary().counts[5] == 0) return false;
    for (OnaMover* mover : track_.movers)
      if (!mover->GetTarget()->present || mover->GetTarget()->moduleCount == 0) return false;
    uint32_t written = 0;
    for (const DrivenModule& module : track_.modules) {
      if (module.words[1] != 0x0F) return false;
      written += module.words[3] != 0 ? 1 : 0;
    }
    return written > 0;
  }

 private:
  onabench::OnaBenchTrack<DrivenModule> track_;
  ModuleTable moduleTable_;
  MoverTable moverTable_;
  OnaCommutation drive_;
  std::vector<ProcessingRange> moduleRanges_;
  std::vector<ProcessingRange> moverRanges_;
  OnaMoverSystem* system_ = nullptr;
  bool initialized_ = false;
};

void BM_OnaDriveSystemCycle(benchmark::State& state) {
  System system(uint32_t(state.range(0)), uint32_t(state.range(1)), uint32_t(state.range(2)));
  // The status words settle, the modules step up to enable operation.
  for (int i = 0; i < 20; ++i) system.Cycle();
  bool allocates = false;
  {
    qbstandin::AllocationScope scope;
    system.Cycle();
    allocates = scope.Count() != 0;
  }
  if (!system.Driven() || allocates) state.SkipWithError("not driven, or the cycle allocates");
  for (auto _ : state) {
    system.Cycle();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_OnaDriveSystemCycle)
    ->ArgNames({"modules", "movers", "lines"})
    ->Args({100, 50, 1})
    ->Args({100, 50, 2})
    ->Args({20, 10, 1});

}  // namespace
