// One recording step of the data recorder's buffer (ring mode, so every
// iteration copies): 200 bytes in 4 ranges, which must stay below 0.1 % of
// the 250 µs cycle (250 ns), and 20000 bytes in 4 ranges, below 1 % (2.5 µs).
// The ranges lie in four areas of a fake image object, bound through the
// recorder's process image registry as in OP.
#include <benchmark/benchmark.h>

#include "diagnostics/RecordBuffer.h"
#include "diagnostics/recorder/ImageObjectFake.h"
#include "server/ObjectServer.h"

namespace {

using namespace QbIoKyr;

constexpr double kCycleNs = 250000.0;

void BM_Record(benchmark::State& state, uint32_t bytesPerRange, double budgetShare) {
  qbstandin::ObjectServer server;
  auto* first = recordertest::MakeImageObject(bytesPerRange * 2, bytesPerRange, bytesPerRange);
  auto* second = recordertest::MakeImageObject(bytesPerRange * 2, 8, 8);
  if (!first || !second || !first->Start(&server, 0x03020001, "Carriage1") ||
      !second->Start(&server, 0x03020002, "Carriage2")) {
    state.SkipWithError("image objects");
    return;
  }
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  {
    RecordBuffer buffer;
    // Four ranges: two apart in one area (a gap of 16 bytes keeps them
    // apart), one in another area, one in another image.
    buffer.AddSection({0x03020001, 1, 0, bytesPerRange / 2});
    buffer.AddSection({0x03020001, 1, bytesPerRange, bytesPerRange / 2});
    buffer.AddSection({0x03020001, 2, 0, bytesPerRange});
    buffer.AddSection({0x03020002, 1, 0, bytesPerRange * 2});
    buffer.SetBufferSize(uint64_t(buffer.BytesPerCycle()) * 1000 + buffer.HeaderSize());
    buffer.SetRingMode(true);
    if (!buffer.AllocateBuffer() || !buffer.BindSections(registry) || QbFailed(registry.BuildProviders())) {
      state.SkipWithError("buffer");
      return;
    }
    registry.NotifyStarted();
    if (!buffer.Arm()) {
      state.SkipWithError("arm");
      return;
    }
    for (auto _ : state) {
      buffer.Record();
      benchmark::ClobberMemory();
    }
    state.counters["bytes_per_cycle"] = buffer.BytesPerCycle();
    state.counters["budget_ns"] = kCycleNs * budgetShare;
    state.SetBytesProcessed(int64_t(state.iterations()) * buffer.BytesPerCycle());
    registry.NotifyStopped();
  }
  first->Stop(&server);
  second->Stop(&server);
}

// 200 bytes: ranges of 25 + 25 + 50 + 100.
void BM_Record200Bytes(benchmark::State& state) { BM_Record(state, 50, 0.001); }
// 20000 bytes: ranges of 2500 + 2500 + 5000 + 10000.
void BM_Record20000Bytes(benchmark::State& state) { BM_Record(state, 5000, 0.01); }

BENCHMARK(BM_Record200Bytes);
BENCHMARK(BM_Record20000Bytes);

}  // namespace
