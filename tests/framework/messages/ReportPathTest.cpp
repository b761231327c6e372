// The report path allocates nothing: filtered reports, and reports through
// each sink up to the runtime call.
#include <gtest/gtest.h>

#include "MessageTestObjects.h"
#include "QuietServices.h"
#include "qb/AllocationCounter.h"

namespace msgtest {
namespace {

class ReportPath : public ::testing::Test {
 protected:
  void SetUp() override {
    server.serverLogger = &serverLogger;
    server.eventLogger = &eventLogger;
    object = MakeNamedObject("Det1");
    counter = MakeShared<MessageCounter>();
  }
  SharedPtr<ObjectLogger> Prepared(SharedPtr<ObjectLogger> logger) {
    logger->SetCounter(counter);
    logger->SetRepeatInterval(5001, 20000);
    return logger;
  }
  // Allocations made by one report of each filtered and unfiltered kind.
  uint64_t AllocationsOfReports(ObjectLogger& logger) {
    qbstandin::AllocationScope scope;
    ReportMessage(&logger, 5001, MessageKind::Warning, 5u, 4u);         // out: first report
    ReportMessage(&logger, 5001, MessageKind::Warning, 5u, 4u);         // inside the interval
    ReportMessage(&logger, 15000, MessageKind::Debug, "x", 1.0, 2.0, 3.0);  // kind off
    ReportMessage(&logger, 9072, MessageKind::Error, "M1", Hex{1}, "T1", Hex{2}, "P1", Hex{3}, 12.5);
    ReportMessage(&logger, 5, MessageKind::Info);
    return scope.Count();
  }

  QuietServerLogger serverLogger;
  QuietEventLogger eventLogger;
  QuietObjectServer server;
  NamedObjectPtr object;
  SharedPtr<MessageCounter> counter;
};

TEST_F(ReportPath, TextSinkAllocatesNothing) {
  SharedPtr<ObjectLogger> logger =
      Prepared(ObjectLogger::CreateStandardMessageSink(&server, object.get(), *BuildMessageTextTable()));
  EXPECT_EQ(AllocationsOfReports(*logger), 0u);
  EXPECT_EQ(server.traces, 3u);
  EXPECT_EQ(server.formattedTraces, 0u);  // every line went out as literal text
  EXPECT_STREQ(server.lastTrace, "Det1: Path is closed.");
}

TEST_F(ReportPath, ServerLogSinkAllocatesNothing) {
  SharedPtr<ObjectLogger> logger = Prepared(ObjectLogger::CreateEventLoggerSink(&serverLogger, object.get()));
  EXPECT_EQ(AllocationsOfReports(*logger), 0u);
  EXPECT_EQ(serverLogger.entries, 3u);
}

TEST_F(ReportPath, RuntimeEventSinkAllocatesNothing) {
  SharedPtr<ObjectLogger> logger =
      Prepared(ObjectLogger::CreateRuntimeEventLogger(object.get(), &eventLogger, *BuildMessageEventMap()));
  EXPECT_EQ(AllocationsOfReports(*logger), 0u);
  EXPECT_EQ(eventLogger.events, 3u);
}

}  // namespace
}  // namespace msgtest
