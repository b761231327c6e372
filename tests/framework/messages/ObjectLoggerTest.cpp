// The object logger's filters: kind switches and repeat intervals on a
// shared counter.
#include <gtest/gtest.h>

#include "MessageTestObjects.h"

namespace msgtest {
namespace {

// Judges the filters by how many reports end up in a CapturingLogger's captured list. The repeat
// tests share one order: give the logger a counter, store an interval for kId, then move the
// counter and report again. The counter has to come first, because without one the interval is
// refused and not stored. Intervals are measured in counter steps, not in time, so a test sets the
// exact distance between two reports. The last tests turn to the lifetime of the shared counter
// and to the null logger.
constexpr uint32_t kId = 5001;

// The default id is the one the tests store an interval for; passing another id gives a report
// that has no interval of its own.
void ReportWarning(ObjectLogger& logger, uint32_t id = kId) {
  ReportMessage(&logger, id, MessageKind::Warning, 5u, 4u);
}

TEST(ObjectLoggerKinds, DebugIsOffUntilSwitchedOn) {
  CapturingLogger logger;
  EXPECT_TRUE(logger.IsKindEnabled(MessageKind::Info));
  EXPECT_TRUE(logger.IsKindEnabled(MessageKind::Warning));
  EXPECT_TRUE(logger.IsKindEnabled(MessageKind::Error));
  // The same report is made before and after the switch, so the kind switch alone explains the
  // different outcome.
  ReportMessage(&logger, 15000, MessageKind::Debug, "step", 1.0, 2.0, 3.0);
  EXPECT_TRUE(logger.captured.empty());
  logger.SetKindEnabled(MessageKind::Debug, true);
  ReportMessage(&logger, 15000, MessageKind::Debug, "step", 1.0, 2.0, 3.0);
  EXPECT_EQ(logger.captured.size(), 1u);
}

TEST(ObjectLoggerKinds, SwitchingAKindOffDropsItsReportsOnly) {
  CapturingLogger logger;
  logger.SetKindEnabled(MessageKind::Warning, false);
  ReportWarning(logger);
  ReportMessage(&logger, 9029, MessageKind::Error, "x");
  ASSERT_EQ(logger.captured.size(), 1u);
  EXPECT_EQ(logger.captured[0].id, 9029u);
}

TEST(ObjectLoggerKinds, AKindOutsideTheFourIsDisabled) {
  CapturingLogger logger;
  // Switching on a kind that does not exist must have no effect. 7 lies well past the end, and
  // Count is the first value after the last kind, which covers the boundary.
  logger.SetKindEnabled(7, true);
  EXPECT_FALSE(logger.IsKindEnabled(7));
  EXPECT_FALSE(logger.IsKindEnabled(MessageKind::Count));
  ReportMessage(&logger, 9029, 7, "x");
  EXPECT_TRUE(logger.captured.empty());
}

// One row describes up to two reports of kId. The field last is used only when reportedBefore is
// true, and goesOut speaks of the second report alone.
struct RepeatCase {
  const char* name;
  bool reportedBefore;
  uint64_t last;      // counter at the earlier report
  uint64_t now;
  uint32_t interval;
  bool goesOut;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatFilter : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatFilter, DecidesByCounterLastAndInterval) {
  const RepeatCase& c = GetParam();
  CapturingLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  logger.SetCounter(counter);
  // Asserted, because a refused interval would let every report out and the rows that expect a
  // report would pass for the wrong reason.
  ASSERT_TRUE(logger.SetRepeatInterval(kId, c.interval));
  if (c.reportedBefore) {
    AdvanceTo(*counter, c.last);
    ReportWarning(logger);
    ASSERT_EQ(logger.captured.size(), 1u) << "a first report goes out at once";
  }
  AdvanceTo(*counter, c.now);
  // Drops the earlier report from the record, so that the size below speaks only of the report
  // made at c.now.
  logger.captured.clear();
  ReportWarning(logger);
  EXPECT_EQ(logger.captured.size(), c.goesOut ? 1u : 0u);
}

// A report goes out once now - last reaches the interval: 69999 - 50000 = 19999 is dropped, 70000
// - 50000 = 20000 goes out. SameCountIntervalOne also shows that a last report at count 0 still
// counts as a report: 0 - 0 is less than 1, so it is dropped. With interval 0 a distance of 0 is
// already enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatFilter,
    ::testing::Values(RepeatCase{"FirstReportAtCountZero", false, 0, 0, 20000, true},
                      RepeatCase{"FirstReportLater", false, 0, 50000, 20000, true},
                      RepeatCase{"InsideTheInterval", true, 50000, 60000, 20000, false},
                      RepeatCase{"OneShortOfTheInterval", true, 50000, 69999, 20000, false},
                      RepeatCase{"IntervalPassed", true, 50000, 70000, 20000, true},
                      RepeatCase{"SameCountIntervalOne", true, 0, 0, 1, false},
                      RepeatCase{"IntervalZeroAlwaysOut", true, 5, 5, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RepeatFilter, TheLastReportMovesWithEachReportThatGoesOut) {
  CapturingLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  logger.SetCounter(counter);
  logger.SetRepeatInterval(kId, 20000);
  AdvanceTo(*counter, 50000);
  ReportWarning(logger);  // out, last 50000
  AdvanceTo(*counter, 60000);
  ReportWarning(logger);  // dropped
  AdvanceTo(*counter, 70000);
  ReportWarning(logger);  // out, last 70000
  AdvanceTo(*counter, 80000);
  ReportWarning(logger);  // dropped: only 10000 since the last one out
  // Two tells both wrong rules apart. If the dropped report at 60000 moved the mark, the one at
  // 70000 would be dropped too, leaving one; if the mark stayed at 50000, the one at 80000 would
  // go out as well, making three.
  EXPECT_EQ(logger.captured.size(), 2u);
}

TEST(RepeatFilter, OtherIdsAreNotFiltered) {
  CapturingLogger logger;
  logger.SetCounter(MakeShared<MessageCounter>());
  logger.SetRepeatInterval(kId, 20000);
  // The counter stays at 0 throughout, so with kId only the first of the three would go out.
  for (int i = 0; i < 3; ++i) ReportWarning(logger, 5002);
  EXPECT_EQ(logger.captured.size(), 3u);
}

TEST(RepeatFilter, WithoutCounterNothingIsStoredAndEveryReportGoesOut) {
  CapturingLogger logger;
  EXPECT_FALSE(logger.SetRepeatInterval(kId, 20000));
  for (int i = 0; i < 3; ++i) ReportWarning(logger);
  EXPECT_EQ(logger.captured.size(), 3u);
}

TEST(RepeatFilter, ASecondIntervalKeepsTheLastReport) {
  CapturingLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  logger.SetCounter(counter);
  logger.SetRepeatInterval(kId, 10);
  AdvanceTo(*counter, 100);
  ReportWarning(logger);  // out at 100
  // The report at 200 separates the outcomes: under the old interval of 10 it would go out, and so
  // it would if the new interval had forgotten the report at 100.
  ASSERT_TRUE(logger.SetRepeatInterval(kId, 1000));
  AdvanceTo(*counter, 200);
  ReportWarning(logger);  // 100 since the report at 100: inside the new interval
  EXPECT_EQ(logger.captured.size(), 1u);
}

// The logger shares its counter: the holder that made it may let go.
TEST(LoggerCounter, OutlivesTheHolderThatGaveIt) {
  CapturingLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  // Owns nothing. After the Release below it stays valid only because the logger holds its own
  // reference.
  MessageCounter* raw = counter.Get();
  logger.SetCounter(counter);
  logger.SetRepeatInterval(kId, 2);
  counter.Release();
  ReportWarning(logger);  // reads the counter it still holds
  raw->Advance();
  ReportWarning(logger);
  raw->Advance();
  ReportWarning(logger);
  // With interval 2, the report at count 0 goes out, the one at 1 is dropped and the one at 2 goes
  // out.
  EXPECT_EQ(logger.captured.size(), 2u);
}

TEST(LoggerCounter, ReadsTheCounterItWasLastGiven) {
  CapturingLogger logger;
  SharedPtr<MessageCounter> first = MakeShared<MessageCounter>();
  SharedPtr<MessageCounter> advanced = MakeShared<MessageCounter>();
  logger.SetCounter(first);
  logger.SetRepeatInterval(kId, 100);
  ReportWarning(logger);  // out at 0
  logger.SetCounter(advanced);
  AdvanceTo(*first, 1000);
  // Were the old counter still read, 1000 - 0 would pass the interval of 100 and this report would
  // go out.
  ReportWarning(logger);  // the new counter still reads 0
  AdvanceTo(*advanced, 100);
  // Out: the mark of 0 survived the change of counter, and 100 - 0 reaches the interval.
  ReportWarning(logger);
  EXPECT_EQ(logger.captured.size(), 2u);
  EXPECT_EQ(first.UseCount(), 1u);  // given back when replaced
}

TEST(MessageCounter, AdvanceCountsBothCountsAndLeavesValueAndSetting) {
  MessageCounter counter;
  // The value needs more than 32 bits, so a cut to 32 bits on the way would show.
  counter.SetValue(0x123456789ull);
  counter.SetSetting(3);
  counter.Advance();
  counter.Advance();
  EXPECT_EQ(counter.GetCount(), 2u);
  EXPECT_EQ(counter.GetSecondCount(), 2u);
  EXPECT_EQ(counter.GetValue(), 0x123456789ull);
  EXPECT_EQ(counter.GetSetting(), 3u);
}

// A message that counts what is asked of it.
class WatchedMessage final : public MessageObject {
 public:
  void Destroy() override {}
  // The comma operator counts the question before the answer is returned; GetKind does the same.
  uint32_t GetId() const override { return ++asked, kId; }
  uint32_t GetKind() const override { return ++asked, MessageKind::Warning; }
  QbResult Emit(MessageSink&) const override {
    ++emitted;
    return QB_OK;
  }
  // Mutable, because the methods that count are const.
  mutable int asked = 0;
  mutable int emitted = 0;
};

// The null logger takes every call and keeps nothing: no message is
// emitted, no counter is shared, no filter is stored, every kind reads as
// enabled.
TEST(NullObjectLogger, TakesEverythingAndKeepsNothing) {
  NullObjectLogger logger;
  SharedPtr<MessageCounter> counter = MakeShared<MessageCounter>();
  logger.SetCounter(counter);
  EXPECT_EQ(counter.UseCount(), 1u);
  EXPECT_FALSE(logger.SetRepeatInterval(kId, 10));
  for (uint32_t kind = 0; kind < MessageKind::Count; ++kind) {
    logger.SetKindEnabled(kind, false);
    EXPECT_TRUE(logger.IsKindEnabled(kind)) << kind;
  }
  WatchedMessage message;
  logger.Report(message);
  logger.Report(message);
  EXPECT_EQ(message.emitted, 0);
  // Zero questions means that the null logger does not even read the id or kind, so no filter is
  // consulted.
  EXPECT_EQ(message.asked, 0);
}

}  // namespace
}  // namespace msgtest
