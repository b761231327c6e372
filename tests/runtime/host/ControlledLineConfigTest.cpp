// The host program over the shipped configurations of a controlled line:
// configs/controlled-line.json (a processing unit without module I/O, one
// part of four modules on a closed track, one parameter-set container with
// its six members, two movers each under its controller under a motion axis
// whose script enables the drive and moves it along a trapezoid, and each
// mover's body, a stand-in mass moved by the controller's set current) and
// configs/identification-line.json (the same line with the call service and
// a force-pulse identification bound to the first controller, started in OP
// once the movers rest, its results applied later; the first mover carries
// a load on a 300 Hz spring and 2 N of friction). Both are written by
// scripts/make-controlled-line.py.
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
  objects.push_back({"Mass1", "0x050A0001", "QbStandin!qbstandin::MoverMass"});
  objects.push_back({"Mass2", "0x050A0002", "QbStandin!qbstandin::MoverMass"});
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
  // The masses moved by the controllers' force: 0.5 kg along 5000 mm/s²
  // needs 2.5 N; the force limit (92.4 N) is far off.
  for (const char* mass : {"Mass1", "Mass2"}) {
    const std::vector<double> force = Watched(out, 4000, std::string(mass) + " 0x0F0B0012");
    ASSERT_EQ(force.size(), 1u) << mass;
    EXPECT_GT(force[0], 2.0) << mass;
    EXPECT_LT(force[0], 20.0) << mass;
  }
}

// What CI runs: a quiet run of the line that succeeds prints nothing.
TEST_F(ControlledLineConfig, AQuietRunOfTheLinePrintsNothing) {
  const HostRun run = RunHost(QBHOST_PATH, {"--quiet", "--config", QB_CONTROLLED_LINE_CONFIG});
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err);
  EXPECT_TRUE(run.out.empty()) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
}

// The identification runs whole through the host: started in OP at cycle
// 1500, the pulse in the group's cycle (state 3; the pulses push the mover
// about 100 mm away and the loop brings it back), the trigger, the
// evaluation on the call service's own thread, state 11 with every result
// (one peak group around the spring's 300 Hz, design case 0; the friction;
// the mass with the evaluation's own factors), and the apply at cycle 5000
// writing them into the container's sets.
TEST_F(ControlledLineConfig, AnIdentificationUnderAControllerFindsItsMoversLoadAndAppliesTheResults) {
  const HostRun run = Run(QB_IDENTIFICATION_LINE_CONFIG);
  ExpectTheLineRan(run, true, 8000);
  const Lines& out = run.out;
  EXPECT_EQ(CountContaining(out, " warning: "), 0u) << ::testing::PrintToString(out);
  const std::string id = "Identification1 ";
  EXPECT_EQ(Watched(out, 1250, id + "0x03080455"), std::vector<double>{0});
  EXPECT_EQ(Watched(out, 1750, id + "0x03080455"), std::vector<double>{3});  // 1083 cycles of pulses and pauses
  for (uint64_t cycle : {4000u, 8000u}) EXPECT_EQ(Watched(out, cycle, id + "0x03080455"), std::vector<double>{11});
  EXPECT_EQ(CountContaining(out, "] KYR Controller Manager 20 info: \"Identification1\", 1"), 1u)
      << ::testing::PrintToString(out);
  EXPECT_EQ(CountContaining(out, "] KYR Controller Manager 21 info: \"Identification1\", 0"), 1u);
  struct Result {
    const char* name;
    const char* pid;
    double value, tolerance;
  };
  const Result results[] = {{"mass", "0x0308045A", 0.369, 0.01},
                            {"bandwidth", "0x0308045B", 139.9, 1e-9},
                            {"friction", "0x0308045C", 1.9, 0.05}};
  for (const Result& r : results) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Watched(out, 2000, id + r.pid), std::vector<double>{0});
    const std::vector<double> found = Watched(out, 4000, id + r.pid);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], r.value, r.tolerance);
    EXPECT_EQ(Watched(out, 8000, id + r.pid), found);
  }
  // Applied at cycle 5000: "KpAccFFT", "friction compensation" and
  // "VelocityFilterBandwidth" hold the results from then on.
  const struct {
    const char* watch;
    const char* result;
  } applied[] = {{"FeedForward1 0x03080442", "0x0308045A"},
                 {"FeedForward1 0x03080443", "0x0308045C"},
                 {"Encoder1 0x03080425", "0x0308045B"}};
  for (const auto& a : applied) {
    SCOPED_TRACE(a.watch);
    EXPECT_NE(Watched(out, 4000, a.watch), Watched(out, 4000, id + a.result));
    EXPECT_EQ(Watched(out, 6000, a.watch), Watched(out, 4000, id + a.result));
  }
  // Back at its target after the test, and still there with the new settings.
  for (uint64_t cycle : {4000u, 6000u, 8000u}) {
    const std::vector<double> at = Watched(out, cycle, std::string("Mover1 ") + kMoverPositions);
    ASSERT_EQ(at.size(), 4u);
    EXPECT_NEAR(at[0], 150.0, 0.1) << cycle;  // friction leaves it within a few hundredths
  }
  const std::vector<double> pushed = Watched(out, 2000, std::string("Mover1 ") + kMoverPositions);
  ASSERT_EQ(pushed.size(), 4u);
  EXPECT_GT(pushed[0], 200.0);
}

}  // namespace
