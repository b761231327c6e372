// The host program over the shipped configurations of a controlled line:
// configs/controlled-line.json (a processing unit without module I/O, one
// part of four modules on a closed track, one parameter-set container with
// its six members, two movers each under its controller under a motion axis
// whose script enables the drive and moves it along a trapezoid) and
// configs/identification-line.json (the same line with the call service and
// a force-pulse identification bound to the first controller, started in OP
// once the movers rest). Both are written by scripts/make-controlled-line.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using namespace hosttest;

class ControlledLineConfig : public HostProcessTest {
 protected:
  HostRun Run(const char* config) { return RunHost(QBHOST_PATH, {"--config", config}); }
};

size_t CountContaining(const Lines& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The numbers a watch printed after `cycle` cycles for "<object> <pid> = ...",
// up to the next watch of the line; empty when the line or the watch is missing.
std::vector<double> Watched(const Lines& out, uint64_t cycle, const std::string& objectAndPid) {
  const std::string head = "watch at cycle " + std::to_string(cycle) + ": ";
  for (const std::string& line : out) {
    if (line.rfind(head, 0) != 0) continue;
    const std::string key = objectAndPid + " = ";
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    const size_t end = line.find(';', at);
    std::istringstream numbers(line.substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                                                       : end - at - key.size()));
    std::vector<double> values;
    for (double v; numbers >> v;) values.push_back(v);
    return values;
  }
  return {};
}

constexpr uint32_t kPartId = 0x05000001, kTrackId = 0x05030001;
constexpr const char* kMoverPositions = "0x03080286";  // part position, track position, part id, track id
constexpr const char* kMoverStatus = "0x03080453";
constexpr const char* kAxisActual = "0x0F0A0012";

struct ObjectLine {
  const char* name;
  const char* id;
  const char* className;
};

constexpr const char* kCore = "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom";
constexpr const char* kModuleClass = "QbIoKyr!QbIoKyr::Core::QbCom::StandardModule<QbIoKyr::Core::MT0002_TypeInfo>";

