#include "server/Runtime.h"

namespace qbstandin {

Runtime::Runtime() {
  server.AddObject(QB_OID_RUNTIME_SYSTEM, static_cast<IComponentObject*>(&runtimeSystem));
  server.AddObject(QB_OID_EVENT_LOGGER, static_cast<IComponentObject*>(&eventLogger));
  server.AddObject(QB_OID_REALTIME_SYSTEM, static_cast<IComponentObject*>(&realtimeSystem));
}

Runtime::~Runtime() {
  server.RemoveObject(QB_OID_REALTIME_SYSTEM);
  server.RemoveObject(QB_OID_EVENT_LOGGER);
  server.RemoveObject(QB_OID_RUNTIME_SYSTEM);
}

}  // namespace qbstandin
