// The host program over the shipped configuration configs/placed-track.json:
// a processing unit without module I/O, six modules on two tasks, a closed
// track and four movers, all taken to OP, the movers placed by the
// detection, thousands of lock-step cycles and the way back to INIT.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using namespace hosttest;

class PlacedTrackConfig : public HostProcessTest {
 protected:
  HostRun Run(const std::vector<std::string>& args) { return RunHost(QBHOST_PATH, args); }
};

size_t CountContaining(const Lines& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

struct ObjectLine {
  const char* name;
  const char* id;
  const char* className;
};

constexpr const char* kModuleClass = "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0002_TypeInfo>";
constexpr const char* kMoverClass = "QbIoKyr!QbIoKyr::Core::Mover";

// Every object of the file, in creation order.
constexpr ObjectLine kObjects[] = {
    {"Kyr1", "0x03010010", "QbIoKyr!QbIoKyr::KyrProcessingUnit"},
    {"Part1", "0x05000001", "QbIoKyr!QbIoKyr::Core::Part"},
    {"Module1", "0x05010001", kModuleClass},
    {"Module2", "0x05010002", kModuleClass},
    {"Module3", "0x05010003", kModuleClass},
    {"Module4", "0x05010004", kModuleClass},
    {"Module5", "0x05010005", kModuleClass},
    {"Module6", "0x05010006", kModuleClass},
    {"Track1", "0x05030001", "QbIoKyr!QbIoKyr::Core::KyrTrack"},
    {"Mover1", "0x03070001", kMoverClass},
    {"Mover2", "0x03070002", kMoverClass},
    {"Mover3", "0x03070003", kMoverClass},
    {"Mover4", "0x03070004", kMoverClass},
};

TEST_F(PlacedTrackConfig, TheWholeSystemReachesOpDetectsItsMoversByPlacementAndGoesBackToInit) {
  const HostRun run = Run({"--config", QB_PLACED_TRACK_CONFIG});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;
  // What the unit found at its start-up: the part's modules and the movers.
  for (const char* line : {"[cycle -] Kyr1 1 info: 6 KYR module(s) are loaded.",
                           "[cycle -] Kyr1 2 info: 4 KYR mover(s) are loaded.",
                           "[cycle -] Kyr1 4 info: Path length is 1500.000000 mm.",
                           "[cycle -] Kyr1 26 info: Synchonization object is created for 2 tasks.",
                           "[cycle -] Kyr1 27 info: Task (0x02010010) is added to barrier.",
                           "[cycle -] Kyr1 27 info: Task (0x02010011) is added to barrier.",
                           "[cycle -] Kyr1 28 info: Is registered by all tasks as IO driver.",
                           "lock-step run: 4000 cycles of 250 us, 2 tasks",
                           // Normal operation allocates nothing.
                           "allocations in the cycles: 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  // The start-up detection ends through the placement, once, within the run.
  EXPECT_EQ(CountContaining(out, "] Kyr1 3 info: All KYR mover(s) are detected."), 1u) << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, "[cycle -] Kyr1 3 info:"), 0u);
  // Both tasks ran every cycle; nothing warned or failed on the way.
  EXPECT_EQ(CountContaining(out, "  task \"Task1\" (0x02010010): 4000 cycles"), 1u);
  EXPECT_EQ(CountContaining(out, "  task \"Task2\" (0x02010011): 4000 cycles"), 1u);
  EXPECT_EQ(CountContaining(out, " warning: "), 0u) << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, " error: "), 0u) << ::testing::PrintToString(out);
  // Every object, in creation order, up to OP and down to INIT.
  Lines expected;
  for (const ObjectLine& o : kObjects)
    expected.push_back(std::string("object '") + o.name + "' (" + o.id + ", " + o.className +
                       "): reached OP, final state INIT");
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(Lines(out.end() - static_cast<std::ptrdiff_t>(expected.size()), out.end()), expected);
}

// What CI runs: a quiet run that succeeds prints nothing at all.
TEST_F(PlacedTrackConfig, AQuietRunPrintsNothing) {
  const HostRun run = Run({"--quiet", "--config", QB_PLACED_TRACK_CONFIG});
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(run.out.empty()) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
}

}  // namespace
