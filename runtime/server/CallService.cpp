#include "server/CallService.h"

#include <chrono>
#include <cstring>

#include "server/ObjectServer.h"

namespace qbstandin {

void CallService::RegisterClass(ObjectServer& server) {
  server.RegisterServiceClass(
      kClassId,
      [](const QbGuid& iid, void** out) {
        CallService* service = new CallService(MadeByClass{});
        service->AddRef();
        const QbResult r = service->QueryInterface(iid, out);
        service->Release();
        return r;
      },
      kClassName);
}

CallService::CallService(uint32_t objectId, const char* name) : objectId_(objectId), name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

CallService::CallService(MadeByClass) : madeByClass_(true), state_(QB_STATE_INIT) { SetIdentity(0, ""); }

uint32_t CallService::Release() {
  const uint32_t left = refs.Drop();
  if (left == 0 && madeByClass_) delete this;
  return left;
}

QbResult CallService::GetObjectName(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::strncpy(buffer, name_.c_str(), size - 1);
  buffer[size - 1] = '\0';
  return QB_OK;
}

QbResult CallService::SetObjectId(uint32_t id) {
  if (!madeByClass_ || state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  objectId_ = id;
  SetIdentity(id, "");
  return QB_OK;
}

QbResult CallService::SetObjectName(const char* name) {
  if (!madeByClass_ || state_.load(std::memory_order_acquire) != QB_STATE_INIT) return QB_DEV_ACCESS;
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name ? name : "";
  return QB_OK;
}

QbResult CallService::SetObjState(uint32_t target, IObjectServer* server, const void*) {
  if (target != QB_STATE_INIT && target != QB_STATE_PREOP && target != QB_STATE_SAFEOP && target != QB_STATE_OP)
    return QB_DEV_INVALIDSTATE;
  if (!madeByClass_) {
    state_.store(target, std::memory_order_release);
    return QB_OK;
  }
  const uint32_t now = state_.load(std::memory_order_acquire);
  if (now == QB_STATE_INIT && target != QB_STATE_INIT) {
    if (objectId_ != 0 && server) {
      const QbResult r = server->AddObject(objectId_, static_cast<IComponentObject*>(this));
      if (QbFailed(r)) return r;
      registered_ = true;
    }
    Start();
  } else if (now != QB_STATE_INIT && target == QB_STATE_INIT) {
    Stop();
    if (registered_ && server) server->RemoveObject(objectId_);
    registered_ = false;
  }
  state_.store(target, std::memory_order_release);
  return QB_OK;
}

CallService::~CallService() {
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
    const uint64_t h = nextHandle_++;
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
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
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
