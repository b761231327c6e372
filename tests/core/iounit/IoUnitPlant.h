// What the I/O processing unit is tested against: modules whose terminals
// are terminals of the stand-in EtherCAT master (their data-area groups
// lie in the terminals' images), the processing unit's access interface
// and the position tables as call-logging fakes, a logger that checks each
// report against the report sites, and units made as the Repository makes
// them, on one or more lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IoProcessingUnit.h"
#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "common/FakeUnitAccess.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeProcessingLine.h"
#include "core/fakes/NeighbourFakes.h"
#include "core/images/ImageSourceFake.h"
#include "framework/messages/ReportSites.h"
#include "framework/object/ObjectMemory.h"
#include "server/EtherCatMaster.h"
#include "server/Runtime.h"

namespace iounittest {

using namespace QbIoKyr;
using coretest::CallLog;
using coretest::FakePositionTables;
using coretest::FakeProcessingLine;
using imagetest::ImageSourceFake;

constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kDeviceA = 0x03000001;
constexpr uint32_t kDeviceB = 0x03000002;
constexpr std::array<uint8_t, 6> kNetIdA{5, 20, 30, 40, 1, 1};
constexpr std::array<uint8_t, 6> kNetIdB{5, 20, 30, 41, 1, 1};

using Identity = std::array<uint32_t, 4>;

inline ModuleIdentity ToModuleIdentity(const Identity& identity) {
  return ModuleIdentity{identity[0], identity[1], identity[2], identity[3]};
}

inline bool SameIdentity(const ModuleIdentity& a, const Identity& b) {
  return a.vendor == b[0] && a.productCode == b[1] && a.revision == b[2] && a.serial == b[3];
}

// Every report is kept, and each must be one the report sites list for the
// I/O processing unit with the types it is made with.
class SiteCheckingLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return true; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override { message.Emit(static_cast<MessageSink&>(*this)); }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<coretest::Report> Of(uint32_t id) const {
    std::vector<coretest::Report> out;
    for (const auto& r : reports)
      if (r.id == id) out.push_back(r);
    return out;
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const auto& r : reports) ids.push_back(r.id);
    return ids;
  }

  std::vector<coretest::Report> reports;

 private:
  static bool IsListedSite(uint32_t id, const char* types) {
    for (const ReportSite& site : kReportSites)
      if (site.id == id && std::strcmp(site.types, types) == 0 && std::strstr(site.where, "IoProcessingUnit"))
        return true;
    return false;
  }
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    EXPECT_TRUE(IsListedSite(id, types)) << "message " << id << " reported with \"" << types << '"';
    coretest::Report report{id, kind, {}, {}};
    va_list args;
    va_start(args, types);
    for (const char* t = types; t[0] == '%' && t[1]; t += 2) {
      if (t[1] == 's')
        report.texts.emplace_back(va_arg(args, const char*));
      else
        report.numbers.push_back(va_arg(args, uint32_t));
    }
    va_end(args);
    reports.push_back(report);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    EXPECT_TRUE(IsListedSite(id, "")) << "message " << id << " reported without arguments";
    reports.push_back({id, kind, {}, {}});
    return QB_OK;
  }
};

// Counts the reports by id and keeps nothing else: a logger for code whose
// allocations are counted.
class CountingLogger final : public ObjectLogger {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return true; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override {
    if (message.GetId() < kIds) ++counts[message.GetId()];
  }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  static constexpr uint32_t kIds = 10000;
  uint32_t counts[kIds] = {};
};

class CountingDumpTrigger final : public IDumpTrigger {
 public:
  void Destroy(uint32_t) override {}
  void RequestDump(uint32_t) override {}
};

// The processing unit as the I/O processing unit sees it: its configuration,
// whether the I/O driver owns it, its operating mode switch, its logger,
// name and dump trigger.
class FakeAccess final : public commontest::FakeUnitAccess {
 public:
  explicit FakeAccess(KyrConfigBlock& block) : commontest::FakeUnitAccess(block) {
    objectId = 0x03010010;
    name = "Kyr1";
    dumpTrigger = &trigger;
  }
  QbResult SetOperationMode(uint32_t mode) override {
    modeWrites.push_back(mode);
    if (QbFailed(modeResult)) return modeResult;
    return commontest::FakeUnitAccess::SetOperationMode(mode);
  }

  CountingDumpTrigger trigger;
  std::vector<uint32_t> modeWrites;
  QbResult modeResult = QB_OK;
};

