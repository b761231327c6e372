/*
 * Builds each kind of logger as a SinkLogger over one sink class and hands it out as a plain
 * ObjectLogger, so callers need neither the sink types nor their header.
 */
#include "framework/messages/ObjectLogger.h"

#include "framework/messages/MessageSinks.h"

namespace QbIoKyr {

SharedPtr<ObjectLogger> ObjectLogger::CreateEventLoggerSink(IServerLogger* serverLogger,
                                                           IComponentObject* object) {
  return MakeShared<SinkLogger<EventLogger>>(serverLogger, object);
}

SharedPtr<ObjectLogger> ObjectLogger::CreateStandardMessageSink(IObjectServer* server,
                                                               IComponentObject* object,
                                                               const MessageTextTable& table) {
  return MakeShared<SinkLogger<StandardMessageInterface>>(server, object, table);
}

SharedPtr<ObjectLogger> ObjectLogger::CreateRuntimeEventLogger(IComponentObject* object,
                                                              IRuntimeEventLogger* eventLogger,
                                                              const MessageEventMap& map) {
  // SinkLogger forwards these arguments unchanged, so their order must follow the sink's
  // constructor; this one takes the object first.
  return MakeShared<SinkLogger<Qb3EventLogger>>(object, eventLogger, map);
}

}  // namespace QbIoKyr
