#include "framework/util/Random.h"

#include "qb/QbOsSys.h"

namespace QbIoKyr {

Random::Random() : fixed(0), state(0), seed(0), offset(0) {
  seed = state = static_cast<uint32_t>(OsQueryTickCount100Ns());
  offset = kSeedOffsetStep;
}

void Random::Reseed() {
  if (fixed != 0) {
    state = seed;
    return;
  }
  seed = state = static_cast<uint32_t>(OsQueryTickCount100Ns()) + offset;
  offset += kSeedOffsetStep;
}

uint16_t Random::Step() {
  state = state * 214013u + 2531011u;
  return static_cast<uint16_t>((state >> 16) & 0x7FFF);
}

uint16_t Random::Next15() { return Step(); }

double Random::NextInRange(double lo, double hi) { return Step() * (hi - lo) / 32767.0 + lo; }

}  // namespace QbIoKyr
