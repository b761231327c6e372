// The resonance analysis of the tuning assistant: finds the resonance
// regions in the amplitude spectrum of a mover's acceleration response (55
// amplitudes for 60, 70, ..., 600 Hz) and proposes a filter for them, a
// single low-pass or a low-pass with a high-pass, in the layout of a filter
// module's settings (usage always 0), and a bandwidth value.
//
// Plain functions over a spectrum and a report record: nothing here
// allocates, locks or reports; the events the analysis raises are listed in
// the report in the order they arise, for the caller to send. Run in the
// configuration context (a parameter read of the tuning assistant).
#pragma once

#include <cstdint>

#include "drive/ServolinInterfaces.h"

namespace QbIoKyr {

inline constexpr uint32_t kSpectrumEntries = 55;
inline constexpr double kSpectrumFirstHz = 60.0;
inline constexpr double kSpectrumStepHz = 10.0;
inline constexpr uint32_t kMaxResonanceRegions = 14;

// Events of the analysis.
inline constexpr uint32_t kEventRegionCount = 1;        // info: number of regions
inline constexpr uint32_t kEventDecisionCode = 2;       // info: the decision's code
inline constexpr uint32_t kEventLowPassRefused = 5006;  // frequency x
inline constexpr uint32_t kEventTwoPassLowRefused = 5007;   // frequency x
inline constexpr uint32_t kEventTwoPassHighRefused = 5008;  // frequency y
inline constexpr uint32_t kEventSpectrumTooWeak = 5009;
inline constexpr uint32_t kEventTooManyRegions = 5010;
inline constexpr uint32_t kEventNoNextRegion = 5011;
inline constexpr uint32_t kEventNoRegion = 5012;
inline constexpr uint32_t kEventAnalysisFailed = 5013;

// Kinds of region: 1 ends before the peak index, 2 starts at or before it
// and reaches it, 3 starts after it; 0 stands for no region.
struct ResonanceRegion {
  uint32_t Kind;
  uint32_t Count;   // entries
  double StartHz;
  double EndHz;
  double Largest;
  double Sum;
};

// An event the analysis raised: its id and its one value (the count or code
// of the info events, the frequency of 5006-5008; none for 5009-5013).
struct ResonanceEvent {
  uint32_t Id;
  double Value;
};

struct ResonanceReport {
  // Summary of the spectrum: total, largest entry and its first index.
  double Total;
  double Max;
  uint32_t PeakIndex;
  uint32_t RegionCount;
  ResonanceRegion Regions[kMaxResonanceRegions];
  FilterSettingsBlock Proposal;  // zero unless a proposal step succeeded
  double Bandwidth;              // B of the last proposal step
  uint32_t Code;                 // the decision's code (valid on success)
  uint32_t EventCount;
  ResonanceEvent Events[6];
};

// The frequency of spectrum entry i.
constexpr double SpectrumFrequency(uint32_t i) { return kSpectrumFirstHz + kSpectrumStepHz * i; }

// The two proposal steps. Both clear the settings block and B first, then
// B = 0.333 x + 40. Low-pass: filter type 4 at 0.8 x, damping 0.8, when B
// is at least 72 and 0.8 x at most 391, else event 5006 with x. Two-pass:
// type 6, low-pass 0.8 x damping 0.6, high-pass 1.25 y damping 0.3; B
// below 72 or 0.8 x above 391 gives 5007 with x, 1.25 y above 601 gives
// 5008 with y. True on success; a refusal is added to the report's events.
bool ProposeLowPass(double x, ResonanceReport& report);
bool ProposeTwoPass(double x, double y, ResonanceReport& report);

// The whole analysis: summary, region search, decision, proposal. True with
// the proposal and the code (and info events 1 and 2) on success; false
// with event 5013 last and a zero proposal on failure. The report is
// cleared first.
bool AnalyseResonance(const double (&spectrum)[kSpectrumEntries], ResonanceReport& report);

}  // namespace QbIoKyr
