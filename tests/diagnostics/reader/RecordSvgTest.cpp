// qbread's position plot: one polyline per recorded mover, one point per
// slot in time order (also across the ring's wrap), labelled axes; files
// without a mover image or without a slot are refused, and the program's
// options are checked.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/RecordBuffer.h"
#include "diagnostics/reader/RecordFileReader.h"
#include "diagnostics/reader/RecordSvg.h"
#include "framework/io/IoTestSupport.h"

namespace {

using namespace QbIoKyr;

// Bytes per slot: mover 7's input image at 0, its output image at 104 and mover 8's input image at
// 200.
constexpr uint32_t kSlotSize = 104 + 96 + 104;

// Two movers' input images and one output image, three slots, the ring
// wrapped: slots in time order 2, 0, 1 hold cycles 3, 4, 5. Mover 7's track
// position is 100 x cycle, mover 8's is 50 + cycle.
std::vector<uint8_t> TwoMoverFile(uint64_t filled = 3) {
  // filled is meant to be 3 or 0, because the other counters are set for these two only. With 0
  // the slots still get their values but the counters say that nothing was recorded.
  RecordBuffer buffer;
  buffer.AddSection({7, 1, 0, 104});
  buffer.AddSection({7, 2, 0, 96});
  buffer.AddSection({8, 1, 0, 104});
  const uint32_t header = 88 + 2 * 8 + 3 * 12 + 3 * 8;
  // Room for exactly three slots behind the header of 164 bytes.
  buffer.SetBufferSize(header + 3 * kSlotSize);
  EXPECT_TRUE(buffer.AllocateBuffer());
  buffer.Freeze();
  std::vector<uint8_t> bytes(buffer.Data(), buffer.Data() + buffer.BufferSize());
  EXPECT_EQ(buffer.HeaderSize(), header);
  // Five cycles went into three slots, so cycles 1 and 2 are overwritten: the oldest slot is 2
  // (cycle 3) and the one written last is 1 (cycle 5).
  const uint64_t recorded = filled == 0 ? 0 : 5, oldest = filled == 0 ? 0 : 2, current = filled == 0 ? 0 : 1;
  std::memcpy(&bytes[52], &filled, 8);
  std::memcpy(&bytes[60], &recorded, 8);
  std::memcpy(&bytes[68], &oldest, 8);
  std::memcpy(&bytes[76], &current, 8);
  // Cycle c sits in slot (c - 1) mod 3: 3 in slot 2, 4 in slot 0, 5 in slot 1. Entries 0 to 2 only
  // fill the index.
  const uint64_t slotOfCycle[] = {0, 0, 0, 2, 0, 1};
  for (uint64_t cycle = 3; cycle <= 5; ++cycle) {
    uint8_t* slot = &bytes[header + slotOfCycle[cycle] * kSlotSize];
    const double first = 100.0 * double(cycle), second = 50.0 + double(cycle);
    // The track position lies 64 bytes into an input image, so mover 8's is at 200 + 64. The
    // movers get 300, 400, 500 and 53, 54, 55.
    std::memcpy(slot + 64, &first, 8);
    std::memcpy(slot + 200 + 64, &second, 8);
  }
  return bytes;
}

struct Polyline {
  // The object id as the plot writes it, such as 0x00000007.
  std::string image;
  std::vector<std::pair<double, double>> points;
};

std::vector<Polyline> Polylines(const std::string& svg) {
  std::vector<Polyline> lines;
  // The pattern depends on the attribute order: class, then data-image, then points, and [^>]*
  // keeps the match inside one element. The iterators refer to svg, which has to live as long as
  // they do.
  const std::regex element("<polyline class=\"mover\" data-image=\"([^\"]+)\"[^>]* points=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    Polyline line{(*it)[1].str(), {}};
    std::istringstream points((*it)[2].str());
    double x = 0, y = 0;
    // Takes the comma between x and y; the blanks between pairs are skipped by the stream. The
    // loop ends at the first text that is no further pair.
    char comma = 0;
    while (points >> x >> comma >> y) line.points.emplace_back(x, y);
    lines.push_back(line);
  }
  return lines;
}

TEST(RecordSvg, DrawsOnePolylinePerMoverWithOnePointPerSlotInTimeOrder) {
  const std::vector<uint8_t> bytes = TwoMoverFile();
  qbread::RecordFile file;
  std::string error;
  ASSERT_TRUE(qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) << error;
  std::ostringstream svg;
  qbread::SvgSummary summary;
  // 250e-6 is the cycle time in seconds, which turns cycle numbers into the time axis.
  ASSERT_TRUE(qbread::WriteRecordSvg(file, 250e-6, svg, &summary, &error)) << error;
  EXPECT_EQ(summary.movers, 2u);
  // Points per mover, not the sum of 6 over both.
  EXPECT_EQ(summary.points, 3u);

  const std::string text = svg.str();
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("href"), std::string::npos);  // nothing outside the file
  EXPECT_NE(text.find(">time in s</text>"), std::string::npos);
  EXPECT_NE(text.find(">track position in mm</text>"), std::string::npos);
  EXPECT_NE(text.find(">0.00075</text>"), std::string::npos);  // first cycle 3 x 250 µs on the time axis
  EXPECT_NE(text.find(">500</text>"), std::string::npos);      // highest position on the position axis

