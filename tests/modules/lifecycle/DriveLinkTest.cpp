// The start-up links of a module: its drive terminal (the drive record over
// the four drive areas and the drive attached with the line index), the
// simulated module, the newer generation's four words with and without the
// internal-data option, the LYP record's data pointers and the data areas
// handed to a process image registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ProcessImageRegistry.h"
#include "core/fakes/CapturingLogger.h"
#include "modules/LypModuleRecord.h"
#include "modules/lifecycle/LifecycleSupport.h"

namespace moduletest {
namespace {

// Hands out consecutive places of its own buffer, one per request.
class PlaceSource final : public AreaPointerSource {
 public:
  // Places lie 8 bytes apart whatever size the link asks for, so they are meant for comparing
  // addresses and not for holding area contents. The buffer lasts for 256 requests; nothing wraps
  // around after that.
  void* AcquirePointer(const AreaLink&) override { return &bytes_[next_++ * 8]; }
  void ReleasePointer(const AreaLink&, void** holder) override { *holder = nullptr; }

 private:
  uint8_t bytes_[8 * 256] = {};
  uint32_t next_ = 0;
};

constexpr ModuleIdentity kOnline{0x00000A17, 0x1F5A3052, 0x00130000, 5001};
constexpr uint32_t kLineIndex = 3;

bool SameIdentity(const ModuleIdentity* a, const ModuleIdentity& b) {
  // Compares the whole identity byte by byte; a null pointer counts as different.
  return a && std::memcmp(a, &b, sizeof b) == 0;
}

class DriveLink : public LifecycleTest {
 public:
  // The module with its row, its line index and its drive areas bound.
  template <typename C>
  void Prepare(ModuleObject<C>& module, ModuleRows& rows) {
    // Set before the row is bound. The tests later expect this number as the drive's task ordinal.
    module->SetTaskOrdinal(kLineIndex);
    rows.registry.AddModule(module.Motor());
    rows.Bind();
    for (DataArea* area : *module->GetDataAreas()) area->BindThrough(places);
  }

  // Belongs to the fixture and so outlives the modules, which are locals of the tests, and keeps
  // their bound pointers valid. Several modules in one test go on drawing from the same buffer.
  PlaceSource places;
};

struct DriveCase {
  const char* name;
  uint32_t code;
  uint16_t coils;
};

// Links the terminal twice, first without and then with a drive record attached, and follows what
// each call leaves in the module, the row and the drive.
template <typename C>
void CheckDriveLink(DriveLink& test, uint16_t coils) {
  ModuleObject<C> module;
  ModuleRows rows;
  test.Prepare(module, rows);
  // Starts zeroed, and the drive gets only its address, so whatever is found in it later was
  // written by the link.
  DriveRecord record{};
  ModuleDrive drive(nullptr, &record, nullptr, 0, 1.0f);
  // As the record's maker does.
  drive.SizeMonitor(coils);

  // Before its drive record the module keeps identity and word, unlinked.
  module->LinkDriveTerminal(&kOnline, 0x0041);
  EXPECT_TRUE(SameIdentity(module->GetDriveOnlineIdentity(), kOnline));
  EXPECT_EQ(*rows.table.DriveTerminalWord(rows.HandleOf(0)), 0x0041);
  EXPECT_EQ(module->StatusWord() & ModuleStatus::DriveLinked, 0);
  EXPECT_EQ(drive.Module(), nullptr);

  // Attaching the record does not by itself repeat the link, so LinkDriveTerminal is called again
  // below.
  ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, &drive));
  // A different word from the first call, 0x0007 after 0x0041, so the row shows that the second
  // call wrote it again.
  module->LinkDriveTerminal(&kOnline, 0x0007);
  EXPECT_EQ(*rows.table.DriveTerminalWord(rows.HandleOf(0)), 0x0007);
  EXPECT_EQ(record.coilCount, coils);
  EXPECT_EQ(record.statusWord, module->DriveStatusArea().GetData());
  EXPECT_EQ(static_cast<void*>(record.actualCurrents), module->ActualCurrentsArea().GetData());
  EXPECT_EQ(record.controlWord, module->DriveControlArea().GetData());
  EXPECT_EQ(record.setValues, module->SetCurrentsArea().GetData());
  // The equalities above would also hold for two null pointers; these checks make sure that the
  // areas were really bound.
  EXPECT_NE(record.statusWord, nullptr);
  EXPECT_NE(record.setValues, nullptr);
  // Attached with the row's line index; the monitor as it was made.
  EXPECT_EQ(drive.Module(), module.Motor());
  EXPECT_EQ(drive.TaskOrdinal(), kLineIndex);
  // The ordinal in the row's handle has another value than the line index, so the check before
  // this one can tell which of the two the drive was given.
  EXPECT_NE(rows.HandleOf(0).taskOrdinal, kLineIndex);
  EXPECT_EQ(drive.Monitor().ChannelCount(), coils);
  EXPECT_NE(module->StatusWord() & ModuleStatus::DriveLinked, 0);
}

