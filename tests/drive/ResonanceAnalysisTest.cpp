// The resonance analysis on synthetic spectra: the summary, the region
// search with its kinds, the decision table row by row with its code, the
// two proposal steps and the events in the order they arise.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "drive/ResonanceAnalysis.h"

using namespace QbIoKyr;

namespace {

// A spectrum of background 5 with the given (frequency in Hz, value) entries.
struct Spectrum {
  // Entry i stands for 60 + 10 i Hz, so the 55 entries run from 60 to 600 Hz and 300 Hz is entry
  // 24.
  double a[kSpectrumEntries];
  Spectrum(std::initializer_list<std::pair<int, double>> peaks, double background = 5.0) {
    for (double& v : a) v = background;
    // The frequency must be a multiple of 10 from 60 to 600. The integer division would put 305 Hz
    // into the entry of 300 Hz, and a value outside the range would write outside the array.
    for (const auto& [hz, v] : peaks) a[(hz - 60) / 10] = v;
  }
};

// Flattens the used part of the event list into pairs, so that one vector comparison covers count,
// order, ids and values together.
std::vector<std::pair<uint32_t, double>> Events(const ResonanceReport& r) {
  std::vector<std::pair<uint32_t, double>> out;
  for (uint32_t i = 0; i < r.EventCount; ++i) out.emplace_back(r.Events[i].Id, r.Events[i].Value);
  return out;
}

// Type 6 goes with a low-pass and a high-pass, type 4 with a low-pass alone, whose high-pass
// fields are then 0. The code is compared only for rows that succeed.
struct Expected {
  bool success;
  uint32_t type;
  double lowHz, lowDamping, highHz, highDamping, bandwidth;
  uint32_t code;
};

struct Case {
  const char* name;
  Spectrum spectrum;
  Expected expected;
  std::vector<std::pair<uint32_t, double>> events;
};

TEST(ResonanceAnalysis, DecisionTable) {
  using E = std::vector<std::pair<uint32_t, double>>;
  // Twelve lone kind-1 regions of 200 (each below the sum of 220) before the
  // peak region, which is then region 13.
  Spectrum thirteen({{300, 400}});
  // The step of 2 leaves an entry of 5 between neighbours, which keeps the regions apart: they lie
  // at 60, 80 ... 280 Hz, and the peak at entry 24 follows as the next one.
  for (int i = 0; i < 12; ++i) thirteen.a[2 * i] = 200;
  Spectrum fifteen({});
  for (int i = 0; i < 15; ++i) fifteen.a[2 * i] = 300;
  // Proposals follow from the region limits. For the peak region 300-310 the low-pass is 0.8 x 300
  // = 240 and the high-pass 1.25 x 310 = 387.5. With code 9 the region at 350 moves the upper
  // limit, giving 1.25 x 350 = 437.5. The starts 450 and 580 both end at 336, which is 0.8 x 420.
  // In the events, id 1 carries the number of regions and id 2 the code.
  const Case cases[] = {
      {"flat, total 275", Spectrum({}), {false, 0, 0, 0, 0, 0, 0, 0}, E{{5009, 0}, {5013, 0}}},
      {"lone peak at 300 Hz", Spectrum({{300, 400}, {310, 200}}), {true, 6, 240, 0.6, 387.5, 0.3, 139.9, 0},
       E{{1, 1}, {2, 0}}},
      {"one region from 450 Hz", Spectrum({{450, 300}, {460, 300}, {470, 300}}), {true, 4, 336, 0.8, 0, 0, 179.86, 5},
       E{{1, 1}, {2, 5}}},
      {"60 Hz region of 250, peak region to 500 Hz",
       Spectrum({{60, 250}, {460, 400}, {470, 400}, {480, 400}, {490, 400}, {500, 400}}),
       {false, 0, 0, 0, 0, 0, 59.98, 1}, E{{1, 2}, {5006, 60}, {5013, 0}}},
      {"fifteen regions", fifteen, {false, 0, 0, 0, 0, 0, 0, 0}, E{{5010, 0}, {5013, 0}}},
      {"region ending at the last entry", Spectrum({{580, 300}, {590, 300}, {600, 300}}),
       {true, 4, 336, 0.8, 0, 0, 179.86, 5}, E{{1, 1}, {2, 5}}},
      {"kind 1 at 150, peak region to 490: code 1",
       Spectrum({{150, 250}, {460, 400}, {470, 400}, {480, 400}, {490, 400}}), {true, 4, 120, 0.8, 0, 0, 89.95, 1},
       E{{1, 2}, {2, 1}}},
      {"kind 1 at 250 near the peak region 300-310: code 2", Spectrum({{250, 250}, {300, 400}, {310, 200}}),
       {true, 6, 200, 0.6, 387.5, 0.3, 123.25, 2}, E{{1, 2}, {2, 2}}},
      {"kind 1 at 150 far from the peak region: code 3", Spectrum({{150, 250}, {300, 400}, {310, 200}}),
       {true, 4, 120, 0.8, 0, 0, 89.95, 3}, E{{1, 2}, {2, 3}}},
      {"kind 1, peak region and a third: code 4", Spectrum({{150, 250}, {300, 400}, {310, 200}, {400, 250}}),
       {true, 4, 120, 0.8, 0, 0, 89.95, 4}, E{{1, 3}, {2, 4}}},
      {"kind 1 below 220 passes on to the peak region: code 0", Spectrum({{150, 200}, {300, 400}, {310, 200}}),
       {true, 6, 240, 0.6, 387.5, 0.3, 139.9, 0}, E{{1, 2}, {2, 0}}},
      {"peak region 400-490: code 6",
       Spectrum({{400, 400}, {410, 400}, {420, 400}, {430, 400}, {440, 400}, {450, 400}, {460, 400}, {470, 400},
                 {480, 400}, {490, 400}}),
       {true, 4, 320, 0.8, 0, 0, 173.2, 6}, E{{1, 1}, {2, 6}}},
      {"kind 3 from 430 after the peak region: code 7", Spectrum({{300, 400}, {310, 200}, {430, 250}}),
       {true, 6, 240, 0.6, 387.5, 0.3, 139.9, 7}, E{{1, 2}, {2, 7}}},
      {"two kind 3 at 360 and 390: code 8", Spectrum({{300, 400}, {310, 200}, {360, 250}, {390, 250}}),
       {true, 4, 240, 0.8, 0, 0, 139.9, 8}, E{{1, 3}, {2, 8}}},
      {"kind 3 ending at 350: code 9", Spectrum({{300, 400}, {310, 200}, {350, 250}}),
       {true, 6, 240, 0.6, 437.5, 0.3, 139.9, 9}, E{{1, 2}, {2, 9}}},
      {"kind 3 ending at 390 with a sum of 250: code 10", Spectrum({{300, 400}, {310, 200}, {390, 250}}),
       {true, 4, 240, 0.8, 0, 0, 139.9, 10}, E{{1, 2}, {2, 10}}},
      {"peak region as region 13: 5011", thirteen, {false, 0, 0, 0, 0, 0, 0, 0}, E{{1, 13}, {5011, 0}, {5013, 0}}},
      {"peak region at 80-90 Hz: B below 72, 5007", Spectrum({{80, 400}, {90, 200}}),
       {false, 0, 0, 0, 0, 0, 66.64, 0}, E{{1, 1}, {5007, 80}, {5013, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResonanceReport r;
    const bool ok = AnalyseResonance(c.spectrum.a, r);
    EXPECT_EQ(ok, c.expected.success);
    EXPECT_EQ(r.Proposal.FilterType, c.expected.type);
    EXPECT_EQ(r.Proposal.Usage, 0u);
    EXPECT_NEAR(r.Proposal.LowPassFrequency, c.expected.lowHz, 1e-9);
    EXPECT_NEAR(r.Proposal.LowPassDamping, c.expected.lowDamping, 1e-12);
    EXPECT_NEAR(r.Proposal.HighPassFrequency, c.expected.highHz, 1e-9);
    EXPECT_NEAR(r.Proposal.HighPassDamping, c.expected.highDamping, 1e-12);
    EXPECT_NEAR(r.Bandwidth, c.expected.bandwidth, 1e-9);
    // A failed row can still list a code, as the 60 Hz row does with 1, but it is not compared.
    if (ok) EXPECT_EQ(r.Code, c.expected.code);
    // Compared for both outcomes: a row that succeeds ends with event 2, a row that fails ends
    // with 5013 after the event that names its reason.
    EXPECT_EQ(Events(r), c.events);
  }
}

TEST(ResonanceAnalysis, SummaryAndRegions) {
  // Peak 400 at 300 Hz (index 24); a kind-1 region at 150 Hz, the peak
  // region 300-320 (the 320 Hz entry of 140 is at least 0.35 x 400), and a
  // kind-3 region at 400 Hz.
  const Spectrum s({{150, 250}, {300, 400}, {310, 200}, {320, 140}, {330, 100}, {400, 230}});
  ResonanceReport r;
  AnalyseResonance(s.a, r);
  EXPECT_EQ(r.PeakIndex, 24u);
  EXPECT_EQ(r.Max, 400);
  // Six of the 55 entries are named above, which leaves 49 at the background of 5.
  EXPECT_DOUBLE_EQ(r.Total, 250 + 400 + 200 + 140 + 100 + 230 + 49 * 5.0);
  ASSERT_EQ(r.RegionCount, 3u);
  // The threshold is 0.35 x 400 = 140. The entry of exactly 140 still belongs to the peak region,
  // so its sum is 400 + 200 + 140 = 740, while the 100 at 330 Hz ends it. Kind 1 lies before the
  // peak region, kind 2 is the peak region and kind 3 lies after it.
  const ResonanceRegion expected[] = {{1, 1, 150, 150, 250, 250}, {2, 3, 300, 320, 400, 740}, {3, 1, 400, 400, 230, 230}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.Regions[i].Kind, expected[i].Kind);
    EXPECT_EQ(r.Regions[i].Count, expected[i].Count);
    EXPECT_EQ(r.Regions[i].StartHz, expected[i].StartHz);
    EXPECT_EQ(r.Regions[i].EndHz, expected[i].EndHz);
    EXPECT_EQ(r.Regions[i].Largest, expected[i].Largest);
    EXPECT_EQ(r.Regions[i].Sum, expected[i].Sum);
  }
  // A region right after the entry that ended the one before.
  const Spectrum next({{300, 400}, {310, 230}, {320, 100}, {330, 230}});
  // The report still holds the three regions of the call before, so the count of 2 also shows that
  // the analysis starts its report afresh.
  AnalyseResonance(next.a, r);
  ASSERT_EQ(r.RegionCount, 2u);
  EXPECT_EQ(r.Regions[0].EndHz, 310);
  EXPECT_EQ(r.Regions[1].StartHz, 330);
  // A lone entry at 600 Hz is a region of its own that ends there.
  const Spectrum last({{300, 400}, {600, 230}});
  AnalyseResonance(last.a, r);
  // No weaker entry follows 600 Hz, so the region has to be closed by the end of the array.
  ASSERT_EQ(r.RegionCount, 2u);
  EXPECT_EQ(r.Regions[1].Kind, 3u);
  EXPECT_EQ(r.Regions[1].StartHz, 600);
  EXPECT_EQ(r.Regions[1].EndHz, 600);
  // Total above 300 but no entry above 60: too weak.
  const Spectrum low({}, 6.0);
  EXPECT_FALSE(AnalyseResonance(low.a, r));
  EXPECT_EQ(Events(r), (std::vector<std::pair<uint32_t, double>>{{5009, 0}, {5013, 0}}));
}

TEST(ResonanceAnalysis, ProposalSteps) {
  ResonanceReport r{};
  EXPECT_TRUE(ProposeLowPass(300, r));
  EXPECT_EQ(r.Proposal.FilterType, 4u);
  EXPECT_DOUBLE_EQ(r.Proposal.LowPassFrequency, 240);
  // 0.8 x above 391.
  r = ResonanceReport{};
  // 0.8 x 490 = 392 is just over the limit. The event carries the 490 that was passed in, not the
  // product, and the filter type stays 0.
  EXPECT_FALSE(ProposeLowPass(490, r));
  EXPECT_EQ(r.Proposal.FilterType, 0u);
  ASSERT_EQ(r.EventCount, 1u);
  EXPECT_EQ(r.Events[0].Id, 5006u);
  EXPECT_EQ(r.Events[0].Value, 490);
  // The high-pass of 1.25 y above 601.
  r = ResonanceReport{};
  // 1.25 x 490 = 612.5 is refused although the low-pass of 0.8 x 300 = 240 would pass on its own.
  // One failing half leaves the whole proposal without a type.
  EXPECT_FALSE(ProposeTwoPass(300, 490, r));
  ASSERT_EQ(r.EventCount, 1u);
  EXPECT_EQ(r.Events[0].Id, 5008u);
  EXPECT_EQ(r.Events[0].Value, 490);
  EXPECT_EQ(r.Proposal.FilterType, 0u);
  // 1.25 x 480 = 600 passes; a step clears what the one before left.
  r = ResonanceReport{};
  EXPECT_TRUE(ProposeTwoPass(300, 480, r));
  EXPECT_DOUBLE_EQ(r.Proposal.HighPassFrequency, 600);
  EXPECT_TRUE(ProposeLowPass(200, r));
  EXPECT_EQ(r.Proposal.HighPassFrequency, 0);
  EXPECT_EQ(r.Proposal.HighPassDamping, 0);
}

}  // namespace