  const std::vector<Polyline> lines = Polylines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].image, "0x00000007");
  EXPECT_EQ(lines[1].image, "0x00000008");
  for (const Polyline& line : lines) {
    // ASSERT, because the next lines index the points.
    ASSERT_EQ(line.points.size(), 3u);
    EXPECT_LT(line.points[0].first, line.points[1].first);
    EXPECT_LT(line.points[1].first, line.points[2].first);
  }
  // Screen y grows downwards: mover 7 rises 300 -> 400 -> 500 mm in equal steps
  // and ends at the top of the plot; mover 8 stays near the bottom.
  const auto& rising = lines[0].points;
  EXPECT_GT(rising[0].second, rising[1].second);
  // Equal steps of 100 mm must give equal steps on the screen. The small tolerance is for
  // coordinates read back from text.
  EXPECT_NEAR(rising[0].second - rising[1].second, rising[1].second - rising[2].second, 0.01);
  // Both movers share one position axis: 53 mm lies lower than 300 mm and so has the larger y.
  EXPECT_GT(lines[1].points[0].second, rising[0].second);
}

TEST(RecordSvg, RefusesAFileWithoutMoverOrWithoutSlot) {
  std::string error;
  qbread::RecordFile file;
  std::vector<uint8_t> empty = TwoMoverFile(0);
  ASSERT_TRUE(qbread::ParseRecordFile(empty.data(), empty.size(), file, &error)) << error;
  std::ostringstream svg;
  // The summary may be null when the caller doesn't need it.
  EXPECT_FALSE(qbread::WriteRecordSvg(file, 250e-6, svg, nullptr, &error));
  EXPECT_EQ(error, "the file holds no recorded cycle");
  // A refusal writes nothing to the stream, not even the start of an SVG.
  EXPECT_TRUE(svg.str().empty());

  RecordBuffer buffer;
  // This buffer has no mover image and no recorded cycle either, so the message below also fixes
  // which of the two is reported first. The file object is used again, so parsing has to replace
  // what the first parse left in it.
  buffer.AddSection({9, 3, 8, 4});
  buffer.SetBufferSize(500);
  ASSERT_TRUE(buffer.AllocateBuffer());
  buffer.Freeze();
  std::vector<uint8_t> bytes(buffer.Data(), buffer.Data() + buffer.BufferSize());
  ASSERT_TRUE(qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) << error;
  EXPECT_FALSE(qbread::WriteRecordSvg(file, 250e-6, svg, nullptr, &error));
  EXPECT_EQ(error, "the file records no mover input image");
}

// Returns the exit code, or -1 if the program could not be started or was ended by a signal. The
// output, errors included, is handed over only when out is given.
int RunQbRead(const std::string& arguments, std::string* out = nullptr) {
  const std::string command = std::string(QBREAD_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  size_t n = 0;
  std::string text;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  const int status = pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RecordSvg, TheProgramWritesThePlotAndChecksItsOptions) {
  qbtest::TempDirectory dir;
  qbtest::WriteHostFile(dir / "two.record", TwoMoverFile());
  qbtest::WriteHostFile(dir / "none.record", TwoMoverFile(0));
  std::string out;
  // ASSERT, since the checks below read the plot that this run writes.
  ASSERT_EQ(RunQbRead("record " + (dir / "two.record") + " --svg " + (dir / "p.svg") + " --cycle-us 1000", &out), 0)
      << out;
  EXPECT_NE(out.find("2 movers, 3 points each"), std::string::npos) << out;
  std::ifstream in(dir / "p.svg");
  std::stringstream svg;
  svg << in.rdbuf();
  EXPECT_EQ(Polylines(svg.str()).size(), 2u);
  // 3 x 1000 µs = 0.003 s; with the 250 µs of the test above it would be 0.00075.
  EXPECT_NE(svg.str().find(">0.003</text>"), std::string::npos);  // cycle 3 at 1 ms

  struct Case {
    std::string arguments;
    int exitCode;
  };
  // Exit code 2 stands for a file that can't be plotted or written, 1 for options that don't fit
  // together: --svg without a path, --svg with --csv, --cycle-us without --svg, a cycle time of
  // zero or with letters behind it, and --svg for a dump.
  const Case cases[] = {
      {"record " + (dir / "none.record") + " --svg " + (dir / "n.svg"), 2},
      {"record " + (dir / "two.record") + " --svg " + (dir / "no/such/dir/p.svg"), 2},
      {"record " + (dir / "two.record") + " --svg", 1},
      {"record " + (dir / "two.record") + " --svg x.svg --csv", 1},
      {"record " + (dir / "two.record") + " --cycle-us 250", 1},
      {"record " + (dir / "two.record") + " --svg x.svg --cycle-us 0", 1},
      {"record " + (dir / "two.record") + " --svg x.svg --cycle-us 12abc", 1},
      {"dump " + (dir / "two.record") + " --svg x.svg", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RunQbRead(c.arguments), c.exitCode) << c.arguments;
  // The refused plot must not leave a file behind.
  EXPECT_FALSE(std::ifstream(dir / "n.svg").good());
}

}  // namespace
