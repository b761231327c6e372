/*
 * Keeps callbacks in a fixed slot table, where a non-zero handle marks a slot as taken.
 * Registration, removal and the calls themselves share one mutex, while Trigger works on atomics
 * alone and so does not wait for a running callback. The path is RegisterCallback, then Trigger
 * with the handle it gave, then RunPending.
 */
#include "server/CallService.h"

#include <chrono>

namespace qbstandin {

CallService::CallService(uint32_t objectId, const char* name) : name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

CallService::~CallService() {
  // The worker must have ended before the references go, or a pass could still call a released
  // callback.
  Stop();
  for (Slot& slot : slots_)
    if (IEvaluationCallback* callback = slot.callback.exchange(nullptr)) callback->Release();
}

QbResult CallService::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ICallService) return Answer(static_cast<ICallService*>(this), out);
  return QB_DEV_NOIFACE;
}

CallService::Slot* CallService::Find(uint64_t handle) {
  // Free slots hold handle 0, so without this check 0 would match the first free one.
  if (handle == 0) return nullptr;
  for (Slot& slot : slots_)
    if (slot.handle.load(std::memory_order_acquire) == handle) return &slot;
  return nullptr;
}

QbResult CallService::RegisterCallback(IEvaluationCallback* callback, uint64_t* handle) {
  if (!callback || !handle) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.handle.load(std::memory_order_relaxed) != 0) continue;
    callback->AddRef();
    slot.callback.store(callback, std::memory_order_release);
    slot.pending.store(false, std::memory_order_relaxed);
    // Handles count up and are not reused, so an old handle does not match a slot that was taken
    // again.
    const uint64_t h = nextHandle_++;
    // Stored last with release order: a Trigger that finds this handle also sees the callback and
    // the cleared mark.
    slot.handle.store(h, std::memory_order_release);
    *handle = h;
    return QB_OK;
  }
  return QB_DEV_NOMEMORY;
}

QbResult CallService::UnregisterCallback(uint64_t handle) {
  // Under the lock: a call of this callback that runs now ends first.
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = Find(handle);
  if (!slot) return QB_DEV_INVALIDVALUE;
  slot->handle.store(0, std::memory_order_release);
  slot->pending.store(false, std::memory_order_relaxed);
  if (IEvaluationCallback* callback = slot->callback.exchange(nullptr)) callback->Release();
  return QB_OK;
}

QbResult CallService::Trigger(uint64_t handle, uint32_t, uint32_t, uint32_t, uint32_t priority) {
  Slot* slot = Find(handle);
  if (!slot) return QB_DEV_INVALIDVALUE;
  lastPriority_.store(priority, std::memory_order_release);
  triggers_.fetch_add(1, std::memory_order_acq_rel);
  slot->pending.store(true, std::memory_order_release);
  return QB_OK;
}

uint32_t CallService::RunPending() {
  uint32_t ran = 0;
  // Held during Evaluate, so a callback must not register or unregister from inside it: the mutex
  // is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    // Cleared before the call, so a trigger that arrives during Evaluate is kept for the next
    // pass.
    if (!slot.pending.exchange(false, std::memory_order_acq_rel)) continue;
    IEvaluationCallback* callback = slot.callback.load(std::memory_order_acquire);
    if (!callback) continue;
    callback->Evaluate();
    calls_.fetch_add(1, std::memory_order_acq_rel);
    ++ran;
  }
  return ran;
}

void CallService::Start() {
  if (running_.exchange(true)) return;
  worker_ = std::thread([this] {
    while (running_.load(std::memory_order_acquire)) {
      RunPending();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
}

void CallService::Stop() {
  if (!running_.exchange(false)) return;
  if (worker_.joinable()) worker_.join();
}

uint32_t CallService::Registered() const {
  uint32_t n = 0;
  for (const Slot& slot : slots_) n += slot.handle.load(std::memory_order_acquire) != 0;
  return n;
}

}  // namespace qbstandin
