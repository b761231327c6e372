/*
 * Scans a spectrum for stretches of strong entries, then takes these regions in ascending order
 * through a decision table until a rule proposes a low-pass or two-pass filter or fails. All
 * results travel in the report: the search fills its regions, the rules read them, and the propose
 * functions write the settings. Events record the outcome of the steps. The report is cleared
 * first, because region and event counts must start at zero.
 */
#include "drive/ResonanceAnalysis.h"

#include <cstring>
#include <iterator>

namespace QbIoKyr {

namespace {

void AddEvent(ResonanceReport& report, uint32_t id, double value = 0.0) {
  // Events beyond the array's end are dropped, and the analysis goes on.
  if (report.EventCount < std::size(report.Events)) report.Events[report.EventCount++] = {id, value};
}

void ClearProposal(ResonanceReport& report) {
  report.Proposal = FilterSettingsBlock{};
  report.Bandwidth = 0.0;
}

// Regions are numbered from 1; a number beyond the last stands for no
// region (kind 0).
const ResonanceRegion* RegionNumber(const ResonanceReport& report, uint32_t r) {
  static constexpr ResonanceRegion kNone{};
  return r >= 1 && r <= report.RegionCount ? &report.Regions[r - 1] : &kNone;
}

// Summary and region search; false (with its event) when the spectrum
// carries no usable region.
bool FindRegions(const double (&a)[kSpectrumEntries], ResonanceReport& report) {
  double total = 0.0, max = a[0];
  uint32_t peak = 0;
  for (uint32_t i = 0; i < kSpectrumEntries; ++i) {
    total += a[i];
    // The strict comparison keeps the first of several equal maxima as the peak.
    if (a[i] > max) {
      max = a[i];
      peak = i;
    }
  }
  report.Total = total;
  report.Max = max;
  report.PeakIndex = peak;
  if (!(total > 300.0) || !(max > 60.0)) {  // a NaN spectrum fails here too
    AddEvent(report, kEventSpectrumTooWeak);
    return false;
  }
  ResonanceRegion* open = nullptr;
  for (uint32_t i = 0; i < kSpectrumEntries; ++i) {
    const double v = a[i];
    const double f = SpectrumFrequency(i);
    if (!open) {
      // Opening takes a higher level than staying open, so a small dip does not split a region.
      // With a maximum of 400, a region opens above 168 and lasts down to 140. The test for the
      // maximum itself lets a peak of 100 open a region although it misses the 120 limit.
      if ((v > 0.42 * max && v > 120.0) || v > 220.0 || v == max) {
        if (report.RegionCount == kMaxResonanceRegions) {
          AddEvent(report, kEventTooManyRegions);
          return false;
        }
        open = &report.Regions[report.RegionCount++];
        *open = ResonanceRegion{i > peak ? 3u : 2u, 1, f, 0.0, v, v};
        // No entry follows to close a region that opens on the last one, so its end is set here.
        if (i == kSpectrumEntries - 1) open->EndHz = f;
      }
    } else if (v >= 0.35 * max || v >= 180.0) {
      ++open->Count;
      open->Sum += v;
      if (v > open->Largest) open->Largest = v;
      if (i == kSpectrumEntries - 1) open->EndHz = SpectrumFrequency(kSpectrumEntries - 1);
    } else {
      // The entry that ends a region is not tested as the start of the next.
      open->EndHz = SpectrumFrequency(i - 1);
      // Kind 2 was provisional. With the peak at entry 40, a region over 10 to 20 becomes 1, one
      // over 35 to 45 stays 2, and one that opens at 60 is 3.
      if (i - 1 < peak) open->Kind = 1;
      open = nullptr;
    }
  }
  AddEvent(report, kEventRegionCount, report.RegionCount);
  if (report.RegionCount == 0) {
    AddEvent(report, kEventNoRegion);
    return false;
  }
  return true;
}

// The decision table: the first rule that applies to region r decides.
// Answers 1 for a successful proposal, 0 for a failed one and -1 when the
// rule passes on to region r + 1.
int Decide(uint32_t r, ResonanceReport& report) {
  const ResonanceRegion& region = *RegionNumber(report, r);
  // Near the end of the list these two become the empty region of kind 0, so the rules can look
  // ahead without checking the count.
  const ResonanceRegion& next = *RegionNumber(report, r + 1);
  const ResonanceRegion& afterNext = *RegionNumber(report, r + 2);
  auto lowPass = [&](double x, uint32_t code) {
    report.Code = code;
    return ProposeLowPass(x, report) ? 1 : 0;
  };
  auto twoPass = [&](double x, double y, uint32_t code) {
    report.Code = code;
    return ProposeTwoPass(x, y, report) ? 1 : 0;
  };
  switch (region.Kind) {
    case 1:
      if (region.Sum < 220.0) return -1;
      if (next.Kind == 2 && afterNext.Kind == 0) {
        // A two-pass filter would be refused here, as 1.25 × 490 = 612.5 exceeds its limit of 601.
        if (next.EndHz >= 490.0) return lowPass(region.StartHz, 1);
        // Regions starting at 200 and 240 Hz are close enough, as 0.8 × 240 = 192; one filter then
        // spans both.
        if (region.StartHz >= 0.8 * next.StartHz) return twoPass(region.StartHz, next.EndHz, 2);
        return lowPass(region.StartHz, 3);
      }
      return lowPass(region.StartHz, 4);
    case 2:
      // The start is capped: 0.8 × 420 = 336 is accepted, while a start of 500 would give 400 and
      // be refused.
      if (region.StartHz >= 420.0) return lowPass(420.0, 5);
      if (region.EndHz >= 490.0) return lowPass(region.StartHz, 6);
      if (r + 1 > 13) {
        AddEvent(report, kEventNoNextRegion);
        return 0;
      }
      if (next.Kind == 3 && next.StartHz >= 420.0) return twoPass(region.StartHz, region.EndHz, 7);
      if (afterNext.Kind == 3 && afterNext.StartHz <= 420.0) return lowPass(region.StartHz, 8);
      // With this region ending at 200 Hz, a next one ending by 250 Hz is covered by the same
      // filter.
      if (next.Kind == 3 && next.EndHz <= 1.25 * region.EndHz) return twoPass(region.StartHz, next.EndHz, 9);
      if (next.Kind == 3 && next.Sum >= 150.0) return lowPass(region.StartHz, 10);
      return twoPass(region.StartHz, region.EndHz, 0);
    default:  // kind 3
      return -1;
  }
}

}  // namespace

bool ProposeLowPass(double x, ResonanceReport& report) {
  ClearProposal(report);
  // The two limits accept x from about 96.1 to 488.75 Hz. For x = 300 the bandwidth is 139.9 and
  // the low-pass frequency 240.
  report.Bandwidth = 0.333 * x + 40.0;
  if (report.Bandwidth >= 72.0 && 0.8 * x <= 391.0) {
    report.Proposal.FilterType = 4;
    report.Proposal.LowPassFrequency = 0.8 * x;
    report.Proposal.LowPassDamping = 0.8;
    return true;
  }
  AddEvent(report, kEventLowPassRefused, x);
  return false;
}

bool ProposeTwoPass(double x, double y, ResonanceReport& report) {
  ClearProposal(report);
  report.Bandwidth = 0.333 * x + 40.0;
  if (report.Bandwidth < 72.0 || 0.8 * x > 391.0) {
    AddEvent(report, kEventTwoPassLowRefused, x);
    return false;
  }
  // Caps y at 480.8 Hz. Refusals return before any setting is written, so the proposal stays
  // cleared, but the bandwidth remains in the report.
  if (1.25 * y > 601.0) {
    AddEvent(report, kEventTwoPassHighRefused, y);
    return false;
  }
  report.Proposal.FilterType = 6;
  report.Proposal.LowPassFrequency = 0.8 * x;
  report.Proposal.LowPassDamping = 0.6;
  report.Proposal.HighPassFrequency = 1.25 * y;
  report.Proposal.HighPassDamping = 0.3;
  return true;
}

bool AnalyseResonance(const double (&spectrum)[kSpectrumEntries], ResonanceReport& report) {
  std::memset(&report, 0, sizeof report);
  int decided = -1;
  if (FindRegions(spectrum, report)) {
    // Only -1 moves on to the next region; a refused proposal answers 0 and ends the walk without
    // trying later ones.
    for (uint32_t r = 1; r <= report.RegionCount && decided < 0; ++r) decided = Decide(r, report);
  }
  if (decided == 1) {
    AddEvent(report, kEventDecisionCode, report.Code);
    return true;
  }
  // A failed step may have left part of a proposal; none goes out.
  report.Proposal = FilterSettingsBlock{};
  AddEvent(report, kEventAnalysisFailed);
  return false;
}

}  // namespace QbIoKyr
