// BarrierBinding: one registration at the runtime's task barrier service.
//
// Bound means a service is held. Every forward to the service answers
// QB_DEV_NOTBOUND without calling anything while unbound, so a processing
// unit with a single line simply waits at an unbound binding and returns at
// once. The waits only read the binding and may be called from every task
// at once; everything else belongs to the configuration context.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

class BarrierBinding {
 public:
  BarrierBinding() = default;
  // With a server: looks up the service by the object id, registers for
  // taskCount tasks and takes the extension (as Rebind, without the Unbind).
  BarrierBinding(uint32_t taskCount, uint32_t flags, uint32_t objectId, IObjectServer* server);
  virtual ~BarrierBinding();
  BarrierBinding(const BarrierBinding&) = delete;
  BarrierBinding& operator=(const BarrierBinding&) = delete;

  virtual void SetObjectId(uint32_t objectId);                                              // 1
  virtual bool HasObjectId() const;                                                          // 2
  virtual bool IsBound() const;                                                              // 3
  virtual QbResult Bind(uint32_t taskCount, uint32_t flags, uint32_t objectId, IObjectServer* server);  // 4
  virtual QbResult Bind(uint32_t taskCount, uint32_t flags, IObjectServer* server);        // 5
  // Unbinds, looks the service up again and registers; a failed registration
  // gives the service back. Answers the lookup's or the registration's result.
  virtual QbResult Rebind(IObjectServer* server);                                           // 6
  // Unregisters (its result is the answer) and gives back what is held; 0
  // when nothing is held.
  virtual QbResult Unbind();                                                                 // 7
  virtual QbResult SetContext(uint32_t context);                                             // 8
  virtual QbResult WaitWithArgument(uint32_t argument);                                      // 9
  virtual QbResult Wait();                                                                   // 10
  virtual QbResult WaitSecondWithArgument(uint32_t argument);                                // 11
  virtual QbResult WaitSecond();                                                             // 12
  // Adds the task's barrier value, read from its task object.
  virtual QbResult AddTask(IObjectServer* server, uint32_t taskObjectId);                   // 13
  virtual QbResult AddTaskValue(uint32_t value);                                             // 14
  virtual QbResult RemoveTask(IObjectServer* server, uint32_t taskObjectId);                // 15
  virtual QbResult RemoveTaskValue(uint32_t value);                                          // 16
  virtual QbResult ForwardFurther1(uint32_t value);                                          // 17
  virtual QbResult ForwardFurther2(uint32_t value);                                          // 18

  uint32_t ObjectId() const { return objectId_; }
  uint32_t TaskCount() const { return taskCount_; }
  uint32_t Flags() const { return flags_; }
  uint32_t Context() const { return context_; }
  uint64_t Cookie() const { return cookie_; }

 private:
  QbResult Register(IObjectServer* server);
  void ReleaseHeld();
  template <typename Forward>
  QbResult WithTaskValue(IObjectServer* server, uint32_t taskObjectId, Forward forward);

  uint32_t context_ = 0;
  uint32_t taskCount_ = 0;
  uint32_t flags_ = 0;
  ITaskBarrierService* service_ = nullptr;
  uint32_t objectId_ = 0;
  IBarrierExtension* extension_ = nullptr;
  uint64_t cookie_ = 0;
};

}  // namespace QbIoKyr
