// One stand-in runtime: the object server with the runtime objects
// registered under their ids. Tests and the host make one per run.
#pragma once

#include "server/ObjectServer.h"
#include "server/RealtimeSystem.h"
#include "server/RuntimeObjects.h"

namespace qbstandin {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ObjectServer server;
  RuntimeSystemObject runtimeSystem;
  EventLoggerObject eventLogger;
  RealtimeSystem realtimeSystem;
};

}  // namespace qbstandin
