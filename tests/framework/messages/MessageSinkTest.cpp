// The three sinks through the stand-in runtime: trace lines, server-log
// entries and runtime events with their argument bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "MessageTestObjects.h"
#include "framework/messages/MessageSinks.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace msgtest {
namespace {

using qbstandin::EventRecord;
using qbstandin::TraceRecord;

TEST(TraceLevel, OfEachKind) {
  EXPECT_EQ(TraceLevelOfKind(MessageKind::Info), 0x11u);
  EXPECT_EQ(TraceLevelOfKind(MessageKind::Warning), 0x12u);
  EXPECT_EQ(TraceLevelOfKind(MessageKind::Error), 0x14u);
  EXPECT_EQ(TraceLevelOfKind(MessageKind::Debug), 0x10u);
  // 4 matches none of the four kinds. It gets 0, a level that no real kind has, since even Debug
  // carries 0x10.
  EXPECT_EQ(TraceLevelOfKind(4), 0u);
}

// --- StandardMessageInterface --------------------------------------------------------

struct TextCase {
  const char* name;
  const char* objectName;
  // A callable rather than stored arguments, because each case reports a different number and mix
  // of types and so needs its own ReportMessage instantiation.
  std::function<void(ObjectLogger&)> report;
  uint32_t level;
  const char* line;
};

// googletest finds this by argument-dependent lookup and prints the case's name on a failure;
// without it the struct would be dumped as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextSink : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextSink, TracesTheLine) {
  const TextCase& c = GetParam();
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject(c.objectName);
  SharedPtr<MessageTextTable> table = BuildMessageTextTable();
  SharedPtr<ObjectLogger> logger = ObjectLogger::CreateStandardMessageSink(&server, object.get(), *table);
  table.Release();  // the sink keeps its own copy
  c.report(*logger);
  std::vector<TraceRecord> traces = server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level, c.level);
  EXPECT_EQ(traces[0].text, c.line);
}

// An expected line is the object name, ": " and the catalogue text with its placeholders filled,
// so -0.5 under %f reads -0.500000. An id without a text gives "Unknown error message." and its
// arguments are ignored. Arguments that are absent or of the wrong type leave the placeholders
// standing, and a percent sign in the object name or in an argument is printed as it is, never
// taken as a format.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSink,
    ::testing::Values(
        TextCase{"WarningWithNumbers", "Det1",
                 [](ObjectLogger& l) { ReportMessage(&l, 5001, MessageKind::Warning, 5u, 4u); }, 0x12,
                 "Det1: Too few movers are detected. Expected = 5, Detected = 4"},
        TextCase{"ErrorWithText", "Track1",
                 [](ObjectLogger& l) {
                   ReportMessage(&l, 9029, MessageKind::Error, "parent - KyrProcessingUnit is expected");
                 },
                 0x14, "Track1: Could not register by parent - KyrProcessingUnit is expected."},
        TextCase{"TextAndFloats", "PU",
                 [](ObjectLogger& l) { ReportMessage(&l, 5008, MessageKind::Warning, "M7", -0.5, 1.25); },
                 0x12, "PU: Some teaching values of KYR module M7 are not in the expected range (-0.500000, 1.250000)."},
        TextCase{"NoArguments", "Det1", [](ObjectLogger& l) { ReportMessage(&l, 5, MessageKind::Info); }, 0x11,
                 "Det1: Path is closed."},
        TextCase{"UnknownId", "Det1", [](ObjectLogger& l) { ReportMessage(&l, 1234, MessageKind::Error, 1u); },
                 0x14, "Det1: Unknown error message."},
        TextCase{"PercentInTheObjectName", "Det%s%n%u",
                 [](ObjectLogger& l) { ReportMessage(&l, 9029, MessageKind::Error, "X"); }, 0x14,
                 "Det%s%n%u: Could not register by X."},
        TextCase{"PercentInAnArgument", "Det1",
                 [](ObjectLogger& l) { ReportMessage(&l, 9029, MessageKind::Error, "100%s"); }, 0x14,
                 "Det1: Could not register by 100%s."},
        TextCase{"ArgumentsThatDoNotFitTheText", "Det1",
                 [](ObjectLogger& l) { ReportMessage(&l, 5001, MessageKind::Warning, "five", "four"); }, 0x12,
                 "Det1: Too few movers are detected. Expected = %u, Detected = %u"},
        TextCase{"NoArgumentsForATextWithPlaceholders", "Det1",
                 [](ObjectLogger& l) { ReportMessage(&l, 9029, MessageKind::Error); }, 0x14,
                 "Det1: Could not register by %s."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSink, RefusedArgumentsAreAnsweredAsInvalid) {
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject("Det1");
  SinkLogger<StandardMessageInterface> sink(&server, object.get(), *BuildMessageTextTable());
  // The text of 5001 takes two %u, while these arguments make "%s%s". The trace line still appears
  // with its placeholders unfilled, as the cases above show, so only the result tells the caller
  // that the values were refused. Emitting straight into the sink makes that result visible.
  const TypedMessage refused(5001, MessageKind::Warning, "five", "four");
  EXPECT_EQ(refused.Emit(sink.GetSink()), QB_DEV_INVALIDVALUE);
  const TypedMessage fitting(5001, MessageKind::Warning, 5u, 4u);
  EXPECT_TRUE(QbSucceeded(fitting.Emit(sink.GetSink())));
}

TEST(TextSink, ALongLineIsCutAndTerminated) {
  qbstandin::ObjectServer server;
  const std::string longName(255, 'n');
  NamedObjectPtr object = MakeNamedObject(longName.c_str());
  SharedPtr<ObjectLogger> logger =
      ObjectLogger::CreateStandardMessageSink(&server, object.get(), *BuildMessageTextTable());
  // The whole line would have 255 + 2 + 22 + 600 + 1 = 880 characters: name, separator, fixed
  // text, argument and period. The test only exercises the cut while kTextSize is no larger than
  // that.
  const std::string longText(600, 't');
  ReportMessage(logger.Get(), 9029, MessageKind::Error, longText.c_str());
  std::vector<TraceRecord> traces = server.traces.Snapshot();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].text.size(), StandardMessageInterface::kTextSize - 1);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It also shows that the cut takes the tail and leaves the name whole.
  EXPECT_EQ(traces[0].text.rfind(longName + ": Could not register by ttt", 0), 0u);
}

