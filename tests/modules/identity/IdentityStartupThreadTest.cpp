// The identity step in the start-up of the processing core: two lines on two
// tasks of the harness, each with its I/O processing unit over real module
// objects whose terminals are terminals of the stand-in EtherCAT master.
// The completions of the terminals' identity reads link and identify every
// module in its own line's task; each unit starts its module steps once all
// its modules are ready, and from then on the module operations of the
// cycle allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IdentitySupport.h"
#include "core/IoProcessingUnit.h"
#include "core/NoiseRecord.h"
#include "core/fakes/FakeProcessingLine.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "runtime/harness/TestCallees.h"
#include "server/EtherCatMaster.h"
#include "server/Runtime.h"
#include "signals/ModuleDrive.h"

namespace identitytest {
namespace {

using qbstandin::Harness;
using qbstandin::HarnessConfig;
using qbstandin::HarnessMode;

constexpr uint32_t kLines = 2;
constexpr uint32_t kModulesPerLine = 2;
constexpr uint32_t kModules = kLines * kModulesPerLine;
// A standard and a hall module on line 1, terminals of revision key 17; a
// standard and a 45-coil hall module on line 2, key 18.
constexpr uint32_t kCodes[kModules] = {2, 257, 18, 513};
constexpr uint32_t kKeyOfLine[kLines] = {17, 18};
constexpr uint32_t kDevices[kLines] = {0x03000001, 0x03000002};
constexpr std::array<uint8_t, 6> kNetIds[kLines] = {{{5, 20, 30, 40, 1, 1}}, {{5, 20, 30, 41, 1, 1}}};
constexpr uint32_t kTerminalImageBytes = 512;

uint32_t LineOf(uint32_t module) { return module / kModulesPerLine; }
uint32_t DriveTerminalOf(uint32_t module) { return 0x03000011 + 2 * module; }
uint32_t EncoderTerminalOf(uint32_t module) { return DriveTerminalOf(module) + 1; }
bool HasEncoderTerminal(uint32_t code) { return code != 513 && code != 514; }

ModuleIdentity TerminalIdentity(uint32_t module, uint32_t terminal) {
  return ModuleIdentity{0x00000ACE, terminal, (kKeyOfLine[LineOf(module)] << 16) | 0x00FA, 1000 + module};
}

// The position tables as far as the unit's cycle calls them: counts per
// line, without allocating.
class CountingPositionTables final : public ModulePositionTablesInterface {
 public:
  void Destroy(uint32_t) override {}
  void ResizeTaskRecords(uint64_t) override {}
  void SetLogger(ObjectLogger*) override {}
  QbResult Initialize(ObjectRegistry*) override { return QB_OK; }
  void SelectCorrectionCurves(bool, uint32_t) override {}
  void SelectSecondCurves(uint32_t) override {}
  void EnableTaskMode() override {}
  void SetCoilCurrentPattern(const SharedPtr<CoilCurrentPatternInterface>&) override {}
  CoilCurrentPatternInterface* GetCoilCurrentPattern() override { return nullptr; }
  void CombineTaskStates() override {}
  uint32_t GetSystemDriveState() override { return 0; }
  void CountState(uint32_t, uint32_t) override {}
  void ClearRanges(const SdkVector<ProcessingRange>*) override { clears[CurrentLine()].fetch_add(1); }
  void RunMoverUpdates(uint32_t, SdkVector<MoverInterface*>*) override {}
  void WriteDriveOutputs(uint16_t, const SdkVector<ProcessingRange>*) override {
    writes[CurrentLine()].fetch_add(1);
  }
  void WriteSimulatedOutputs(uint16_t, const SdkVector<ProcessingRange>*) override {}

  // The line whose task calls, set by the line's driver.
  static inline thread_local uint32_t currentLine = 0;
  static uint32_t CurrentLine() { return currentLine < kLines ? currentLine : 0; }

  std::atomic<uint64_t> clears[kLines] = {};
  std::atomic<uint64_t> writes[kLines] = {};
};

struct Line {
  coretest::FakeProcessingLine view;
  Core::IoProcessingUnit* unit = nullptr;
  SdkVector<ProcessingRange> ranges;
  qbtest::FnIoDriver driver;
  uint64_t cookie = 0;
  std::thread::id thread;
};

// Every area of the module in the terminal image it belongs to: the sensor
// values in the sensor terminal's where there is one, the rest in the motor
// terminal's, one after the other. "Corrected Encoder Values" stays where
// the processing unit's image would place it.
void LinkAreas(IMotorModule* module, uint32_t driveTerminal, uint32_t encoderTerminal) {
  uint32_t driveOffset = 0;
  uint32_t encoderOffset = 0;
  for (DataArea* area : *module->GetDataAreas()) {
    const std::string name = area->GetName();
    if (name == "Corrected Encoder Values") continue;
    const bool sensor = name == "Encoder Values" && encoderTerminal != 0;
    const uint32_t terminal = sensor ? encoderTerminal : driveTerminal;
    uint32_t& offset = sensor ? encoderOffset : driveOffset;
    for (uint32_t i = 0; i < area->GetElementCount(); ++i) {
      const uint32_t size = area->GetLink(i)->size;
      ASSERT_EQ(area->SetLink(i, AreaLink{terminal, 0, offset, size}), QB_OK) << name;
      offset += size;
    }
    ASSERT_LE(offset, kTerminalImageBytes) << name;
  }
}

class StartupOnTheHarness {
 public:
  explicit StartupOnTheHarness(HarnessMode mode, uint64_t seed)
      : harness(runtime, Config(mode, seed)), master(runtime.server) {
    for (uint32_t t = 0; t < kLines; ++t) master.AttachTo(harness.Task(t));
    registry.config = &config;
    registry.access = &access;
    registry.positionTables = &tables;
    registry.noise = &noise;
    registry.moduleTable = &table;
    access.driverOwned = false;
  }
  ~StartupOnTheHarness() {
    for (uint32_t t = 0; t < lines.size(); ++t) harness.Task(t).RemoveIoDriver(lines[t]->cookie);
    for (auto& line : lines) {
      for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
        uint32_t state = 0;
        line->unit->GetObjState(&state);
        if (state > target) line->unit->SetObjState(target, &runtime.server, nullptr);
      }
      line->unit->Release();
    }
  }

