// AdsLock: the lock of the server's own tables (request ring, handle table,
// hash pools). While the runtime's lock hooks are set their enter and leave
// replace taking and releasing the lock; otherwise the table's own spin
// lock serves. Held only for a few list operations; nothing allocates or
// blocks under it.
#pragma once

#include "framework/module/ModuleState.h"
#include "framework/sync/SpinLock.h"

namespace QbIoKyr {

class AdsLock {
 public:
  void Init() { lock_.Init(); }
  void Delete() { lock_.Delete(); }
  void Acquire() {
    const RuntimeLockHooks hooks = CurrentRuntimeLockHooks();
    if (hooks.acquire && hooks.release) {
      hooks.acquire(this);
      heldRelease_ = hooks.release;
      return;
    }
    lock_.Acquire();
    heldRelease_ = nullptr;
  }
  void Release() {
    if (QbLockHookRelease release = heldRelease_) {
      heldRelease_ = nullptr;
      release(this);
      return;
    }
    lock_.Release();
  }

 private:
  SpinLock lock_;
  // The leave of the hooks the holder entered with; written only by the holder.
  QbLockHookRelease heldRelease_ = nullptr;
};

class AdsLockScope {
 public:
  explicit AdsLockScope(AdsLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AdsLockScope() { lock_.Release(); }
  AdsLockScope(const AdsLockScope&) = delete;
  AdsLockScope& operator=(const AdsLockScope&) = delete;

 private:
  AdsLock& lock_;
};

}  // namespace QbIoKyr
