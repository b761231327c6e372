/*
 * Turns the lowest and highest value seen on each channel into warnings. Report first has Classify
 * derive the two channel lists and the spread sum from the extremes, then compares the sum with
 * its limit and reports each list that is not empty. Both lists are written through one text
 * buffer, so a text must be used before the next is made. Channels count from 0 in the extremes
 * and from 1 in the lists.
 */
#include "framework/util/ChannelMonitor.h"

#include <cmath>
#include <limits>
#include <utility>

#include "framework/messages/ObjectLogger.h"
#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kMessageOutOfRange = 5034;
constexpr uint32_t kMessageNoisy = 5036;

// Room for one channel number of up to three digits and its separator.
constexpr uint64_t kTextBytesPerChannel = 4;

}  // namespace

int32_t TruncateToInt32Saturated(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t AddInt32Saturated(int32_t a, int32_t b) {
  const int64_t sum = int64_t(a) + int64_t(b);
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

ChannelMonitor::ChannelMonitor(ChannelMonitor&& other) noexcept { *this = std::move(other); }

ChannelMonitor& ChannelMonitor::operator=(ChannelMonitor&& other) noexcept {
  // A self-move would otherwise set its own channel count to 0.
  if (this == &other) return *this;
  minMaxLimit_ = other.minMaxLimit_;
  noiseLimit_ = other.noiseLimit_;
  // With a count of 0, the source ignores further Update calls instead of indexing extremes it has
  // given away.
  channelCount_ = std::exchange(other.channelCount_, 0);
  spreadLimit_ = other.spreadLimit_;
  spreadSum_ = std::exchange(other.spreadSum_, 0);
  extremes_ = std::move(other.extremes_);
  outOfRange_ = std::move(other.outOfRange_);
  noisy_ = std::move(other.noisy_);
  text_ = std::move(other.text_);
  return *this;
}

void ChannelMonitor::SetChannelCount(uint32_t n) {
  extremes_.Resize(n, ChannelExtremes{0.0, 0.0});
  outOfRange_.Reserve(n);
  noisy_.Reserve(n);
  text_.Reserve(uint64_t(n) * kTextBytesPerChannel + 1);
  channelCount_ = n;
}

void ChannelMonitor::Reset() {
  // A channel that gets no Update keeps 32766 and -32766, and so counts as out of range under the
  // default limit of 30000.
  for (ChannelExtremes& e : extremes_) e = ChannelExtremes{kResetMinimum, kResetMaximum};
  ClearFindings();
}

void ChannelMonitor::ClearFindings() {
  spreadSum_ = 0;
  outOfRange_.Clear();
  noisy_.Clear();
}

void ChannelMonitor::Classify() {
  // A report describes the window it closes; starting from empty findings
  // also keeps both lists within the n entries reserved for them.
  ClearFindings();
  const double rangeLimit = minMaxLimit_;
  const double noiseLimit = noiseLimit_;
  for (uint32_t i = 0; i < channelCount_; ++i) {
    const ChannelExtremes& e = extremes_[i];
    const double spread = e.maximum - e.minimum;
    // Range is tested first, so a channel enters at most one list. With the default limits, -50 to
    // 180 is a spread of 230 and noisy, while 0 to 31000 is only out of range.
    if (std::fabs(e.maximum) > rangeLimit || std::fabs(e.minimum) > rangeLimit)
      outOfRange_.PushBack(i + 1);
    else if (spread > noiseLimit)
      noisy_.PushBack(i + 1);
    spreadSum_ = AddInt32Saturated(spreadSum_, TruncateToInt32Saturated(spread));
  }
}

const char* ChannelMonitor::ListText(const SdkVector<uint32_t>& channels) {
  const uint64_t capacity = text_.Capacity();
  if (capacity == 0) return "";
  char* buffer = text_.Data();
  uint64_t used = 0;
  buffer[0] = '\0';
  for (uint64_t k = 0; k < channels.Size(); ++k) {
    const char* format = k == 0 ? "%02i" : ",%02i";
    const int32_t written =
        FormatBounded(buffer + used, capacity - used, format, static_cast<int32_t>(channels[k]));
    // A length equal to the room left is refused too, since the NUL needs a byte.
    if (written < 0 || uint64_t(written) >= capacity - used) {
      // Cut at the last whole number rather than show a partial one.
      buffer[used] = '\0';
      break;
    }
    used += uint64_t(written);
  }
  return buffer;
}

bool ChannelMonitor::Report(ObjectLogger* logger, const char* terminalName) {
  Classify();
  const char* name = terminalName ? terminalName : "";
  bool reported = false;
  // With 8 channels and the default limit of 60, a sum of 481 warns and 480 does not.
  if (int64_t(spreadSum_) > int64_t(spreadLimit_) * int64_t(channelCount_)) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageNoisy, MessageKind::Warning, name, "all");
    reported = true;
  }
  if (!outOfRange_.Empty()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageOutOfRange, MessageKind::Warning, name, ListText(outOfRange_));
    reported = true;
  }
  if (!noisy_.Empty()) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger, kMessageNoisy, MessageKind::Warning, name, ListText(noisy_));
    reported = true;
  }
  return !reported;
}

}  // namespace QbIoKyr
