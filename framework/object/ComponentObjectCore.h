// What ObjectBase and ObjectBaseLite share: the identity and state fields,
// the IComponentObject operations that only read or write them, and the
// state machine with its OP lock. The bases differ in the slot order of
// their further operations, so the state machine is written once as
// templates over the object whose handlers it calls.
//
// OP lock: the counter holds 1 while the object holds OP itself, plus one for
// every other holder (TryLockOp / LockOp). A request to leave OP while other
// holders remain is stored as the deferred state and performed by the
// UnlockOp that releases the last hold, on that caller's thread. The counter
// and both state fields are atomics, because a holder's UnlockOp may meet the
// configuration context's SetObjState on another thread.
//
// Leaving OP is marked while OS runs, and the state reads OP until OS has
// finished: a transition requested meanwhile (on any thread) is answered
// busy, so SP cannot run beside OS, and a failing OS that keeps the object
// in OP cannot undo a step that ran after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "framework/object/InitParameterList.h"
#include "framework/object/ObjectName.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

constexpr bool IsObjectState(uint32_t state) {
  return state == QB_STATE_INIT || state == QB_STATE_PREOP || state == QB_STATE_SAFEOP ||
         state == QB_STATE_OP;
}

// {00000001}, {00000002} and {00000012}: answered by every class with its
// primary interface.
inline bool IsPrimaryInterfaceId(const QbGuid& iid) {
  return iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject;
}

// Hands out iface through out with a reference added.
inline QbResult AnswerInterface(IBaseInterface* iface, void** out) {
  iface->AddRef();
  *out = iface;
  return QB_OK;
}

class ComponentObjectCore : public IComponentObject {
 public:
  QbResult GetObjectId(uint32_t* out) override;
  QbResult GetObjectName(char* buffer, uint32_t size) override;
  QbResult SetObjectId(uint32_t objectId) override;
  QbResult SetObjectName(const char* name) override;
  QbResult GetObjState(uint32_t* out) override;
  QbResult GetParentId(uint32_t* out) override;
  QbResult SetParentId(uint32_t parentId) override;

 protected:
  ComponentObjectCore() = default;
  ~ComponentObjectCore();
  ComponentObjectCore(const ComponentObjectCore&) = delete;
  ComponentObjectCore& operator=(const ComponentObjectCore&) = delete;

  uint32_t State() const { return state_.load(); }
  bool IsLeavingOp() const { return leavingOp_.load(); }
  uint32_t DeferredState() const { return deferredState_.load(); }
  uint32_t OpLockCount() const { return opLockCount_.load(); }
  IObjectServer* ObjectServer() const { return objectServer_; }
  // For an ObjectTracer, which follows the object's held server.
  IObjectServer* const& ObjectServerSlot() const { return objectServer_; }

  // --- the state machine, for the bases' SetObjState --------------------------
  template <typename Handler>
  static QbResult GuardHandler(Handler&& handler);
  template <typename Self>
  QbResult RunSetObjState(Self& self, uint32_t target, IObjectServer* server, const void* list);

  // --- OP lock, for the bases' TryLockOp / UnlockOp / LockOp ------------------
  QbResult RunTryLockOp();
  template <typename Self>
  QbResult RunUnlockOp(Self& self);
  template <typename Self>
  QbResult RunLockOp(Self& self);

  // --- default handlers -------------------------------------------------------
  // INIT->PREOP: hold the server, register under the object id, apply the list.
  template <typename Self>
  QbResult RunDefaultInitToPreop(Self& self, IObjectServer* server, const void* list);
  // PREOP->INIT: unregister, release the server.
  QbResult RunDefaultPreopToInit();

  // Holds server in place of the one held (reference taken, old one released).
  void HoldObjectServer(IObjectServer* server);
  // Removes the object from the server when it is registered there.
  QbResult Unregister();

