// Sink selection of the I/O driver and the per-object logger set-up.
#include <gtest/gtest.h>

#include <string>

#include "MessageTestObjects.h"
#include "QuietServices.h"
#include "framework/messages/MessageLogging.h"
#include "framework/messages/MessageSinks.h"
#include "server/Runtime.h"

namespace msgtest {
namespace {

std::vector<std::string> TraceTexts(const qbstandin::ObjectServer& server) {
  std::vector<std::string> texts;
  for (const auto& t : server.traces.Snapshot()) texts.push_back(t.text);
  return texts;
}

class SinkSelection : public ::testing::Test {
 protected:
  void Select(uint32_t kind) {
    members.sinkKind = kind;
    SelectMessageSink(members, &runtime.server, driver.get());
  }
  void ReportWarning() {
    ReportMessage(members.logger.Get(), 5001, MessageKind::Warning, 5u, 4u);
  }

  qbstandin::Runtime runtime;
  NamedObjectPtr driver = MakeNamedObject("Drv");
  MessageSinkMembers members;
};

TEST_F(SinkSelection, TheDefaultIsTheServerLog) {
  EXPECT_EQ(members.sinkKind, 1u);
  Select(members.sinkKind);
  EXPECT_EQ(TraceTexts(runtime.server), std::vector<std::string>{"EventLogger is used."});
  EXPECT_EQ(runtime.server.traces.Snapshot().at(0).level, 0x10u);
  ReportWarning();
  std::vector<qbstandin::ServerLogRecord> entries = runtime.server.serverLogger.entries.Snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].objectName, "Drv");
  EXPECT_EQ(entries[0].id, 5001u);
}

TEST_F(SinkSelection, KindZeroWritesCatalogueTexts) {
  Select(0);
  ReportWarning();
  EXPECT_EQ(TraceTexts(runtime.server),
            (std::vector<std::string>{"StandardMessageInterface is used.",
                                      "Drv: Too few movers are detected. Expected = 5, Detected = 4"}));
}

TEST_F(SinkSelection, KindTwoRaisesRuntimeEvents) {
  Select(2);
  ReportWarning();
  EXPECT_EQ(TraceTexts(runtime.server), std::vector<std::string>{"Qb3EventLogger is used."});
  std::vector<qbstandin::EventRecord> events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sourceName, "Drv");
  EXPECT_EQ(events[0].severity, 2u);
}

TEST_F(SinkSelection, AnotherKindMakesNoLoggerAndTracesNothing) {
  Select(3);
  EXPECT_FALSE(members.logger);
  EXPECT_TRUE(members.counter);
  EXPECT_TRUE(TraceTexts(runtime.server).empty());
}

TEST_F(SinkSelection, TheNewLoggerReadsTheNewCounter) {
  Select(0);
  ASSERT_TRUE(members.logger->SetRepeatInterval(5001, 10));
  ReportWarning();
  ReportWarning();
  AdvanceTo(*members.counter, 10);
  ReportWarning();
  EXPECT_EQ(runtime.server.traces.Size(), 1u + 2u);
}

// A repeated INIT->PREOP that makes no new logger replaces the counter; the
// kept logger must go on with the counter it shares.
TEST_F(SinkSelection, AKeptLoggerKeepsItsCounter) {
  Select(2);
  ObjectLogger* kept = members.logger.Get();
  ASSERT_TRUE(kept->SetRepeatInterval(5001, 3));
  SharedPtr<MessageCounter> oldCounter = members.counter;
  Select(7);
  EXPECT_EQ(members.logger.Get(), kept);
  EXPECT_NE(members.counter.Get(), oldCounter.Get());
  EXPECT_EQ(oldCounter.UseCount(), 2u);  // the test's and the logger's
  oldCounter.Release();
  ReportWarning();
  ReportWarning();
  EXPECT_EQ(runtime.eventLogger.events.Size(), 1u);
}

TEST_F(SinkSelection, ANewLoggerReplacesTheOldOne) {
  Select(1);
  SharedPtr<ObjectLogger> first = members.logger;
  Select(0);
  EXPECT_NE(members.logger.Get(), first.Get());
  EXPECT_EQ(first.UseCount(), 1u);
}

TEST_F(SinkSelection, EventLoggerReferencesAreNotLeaked) {
  const uint32_t before = runtime.eventLogger.refs.Value();
  Select(2);
  Select(2);
  EXPECT_EQ(runtime.eventLogger.refs.Value(), before + 2);  // the driver's and its sink's
  members.logger.Release();
  members.eventLogger.Reset();
  EXPECT_EQ(runtime.eventLogger.refs.Value(), before);
}