std::vector<ObjectLine> LineObjects(bool identification) {
  std::vector<ObjectLine> objects = {
      {"Kyr1", "0x03010010", "QbIoKyr!QbIoKyr::KyrProcessingUnit"},
      {"Part1", "0x05000001", "QbIoKyr!QbIoKyr::Core::Part"},
      {"Module1", "0x05010001", kModuleClass},
      {"Module2", "0x05010002", kModuleClass},
      {"Module3", "0x05010003", kModuleClass},
      {"Module4", "0x05010004", kModuleClass},
      {"Track1", "0x05030001", "QbIoKyr!QbIoKyr::Core::KyrTrack"},
      {"Sets1", "0x03050010", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet"},
      {"General1", "0x03050011", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::GeneralParameterSet"},
      {"Encoder1", "0x03050012", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::EncoderParameterSet"},
      {"PositionController1", "0x03050013",
       "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::PositionControllerParameterSet"},
      {"VelocityController1", "0x03050014",
       "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::VelocityControllerParameterSet"},
      {"FeedForward1", "0x03050015", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FeedForwardParameterSet"},
      {"Filter1", "0x03050016", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FilterParameterSet"},
      {"Axis1", "0x05000050", "QbStandin!qbstandin::MotionAxis"},
      {"Controller1", "0x03060011", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller"},
      {"Axis2", "0x05000060", "QbStandin!qbstandin::MotionAxis"},
      {"Controller2", "0x03060012", "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller"},
  };
  if (identification) objects.push_back({"Evaluations", "0x05090001", "QbStandin!qbstandin::CallService"});
  objects.push_back({"Mover1", "0x03070001", "QbIoKyr!QbIoKyr::Core::Mover"});
  objects.push_back({"Mover2", "0x03070002", "QbIoKyr!QbIoKyr::Core::Mover"});
  if (identification) objects.push_back({"Identification1", "0x03080901", kCore});
  return objects;
}

// What every run of the line shows: the unit's start-up, the manager's
// events 17 (one container) and 16 (the group of two controllers on Task1),
// the placement, zero allocations, every object up to OP and down to INIT.
void ExpectTheLineRan(const HostRun& run, bool identification, uint64_t cycles) {
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;
  for (const std::string& line : {std::string("[cycle -] Kyr1 1 info: 4 KYR module(s) are loaded."),
                                  std::string("[cycle -] Kyr1 2 info: 2 KYR mover(s) are loaded."),
                                  std::string("[cycle -] Kyr1 4 info: Path length is 1000.000000 mm."),
                                  std::string("[cycle -] KYR Controller Manager 17 info: 1"),
                                  std::string("[cycle -] KYR Controller Manager 16 info: 2, \"Task1\", 0, 250"),
                                  "lock-step run: " + std::to_string(cycles) + " cycles of 250 us, 1 tasks",
                                  std::string("allocations in the cycles: 0")})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, "] Kyr1 3 info: All KYR mover(s) are detected."), 1u);
  EXPECT_EQ(CountContaining(out, " error: "), 0u) << ::testing::PrintToString(out);
  Lines expected;
  for (const ObjectLine& o : LineObjects(identification))
    expected.push_back(std::string("object '") + o.name + "' (" + o.id + ", " + o.className +
                       "): reached OP, final state INIT");
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(Lines(out.end() - static_cast<std::ptrdiff_t>(expected.size()), out.end()), expected);
}

TEST_F(ControlledLineConfig, TwoControlledMoversFollowTheirAxesToTheirTargetsAndTheLineGoesBackToInit) {
  const HostRun run = Run(QB_CONTROLLED_LINE_CONFIG);
  ExpectTheLineRan(run, false, 4000);
  const Lines& out = run.out;
  EXPECT_EQ(CountContaining(out, " warning: "), 0u) << ::testing::PrintToString(out);
  struct Move {
    const char* mover;
    const char* axis;
    double from, to;
  };
  for (const Move& m : {Move{"Mover1", "Axis1", 100.0, 150.0}, Move{"Mover2", "Axis2", 600.0, 560.0}}) {
    SCOPED_TRACE(m.mover);
    // Half-way through the move the mover is between its ends, and where
    // the axis reads it back.
    const std::vector<double> moving = Watched(out, 500, std::string(m.mover) + " " + kMoverPositions);
    ASSERT_EQ(moving.size(), 4u) << ::testing::PrintToString(out);
    EXPECT_GT(std::min(std::abs(moving[0] - m.from), std::abs(moving[0] - m.to)), 5.0);
    EXPECT_LT(std::abs(moving[0] - m.from) + std::abs(moving[0] - m.to), std::abs(m.to - m.from) + 1e-9);
    const std::vector<double> axisMoving = Watched(out, 500, std::string(m.axis) + " " + kAxisActual);
    ASSERT_EQ(axisMoving.size(), 1u);
    EXPECT_NEAR(axisMoving[0], moving[0], 0.5);
    // From cycle 1500 on the mover rests at its target, enabled (0x27), on
    // its part and track, and the axis reads the target back.
    for (uint64_t cycle : {1500u, 2000u, 3000u, 4000u}) {
      SCOPED_TRACE(cycle);
      const std::vector<double> at = Watched(out, cycle, std::string(m.mover) + " " + kMoverPositions);
      ASSERT_EQ(at.size(), 4u);
      EXPECT_NEAR(at[0], m.to, 0.01);
      EXPECT_NEAR(at[1], m.to, 0.01);
      EXPECT_EQ(at[2], kPartId);
      EXPECT_EQ(at[3], kTrackId);
      EXPECT_EQ(Watched(out, cycle, std::string(m.mover) + " " + kMoverStatus), std::vector<double>{0x27});
      const std::vector<double> axis = Watched(out, cycle, std::string(m.axis) + " " + kAxisActual);
      ASSERT_EQ(axis.size(), 1u);
      EXPECT_NEAR(axis[0], m.to, 0.01);
    }
  }
}

// The identification runs whole through the host: started in OP at cycle
// 1500, the pulse in the group's cycle (state 3), the trigger, the
// evaluation on the call service's own thread. Without module I/O the
// unit carries a mover by the change of its set position, not by its
// force: the pulse moves nothing, so the evaluation finds no response
// (5055, 5056) and ends in state 1 with no results, while the mover stays
// at its target.
TEST_F(ControlledLineConfig, AnIdentificationUnderAControllerRunsToItsEndThroughTheCallService) {
  const HostRun run = Run(QB_IDENTIFICATION_LINE_CONFIG);
  ExpectTheLineRan(run, true, 8000);
  const Lines& out = run.out;
  const std::string state = std::string("Identification1 0x03080455");
  EXPECT_EQ(Watched(out, 1250, state), std::vector<double>{0});
  EXPECT_EQ(Watched(out, 1750, state), std::vector<double>{3});  // 1083 cycles of pulses and pauses
  EXPECT_EQ(Watched(out, 8000, state), std::vector<double>{1});
  EXPECT_EQ(CountContaining(out, "] KYR Controller Manager 5055 warning: \"Identification1\""), 1u)
      << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, "] KYR Controller Manager 5056 warning: \"Identification1\""), 1u);
  EXPECT_EQ(CountContaining(out, " warning: "), 2u) << ::testing::PrintToString(out);
  for (const char* result : {"0x0308045A", "0x0308045B", "0x0308045C"})
    EXPECT_EQ(Watched(out, 8000, std::string("Identification1 ") + result), std::vector<double>{0}) << result;
  for (uint64_t cycle : {2000u, 4000u, 8000u}) {
    const std::vector<double> at = Watched(out, cycle, std::string("Mover1 ") + kMoverPositions);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_NEAR(at[0], 150.0, 0.01) << cycle;
  }
}

}  // namespace
