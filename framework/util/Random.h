// Small linear congruential generator (state x 214013 + 2531011, 15 bits of
// output). With the fixed flag set every Reseed restarts the sequence from
// the stored seed, so a run can be repeated; otherwise each Reseed draws a
// new seed from the tick count, offset so that generators made in the same
// tick still diverge.
//
// Draws may come from several threads at once: each one advances the state
// word by an atomic compare-exchange, so every draw takes one step of the
// sequence and none is lost or doubled. Reseed stores the word atomically;
// the other fields belong to the configuration context.
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct Random {
  static constexpr uint32_t kSeedOffsetStep = 98712;

  // Seeded from the low 32 bits of the 100-ns tick count.
  Random();

  void Reseed();
  // 0..32767.
  uint16_t Next15();
  // lo + r x (hi - lo) / 32767 for the next 15-bit r: both ends can occur.
  double NextInRange(double lo, double hi);

  // The layout is read and written as a parameter record: four u32 in order.
  uint32_t fixed;
  uint32_t state;  // changed only atomically once the generator is shared
  uint32_t seed;
  uint32_t offset;

 private:
  uint16_t Step();
};

static_assert(sizeof(Random) == 16);
static_assert(alignof(Random) >= alignof(uint32_t));

}  // namespace QbIoKyr
