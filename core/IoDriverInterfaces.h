// The I/O driver's registration interface.
//
// Modules and movers whose configured parent is the I/O driver register
// through it; the driver hands modules on to its default part and movers to
// its processing unit. Several slots carry no behaviour of their own but keep
// their place, because modules and movers call RegisterModule and the others
// by slot. Declaration order is slot order; no virtual destructor.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

struct IMover;
struct IModuleHandle;

inline constexpr QbGuid IID_IoDriverRegistration = QbMakeGuid("{7B7E1B4E-8863-4417-860F-E0CE46644860}");

struct IoDriverRegistration : IBaseInterface {
  virtual QbResult Reserved3() = 0;                                            // 3: null pointer result
  virtual QbResult Reserved4(void* first, void* second, void* third) = 0;     // 4: checks its third argument
  virtual QbResult Reserved5() = 0;                                            // 5
  virtual QbResult GetRegisteredEntry(uint32_t index, IBaseInterface** out) = 0;  // 6
  virtual QbResult Reserved7() = 0;                                            // 7
  virtual QbResult Reserved8() = 0;                                            // 8
  virtual QbResult RegisterMover(IMover* mover) = 0;                           // 9
  virtual QbResult RegisterModule(IModuleHandle* module) = 0;                  // 10
  virtual QbResult UnregisterMover(IMover* mover) = 0;                         // 11
  virtual QbResult UnregisterModule(IModuleHandle* module) = 0;                // 12
  virtual QbResult Reserved13() = 0;                                           // 13
  virtual QbResult Reserved14() = 0;                                           // 14
  virtual QbResult Reserved15() = 0;                                           // 15
  // The driver object's own OP lock.
  virtual QbResult TryLockOp() = 0;                                            // 16
  virtual QbResult UnlockOp() = 0;                                             // 17
  virtual QbResult Reserved18() = 0;                                           // 18
  virtual QbResult Reserved19() = 0;                                           // 19
  virtual QbResult Reserved20() = 0;                                           // 20
};

}  // namespace QbIoKyr
