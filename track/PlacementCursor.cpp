/*
 * Walks the part list once, keeping the position relative to the current part and subtracting each
 * part's length when passing its end.
 */
#include "track/PlacementCursor.h"

#include "core/NoiseRecord.h"
#include "track/Part.h"

namespace QbIoKyr {

double PlacementCursor::LengthOf(PartInterface* part) {
  // A null or foreign part counts as length 0, so the loop in Next passes over it.
  auto* own = dynamic_cast<Core::Part*>(part);
  return own ? own->GetLength() : 0.0;
}

PlacementPosition PlacementCursor::RunOut() {
  done_ = 1;
  return {};
}

PlacementPosition PlacementCursor::Here() const {
  return {position_, currentPart_ ? currentPart_->GetPartId() : 0u};
}

PlacementPosition PlacementCursor::Next() {
  if (done_ || !noise_) return RunOut();
  bool first = false;
  if (!currentPart_) {
    if (partIndex_ >= parts_->Size()) return RunOut();
    currentPart_ = (*parts_)[partIndex_];
    position_ = noise_->SampleStart();
    first = true;
  } else {
    position_ += noise_->SampleSpacing();
  }
  const double length = CurrentLength();
  if (length > position_) return Here();
  if (position_ == length) return first ? Here() : RunOut();
  // With parts of length 100 and 50, position 120 becomes 20 on the second part.
  do {
    position_ -= CurrentLength();
    ++partIndex_;
    if (partIndex_ >= parts_->Size()) return RunOut();
    currentPart_ = (*parts_)[partIndex_];
  } while (position_ > CurrentLength());
  return Here();
}

}  // namespace QbIoKyr
