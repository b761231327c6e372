#include "server/RealtimeSystem.h"

#include <cstring>

#include "qb/QbOsSys.h"

namespace qbstandin {

namespace {
std::atomic<uint64_t> g_hookAcquires{0};
std::atomic<uint64_t> g_hookReleases{0};
void CountingAcquire(void*) { g_hookAcquires.fetch_add(1, std::memory_order_relaxed); }
uint32_t CountingRelease(void*) {
  g_hookReleases.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
}  // namespace

QbResult RealtimeSystem::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer<IComponentObject>(this, out);
  if (iid == IID_IRealtimeSystem) return Answer<IRealtimeSystem>(this, out);
  if (iid == IID_IRealtimeLockProvider) return Answer<IRealtimeLockProvider>(&lockProvider_, out);
  if (iid == IID_IRealtimeSystemExt) return Answer<IRealtimeSystemExt>(&extension_, out);
  // The exception-report interface is not offered: callers must cope.
  return QB_E_NOINTERFACE;
}

QbResult RealtimeSystem::GetClassId(QbGuid* out) {
  if (out) *out = QbGuid{};
  return QB_OK;
}
QbResult RealtimeSystem::GetObjectId(uint32_t* out) {
  if (out) *out = QB_OID_REALTIME_SYSTEM;
  return QB_OK;
}
QbResult RealtimeSystem::GetObjectName(char* buffer, uint32_t size) {
  if (buffer && size) {
    std::strncpy(buffer, "RealtimeSystem", size - 1);
    buffer[size - 1] = '\0';
  }
  return QB_OK;
}
QbResult RealtimeSystem::GetObjState(uint32_t* out) {
  if (out) *out = QB_STATE_OP;
  return QB_OK;
}
QbResult RealtimeSystem::GetParentId(uint32_t* out) {
  if (out) *out = 0;
  return QB_OK;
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
  *count = 0;
  return QB_OK;
}
QbResult RealtimeSystem::GetTimeStamp(int64_t* ticks) {
  if (!ticks) return QB_E_POINTER;
  *ticks = static_cast<int64_t>(OsQueryTickCount100Ns());
  return QB_OK;
}
QbResult RealtimeSystem::ShortWait(uint32_t ticks) {
  const uint64_t end = OsQueryTickCount100Ns() + ticks;
  while (OsQueryTickCount100Ns() < end) {
  }
  return QB_OK;
}
bool RealtimeSystem::IsRealtimeContext() { return false; }

uint64_t RealtimeSystem::LockHookAcquires() { return g_hookAcquires.load(); }
uint64_t RealtimeSystem::LockHookReleases() { return g_hookReleases.load(); }

QbResult RealtimeSystem::LockProvider::GetLockHooks(QbLockHookAcquire* acquire,
                                                    QbLockHookRelease* release) {
  if (!acquire || !release) return QB_E_POINTER;
  *acquire = owner->countingHooks_ ? CountingAcquire : nullptr;
  *release = owner->countingHooks_ ? CountingRelease : nullptr;
  return QB_OK;
}

QbResult RealtimeSystem::Extension::GetVersion(uint32_t* version) {
  if (!version) return QB_E_POINTER;
  *version = 1;
  return QB_OK;
}

}  // namespace qbstandin
