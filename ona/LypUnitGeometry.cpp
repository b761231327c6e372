/*
 * Decides from plain numbers which neighbour module shares a unit's request, which stretch of
 * track the unit's window covers and which status bits it shows.
 */
#include "ona/LypUnitGeometry.h"

namespace QbIoKyr {

namespace {
constexpr double kHalfModule_mm = 125.0;
constexpr double kUnsetWidening_mm = 125.0;
}  // namespace

LypNeighbour ChooseNeighbourQueue(float p, float reach, float length, bool hasPrevious, bool hasNext) {
  // Exactly 125.0 still belongs to the first half, and touching the edge is not enough: at p = 40
  // a reach of 40 picks no neighbour, a reach of 50 the previous one.
  if (p <= kHalfModule_mm) return hasPrevious && p - reach < 0.0f ? LypNeighbour::Previous : LypNeighbour::None;
  return hasNext && p + reach > length ? LypNeighbour::Next : LypNeighbour::None;
}

LypWindow ComputeWindow(const LypWindowInputs& in) {
  const double widening = in.addressUnset ? kUnsetWidening_mm : 0.0;
  if (in.position_mm >= in.firstStart_mm && in.position_mm < in.firstEnd_mm) {
    const double start = in.hasPrevious ? in.previousSecondStartOnTrack : in.firstStartOnTrack - widening;
    return {start, in.secondEndOnTrack};
  }
  const double end = in.hasNext ? in.nextFirstEndOnTrack : in.secondEndOnTrack + widening;
  return {in.firstStartOnTrack, end};
}

uint16_t UpdateStatusWord(uint16_t word, const LypStatusInputs& in) {
  constexpr uint16_t kNamed = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0020 | 0x0400;
  const bool ready = in.modulesPresent > 0 && in.allPresentLypReady;
  const bool crowded = in.nearbyCount > 1;
  uint16_t bits = 0;
  if (ready) bits |= 0x0001;
  if (in.anyAntennaCurrent) bits |= 0x0002;
  if (in.positionValid) bits |= 0x0004;
  if (ready && in.anyAntennaCurrent && in.positionValid && !crowded) bits |= 0x0008;
  if (in.addressSet) bits |= 0x0020;
  if (crowded) bits |= 0x0400;
  // Clearing the named bits first lets a condition that no longer holds drop its bit.
  return static_cast<uint16_t>((word & ~kNamed) | bits);
}

}  // namespace QbIoKyr
