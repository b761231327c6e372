// One dump written in the master line's output call: 100 modules and 100
// movers with empty ID rings, which must stay below 20 % of the 250 µs cycle
// (50 µs). Prints the bytes written per microsecond.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/ObjectRegistry.h"
#include "diagnostics/DumpWriter.h"
#include "diagnostics/dumpwriter/UnitAccessFake.h"

namespace {

using namespace QbIoKyr;

void BM_WriteDump100Modules100Movers(benchmark::State& state) {
  KyrConfigBlock config;
  ObjectRegistry registry;
  registry.config = &config;
  std::vector<coretest::RowMover> movers;
  movers.reserve(100);
  for (uint32_t i = 0; i < 100; ++i) movers.emplace_back(0x03050000u + i, 0x03010010u, "Mover" + std::to_string(i + 1));
  for (coretest::RowMover& m : movers) registry.AddMover(&m);
  MoverTable table;
  table.Initialize(&registry);
  coretest::CountingAccess access(100, 0, 1);
  for (MoverInterface* m : registry.movers) access.moverList.PushBack(m);
  access.table = &table;
  access.config = &config;
  access.objectId = 0x03010010;
  // The corrected-encoder block of 100 modules (16 values of 8 bytes each).
  access.correctedEncoder.assign(100 * 16, 0x0102030405060708ull);

  DumpWriterInterface* writer = DumpWriter::Create();
  writer->Initialize(&access);
  for (auto _ : state) {
    writer->WriteDump(&access);
    benchmark::DoNotOptimize(writer->GetSize());
  }
  if (!writer->IsComplete()) state.SkipWithError("the dump did not fit");
  const double bytes = writer->GetSize();
  state.counters["dump_bytes"] = bytes;
  state.counters["bytes_per_us"] =
      benchmark::Counter(bytes * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["budget_ns"] = 50000;
  writer->Destroy(1);
}

BENCHMARK(BM_WriteDump100Modules100Movers);

}  // namespace