TEST_F(DriveLink, DriveLayerClassesFillTheRecordAndAttach) {
  {
    SCOPED_TRACE("code 2");
    CheckDriveLink<StandardModule<MT0002_TypeInfo>>(*this, 15);
  }
  {
    SCOPED_TRACE("code 12");
    CheckDriveLink<StandardModule<MT0012_TypeInfo>>(*this, 14);
  }
  {
    SCOPED_TRACE("code 257");
    CheckDriveLink<HallModule<MT0257_TypeInfo>>(*this, 15);
  }
  {
    SCOPED_TRACE("code 513");
    CheckDriveLink<HallModuleNuv<MT0513_TypeInfo>>(*this, 45);
  }
}

TEST_F(DriveLink, TheNewerGenerationHandsItsDriveFourWords) {
  for (const uint8_t option : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE("option " + std::to_string(option));
    ModuleObject<OnaModule<OnaModule_TypeInfo>> module;
    ModuleRows rows;
    Prepare(module, rows);
    // The option has to be in place before the link, because that is when the areas are pointed
    // either at the module's own words or left where they were bound.
    module->SetOptionByte(option);
    OnaModuleDrive drive(nullptr, 0);

    // As with the older classes, the identity is kept although there is no drive yet, and the
    // linked flag stays clear.
    module->LinkDriveTerminal(&kOnline, 0x0003);
    EXPECT_TRUE(SameIdentity(module->GetDriveOnlineIdentity(), kOnline));
    EXPECT_EQ(module->StatusWord() & ModuleStatus::DriveLinked, 0);

    ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, &drive));
    module->LinkDriveTerminal(&kOnline, 0x0003);
    SdkVector<DataArea*>& areas = *module->GetDataAreas();
    // "Drive Control", "Drive Status", "Commutation Angle", "Torque", "HallSensors".
    auto dataOf = [&](const char* name) -> void* {
      for (DataArea* area : areas)
        if (std::string(area->GetName()) == name) return area->GetData();
      return nullptr;
    };
    const uint16_t* words = module->InternalWords();
    // With the option, the areas bound by Prepare are moved to four consecutive words inside the
    // module, and the Hall sensors to its internal buffer.
    if (option) {
      EXPECT_EQ(dataOf("Drive Control"), words + 0);
      EXPECT_EQ(dataOf("Drive Status"), words + 1);
      EXPECT_EQ(dataOf("Commutation Angle"), words + 2);
      EXPECT_EQ(dataOf("Torque"), words + 3);
      EXPECT_EQ(dataOf("HallSensors"), module->InternalHallSensors());
    } else {
      for (const char* name : {"Drive Control", "Drive Status", "Commutation Angle", "Torque"}) {
        EXPECT_NE(dataOf(name), nullptr) << name;
        // Without the option the pointer must lie outside the module's four words, that is, not in
        // the range from words to words + 3.
        EXPECT_FALSE(dataOf(name) >= words && dataOf(name) < words + 4) << name;
      }
    }
    // Holds for both options: the drive receives whatever pointers the areas have at the time of
    // the link.
    EXPECT_EQ(drive.StatusWord(), dataOf("Drive Status"));
    EXPECT_EQ(drive.ControlWord(), dataOf("Drive Control"));
    EXPECT_EQ(drive.AngleWordPointer(), dataOf("Commutation Angle"));
    EXPECT_EQ(drive.TorqueWordPointer(), dataOf("Torque"));
    EXPECT_EQ(drive.Module(), module.Motor());
    EXPECT_EQ(drive.TaskOrdinal(), kLineIndex);
    EXPECT_NE(module->StatusWord() & ModuleStatus::DriveLinked, 0);
  }
}