// A motor module as far as the I/O processing unit deals with it: type,
// terminal object ids, data-area groups, readiness from its terminal
// identities, the data record the provider reads into, the part and its
// state record, and counts of the per-cycle calls.
class PlantModule : public coretest::FakeMotorModule {
 public:
  PlantModule(std::string moduleName, uint32_t typeCode) : name(std::move(moduleName)), type(typeCode) {
    moduleInfo = &record;
    record.module = this;
  }

  // A data-area group of the module, registered when the unit adds it.
  ImageSourceFake& AddSource(uint32_t flags, std::vector<AreaRecord> records, const std::string& groupName) {
    sources.push_back(std::make_unique<ImageSourceFake>(flags, std::move(records), groupName.c_str()));
    return *sources.back();
  }

  uint32_t GetTypeCode() override { return type; }
  const char* GetObjectName() override { return name.c_str(); }
  uint32_t* GetDriveObjectId() override { return &driveId; }
  uint32_t* GetEncoderObjectId() override { return &encoderId; }
  uint32_t* GetLypTerminalObjectId() override { return &lypId; }
  ModuleIdentity* GetDriveConfigIdentity() override { return &driveConfig; }
  ModuleIdentity* GetEncoderConfigIdentity() override { return &encoderConfig; }
  uint8_t* GetDriveNetworkId() override { return netId.data(); }
  uint16_t* GetDriveStationAddress() override { return &port; }
  void SetStateCounterRecord(uint32_t* counters) override { stateRecord = counters; }
  bool IsReady() override { return linkCalls > 0 && identityCalls > 0; }
  void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t word) override {
    ++linkCalls;
    linkedIdentity = *identity;
    terminalWord = word;
  }
  void ApplyIdentity(const ModuleIdentity* identity) override {
    ++identityCalls;
    appliedIdentity = *identity;
  }
  QbResult InitializeInternalDataPointers() override {
    ++pointerInitialisations;
    return QB_OK;
  }
  void RegisterDataAreas(ProcessImageRegistry* registry) override {
    ++dataAreaRegistrations;
    if (!registry) return;
    for (auto& source : sources) registry->AddModuleImages(source.get(), name.c_str());
  }
  void ProcessSensors(IDumpTrigger* trigger) override {
    ++sensorSteps;
    lastTrigger = trigger;
    if (steps) steps->push_back(name + ".ProcessSensors");
  }
  void StepSimulation() override {
    ++simulationSteps;
    if (steps) steps->push_back(name + ".StepSimulation");
  }
  void SetModuleDataReceived(bool received) override { dataReceived += received ? 1 : 0; }

  std::string name;
  uint32_t type;
  uint32_t driveId = 0;
  uint32_t encoderId = 0;
  uint32_t lypId = 0;
  ModuleIdentity driveConfig{};
  ModuleIdentity encoderConfig{};
  std::array<uint8_t, 6> netId{};
  uint16_t port = 0;
  ModuleDataRecord record;
  std::vector<std::unique_ptr<ImageSourceFake>> sources;

  uint32_t* stateRecord = nullptr;
  uint32_t linkCalls = 0;
  uint32_t identityCalls = 0;
  ModuleIdentity linkedIdentity{};
  ModuleIdentity appliedIdentity{};
  uint16_t terminalWord = 0;
  uint32_t pointerInitialisations = 0;
  uint64_t sensorSteps = 0;
  uint64_t simulationSteps = 0;
  uint32_t dataReceived = 0;
  IDumpTrigger* lastTrigger = nullptr;
  std::vector<std::string>* steps = nullptr;
};

// The objects of one processing unit that its I/O processing units reach
// through their registry, and the units, made and taken down as the
// Repository and the line do.
class UnitWorld {
 public:
  UnitWorld() {
    registry.config = &config;
    registry.access = &access;
    registry.positionTables = &tables;
    registry.noise = &noise;
    access.logger = &logger;
  }
  ~UnitWorld() { ReleaseUnits(); }

  // Takes the units down to INIT and lets them go, with what they hold.
  void ReleaseUnits() {
    for (Core::IoProcessingUnit* unit : units) {
      for (uint32_t target : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
        if (StateOf(unit) > target) unit->SetObjState(target, server, nullptr);
      }
      unit->Release();
    }
    units.clear();
    registry.ioUnits.Clear();
  }

  static uint32_t StateOf(Core::IoProcessingUnit* unit) {
    uint32_t state = 0;
    unit->GetObjState(&state);
    return state;
  }