TEST(TextSink, TheNameIsReadWhenTheSinkIsMade) {
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject("Before");
  SharedPtr<ObjectLogger> logger =
      ObjectLogger::CreateStandardMessageSink(&server, object.get(), *BuildMessageTextTable());
  // Renaming after creation must not show in the trace: the sink works with the name it read when
  // it was made.
  object->SetObjectName("After");
  ReportMessage(logger.Get(), 6, MessageKind::Info);
  EXPECT_EQ(server.traces.Snapshot().at(0).text, "Before: Path is open.");
}

// Only the difference between two readings has a meaning, since the objects a test has already
// made are counted as well.
int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// Running out of memory part way through the table copy: the runtime
// exception goes on, and the half-made logger has freed its blocks and given
// its references back.
TEST(TextSink, AFailedConstructionLeavesNothingBehind) {
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject("Det1");
  SharedPtr<MessageTextTable> table = BuildMessageTextTable();
  // Both baselines are taken once the object and the table exist, so that a later difference can
  // come only from the failed logger.
  const uint32_t serverRefs = server.refs.Value();
  const int64_t blocks = LiveBlocks();
  // The number of allocations that succeed before one fails: 0 stops the creation at its first
  // block, 1 at its second, and 100 well into the work. Creation has to need more than 100 blocks
  // for the last round to fail at all.
  for (int64_t allowed : {0, 1, 100}) {
    QbStandInFailAllocationsAfter(allowed);
    // Stays 0 when nothing is thrown, so a creation that unexpectedly succeeds fails the
    // comparison below too.
    uint32_t code = 0;
    try {
      ObjectLogger::CreateStandardMessageSink(&server, object.get(), *table);
    } catch (const RuntimeException& e) {
      code = e.code;
    }
    // Lifts the limit before the checks and the next round, which need a working allocator.
    QbStandInFailAllocationsAfter(-1);
    EXPECT_EQ(code, QB_EXC_OUTOFMEMORY) << allowed;
    EXPECT_EQ(LiveBlocks(), blocks) << allowed;
    // The one reference left is the one that the NamedObjectPtr holds.
    EXPECT_EQ(object->RefCount(), 1u) << allowed;
    EXPECT_EQ(server.refs.Value(), serverRefs) << allowed;
  }
}

// --- EventLogger (server log) ------------------------------------------------------------

