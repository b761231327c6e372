// The host program over the shipped configurations configs/ona-line.json
// and configs/ona-controlled-line.json: a processing unit of the newer
// generation without module I/O (operating mode 1), two Ona parts of three
// Ona modules each on two tasks, one closed track over both, three Ona
// movers, run for 4000 cycles in lock-step and in the seeded serialised mode
// and taken back to INIT.
//
// ona-line.json: the movers ask for enable operation at cycle 1000; Mover1's
// set position then steps it 900 mm forward over both parts and 500 mm back.
// What the watches show:
//   - the mover system runs once per cycle for both lines: each set-position
//     step moves the mover by the step once, not once per line;
//   - the mover passes from the modules of one task's part to the other's;
//   - the overall drive state (parameter 0xA0) follows the movers' command.
//
// ona-controlled-line.json (written by scripts/make-ona-controlled-line.py):
// the same line with Mover1 under a controller whose motion axis's script
// keeps the drive shut down until the placement's detection pulse has ended,
// enables it and moves it from 85 mm over the seam of the parts to 645 mm and
// back to 285 mm. The Ona mover follows the controller's set position (it is
// moved by the controller's position error), the controller reports no event
// (no new placement while enabled, no velocity deviation, no commutation
// error) and the others keep their written commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using namespace hosttest;

constexpr uint32_t kPart1 = 0x05000001;
constexpr uint32_t kPart2 = 0x05000002;
constexpr double kPartLength_mm = 510.0;
// The noise generator's jitter around a standing position.
constexpr double kJitter_mm = 0.05;

size_t CountContaining(const Lines& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// One watch line: the cycle and the first number after each "<object> <pid> =".
struct Watch {
  uint32_t overallState = 0;
  double position = 0;     // Mover1's ActTrackPosition
  uint32_t part = 0;       // Mover1's ActPartObjectId
  uint32_t status = 0;     // Mover1's drive status word
  double other = 0;        // Mover3's ActTrackPosition
  double setPosition = 0;  // Mover1's SetPosition (controlled line: the controller's)
  double eventCode = 0;    // Mover1's controller event code (controlled line)
};

double ValueAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

std::map<uint64_t, Watch> Watches(const Lines& out) {
  std::map<uint64_t, Watch> watches;
  for (const std::string& line : out) {
    uint64_t cycle = 0;
    if (std::sscanf(line.c_str(), "watch at cycle %lu:", &cycle) != 1) continue;
    Watch w;
    w.overallState = static_cast<uint32_t>(ValueAfter(line, "Kyr1 0x000000A0 = "));
    w.position = ValueAfter(line, "Mover1 0x81000040 = ");
    w.part = static_cast<uint32_t>(ValueAfter(line, "Mover1 0x81000058 = "));
    w.status = static_cast<uint32_t>(ValueAfter(line, "Mover1 0x81000060 = "));
    w.other = ValueAfter(line, "Mover3 0x81000040 = ");
    w.setPosition = ValueAfter(line, "Mover1 0x82000000 = ");
    w.eventCode = ValueAfter(line, "Mover1 0x03080408 = ");
    watches[cycle] = w;
  }
  return watches;
}

// Where Mover1 stands when watched before the writes of that cycle: 85 mm,
// 100 mm further for each forward step written at 1600 ... 2400 and 100 mm
// back for each step written at 3100 ... 3500.
double ExpectedPosition(uint64_t cycle) {
  double p = 85.0;
  for (uint64_t step = 1600; step <= 2400; step += 100) p += cycle > step ? 100.0 : 0.0;
  for (uint64_t step = 3100; step <= 3500; step += 100) p -= cycle > step ? 100.0 : 0.0;
  return p;
}

class OnaLineConfig : public HostProcessTest {
 protected:
  // The configuration as shipped, or with its run's mode and length replaced.
  std::string ConfigWithMode(const std::string& mode, uint64_t cycles) {
    return ConfigWithMode(QB_ONA_LINE_CONFIG, mode, cycles);
  }
  std::string ConfigWithMode(const std::string& shipped, const std::string& mode, uint64_t cycles) {
    if (mode.empty() && cycles == 4000) return shipped;
    std::ifstream in(shipped);
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const auto replace = [&config](const std::string& from, const std::string& to) {
      const size_t at = config.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) config.replace(at, from.size(), to);
    };
    if (!mode.empty()) replace("\"mode\": \"lockstep\"", "\"mode\": " + mode);
    replace("\"cycles\": 4000", "\"cycles\": " + std::to_string(cycles));
    const std::string path = dir_ + "/" + shipped.substr(shipped.find_last_of('/') + 1);
    std::ofstream(path) << config;
    return path;
  }
};

