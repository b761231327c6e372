/*
 * Draws one curve per recorded mover as SVG text, straight into the caller's stream. It first
 * picks the ranges recognised as input images, then runs through their samples to find the finite
 * position extremes, and fixes both axes from these before writing. Both refusals come before the
 * first byte, so a failed call leaves the stream untouched. Frame, ticks, curves and legend then
 * follow in one forward pass, with data values turned into pixels by Axis::Scale.
 */
#include "diagnostics/reader/RecordSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "diagnostics/reader/ByteCursor.h"

namespace qbread {

namespace {

// With the margins below, the plot area runs from x = 80 to 730 and from y = 30 to 480.
constexpr double kWidth = 900.0;
constexpr double kHeight = 540.0;
constexpr double kLeft = 80.0;
constexpr double kRight = 170.0;  // room for the legend
constexpr double kTop = 30.0;
constexpr double kBottom = 60.0;
constexpr int kTicks = 5;
constexpr uint32_t kTrackPositionOffset = 64;  // ServolinInput.ActTrackPosition
constexpr const char* kColours[] = {"#1f5fa8", "#c0392b", "#27864a", "#8e44ad",
                                    "#d68910", "#17806d", "#7b3f00", "#555555"};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

struct Axis {
  double low = 0.0;
  double high = 1.0;
  // Linear map of low..high onto from..to. On an axis from 0 to 2, the value 0.5 between 80 and
  // 730 gives 80 + 0.25 * 650 = 242.5. It divides by high - low, which MakeAxis keeps away from
  // zero.
  double Scale(double value, double from, double to) const { return from + (value - low) / (high - low) * (to - from); }
};

// Widens an empty or degenerate range so the scale stays finite.
Axis MakeAxis(double low, double high) {
  // With no finite sample the extremes are still +INFINITY and -INFINITY, and the default axis
  // 0..1 is used.
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  // A single cycle or a mover at rest ends here: low = high = 5 becomes 4.5..5.5, which puts the
  // value in the middle.
  if (high - low < 1e-9) return {low - 0.5, high + 0.5};
  return {low, high};
}

}  // namespace

bool WriteRecordSvg(const RecordFile& file, double cycleSeconds, std::ostream& out, SvgSummary* summary,
                    std::string* error) {
  // Points into file.ranges, so that vector must not change while the plot is drawn.
  std::vector<const RecordFileRange*> movers;
  for (const RecordFileRange& range : file.ranges) {
    const KnownRange* known = RecogniseRange(range);
    if (known != nullptr && known->area == 1) movers.push_back(&range);
  }
  const uint64_t count = file.SlotCount();
  if (movers.empty()) {
    if (error) *error = "the file records no mover input image";
    return false;
  }
  // Has to come before the time axis is made: timeOf(count - 1) would wrap around for a count of
  // 0.
  if (count == 0) {
    if (error) *error = "the file holds no recorded cycle";
    return false;
  }

  auto timeOf = [&](uint64_t i) { return double(file.CycleNumber(i)) * cycleSeconds; };
  auto positionOf = [&](uint64_t i, const RecordFileRange& range) {
    return LoadLE<double>(file.Slot(file.SlotInTimeOrder(i)) + range.slotOffset + kTrackPositionOffset);
  };
  double lowest = INFINITY, highest = -INFINITY;
  for (const RecordFileRange* range : movers)
    for (uint64_t i = 0; i < count; ++i) {
      const double position = positionOf(i, *range);
      // One NaN or infinite sample must not spoil the scale of the whole plot.
      if (!std::isfinite(position)) continue;
      lowest = std::min(lowest, position);
      highest = std::max(highest, position);
    }
  const Axis time = MakeAxis(timeOf(0), timeOf(count - 1));
  const Axis position = MakeAxis(lowest, highest);
  const double plotRight = kWidth - kRight, plotBottom = kHeight - kBottom;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<title>Track positions of the recorded movers</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<g id=\"axes\" stroke=\"black\" fill=\"none\">\n"
      << "<line x1=\"" << kLeft << "\" y1=\"" << plotBottom << "\" x2=\"" << plotRight << "\" y2=\"" << plotBottom
      << "\"/>\n"
      << "<line x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft << "\" y2=\"" << plotBottom << "\"/>\n"
      << "</g>\n<g id=\"ticks\" text-anchor=\"middle\">\n";
  for (int tick = 0; tick <= kTicks; ++tick) {
    const double t = time.low + (time.high - time.low) * tick / kTicks;
    const double x = time.Scale(t, kLeft, plotRight);
    out << "<line x1=\"" << Number(x) << "\" y1=\"" << plotBottom << "\" x2=\"" << Number(x) << "\" y2=\""
        << plotBottom + 5 << "\" stroke=\"black\"/>"
        << "<text x=\"" << Number(x) << "\" y=\"" << plotBottom + 20 << "\">" << Number(t) << "</text>\n";
    const double p = position.low + (position.high - position.low) * tick / kTicks;
    // The ends are swapped because y grows downwards in SVG: the lowest position lands on
    // plotBottom, the highest on kTop.
    const double y = position.Scale(p, plotBottom, kTop);
    out << "<line x1=\"" << kLeft - 5 << "\" y1=\"" << Number(y) << "\" x2=\"" << kLeft << "\" y2=\"" << Number(y)
        << "\" stroke=\"black\"/>"
        << "<text x=\"" << kLeft - 8 << "\" y=\"" << Number(y + 4) << "\" text-anchor=\"end\">" << Number(p)
        << "</text>\n";
  }
  out << "</g>\n"
      << "<text x=\"" << (kLeft + plotRight) / 2 << "\" y=\"" << kHeight - 15
      << "\" text-anchor=\"middle\">time in s</text>\n"
      << "<text x=\"20\" y=\"" << (kTop + plotBottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 20 "
      << (kTop + plotBottom) / 2 << ")\">track position in mm</text>\n";

  for (size_t m = 0; m < movers.size(); ++m) {
    const RecordFileRange& range = *movers[m];
    // Colours repeat from the ninth mover on; the image id in the legend still tells the curves
    // apart.
    const char* colour = kColours[m % std::size(kColours)];
    out << "<polyline class=\"mover\" data-image=\"" << Hex32(range.imageId) << "\" fill=\"none\" stroke=\""
        << colour << "\" stroke-width=\"1.2\" points=\"";
    for (uint64_t i = 0; i < count; ++i) {
      double value = positionOf(i, range);
      // A sample that is not finite is drawn on the bottom edge instead of being left out, so each
      // polyline keeps the count points that the summary reports.
      if (!std::isfinite(value)) value = position.low;
      if (i != 0) out << ' ';
      out << Number(time.Scale(timeOf(i), kLeft, plotRight)) << ','
          << Number(position.Scale(value, plotBottom, kTop));
    }
    out << "\"/>\n";
    // Legend rows are 20 pixels apart: y = 40 for the first mover, 60 for the second.
    const double legendY = kTop + 10 + 20.0 * double(m);
    out << "<line x1=\"" << plotRight + 15 << "\" y1=\"" << legendY << "\" x2=\"" << plotRight + 40 << "\" y2=\""
        << legendY << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>"
        << "<text x=\"" << plotRight + 45 << "\" y=\"" << legendY + 4 << "\">image " << Hex32(range.imageId)
        << "</text>\n";
  }
  out << "</svg>\n";
  if (summary) *summary = {movers.size(), count};
  return true;
}

}  // namespace qbread