TEST(ServerLogSink, PassesLevelObjectIdTypesAndArguments) {
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject("Det1");
  object->SetObjectId(0x0A000007u);
  SharedPtr<ObjectLogger> logger = ObjectLogger::CreateEventLoggerSink(&server.serverLogger, object.get());
  ReportMessage(logger.Get(), 5001, MessageKind::Warning, 5u, 4u);
  ReportMessage(logger.Get(), 5, MessageKind::Info);
  std::vector<qbstandin::ServerLogRecord> entries = server.serverLogger.entries.Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  // The same levels as TraceLevelOfKind gives: 0x12 for Warning here, 0x11 for Info below.
  EXPECT_EQ(entries[0].level, 0x12u);
  EXPECT_EQ(entries[0].objectId, 0x0A000007u);
  EXPECT_EQ(entries[0].objectName, "Det1");
  EXPECT_EQ(entries[0].id, 5001u);
  // This sink is made without a text table, so the type string and the values travel side by side
  // and no finished line is built.
  EXPECT_EQ(entries[0].types, "%u%u");
  EXPECT_EQ(entries[0].arguments, (std::vector<std::string>{"5", "4"}));
  EXPECT_EQ(entries[1].level, 0x11u);
  EXPECT_EQ(entries[1].id, 5u);
  EXPECT_EQ(entries[1].types, "");
}

// The server log is referenced until the sink goes; the reporting object,
// which owns the logger, is not.
TEST(ServerLogSink, HoldsTheServerLogNotItsObject) {
  qbstandin::ObjectServer server;
  NamedObjectPtr object = MakeNamedObject("Det1");
  const uint32_t serverRefs = server.refs.Value();
  SharedPtr<ObjectLogger> logger = ObjectLogger::CreateEventLoggerSink(&server.serverLogger, object.get());
  // A counted reference back to the object would form a cycle: the object owns the logger, the
  // logger would hold the object, and neither count could reach zero.
  EXPECT_EQ(object->RefCount(), 1u);
  // The server log's references are counted on the server, which is why the sink shows up in
  // server.refs.
  EXPECT_EQ(server.refs.Value(), serverRefs + 1);
  // Dropping the last reference to the logger destroys the sink with it, and that gives the
  // server's reference back.
  logger.Release();
  EXPECT_EQ(object->RefCount(), 1u);
  EXPECT_EQ(server.refs.Value(), serverRefs);
}

// --- Qb3EventLogger (runtime events) -------------------------------------------------------

class RuntimeEventSink : public ::testing::Test {
 protected:
  void SetUp() override {
    object = MakeNamedObject("Part2");
    logger = ObjectLogger::CreateRuntimeEventLogger(object.get(), &runtime.eventLogger, *BuildMessageEventMap());
  }
  // Uses EXPECT because a googletest ASSERT can't be used in a function that returns a value. With
  // no event it hands out an empty record, so the caller's checks fail instead of indexing an
  // empty vector.
  EventRecord OnlyEvent() {
    std::vector<EventRecord> events = runtime.eventLogger.events.Snapshot();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? EventRecord{} : events[0];
  }

  // The order of these members matters: they are destroyed in reverse, so the logger goes before
  // the object and the runtime it was made with.
  qbstandin::Runtime runtime;
  NamedObjectPtr object;
  SharedPtr<ObjectLogger> logger;
};

