// The identification's arithmetic on its own: the schedule of a test, the
// peak analysis of a spectrum (cases, designs, refusals and their events)
// and the friction estimate from recorded positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "movercontrol/ForcePulseIdentification.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;

// The ids the analysis reports, with the u32 (or f32) that follows the name.
class Events final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  // The logger side of this class is a stub: requests to repeat, enable or count change nothing,
  // and each kind counts as enabled, so a caller that asks first still reports.
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  // The message writes itself into this object through the private MessageSink base, so an event
  // lands in Output or OutputNoArgs below.
  void Report(const MessageObject& message) override { message.Emit(*this); }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}
  // ids and values grow together, one entry each per event, so the same index in both belongs to
  // the same event.
  std::vector<uint32_t> ids;
  std::vector<double> values;  // the number of each event (NaN without one)

 private:
  // The format string decides how the variable arguments are read. A format other than the three
  // handled here records its id with NaN, and NaN compares unequal to every number, so a test that
  // expects a value fails.
  QbResult Output(uint32_t, uint32_t id, const char* types, ...) override {
    ids.push_back(id);
    const std::string t = types ? types : "";
    va_list args;
    va_start(args, types);
    double v = NAN;
    // The name comes first in the argument list and has to be taken off before the number behind
    // it can be read.
    if (t == "%s%u") {
      (void)va_arg(args, const char*);
      v = va_arg(args, uint32_t);
    } else if (t == "%f" || t == "%g") {
      // A float passed through variable arguments arrives as a double, so reading it as a float
      // would be undefined.
      v = va_arg(args, double);
    }
    va_end(args);
    values.push_back(v);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t, uint32_t id) override {
    ids.push_back(id);
    values.push_back(NAN);
    return QB_OK;
  }
};

TEST(IdentificationSchedule, CyclesOfATestAndTheOnesThatDoNotFit) {
  struct Case {
    uint32_t cycleNs;
    double pulseTime;
    bool fits;
    IdentificationSchedule expect;
  };
  // Worked example: 0.01 s at 250 µs is 40 pulse cycles, and the window of 500 cycles is 0.125 s.
  // At 500 µs the same 0.125 s takes 250 cycles, and 0.025 s takes 50.
  const Case cases[] = {
      {250000, 0.01, true, {40, 540, 580, 1080, 1080, 40, 500, 3, 160}},
      {500000, 0.025, true, {50, 675, 725, 975, 1350, 50, 250, 1, 80}},
      {125000, 0.01, true, {80, 1080, 1160, 2160, 2160, 80, 1000, 6, 320}},
      // N = 1250 rows: more than the tables hold.
      {100000, 0.01, false, {}},
      // 4875 samples at 100 µs and 0.025 would fit the recording; 90 µs would not.
      {90000, 0.01, false, {}},
      {0, 0.01, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycleNs);
    IdentificationSchedule s;
    // A value left over from before the call: the rows that do not fit expect a default schedule,
    // so a refusal that left the old contents in place would show here.
    s.RecordCount = 7;
    EXPECT_EQ(ComputeIdentificationSchedule(c.cycleNs, c.pulseTime, s), c.fits);
    EXPECT_EQ(s.PulseEnd, c.expect.PulseEnd);
    EXPECT_EQ(s.SecondPulseStart, c.expect.SecondPulseStart);
    EXPECT_EQ(s.SecondPulseEnd, c.expect.SecondPulseEnd);
    EXPECT_EQ(s.RecordCount, c.expect.RecordCount);
    EXPECT_EQ(s.TestEnd, c.expect.TestEnd);
    EXPECT_EQ(s.PulseCycles, c.expect.PulseCycles);
    EXPECT_EQ(s.WindowLength, c.expect.WindowLength);
    EXPECT_EQ(s.SettleCycles, c.expect.SettleCycles);
    EXPECT_EQ(s.DecayCycles, c.expect.DecayCycles);
  }
}

// A spectrum of bins (k + 6) x 10 Hz: `amplitude` from `from` to `to` Hz.
struct Band {
  double from, to, amplitude;
};
// Bands are applied in order and a later one overwrites an earlier one. That is how a single peak
// bin is set on top of a wider group, such as 280 Hz at 300 inside 250 to 320 Hz at 200.
std::vector<double> SpectrumOf(std::vector<Band> bands) {
  std::vector<double> a(kIdentBins, 0.0);
  for (const Band& b : bands)
    for (uint32_t k = 0; k < kIdentBins; ++k) {
      const double f = (k + 6) * 10.0;
      // Both ends belong to the band, and the small tolerance keeps rounding from dropping an edge
      // bin. 250 to 320 Hz therefore fills k = 19 to 26, eight bins.
      if (f >= b.from - 1e-9 && f <= b.to + 1e-9) a[k] = b.amplitude;
    }
  return a;
}