TEST(SinkSelectionWithoutServerLog, KeepsTheLoggerItHad) {
  QuietObjectServer server;  // offers no IServerLogger
  NamedObjectPtr driver = MakeNamedObject("Drv");
  MessageSinkMembers members;
  members.sinkKind = 0;
  SelectMessageSink(members, &server, driver.get());
  ObjectLogger* textLogger = members.logger.Get();
  members.sinkKind = 1;
  SelectMessageSink(members, &server, driver.get());
  EXPECT_EQ(members.logger.Get(), textLogger);
  EXPECT_STREQ(server.lastTrace, "EventLogger is used.");
}

// Without the runtime event logger the selection still makes a logger; its
// reports go nowhere and its sink answers that it has no service, neither
// the server log nor the trace receiving them in its place.
TEST(SinkSelectionWithoutEventLogger, MakesALoggerThatDropsItsReports) {
  QuietObjectServer server;  // no object 0x01000070
  NamedObjectPtr driver = MakeNamedObject("Drv");
  MessageSinkMembers members;
  members.sinkKind = 2;
  SelectMessageSink(members, &server, driver.get());
  ASSERT_TRUE(members.logger);
  EXPECT_FALSE(members.eventLogger.Interface());
  EXPECT_STREQ(server.lastTrace, "Qb3EventLogger is used.");
  const uint64_t tracesAfterSelection = server.traces;

  ReportMessage(members.logger.Get(), 5001, MessageKind::Warning, 5u, 4u);
  EXPECT_EQ(server.traces, tracesAfterSelection);
  auto& sink = static_cast<SinkLogger<Qb3EventLogger>&>(*members.logger.Get()).GetSink();
  EXPECT_EQ(sink.Output(MessageKind::Warning, 5001, "%u%u", 5u, 4u), QB_DEV_NOTSUPPORTED);
  EXPECT_EQ(sink.OutputNoArgs(MessageKind::Info, 5), QB_DEV_NOTSUPPORTED);
}

// An object that keeps a logger over itself, as configured objects and the
// I/O driver do: its INIT->PREOP makes the logger and reports through it.
// kind: a MessageSinkKind for the driver's selection, or kPerObjectLogger.
constexpr uint32_t kPerObjectLogger = 0xFFu;

class SelfReportingObject final : public ObjectBase {
 public:
  SelfReportingObject(uint32_t kind, bool& destroyed)
      : ObjectBase(kNamedObjectClass), kind_(kind), destroyed_(destroyed) {}
  ~SelfReportingObject() { destroyed_ = true; }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  QbResult SetObjStateIP(IObjectServer* server, const void* list) override {
    const QbResult r = ObjectBase::SetObjStateIP(server, list);
    if (QbFailed(r)) return r;
    if (kind_ == kPerObjectLogger) {
      SetUpObjectLogger(members, server, this);
    } else {
      members.sinkKind = kind_;
      SelectMessageSink(members, server, this);
    }
    ReportMessage(members.logger.Get(), 5001, MessageKind::Warning, 5u, 4u);
    return QB_OK;
  }

  MessageSinkMembers members;

 private:
  uint32_t kind_;
  bool& destroyed_;
};

// The logger lives inside its object: it must not keep the object alive, or
// the object would never be destroyed. After INIT->PREOP->INIT the runtime's
// last Release runs the destructor, whichever sink the logger has.
TEST(ObjectLoggerSetUp, ALoggerOverItsObjectDoesNotKeepItAlive) {
  for (uint32_t kind : {kSinkKindStandardMessage, kSinkKindEventLogger, kSinkKindRuntimeEvent, kPerObjectLogger}) {
    qbstandin::Runtime runtime;
    bool destroyed = false;
    auto* object = NewComponentObject<SelfReportingObject>(kind, destroyed);
    ASSERT_NE(object, nullptr);
    object->AddRef();
    object->SetObjectId(0x0A000020u);
    object->SetObjectName("Self1");
    ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK) << kind;
    ASSERT_TRUE(object->members.logger) << kind;
    EXPECT_EQ(runtime.server.traces.Size() + runtime.server.serverLogger.entries.Size() +
                  runtime.eventLogger.events.Size(),
              kind == kPerObjectLogger ? 1u : 2u)
        << kind;  // the selection's trace and the report
    ASSERT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK) << kind;
    EXPECT_EQ(object->Release(), 0u) << kind;
    EXPECT_TRUE(destroyed) << kind;
  }
}