TEST_F(DriveLink, TheTestModuleLinksItsWordsToo) {
  ModuleObject<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>> module;
  ModuleRows rows;
  Prepare(module, rows);
  // The test module takes the same drive class. Only the presence of two of its words is checked
  // here, not where they point.
  OnaModuleDrive drive(nullptr, 0);
  ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, &drive));
  module->LinkDriveTerminal(&kOnline, 0);
  EXPECT_NE(drive.StatusWord(), nullptr);
  EXPECT_NE(drive.TorqueWordPointer(), nullptr);
  EXPECT_EQ(drive.TaskOrdinal(), kLineIndex);
  EXPECT_NE(module->StatusWord() & ModuleStatus::DriveLinked, 0);
}

TEST_F(DriveLink, ASimulatedModuleLinksTheDriveAsOperationEnabled) {
  // An arbitrary address that serves only for comparison; a module that read through it would
  // crash the test.
  auto* simulated = reinterpret_cast<Core::Simulation::IoModuleSimulation*>(0x1000);
  {
    SCOPED_TRACE("before the drive record");
    ModuleObject<StandardModule<MT0005_TypeInfo>> module;
    ModuleRows rows;
    Prepare(module, rows);
    // Without a drive the simulated module is still remembered, but there is nothing to attach, so
    // the linked flag stays clear.
    module->AttachSimulatedModule(simulated);
    EXPECT_EQ(module->SimulatedModule(), simulated);
    EXPECT_EQ(module->StatusWord() & ModuleStatus::DriveLinked, 0);
  }
  {
    SCOPED_TRACE("with it");
    ModuleObject<HallModule<MT0259_TypeInfo>> module;
    ModuleRows rows;
    Prepare(module, rows);
    // The coil count is filled in by hand and the four pointers stay null, since no terminal is
    // linked in this case.
    DriveRecord record{15, nullptr, nullptr, nullptr, nullptr};
    ModuleDrive drive(nullptr, &record, nullptr, 0, -1.0f);
    ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, &drive));
    module->AttachSimulatedModule(simulated);
    EXPECT_EQ(drive.Module(), module.Motor());
    EXPECT_EQ(drive.TaskOrdinal(), kLineIndex);
    // LinkDriveTerminal is never called here, so the attached drive, its state and the linked flag
    // all come from attaching the simulated module.
    EXPECT_EQ(drive.DriveState(), kDriveStateOperationEnabled);
    EXPECT_NE(module->StatusWord() & ModuleStatus::DriveLinked, 0);
  }
  {
    SCOPED_TRACE("newer generation");
    ModuleObject<OnaModule<OnaModule_TypeInfo>> module;
    ModuleRows rows;
    Prepare(module, rows);
    OnaModuleDrive drive(nullptr, 0);
    ASSERT_TRUE(module->AttachRecord(kDriveRecordKind, &drive));
    module->AttachSimulatedModule(simulated);
    // This class does not attach its drive through the simulated module, even though the record is
    // there.
    EXPECT_EQ(drive.Module(), nullptr);
    EXPECT_EQ(module->StatusWord() & ModuleStatus::DriveLinked, 0);
  }
}

// The LYP module system whose record the module is handed.
class FakeLypSystem final : public LypModuleOwner {
 public:
  // The module reaches its logger through the record's owner, so the messages of the call end up
  // in this capturing logger.
  ObjectLogger* GetLogger() override { return &logger; }
  LypValueList ValueByHandle(const LypModuleInternal*) override { return {0, nullptr}; }
  LypQueueLogView QueueLogByHandle(const LypModuleInternal*) override { return {nullptr, 0}; }
  coretest::CapturingLogger logger;
};

