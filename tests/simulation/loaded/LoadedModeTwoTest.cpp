// The system of configs/placed-track.json in operating mode 2, run by the
// host over the loaded QbIoKyr.qmx: every module gets "<module>_Simulation"
// as its child, whose three arrays are published at the module's task
// under the module's path and read back by name through the loaded
// object's data areas; the module parameters behind the store read whole;
// nothing allocates in the cycles and everything goes back to INIT. The
// simulation object is the unit's own, or a configured one that the
// runtime moves before or after the unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace {

using namespace hosttest;

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

enum class Instance { Internal, ConfiguredFirst, ConfiguredLast };

struct ModeTwoCase {
  const char* name;
  Instance instance;
};

void PrintTo(const ModeTwoCase& c, std::ostream* os) { *os << c.name; }

constexpr char kSimulationObject[] =
    R"({ "class": "KyrSimulation", "name": "Sim1", "id": "0x03090001" },)";
// A load under the simulation and a component record.
constexpr char kLoadObjects[] =
    R"({ "class": "LoadingSimulation", "name": "Load1", "id": "0x03090002", "parent": "Sim1",
         "init": [ { "pid": "0x030802DC", "f64": 1500.0 } ] },
       { "class": "ComponentInfo", "name": "Info1", "id": "0x03090003",
         "init": [ { "pid": "0x030802E6", "u32": 7 } ] },)";
constexpr char kSimulationClass[] = "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation";

// The shipped configuration in operating mode 2, with the simulation object
// of the case.
std::string Config(Instance instance) {
  std::string text = ReadFile(QB_PLACED_TRACK_CONFIG);
  Replace(text, R"({ "pid": "0x0308022C", "u32": 1 })", R"({ "pid": "0x0308022C", "u32": 2 })");
  Replace(text, R"("cycles": 4000)", R"("cycles": 400)");
  // The two values of a module in the store, read through the module.
  Replace(text, R"("state": "OP",)",
          R"("watch": [ { "object": "Module1", "pid": "0x0308033A", "types": "f64", "period": 200 },
                        { "object": "Module4", "pid": "0x03080339", "types": "f64", "period": 200 } ],
             "state": "OP",)");
  if (instance == Instance::ConfiguredFirst)
    Replace(text, R"("objects": [)", std::string(R"("objects": [ )") + kSimulationObject + kLoadObjects);
  if (instance == Instance::ConfiguredLast)
    Replace(text, R"({ "class": "Mover", "name": "Mover1")",
            std::string(kSimulationObject) + R"( { "class": "Mover", "name": "Mover1")");
  return text;
}

class LoadedModeTwo : public HostProcessTest, public ::testing::WithParamInterface<ModeTwoCase> {};

