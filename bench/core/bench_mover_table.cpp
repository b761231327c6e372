// The mover table's work in the cycle: look-ups in the mover-id index (the
// LYP base units find their mover's row by id) and the refresh of the
// status records on the master line. Budget: each iteration within 1 % of
// the 250 us cycle, that is 2.5 us.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;

// A minimal mover: its two ids can be set, BindRow stores the handle it is given, and the other
// getters return zero, null or an empty name.
class BenchMover final : public MoverInterface {
 public:
  uint32_t objectId = 0;
  uint32_t taskObjectId = 0;
  MoverHandle* handle = nullptr;
  uint32_t GetTaskObjectId() override { return taskObjectId; }
  uint32_t GetDetectedId() override { return 0; }
  void BindRow(MoverHandle* h) override { handle = h; }
  uint32_t GetObjectId() override { return objectId; }
  double GetActPosition() override { return 0.0; }
  MoverPositionState* GetPositionState() override { return nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  OnaTarget* GetOnaTarget() override { return nullptr; }
};

// The parts point at one another: the registry holds the addresses of the config and the movers,
// and the table is given the registry. The movers vector therefore gets its full size in the
// initializer and must not grow later, and a copied system would still point into the old one.
struct MoverSystem {
  KyrConfigBlock config;
  ObjectRegistry registry;
  std::vector<BenchMover> movers;
  MoverTable table;

  MoverSystem(uint32_t count, uint32_t tasks) : movers(count) {
    config.TableStatusRecordsEnabled = 1;
    registry.config = &config;
    // The fixed seed gives the same ids in each run, which keeps results comparable.
    std::mt19937 random(4242);
    for (uint32_t i = 0; i < count; ++i) {
      // Ids are scattered over 0x04000000 to 0x04FFFFFF, so they do not follow the order of
      // adding.
      movers[i].objectId = 0x04000000u + (random() & 0x00FFFFFFu);
      // Movers are dealt to the tasks in turn: with 4 tasks, movers 0 to 3 get 0x02010010,
      // 0x02010020, 0x02010030 and 0x02010040, and mover 4 starts over.
      movers[i].taskObjectId = 0x02010010u + 0x10u * (i % tasks);
      registry.AddMover(&movers[i]);
    }
    table.Initialize(&registry);
    // The index comes last, after all movers are registered and the table is initialized.
    table.BuildMoverIdIndex();
  }
};

// 100 look-ups in an index of 10 000 movers.
void BM_FindRowByMoverId(benchmark::State& state) {
  MoverSystem system(10000, 4);
  std::mt19937 random(7);
  std::vector<uint32_t> ids;
  // Ids are taken from existing movers, so every look-up has a row to find; one mover may be
  // picked twice.
  for (int i = 0; i < 100; ++i) ids.push_back(system.movers[random() % system.movers.size()].objectId);
  {
    // A single untimed pass checks for allocations, and the block ends the scope before timing
    // starts.
    qbstandin::AllocationScope scope;
    uint64_t rows = 0;
    for (uint32_t id : ids) rows += system.table.FindRowByMoverId(id);
    benchmark::DoNotOptimize(rows);
    if (scope.Count() != 0) {
      state.SkipWithError("look-ups allocate");
      return;
    }
  }
  uint64_t rows = 0;
  for (auto _ : state) {
    for (uint32_t id : ids) rows += system.table.FindRowByMoverId(id);
    benchmark::DoNotOptimize(rows);
  }
  // Counting 100 items per iteration makes the reported rate one of single look-ups.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_FindRowByMoverId);

// One refresh of 1000 movers' status records.
void BM_UpdateStatusRecords(benchmark::State& state) {
  MoverSystem system(1000, 4);
  for (uint32_t row = 0; row < system.table.RowCount(); ++row) {
    const MoverHandle& h = *system.table.Handle(row);
    // Values differ by row: row 10 gets position 600 and distance 10 000.
    system.table.ServolinInput(h)->ActPosition = row * 60.0;
    *system.table.Flags(h) = MoverFlags::Included | MoverFlags::DriveEnabled;
    system.table.Odometer(h)->distance = row * 1000.0;
  }
  {
    qbstandin::AllocationScope scope;
    system.table.UpdateStatusRecords();
    if (scope.Count() != 0) {
      state.SkipWithError("the refresh allocates");
      return;
    }
  }
  for (auto _ : state) {
    system.table.UpdateStatusRecords();
    // Makes the compiler treat the written records as observed, so the refresh cannot be optimized
    // away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * system.table.RowCount());
}
BENCHMARK(BM_UpdateStatusRecords);

}  // namespace
