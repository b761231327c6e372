// Formatting cost of the longest message texts with their %s, %u and %f
// arguments, into the 1024-byte buffer a message is formatted into, and of
// the number conversions on their own.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "framework/text/DateTime.h"
#include "framework/text/Format.h"

namespace {

using QbIoKyr::FormatBounded;

constexpr uint64_t kBufferSize = 1024;

void BM_TwoUnsigned(benchmark::State& state) {
  char buffer[kBufferSize];
  uint32_t failed = 3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatBounded(
        buffer, sizeof buffer,
        "Teaching plausibility check has failed for %u out of %u modules. Start up process is aborted. If warnings "
        "are ok then disable the 'IsAbortOnTeachingWarningsEnabled' parameter. Otherwise deactivate your custom "
        "teaching or reteach your system.",
        failed, 120u));
    // DoNotOptimize above only keeps the return value; the clobber makes the compiler treat the
    // text written to the buffer as read, in every iteration.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TwoUnsigned);

void BM_StringAndUnsigned(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatBounded(
        buffer, sizeof buffer,
        "Teaching '%s' is not loaded through %u warning(s). Start up process is aborted. If warnings are ok then "
        "disable the 'IsAbortOnTeachingWarningsEnabled' parameter. Otherwise deactivate your custom teaching or "
        "reteach your system.",
        "C:\\QbSystem\\Config\\QbIoKyr\\Teaching_0001", 17u));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StringAndUnsigned);

void BM_StringsHexAndFloat(benchmark::State& state) {
  char buffer[kBufferSize];
  double position = 1234.5678;
  for (auto _ : state) {
    // Each name is followed by its id, so the arguments must stay in pairs. By printf rules %08x
    // keeps the leading zero, 0x03020011 giving 03020011, and %f writes six decimals, here
    // 1234.567800.
    benchmark::DoNotOptimize(FormatBounded(
        buffer, sizeof buffer,
        "Mover '%s' (0x%08x) of '%s' (0x%08x) is lost at part '%s' (0x%08x) - %f mm. Please perform a new detection.",
        "Mover 17", 0x03020011u, "Track 1", 0x03010001u, "Part 2", 0x03030002u, position));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StringsHexAndFloat);

void BM_ThreeFloats(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    // The values differ widely in size: with six decimals -0.000125 just keeps its last digit,
    // while 3e12 needs 13 digits before the point.
    benchmark::DoNotOptimize(
        FormatBounded(buffer, sizeof buffer, "DEBUG-MSG: '%s', '%f', '%f', '%f'", "Servo", -0.000125, 98765.4321, 3e12));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ThreeFloats);

void BM_General(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    // The `*` takes its precision from the int 8 ahead of the value, so by printf rules pi comes
    // out as 3.1415927. The plain %g use six significant digits and both switch to exponents:
    // 1e-07 and 1.23457e+08.
    benchmark::DoNotOptimize(FormatBounded(buffer, sizeof buffer, "%.*g %g %g", 8, 3.14159265358979, 1e-7, 123456789.0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_General);

void BM_DateTimeText(benchmark::State& state) {
  char buffer[32];
  // In units of 100 ns since 1601 this is 2024-01-17 21:20:00.1234567 UTC, so all seven digits of
  // the second's fraction are non-zero.
  int64_t ticks = 133500000001234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QbIoKyr::DateTime::Format100Ns1601(ticks, buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DateTimeText);

}  // namespace
