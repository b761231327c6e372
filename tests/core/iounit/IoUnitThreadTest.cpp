// Two lines' I/O processing units cycling at once on the harness, in lock-
// step and serialised: without module I/O and in simulation each marks the
// group leaders of its own rows once and runs its own modules; in hardware
// mode each waits for its own devices and modules, and the master line
// groups all rows once, after barrier 1 of the first cycle in which both
// units report their modules ready.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IoUnitPlant.h"
#include "harness/Harness.h"
#include "runtime/harness/TestCallees.h"

namespace iounittest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kLines = 2;
constexpr uint32_t kModulesPerLine = 3;
constexpr uint32_t kCycles = 60;

const char* ModeName(HarnessMode mode) { return mode == HarnessMode::LockStep ? "lock-step" : "serialised"; }

// One line: its unit, its rows' ranges, its own logger and the driver the
// task calls, which does what the line's input and second output steps do
// with the unit.
struct Line {
  Core::IoProcessingUnit* unit = nullptr;
  SdkVector<ProcessingRange> ranges;
  SiteCheckingLogger logger;
  qbtest::FnIoDriver driver;
  uint64_t cookie = 0;
  std::vector<PlantModule*> modules;
};

SdkVector<ProcessingRange>& RangesOfTask(const ModuleTable& table, uint32_t taskId, SdkVector<ProcessingRange>& out) {
  for (const TaskRange& pair : table.Ranges())
    if (pair.taskObjectId == taskId) out.PushBack(pair.range);
  return out;
}

class LinesOnTheHarness {
 public:
  LinesOnTheHarness(HarnessMode mode, uint32_t operationMode)
      : harness(runtime, Config(mode)), master(runtime.server) {
    world.server = &runtime.server;
    world.config.OperationMode = operationMode;
    for (uint32_t t = 0; t < kLines; ++t) master.AttachTo(harness.Task(t));
  }
  ~LinesOnTheHarness() {
    for (uint32_t t = 0; t < lines.size(); ++t) harness.Task(t).RemoveIoDriver(lines[t]->cookie);
  }

  static HarnessConfig Config(HarnessMode mode) {
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = kLines;
    return config;
  }

  // Modules in registry order, line after line; the table built over them.
  void MakeLines(const std::function<void(PlantModule&, uint32_t line, uint32_t index)>& setUp) {
    for (uint32_t t = 0; t < kLines; ++t) {
      lines.push_back(std::make_unique<Line>());
      for (uint32_t i = 0; i < kModulesPerLine; ++i) {
        PlantModule& m = world.MakeModule("Line " + std::to_string(t + 1) + " module " + std::to_string(i + 1), 2,
                                          harness.Task(t).ObjectId());
        setUp(m, t, i);
        world.registry.AddModule(&m);
        lines[t]->modules.push_back(&m);
      }
    }
    table.Initialize(&world.registry);
    for (uint32_t t = 0; t < kLines; ++t) {
      Line& line = *lines[t];
      line.unit = world.MakeUnit(harness.Task(t).ObjectId(), t);
      line.unit->SetLogger(&line.logger);
      for (PlantModule* m : line.modules) line.unit->AddModule(m);
      RangesOfTask(table, harness.Task(t).ObjectId(), line.ranges);
    }
  }

  void Start() {
    for (auto& line : lines) {
      ASSERT_EQ(world.MoveTo(line->unit, QB_STATE_SAFEOP), QB_OK);
      ASSERT_EQ(world.MoveTo(line->unit, QB_STATE_OP), QB_OK);
    }
    for (uint32_t t = 0; t < kLines; ++t) {
      Line& line = *lines[t];
      if (!line.driver.onInput) line.driver.onInput = [&line](auto&) { line.unit->CycleInput(0, &line.ranges); };
      line.driver.onOutput = [&line](auto&) {
        if (line.unit->AreModulesReady()) line.unit->CycleOutput(0, &line.ranges);
      };
      ASSERT_EQ(harness.Task(t).AddIoDriver(&line.driver, nullptr, 210, &line.cookie), QB_OK);
    }
  }

  uint32_t CallsOf(const char* what, uint32_t task) const {
    uint32_t n = 0;
    for (const auto& call : world.log.OfTask(task)) n += std::string(call.what) == what ? 1 : 0;
    return n;
  }
  bool IsLeader(uint32_t row) { return table.ReadStatusWord(*table.Handle(row)) & ModuleStatus::GroupLeader; }
  uint16_t LeaderOf(uint32_t row) { return *table.GroupLeaderRow(*table.Handle(row)); }

  qbstandin::Runtime runtime;
  Harness harness;
  qbstandin::EtherCatMaster master;
  UnitWorld world;
  ModuleTable table;
  std::vector<std::unique_ptr<Line>> lines;
};

