// The channel monitor over small fixtures: what it lists, what it reports
// through the logger, and that a window is independent of the one before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/messages/MessageTestObjects.h"
#include "framework/util/ChannelMonitor.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;
using msgtest::CapturingLogger;
using msgtest::CountingLogger;

namespace {

// Feeds windows of channel values to a ChannelMonitor and compares what it reports with the
// expected message numbers and channel lists. A window runs from Reset through any number of
// Update calls to Report, which judges each channel by its minimum and maximum. Reports come in a
// fixed order: 5036 with "all" when the sum of the spreads exceeds channel count times spread
// limit, then 5034 for channels out of range, then 5036 for noisy ones. The remaining tests cover
// resizing, repeated windows, saturation, text length, allocation and moving.
constexpr const char* kTerminal = "Term 7 (XK4410)";

// minMax bounds the magnitude of a value and noise the spread of one channel. spread is an
// allowance per channel: it is multiplied by the channel count and compared with the sum over all
// channels.
struct Limits {
  uint32_t minMax, noise, spread;
};
constexpr Limits kDefaultLimits{30000, 200, 60};
constexpr Limits kDriveLimits{32000, 150, 80};

struct ExpectedReport {
  uint32_t id;
  // Either "all" or a comma-separated list of numbers counted from one with at least two digits,
  // so channel index 2 appears as "03".
  std::string channels;
};

// One window: the monitor is sized and reset, feed runs once per cycle.
struct WindowCase {
  const char* name;
  uint32_t channels;
  Limits limits;
  // An empty function leaves the window as Reset made it, which is how the "never fed" case is
  // built.
  std::function<void(ChannelMonitor&, int cycle)> feed;
  std::vector<ExpectedReport> reports;
};

void FeedAll(ChannelMonitor& m, double value) {
  for (uint32_t c = 0; c < m.ChannelCount(); ++c) m.Update(c, value);
}

// Every channel alternates between base and base + spread.
void FeedSpread(ChannelMonitor& m, int cycle, double base, double spread) {
  // Even cycles give base and odd ones base + spread, so the full spread exists only after two
  // cycles.
  FeedAll(m, cycle % 2 ? base + spread : base);
}

ChannelMonitor MakeMonitor(uint32_t channels, Limits limits) {
  ChannelMonitor monitor;
  monitor.SetChannelCount(channels);
  monitor.SetLimits(limits.minMax, limits.noise, limits.spread);
  // Needed after sizing: new channels start with both extremes at 0.0, which would act like a
  // value already seen. A channel fed only 100.0 would then show a spread of 100.
  monitor.Reset();
  return monitor;
}

void ExpectReports(const CapturingLogger& logger, const std::vector<ExpectedReport>& expected) {
  // An ASSERT leaves only this helper, not the calling test. It stops the loop from indexing past
  // the captured reports when fewer arrived than expected.
  ASSERT_EQ(logger.captured.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const msgtest::Captured& c = logger.captured[k];
    EXPECT_EQ(c.id, expected[k].id) << k;
    EXPECT_EQ(c.kind, MessageKind::Warning) << k;
    EXPECT_EQ(c.types, "%s%s") << k;
    ASSERT_EQ(c.arguments.size(), 2u) << k;
    EXPECT_EQ(c.arguments[0], kTerminal) << k;
    EXPECT_EQ(c.arguments[1], expected[k].channels) << k;
  }
}

TEST(ChannelMonitor, WindowsReportTheirChannels) {
  const WindowCase cases[] = {
      {"steady channels", 4, kDefaultLimits, [](ChannelMonitor& m, int) { FeedAll(m, 100.0); }, {}},
      {"drive channel 3 at -32100", 15, kDriveLimits,
       [](ChannelMonitor& m, int) {
         // The value is constant, so its spread is 0 and only the range rule can fire.
         for (uint32_t c = 0; c < 15; ++c) m.Update(c, c == 2 ? -32100.0 : 10.0);
       },
       {{5034, "03"}}},
      {"a value exactly at the limit is in range", 3, kDriveLimits,
       [](ChannelMonitor& m, int) {
         m.Update(0, -32000.0);
         m.Update(1, 32000.0);
         m.Update(2, 0.0);
       },
       {}},
      {"channels 1 and 12 noisy", 12, kDefaultLimits,
       [](ChannelMonitor& m, int cycle) {
         FeedAll(m, 5.0);
         // Channel 1 spreads over 245 and channel 12 over 305, both above 200. Their sum of 550
         // stays below 12 x 60 = 720, so no "all" comes first.
         m.Update(0, cycle % 2 ? 5.0 : 250.0);
         m.Update(11, cycle % 2 ? -300.0 : 5.0);
       },
       {{5036, "01,12"}}},
      {"a spread at the noise limit is not noisy", 2, kDefaultLimits,
       [](ChannelMonitor& m, int cycle) { FeedSpread(m, cycle, 0.0, 200.0); }, {{5036, "all"}}},
      {"spread 81 on every coil: all", 15, kDriveLimits,
       [](ChannelMonitor& m, int cycle) { FeedSpread(m, cycle, -40.0, 81.0); }, {{5036, "all"}}},
      {"spread 80 on every coil: sum at the limit", 15, kDriveLimits,
       [](ChannelMonitor& m, int cycle) { FeedSpread(m, cycle, -40.0, 80.0); }, {}},
      {"never fed", 3, kDefaultLimits, nullptr, {{5034, "01,02,03"}}},
      {"out of range and noisy is listed as out of range only", 3, kDefaultLimits,
       [](ChannelMonitor& m, int cycle) {
         m.Update(0, 1.0);
         m.Update(2, 1.0);
         m.Update(1, cycle % 2 ? 0.0 : 31000.0);
       },
       {{5036, "all"}, {5034, "02"}}},
      {"all, then out of range, then noisy", 3, kDefaultLimits,
       [](ChannelMonitor& m, int cycle) {
         // Channel 1 spreads over 250 and channel 3 reaches -30001, one past the limit. The sum of
         // 30251 exceeds 3 x 60 = 180, so the three kinds of report appear together and show their
         // order.
         m.Update(0, cycle % 2 ? 0.0 : 250.0);
         m.Update(1, 0.0);
         m.Update(2, cycle % 2 ? 0.0 : -30001.0);
       },
       {{5036, "all"}, {5034, "03"}, {5036, "01"}}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelMonitor monitor = MakeMonitor(c.channels, c.limits);
    if (c.feed)
      for (int cycle = 0; cycle < 6; ++cycle) c.feed(monitor, cycle);
    CapturingLogger logger;
    // Report answers true exactly when the window gave nothing to report.
    EXPECT_EQ(monitor.Report(&logger, kTerminal), c.reports.empty());
    ExpectReports(logger, c.reports);
  }
}

TEST(ChannelMonitor, ConstructionResetAndUpdateRule) {
  ChannelMonitor monitor;
  EXPECT_EQ(monitor.MinMaxLimit(), 30000u);
  EXPECT_EQ(monitor.NoiseLimit(), 200u);
  EXPECT_EQ(monitor.SpreadLimit(), 60u);
  EXPECT_EQ(monitor.ChannelCount(), 0u);
  CapturingLogger logger;
  EXPECT_TRUE(monitor.Report(&logger, kTerminal));
  EXPECT_TRUE(logger.captured.empty());

  monitor.SetChannelCount(2);
  EXPECT_EQ(monitor.Extremes(1).minimum, 0.0);
  EXPECT_EQ(monitor.Extremes(1).maximum, 0.0);
  monitor.Reset();
  // Reset leaves the minimum above the maximum, so that the first value can replace both.
  EXPECT_EQ(monitor.Extremes(0).minimum, 32766.0);
  EXPECT_EQ(monitor.Extremes(0).maximum, -32766.0);
  // The first value becomes both extremes, later ones widen them.
  monitor.Update(0, 40.0);
  EXPECT_EQ(monitor.Extremes(0).minimum, 40.0);
  EXPECT_EQ(monitor.Extremes(0).maximum, 40.0);
  monitor.Update(0, 35.0);
  monitor.Update(0, 38.0);
  monitor.Update(0, 47.5);
  EXPECT_EQ(monitor.Extremes(0).minimum, 35.0);
  EXPECT_EQ(monitor.Extremes(0).maximum, 47.5);
  // Channels beyond the count are ignored, not written past the array.
  monitor.Update(2, 1.0);
  // The largest index would wrap to 0 if the bounds test added one to it.
  monitor.Update(std::numeric_limits<uint32_t>::max(), 1.0);
  EXPECT_EQ(monitor.Extremes(1).minimum, 32766.0);
}

TEST(ChannelMonitor, SetChannelCountOnlyEnlargesTheBuffers) {
  ChannelMonitor monitor;
  monitor.SetChannelCount(10);
  // Four characters per channel plus one: 10 x 4 + 1 = 41, and 81 for 20 channels.
  EXPECT_EQ(monitor.TextCapacity(), 41u);
  EXPECT_EQ(monitor.OutOfRangeChannels().Capacity(), 10u);
  EXPECT_EQ(monitor.NoisyChannels().Capacity(), 10u);
  monitor.Reset();
  monitor.SetChannelCount(3);
  EXPECT_EQ(monitor.ChannelCount(), 3u);
  EXPECT_EQ(monitor.TextCapacity(), 41u);
  monitor.SetChannelCount(20);
  EXPECT_EQ(monitor.TextCapacity(), 81u);
  // Channels 0-2 kept their reset values, 3-19 are new.
  EXPECT_EQ(monitor.Extremes(2).minimum, 32766.0);
  // Channel 3 had been reset while the count was 10. Shrinking to 3 dropped it, so it comes back
  // at 0.0 and needs a new Reset before use.
  EXPECT_EQ(monitor.Extremes(3).minimum, 0.0);
  EXPECT_EQ(monitor.Extremes(19).maximum, 0.0);
}

TEST(ChannelMonitor, SecondWindowReportsOnlyItsOwnChannels) {
  ChannelMonitor monitor = MakeMonitor(8, kDefaultLimits);
  for (int cycle = 0; cycle < 4; ++cycle) {
    FeedAll(monitor, 0.0);
    monitor.Update(1, cycle % 2 ? 0.0 : 40000.0);  // out of range
    monitor.Update(3, cycle % 2 ? 0.0 : 600.0);    // noisy, and the sum beyond 8 x 60
  }
  CapturingLogger first;
  EXPECT_FALSE(monitor.Report(&first, kTerminal));
  ExpectReports(first, {{5036, "all"}, {5034, "02"}, {5036, "04"}});

  monitor.Reset();
  for (int cycle = 0; cycle < 4; ++cycle) {
    FeedAll(monitor, 3.0);
    monitor.Update(6, cycle % 2 ? 3.0 : 300.0);
  }
  CapturingLogger second;
  EXPECT_FALSE(monitor.Report(&second, kTerminal));
  ExpectReports(second, {{5036, "07"}});
  // 300 - 3 = 297, with nothing left of the first window's 40600. It is below 8 x 60 = 480, so
  // "all" is not reported this time.
  EXPECT_EQ(monitor.SpreadSum(), 297);

  // A third window that is quiet reports nothing at all.
  monitor.Reset();
  FeedAll(monitor, 3.0);
  CapturingLogger third;
  EXPECT_TRUE(monitor.Report(&third, kTerminal));
  EXPECT_TRUE(third.captured.empty());
}

TEST(ChannelMonitor, ReportingAWindowTwiceListsEveryChannelOnce) {
  ChannelMonitor monitor = MakeMonitor(4, kDefaultLimits);
  for (int cycle = 0; cycle < 2; ++cycle) {
    FeedAll(monitor, 0.0);
    monitor.Update(2, cycle ? 0.0 : 250.0);
  }
  // Reports again without a Reset. If the lists or the sum were carried over, the second pass
  // would give "03,03" and 500 instead of "03" and 250.
  for (int k = 0; k < 2; ++k) {
    CapturingLogger logger;
    EXPECT_FALSE(monitor.Report(&logger, kTerminal));
    ExpectReports(logger, {{5036, "all"}, {5036, "03"}});
    EXPECT_EQ(monitor.NoisyChannels().Size(), 1u);
    EXPECT_EQ(monitor.SpreadSum(), 250);
  }
}

TEST(ChannelMonitor, NeverFedWindowDoesNotHideTheNextWindowsSum) {
  ChannelMonitor monitor = MakeMonitor(4, kDefaultLimits);
  CapturingLogger first;
  EXPECT_FALSE(monitor.Report(&first, kTerminal));
  // An unfed channel has the spread -32766 - 32766 = -65532, so the sum is negative and cannot
  // exceed the limit. Carried into the next window, it would swallow that window's 4 x 190 = 760,
  // which must exceed 4 x 60 = 240.
  EXPECT_EQ(monitor.SpreadSum(), 4 * -65532);

  // Every channel just below the noise limit: only the sum gives it away.
  monitor.Reset();
  for (int cycle = 0; cycle < 4; ++cycle) FeedSpread(monitor, cycle, 0.0, 190.0);
  CapturingLogger second;
  EXPECT_FALSE(monitor.Report(&second, kTerminal));
  ExpectReports(second, {{5036, "all"}});
}

TEST(ChannelMonitor, HugeSpreadsSaturateTheSum) {
  // Hall raw values are unbounded running sums: spreads beyond the i32
  // range must neither wrap the sum negative nor overflow it.
  ChannelMonitor monitor = MakeMonitor(3, kDefaultLimits);
  monitor.Update(0, -3.0e9);
  monitor.Update(0, 3.0e9);
  monitor.Update(1, -1.5e9);
  monitor.Update(1, 1.5e9);
  monitor.Update(2, 0.0);
  CapturingLogger logger;
  EXPECT_FALSE(monitor.Report(&logger, kTerminal));
  // The spreads of 6.0e9 and 3.0e9 each saturate at 2147483647, and adding them has to stay there
  // too.
  EXPECT_EQ(monitor.SpreadSum(), std::numeric_limits<int32_t>::max());
  ExpectReports(logger, {{5036, "all"}, {5034, "01,02"}});
}

TEST(ChannelMonitor, SaturatingConversions) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Converting a double outside the target range to an integer is undefined in C++, so the limits,
  // the infinities and NaN need explicit handling. Ordinary values are cut toward zero: -81.9
  // becomes -81.
  const struct {
    double value;
    int32_t expected;
  } truncations[] = {
      {0.0, 0},           {81.9, 81},         {-81.9, -81},   {2147483646.5, 2147483646}, {2147483647.0, kMax},
      {1e300, kMax},      {-2147483648.0, kMin}, {-1e300, kMin}, {std::numeric_limits<double>::infinity(), kMax},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& t : truncations) EXPECT_EQ(TruncateToInt32Saturated(t.value), t.expected) << t.value;
  EXPECT_EQ(AddInt32Saturated(kMax, 1), kMax);
  EXPECT_EQ(AddInt32Saturated(kMin, -1), kMin);
  // Opposite signs cannot overflow, so the exact result is expected.
  EXPECT_EQ(AddInt32Saturated(kMax, kMin), -1);
  EXPECT_EQ(AddInt32Saturated(-5, 3), -2);
}

TEST(ChannelMonitor, AllOf135ChannelsFitTheText) {
  ChannelMonitor monitor = MakeMonitor(135, kDefaultLimits);
  std::string expected;
  for (int c = 1; c <= 135; ++c) {
    char number[8];
    // Two digits are a minimum width: channel 100 takes three. The whole list has 198 + 108 digits
    // and 134 commas, 440 characters in all.
    std::snprintf(number, sizeof number, c == 1 ? "%02d" : ",%02d", c);
    expected += number;
  }
  CapturingLogger logger;
  EXPECT_FALSE(monitor.Report(&logger, kTerminal));
  ExpectReports(logger, {{5034, expected}});
  EXPECT_EQ(monitor.TextCapacity(), 541u);
}

TEST(ChannelMonitor, ListsAreCutAtAWholeNumberWhenTheTextIsFull) {
  // Four-digit channel numbers need five characters each: the text stops at
  // the last number that fits whole.
  ChannelMonitor monitor = MakeMonitor(1200, kDefaultLimits);
  CapturingLogger logger;
  EXPECT_FALSE(monitor.Report(&logger, kTerminal));
  ASSERT_EQ(logger.captured.size(), 1u);
  const std::string& text = logger.captured[0].arguments[1];
  EXPECT_LT(text.size(), monitor.TextCapacity());
  EXPECT_EQ(text.substr(0, 12), "01,02,03,04,");
  const std::string tail = text.substr(text.rfind(',') + 1);
  EXPECT_GE(tail.size(), 3u);
  // Nine characters hold two four-digit numbers and their comma. Requiring them to be consecutive
  // exposes a number cut short, since its remaining digits would not follow the number before it.
  EXPECT_EQ(text.substr(text.size() - 9), std::to_string(std::stoi(tail) - 1) + "," + tail);
}

TEST(ChannelMonitor, WindowAllocatesNothingOnceSized) {
  ChannelMonitor monitor;
  monitor.SetChannelCount(32);
  monitor.SetLimits(25000, 250, 200);
  CountingLogger logger;
  // Opened only after sizing, which is where the buffers are allocated. Reset, Update and Report
  // must then manage with what they have.
  qbstandin::AllocationScope scope;
  for (int window = 0; window < 3; ++window) {
    monitor.Reset();
    for (int cycle = 0; cycle < 10; ++cycle) {
      // Channels 17 to 32 swing between 0 and 26000, past the limit of 25000. Their sum of 416000
      // also exceeds 32 x 200 = 6400, hence two reports per window.
      for (uint32_t c = 0; c < 32; ++c) monitor.Update(c, c < 16 ? 0.0 : (cycle % 2) * 26000.0);
    }
    EXPECT_FALSE(monitor.Report(&logger, kTerminal));
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(logger.count.load(), 6u);  // "all" and the out-of-range list per window
}

TEST(ChannelMonitor, MovesWithItsOwner) {
  ChannelMonitor monitor = MakeMonitor(5, kDriveLimits);
  monitor.Update(4, 33000.0);
  ChannelMonitor moved(std::move(monitor));
  EXPECT_EQ(moved.ChannelCount(), 5u);
  EXPECT_EQ(moved.NoiseLimit(), 150u);
  CapturingLogger logger;
  EXPECT_FALSE(moved.Report(&logger, kTerminal));
  // Channel 5 is listed for 33000 above 32000, the other four because they were never fed. The
  // move therefore carried the window's values and not just the settings.
  ExpectReports(logger, {{5034, "01,02,03,04,05"}});
  // What is left behind has no channels to update or report.
  EXPECT_EQ(monitor.ChannelCount(), 0u);
  monitor.Update(4, 1.0);
  CapturingLogger none;
  EXPECT_TRUE(monitor.Report(&none, kTerminal));
  EXPECT_TRUE(none.captured.empty());
  ChannelMonitor assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.ChannelCount(), 5u);
  // Move assignment also keeps the extremes, even after the window has been reported.
  EXPECT_EQ(assigned.Extremes(4).maximum, 33000.0);
}

}  // namespace
