#include "framework/util/Random.h"

#include <atomic>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

// One generator is drawn from by every processing line at once: each step
// replaces the state word by compare-exchange, so concurrent draws each get
// a step of their own and one line alone sees the plain sequence.
std::atomic_ref<uint32_t> StateWord(uint32_t& state) { return std::atomic_ref<uint32_t>(state); }

}  // namespace

Random::Random() : fixed(0), state(0), seed(0), offset(0) {
  seed = state = static_cast<uint32_t>(OsQueryTickCount100Ns());
  offset = kSeedOffsetStep;
}

void Random::Reseed() {
  if (fixed != 0) {
    StateWord(state).store(seed, std::memory_order_relaxed);
    return;
  }
  seed = static_cast<uint32_t>(OsQueryTickCount100Ns()) + offset;
  StateWord(state).store(seed, std::memory_order_relaxed);
  offset += kSeedOffsetStep;
}

uint16_t Random::Step() {
  std::atomic_ref<uint32_t> word = StateWord(state);
  uint32_t current = word.load(std::memory_order_relaxed);
  uint32_t next = 0;
  do {
    next = current * 214013u + 2531011u;
  } while (!word.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return static_cast<uint16_t>((next >> 16) & 0x7FFF);
}

uint16_t Random::Next15() { return Step(); }

double Random::NextInRange(double lo, double hi) { return Step() * (hi - lo) / 32767.0 + lo; }

}  // namespace QbIoKyr
