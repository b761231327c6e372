// The movers that receive the detections of one pass, handed out one by one
// in the configured order (MoverSortOrder: 1 from the first, any other value
// from the last), and the rotation of the place states of the candidates of
// a closed track.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

struct MoverInterface;

namespace Core {
class MoverBase;
}  // namespace Core

class DetectionList {
 public:
  static constexpr uint32_t kFromFirst = 1;

  void SetOrder(uint32_t order) { order_ = order; }
  uint32_t Order() const { return order_; }
  void Reserve(uint64_t capacity) { movers_.Reserve(capacity); }
  void Clear() { movers_.Clear(); }
  uint64_t Size() const { return movers_.Size(); }
  Core::MoverBase* At(uint64_t index) const { return index < movers_.Size() ? movers_[index] : nullptr; }

  // False once every mover was handed out; otherwise the next one becomes
  // the current mover (the one before it the previous).
  bool NextInOrder();
  void ClearCursor();
  void PushBack(Core::MoverBase* mover) { movers_.PushBack(mover); }
  void InsertRange(const SdkVector<Core::MoverBase*>& movers);
  Core::MoverBase* Current() const { return current_; }
  Core::MoverBase* Previous() const { return previous_; }

  // The effect of rotating movers left by k places, carried out by
  // exchanging position states so that each mover keeps its object: with
  // k = size - 1 the first mover receives the state of the last and every
  // other one the state of the one before it.
  static void RotateStates(SdkVector<Core::MoverBase*>& movers, uint64_t first, uint64_t count, uint64_t k);
  // The same over a track's detection candidates (the movers' core views).
  static void RotateStates(const SdkVector<MoverInterface*>& movers, uint64_t first, uint64_t count, uint64_t k);

 private:
  SdkVector<Core::MoverBase*> movers_;
  uint32_t order_ = kFromFirst;
  uint64_t next_ = 0;
  Core::MoverBase* current_ = nullptr;
  Core::MoverBase* previous_ = nullptr;
};

}  // namespace QbIoKyr