TEST_F(RuntimeEventSink, TextAndHexBecomeTwoTexts) {
  ReportMessage(logger.Get(), 9034, MessageKind::Error, "Part2", Hex{0x2A});
  const EventRecord e = OnlyEvent();
  EXPECT_EQ(e.eventClass, kMessageEventClass);
  EXPECT_EQ(e.id, 9034u);
  EXPECT_EQ(e.severity, 3u);
  EXPECT_EQ(e.sourceName, "Part2");
  EXPECT_EQ(e.typeCodes, (std::vector<uint16_t>{QB_EVARG_TEXT, QB_EVARG_TEXT}));
  // The hex value is turned into its digits, "2A", and sent as a text. Each text carries its NUL,
  // so the data is 6 + 3 = 9 bytes.
  const uint8_t bytes[] = {'P', 'a', 'r', 't', '2', 0, '2', 'A', 0};
  EXPECT_EQ(e.data, std::vector<uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST_F(RuntimeEventSink, NumbersKeepTheirTypesAndBytes) {
  // Debug is off until it is enabled, so this report is dropped. OnlyEvent below would fail if it
  // had got through.
  ReportMessage(logger.Get(), 15000, MessageKind::Debug, -2, 7u, 0.1);
  logger->SetKindEnabled(MessageKind::Debug, true);
  ReportMessage(logger.Get(), 15000, MessageKind::Debug, -2, 7u, 0.1);
  const EventRecord e = OnlyEvent();
  EXPECT_EQ(e.severity, 0u);  // the map's severity, not the kind's
  EXPECT_EQ(e.typeCodes, (std::vector<uint16_t>{QB_EVARG_INT32, QB_EVARG_UINT32, QB_EVARG_FLOAT64}));
  // 4 + 4 + 8 bytes, packed in argument order; the reads below rely on the offsets 0, 4 and 8.
  ASSERT_EQ(e.data.size(), 16u);
  int32_t i;
  uint32_t u;
  double d;
  std::memcpy(&i, e.data.data(), 4);
  std::memcpy(&u, e.data.data() + 4, 4);
  std::memcpy(&d, e.data.data() + 8, 8);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, 7u);
  // The event carries 8 bytes, but the value went through float on its way, so it equals the
  // widened 0.1f and not 0.1.
  EXPECT_EQ(d, static_cast<double>(0.1f));
}

TEST_F(RuntimeEventSink, AtMostTenArguments) {
  ReportMessage(logger.Get(), 9000, MessageKind::Error, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u);
  const EventRecord e = OnlyEvent();
  EXPECT_EQ(e.typeCodes.size(), 10u);
  // Ten numbers of 4 bytes each. The eleventh argument is left out, and the event is still sent.
  EXPECT_EQ(e.data.size(), 40u);
  EXPECT_EQ(e.arguments.back(), "10");
}

// A text that does not fit is cut so that every later argument still has
// its slot: "%s%u" with an over-long text keeps the number in the second
// slot, never in the text's.
TEST_F(RuntimeEventSink, ATextThatDoesNotFitIsCutAndLaterArgumentsKeepTheirSlots) {
  const std::string tooLong(1024, 'a');  // 1025 bytes with its NUL
  const std::string fits(1019, 'b');     // 1020 bytes, then 4 for the number: exactly full
  const std::string half(700, 'c');
  ReportMessage(logger.Get(), 9000, MessageKind::Error, tooLong.c_str(), 42u);
  ReportMessage(logger.Get(), 9000, MessageKind::Error, fits.c_str(), 43u);
  ReportMessage(logger.Get(), 9000, MessageKind::Error, half.c_str(), half.c_str(), 44u, 0.5);
  std::vector<EventRecord> events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 3u);

  EXPECT_EQ(events[0].typeCodes, (std::vector<uint16_t>{QB_EVARG_TEXT, QB_EVARG_UINT32}));
  // The list holds 1024 bytes. The number's 4 are set aside first, which leaves the text 1020 with
  // its NUL, so 1019 characters.
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{std::string(1019, 'a'), "42"}));
  EXPECT_EQ(events[0].data.size(), 1024u);

  // 1020 + 4 fills the 1024 bytes exactly, so nothing is cut; an off-by-one in the limit would
  // show here.
  EXPECT_EQ(events[1].arguments, (std::vector<std::string>{fits, "43"}));
  EXPECT_EQ(events[1].data.size(), 1024u);

  // The first text fits whole; the second is cut to leave the number and
  // the float their bytes.
  EXPECT_EQ(events[2].typeCodes,
            (std::vector<uint16_t>{QB_EVARG_TEXT, QB_EVARG_TEXT, QB_EVARG_UINT32, QB_EVARG_FLOAT64}));
  ASSERT_EQ(events[2].arguments.size(), 4u);
  EXPECT_EQ(events[2].arguments[0], half);
  // The first text uses 701 bytes with its NUL, and the number and the float need 4 + 8. Of 1024
  // that leaves 311 bytes, or 310 characters before the NUL.
  EXPECT_EQ(events[2].arguments[1], std::string(1024 - 701 - 4 - 8 - 1, 'c'));
  EXPECT_EQ(events[2].arguments[2], "44");
  EXPECT_EQ(events[2].data.size(), 1024u);
}

