// Teaching end to end with real modules of every family: a plant is taught
// through its modules' sensor steps, its teaching data file is saved on
// the stand-in's file services, and a second plant of new module objects
// with the same identities loads the file and applies it, by identity and
// by order: every module then holds, uses and exports what the first one
// was taught, the configured digest taken from the first plant matches the
// file, and a second start-up applies it once again without warnings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TeachingPlant.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/IoTestSupport.h"
#include "framework/util/StreamWriter.h"
#include "server/Runtime.h"
#include "signals/TeachingDataFile.h"

namespace moduleteachingtest {
namespace {

constexpr uint32_t kFileNumber = 4;
const std::vector<ModuleSpec> kSpecs = {{2, 0x03020001, "Seg 1"},   {12, 0x03020002, "Seg 2"},
                                        {257, 0x03020003, "Seg 3"}, {259, 0x03020004, "Seg 4"},
                                        {513, 0x03020005, "Seg 5"}, {1025, 0x03020006, "Seg 6"}};

std::vector<uint8_t> Exported(IMotorModule* module) {
  std::vector<uint8_t> buffer(2048, 0xEE);
  StreamWriter writer(buffer.data(), uint32_t(buffer.size()));
  module->ExportTeachingData(&writer);
  buffer.resize(size_t(writer.GetPosition()));
  return buffer;
}

// A plant as one processing unit holds it: its modules, configuration and
// teaching data file over the target directory's file services.
struct Unit {
  explicit Unit(qbstandin::Runtime& runtime) : plant(kSpecs), access(&runtime.server) {
    access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr");
    access.SetExtension("bootdata");
    access.SetAlternativeExtension("bootdata-old");
    plant.rows.config.TeachingFileNumber = kFileNumber;
    plant.rows.config.Pid308028C = 2;
    for (PlantModule& m : plant.modules) {
      if (m.IsHall()) m.CollectAll();
    }
    // The 45-coil type table carries no teaching targets; these make its
    // run change factors of both signs of component.
    plant[4].Hall()->SetTeachingTargets(300.0, -800.0, 850.0);
  }
  QbResult Init() { return file.Init(&plant.rows.registry, &access, &plant.logger); }
  // Standstill on the encoder modules, movement on the hall modules, each
  // over a few sensor steps with its own values.
  void Teach() {
    for (PlantModule& m : plant.modules) m->StartTeaching();
    for (int16_t v : {410, 520, 470}) {
      for (size_t i = 0; i < plant.modules.size(); ++i) {
        PlantModule& m = plant[i];
        m.Step(m.IsEncoder() ? int16_t(v / 4 + int16_t(i)) : int16_t(v + 10 * int16_t(i)));
      }
    }
    for (PlantModule& m : plant.modules) m->FinishTeaching();
  }

  TeachingPlant plant;
  FileSystemAccess access;
  TeachingDataFile file;
};

class TeachingFileEndToEnd : public moduletest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    runtime.files.SetTargetDirectory(target.Path());
    std::filesystem::create_directories(target.Path() + "/Config/QbIoKyr");
  }

  qbtest::TempDirectory target;
  qbstandin::Runtime runtime;
};