  static HarnessConfig Config(HarnessMode mode, uint64_t seed) {
    HarnessConfig config;
    config.mode = mode;
    config.taskCount = kLines;
    config.seed = seed;
    return config;
  }

  void AddTerminals() {
    for (uint32_t t = 0; t < kLines; ++t) {
      ASSERT_TRUE(master.AddDevice({kDevices[t], t == 0 ? "Coupler A" : "Coupler B", kNetIds[t]}));
      master.SetDetectionStatus(kDevices[t], {1});
      std::vector<uint16_t> addresses;
      for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m) {
        std::vector<uint32_t> terminals{DriveTerminalOf(m)};
        if (HasEncoderTerminal(kCodes[m])) terminals.push_back(EncoderTerminalOf(m));
        for (uint32_t terminal : terminals) {
          const auto address = uint16_t(1001 + addresses.size());
          ASSERT_TRUE(master.AddTerminal({terminal, "Terminal", kDevices[t], address, kTerminalImageBytes}));
          const ModuleIdentity id = TerminalIdentity(m, terminal);
          master.SetModuleInfo(kDevices[t], uint32_t(addresses.size()), 0,
                               {id.vendor, id.productCode, id.revision, id.serial}, 0);
          addresses.push_back(address);
        }
      }
      master.SetModuleAddresses(kDevices[t], addresses);
    }
  }