  IObjectServer* objectServer_ = nullptr;
  std::atomic<uint32_t> opLockCount_{0};
  uint32_t objectId_ = 0;
  uint32_t parentId_ = 0;
  ObjectName objectName_;
  std::atomic<uint32_t> state_{QB_STATE_INIT};
  std::atomic<uint32_t> deferredState_{0};
  // Set while OS runs; whoever sets it performs the leave.
  std::atomic<bool> leavingOp_{false};
  // Id under which the object is registered at objectServer_, 0 when not.
  // Kept apart from objectId_ so that exactly what was added is removed, and
  // so that a failed INIT->PREOP can always take its registration back.
  uint32_t registeredId_ = 0;

 private:
  template <typename Self>
  QbResult GoUp(Self& self, uint32_t target, IObjectServer* server, const void* list);
  template <typename Self>
  QbResult GoDown(Self& self, uint32_t target);
  template <typename Self>
  QbResult LeaveOp(Self& self, IObjectServer* server, const void* list);
  template <typename Self>
  QbResult PerformLeaveOp(Self& self);
  // Takes one hold off the counter unless it is already 0; answers the value
  // it had before.
  uint32_t DropOpLock();
};

// --- template definitions ----------------------------------------------------------

// A transition handler that raises the runtime exception (or runs out of
// memory in code that throws) fails like any other handler: the state
// machine keeps or restores its state and the caller gets a result code,
// never the exception.
template <typename Handler>
QbResult ComponentObjectCore::GuardHandler(Handler&& handler) {
  try {
    return handler();
  } catch (const RuntimeException& e) {
    return e.code == QB_EXC_OUTOFMEMORY ? QB_DEV_NOMEMORY : QB_E_FAIL;
  } catch (const std::bad_alloc&) {
    return QB_DEV_NOMEMORY;
  } catch (...) {
    return QB_E_FAIL;
  }
}

template <typename Self>
QbResult ComponentObjectCore::RunSetObjState(Self& self, uint32_t target, IObjectServer* server,
                                             const void* list) {
  // A target outside the four states would slip past the OP entry rule (16
  // lies above SAFEOP) or end between states.
  if (!IsObjectState(target)) return QB_DEV_INVALIDSTATE;
  if (leavingOp_.load()) return QB_DEV_ACCESS;
  uint32_t current = state_.load();
  if (target > current) return GoUp(self, target, server, list);
  if (target < current) {
    if (current == QB_STATE_OP) {
      if (target != QB_STATE_SAFEOP) return QB_DEV_INVALIDSTATE;
      return LeaveOp(self, server, list);
    }
    return GoDown(self, target);
  }
  return QB_OK;
}

template <typename Self>
QbResult ComponentObjectCore::GoUp(Self& self, uint32_t target, IObjectServer* server, const void* list) {
  if (target == QB_STATE_OP && state_.load() != QB_STATE_SAFEOP) return QB_DEV_INVALIDSTATE;
  QbResult result = QB_OK;
  if (state_.load() == QB_STATE_INIT) {
    result = GuardHandler([&] { return self.SetObjStateIP(server, list); });
    if (QbFailed(result)) {
      // Whatever failed after the registration (a later list entry, the
      // class's own binding), a retry must not meet its own id at the server.
      Unregister();
      return result;
    }
    state_.store(QB_STATE_PREOP);
    list = nullptr;  // used up by INIT->PREOP
  }
  if (state_.load() == QB_STATE_PREOP && target > QB_STATE_PREOP) {
    result = GuardHandler([&] { return self.SetObjStatePS(list); });
    if (QbFailed(result)) return result;
    state_.store(QB_STATE_SAFEOP);
  }
  if (state_.load() == QB_STATE_SAFEOP && target > QB_STATE_SAFEOP) {
    if (opLockCount_.fetch_add(1) + 1 != 1) {
      opLockCount_.fetch_sub(1);
      return QB_DEV_ACCESS;  // another entry to OP is under way
    }
    result = GuardHandler([&] { return self.SetObjStateSO(); });
    if (QbFailed(result)) {
      opLockCount_.fetch_sub(1);
      return result;
    }
    state_.store(QB_STATE_OP);
  }
  return result;
}

