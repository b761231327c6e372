// Hands out the positions at which mover placement puts the movers when the
// modules cannot report them (operating modes 1 and 2): the first at the
// record's start position on the first part, every further one a spacing
// behind the one before, running on from one part's end onto the next part.
//
// The noise record decides the start and the spacings (and their noise) and
// its generator is drawn from for them. The cursor allocates nothing and
// keeps only references; it lives for one placement pass.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class NoiseRecord;

// A position on a part; part id 0 (no part) once the cursor has run out.
struct PlacementPosition {
  double position = 0.0;
  uint32_t partId = 0;
};

class PlacementCursor {
 public:
  PlacementCursor(const SdkVector<PartInterface*>& parts, NoiseRecord* noise) : parts_(&parts), noise_(noise) {}

  // The next position. A position that falls exactly on the end of a part
  // ends the cursor unless it is the first one; one beyond the end carries
  // on onto the following parts. Past the last part, and from then on,
  // {0.0, 0}.
  PlacementPosition Next();
  bool Done() const { return done_ != 0; }

  // The length of a registry part, 0 for an entry that is no track part.
  static double LengthOf(PartInterface* part);

 private:
  PlacementPosition RunOut();
  double CurrentLength() const { return LengthOf(currentPart_); }
  PlacementPosition Here() const;

  const SdkVector<PartInterface*>* parts_;
  NoiseRecord* noise_;
  uint64_t partIndex_ = 0;
  PartInterface* currentPart_ = nullptr;
  double position_ = 0.0;
  uint8_t done_ = 0;
};

}  // namespace QbIoKyr
