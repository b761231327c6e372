// The calendar conversions on counts and calendars from every part of their
// range: the cost must not grow with the year (or the month number) a value
// lands in.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "framework/text/DateTime.h"

namespace {

using namespace QbIoKyr;

// Ticks of 2024, of the year 20000 and of the last representable year.
constexpr uint64_t kTicks[] = {133485408000000000ull, 5805000000000000000ull, 18446744073709551615ull};

void BM_TicksToCalendar(benchmark::State& state) {
  const uint64_t ticks = kTicks[state.range(0)];
  CalendarTime calendar{};
  for (auto _ : state) {
    DateTime::TicksToCalendar(ticks, calendar);
    benchmark::DoNotOptimize(calendar);
  }
}
BENCHMARK(BM_TicksToCalendar)->Arg(0)->Arg(1)->Arg(2);

void BM_CalendarToTicks(benchmark::State& state) {
  const CalendarTime calendars[] = {
      {2024, 6, 0, 15, 12, 0, 0, 0},
      {60000, 6, 0, 15, 12, 0, 0, 0},
      {65535, 65535, 0, 65535, 65535, 65535, 65535, 65535},
  };
  const CalendarTime& calendar = calendars[state.range(0)];
  uint64_t ticks = 0;
  for (auto _ : state) {
    DateTime::CalendarToTicks(calendar, ticks);
    benchmark::DoNotOptimize(ticks);
  }
}
BENCHMARK(BM_CalendarToTicks)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
