// The cycle's ADS step with notifications: ProcessQueuedRequests with an
// empty request ring over 10 clients of 100 cyclic 4-byte watches (10 ms
// cycle, 100 ms maximum delay) and 2 on-change 64-byte watches each, the
// system time advancing by one 250 us cycle per call. Packets go through
// the stand-in router to ports that free them on delivery, so a sending
// call pays the fresh buffer and the delivery.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AdsBenchTable.h"
#include "ads/CAdsQueuedWatchServer.h"
#include "framework/module/RuntimeServices.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace adsbench;

namespace {

constexpr uint32_t kClients = 10;
constexpr uint32_t kCyclicPerClient = 100;
constexpr uint32_t kOnChangePerClient = 2;
constexpr uint64_t kCycle100ns = 2500;

// A port at the router that frees what it is sent.
class SinkPort {
 public:
  SinkPort(IAmsRouter& router, uint16_t number) : router_(router) {
    callback_.owner = this;
    callback_.deliver = &SinkPort::Deliver;
    registration_.kind = QB_AMS_REGISTRATION_KIND;
    registration_.port = number;
    registration_.constant80 = QB_AMS_REGISTRATION_CONSTANT;
    registration_.parameterA = 4;
    registration_.parameterB = 1 | QB_AMS_REGISTRATION_B_BIT;
    std::strcpy(registration_.name, "Sink");
    registration_.callback = &callback_;
    router_.GetLocalAmsAddr(&address_);
    address_.port = number;
    router_.RegisterPort(&registration_);
  }
  ~SinkPort() { router_.UnregisterPort(address_.port); }
  AmsAddr Address() const {
    AmsAddr a;
    std::memcpy(&a, &address_, 8);
    return a;
  }

 private:
  static void Deliver(void* owner, void* message) {
    auto* self = static_cast<SinkPort*>(owner);
    self->router_.FreeMessage(message, self->address_.port);
  }
  IAmsRouter& router_;
  QbAmsPortCallback callback_{};
  QbAmsPortRegistration registration_{};
  QbAmsAddr address_{};
};

uint64_t g_now = 133485408000000000ull;
uint64_t Clock(void*) { return g_now; }

struct Setup {
  qbstandin::Runtime runtime;
  BlockServer server;
  std::vector<std::unique_ptr<SinkPort>> sinks;

  Setup() {
    QbStandInSetClock(&Clock, &Clock, nullptr);
    if (RuntimeServices::Acquire(&runtime.server) != QB_OK) std::abort();
    if (server.ConnectPort(&runtime.server, 0xFFFF, 0xFFFFFFFF, false) != QB_OK) std::abort();
    std::vector<uint8_t> symbols;
    AddSymbol(symbols, "MAIN.a", 0x4020, 0, 4);
    AddSymbol(symbols, "MAIN.b", 0x4020, 64, 64);
    const std::vector<uint8_t> request = SymbolDownload(2, symbols);
    if (server.SymbolTables().WriteSymbolDownload(uint32_t(request.size()), request.data()) != 0) std::abort();
    if (server.InitWatchClientLists(uint32_t(kCycle100ns), 1) != 0) std::abort();
    const uint32_t top = uint32_t(server.SymbolTables().InstanceByte()) << 24;
    uint32_t invoke = 0;
    for (uint32_t c = 0; c < kClients; ++c) {
      sinks.push_back(std::make_unique<SinkPort>(runtime.runtimeSystem, uint16_t(32000 + c)));
      const AmsAddr address = sinks.back()->Address();
      for (uint32_t w = 0; w < kCyclicPerClient + kOnChangePerClient; ++w) {
        const bool onChange = w >= kCyclicPerClient;
        const uint32_t words[8] = {onChange ? 64u : 4u, onChange ? 4u : 3u, 1000000, onChange ? 0u : 100000,
                                   0, 0, 0, 0};
        AdsNotificationAttrib attributes;
        std::memcpy(attributes.bytes, words, 32);
        uint32_t handle = 0;
        if (server.AddNotification(address, ++invoke, 0xF005, top | (onChange ? 1u : 0u), attributes, &handle, 0) != 0)
          std::abort();
      }
    }
  }
  ~Setup() {
    server.ShutdownWatchClients();
    server.DisconnectPort();
    sinks.clear();
    RuntimeServices::Release(nullptr);
    QbStandInSetClock(nullptr, nullptr, nullptr);
  }
};

void BM_ProcessQueuedRequestsWithNotifications(benchmark::State& state) {
  Setup setup;
  uint32_t changes = 0;
  for (auto _ : state) {
    g_now += kCycle100ns;
    // One of the on-change values changes every tenth cycle.
    if (++changes % 10 == 0) setup.server.block[64] = uint8_t(changes / 10);
    benchmark::DoNotOptimize(setup.server.ProcessQueuedRequests());
  }
  state.counters["fraction_of_250us_cycle"] = benchmark::Counter(
      double(state.iterations()) * 250e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessQueuedRequestsWithNotifications);

}  // namespace