TEST(ObjectLoggerSetUp, EachSetUpMakesCounterAndLoggerAnew) {
  qbstandin::Runtime runtime;
  NamedObjectPtr module = MakeNamedObject("Module3");
  const uint32_t refsBefore = runtime.eventLogger.refs.Value();
  ObjectLoggerMembers members;
  SetUpObjectLogger(members, &runtime.server, module.get());
  SharedPtr<MessageCounter> firstCounter = members.counter;
  SharedPtr<ObjectLogger> firstLogger = members.logger;
  SetUpObjectLogger(members, &runtime.server, module.get());
  EXPECT_NE(members.counter.Get(), firstCounter.Get());
  EXPECT_NE(members.logger.Get(), firstLogger.Get());
  EXPECT_EQ(firstLogger.UseCount(), 1u);
  firstLogger.Release();
  EXPECT_EQ(runtime.eventLogger.refs.Value(), refsBefore + 2);  // the object's and its sink's

  ReportMessage(members.logger.Get(), 9003, MessageKind::Error, "Module3", "Term3");
  std::vector<qbstandin::EventRecord> events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sourceName, "Module3");
  EXPECT_EQ(events[0].eventClass, kMessageEventClass);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Module3", "Term3"}));
}

// An object under an owner that advances a shared counter once per cycle
// takes that counter: a filtered id goes out again once the interval has
// passed on it, while the owner's other loggers read the same clock.
TEST(ObjectLoggerSetUp, TakesTheOwnersCounterAndRepeatsAfterTheInterval) {
  qbstandin::Runtime runtime;
  NamedObjectPtr detection = MakeNamedObject("Det1");
  SharedPtr<MessageCounter> ownerCounter = MakeShared<MessageCounter>();
  ObjectLoggerMembers members;
  SetUpObjectLogger(members, &runtime.server, detection.get(), ownerCounter);
  EXPECT_EQ(members.counter.Get(), ownerCounter.Get());
  ASSERT_TRUE(members.logger->SetRepeatInterval(5001, 20000));

  auto report = [&] { ReportMessage(members.logger.Get(), 5001, MessageKind::Warning, 5u, 4u); };
  report();                               // the first report goes out
  AdvanceTo(*ownerCounter, 19999);
  report();                               // within the interval
  AdvanceTo(*ownerCounter, 20000);
  report();                               // the interval has passed
  AdvanceTo(*ownerCounter, 30000);
  report();
  EXPECT_EQ(runtime.eventLogger.events.Size(), 2u);

  // Dropping the object's share leaves the logger on the owner's clock.
  members.counter.Release();
  AdvanceTo(*ownerCounter, 40000);
  report();
  EXPECT_EQ(runtime.eventLogger.events.Size(), 3u);
}

// Without an owner's counter the object makes one of its own; a set-up with
// a class's own event map can take the owner's counter as well.
TEST(ObjectLoggerSetUp, WithoutAnOwnersCounterTheObjectMakesItsOwn) {
  qbstandin::Runtime runtime;
  NamedObjectPtr part = MakeNamedObject("Part2");
  SharedPtr<MessageCounter> ownerCounter = MakeShared<MessageCounter>();
  ObjectLoggerMembers members;
  SetUpObjectLogger(members, &runtime.server, part.get());
  ASSERT_TRUE(members.counter);
  EXPECT_NE(members.counter.Get(), ownerCounter.Get());

  MessageEventMap own;
  SetUpObjectLogger(members, &runtime.server, part.get(), own, ownerCounter);
  EXPECT_EQ(members.counter.Get(), ownerCounter.Get());
  EXPECT_EQ(ownerCounter.UseCount(), 3u);  // the test's, the object's and its logger's
}

TEST(ObjectLoggerSetUp, AClassMayBringItsOwnEventMap) {
  qbstandin::Runtime runtime;
  NamedObjectPtr manager = MakeNamedObject("Ctrl");
  constexpr QbGuid kOwnClass = QbMakeGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  MessageEventMap own;
  own.Insert(40001).node->value = MessageEventEntry{kOwnClass, 40001, 3};
  ObjectLoggerMembers members;
  SetUpObjectLogger(members, &runtime.server, manager.get(), own);
  ReportMessage(members.logger.Get(), 40001, MessageKind::Error);
  std::vector<qbstandin::EventRecord> events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventClass, kOwnClass);
  EXPECT_EQ(events[0].severity, 3u);
}

}  // namespace
}  // namespace msgtest