TEST_P(LoadedModeTwo, EveryModulePublishesItsSimulatedArraysAtItsTask) {
  const ModeTwoCase& c = GetParam();
  const std::string path = dir_ + "/mode2.json";
  std::ofstream(path, std::ios::binary) << Config(c.instance);
  const HostRun run = RunHost(QBHOST_PATH, {"--config", path, "--symbols"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  const Lines& out = run.out;
  for (const char* line : {"[cycle -] Kyr1 1 info: 6 KYR module(s) are loaded.",
                           "lock-step run: 400 cycles of 250 us, 2 tasks", "allocations in the cycles: 0",
                           "task 'Task1': 9 symbols", "task 'Task2': 9 symbols",
                           "watch at cycle 400: Module1 0x0308033A = 0; Module4 0x03080339 = 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  const std::string zeros15 = "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
  for (int m = 1; m <= 6; ++m) {
    const std::string base = "symbol Kyr1.Part1.Module" + std::to_string(m) + ".Module" + std::to_string(m) +
                             "_Simulation.";
    for (const std::string& line : {base + "ActCurrent_Simu (ARRAY [0..14] OF INT): " + zeros15,
                                    base + "I2T_Simu (ARRAY [0..14] OF USINT): " + zeros15,
                                    base + "SetCurrent_Simu (ARRAY [0..14] OF INT): " + zeros15})
      EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  }
  // Modules 1-3 run on Task1, 4-6 on Task2: each task lists its own.
  size_t task2 = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] == "task 'Task2': 9 symbols") task2 = i;
  ASSERT_GT(task2, 0u);
  for (size_t i = task2 + 1; i < task2 + 10 && i < out.size(); ++i)
    EXPECT_NE(out[i].find("Kyr1.Part1.Module"), std::string::npos);
  for (size_t i = task2 + 1; i < task2 + 10 && i < out.size(); ++i)
    EXPECT_EQ(out[i].find("Module1"), std::string::npos) << out[i];
  if (c.instance == Instance::ConfiguredFirst) {
    for (const char* line :
         {"object 'Load1' (0x03090002, QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation): reached OP, final state "
          "INIT",
          "object 'Info1' (0x03090003, QbIoKyr!QbIoKyr::Core::Simulation::ComponentInfo): reached OP, final state "
          "INIT"})
      EXPECT_TRUE(Has(out, line)) << line << "\n" << ::testing::PrintToString(out);
  }
  if (c.instance != Instance::Internal)
    EXPECT_TRUE(
        Has(out, std::string("object 'Sim1' (0x03090001, ") + kSimulationClass + "): reached OP, final state INIT"))
        << ::testing::PrintToString(out);
  for (const std::string& line : out)
    if (line.rfind("object '", 0) == 0 && line.find("reached") != std::string::npos)
      EXPECT_NE(line.find("reached OP, final state INIT"), std::string::npos) << line;
}

// The values of a listed symbol line "symbol <name> (<type>): a, b, ...".
std::vector<int> SymbolValues(const Lines& out, const std::string& name) {
  const std::string head = "symbol " + name + " (";
  for (const std::string& line : out) {
    if (line.rfind(head, 0) != 0) continue;
    std::vector<int> values;
    std::istringstream in(line.substr(line.find("): ") + 3));
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
    return values;
  }
  return {};
}

struct RunCase {
  const char* name;
  bool serialised;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class LoadedModeTwoRun : public HostProcessTest, public ::testing::WithParamInterface<RunCase> {};

// Mover1 enabled and given a set current by timed writes of its output
// image, as its drive would: its request reaches the coils of the module
// under it through the simulated module pass, the actual counts follow at
// 0.9 of the set counts, and no other module gets any; lock-step and
// serialised runs of the two tasks.
TEST_P(LoadedModeTwoRun, AMoversCurrentReachesTheSimulatedCoils) {
  std::string text = Config(Instance::Internal);
  const auto area2 = [](uint32_t offset) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%08X", 0x82000000u | offset);
    return std::string(pid);
  };
  std::string writes = R"("at": [)";
  for (auto [cycle, control] : {std::pair{100, 6}, std::pair{110, 7}, std::pair{120, 15}})
    writes += R"({ "cycle": )" + std::to_string(cycle) + R"(, "object": "Mover1", "pid": ")" + area2(88) +
              R"(", "u16": )" + std::to_string(control) + " },";
  for (auto [offset, value] : {std::pair{0u, "100.0"}, std::pair{48u, "100.0"}, std::pair{24u, "2.0"}})
    writes += R"({ "cycle": 100, "object": "Mover1", "pid": ")" + area2(offset) + R"(", "f64": )" + value + " },";
  writes.back() = ']';
  Replace(text, R"("state": "OP",)", writes + R"(, "state": "OP",)");
  if (GetParam().serialised)
    Replace(text, R"("mode": "lockstep")", R"("mode": "serialised", "seed": 2026)");
  const std::string path = dir_ + "/mode2.json";
  std::ofstream(path, std::ios::binary) << text;
  const HostRun run = RunHost(QBHOST_PATH, {"--config", path, "--symbols"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.err) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, "allocations in the cycles: 0")) << ::testing::PrintToString(run.out);
  EXPECT_TRUE(Has(run.out, GetParam().serialised ? "serialised run: 400 cycles of 250 us, 2 tasks"
                                                 : "lock-step run: 400 cycles of 250 us, 2 tasks"));
  for (int m = 1; m <= 6; ++m) {
    const std::string base = "Kyr1.Part1.Module" + std::to_string(m) + ".Module" + std::to_string(m) + "_Simulation.";
    const std::vector<int> set = SymbolValues(run.out, base + "SetCurrent_Simu");
    const std::vector<int> actual = SymbolValues(run.out, base + "ActCurrent_Simu");
    ASSERT_EQ(set.size(), 15u) << m;
    ASSERT_EQ(actual.size(), 15u) << m;
    int driven = 0;
    for (size_t c = 0; c < 15; ++c) {
      EXPECT_EQ(actual[c], int(set[c] * 0.9)) << m << " coil " << c;
      if (set[c] != 0) ++driven;
    }
    if (m == 1)
      EXPECT_GE(driven, 2) << "the mover's coils";
    else
      EXPECT_EQ(driven, 0) << "module " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LoadedModeTwoRun,
                         ::testing::Values(RunCase{"LockStep", false}, RunCase{"Serialised", true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Instances, LoadedModeTwo,
                         ::testing::Values(ModeTwoCase{"TheUnitsOwn", Instance::Internal},
                                           ModeTwoCase{"ConfiguredBeforeTheUnit", Instance::ConfiguredFirst},
                                           ModeTwoCase{"ConfiguredAfterTheUnit", Instance::ConfiguredLast}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
