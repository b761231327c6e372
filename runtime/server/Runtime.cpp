/*
 * Fills one object server with the system objects and component classes, creates tasks on it and
 * takes the registered objects off again at the end. A new task goes into the task table first and
 * to the server second, because the server is handed the object the table made.
 */
#include "server/Runtime.h"

#include "server/CallService.h"
#include "server/MotionAxis.h"
#include "server/MoverMass.h"

namespace qbstandin {

Runtime::Runtime() {
  server.AddObject(QB_OID_RUNTIME_SYSTEM, static_cast<IComponentObject*>(&runtimeSystem));
  server.AddObject(QB_OID_EVENT_LOGGER, static_cast<IComponentObject*>(&eventLogger));
  server.AddObject(QB_OID_REALTIME_SYSTEM, static_cast<IComponentObject*>(&realtimeSystem));
  server.SetExtraInterface(IID_IRuntimeNotificationService, &notifications);
  MotionAxis::RegisterClass(server);
  CallService::RegisterClass(server);
  MoverMass::RegisterClass(server);
}

Runtime::~Runtime() {
  // Last added, first removed: tasks from the highest index down, then the system objects.
  for (uint32_t i = tasks.Count(); i-- > 0;) server.RemoveObject(tasks.At(i)->ObjectId());
  server.RemoveObject(QB_OID_REALTIME_SYSTEM);
  server.RemoveObject(QB_OID_EVENT_LOGGER);
  server.RemoveObject(QB_OID_RUNTIME_SYSTEM);
}

TaskObject* Runtime::CreateTask(const TaskSettings& settings) {
  // The table knows only task ids, so ids of other registered objects are caught here.
  if (server.IsRegistered(settings.objectId)) return nullptr;
  TaskObject* task = tasks.Create(settings);
  if (!task) return nullptr;
  if (QbFailed(server.AddObject(settings.objectId, static_cast<IComponentObject*>(task))))
    return nullptr;
  return task;
}

}  // namespace qbstandin
