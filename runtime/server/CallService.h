// The stand-in's call service: a runtime object that calls registered
// evaluation callbacks outside every real-time task. Trigger only marks the
// registration (an atomic flag: no allocation, no lock, callable from a
// task's cycle); the service's own worker thread (Start) or a test's thread
// (RunPending) then calls the callback's Evaluate once per trigger. Triggers
// that arrive before the call are one call. Registered at the object server
// by whoever makes it; its reference count is kept for tests and never frees
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qb/QbMotion.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class CallService final : public RuntimeObjectBase, public ICallService {
 public:
  static constexpr uint32_t kSlots = 16;

  CallService(uint32_t objectId, const char* name);
  ~CallService();
  CallService(const CallService&) = delete;
  CallService& operator=(const CallService&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, {00000012} and ICallService.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  // A reference on the callback until Unregister; handles start at 1.
  // 0x9811070A when every slot is taken.
  QbResult RegisterCallback(IEvaluationCallback* callback, uint64_t* handle) override;
  // 0x98110706 for a handle that names no registration.
  QbResult UnregisterCallback(uint64_t handle) override;
  // Marks the registration; 0x98110706 for an unknown handle.
  QbResult Trigger(uint64_t handle, uint32_t a, uint32_t b, uint32_t c, uint32_t priority) override;

  // The worker thread, polling every 100 µs; Stop joins it.
  void Start();
  void Stop();
  // Calls the callbacks of every marked registration on the calling
  // thread; answers how many ran.
  uint32_t RunPending();

  uint64_t Triggers() const { return triggers_.load(std::memory_order_acquire); }
  uint64_t Calls() const { return calls_.load(std::memory_order_acquire); }
  uint32_t LastPriority() const { return lastPriority_.load(std::memory_order_acquire); }
  uint32_t Registered() const;

  RefCount refs;

 private:
  struct Slot {
    std::atomic<IEvaluationCallback*> callback{nullptr};
    std::atomic<uint64_t> handle{0};
    std::atomic<bool> pending{false};
  };
  Slot* Find(uint64_t handle);

  std::string name_;
  Slot slots_[kSlots];
  uint64_t nextHandle_ = 1;        // under mutex_
  mutable std::mutex mutex_;       // registration and the calls (not the trigger)
  std::atomic<bool> running_{false};
  std::thread worker_;
  std::atomic<uint64_t> triggers_{0};
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint32_t> lastPriority_{0};
};

}  // namespace qbstandin
