// A packed sum read (0xF084) of 500 sub-reads of 4 bytes by static handle,
// as a client's request on the non-real-time path meets it: the sum takes
// its invoke id and pending entry, dispatches each sub-read to the server's
// read indication, collects the answers in one message from the router and
// sends it; the client's port frees it on delivery. Queued from a real-time
// caller the same work would run in the master line's output call, so the
// time is also given as a fraction of the 250 us cycle.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "AdsBenchTable.h"
#include "ads/AdsEntries.h"
#include "ads/CAdsQueuedWatchServer.h"
#include "ads/CAdsWatchServerSum.h"
#include "framework/module/RuntimeServices.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace adsbench;

namespace {

constexpr uint32_t kSubReads = 500;

// kSubReads DINT symbols "MAIN.vNNN" at 4-byte steps, in name order.
std::vector<uint8_t> SymbolDownload() {
  std::vector<uint8_t> symbols;
  for (uint32_t i = 0; i < kSubReads; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "MAIN.v%03u", i);
    AddSymbol(symbols, name, 0x4020, 4 * i, 4);
  }
  return adsbench::SymbolDownload(kSubReads, symbols);
}

// A client port that frees every message delivered to it.
struct DroppingPort {
  explicit DroppingPort(IAmsRouter& r) : router(r) {
    callback.owner = this;
    callback.deliver = &DroppingPort::Deliver;
    registration.kind = QB_AMS_REGISTRATION_KIND;
    registration.port = 31000;
    registration.constant80 = QB_AMS_REGISTRATION_CONSTANT;
    registration.parameterA = 4;
    registration.parameterB = 1 | QB_AMS_REGISTRATION_B_BIT;
    std::strcpy(registration.name, "BenchClient");
    registration.callback = &callback;
    router.GetLocalAmsAddr(&address);
    address.port = registration.port;
  }
  static void Deliver(void* owner, void* message) {
    auto* self = static_cast<DroppingPort*>(owner);
    const auto* header = static_cast<const QbAmsHeader*>(message);
    uint32_t result = 0;
    std::memcpy(&result, header + 1, 4);
    if (result != 0) ++self->failures;
    ++self->delivered;
    self->router.FreeMessage(message, self->address.port);
  }
  IAmsRouter& router;
  QbAmsPortCallback callback{};
  QbAmsPortRegistration registration{};
  QbAmsAddr address{};
  uint64_t delivered = 0, failures = 0;
};

void BM_PackedSumRead500x4Bytes(benchmark::State& state) {
  qbstandin::Runtime runtime;
  if (RuntimeServices::Acquire(&runtime.server) != QB_OK) return state.SkipWithError("no runtime");
  {
    BlockServer server;
    DroppingPort client(runtime.runtimeSystem);
    if (server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false) != QB_OK ||
        runtime.runtimeSystem.RegisterPort(&client.registration) == 0)
      return state.SkipWithError("no port");
    const std::vector<uint8_t> download = SymbolDownload();
    if (server.SymbolTables().WriteSymbolDownload(uint32_t(download.size()), download.data()) != 0)
      return state.SkipWithError("download failed");
    const uint32_t instance = uint32_t(server.SymbolTables().InstanceByte()) << 24;
    std::vector<uint32_t> headers;
    for (uint32_t i = 0; i < kSubReads; ++i) headers.insert(headers.end(), {0xF005, instance | i, 4});
    AmsAddr source;
    std::memcpy(&source, &client.address, 8);
    const uint32_t readLength = kSubReads * (8 + 4), writeLength = uint32_t(headers.size() * 4);
    uint32_t invoke = 0;
    for (auto _ : state)
      server.OnAdsReadWrite(source, ++invoke, kAdsGroupSumReadPacked, kSubReads, readLength, writeLength,
                            headers.data());
    if (client.failures != 0 || client.delivered != uint64_t(invoke)) state.SkipWithError("sum not answered");
    state.counters["fraction_of_250us_cycle"] = benchmark::Counter(
        double(state.iterations()) * 250e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_sub_read"] = benchmark::Counter(double(state.iterations()) * kSubReads,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    runtime.runtimeSystem.UnregisterPort(client.address.port);
    server.DisconnectPort();
  }
  RuntimeServices::Release(nullptr);
}
BENCHMARK(BM_PackedSumRead500x4Bytes);

}  // namespace
