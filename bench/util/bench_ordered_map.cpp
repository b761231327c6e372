// Look-ups in an id map of the message catalogue's size (175 keys), as the
// loggers do for every report in the cycle.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framework/util/OrderedMap.h"
#include "qb/AllocationCounter.h"

namespace {

using Map = QbIoKyr::OrderedMap<uint32_t, uint64_t>;

// Ids in a few dense ranges, like the numbered messages.
std::vector<uint32_t> CatalogueLikeKeys() {
  // The upper bounds are exclusive: 14 + 61 + 99 + 1 = 175 keys, distinct and ascending. Both
  // benchmarks look them up in this order.
  std::vector<uint32_t> keys;
  for (uint32_t id = 0; id < 14; ++id) keys.push_back(id);
  for (uint32_t id = 5000; id < 5061; ++id) keys.push_back(id);
  for (uint32_t id = 9000; id < 9099; ++id) keys.push_back(id);
  keys.push_back(15000);
  return keys;
}

void BM_OrderedMapFind(benchmark::State& state) {
  const std::vector<uint32_t> keys = CatalogueLikeKeys();
  Map map;
  for (uint32_t key : keys) map.Insert(key).node->value = key * 2;
  // Checks the list and the map separately: a key inserted twice would leave the list at 175 but
  // the map short.
  if (keys.size() != 175 || map.Count() != 175) {
    state.SkipWithError("expected 175 keys");
    return;
  }
  {
    // An untimed pass over hits and one miss; the scope opens after the inserts, so only
    // allocations by the look-ups count.
    qbstandin::AllocationScope scope;
    uint64_t sum = 0;
    for (uint32_t key : keys) sum += map.Find(key).node->value;
    // 4242 lies in the gap between 13 and 5000, so it tests a miss inside the key range.
    sum += map.Find(4242).IsEnd() ? 0 : 1;
    benchmark::DoNotOptimize(sum);
    if (scope.Count() != 0) {
      state.SkipWithError("look-ups allocate");
      return;
    }
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t key : keys) sum += map.Find(key).node->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_OrderedMapFind);

void BM_OrderedMapFindMissing(benchmark::State& state) {
  const std::vector<uint32_t> keys = CatalogueLikeKeys();
  Map map;
  for (uint32_t key : keys) map.Insert(key);
  uint64_t misses = 0;
  for (auto _ : state) {
    // The shifted keys start at 100000, above the largest stored key of 15000, so each look-up
    // misses beyond the upper end of the map.
    for (uint32_t key : keys) misses += map.Find(key + 100000).IsEnd();
    benchmark::DoNotOptimize(misses);
  }
  // Items are single look-ups, 175 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_OrderedMapFindMissing);

}  // namespace