  // The modules as the configuration and the processing unit's start-up
  // leave them: configured terminals and task, rows, registry link, family
  // initialised, and each its ModuleDrive (kind 1) as the position tables
  // hand it.
  void MakeModules() {
    drives.reserve(kModules);
    driveRecords.resize(kModules);
    for (uint32_t m = 0; m < kModules; ++m) {
      modules.push_back(MakeModuleOfCode(kCodes[m]));
      IMotorModule* module = modules.back()->Motor();
      ModuleConfigRecord& record = *module->GetConfigRecord();
      record.driveObjectId = DriveTerminalOf(m);
      record.encoderObjectId = HasEncoderTerminal(kCodes[m]) ? EncoderTerminalOf(m) : 0;
      record.taskObjectId = harness.Task(LineOf(m)).ObjectId();
      record.taskOrdinal = LineOf(m);
      LinkAreas(module, DriveTerminalOf(m), record.encoderObjectId);
      registry.AddModule(module);
    }
    table.Initialize(&registry);
    for (uint32_t m = 0; m < kModules; ++m) {
      IMotorModule* module = modules[m]->Motor();
      module->SetRegistry(&registry);
      ASSERT_EQ(module->InitializeFamily(), QB_OK) << kCodes[m];
      const float sign = kCodes[m] >= 257 ? -1.0f : 1.0f;
      drives.push_back(std::make_unique<ModuleDrive>(&driveOwner, &driveRecords[m], nullptr, uint16_t(m), sign));
      ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, drives.back().get()));
    }
  }

  void MakeLines() {
    for (uint32_t t = 0; t < kLines; ++t) {
      lines.push_back(std::make_unique<Line>());
      Line& line = *lines.back();
      line.view.taskObjectId = harness.Task(t).ObjectId();
      line.view.lineIndex = t;
      line.unit = NewComponentObject<Core::IoProcessingUnit>();
      line.unit->AddRef();
      line.unit->SetObjectName("IOPU");
      line.unit->SetLine(&line.view);
      line.unit->SetRegistry(&registry);
      registry.AddIoProcessingUnit(line.unit);
      ASSERT_EQ(line.unit->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
      for (uint32_t m = t * kModulesPerLine; m < (t + 1) * kModulesPerLine; ++m)
        line.unit->AddModule(modules[m]->Motor());
      for (const TaskRange& pair : table.Ranges())
        if (pair.taskObjectId == line.view.taskObjectId) line.ranges.PushBack(pair.range);
    }
  }

  void Start() {
    for (auto& line : lines) {
      ASSERT_EQ(line->unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
      ASSERT_EQ(line->unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    }
    for (uint32_t t = 0; t < kLines; ++t) {
      Line& line = *lines[t];
      line.driver.onInput = [this, &line, t](auto&) {
        CountingPositionTables::currentLine = t;
        line.thread = std::this_thread::get_id();
        Measured([&] { line.unit->CycleInput(0, &line.ranges); });
      };
      line.driver.onOutput = [this, &line, t](auto&) {
        CountingPositionTables::currentLine = t;
        if (line.unit->AreModulesReady()) Measured([&] { line.unit->CycleOutput(0, &line.ranges); });
      };
      ASSERT_EQ(harness.Task(t).AddIoDriver(&line.driver, nullptr, 210, &line.cookie), QB_OK);
    }
  }

  template <typename F>
  void Measured(F&& step) {
    if (!measuring.load(std::memory_order_acquire)) {
      step();
      return;
    }
    qbstandin::AllocationScope scope;
    step();
    allocations.fetch_add(scope.Count());
  }

  bool AllReady() {
    for (auto& line : lines)
      if (!line->unit->AreModulesReady()) return false;
    return true;
  }

  qbstandin::Runtime runtime;
  Harness harness;
  qbstandin::EtherCatMaster master;
  KyrConfigBlock config;
  SignalChainCache cache;
  IdentityAccess access{config, &cache};
  NoiseRecord noise;
  CountingPositionTables tables;
  QuietDriveOwner driveOwner;
  ObjectRegistry registry;
  ModuleTable table;
  std::vector<std::unique_ptr<AnyModule>> modules;
  std::vector<DriveRecord> driveRecords;
  std::vector<std::unique_ptr<ModuleDrive>> drives;
  std::vector<std::unique_ptr<Line>> lines;
  std::atomic<bool> measuring{false};
  std::atomic<uint64_t> allocations{0};
};

class IdentityStartup : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    recorder.emplace();
  }
  void TearDown() override {
    recorder.reset();
    ModuleTest::TearDown();
  }

  // Starts up on the harness and checks what every module and unit holds
  // once all are ready.
  void StartUp(StartupOnTheHarness& run, uint32_t cycles) {
    run.AddTerminals();
    run.MakeModules();
    run.MakeLines();
    run.Start();
    ASSERT_FALSE(run.AllReady());
    ASSERT_TRUE(run.harness.RunCycles(cycles)) << run.harness.FailureText();
    ASSERT_TRUE(run.AllReady());

    for (uint32_t m = 0; m < kModules; ++m) {
      SCOPED_TRACE(kCodes[m]);
      IMotorModule* module = run.modules[m]->Motor();
      EXPECT_TRUE(module->IsReady());
      // The identity of the terminal that delivers the sensor data.
      const uint32_t sensorTerminal = HasEncoderTerminal(kCodes[m]) ? EncoderTerminalOf(m) : DriveTerminalOf(m);
      const ModuleIdentity expected = TerminalIdentity(m, sensorTerminal);
      EXPECT_EQ(std::memcmp(module->GetEncoderOnlineIdentity(), &expected, sizeof expected), 0);
      EXPECT_EQ(module->IsRevision18OrLater(), kKeyOfLine[LineOf(m)] >= 18 || kCodes[m] >= 257);
    }
    // Each identity step ran once, in the task of the module's own line.
    ASSERT_EQ(recorder->curves.size(), kModules);
    for (uint32_t m = 0; m < kModules; ++m) {
      uint32_t calls = 0;
      for (uint32_t c = 0; c < recorder->curves.size(); ++c) {
        if (recorder->curves[c].type != kCodes[m]) continue;
        ++calls;
        EXPECT_EQ(recorder->threads[c], run.lines[LineOf(m)]->thread) << kCodes[m];
      }
      EXPECT_EQ(calls, 1u) << kCodes[m];
    }
    // The two standard modules share no chain: their tables differ.
    EXPECT_EQ(run.cache.GetChainCount(), 2u);
    for (uint32_t t = 0; t < kLines; ++t) {
      EXPECT_GT(run.tables.clears[t].load(), 0u) << t;
      EXPECT_GT(run.tables.writes[t].load(), 0u) << t;
    }
  }

  std::optional<LookupRecorder> recorder;
};

TEST_F(IdentityStartup, InLockStepEveryModuleIsIdentifiedInItsLineAndTheCycleAllocatesNothing) {
  StartupOnTheHarness run(HarnessMode::LockStep, 1);
  StartUp(run, 100);
  if (HasFatalFailure()) return;
  run.measuring.store(true, std::memory_order_release);
  ASSERT_TRUE(run.harness.RunCycles(10000)) << run.harness.FailureText();
  run.measuring.store(false, std::memory_order_release);
  EXPECT_EQ(run.allocations.load(), 0u);
  EXPECT_EQ(recorder->curves.size(), kModules);
}

TEST_F(IdentityStartup, SerialisedWithSeveralSeeds) {
  for (uint64_t seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    recorder->Clear();
    StartupOnTheHarness run(HarnessMode::Serialised, seed);
    StartUp(run, 100);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace identitytest
