// Where loggers come from: the I/O driver chooses its sink by its parameter
// MessageSinkKind (SelectMessageSink), and every configured component object
// makes its own logger over the runtime event logger in its INIT->PREOP
// transition (SetUpObjectLogger). Both run in the configuration context.
#pragma once

#include <cstdint>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/MessageCounter.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// The logging members of an object that makes its own logger. The logger
// shares the counter, so replacing or dropping `counter` never leaves the
// logger without its clock.
struct ObjectLoggerMembers {
  SharedPtr<MessageCounter> counter;
  InterfaceEntry<IRuntimeEventLogger> eventLogger;  // the object's own reference
  SharedPtr<ObjectLogger> logger;
};

// The counter, the runtime event logger (object 0x01000070) fetched anew, a
// new logger over it with the catalogue's event map (or the class's own map)
// reading the counter. Each replaces what the members held. Without an event
// logger the logger is still made and drops its reports.
//
// ownerCounter: the shared counter of the owner the object reports under
// (the processing unit's, advanced once per master-line cycle); the object
// and its logger take a share of it, so repeat intervals count the owner's
// cycles. Without it the object makes a counter of its own, which nothing
// advances: a filtered id then goes out once and never again.
void SetUpObjectLogger(ObjectLoggerMembers& members, IObjectServer* server, IBaseInterface* self,
                       const SharedPtr<MessageCounter>& ownerCounter = {});
void SetUpObjectLogger(ObjectLoggerMembers& members, IObjectServer* server, IBaseInterface* self,
                       const MessageEventMap& eventMap, const SharedPtr<MessageCounter>& ownerCounter = {});

// MessageSinkKind, parameter 0x3080292 of the I/O driver (u32).
inline constexpr uint32_t kPidMessageSinkKind = 0x03080292u;
inline constexpr uint32_t kSinkKindStandardMessage = 0;  // catalogue texts to the trace
inline constexpr uint32_t kSinkKindEventLogger = 1;      // the runtime server log
inline constexpr uint32_t kSinkKindRuntimeEvent = 2;     // runtime events
inline constexpr uint32_t kDefaultMessageSinkKind = kSinkKindEventLogger;

// The I/O driver's message members.
struct MessageSinkMembers : ObjectLoggerMembers {
  uint32_t sinkKind = kDefaultMessageSinkKind;
};

// The driver's sink selection, run in its INIT->PREOP after its init
// parameters were applied. Always makes a new counter. Then by sinkKind:
//   0  traces "StandardMessageInterface is used." and makes a text logger;
//   1  traces "EventLogger is used." and makes a server-log logger, or no
//      logger when the server offers no IServerLogger;
//   2  traces "Qb3EventLogger is used.", fetches the runtime event logger
//      anew and makes a runtime-event logger;
//   other values trace nothing and make nothing.
// A new logger reads the new counter and replaces the one held; when none is
// made the driver keeps its logger, which still holds its own counter.
// `self` is the driver; its IComponentObject becomes the reporting object.
void SelectMessageSink(MessageSinkMembers& members, IObjectServer* server, IBaseInterface* self);

}  // namespace QbIoKyr
