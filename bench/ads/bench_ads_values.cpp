// A value read by a static handle, as the sum reads, the notification
// sampling and a client's read by handle make it: once the address is
// cached the read is one handle lookup and one copy. The 4-byte read is a
// single load; 8 bytes go through the copy enter/leave pair; a 12-bit value
// through the value lock and the bit copy. The cycle is 250 us.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "AdsBenchTable.h"
#include "ads/AdsEntries.h"

using namespace QbIoKyr;
using namespace adsbench;

namespace {

// Symbols in name order: a DINT at 0, an LREAL at 8, 12 bits at bit 134.
BlockServer& Server() {
  static BlockServer* server = [] {
    auto* s = new BlockServer;
    std::vector<uint8_t> symbols;
    AddSymbol(symbols, "MAIN.a", 0x4020, 0, 4, 0);
    AddSymbol(symbols, "MAIN.b", 0x4020, 8, 8, 0);
    AddSymbol(symbols, "MAIN.c", 0x4021, 134, 12, kSymFlagBitValue);
    const std::vector<uint8_t> request = SymbolDownload(3, symbols);
    if (s->SymbolTables().WriteSymbolDownload(uint32_t(request.size()), request.data()) != 0) std::abort();
    return s;
  }();
  return *server;
}

void ReadOne(benchmark::State& state, uint32_t index, uint32_t length) {
  BlockServer& server = Server();
  const uint32_t handle = uint32_t(server.SymbolTables().InstanceByte()) << 24 | index;
  uint8_t out[8];
  uint32_t n = length;
  if (server.ReadByHandle(0xF005, handle, &n, out) != 0) state.SkipWithError("read failed");
  for (auto _ : state) {
    n = length;
    benchmark::DoNotOptimize(server.ReadByHandle(0xF005, handle, &n, out));
    benchmark::DoNotOptimize(out);
  }
  state.counters["fraction_of_250us_cycle"] =
      benchmark::Counter(double(state.iterations()) * 250e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadByHandle4Bytes(benchmark::State& state) { ReadOne(state, 0, 4); }
void BM_ReadByHandle8Bytes(benchmark::State& state) { ReadOne(state, 1, 8); }
void BM_ReadByHandle12Bits(benchmark::State& state) { ReadOne(state, 2, 2); }
BENCHMARK(BM_ReadByHandle4Bytes);
BENCHMARK(BM_ReadByHandle8Bytes);
BENCHMARK(BM_ReadByHandle12Bits);

}  // namespace
