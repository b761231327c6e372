// The setpoint exchange of 100 movers: one setpoint write and one
// actual-value read per mover, as the motion-control object does every
// cycle (budget 1 % of the 250 µs cycle, 2.5 µs), and the intake of the
// group cycle over 100 movers (budget 3 %, 7.5 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <new>
#include <vector>

#include "movercontrol/SetpointExchange.h"
#include "movercontrol/SetpointIntake.h"

namespace {

using namespace QbIoKyr::MoverControllerCore;

constexpr int kMovers = 100;
constexpr uint32_t kCycleNs = 250000;

struct Movers {
  Movers() : storage(new unsigned char[sizeof(ControllerMoverState) * kMovers + 64]) {
    // Rounds the buffer's address up to a multiple of 64: one ending in 0x10 moves on to the next
    // ending in 0x40. That skips at most 63 bytes, which the 64 spare ones in the allocation
    // cover, so the last state still fits.
    auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(storage.get()) + 63) & ~uintptr_t(63));
    for (int i = 0; i < kMovers; ++i) {
      states.push_back(ConstructMoverState(base + i * sizeof(ControllerMoverState)));
      records.push_back(std::make_unique<MoverControlRecord>());
      records.back()->Input.ActPartObjectId = 0x05000001;
      records.back()->Input.ActPartLength = 1000.0;
    }
  }
  ~Movers() {
    // The states are built inside a raw byte buffer, and freeing that runs no destructors, so each
    // is ended by hand here, while storage still exists.
    for (ControllerMoverState* s : states) s->~ControllerMoverState();
  }
  std::unique_ptr<unsigned char[]> storage;
  std::vector<ControllerMoverState*> states;
  std::vector<std::unique_ptr<MoverControlRecord>> records;
};

void BM_WriteAndReadOf100Movers(benchmark::State& bench) {
  Movers m;
  DriveSetpoint setpoint{};
  setpoint.ControlWord = 0x0F;
  setpoint.Velocity = 400.0;
  DriveActualValues actual{};
  uint32_t t = 0;
  for (auto _ : bench) {
    // In 32 bits the time wraps after about 17,180 passes (2^32 / 250000); write and read get the
    // same value.
    t += kCycleNs;
    // 0.1 per 250 µs is 400 per second, so position and the velocity set above agree.
    setpoint.Position += 0.1;
    for (int i = 0; i < kMovers; ++i) {
      PushDriveSetpoint(*m.states[i], t, setpoint);
      ReadDriveActualValues(*m.states[i], t, actual);
    }
    benchmark::DoNotOptimize(actual);
  }
}
BENCHMARK(BM_WriteAndReadOf100Movers);

void BM_TakeSetpointOf100Movers(benchmark::State& bench) {
  Movers m;
  const GeneralParameterRecord general = InitialGeneralRecord();
  DriveSetpoint setpoint{};
  setpoint.ControlWord = 0x0F;
  setpoint.Velocity = 400.0;
  setpoint.Acceleration = 100.0;
  uint64_t t = 0;
  // Two samples one cycle apart, at 0 and 250000 ns, are all the timed loop has to work from; it
  // pushes none itself.
  for (int i = 0; i < kMovers; ++i) {
    PushDriveSetpoint(*m.states[i], 0, setpoint);
    PushDriveSetpoint(*m.states[i], kCycleNs, setpoint);
  }
  for (auto _ : bench) {
    t += kCycleNs / 4;  // within twice the sample period: extrapolated
    // After the first climb from 62500, t repeats five values, 250000 to 500000 in steps of 62500,
    // so it never runs further from the last sample than one cycle.
    if (t > 2 * kCycleNs) t = kCycleNs;
    for (int i = 0; i < kMovers; ++i)
      TakeSetpoint(*m.states[i], t, *m.records[i], general, IntakeMoverValues{200.0, 300.0});
    benchmark::DoNotOptimize(m.records[0]->TargetPosition);
  }
}
BENCHMARK(BM_TakeSetpointOf100Movers);

}  // namespace
