// qbread's plot of a record file: the track position of every recorded
// mover against time, as a self-contained SVG (no scripts, no external
// styles or fonts), one polyline per mover input image with one point per
// recorded slot in time order.
#pragma once

#include <ostream>
#include <string>

#include "diagnostics/reader/RecordFileReader.h"

namespace qbread {

struct SvgSummary {
  size_t movers = 0;  // polylines drawn
  uint64_t points = 0;  // points in each polyline
};

// False with one line in *error when the file records no mover input image
// (ServolinInput) or no slot; nothing is written then. The record file does
// not hold the cycle time: the caller gives it.
bool WriteRecordSvg(const RecordFile& file, double cycleSeconds, std::ostream& out, SvgSummary* summary,
                    std::string* error);

}  // namespace qbread
