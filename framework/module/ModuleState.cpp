#include "framework/module/ModuleState.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace QbIoKyr {

namespace {

// Written once at load (the loader's thread) and read from any task
// afterwards; relaxed atomics keep those reads defined without costing
// anything in the cycle.
constinit std::atomic<uint32_t> g_kernelModeFlag{0};

// The pair is set at attach and cleared at the last detach, both in the
// configuration context while no task runs framework locks; each pointer is
// still published atomically so a reader never sees a torn value.
constinit std::atomic<QbLockHookAcquire> g_lockAcquire{nullptr};
constinit std::atomic<QbLockHookRelease> g_lockRelease{nullptr};

constinit MathConstants g_mathConstants{};
constinit FloatConstants g_floatConstants{};

}  // namespace

uint32_t ReadCodePrivilegeLevel() {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t selector = 0;
  asm volatile("mov %%cs, %0" : "=r"(selector));
  return selector & 3u;
#else
  // No segment selectors: such a build only ever runs as a user process.
  return 3;
#endif
}

void InitialiseKernelModeFlag() {
  g_kernelModeFlag.store(ReadCodePrivilegeLevel() < 3 ? 1u : 0u, std::memory_order_relaxed);
}

uint32_t KernelModeFlag() { return g_kernelModeFlag.load(std::memory_order_relaxed); }

RuntimeLockHooks CurrentRuntimeLockHooks() {
  return RuntimeLockHooks{g_lockAcquire.load(std::memory_order_acquire),
                          g_lockRelease.load(std::memory_order_acquire)};
}

bool HasRuntimeLockHooks() {
  const RuntimeLockHooks hooks = CurrentRuntimeLockHooks();
  return hooks.acquire != nullptr && hooks.release != nullptr;
}

void SetRuntimeLockHooks(QbLockHookAcquire acquire, QbLockHookRelease release) {
  // Only a complete pair is usable: a lock must not take the hook on one
  // side and its own spin lock on the other.
  if (!acquire || !release) {
    ClearRuntimeLockHooks();
    return;
  }
  g_lockAcquire.store(acquire, std::memory_order_release);
  g_lockRelease.store(release, std::memory_order_release);
}

void ClearRuntimeLockHooks() {
  g_lockAcquire.store(nullptr, std::memory_order_release);
  g_lockRelease.store(nullptr, std::memory_order_release);
}

void InitialiseMathConstants() {
  const double pi = std::acos(-1.0);
  g_mathConstants = MathConstants{pi, 2.0 * pi, pi / 2.0, 180.0 / pi, pi / 180.0};
}

void InitialiseFloatConstants() {
  g_floatConstants =
      FloatConstants{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()};
}

const MathConstants& ModuleMathConstants() { return g_mathConstants; }
const FloatConstants& ModuleFloatConstants() { return g_floatConstants; }

}  // namespace QbIoKyr
