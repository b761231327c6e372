// The host's message lines with their catalogue texts: the same text the
// system's own text sink writes for a report, arguments turned back into
// values from what the stand-in recorded, and records that do not fit
// their text printed as far as they go.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/messages/MessageCatalogue.h"
#include "framework/messages/MessageTestObjects.h"
#include "host/HostOutput.h"
#include "host/MessageText.h"
#include "server/Runtime.h"

namespace {

using namespace qbstandin;
using QbIoKyr::Hex;
namespace MessageKind = QbIoKyr::MessageKind;
using QbIoKyr::ObjectLogger;
using QbIoKyr::ReportMessage;

// What follows "<severity>: " in a message line.
std::string BodyOf(const std::string& line) {
  const size_t at = line.find(": ");
  return at == std::string::npos ? std::string() : line.substr(at + 2);
}

// --- the system's own text ------------------------------------------------------------

// One report, made through all three sinks of one object: the text sink's
// trace is what the system means the message to read; the host must print
// the same from the server-log entry and from the runtime event.
struct SameText {
  const char* name;
  std::function<void(ObjectLogger*)> report;
};

void PrintTo(const SameText& c, std::ostream* os) { *os << c.name; }

class CatalogueText : public ::testing::TestWithParam<SameText> {};

TEST_P(CatalogueText, ReadsAsTheSystemsOwnTextSinkWritesIt) {
  Runtime runtime;
  msgtest::NamedObjectPtr object = msgtest::MakeNamedObject("Det1");
  auto textSink = ObjectLogger::CreateStandardMessageSink(&runtime.server, object.get(), *QbIoKyr::BuildMessageTextTable());
  auto logSink = ObjectLogger::CreateEventLoggerSink(&runtime.server.serverLogger, object.get());
  auto eventSink = ObjectLogger::CreateRuntimeEventLogger(object.get(), &runtime.eventLogger,
                                                          *QbIoKyr::BuildMessageEventMap());
  for (ObjectLogger* logger : {textSink.Get(), logSink.Get(), eventSink.Get()}) {
    logger->SetKindEnabled(MessageKind::Debug, true);
    GetParam().report(logger);
  }
  const std::vector<TraceRecord> traces = runtime.server.traces.Snapshot();
  const std::vector<ServerLogRecord> entries = runtime.server.serverLogger.entries.Snapshot();
  const std::vector<EventRecord> events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(traces.size(), 1u);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(traces[0].text.rfind("Det1: ", 0), 0u) << traces[0].text;
  const std::string meant = PrintableText(traces[0].text.substr(6));
  EXPECT_EQ(BodyOf(MessageEcho::ServerLogLine("0", entries[0])), meant);
  EXPECT_EQ(BodyOf(MessageEcho::EventLine("0", events[0])), meant);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, CatalogueText,
    ::testing::Values(
        SameText{"TwoUnsigned", [](ObjectLogger* l) { ReportMessage(l, 5001, MessageKind::Warning, 5u, 4u); }},
        SameText{"NoArguments", [](ObjectLogger* l) { ReportMessage(l, 3, MessageKind::Info); }},
        SameText{"TextAndZeroPaddedHex",
                 [](ObjectLogger* l) { ReportMessage(l, 20, MessageKind::Info, "Kyr1", 42u); }},
        SameText{"HexArgumentInUpperCaseField",
                 [](ObjectLogger* l) { ReportMessage(l, 9034, MessageKind::Error, "Part2", Hex{0x2A}); }},
        SameText{"HexArgumentFillingItsField",
                 [](ObjectLogger* l) { ReportMessage(l, 9034, MessageKind::Error, "Part2", Hex{0x98110703}); }},
        // A float with more digits than "%g" keeps: the printed value is
        // the one reported, not one rounded on the way.
        SameText{"FloatWithAllItsDigits", [](ObjectLogger* l) { ReportMessage(l, 4, MessageKind::Info, 1234.5678f); }},
        SameText{"NegativeSigned", [](ObjectLogger* l) { ReportMessage(l, 5010, MessageKind::Warning, -3, -250); }},
        // Above 2^31 the framework's %f turns exponential.
        SameText{"DebugFloatsSmallAndHuge",
                 [](ObjectLogger* l) { ReportMessage(l, 15000, MessageKind::Debug, "x", 0.5f, -1.25f, 3e9f); }},
        SameText{"SevenArgumentsOfThreeKinds",
                 [](ObjectLogger* l) {
                   ReportMessage(l, 9072, MessageKind::Error, "M1", 0x10u, "Track1", 0x20u, "Part1", 0x30u, 12.5f);
                 }},
        SameText{"ControlCharacterInAText",
                 [](ObjectLogger* l) { ReportMessage(l, 12, MessageKind::Info, "Line\t1"); }},
        SameText{"LiteralPrefixBeforeTheConversion",
                 [](ObjectLogger* l) { ReportMessage(l, 5043, MessageKind::Warning, 0xABu); }}),
    [](const ::testing::TestParamInfo<SameText>& info) { return std::string(info.param.name); });

// An event carries a hexadecimal argument as the text of its digits, so at
// a lower-case conversion it keeps the upper-case digits it was given; the
// server log passes the number and reads exactly as the text sink does.
TEST(CatalogueTextOfAnEvent, KeepsTheDigitsAHexTextWasGiven) {
  Runtime runtime;
  msgtest::NamedObjectPtr object = msgtest::MakeNamedObject("Det1");
  auto logSink = ObjectLogger::CreateEventLoggerSink(&runtime.server.serverLogger, object.get());
  auto eventSink = ObjectLogger::CreateRuntimeEventLogger(object.get(), &runtime.eventLogger,
                                                          *QbIoKyr::BuildMessageEventMap());
  ReportMessage(logSink.Get(), 20, MessageKind::Info, "Kyr1", Hex{0x2A});
  ReportMessage(eventSink.Get(), 20, MessageKind::Info, "Kyr1", Hex{0x2A});
  EXPECT_EQ(MessageEcho::ServerLogLine("0", runtime.server.serverLogger.entries.Snapshot().at(0)),
            "[cycle 0] Det1 20 info: Start up of Kyr1 (0x0000002a) is monitored.");
  EXPECT_EQ(MessageEcho::EventLine("0", runtime.eventLogger.events.Snapshot().at(0)),
            "[cycle 0] Det1 20 info: Start up of Kyr1 (0x0000002A) is monitored.");
}

// --- records as the stand-in holds them -------------------------------------------------

// A server-log record of a catalogue id: (id, type string, arguments as
// recorded) -> what follows the severity.
struct LogCase {
  const char* name;
  uint32_t id;
  const char* types;
  std::vector<std::string> arguments;
  const char* body;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class ServerLogText : public ::testing::TestWithParam<LogCase> {};

TEST_P(ServerLogText, PrintsTheTextWithWhatWasRecorded) {
  const LogCase& c = GetParam();
  const std::string line = MessageEcho::ServerLogLine("7", ServerLogRecord{0x12, 5, "Kyr1", c.id, c.types, c.arguments});
  const std::string lead = "[cycle 7] Kyr1 " + std::to_string(c.id) + " warning: ";
  ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
  EXPECT_EQ(line.substr(lead.size()), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ServerLogText,
    ::testing::Values(
        LogCase{"Complete", 5001, "%u%u", {"5", "4"}, "Too few movers are detected. Expected = 5, Detected = 4"},
        LogCase{"HexDigitsBackToTheirNumber", 9034, "%s%X", {"Part2", "2A"},
                "Registration of Part2 has failed. Error = 0x0000002A."},
        LogCase{"FloatFromItsRecordedText", 4, "%f", {"0.1"}, "Path length is 0.100000 mm."},
        LogCase{"SignedAtUnsignedIsItsBits", 1, "%d", {"-1"}, "4294967295 KYR module(s) are loaded."},
        LogCase{"NumberAtATextConversion", 12, "%u", {"7"}, "Teaching '7' is loaded."},
        LogCase{"HexAtATextConversionAsTheEventWouldCarryIt", 12, "%X", {"1F"}, "Teaching '1F' is loaded."},
        LogCase{"SecondArgumentMissing", 5001, "%u", {"5"},
                "Too few movers are detected. Expected = 5, Detected = %u"},
        LogCase{"NoArgumentsAtAll", 5001, "", {}, "Too few movers are detected. Expected = %u, Detected = %u"},
        LogCase{"TypeLettersWithoutTheirArguments", 5001, "%u%u", {},
                "Too few movers are detected. Expected = %u, Detected = %u"},
        LogCase{"TextAtANumberConversion", 5001, "%s%u", {"five", "4"},
                "Too few movers are detected. Expected = five, Detected = 4"},
        LogCase{"FloatAtANumberConversion", 5001, "%f%u", {"0.5", "4"},
                "Too few movers are detected. Expected = 0.5, Detected = 4"},
        LogCase{"NumberAtAFloatConversion", 4, "%u", {"12"}, "Path length is 12 mm."},
        LogCase{"TextAtAZeroPaddedHexConversionKeepsItsField", 20, "%s%s", {"Kyr1", "2A"},
                "Start up of Kyr1 (0x0000002A) is monitored."},
        LogCase{"RecordedTextThatIsNoNumber", 5001, "%u%u", {"5x", "4"},
                "Too few movers are detected. Expected = 5x, Detected = 4"},
        LogCase{"ArgumentsNoConversionTakes", 3, "%u%s", {"9", "left"},
                "All KYR mover(s) are detected. (unused arguments: 9, \"left\")"},
        LogCase{"ArgumentsBeyondTheTypeLetters", 12, "%s", {"T1", "extra"},
                "Teaching 'T1' is loaded. (unused arguments: \"extra\")"},
        LogCase{"ControlCharactersOfAnArgumentAreEscaped", 12, "%s", {"a\nb\\c"}, "Teaching 'a\\x0Ab\\\\c' is loaded."}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

EventRecord CatalogueEvent(uint32_t id, std::vector<uint16_t> codes, std::vector<std::string> arguments) {
  EventRecord event{};
  event.eventClass = QbIoKyr::kMessageEventClass;
  event.id = id;
  event.severity = 2;
  event.sourceName = "Part2";
  event.typeCodes = std::move(codes);
  event.arguments = std::move(arguments);
  return event;
}

TEST(EventText, ArgumentsByTheirTypeCodes) {
  EXPECT_EQ(MessageEcho::EventLine("1", CatalogueEvent(5010, {QB_EVARG_INT32, QB_EVARG_INT32}, {"-3", "250"})),
            "[cycle 1] Part2 5010 warning: Mover -3 is frozen at position 250 mm.");
  EXPECT_EQ(MessageEcho::EventLine("1", CatalogueEvent(4, {QB_EVARG_FLOAT64}, {"1234.5677490234375"})),
            "[cycle 1] Part2 4 warning: Path length is 1234.567749 mm.");
  EXPECT_EQ(MessageEcho::EventLine("1", CatalogueEvent(5001, {QB_EVARG_UINT32, QB_EVARG_TEXT}, {"5", "many"})),
            "[cycle 1] Part2 5001 warning: Too few movers are detected. Expected = 5, Detected = many");
}

// The stand-in stops decoding at the first argument it cannot place: the
// codes behind it have no argument, and the text keeps their conversions.
TEST(EventText, ACutListLeavesTheRestOfTheTextAsWritten) {
  EXPECT_EQ(MessageEcho::EventLine("1", CatalogueEvent(5001, {QB_EVARG_UINT32, 99}, {"5"})),
            "[cycle 1] Part2 5001 warning: Too few movers are detected. Expected = 5, Detected = %u");
}

// Other event classes number their own events: the same number is not the
// catalogue's message, so such an event keeps the argument list.
TEST(EventText, OnlyTheCataloguesEventClassTakesItsTexts) {
  EventRecord event = CatalogueEvent(5001, {QB_EVARG_UINT32, QB_EVARG_UINT32}, {"5", "4"});
  event.eventClass = QbMakeGuid("{557F00A9-CD3F-4C60-40D3-89615F586D30}");
  EXPECT_EQ(MessageEcho::EventLine("1", event), "[cycle 1] Part2 5001 warning: 5, 4");
  event.eventClass = QbGuid{};
  EXPECT_EQ(MessageEcho::EventLine("1", event), "[cycle 1] Part2 5001 warning: 5, 4");
}

// --- conversions the catalogue does not use (yet) -------------------------------------

RecordedArgument S(const char* text) { return {ArgumentKind::Signed, text}; }
RecordedArgument U(const char* text) { return {ArgumentKind::Unsigned, text}; }
RecordedArgument X(const char* text) { return {ArgumentKind::Hex, text}; }
RecordedArgument F(const char* text) { return {ArgumentKind::Float, text}; }
RecordedArgument T(const char* text) { return {ArgumentKind::Text, text}; }

struct FormatCase {
  const char* format;
  std::vector<RecordedArgument> arguments;
  const char* text;
  size_t used;
};

TEST(MessageText, EachConversionTakesTheValueItsKindSays) {
  const FormatCase cases[] = {
      {"[%5u|%-5d|%05d|%+d]", {U("42"), S("-7"), S("-7"), S("3")}, "[   42|-7   |-0007|+3]", 4},
      {"%x %#x %o %X", {U("255"), U("255"), U("8"), X("beef")}, "ff 0xff 10 BEEF", 4},
      {"%.3f %e %g %G", {F("3.14159"), F("1500"), F("0.0001"), F("1e-10")}, "3.142 1.500000e+03 0.0001 1E-10", 4},
      {"%f %f", {F("inf"), F("-nan")}, "inf -nan", 2},
      {"%lld %llu %llx %Id", {S("-2"), U("4294967295"), X("FFFFFFFF"), S("7")}, "-2 4294967295 ffffffff 7", 4},
      {"%p", {U("255")}, "00000000000000FF", 1},
      {"%c%c", {U("75"), S("89")}, "KY", 2},
      {"%hhu %hd", {U("257"), S("-1")}, "1 -1", 2},
      {"[%.2s|%6s|%-6s|%ws]", {T("abcdef"), T("ab"), T("ab"), T("wide")}, "[ab|    ab|ab    |wide]", 4},
      {"100%% %n done", {}, "100%  done", 0},
      {"%q and %5", {}, "<bad format character> and <bad format character>", 0},
      {"[%*d|%*d|%.*f|%.*f]", {S("4"), S("7"), S("-4"), S("7"), U("1"), F("2.25"), S("-1"), F("2.5")},
       "[   7|7   |2.2|2.500000]", 8},
      {"%*d", {T("wide"), S("7")}, "wide7", 2},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const FormattedMessage m = FormatMessageText(c.format, c.arguments);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.used, c.used);
  }
}

TEST(MessageText, NeverReadsPastTheArguments) {
  const FormatCase cases[] = {
      // Too few left for a conversion with a '*': it stays as written, and
      // so does every later one, so the one argument cannot land in "%s".
      {"%*d and %s", {T("x")}, "%*d and %s", 0},
      {"%u, %u, %u", {U("1")}, "1, %u, %u", 1},
      {"%u", {U("1"), U("2"), U("3")}, "1", 1},
      {"no conversions", {U("1")}, "no conversions", 0},
      // A 32-bit conversion with a value that 32 bits do not hold.
      {"%d|%u", {S("-5000000000"), U("4294967296")}, "-5000000000|4294967296", 2},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const FormattedMessage m = FormatMessageText(c.format, c.arguments);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.used, c.used);
  }
  EXPECT_EQ(FormatMessageText(nullptr, std::vector<RecordedArgument>{U("1")}).text, "");
}

// A width from an argument may ask for more than anyone reads: the field
// is cut and marked.
TEST(MessageText, AHugeFieldIsCutAndMarked) {
  const std::vector<RecordedArgument> arguments = {S("2147483647"), U("1")};
  const FormattedMessage m = FormatMessageText("<%*u>", arguments);
  EXPECT_EQ(m.used, 2u);
  EXPECT_EQ(m.text.size(), 1 + 65536 + 3 + 1);
  EXPECT_EQ(m.text.substr(m.text.size() - 6), "  ...>");
}

}  // namespace
