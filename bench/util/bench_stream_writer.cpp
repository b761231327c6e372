// Writing a dump-sized stream (1-10 MB) of mixed records, into a buffer and
// as the measuring pass over (null, 0) that sizes the buffer first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/util/StreamWriter.h"
#include "qb/AllocationCounter.h"

namespace {

using QbIoKyr::StreamWriter;

// One record of a snapshot: ids, a name, a few values and a raw block.
constexpr int kRecordSize = 4 + 4 + 1 + 12 + 8 * 6 + 2 + 1 + 64;

// The fields written here have to add up to kRecordSize, 136 bytes, or the total check in Run
// fails. The name accounts for 13 of them, its 12 characters and one more byte; change both
// together.
void WriteRecord(StreamWriter& writer, uint32_t index, const uint8_t* block) {
  writer.WriteU32(index);
  writer.WriteI32(-static_cast<int32_t>(index));
  writer.WriteString("Module_00042");
  for (int i = 0; i < 6; ++i) writer.WriteF64(index * 0.25 + i);
  writer.WriteU16(static_cast<uint16_t>(index));
  writer.WriteBool(index & 1);
  writer.WriteRaw(block, 64);
}

int32_t WriteStream(StreamWriter& writer, uint32_t records, const uint8_t* block) {
  for (uint32_t i = 0; i < records; ++i) WriteRecord(writer, i, block);
  return writer.GetTotal();
}

void Run(benchmark::State& state, bool measuring) {
  const int64_t bytes = state.range(0) << 20;
  // Rounds down to whole records so that the stream fits the buffer: 1 MB is 1048576 / 136 = 7710
  // records, or 1048560 bytes, with 16 left over.
  const uint32_t records = static_cast<uint32_t>(bytes / kRecordSize);
  std::vector<uint8_t> buffer(measuring ? 0 : static_cast<size_t>(bytes));
  uint8_t block[64] = {};
  // Null is passed explicitly, as data() of an empty vector need not be null.
  void* data = measuring ? nullptr : buffer.data();
  const uint32_t capacity = static_cast<uint32_t>(buffer.size());
  {
    qbstandin::AllocationScope scope;
    StreamWriter writer(data, capacity);
    const int32_t total = WriteStream(writer, records, block);
    if (scope.Count() != 0) {
      state.SkipWithError("stream writing allocates");
      return;
    }
    // Both modes must reach the same total, but only the filling pass may report completion; the
    // measuring pass has no capacity and must not.
    if (total != static_cast<int32_t>(records) * kRecordSize || writer.IsComplete() == measuring) {
      state.SkipWithError("unexpected total");
      return;
    }
  }
  for (auto _ : state) {
    // A new writer per iteration starts again at the beginning of the buffer with a total of zero.
    StreamWriter writer(data, capacity);
    benchmark::DoNotOptimize(WriteStream(writer, records, block));
    benchmark::ClobberMemory();
  }
  // Widened before multiplying so that long runs do not overflow; for the measuring pass these are
  // bytes counted, not stored.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(records) * kRecordSize);
}

void BM_StreamWriterFill(benchmark::State& state) { Run(state, false); }
void BM_StreamWriterMeasure(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_StreamWriterFill)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWriterMeasure)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