TEST_F(DriveLink, InternalDataPointersOfALypModule) {
  ModuleObject<StandardModule<MT0016_TypeInfo>> module;
  ModuleRows rows;
  Prepare(module, rows);
  FakeLypSystem system;
  // Switched on so that the message expected further down is captured.
  system.logger.SetKindEnabled(MessageKind::Debug, true);
  LypModuleInternal record;
  record.owner = &system;

  // Before the record is attached the call has nothing to fill; it still answers QB_OK and logs
  // nothing.
  EXPECT_EQ(module->InitializeInternalDataPointers(), QB_OK);
  EXPECT_TRUE(system.logger.reports.empty());

  ASSERT_TRUE(module->AttachRecord(kLypRecordKind, &record));
  EXPECT_EQ(module->InitializeInternalDataPointers(), QB_OK);
  // Fatal on a mismatch, because the next line reads the first report.
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{15000});
  EXPECT_EQ(system.logger.reports[0].texts, std::vector<std::string>{"InitializeInternalDataPointers"});
  auto dataOf = [&](const char* name) -> void* {
    for (DataArea* area : *module->GetDataAreas())
      if (std::string(area->GetName()) == name) return area->GetData();
    return nullptr;
  };
  EXPECT_EQ(record.actCoilCurrent1, dataOf("LypActCoilCurrent1"));
  EXPECT_EQ(record.actCoilCurrent2, dataOf("LypActCoilCurrent2"));
  EXPECT_EQ(record.actValues1, dataOf("LypActValues1"));
  EXPECT_EQ(record.actValues2, dataOf("LypActValues2"));
  EXPECT_EQ(record.setValues1, dataOf("LypSetValues1"));
  EXPECT_EQ(record.setValues2, dataOf("LypSetValues2"));
  EXPECT_EQ(record.actData, dataOf("LypActData"));
  EXPECT_EQ(record.setData, dataOf("LypSetData"));
  EXPECT_EQ(record.status, dataOf("LypStatus"));
  EXPECT_EQ(record.control, dataOf("LypControl"));
  // The control pointer is stored twice, and both copies must agree.
  EXPECT_EQ(record.controlCopy, record.control);
  // Guards the comparisons above, which would also pass if both sides were null; the next line
  // rules out one area having been used for both coil current pointers.
  EXPECT_NE(record.control, nullptr);
  EXPECT_NE(record.actCoilCurrent1, record.actCoilCurrent2);

  // Every other class answers 0 and touches nothing.
  ModuleObject<StandardModule<MT0002_TypeInfo>> plain;
  EXPECT_EQ(plain->InitializeInternalDataPointers(), QB_OK);
}

TEST_F(DriveLink, DataAreasGoToTheRegistryUnderTheModulesName) {
  for (const uint32_t code : {2u, 16u, 257u, 1025u, 1026u}) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    ASSERT_NE(module, nullptr);
    // Named before registering, since each image source is expected to carry the module's name and
    // not that of its area.
    module->Object()->SetObjectName("Module7");
    // A null registry must be tolerated and leave the module fit for the real call that follows.
    module->Motor()->RegisterDataAreas(nullptr);
    ProcessImageRegistry registry;
    module->Motor()->RegisterDataAreas(&registry);
    const SdkVector<DataArea*>& areas = *module->Motor()->GetDataAreas();
    // Fatal on a mismatch, because the loop indexes both lists by the same number and expects the
    // same order.
    ASSERT_EQ(registry.Sources().Size(), areas.Size());
    for (uint64_t i = 0; i < areas.Size(); ++i) {
      EXPECT_EQ(registry.Sources()[i], areas[i]->AsImageSource());
      EXPECT_STREQ(registry.Sources()[i]->GetName(), "Module7");
    }
    // The last branch covers 1026, which has 5 areas, one fewer than 1025. Code 16 has 16, among
    // them the Lyp areas looked up in the test above.
    const uint64_t expected = code == 2 ? 6 : code == 16 ? 16 : code == 257 ? 6 : code == 1025 ? 6 : 5;
    EXPECT_EQ(areas.Size(), expected);
  }
}

}  // namespace
}  // namespace moduletest
