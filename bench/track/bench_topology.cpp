// The topology's per-mover work on a closed track of many modules: finding
// the module at a track position, converting positions, and a mover's
// position state updated from its reading, as each line does for each of
// its movers every cycle.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "framework/object/ObjectMemory.h"
#include "tests/track/topology/TrackModules.h"

namespace {

using namespace QbIoKyr;
using topologytest::PartBuilder;
using topologytest::PartSpec;

// Parts of 25 modules of 250 mm with a gap of 1 mm and extensions of 5 mm.
struct ClosedTrack {
  explicit ClosedTrack(int modules) {
    topology.ClosedFlag() = 1;
    for (int first = 0; first < modules; first += 25) {
      PartSpec spec{0x05000001u + static_cast<uint32_t>(first), 5.0f, 5.0f, {}};
      for (int m = first; m < modules && m < first + 25; ++m) spec.modules.push_back({250.0, 1.0});
      topology.AddPart(parts.Make(spec));
    }
  }
  PartBuilder parts;
  TrackTopology topology;
};

void BM_ModuleIndexAt(benchmark::State& state) {
  ClosedTrack track(static_cast<int>(state.range(0)));
  const double length = track.topology.Length();
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(track.topology.ModuleIndexAt(t));
    t += 37.3;
    if (t > length) t -= length;
  }
}
BENCHMARK(BM_ModuleIndexAt)->Arg(25)->Arg(250)->Arg(2500);

void BM_TrackToModuleAndBack(benchmark::State& state) {
  ClosedTrack track(static_cast<int>(state.range(0)));
  const uint32_t n = track.topology.ModuleCount();
  uint32_t i = 0;
  double t = 1.0;
  for (auto _ : state) {
    const double p = track.topology.TrackToModulePosition(i, t);
    benchmark::DoNotOptimize(track.topology.ModuleToTrackPosition(i, p));
    i = i + 1 == n ? 0 : i + 1;
    t += 251.0;
  }
}
BENCHMARK(BM_TrackToModuleAndBack)->Arg(250);

// A mover running along the track: most updates stay on the module, some
// step onto the next one.
void BM_UpdateFromModulePosition(benchmark::State& state) {
  ClosedTrack track(static_cast<int>(state.range(0)));
  TrackTopology& topology = track.topology;
  MoverPositionState mover;
  mover.valid = 1;
  double p = 0.0;
  for (auto _ : state) {
    p += 0.5;
    if (p > 255.0) {
      mover.neighbourModuleIndex = topology.NextModuleIndex(mover.currentModuleIndex);
      mover.neighbour.position = p - 251.0;
    }
    topology.UpdateFromModulePosition(&mover, p);
    if (mover.currentModuleIndex == mover.neighbourModuleIndex && p > 255.0) p = mover.current.position;
    mover.valid = 1;
    benchmark::DoNotOptimize(mover.trackPosition);
  }
}
BENCHMARK(BM_UpdateFromModulePosition)->Arg(250);

}  // namespace
