// ChannelMonitor: watches the numbered input channels of one module over a
// window in which nothing on the track may move (mover detection at
// start-up), and afterwards names the channels that left their allowed range
// or fluctuated more than the noise allows.
//
// Life of a window: the owner sizes the monitor once (SetChannelCount, then
// its own limits), Reset opens a window, Update runs for every channel in
// every cycle of it, Report closes it. Only SetChannelCount allocates: the
// two channel lists and the text buffer are reserved there for n channels,
// and every report starts from empty lists, so a report never grows them.
//
// No lock: the updates run in the module's sensor step before the first
// barrier, reset and report in the detection step after it, and the
// detection enables the updates only between the two.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class ObjectLogger;

struct ChannelExtremes {
  double minimum;
  double maximum;
};

class ChannelMonitor {
 public:
  static constexpr uint32_t kDefaultMinMaxLimit = 30000;
  static constexpr uint32_t kDefaultNoiseLimit = 200;
  static constexpr uint32_t kDefaultSpreadLimit = 60;
  // What Reset puts into every channel: any first value replaces both.
  static constexpr double kResetMinimum = 32766.0;
  static constexpr double kResetMaximum = -32766.0;

  ChannelMonitor() = default;
  // Moves with its owner's record; the monitor left behind has no channels.
  ChannelMonitor(ChannelMonitor&& other) noexcept;
  ChannelMonitor& operator=(ChannelMonitor&& other) noexcept;

  // Sizes the monitor for n channels: new channels start at {0, 0}; the
  // lists and the text buffer are reserved for n entries and never shrink.
  // Runs at start-up; a failed allocation raises QB_EXC_OUTOFMEMORY.
  void SetChannelCount(uint32_t n);

  void SetLimits(uint32_t minMaxLimit, uint32_t noiseLimit, uint32_t spreadLimit) {
    minMaxLimit_ = minMaxLimit;
    noiseLimit_ = noiseLimit;
    spreadLimit_ = spreadLimit;
  }

  // Opens a new window: every channel's extremes, the spread sum and both
  // lists start afresh, so nothing of an earlier window is reported again.
  void Reset();

  // Widens channel's extremes to take in value; a channel beyond the count
  // is ignored.
  void Update(uint32_t channel, double value) {
    if (channel >= channelCount_) return;
    ChannelExtremes& e = extremes_[channel];
    if (value > e.maximum) e.maximum = value;
    if (value < e.minimum) e.minimum = value;
  }

  // Reports the channels out of range (5034) and the noisy ones (5036), or
  // "all" (5036) when the spreads together are too large, as warnings under
  // the terminal's name. True when nothing was reported.
  bool Report(ObjectLogger* logger, const char* terminalName);

  uint32_t MinMaxLimit() const { return minMaxLimit_; }
  uint32_t NoiseLimit() const { return noiseLimit_; }
  uint32_t ChannelCount() const { return channelCount_; }
  uint32_t SpreadLimit() const { return spreadLimit_; }
  int32_t SpreadSum() const { return spreadSum_; }
  const ChannelExtremes& Extremes(uint32_t channel) const { return extremes_[channel]; }
  // 1-based channel numbers found by the last report.
  const SdkVector<uint32_t>& OutOfRangeChannels() const { return outOfRange_; }
  const SdkVector<uint32_t>& NoisyChannels() const { return noisy_; }
  uint64_t TextCapacity() const { return text_.Capacity(); }

 private:
  void ClearFindings();
  void Classify();
  // Writes the numbers as "%02i" joined by "," into the text buffer and
  // answers it; numbers that would not fit whole are left out.
  const char* ListText(const SdkVector<uint32_t>& channels);

  uint32_t minMaxLimit_ = kDefaultMinMaxLimit;
  uint32_t noiseLimit_ = kDefaultNoiseLimit;
  uint32_t channelCount_ = 0;
  uint32_t spreadLimit_ = kDefaultSpreadLimit;
  int32_t spreadSum_ = 0;
  SdkVector<ChannelExtremes> extremes_;
  SdkVector<uint32_t> outOfRange_;
  SdkVector<uint32_t> noisy_;
  SdkVector<char> text_;
};

// The integer part of value, held to the int32_t range (0 for NaN): the raw
// values behind a spread are sums of bus-supplied deltas with no bound.
int32_t TruncateToInt32Saturated(double value);

// a + b held to the int32_t range.
int32_t AddInt32Saturated(int32_t a, int32_t b);

}  // namespace QbIoKyr
