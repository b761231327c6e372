// One stand-in runtime: the object server with the runtime objects
// registered under their ids. Tests and the host make one per run.
#pragma once

#include "server/FileServices.h"
#include "server/Notification.h"
#include "server/ObjectServer.h"
#include "server/RealtimeSystem.h"
#include "server/RuntimeObjects.h"
#include "server/Task.h"

namespace qbstandin {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Creates a task and registers it at the object server under its id;
  // null when the id is taken or the table is full. Tasks live as long as
  // the runtime.
  TaskObject* CreateTask(const TaskSettings& settings);
  TaskObject* FindTask(uint32_t objectId) const { return tasks.ById(objectId); }

  ObjectServer server;
  RuntimeSystemObject runtimeSystem;
  EventLoggerObject eventLogger;
  TaskTable tasks;
  RealtimeSystem realtimeSystem{tasks};
  NotificationService notifications;
  // The file system and asynchronous file classes; set a target directory
  // before files are used.
  FileServices files{server};
};

}  // namespace qbstandin
