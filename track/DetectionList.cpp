#include "track/DetectionList.h"

#include "track/Mover.h"

namespace QbIoKyr {

bool DetectionList::NextInOrder() {
  const uint64_t size = movers_.Size();
  if (next_ >= size) return false;
  previous_ = current_;
  current_ = order_ == kFromFirst ? movers_[next_] : movers_[size - 1 - next_];
  ++next_;
  return true;
}

void DetectionList::ClearCursor() {
  next_ = 0;
  current_ = nullptr;
  previous_ = nullptr;
}

void DetectionList::InsertRange(const SdkVector<Core::MoverBase*>& movers) {
  for (Core::MoverBase* mover : movers) movers_.PushBack(mover);
}

namespace {

Core::MoverBase* AsMover(Core::MoverBase* mover) { return mover; }
Core::MoverBase* AsMover(MoverInterface* view) { return Core::MoverBase::FromCoreView(view); }

// A left rotation by k is k rotations by one place, or count - k the other
// way, whichever is fewer; one rotation walks the range, each exchange
// moving one state a place on. Exchanges keep every state whole.
template <typename Entry>
void Rotate(const SdkVector<Entry*>& movers, uint64_t first, uint64_t count, uint64_t k) {
  if (count < 2 || first + count > movers.Size()) return;
  k %= count;
  const bool left = k <= count - k;
  const uint64_t steps = left ? k : count - k;
  auto exchange = [&](uint64_t i) {
    Core::MoverBase* a = AsMover(movers[i]);
    Core::MoverBase* b = AsMover(movers[i + 1]);
    if (a && b) a->CopyPositionState(*b);
  };
  for (uint64_t step = 0; step < steps; ++step) {
    if (left) {
      for (uint64_t i = first; i + 1 < first + count; ++i) exchange(i);
    } else {
      for (uint64_t i = first + count - 1; i > first; --i) exchange(i - 1);
    }
  }
}

}  // namespace

void DetectionList::RotateStates(SdkVector<Core::MoverBase*>& movers, uint64_t first, uint64_t count, uint64_t k) {
  Rotate(movers, first, count, k);
}

void DetectionList::RotateStates(const SdkVector<MoverInterface*>& movers, uint64_t first, uint64_t count, uint64_t k) {
  Rotate(movers, first, count, k);
}

}  // namespace QbIoKyr
