// The lock around the stores of a LockedPointerArray.
//
// While the runtime supplies its lock hooks, they take the place of the
// array's own lock (in kernel mode with interrupts disabled around them).
// Otherwise the array's lock record is taken: in kernel mode as a spin lock
// with interrupts disabled, so that it also excludes the other processors,
// and in user mode through the runtime's spin-lock functions.
//
// Whatever path Enter took, Leave takes the same one, even should the hooks
// be set or cleared in between.
#pragma once

#include <cstdint>

#include "framework/module/ModuleState.h"
#include "framework/sync/SpinLock.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

struct ArrayLockState {
  QbLockHookRelease hookRelease = nullptr;  // set when the hooks were taken
  uint64_t savedFlags = 0;                  // kernel mode with hooks
};

template <typename Cpu>
ArrayLockState EnterArrayLock(OsSpinLock& lock, bool kernelMode, const RuntimeLockHooks& hooks) {
  ArrayLockState state;
  if (hooks.acquire && hooks.release) {
    if (kernelMode) state.savedFlags = Cpu::SaveFlagsAndDisable();
    hooks.acquire(nullptr);
    state.hookRelease = hooks.release;
  } else if (kernelMode) {
    KernelLock::Acquire<Cpu>(lock);
  } else {
    OsAcquireSpinLockEx(&lock, false);
  }
  return state;
}

template <typename Cpu>
void LeaveArrayLock(OsSpinLock& lock, bool kernelMode, const ArrayLockState& state) {
  if (state.hookRelease) {
    // A nonzero answer: the hook has put the interrupt state right itself.
    const uint32_t handled = state.hookRelease(nullptr);
    if (handled == 0 && kernelMode) Cpu::RestoreFlags(state.savedFlags);
  } else if (kernelMode) {
    KernelLock::Release<Cpu>(lock);
  } else {
    OsReleaseSpinLockEx(&lock, false);
  }
}

}  // namespace QbIoKyr