// Ten texts that each fill the list: every one keeps its slot, the later
// ones cut down to their NUL at worst.
TEST_F(RuntimeEventSink, TenLongTextsAllKeepTheirSlots) {
  const std::string big(2000, 'x');
  const char* t = big.c_str();
  ReportMessage(logger.Get(), 9000, MessageKind::Error, t, t, t, t, t, t, t, t, t, t, 7u);
  const EventRecord e = OnlyEvent();
  EXPECT_EQ(e.typeCodes, std::vector<uint16_t>(10, QB_EVARG_TEXT));
  EXPECT_EQ(e.data.size(), 1024u);
  ASSERT_EQ(e.arguments.size(), 10u);
  // One byte is kept for the NUL of each of the nine later texts, so the first gets 1015 bytes, or
  // 1014 characters. The trailing 7u is the eleventh argument and takes no part: had its 4 bytes
  // been set aside, this text would be shorter.
  EXPECT_EQ(e.arguments[0], std::string(1024 - 9 - 1, 'x'));
  for (size_t i = 1; i < 10; ++i) EXPECT_EQ(e.arguments[i], "") << i;
}

TEST_F(RuntimeEventSink, ANullTextGoesInAsNull) {
  // The cast is needed because a bare nullptr would be deduced as std::nullptr_t and not as a
  // text.
  ReportMessage(logger.Get(), 9029, MessageKind::Error, static_cast<const char*>(nullptr));
  EXPECT_EQ(OnlyEvent().arguments, (std::vector<std::string>{"(null)"}));
}

TEST_F(RuntimeEventSink, WithoutArgumentsNoList) {
  ReportMessage(logger.Get(), 5, MessageKind::Info);
  const EventRecord e = OnlyEvent();
  EXPECT_EQ(e.id, 5u);
  EXPECT_EQ(e.severity, 1u);
  // No arguments means no type codes and no data, rather than a list with an empty entry.
  EXPECT_TRUE(e.typeCodes.empty());
  EXPECT_TRUE(e.data.empty());
}

TEST_F(RuntimeEventSink, AnIdTheMapLacksHasNoClassAndSeverityZero) {
  ReportMessage(logger.Get(), 1234, MessageKind::Error, 1u);
  const EventRecord e = OnlyEvent();
  // The event is still sent with its id. Class and severity come from the map alone, so the
  // reported kind, Error, doesn't stand in for the severity.
  EXPECT_EQ(e.eventClass, QbGuid{});
  EXPECT_EQ(e.severity, 0u);
  EXPECT_EQ(e.id, 1234u);
}

TEST(RuntimeEventSource, DescribesTheObjectByName) {
  EventSource source;
  // Describe comes first, as the four getters below report on the name it was given.
  source.Describe("Mover12");
  uint32_t count = 0, size = 0;
  const QbEventField* fields = nullptr;
  const void* data = nullptr;
  ASSERT_EQ(source.GetFieldCount(&count), QB_OK);
  ASSERT_EQ(source.GetFieldTable(&fields), QB_OK);
  ASSERT_EQ(source.GetDataSize(&size), QB_OK);
  ASSERT_EQ(source.GetData(&data), QB_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fields[0].type, 4u);
  // "Mover12" has 7 characters, and the NUL counts too.
  EXPECT_EQ(fields[0].size, 8u);
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(static_cast<const char*>(data), "Mover12");
  void* out = nullptr;
  EXPECT_EQ(source.QueryInterface(IID_IEventSource, &out), QB_OK);
  EXPECT_EQ(out, static_cast<IEventSource*>(&source));
  // out still holds the pointer from the query before, so the null check below proves that a
  // refused interface clears it.
  EXPECT_EQ(source.QueryInterface(IID_IComponentObject, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(RuntimeEventSinkWithoutLogger, DropsTheEvent) {
  NamedObjectPtr object = MakeNamedObject("Part2");
  // A null event logger is accepted at construction. The loss shows only in the result of each
  // Emit, checked here on both paths, with and without arguments.
  SinkLogger<Qb3EventLogger> sink(object.get(), nullptr, *BuildMessageEventMap());
  EXPECT_EQ((TypedMessage<uint32_t>(9000, MessageKind::Error, 1u).Emit(sink.GetSink())), QB_DEV_NOTSUPPORTED);
  EXPECT_EQ((TypedMessage<>(5, MessageKind::Info).Emit(sink.GetSink())), QB_DEV_NOTSUPPORTED);
}

}  // namespace
}  // namespace msgtest
