/*
 * Gives an object its message logger. Both ways in set the members' counter first, then build a
 * sink over the server, the server log or the runtime event logger, and HoldNewLogger ties the new
 * logger to that counter. A Make function called before the counter is set would therefore hand
 * the logger an empty one. The text table and event maps built here last only for the call,
 * because the sinks copy their entries.
 */
#include "framework/messages/MessageLogging.h"

#include "framework/object/ComponentObjectRef.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kSelectionTraceLevel = 0x10;

// Replaces the held runtime event logger with a fresh look-up of object
// 0x01000070; empty when the server has none.
void FetchEventLogger(InterfaceEntry<IRuntimeEventLogger>& held, IObjectServer* server) {
  // Dropped before the look-up, so a null server or a failed query leaves the entry empty instead
  // of holding the previous event logger.
  held.Reset();
  void* found = nullptr;
  if (server && QbSucceeded(server->GetObjectInterface(QB_OID_EVENT_LOGGER, IID_IRuntimeEventLogger, &found)))
    held = InterfaceEntry<IRuntimeEventLogger>::Adopt(static_cast<IRuntimeEventLogger*>(found), QB_OID_EVENT_LOGGER);
}

void HoldNewLogger(ObjectLoggerMembers& members, SharedPtr<ObjectLogger> logger) {
  // Must come before the move, which leaves the local pointer empty.
  logger->SetCounter(members.counter);
  members.logger = std::move(logger);
}

void MakeStandardMessageLogger(MessageSinkMembers& members, IObjectServer* server, IBaseInterface* self) {
  server->Trace(kSelectionTraceLevel, "%s", "StandardMessageInterface is used.");
  SharedPtr<MessageTextTable> table = BuildMessageTextTable();
  ComponentObjectRef object(self);
  HoldNewLogger(members, ObjectLogger::CreateStandardMessageSink(server, object.Get(), *table));
}

void MakeServerLogLogger(MessageSinkMembers& members, IObjectServer* server, IBaseInterface* self) {
  server->Trace(kSelectionTraceLevel, "%s", "EventLogger is used.");
  void* found = nullptr;
  // Leaving here skips HoldNewLogger, so members.logger stays as it was.
  if (QbFailed(server->QueryInterface(IID_IServerLogger, &found)) || !found) return;
  InterfaceEntry<IServerLogger> serverLogger =
      InterfaceEntry<IServerLogger>::Adopt(static_cast<IServerLogger*>(found), 0);
  ComponentObjectRef object(self);
  HoldNewLogger(members, ObjectLogger::CreateEventLoggerSink(serverLogger.Interface(), object.Get()));
}

void MakeRuntimeEventLogger(ObjectLoggerMembers& members, IObjectServer* server, IBaseInterface* self,
                            const MessageEventMap& eventMap) {
  // The entry is filled first because the logger below is built from its interface pointer, which
  // is null when the look-up found nothing.
  FetchEventLogger(members.eventLogger, server);
  ComponentObjectRef object(self);
  HoldNewLogger(members,
                ObjectLogger::CreateRuntimeEventLogger(object.Get(), members.eventLogger.Interface(), eventMap));
}

}  // namespace

void SetUpObjectLogger(ObjectLoggerMembers& members, IObjectServer* server, IBaseInterface* self,
                       const MessageEventMap& eventMap, const SharedPtr<MessageCounter>& ownerCounter) {
  members.counter = ownerCounter ? ownerCounter : MakeShared<MessageCounter>();
  MakeRuntimeEventLogger(members, server, self, eventMap);
}

void SetUpObjectLogger(ObjectLoggerMembers& members, IObjectServer* server, IBaseInterface* self,
                       const SharedPtr<MessageCounter>& ownerCounter) {
  SharedPtr<MessageEventMap> eventMap = BuildMessageEventMap();
  SetUpObjectLogger(members, server, self, *eventMap, ownerCounter);
}

void SelectMessageSink(MessageSinkMembers& members, IObjectServer* server, IBaseInterface* self) {
  members.counter = MakeShared<MessageCounter>();
  // The counter above is replaced even without a server; a logger already held then goes on
  // reading its earlier counter.
  if (!server) return;
  switch (members.sinkKind) {
    case kSinkKindEventLogger:
      MakeServerLogLogger(members, server, self);
      break;
    case kSinkKindStandardMessage:
      MakeStandardMessageLogger(members, server, self);
      break;
    case kSinkKindRuntimeEvent: {
      server->Trace(kSelectionTraceLevel, "%s", "Qb3EventLogger is used.");
      SharedPtr<MessageEventMap> eventMap = BuildMessageEventMap();
      MakeRuntimeEventLogger(members, server, self, *eventMap);
      break;
    }
    default:
      break;
  }
}

}  // namespace QbIoKyr
