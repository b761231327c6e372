// The runtime services a module holds module-wide, counted over all module
// control objects of the module: the system service of the runtime system
// object and its message memory (taken at the first Init, dropped at the
// last Shutdown), and the real-time system's lock hooks and interfaces
// (taken at the first Attach, dropped at the last Detach).
//
// Called from the loader's and the configuration context one at a time; the
// counters are atomic all the same, because the values they guard are read
// from the cyclic tasks.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

class RuntimeServices {
 public:
  using Cleanup = void (*)();

  // The first acquire takes the object server's own interface, the runtime
  // system object's interface and its system service in the newest form
  // offered, and its message memory when it offers one: 0. Without any form
  // of the system service nothing is kept, the count stays 0 and the answer
  // is QB_DEV_NOIFACE. Later acquires only count: 1.
  static QbResult Acquire(IObjectServer* server);

  // The last release runs cleanup (may be null) and drops what the first
  // acquire took: 0. Earlier releases, and a release without a matching
  // acquire, answer 1 and change nothing else.
  static QbResult Release(Cleanup cleanup);

  // The first attach keeps the real-time system's {02000102-...-E002}
  // interface, reads the lock hook pair from its {02000102-...-E000}
  // interface, keeps its base interface and its exception report. Later
  // attaches only count.
  static QbResult Attach(IRealtimeSystem* realtime);

  // The last detach releases what the first attach kept and clears the lock
  // hooks; a detach without attach does nothing.
  static QbResult Detach();

  static uint32_t AcquireCount();
  static uint32_t AttachCount();
  static bool HasSystemService();
};

}  // namespace QbIoKyr
