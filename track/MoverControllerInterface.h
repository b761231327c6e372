// What a mover needs of its controller: the interface it looks the
// controller up by (IMoverController) and the controller's view that it
// attaches itself to and reads the controller's event code from.
//
// Both are declared here, below the controller core, because the mover
// binds its controller in its own INIT->PREOP; the controller core
// includes this header and implements them.
//
// Declaration order is slot order (slot 0 first); no virtual destructor.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

struct IMover;

inline constexpr QbGuid IID_IMoverController = QbMakeGuid("{13108319-6D03-42B7-888F-1974A20A99B3}");

// The controller as a mover sees it.
struct MoverControllerInterface {
  // The mover attaches itself with its own IMover; the value is 0 from a
  // mover. A failure is the controller's to report: it does not stop the
  // mover's transition.
  virtual QbResult AttachMover(IMover* mover, uint32_t value) = 0;  // 0
  // The event code of the mover's control record while the controller is
  // in OP, else 0.
  virtual uint16_t GetEventCode() = 0;                             // 1
  // The position error of the mover's control record (mm), 0 without one;
  // read from the newer generation's mover system in its cycle.
  virtual double GetPositionError() = 0;                           // 2
};

// What a mover looks its configured controller up by. GetObject hands out
// the controller's view without adding a reference.
struct IMoverController : IBaseInterface {
  virtual QbResult GetObject(MoverControllerInterface** out) = 0;  // 3
};

}  // namespace QbIoKyr