TEST(IoUnitThreads, InSimulationEachLineRunsItsOwnModulesStepBeforeSensors) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    SCOPED_TRACE(ModeName(mode));
    LinesOnTheHarness run(mode, 2);
    std::vector<std::vector<std::string>> steps(kLines * kModulesPerLine);
    run.MakeLines([&](PlantModule& m, uint32_t line, uint32_t index) {
      m.steps = &steps[line * kModulesPerLine + index];
    });
    // Line 2's second module carries the group-start flag.
    run.table.SetStatusBits(*run.table.Handle(4), ModuleStatus::GroupStart);
    run.Start();
    ASSERT_TRUE(run.harness.RunCycles(kCycles)) << run.harness.FailureText();

    for (uint32_t t = 0; t < kLines; ++t) {
      Line& line = *run.lines[t];
      const uint32_t task = run.harness.Task(t).ObjectId();
      EXPECT_TRUE(line.unit->AreModulesReady());
      EXPECT_EQ(run.CallsOf("Tables.ClearRanges", task), kCycles);
      EXPECT_EQ(run.CallsOf("Tables.WriteSimulatedOutputs", task), kCycles);
      EXPECT_EQ(run.CallsOf("Tables.WriteDriveOutputs", task), 0u);
      for (uint32_t i = 0; i < kModulesPerLine; ++i) {
        PlantModule& m = *line.modules[i];
        EXPECT_EQ(m.simulationSteps, kCycles) << m.name;
        EXPECT_EQ(m.sensorSteps, kCycles) << m.name;
        const auto& order = steps[t * kModulesPerLine + i];
        ASSERT_EQ(order.size(), 2 * kCycles);
        for (uint32_t k = 0; k < order.size(); ++k)
          EXPECT_EQ(order[k], m.name + (k % 2 == 0 ? ".StepSimulation" : ".ProcessSensors")) << k;
      }
      EXPECT_TRUE(line.logger.reports.empty());
    }
    // Each line marked its own rows: line 1 has no flagged row, so its first
    // row leads; on line 2 the flagged row leads from there on.
    const std::vector<bool> leaders = {true, false, false, false, true, false};
    const std::vector<uint16_t> leaderOf = {0, 0, 0, 3, 4, 4};
    for (uint32_t row = 0; row < 6; ++row) {
      EXPECT_EQ(run.IsLeader(row), leaders[row]) << row;
      EXPECT_EQ(run.LeaderOf(row), leaderOf[row]) << row;
    }
  }
}

TEST(IoUnitThreads, WithoutModuleIoEachLineOnlyMarksItsLeadersOnce) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    SCOPED_TRACE(ModeName(mode));
    LinesOnTheHarness run(mode, 1);
    run.MakeLines([](PlantModule&, uint32_t, uint32_t) {});
    run.Start();
    ASSERT_TRUE(run.harness.RunCycles(1)) << run.harness.FailureText();
    EXPECT_TRUE(run.IsLeader(0));
    EXPECT_TRUE(run.IsLeader(3));
    // Taken away: a later call would put them back if it marked again.
    run.table.ClearStatusBits(*run.table.Handle(0), ModuleStatus::GroupLeader);
    run.table.ClearStatusBits(*run.table.Handle(3), ModuleStatus::GroupLeader);
    ASSERT_TRUE(run.harness.RunCycles(kCycles)) << run.harness.FailureText();
    EXPECT_FALSE(run.IsLeader(0));
    EXPECT_FALSE(run.IsLeader(3));
    for (uint32_t t = 0; t < kLines; ++t) {
      EXPECT_TRUE(run.lines[t]->unit->RangesMarked());
      EXPECT_FALSE(run.lines[t]->unit->AreModulesReady());
      for (PlantModule* m : run.lines[t]->modules) {
        EXPECT_EQ(m->sensorSteps, 0u);
        EXPECT_EQ(m->simulationSteps, 0u);
      }
    }
    EXPECT_TRUE(run.world.log.All().empty());
    EXPECT_TRUE(run.master.Requests().empty());
  }
}

// --- hardware mode: the grouping on the master line -----------------------------------

constexpr uint32_t kDevices[kLines] = {kDeviceA, kDeviceB};
const std::array<uint8_t, 6> kNetIds[kLines] = {kNetIdA, kNetIdB};

uint32_t DriveOf(uint32_t line, uint32_t index) { return 0x03000011 + 0x10 * line + 2 * index; }
uint32_t EncoderOf(uint32_t line, uint32_t index) { return DriveOf(line, index) + 1; }
uint16_t PortOf(uint32_t index) { return uint16_t(1001 + 2 * index); }