TEST_F(TeachingFileEndToEnd, TaughtSavedLoadedAndAppliedToNewModules) {
  Unit first(runtime);
  first.Teach();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(first.plant[i]->IsTeachingValid()) << i;
    EXPECT_TRUE(first.plant[i]->SelectTeachingRange()) << i;
  }
  EXPECT_FALSE(first.plant[5]->IsTeachingValid());
  EXPECT_TRUE(first.plant.logger.reports.empty());
  ASSERT_EQ(first.Init(), QB_OK);
  first.file.ComputeDigest();
  ASSERT_EQ(first.file.Save(), QB_OK);
  EXPECT_EQ(first.plant.logger.Texts(), std::vector<std::string>{"Teaching data QbIoKyr.TeachingData.4 is saved."});

  for (uint32_t mode : {0u, 1u}) {  // by identity, by order
    SCOPED_TRACE(mode == 0 ? "by identity" : "by order");
    Unit second(runtime);
    second.plant.rows.config.TeachingAssignmentMode = mode;
    second.plant.rows.config.TeachingDigestCheck = 1;
    std::memcpy(second.plant.rows.config.TeachingDigest, first.file.ComputedDigest(), 16);
    ASSERT_EQ(second.Init(), QB_OK);
    ASSERT_EQ(second.file.Load(), QB_OK);
    ASSERT_TRUE(second.file.IsLoaded());
    EXPECT_EQ(second.file.Content().records.Size(), kSpecs.size());
    EXPECT_TRUE(second.file.VerifyDigest());
    second.plant.logger.Clear();
    {
      qbstandin::AllocationScope scope;
      ASSERT_EQ(second.file.Apply(), QB_OK);
      second.file.ComputeDigest();
      EXPECT_EQ(scope.Count(), 0u);
    }
    EXPECT_TRUE(second.plant.logger.reports.empty()) << second.plant.logger.Texts()[0];
    EXPECT_EQ(second.file.ErrorCount(), 0u);
    EXPECT_EQ(second.file.WarningCount(), 0u);
    EXPECT_EQ(std::memcmp(second.file.ComputedDigest(), first.file.ComputedDigest(), 16), 0);

    for (size_t i = 0; i < kSpecs.size(); ++i) {
      SCOPED_TRACE(kSpecs[i].name);
      PlantModule& taught = first.plant[i];
      PlantModule& applied = second.plant[i];
      EXPECT_EQ(applied->IsTeachingValid(), taught->IsTeachingValid());
      EXPECT_EQ(Exported(applied.Motor()), Exported(taught.Motor()));
      if (i < 5) {
        EXPECT_EQ(Exported(applied.Motor()).size(), applied->GetTeachingDataSize());
        EXPECT_TRUE(applied->SelectTeachingRange());
      }
      // The data is in use: one more step gives the same corrected values.
      taught.Step(333);
      applied.Step(333);
      EXPECT_EQ(applied.corrected, taught.corrected);
    }

    // The next start-up of the same unit applies the file once again.
    ASSERT_EQ(second.file.Load(), QB_OK);
    ASSERT_EQ(second.file.Apply(), QB_OK);
    EXPECT_EQ(second.file.Content().records.Size(), kSpecs.size());
    EXPECT_EQ(second.file.WarningCount(), 0u);
    EXPECT_TRUE(second.file.VerifyDigest());
    EXPECT_EQ(second.plant.logger.Ids(), std::vector<uint32_t>{37});  // since the first apply
  }
}

// A file of other types: every module reports the type it got, and a
// record of the wrong size is refused by the module (9008), which then
// counts as untaught.
TEST_F(TeachingFileEndToEnd, RecordsOfAnotherTypeAreRefusedBySize) {
  Unit first(runtime);
  first.Teach();
  ASSERT_EQ(first.Init(), QB_OK);
  ASSERT_EQ(first.file.Save(), QB_OK);

  Unit second(runtime);
  second.plant.rows.config.TeachingAssignmentMode = 1;
  ASSERT_EQ(second.Init(), QB_OK);
  ASSERT_EQ(second.file.Load(), QB_OK);
  // The hall records in the order of the 259 and 257 modules.
  std::swap(second.file.MutableContent().records[2], second.file.MutableContent().records[3]);
  second.plant.logger.Clear();
  ASSERT_EQ(second.file.Apply(), QB_OK);
  EXPECT_EQ(second.plant.logger.Ids(), (std::vector<uint32_t>{5046, 5044, 5045, 9008, 5046, 5044, 5045, 9008}));
  EXPECT_EQ(second.plant.logger.Texts()[3], "Teaching data of KYR module Seg 3 is invalid.");
  EXPECT_EQ(second.file.ErrorCount(), 2u);
  EXPECT_FALSE(second.plant[2]->IsTeachingValid());
  EXPECT_FALSE(second.plant[3]->IsTeachingValid());
  EXPECT_TRUE(second.plant[0]->IsTeachingValid());
}

}  // namespace
}  // namespace moduleteachingtest
