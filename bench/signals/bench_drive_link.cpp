// The drive link's share of one cycle: a module's status decode followed by
// its module pass with two queued requests (control word, sort, coil set
// values), and the same for a line of 25 modules, pushes and queue clearing
// included. Budgets: 250 ns for one module (0.1 % of the 250 us cycle),
// 2.5 us for the line (1 %).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "core/ObjectRegistry.h"
#include "core/fakes/FakeMotorModule.h"
#include "qb/AllocationCounter.h"
#include "signals/CoilCurrentPatterns.h"
#include "track/ModulePositionTables.h"

namespace {

using namespace QbIoKyr;

class BenchModule final : public coretest::FakeMotorModule {
 public:
  uint32_t GetTypeCode() override { return 2; }
  uint32_t GetCoilCount() override { return 15; }
  uint32_t GetMoverListCapacity() override { return 8; }
  uint32_t* GetStateCounterRecord() override { return partCounters.Counters(); }
  StateCounter8 partCounters;
};

struct Areas {
  uint16_t status = 0x0027;
  uint16_t control = 0;
  int16_t actual[15] = {};
  uint16_t set[15] = {};
};

// A line of n standard modules, linked, in operation enabled, under the
// standard pattern, with a mover asking for enable operation.
class Line {
 public:
  explicit Line(uint32_t n) : modules_(n), areas_(n) {
    for (BenchModule& module : modules_) registry_.AddModule(&module);
    tables_ = static_cast<ModulePositionTables*>(ModulePositionTables::Create());
    tables_->ResizeTaskRecords(1);
    tables_->SetCoilCurrentPattern(CoilCurrentPattern::Create(CoilCurrentPatternKind::Standard,
                                                              {{13.0, 1.0 / 26, 15.333, 20.0, 0.0, 5.0}}));
    tables_->Initialize(&registry_);
    for (uint32_t i = 0; i < n; ++i) {
      ModuleDrive* drive = tables_->DriveAt(i);
      Areas& a = areas_[i];
      *drive->GetDriveRecord() = DriveRecord{15, &a.status, a.actual, &a.control, a.set};
      drive->Attach(&modules_[i], 0);
      for (int k = 0; k < 8; ++k) drive->UpdateStatus(nullptr);
    }
    tables_->TaskRecord(0)->moverStates.counts[5] = 1;
    ranges_.PushBack(MakeProcessingRange(0, n - 1));
  }
  ~Line() { tables_->Destroy(1); }

  // Two requests per module, pushed in descending order so that the pass
  // has to exchange them.
  void Push() {
    for (uint32_t i = 0; i < modules_.size(); ++i) {
      MoverRequest upper{2, 140.0f, 0.1f, 2.5f};
      MoverRequest lower{2, 60.0f, 0.1f, -1.5f};
      tables_->DriveAt(i)->PushMoverRequest(upper, 1.0f);
      tables_->DriveAt(i)->PushMoverRequest(lower, 1.0f);
    }
  }
  void DecodeAndPass() {
    for (uint32_t i = 0; i < modules_.size(); ++i) tables_->DriveAt(i)->UpdateStatus(nullptr);
    tables_->WriteDriveOutputs(0, &ranges_);
  }
  void Cycle() {
    tables_->ClearRanges(&ranges_);
    for (uint32_t i = 0; i < modules_.size(); ++i) tables_->DriveAt(i)->UpdateStatus(nullptr);
    Push();
    tables_->WriteDriveOutputs(0, &ranges_);
    tables_->CombineTaskStates();
  }
  uint16_t Word(uint32_t i, uint32_t coil) const { return areas_[i].set[coil]; }

 private:
  ObjectRegistry registry_;
  std::deque<BenchModule> modules_;
  std::deque<Areas> areas_;
  ModulePositionTables* tables_ = nullptr;
  SdkVector<ProcessingRange> ranges_;
};

bool AllocatesNothing(Line& line) {
  qbstandin::AllocationScope scope;
  line.Cycle();
  return scope.Count() == 0;
}

void BM_OneModuleDecodeAndPass(benchmark::State& state) {
  Line line(1);
  line.Push();
  if (!AllocatesNothing(line)) state.SkipWithError("the cycle allocates");
  line.Push();
  for (auto _ : state) {
    line.DecodeAndPass();
    benchmark::DoNotOptimize(line.Word(0, 3));
  }
}
BENCHMARK(BM_OneModuleDecodeAndPass);

void BM_LineOf25ModulesDecodeAndPass(benchmark::State& state) {
  Line line(25);
  line.Push();
  for (auto _ : state) {
    line.DecodeAndPass();
    benchmark::DoNotOptimize(line.Word(24, 3));
  }
}
BENCHMARK(BM_LineOf25ModulesDecodeAndPass);

// The whole drive-link share of a cycle: clearing, decode, two pushes per
// module, pass and the master's combination.
void BM_LineOf25ModulesWholeCycle(benchmark::State& state) {
  Line line(25);
  if (!AllocatesNothing(line)) state.SkipWithError("the cycle allocates");
  for (auto _ : state) {
    line.Cycle();
    benchmark::DoNotOptimize(line.Word(24, 3));
  }
}
BENCHMARK(BM_LineOf25ModulesWholeCycle);

}  // namespace
