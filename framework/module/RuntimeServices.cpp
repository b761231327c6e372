/*
 * Keeps two independent sets of interface pointers in module-wide atomic slots, each guarded by
 * its own use count. The first Acquire or Attach fills its set, and the call that takes the count
 * from 1 to 0 empties it; calls in between only move the count. Each filled slot owns one
 * reference, while the accessors hand out the bare pointer. Lock hooks are not kept here but
 * passed on to the module state, where the locks read them.
 */
#include "framework/module/RuntimeServices.h"

#include <atomic>

#include "framework/module/ModuleState.h"

namespace QbIoKyr {

namespace {

constinit std::atomic<uint32_t> g_acquireCount{0};
constinit std::atomic<uint32_t> g_attachCount{0};

// Taken by the first acquire.
constinit std::atomic<IObjectServer*> g_server{nullptr};
constinit std::atomic<IRuntimeSystem*> g_runtimeSystem{nullptr};
constinit std::atomic<ISystemService2*> g_systemService{nullptr};
constinit std::atomic<IAmsMessageMemory*> g_messageMemory{nullptr};

// Taken by the first attach.
constinit std::atomic<IRealtimeSystemExt*> g_realtimeExt{nullptr};
constinit std::atomic<IBaseInterface*> g_realtimeBase{nullptr};
constinit std::atomic<IExceptionReport*> g_exceptionReport{nullptr};

// Empties the slot before releasing, so later readers get null and a repeated call finds nothing
// to release twice.
template <typename T>
void ReleaseHeld(std::atomic<T*>& slot) {
  if (T* held = slot.exchange(nullptr, std::memory_order_acq_rel)) held->Release();
}

// The answer carries the reference that QueryInterface added, so the caller must store or release
// it. The cast from void* adjusts nothing: iid must name an interface whose pointer is usable as
// T.
template <typename T>
T* Ask(IBaseInterface* of, const QbGuid& iid) {
  void* out = nullptr;
  if (!of || QbFailed(of->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

ISystemService2* NewestSystemService(IRuntimeSystem* runtimeSystem) {
  // Newest first, and the first hit wins. All three ids are used through the ISystemService2 type,
  // so the newer forms must keep its method layout.
  for (const QbGuid& iid : {IID_ISystemService5, IID_ISystemService4, IID_ISystemService2})
    if (auto* service = Ask<ISystemService2>(runtimeSystem, iid)) return service;
  return nullptr;
}

// Runs in reverse order of taking, the server last. Empty slots are skipped, so it also serves an
// acquire that stopped halfway.
void DropAcquired() {
  ReleaseHeld(g_messageMemory);
  ReleaseHeld(g_systemService);
  ReleaseHeld(g_runtimeSystem);
  ReleaseHeld(g_server);
}

}  // namespace

ISystemService2* ModuleSystemService() { return g_systemService.load(std::memory_order_acquire); }
IAmsMessageMemory* AmsMessageAllocator() { return g_messageMemory.load(std::memory_order_acquire); }

QbResult RuntimeServices::Acquire(IObjectServer* server) {
  // fetch_add answers the count before the increment, so only the first caller sees 0 and goes on.
  if (g_acquireCount.fetch_add(1, std::memory_order_acq_rel) != 0) return QB_S_IGNORED;
  g_server.store(Ask<IObjectServer>(server, IID_IObjectServer), std::memory_order_release);
  IRuntimeSystem* runtimeSystem = nullptr;
  if (IObjectServer* held = g_server.load(std::memory_order_acquire)) {
    void* out = nullptr;
    if (QbSucceeded(held->GetObjectInterface(QB_OID_RUNTIME_SYSTEM, IID_IRuntimeSystem, &out)))
      runtimeSystem = static_cast<IRuntimeSystem*>(out);
  }
  g_runtimeSystem.store(runtimeSystem, std::memory_order_release);
  ISystemService2* service = NewestSystemService(runtimeSystem);
  if (!service) {
    DropAcquired();
    // Back to 0, so that the next Acquire tries everything again instead of merely counting.
    g_acquireCount.store(0, std::memory_order_release);
    return QB_DEV_NOIFACE;
  }
  g_systemService.store(service, std::memory_order_release);
  // Message memory is optional: a null here does not fail the acquire.
  g_messageMemory.store(Ask<IAmsMessageMemory>(runtimeSystem, IID_IAmsMessageMemory),
                        std::memory_order_release);
  return QB_OK;
}

QbResult RuntimeServices::Release(Cleanup cleanup) {
  // A failed acquire left the count at 0; its Shutdown must not wrap it.
  uint32_t count = g_acquireCount.load(std::memory_order_acquire);
  do {
    if (count == 0) return QB_S_IGNORED;
  } while (!g_acquireCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  // count still holds the value before the decrement: 2 means one user remains, 1 means this was
  // the last.
  if (count != 1) return QB_S_IGNORED;
  // Runs before the drop, so cleanup can still use the system service and message memory.
  if (cleanup) cleanup();
  DropAcquired();
  return QB_OK;
}

QbResult RuntimeServices::Attach(IRealtimeSystem* realtime) {
  // Tested before counting, so a refused attach needs no matching Detach.
  if (!realtime) return QB_E_POINTER;
  if (g_attachCount.fetch_add(1, std::memory_order_acq_rel) != 0) return QB_S_IGNORED;
  g_realtimeExt.store(Ask<IRealtimeSystemExt>(realtime, IID_IRealtimeSystemExt), std::memory_order_release);
  if (auto* provider = Ask<IRealtimeLockProvider>(realtime, IID_IRealtimeLockProvider)) {
    QbLockHookAcquire acquire = nullptr;
    QbLockHookRelease release = nullptr;
    // Without a lock provider, or when it fails, the hooks stay unset and the locks use their own
    // spin lock.
    if (QbSucceeded(provider->GetLockHooks(&acquire, &release))) SetRuntimeLockHooks(acquire, release);
    provider->Release();
  }
  g_realtimeBase.store(Ask<IBaseInterface>(realtime, IID_IBaseInterface), std::memory_order_release);
  g_exceptionReport.store(Ask<IExceptionReport>(realtime, IID_IExceptionReport), std::memory_order_release);
  return QB_OK;
}

QbResult RuntimeServices::Detach() {
  uint32_t count = g_attachCount.load(std::memory_order_acquire);
  do {
    if (count == 0) return QB_S_IGNORED;
  } while (!g_attachCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count != 1) return QB_S_IGNORED;
  // The hooks go first, so that no lock picks them up anew while the real-time interfaces are
  // being released.
  ClearRuntimeLockHooks();
  ReleaseHeld(g_exceptionReport);
  ReleaseHeld(g_realtimeBase);
  ReleaseHeld(g_realtimeExt);
  return QB_OK;
}

uint32_t RuntimeServices::AcquireCount() { return g_acquireCount.load(std::memory_order_acquire); }
uint32_t RuntimeServices::AttachCount() { return g_attachCount.load(std::memory_order_acquire); }
bool RuntimeServices::HasSystemService() { return ModuleSystemService() != nullptr; }

}  // namespace QbIoKyr
