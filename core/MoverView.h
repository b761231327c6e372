// The processing core's view of a mover object.
//
// The mover classes of the track model implement it; the object registry
// lists movers by it, and the mover table, the processing unit and the
// module's mover list reach a mover only through it. Slot order is
// declaration order; no virtual destructor (movers are runtime objects and
// end through their own object interface).
#pragma once

#include <cstdint>

namespace QbIoKyr {

struct MoverHandle;

struct MoverView {
  virtual uint32_t GetObjectId() = 0;      // 0
  // The row's column once the row is bound, the mover's settings before.
  virtual uint32_t GetTaskObjectId() = 0;  // 1
  // Called once per start-up by the mover table: the mover copies its
  // settings into the row, keeps the handle and from then on lives in the row.
  virtual void BindRow(MoverHandle* handle) = 0;  // 2
  // Character code of the id the mover-ID detection found, 0 for none.
  virtual uint32_t GetDetectedId() = 0;    // 3
  // ActPosition of the row's ServolinInput: the key by which a module keeps
  // the movers over it in order.
  virtual double GetActPosition() = 0;     // 4
};

}  // namespace QbIoKyr
