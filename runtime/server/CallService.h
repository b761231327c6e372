// The stand-in's call service: a runtime object that calls registered
// evaluation callbacks outside every real-time task. Trigger only marks the
// registration (an atomic flag: no allocation, no lock, callable from a
// task's cycle); the service's own worker thread (Start) or a test's thread
// (RunPending) then calls the callback's Evaluate once per trigger. Triggers
// that arrive before the call are one call.
//
// Two ways to have one:
// - A test makes it (in OP), registers it at the object server and starts
//   the worker or runs the calls itself. The reference count is kept for
//   the test and never frees it.
// - An object creator makes it by class (kClassId, "CallService" in a host
//   configuration): it starts in INIT; INIT->PREOP registers it at the
//   object server under its id and starts the worker (the objects that
//   register callbacks look it up from their own INIT->PREOP), PREOP->INIT
//   stops the worker and leaves the server. Its last reference frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qb/QbMotion.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class ObjectServer;

class CallService final : public RuntimeObjectBase, public ICallService {
 public:
  static constexpr uint32_t kSlots = 16;
  // The class an object creator makes services of.
  static constexpr QbGuid kClassId = QbMakeGuid("{7B2E9C14-3A5D-4F60-8E21-D49C0A6B1F37}");
  static constexpr const char* kClassName = "QbStandin!qbstandin::CallService";
  static void RegisterClass(ObjectServer& server);

  CallService(uint32_t objectId, const char* name);
  ~CallService();
  CallService(const CallService&) = delete;
  CallService& operator=(const CallService&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, {00000012} and ICallService.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  // One made by class is freed by its last reference.
  uint32_t Release() override;

  // --- IComponentObject of one made by class (a test's keeps its identity)
  QbResult GetClassId(QbGuid* out) override { return Put(out, madeByClass_ ? kClassId : QbGuid{}); }
  QbResult GetObjectName(char* buffer, uint32_t size) override;
  QbResult SetObjectId(uint32_t id) override;
  QbResult SetObjectName(const char* name) override;
  QbResult SetParentId(uint32_t) override { return madeByClass_ ? QB_OK : QB_DEV_ACCESS; }
  QbResult GetObjState(uint32_t* out) override { return Put(out, state_.load(std::memory_order_acquire)); }
  // Up and down one state at a time to the target (the init list has no
  // entries the service knows and is not read).
  QbResult SetObjState(uint32_t target, IObjectServer* server, const void* initList) override;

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
  struct MadeByClass {};
  explicit CallService(MadeByClass);

  const bool madeByClass_ = false;
  uint32_t objectId_ = 0;
  bool registered_ = false;
  std::atomic<uint32_t> state_{QB_STATE_OP};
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
