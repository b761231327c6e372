// Module-wide state that the module entry and the runtime services set and
// the rest of the framework reads. Every module file carries its own copy
// (the framework is linked statically and its symbols stay hidden), so two
// modules loaded side by side never share any of it.
//
// All of it is constant-initialised: the values are filled in by the static
// initialisers that DllMain(attach) runs, or by the runtime services at Init
// and Attach, never by C++ constructors of global objects.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

// --- Kernel or user mode -------------------------------------------------------

// Privilege level of the running code: the low two bits of the code segment
// selector (3 on a user-mode process).
uint32_t ReadCodePrivilegeLevel();

// Static initialiser: sets the flag from the privilege level, once, at load.
void InitialiseKernelModeFlag();

// Nonzero when the module runs below privilege level 3; selects the
// interrupt-disabling paths of the locks. 0 until the initialiser ran.
uint32_t KernelModeFlag();
inline bool IsKernelMode() { return KernelModeFlag() != 0; }

// --- Runtime lock hooks ----------------------------------------------------------

// The lock and unlock functions that the real-time system hands out at attach.
// While they are set, the framework's locks call them instead of taking
// their spin lock. A release that answers nonzero has dealt with the
// interrupt state itself.
struct RuntimeLockHooks {
  QbLockHookAcquire acquire;
  QbLockHookRelease release;
};

// Both null unless the runtime supplied them (and after the last detach).
RuntimeLockHooks CurrentRuntimeLockHooks();
bool HasRuntimeLockHooks();

// Set by the runtime services' first attach, cleared by the last detach.
void SetRuntimeLockHooks(QbLockHookAcquire acquire, QbLockHookRelease release);
void ClearRuntimeLockHooks();

// --- Services of the runtime system object ----------------------------------------

// The system service in the newest form the runtime offered at the first
// Init ({01000005}, else {01000004}, else {01000002}); null when none is held.
// No reference is added for the caller.
ISystemService2* ModuleSystemService();

// The AMS router's message memory, when the runtime offered it at the first
// Init; null otherwise. No reference is added for the caller.
IAmsMessageMemory* AmsMessageAllocator();

// --- Constants built at load ------------------------------------------------------

struct MathConstants {
  double pi;
  double twoPi;
  double halfPi;
  double degreesPerRadian;
  double radiansPerDegree;
};

struct FloatConstants {
  double positiveInfinity;
  double negativeInfinity;
  double quietNaN;
};

// Static initialisers, run at load.
void InitialiseMathConstants();
void InitialiseFloatConstants();

// All zero until their initialiser ran.
const MathConstants& ModuleMathConstants();
const FloatConstants& ModuleFloatConstants();

}  // namespace QbIoKyr