  // A unit on its own line, in PREOP.
  Core::IoProcessingUnit* MakeUnit(uint32_t taskObjectId, uint32_t lineIndex) {
    lines.push_back(std::make_unique<FakeProcessingLine>());
    FakeProcessingLine& line = *lines.back();
    line.taskObjectId = taskObjectId;
    line.lineIndex = lineIndex;
    auto* unit = NewComponentObject<Core::IoProcessingUnit>();
    unit->AddRef();
    unit->SetObjectName("IOPU");
    unit->SetLine(&line);
    unit->SetRegistry(&registry);
    unit->SetLogger(&logger);
    registry.AddIoProcessingUnit(unit);
    units.push_back(unit);
    EXPECT_EQ(unit->SetObjState(QB_STATE_PREOP, server, nullptr), QB_OK);
    return unit;
  }

  PlantModule& MakeModule(const std::string& name, uint32_t typeCode, uint32_t taskObjectId = kTaskId) {
    modules.push_back(std::make_unique<PlantModule>(name, typeCode));
    modules.back()->taskObjectId = taskObjectId;
    return *modules.back();
  }

  QbResult MoveTo(Core::IoProcessingUnit* unit, uint32_t state) { return unit->SetObjState(state, server, nullptr); }

  IObjectServer* server = nullptr;
  KyrConfigBlock config;
  NoiseRecord noise;
  FakeAccess access{config};
  CallLog log;
  FakePositionTables tables{log};
  SiteCheckingLogger logger;
  ObjectRegistry registry;
  std::vector<std::unique_ptr<FakeProcessingLine>> lines;
  std::vector<std::unique_ptr<PlantModule>> modules;
  std::vector<Core::IoProcessingUnit*> units;
};

// Terminal object ids and module addresses: a device's terminals answer
// under addresses from 1001 on, in the order added.
struct TerminalPlan {
  uint32_t objectId;
  const char* name;
  uint32_t device;
  uint16_t address;
  Identity identity;
  uint16_t firstWord;
  uint16_t secondWord;
};

// The stand-in runtime with one task whose ADS access is the master's,
// EtherCAT devices with their terminals, and a world of units over it.
class IoUnitPlant : public ::testing::Test {
 protected:
  IoUnitPlant() {
    task = runtime.CreateTask(qbstandin::TaskSettings{kTaskId, "Task 1"});
    master.AttachTo(*task);
    world.server = &runtime.server;
  }

  void AddDevice(uint32_t id, const char* name, const std::array<uint8_t, 6>& netId) {
    ASSERT_TRUE(master.AddDevice({id, name, netId}));
    master.SetDetectionStatus(id, {1});
  }

  // Adds the terminals and gives every device its address list and the
  // module information of its terminals in list order.
  void AddTerminals(const std::vector<TerminalPlan>& plan) {
    std::vector<uint32_t> devices;
    for (const TerminalPlan& t : plan) {
      ASSERT_TRUE(master.AddTerminal({t.objectId, t.name, t.device, t.address}));
      if (std::find(devices.begin(), devices.end(), t.device) == devices.end()) devices.push_back(t.device);
    }
    for (uint32_t device : devices) {
      std::vector<uint16_t> addresses;
      for (const TerminalPlan& t : plan) {
        if (t.device != device) continue;
        master.SetModuleInfo(device, uint32_t(addresses.size()), t.firstWord, t.identity, t.secondWord);
        addresses.push_back(t.address);
      }
      master.SetModuleAddresses(device, addresses);
    }
  }

  // Input and (while the modules are ready) output of every unit, as the
  // lines call them; false when the condition is not met within `limit`.
  void Cycle(uint32_t n = 1) {
    for (uint32_t i = 0; i < n; ++i) {
      for (Core::IoProcessingUnit* unit : world.units) {
        unit->CycleInput(0, &ranges);
        if (unit->AreModulesReady()) unit->CycleOutput(0, &ranges);
      }
    }
  }
  bool CycleUntil(const std::function<bool()>& condition, uint32_t limit = 500) {
    for (uint32_t i = 0; i < limit; ++i) {
      if (condition()) return true;
      Cycle();
    }
    return condition();
  }

  qbstandin::Runtime runtime;
  qbstandin::TaskObject* task = nullptr;
  qbstandin::EtherCatMaster master{runtime.server};
  UnitWorld world;
  SdkVector<ProcessingRange> ranges;
};

}  // namespace iounittest