template <typename Self>
QbResult ComponentObjectCore::LeaveOp(Self& self, IObjectServer* server, const void* list) {
  // A pending leave has already given up the object's own hold. The counter
  // is 0 here only after an unbalanced UnlockOp took that hold; it must not
  // wrap then.
  uint32_t holders = opLockCount_.load();
  if (deferredState_.load() == 0) {
    uint32_t before = DropOpLock();
    holders = before == 0 ? 0 : before - 1;
  }
  if (holders != 0) {
    opLockCount_.fetch_add(1);
    GuardHandler([&] { return self.OnLeaveOpLocked(QB_STATE_SAFEOP, server, list); });
    // The deferred state is stored before this call's own hold is dropped:
    // a holder whose UnlockOp brings the counter to 0 must find it.
    deferredState_.store(QB_STATE_SAFEOP);
    if (opLockCount_.fetch_sub(1) - 1 != 0) return QB_OK;
    // The last holder left while the hook ran: leave now.
  }
  return PerformLeaveOp(self);
}

template <typename Self>
QbResult ComponentObjectCore::PerformLeaveOp(Self& self) {
  // The last holder's UnlockOp and a request of the configuration context
  // may both come here for one pending leave: only one performs it.
  bool idle = false;
  if (!leavingOp_.compare_exchange_strong(idle, true)) return QB_DEV_ACCESS;
  deferredState_.store(0);
  QbResult result = GuardHandler([&] { return self.SetObjStateOS(); });
  if (QbFailed(result)) {
    // Still in OP, the object holds OP itself again; without its hold the
    // next leave would wrap the counter and image pointers could not be had.
    opLockCount_.fetch_add(1);
  } else {
    state_.store(QB_STATE_SAFEOP);
  }
  leavingOp_.store(false);
  return result;
}

template <typename Self>
QbResult ComponentObjectCore::GoDown(Self& self, uint32_t target) {
  QbResult result = QB_OK;
  if (state_.load() == QB_STATE_SAFEOP && target < QB_STATE_SAFEOP) {
    state_.store(QB_STATE_PREOP);
    result = GuardHandler([&] { return self.SetObjStateSP(); });
    if (QbFailed(result)) {
      state_.store(QB_STATE_SAFEOP);
      return result;
    }
  }
  if (state_.load() == QB_STATE_PREOP && target < QB_STATE_PREOP) {
    state_.store(QB_STATE_INIT);
    result = GuardHandler([&] { return self.SetObjStatePI(); });
    if (QbFailed(result)) {
      state_.store(QB_STATE_PREOP);
      return result;
    }
  }
  return result;
}

template <typename Self>
QbResult ComponentObjectCore::RunUnlockOp(Self& self) {
  if (state_.load() != QB_STATE_OP) return QB_DEV_INVALIDSTATE;
  uint32_t before = DropOpLock();
  if (before == 1) {
    uint32_t deferred = deferredState_.load();
    if (deferred != 0) self.SetObjState(deferred, nullptr, nullptr);
  }
  return QB_OK;
}

template <typename Self>
QbResult ComponentObjectCore::RunLockOp(Self& self) {
  QbResult r = self.TryLockOp();
  if (QbSucceeded(r)) return r;
  r = self.SetObjState(QB_STATE_OP, nullptr, nullptr);
  if (QbFailed(r)) return r;
  return self.TryLockOp();
}

template <typename Self>
QbResult ComponentObjectCore::RunDefaultInitToPreop(Self& self, IObjectServer* server, const void* list) {
  HoldObjectServer(server);
  if (!objectServer_) return QB_E_POINTER;
  if (objectId_ != 0) {
    IBaseInterface* identity = nullptr;
    QbResult r = self.QueryInterface(IID_IBaseInterface, reinterpret_cast<void**>(&identity));
    if (QbFailed(r)) return r;
    r = objectServer_->AddObject(objectId_, identity);
    identity->Release();  // the server holds its own reference
    if (QbFailed(r)) return r;
    registeredId_ = objectId_;
  }
  QbResult r = ApplyInitParameterList(self, list, objectServer_, objectName_.Text(), objectId_);
  if (QbFailed(r)) Unregister();
  return r;
}

}  // namespace QbIoKyr