TEST(IoUnitThreads, TheMasterLineGroupsEveryRowOnceWhenBothLinesAreReady) {
  for (HarnessMode mode : {HarnessMode::LockStep, HarnessMode::Serialised}) {
    SCOPED_TRACE(ModeName(mode));
    LinesOnTheHarness run(mode, 0);
    for (uint32_t t = 0; t < kLines; ++t) {
      ASSERT_TRUE(run.master.AddDevice({kDevices[t], t == 0 ? "Coupler A" : "Coupler B", kNetIds[t]}));
      std::vector<uint16_t> addresses;
      for (uint32_t i = 0; i < kModulesPerLine; ++i) {
        for (uint32_t terminal : {DriveOf(t, i), EncoderOf(t, i)}) {
          const auto address = uint16_t(addresses.size() + 1001);
          ASSERT_TRUE(run.master.AddTerminal({terminal, "Terminal", kDevices[t], address}));
          run.master.SetModuleInfo(kDevices[t], uint32_t(addresses.size()), 0, {1, terminal, 0x120000, 7},
                                   i == 0 ? 0x0040 : 0);
          addresses.push_back(address);
        }
      }
      run.master.SetModuleAddresses(kDevices[t], addresses);
    }
    // Line 2's device takes longer over its module detection.
    run.master.SetDetectionStatus(kDeviceA, {1});
    run.master.SetDetectionStatus(kDeviceB, {2, 2, 2, 2, 2, 2, 1});
    run.MakeLines([](PlantModule& m, uint32_t line, uint32_t index) {
      m.driveId = DriveOf(line, index);
      m.encoderId = EncoderOf(line, index);
      m.netId = kNetIds[line];
      m.port = PortOf(index);
      m.AddSource(kSourceNeedsDataPointers, {{m.driveId, 0, 0, 8}}, "Drive group");
    });
    // What the modules' own SAFEOP->OP and terminal links put into their rows.
    for (uint32_t t = 0; t < kLines; ++t) {
      for (uint32_t i = 0; i < kModulesPerLine; ++i) {
        ModuleHandle& h = *run.table.Handle(t * kModulesPerLine + i);
        std::memcpy(run.table.EtherCatNetId(h), kNetIds[t].data(), 6);
        *run.table.DriveTerminalPort(h) = PortOf(kModulesPerLine - 1 - i);  // ports run against the rows
        *run.table.DriveTerminalWord(h) = t == 0 ? kDriveWordContinuesGroup : 0;
      }
    }

    // The master line after barrier 1: what it sees and whether it groups.
    qbtest::TwoBarrierRun barriers(run.runtime, run.harness);
    std::atomic<int64_t> cycle{0};
    int64_t firstAllReady = -1;
    int64_t firstReady[kLines] = {-1, -1};
    int64_t grouped = -1;
    bool leadersBeforeGrouping = false;
    for (uint32_t t = 0; t < kLines; ++t) {
      Line& line = *run.lines[t];
      line.driver.onInput = [&, t](auto&) {
        Line& own = *run.lines[t];
        own.unit->CycleInput(0, &own.ranges);
        barriers.results[0].fetch_or(uint32_t(barriers.service->Wait(barriers.barrier1, 0)));
        if (t != 0) return;
        const int64_t now = cycle.fetch_add(1);
        bool all = true;
        for (uint32_t k = 0; k < kLines; ++k) {
          const bool ready = run.lines[k]->unit->AreModulesReady();
          if (ready && firstReady[k] < 0) firstReady[k] = now;
          all = all && ready;
        }
        if (all && firstAllReady < 0) firstAllReady = now;
        if (!run.table.IsGrouped()) {
          for (uint32_t row = 0; row < run.table.RowCount(); ++row) leadersBeforeGrouping |= run.IsLeader(row);
        }
        if (run.table.GroupByNetIdOnce() && grouped < 0) grouped = now;
      };
    }
    run.Start();
    ASSERT_TRUE(run.harness.RunCycles(400)) << run.harness.FailureText();
    EXPECT_EQ(barriers.results[0].load(), 0u);

    ASSERT_GE(firstReady[0], 0);
    ASSERT_GE(firstReady[1], 0);
    EXPECT_LT(firstReady[0], firstReady[1]);
    EXPECT_EQ(grouped, firstAllReady);
    EXPECT_EQ(firstAllReady, firstReady[1]);
    EXPECT_FALSE(leadersBeforeGrouping);
    // Line 1's device holds one group, led by its lowest port (its last
    // row); on line 2 every module leads its own.
    const std::vector<uint16_t> leaderOf = {2, 2, 2, 3, 4, 5};
    const std::vector<bool> leaders = {false, false, true, true, true, true};
    for (uint32_t row = 0; row < 6; ++row) {
      EXPECT_EQ(run.LeaderOf(row), leaderOf[row]) << row;
      EXPECT_EQ(run.IsLeader(row), leaders[row]) << row;
    }
    for (uint32_t t = 0; t < kLines; ++t) {
      for (PlantModule* m : run.lines[t]->modules) EXPECT_GT(m->sensorSteps, 0u) << m->name;
      EXPECT_EQ(run.lines[t]->logger.Of(18).size(), 1u);
    }

    // Once grouped, never again.
    for (uint32_t row = 0; row < 6; ++row) run.table.ClearStatusBits(*run.table.Handle(row), ModuleStatus::GroupLeader);
    ASSERT_TRUE(run.harness.RunCycles(20)) << run.harness.FailureText();
    for (uint32_t row = 0; row < 6; ++row) EXPECT_FALSE(run.IsLeader(row)) << row;
    EXPECT_TRUE(run.master.ProtocolFaults().empty());
  }
}

}  // namespace
}  // namespace iounittest
