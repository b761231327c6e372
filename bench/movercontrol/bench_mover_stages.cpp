// The stages of one mover in the group's order (encoder, standstill blend,
// position, velocity, feed-forward, one free filter, extension,
// commutation, output) in position mode without extensions, on a mover that
// holds a small motion. Budget: 0.06 % of the 250 µs cycle (150 ns) per
// mover, so that 100 movers fit the group cycle's share.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tests/movercontrol/stages/StageChain.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

constexpr uint64_t kNs = 250000;
constexpr double kT = 0.00025;

struct Chain : stagetest::StageChain {
  Chain() : StageChain(kNs) {
    record->PartLength = record->LastPartLength = 10000.0;
    record->HalfPartLength = 5000.0;
  }
};

void BM_MoverStages(benchmark::State& bench) {
  Chain c;
  MoverControlRecord& r = *c.record;
  double x = 0.0, v = 0.0;
  uint32_t k = 0;
  for (auto _ : bench) {
    // A slow sine of 1 mm so the loops work and the mass answers.
    const double phase = (k++ & 4095) * (2.0 * 3.141592653589793 / 4096.0);
    r.Input.ActPosition = r.Input.ActTrackPosition = x;
    r.TargetPosition = std::sin(phase);
    r.TargetVelocity = std::cos(phase) * 6.1;
    r.TargetAcceleration = 0.0;
    EncoderStage(c.enc, r, c.encoder);
    StandstillBlend(*c.state, r, c.general);
    PositionStage(c.pos, r, c.position);
    VelocityStage(c.vel, r, c.velocity);
    FeedForwardStage(c.ff, r, c.feedForward);
    FilterStage(c.filterState, r, c.filter);
    FeedForwardExtensionStage(c.ff, r, c.feedForward);
    CommutationStage(c.ff, r, c.feedForward);
    OutputStage(*c.state, r, c.general, OutputMoverValues{10.0, 50.0});
    const double a = r.Output.SetCurrent * 10.0 / 0.5 * 1000.0;
    x += v * kT;
    v += a * kT;
    benchmark::DoNotOptimize(r.Output.SetCurrent);
  }
}
BENCHMARK(BM_MoverStages);

}  // namespace
