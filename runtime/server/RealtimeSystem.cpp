/*
 * Answers the real-time interfaces of one runtime object: time, waiting, lock hooks and task
 * barriers. Lock hooks, the extension and the barriers are separate members that QueryInterface
 * hands out. Time comes from a task clock when one is set and from the operating system otherwise,
 * and GetTimeStamp and ShortWait make that choice the same way so that a wait shows up in the time
 * stamps.
 */
#include "server/RealtimeSystem.h"

#include <cstring>

#include "qb/QbOsSys.h"

namespace qbstandin {

namespace {
// Shared by all instances in the process, because the hooks are plain functions that ignore their
// argument. Relaxed order is enough for counters that guard no other data.
std::atomic<uint64_t> g_hookAcquires{0};
std::atomic<uint64_t> g_hookReleases{0};
void CountingAcquire(void*) { g_hookAcquires.fetch_add(1, std::memory_order_relaxed); }
uint32_t CountingRelease(void*) {
  g_hookReleases.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
}  // namespace

RealtimeSystem::RealtimeSystem(const TaskTable& tasks)
    : RuntimeObjectBase(QB_OID_REALTIME_SYSTEM, "RealtimeSystem"), barriers_(static_cast<IComponentObject&>(*this), tasks) {}

QbResult RealtimeSystem::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer<IComponentObject>(this, out);
  if (iid == IID_IRealtimeSystem) return Answer<IRealtimeSystem>(this, out);
  if (iid == IID_IRealtimeLockProvider) return Answer<IRealtimeLockProvider>(&lockProvider_, out);
  if (iid == IID_IRealtimeSystemExt) return Answer<IRealtimeSystemExt>(&extension_, out);
  if (iid == IID_ITaskBarrierService) return Answer<ITaskBarrierService>(&barriers_, out);
  // The exception-report interface and the barrier extension are not
  // offered: callers must cope.
  return QB_E_NOINTERFACE;
}


QbResult RealtimeSystem::QueryRuntimeFlag(uint32_t* value) {
  if (!value) return QB_E_POINTER;
  *value = runtimeFlag;
  return QB_OK;
}
QbResult RealtimeSystem::GetSystemTime(uint64_t* ticks) {
  if (!ticks) return QB_E_POINTER;
  OsQuerySystemTime(ticks);
  return QB_OK;
}
QbResult RealtimeSystem::GetCount(uint64_t* count) {
  if (!count) return QB_E_POINTER;
  *count = count_.load(std::memory_order_acquire);
  return QB_OK;
}
QbResult RealtimeSystem::GetTimeStamp(int64_t* ticks) {
  if (!ticks) return QB_E_POINTER;
  // Loaded once into a local, so the test and the call use the same clock even if it is exchanged
  // in between.
  TaskClock* clock = clock_.load(std::memory_order_acquire);
  *ticks = clock ? clock->Now() : static_cast<int64_t>(OsQueryTickCount100Ns());
  return QB_OK;
}
// With a virtual clock nothing else moves time on, so the wait does.
QbResult RealtimeSystem::ShortWait(uint32_t ticks) {
  if (TaskClock* clock = clock_.load(std::memory_order_acquire)) {
    clock->Advance(ticks);
    return QB_OK;
  }
  // Spins without giving up the thread. Ticks are 100 ns each, so 10000 of them wait about 1 ms.
  const uint64_t end = OsQueryTickCount100Ns() + ticks;
  while (OsQueryTickCount100Ns() < end) {
  }
  return QB_OK;
}
// The answer depends on whether the caller runs inside a task, not on any state of this object.
QbResult RealtimeSystem::IsRealtimeContext(uint32_t* inRealtime) {
  if (!inRealtime) return QB_E_POINTER;
  *inRealtime = TaskObject::Current() != nullptr ? 1u : 0u;
  return QB_OK;
}

uint64_t RealtimeSystem::LockHookAcquires() { return g_hookAcquires.load(); }
uint64_t RealtimeSystem::LockHookReleases() { return g_hookReleases.load(); }

QbResult RealtimeSystem::LockProvider::GetLockHooks(QbLockHookAcquire* acquire,
                                                    QbLockHookRelease* release) {
  // Both hooks are given or neither. Without counting hooks the call still succeeds with null
  // pointers, so callers must test the pointers and not just the result.
  if (!acquire || !release) return QB_E_POINTER;
  *acquire = owner()->countingHooks_ ? CountingAcquire : nullptr;
  *release = owner()->countingHooks_ ? CountingRelease : nullptr;
  return QB_OK;
}

QbResult RealtimeSystem::Extension::GetVersion(uint32_t* version) {
  if (!version) return QB_E_POINTER;
  *version = 1;
  return QB_OK;
}

}  // namespace qbstandin