TEST(PeakAnalysis, CasesDesignsAndRefusalsAsATable) {
  struct Case {
    const char* name;
    std::vector<Band> bands;
    bool found;
    uint32_t caseNumber;
    FilterDesignInput design;
    double bandwidth;
    std::vector<uint32_t> events;
  };
  // The expected bandwidth grows with the lower edge of the first group: 100 Hz gives 73.3, 250 Hz
  // gives 123.25 and 300 Hz gives 139.9.
  const double b100 = 0.333 * 100 + 40, b250 = 0.333 * 250 + 40, b300 = 0.333 * 300 + 40;
  // The expected frequencies follow from group edges. In case 2 the groups start at 250 and end at
  // 300 Hz, giving 0.8 x 250 = 200 and 1.25 x 300 = 375. Case 5 counts from 420, one bin below its
  // group's start at 430. Refused rows expect a zero design and bandwidth and end with event 5056.
  const std::vector<Case> cases = {
      {"total 290", {{60, 110, 48.0}, {120, 120, 50.0}}, false, 0, {}, 0.0, {5055, 5056}},
      {"one group 250-320 with the maximum", {{250, 320, 200.0}, {280, 280, 300.0}}, true, 0,
       {200.0, 0.6, 400.0, 0.3, 7}, 123.25, {20, 21}},
      {"case 1", {{100, 120, 250.0}, {450, 500, 300.0}, {470, 470, 400.0}}, true, 1, {80, 0.8, 0, 0, 4}, b100,
       {20, 21}},
      {"case 2", {{250, 260, 250.0}, {290, 300, 400.0}}, true, 2, {200.0, 0.6, 375.0, 0.3, 7}, b250, {20, 21}},
      {"case 3", {{100, 120, 250.0}, {300, 320, 400.0}}, true, 3, {80, 0.8, 0, 0, 4}, b100, {20, 21}},
      {"case 4", {{100, 120, 250.0}, {300, 320, 400.0}, {500, 510, 300.0}}, true, 4, {80, 0.8, 0, 0, 4}, b100,
       {20, 21}},
      {"case 5", {{430, 450, 400.0}}, true, 5, {336.0, 0.8, 0, 0, 4}, 0.333 * 420 + 40, {20, 21}},
      {"case 6", {{300, 500, 300.0}, {350, 350, 400.0}}, true, 6, {240.0, 0.8, 0, 0, 4}, b300, {20, 21}},
      {"case 7", {{250, 300, 400.0}, {450, 460, 250.0}}, true, 7, {200.0, 0.6, 375.0, 0.3, 7}, b250, {20, 21}},
      {"case 8", {{250, 300, 400.0}, {340, 350, 250.0}, {400, 410, 250.0}}, true, 8, {200.0, 0.8, 0, 0, 4}, b250,
       {20, 21}},
      {"case 9", {{250, 300, 400.0}, {330, 360, 250.0}}, true, 9, {200.0, 0.6, 450.0, 0.3, 7}, b250, {20, 21}},
      {"case 10", {{250, 300, 400.0}, {330, 400, 250.0}}, true, 10, {200.0, 0.8, 0, 0, 4}, b250, {20, 21}},
      {"case 0 after a weak later group", {{250, 300, 300.0}, {400, 400, 130.0}}, true, 0,
       {200.0, 0.6, 375.0, 0.3, 7}, b250, {20, 21}},
      {"low-pass refused", {{60, 80, 250.0}, {300, 320, 400.0}, {500, 510, 300.0}}, false, 0, {}, 0.0,
       {20, 5062, 5056}},
      {"poles too low", {{60, 80, 400.0}}, false, 0, {}, 0.0, {20, 5060, 5056}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> spectrum = SpectrumOf(c.bands);
    PeakGroup groups[kIdentGroups];
    // Design and bandwidth start with values that no row expects, so the zeros of a refused row
    // prove that the analysis cleared them itself.
    FilterDesignInput design{1, 1, 1, 1, 1};
    double bandwidth = -1.0;
    Events events;
    const PeakAnalysisResult r = AnalysePeaks(spectrum.data(), groups, design, bandwidth, &events, "Ident");
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(events.ids, c.events);
    // The case number is compared only for a design that was found; a refused row carries 0 there
    // merely as a filler.
    if (c.found) {
      EXPECT_EQ(r.caseNumber, c.caseNumber);
      EXPECT_EQ(events.values.back(), c.caseNumber);  // event 21's argument
    }
    EXPECT_NEAR(design.LowPassFrequency, c.design.LowPassFrequency, 1e-9);
    EXPECT_NEAR(design.LowPassDamping, c.design.LowPassDamping, 1e-12);
    EXPECT_NEAR(design.HighPassFrequency, c.design.HighPassFrequency, 1e-9);
    EXPECT_NEAR(design.HighPassDamping, c.design.HighPassDamping, 1e-12);
    EXPECT_EQ(design.FilterType, c.design.FilterType);
    EXPECT_NEAR(bandwidth, c.bandwidth, 1e-9);
    EXPECT_EQ(groups[0].Count, 0u);  // record 0 stays empty
  }
}

TEST(PeakAnalysis, TheGroupsOfTheSingleGroupCase) {
  const std::vector<double> spectrum = SpectrumOf({{250, 320, 200.0}, {280, 280, 300.0}});
  PeakGroup groups[kIdentGroups];
  FilterDesignInput design{};
  double bandwidth = 0.0;
  Events events;
  const PeakAnalysisResult r = AnalysePeaks(spectrum.data(), groups, design, bandwidth, &events, "Ident");
  // The count excludes the empty record 0, so one group means that the data sits in groups[1].
  EXPECT_EQ(r.groups, 1u);
  EXPECT_EQ(events.values[0], 1.0);  // event 20: one group
  EXPECT_EQ(groups[1].Kind, 2u);
  EXPECT_EQ(groups[1].Count, 8u);
  EXPECT_EQ(groups[1].StartFrequency, 250.0);
  EXPECT_EQ(groups[1].EndFrequency, 320.0);
  EXPECT_EQ(groups[1].MaxAmplitude, 300.0);
  // Seven bins of 200 plus the one of 300 make 1700.
  EXPECT_EQ(groups[1].SumAmplitude, 1700.0);
}

TEST(PeakAnalysis, FifteenGroupsOrAMaximumPastTheThirteenthEndWithoutDesign) {
  {
    // 15 strong single bins with weak bins between them.
    std::vector<double> spectrum(kIdentBins, 0.0);
    // k runs over 0, 2, ... 28, which is 15 bins. The zero bin after each one separates it from
    // the next, so every bin forms a group of its own.
    for (uint32_t k = 0; k < 30; k += 2) spectrum[k] = 250.0;
    PeakGroup groups[kIdentGroups];
    FilterDesignInput design{1, 1, 1, 1, 4};
    double bandwidth = 1.0;
    Events events;
    EXPECT_FALSE(AnalysePeaks(spectrum.data(), groups, design, bandwidth, &events, "Ident").found);
    // No event 20 is expected here: the analysis gives up before it reports a number of groups.
    EXPECT_EQ(events.ids, (std::vector<uint32_t>{5057, 5056}));
    EXPECT_EQ(design.FilterType, 0u);
  }
  {
    // Twelve weak groups before the maximum's (the 13th).
    std::vector<double> spectrum(kIdentBins, 0.0);
    // Twelve bins, k = 0 to 22, are strong enough to count as groups but stay below the 300 of bin
    // 30, which makes the maximum's group number 13.
    for (uint32_t k = 0; k < 24; k += 2) spectrum[k] = 130.0;
    spectrum[30] = 300.0;
    PeakGroup groups[kIdentGroups];
    FilterDesignInput design{};
    double bandwidth = 0.0;
    Events events;
    EXPECT_FALSE(AnalysePeaks(spectrum.data(), groups, design, bandwidth, &events, "Ident").found);
    EXPECT_EQ(events.ids, (std::vector<uint32_t>{20, 5059, 5056}));
    // All 13 groups are counted and reported first; the refusal comes afterwards, from the
    // position of the maximum.
    EXPECT_EQ(events.values[0], 13.0);
  }
}

// Positions of a mass that a pulse force accelerates against friction and
// that friction brakes afterwards (mm, one sample per cycle); a negative
// friction pushes it on.
std::vector<IdentificationSample> Coasting(const IdentificationSchedule& s, double f, double mass, double force,
                                           double friction) {
  // Sample 0 is never written by the loop and stays at position 0, the mass at rest.
  std::vector<IdentificationSample> x(kIdentSampleCount, IdentificationSample{});
  const double T = 1.0 / f;
  double p = 0.0, v = 0.0;  // m, m/s
  for (uint32_t i = 1; i < kIdentSampleCount; ++i) {
    // With 0.5 kg, 55 N and 2 N the pulse accelerates by 53 / 0.5 = 106 m/s², and afterwards
    // friction brakes with 4 m/s². Once the mass stands still, positive friction has no effect,
    // while negative friction keeps accelerating it.
    const double a = i <= s.PulseEnd ? (force - friction) / mass : (v > 0.0 || friction < 0.0 ? -friction / mass : 0.0);
    // The position has to be advanced before the speed, because the formula uses the speed at the
    // start of the cycle.
    p += v * T + 0.5 * a * T * T;
    v += a * T;
    // Friction can stop the mass but not drive it backwards, so the last braking step is cut off
    // at zero.
    if (v < 0.0) v = 0.0;
    x[i].Position = p * 1000.0;
  }
  return x;
}

TEST(FrictionEstimate, FindsTheFrictionOfACoastingMassAndReportsEachFailure) {
  IdentificationSchedule s;
  ASSERT_TRUE(ComputeIdentificationSchedule(250000, 0.01, s));
  // The sampling rate in Hz must match the 250 µs cycle of the schedule above, since the simulated
  // motion and the estimate both use it.
  const double f = 4000.0;
  Events events;
  double friction = 0.0;
  // 0.5 kg, a 55 N pulse, 2 N of friction.
  auto x = Coasting(s, f, 0.5, 55.0, 2.0);
  EXPECT_EQ(EstimateFriction(x.data(), s, f, 7.7, 55.0, friction, &events, "Ident"), 0u);
  EXPECT_NEAR(friction, 2.0, 0.2);  // 1.87 N: the estimate's finite differences
  EXPECT_TRUE(events.ids.empty());

  struct Case {
    const char* name;
    uint32_t detail;
  };
  // Samples and schedule are taken by value, so each failure starts from its own copy. The events
  // and the friction are shared with the enclosing test and are reset first, which shows that the
  // fallback value was written by this call.
  auto run = [&](std::vector<IdentificationSample> samples, IdentificationSchedule schedule, double pulseForce) {
    events.ids.clear();
    events.values.clear();
    friction = 0.0;
    const uint32_t detail = EstimateFriction(samples.data(), schedule, f, 7.7, pulseForce, friction, &events, "Ident");
    EXPECT_DOUBLE_EQ(friction, 1.1 / 7.7);  // the value of a failed estimate
    if (detail != 0) {
      EXPECT_EQ(events.ids, (std::vector<uint32_t>{5063}));
      EXPECT_EQ(events.values, (std::vector<double>{double(detail)}));
    }
    return detail;
  };
  IdentificationSchedule far = s;
  far.PulseEnd = 4800;
  EXPECT_EQ(run(x, far, 55.0), 1u);
  IdentificationSchedule unsettled = s;
  unsettled.SettleCycles = 0;
  EXPECT_EQ(run(x, unsettled, 55.0), 3u);
  // A recording without any movement is reported as 2, unlike the one further down that starts
  // moving only after the pulse.
  EXPECT_EQ(run(std::vector<IdentificationSample>(kIdentSampleCount, IdentificationSample{}), s, 55.0), 2u);
  IdentificationSchedule noPulse = s;
  noPulse.PulseEnd = 0;
  EXPECT_EQ(run(x, noPulse, 55.0), 4u);
  IdentificationSchedule noDecay = s;
  noDecay.DecayCycles = 0;
  EXPECT_EQ(run(x, noDecay, 55.0), 6u);
  // Pushed on after the pulse: nothing decelerates it.
  EXPECT_EQ(run(Coasting(s, f, 0.5, 55.0, -1.0), s, 55.0), 5u);
  // Standing still through the pulse, moving and braking later.
  auto late = Coasting(s, f, 0.5, 55.0, 2.0);
  // The samples up to and including 40 + 3 = 43 are flattened; from 44 on the recorded motion
  // continues with its braking phase intact.
  for (uint32_t i = 0; i <= s.PulseEnd + s.SettleCycles; ++i) late[i].Position = 0.0;
  EXPECT_EQ(run(late, s, 55.0), 7u);
  // No force constant: no estimate, no event.
  events.ids.clear();
  // A marker value: unlike the other failures, this one must leave the friction untouched. The
  // fallback 1.1 / 7.7 divides by the force constant, which is zero here.
  friction = 5.0;
  EXPECT_EQ(EstimateFriction(x.data(), s, f, 0.0, 55.0, friction, &events, "Ident"), 8u);
  EXPECT_TRUE(events.ids.empty());
  EXPECT_EQ(friction, 5.0);
}

}  // namespace
