// The base-unit cycle's geometry and status as functions over plain values:
// which neighbour module gets a unit's second request, the unit's window on
// the track, and its status word. The cycle feeds them from the mover's row,
// the modules' antenna records and process data; nothing here reads an
// object. Positions in mm.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// Where a unit's request B goes.
enum class LypNeighbour : uint8_t { None, Previous, Next };

// In the first half (p <= 125.0) the previous LYP module when p - reach < 0;
// in the second half the next one when p + reach is beyond the module's
// length; a missing module takes nothing.
LypNeighbour ChooseNeighbourQueue(float position_mm, float reach_mm, float moduleLength_mm, bool hasPrevious,
                                  bool hasNext);

// The antennas of the module under the unit and of its LYP neighbours, as
// track positions (the cycle converts them with the topology).
struct LypWindowInputs {
  double position_mm;          // the unit on the module under it
  double firstStart_mm;        // the module's first antenna, on the module
  double firstEnd_mm;
  double firstStartOnTrack;    // the same two ends on the track
  double secondEndOnTrack;     // end of the module's second antenna on the track
  bool hasPrevious;
  double previousSecondStartOnTrack;  // start of the previous LYP module's second antenna
  bool hasNext;
  double nextFirstEndOnTrack;         // end of the next LYP module's first antenna
  bool addressUnset;                  // node address 255
};

struct LypWindow {
  double start;
  double end;
};

// In the first antenna: from the previous module's second antenna (or the
// own first one, 125 mm earlier while the address is unset) to the end of
// the own second antenna; else from the own first antenna to the end of the
// next module's first antenna (or the own second one, 125 mm later while
// the address is unset).
LypWindow ComputeWindow(const LypWindowInputs& in);

struct LypStatusInputs {
  uint32_t modulesPresent;     // of the three: under the mover, previous, next
  bool allPresentLypReady;     // every present one a LYP module with "LypStatus" bit 0
  bool anyAntennaCurrent;      // a LYP module among them with "LypControl" bit 0 or 2
  bool positionValid;
  bool addressSet;             // node address not 255
  uint32_t nearbyCount;
};

// Bits 0, 1, 2, 3, 5 and 10 from the inputs; every other bit as it was.
uint16_t UpdateStatusWord(uint16_t word, const LypStatusInputs& in);

}  // namespace QbIoKyr