struct ModeCase {
  const char* name;
  const char* mode;  // replaces the file's run mode; empty: the file's
  uint64_t cycles;
  const char* runLine;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OnaLineConfigModes : public OnaLineConfig, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OnaLineConfigModes, BothLinesDriveTheMoversOfOneMoverSystemAndTheSystemGoesBackToInit) {
  const ModeCase& c = GetParam();
  const HostRun run = RunHost(QBHOST_PATH, {"--config", ConfigWithMode(c.mode, c.cycles)});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;
  for (const char* line : {"[cycle -] Kyr1 1 info: 6 KYR module(s) are loaded.",
                           "[cycle -] Kyr1 2 info: 3 KYR mover(s) are loaded.",
                           "[cycle -] Kyr1 26 info: Synchonization object is created for 2 tasks.",
                           "[cycle -] Kyr1 28 info: Is registered by all tasks as IO driver.", c.runLine,
                           // Normal operation allocates nothing.
                           "allocations in the cycles: 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  // The ready mover system ends the start-up detection.
  EXPECT_EQ(CountContaining(out, "] Kyr1 3 info: All KYR mover(s) are detected."), 1u);
  const std::string cycles = std::to_string(c.cycles) + " cycles";
  EXPECT_EQ(CountContaining(out, "  task \"Task1\" (0x02010010): " + cycles), 1u);
  EXPECT_EQ(CountContaining(out, "  task \"Task2\" (0x02010011): " + cycles), 1u);
  EXPECT_EQ(CountContaining(out, " error: "), 0u) << ::testing::PrintToString(out);
  // Every object reached OP and went back to INIT.
  EXPECT_EQ(CountContaining(out, "): reached OP, final state INIT"), 13u) << ::testing::PrintToString(out);

  const std::map<uint64_t, Watch> watches = Watches(out);
  ASSERT_EQ(watches.size(), c.cycles / 100) << ::testing::PrintToString(out);
  bool onPart1 = false, onPart2 = false;
  for (const auto& [cycle, w] : watches) {
    SCOPED_TRACE(cycle);
    // Switch on disabled until the command, then operation enabled; the
    // overall state is the state the movers' highest command leads to.
    const bool enabled = cycle > 1100;
    if (cycle <= 1000 || enabled) {
      EXPECT_EQ(w.status & 0x6F, enabled ? 0x27u : 0x40u);
      EXPECT_EQ(w.overallState, enabled ? 7u : 0u);
    }
    EXPECT_NEAR(w.position, ExpectedPosition(cycle), kJitter_mm);
    EXPECT_EQ(w.part, w.position < kPartLength_mm ? kPart1 : kPart2);
    onPart1 = onPart1 || w.part == kPart1;
    onPart2 = onPart2 || w.part == kPart2;
    // A mover without set-position steps only jitters.
    EXPECT_NEAR(w.other, 765.0, kJitter_mm);
  }
  EXPECT_TRUE(onPart1 && onPart2);
  EXPECT_EQ(watches.at(c.cycles).part, kPart1);  // back over the seam of the parts
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OnaLineConfigModes,
    ::testing::Values(ModeCase{"LockStep", "", 4000, "lock-step run: 4000 cycles of 250 us, 2 tasks"},
                      // The allocation count over 10000 cycles.
                      ModeCase{"LockStep10000", "", 10000, "lock-step run: 10000 cycles of 250 us, 2 tasks"},
                      ModeCase{"SerialisedSeed1", "\"serialised\", \"seed\": 1", 4000,
                               "serialised run: 4000 cycles of 250 us, 2 tasks"},
                      ModeCase{"SerialisedSeed9", "\"serialised\", \"seed\": 9", 4000,
                               "serialised run: 4000 cycles of 250 us, 2 tasks"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Mover1 under a controller (configs/ona-controlled-line.json) ---------------------

constexpr double kStart_mm = 85.0, kFar_mm = 645.0, kBack_mm = 285.0;
// How far the mover may stand from the controller's set position: the
// mover system moves it by the controller's position error of the cycle
// before (one cycle behind the set position: 0.375 mm at the 1500 mm/s of
// the moves), plus the jitter.
constexpr double kFollowing_mm = 0.5;

class OnaControlledLineConfig : public OnaLineConfig, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OnaControlledLineConfig, TheOnaMoverFollowsTheControllersSetPositionWithoutAControllerEvent) {
  const ModeCase& c = GetParam();
  const HostRun run = RunHost(QBHOST_PATH, {"--config", ConfigWithMode(QB_ONA_CONTROLLED_LINE_CONFIG, c.mode, c.cycles)});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;
  for (const char* line : {"[cycle -] KYR Controller Manager 16 info: 1, \"Task1\", 0, 250", c.runLine,
                           "allocations in the cycles: 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, "] Kyr1 3 info: All KYR mover(s) are detected."), 1u);
  // No event of the controller core: neither a new placement while enabled
  // (5034), nor a velocity deviation in an emergency stop (5048), nor a
  // commutation error (9032), nor any other.
  const size_t controllerEvents = static_cast<size_t>(std::count_if(out.begin(), out.end(), [](const std::string& l) {
    return l.find("KYR Controller Manager") != std::string::npos &&
           (l.find(" warning: ") != std::string::npos || l.find(" error: ") != std::string::npos);
  }));
  EXPECT_EQ(controllerEvents, 0u) << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, " error: "), 0u) << ::testing::PrintToString(out);
  // The Ona line's objects, the parameter-set container with its six
  // members, the axis and the controller.
  EXPECT_EQ(CountContaining(out, "): reached OP, final state INIT"), 22u) << ::testing::PrintToString(out);

  const std::map<uint64_t, Watch> watches = Watches(out);
  ASSERT_EQ(watches.size(), c.cycles / 100) << ::testing::PrintToString(out);
  bool onPart1 = false, onPart2 = false;
  double farthest = 0;
  for (const auto& [cycle, w] : watches) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(w.eventCode, 0.0);
    // Shut down while the placement's detection pulse lasts, enabled by the
    // axis's script from cycle 150 on.
    if (cycle <= 100) {
      EXPECT_NE(w.status & 0x6F, 0x23u);
      EXPECT_NE(w.status & 0x6F, 0x27u);
    }
    if (cycle >= 200) {
      EXPECT_EQ(w.status & 0x6F, 0x27u);
      EXPECT_EQ(w.overallState, 7u);
    }
    // The mover stands where the controller sets it.
    EXPECT_NEAR(w.position, w.setPosition, kFollowing_mm);
    EXPECT_EQ(w.part, w.position < kPartLength_mm ? kPart1 : kPart2);
    onPart1 = onPart1 || w.part == kPart1;
    onPart2 = onPart2 || w.part == kPart2;
    farthest = std::max(farthest, w.position);
    EXPECT_NEAR(w.other, 765.0, kJitter_mm);
  }
  // The script's path: from the start over the seam of the parts and back.
  EXPECT_NEAR(watches.at(100).position, kStart_mm, kJitter_mm);
  EXPECT_NEAR(farthest, kFar_mm, kFollowing_mm);
  EXPECT_NEAR(watches.at(c.cycles).setPosition, kBack_mm, 1e-9);
  EXPECT_NEAR(watches.at(c.cycles).position, kBack_mm, kJitter_mm);
  EXPECT_TRUE(onPart1 && onPart2);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OnaControlledLineConfig,
    ::testing::Values(ModeCase{"LockStep", "", 4000, "lock-step run: 4000 cycles of 250 us, 2 tasks"},
                      ModeCase{"SerialisedSeed1", "\"serialised\", \"seed\": 1", 4000,
                               "serialised run: 4000 cycles of 250 us, 2 tasks"},
                      ModeCase{"SerialisedSeed9", "\"serialised\", \"seed\": 9", 4000,
                               "serialised run: 4000 cycles of 250 us, 2 tasks"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
