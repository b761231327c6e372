/*
 * Holds one registration at a task barrier service that is looked up by object id on the object
 * server. Register takes the service, then a cookie, then the optional extension; the later
 * forwards pass that cookie, and ReleaseHeld drops all three. The waits with an argument use the
 * extension when there is one and otherwise fall back to the plain waits. AddTask and RemoveTask
 * first turn a task object id into its barrier value, then join the path of the value forms.
 */
#include "framework/task/BarrierBinding.h"

namespace QbIoKyr {

BarrierBinding::BarrierBinding(uint32_t taskCount, uint32_t flags, uint32_t objectId,
                               IObjectServer* server)
    : taskCount_(taskCount), flags_(flags), objectId_(objectId) {
  // The result is dropped here, so IsBound is the way to learn whether the registration succeeded.
  if (server) Register(server);
}

BarrierBinding::~BarrierBinding() {
  Unbind();
  ReleaseHeld();
}

void BarrierBinding::SetObjectId(uint32_t objectId) { objectId_ = objectId; }
bool BarrierBinding::HasObjectId() const { return objectId_ != 0; }
bool BarrierBinding::IsBound() const { return service_ != nullptr; }

QbResult BarrierBinding::Bind(uint32_t taskCount, uint32_t flags, uint32_t objectId,
                              IObjectServer* server) {
  taskCount_ = taskCount;
  flags_ = flags;
  objectId_ = objectId;
  return Rebind(server);
}

QbResult BarrierBinding::Bind(uint32_t taskCount, uint32_t flags, IObjectServer* server) {
  taskCount_ = taskCount;
  flags_ = flags;
  return Rebind(server);
}

QbResult BarrierBinding::Rebind(IObjectServer* server) {
  // Comes before the null check, so a call without a server still ends the old registration and
  // leaves the binding unbound.
  Unbind();
  if (!server) return QB_E_POINTER;
  return Register(server);
}

QbResult BarrierBinding::Register(IObjectServer* server) {
  void* service = nullptr;
  QbResult result = server->GetObjectInterface(objectId_, IID_ITaskBarrierService, &service);
  if (QbFailed(result) || !service) return QbFailed(result) ? result : QB_E_NOINTERFACE;
  service_ = static_cast<ITaskBarrierService*>(service);
  uint64_t cookie = 0;
  result = service_->Register(&cookie, taskCount_, flags_);
  if (QbFailed(result)) {
    // No cookie was granted, so there is nothing to unregister; giving the service back makes
    // IsBound false again.
    ReleaseHeld();
    return result;
  }
  cookie_ = cookie;
  void* extension = nullptr;
  // The extension is optional: a failed query leaves the pointer null and does not change the
  // answer.
  if (QbSucceeded(service_->QueryInterface(IID_IBarrierExtension, &extension)))
    extension_ = static_cast<IBarrierExtension*>(extension);
  return result;
}

QbResult BarrierBinding::Unbind() {
  QbResult result = QB_OK;
  // Must run before ReleaseHeld, which zeroes the cookie and drops the service.
  if (service_) result = service_->Unregister(cookie_);
  ReleaseHeld();
  return result;
}

void BarrierBinding::ReleaseHeld() {
  cookie_ = 0;
  if (extension_) extension_->Release();
  extension_ = nullptr;
  if (service_) service_->Release();
  service_ = nullptr;
}

QbResult BarrierBinding::SetContext(uint32_t context) {
  context_ = context;
  return QB_OK;
}

QbResult BarrierBinding::WaitWithArgument(uint32_t argument) {
  if (extension_) return extension_->Wait(cookie_, argument, context_);
  return Wait();
}

QbResult BarrierBinding::Wait() {
  return service_ ? service_->Wait(cookie_, context_) : QB_DEV_NOTBOUND;
}

QbResult BarrierBinding::WaitSecondWithArgument(uint32_t argument) {
  if (extension_) return extension_->WaitSecond(cookie_, argument, context_);
  return WaitSecond();
}

QbResult BarrierBinding::WaitSecond() {
  return service_ ? service_->WaitSecond(cookie_, context_) : QB_DEV_NOTBOUND;
}

// Fetches the task's barrier value and hands it to forward, which does not run when the lookup or
// the read fails.
template <typename Forward>
QbResult BarrierBinding::WithTaskValue(IObjectServer* server, uint32_t taskObjectId, Forward forward) {
  if (!server) return QB_E_POINTER;
  void* found = nullptr;
  QbResult result = server->GetObjectInterface(taskObjectId, IID_ITaskObject, &found);
  if (QbFailed(result)) return result;
  if (!found) return QB_E_NOINTERFACE;
  auto* task = static_cast<ITaskObject*>(found);
  uint32_t value = 0;
  result = task->GetBarrierValue(&value);
  // Released before the result is checked, so the failure path gives the reference back too.
  task->Release();
  if (QbFailed(result)) return result;
  return forward(value);
}

QbResult BarrierBinding::AddTask(IObjectServer* server, uint32_t taskObjectId) {
  return WithTaskValue(server, taskObjectId, [this](uint32_t value) { return AddTaskValue(value); });
}

QbResult BarrierBinding::AddTaskValue(uint32_t value) {
  return service_ ? service_->AddTask(cookie_, value) : QB_DEV_NOTBOUND;
}

QbResult BarrierBinding::RemoveTask(IObjectServer* server, uint32_t taskObjectId) {
  return WithTaskValue(server, taskObjectId, [this](uint32_t value) { return RemoveTaskValue(value); });
}

QbResult BarrierBinding::RemoveTaskValue(uint32_t value) {
  return service_ ? service_->RemoveTask(cookie_, value) : QB_DEV_NOTBOUND;
}

QbResult BarrierBinding::ForwardFurther1(uint32_t value) {
  return service_ ? service_->Further1(cookie_, value) : QB_DEV_NOTBOUND;
}

QbResult BarrierBinding::ForwardFurther2(uint32_t value) {
  return service_ ? service_->Further2(cookie_, value) : QB_DEV_NOTBOUND;
}

}  // namespace QbIoKyr
