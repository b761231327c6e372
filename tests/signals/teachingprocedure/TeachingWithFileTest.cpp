// The procedure over the real teaching data file on the stand-in's file
// services: a system without a file teaches its modules, leaving OP writes
// the file, and the start-ups after it pass the gate through that file, or
// not when the configured digest differs. Also the procedure's operation
// order as the processing unit calls it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/VtableSlot.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/IoTestSupport.h"
#include "framework/util/ByteStreamWriter.h"
#include "server/Runtime.h"
#include "signals/TeachingDataFile.h"
#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

constexpr const char* kName = "QbIoKyr.TeachingData.3";

// An encoder module below revision key 18 whose standstill run takes the
// mean of what its sensor step collected as its 32 references.
class CollectingModule final : public FixtureModule {
 public:
  explicit CollectingModule(uint32_t id) : FixtureModule(id, Family::Encoder) { revision18 = false; }

  // The sensor step while a run collects.
  void Collect(int16_t sample) {
    if (running) sum_ += sample, ++count_;
  }
  void StartTeaching() override {
    FixtureModule::StartTeaching();
    sum_ = 0;
    count_ = 0;
  }
  void FinishTeaching() override {
    FixtureModule::FinishTeaching();
    if (count_ != 0) references_.assign(32, int16_t(sum_ / count_));
  }
  uint32_t GetTeachingDataSize() override { return 64; }
  uint32_t GetValidTeachingDataSize() override { return valid ? 64 : 0; }
  bool SetTeachingData(uint32_t, const void* data, uint32_t size) override {
    valid = size == 64;
    if (valid) std::memcpy(references_.data(), data, 64);
    return valid;
  }
  void ExportTeachingData(ByteStreamWriter* writer) override {
    if (valid) writer->WriteRaw(references_.data(), 64);
  }
  void ResetTeachingData() {
    references_.assign(32, 0);
    valid = false;
  }
  int16_t Reference() const { return references_[0]; }

 private:
  std::vector<int16_t> references_ = std::vector<int16_t>(32, 0);
  int64_t sum_ = 0;
  int64_t count_ = 0;
};

class TeachingWithFile : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.files.SetTargetDirectory(target.Path());
    std::filesystem::create_directories(target / "Config/QbIoKyr");
    access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr");
    access.SetExtension("bootdata");
    config.TeachingFileNumber = 3;
    registry.config = &config;
    for (CollectingModule& m : modules) registry.AddModule(&m);
  }

  // The unit's PREOP->SAFEOP (bind, then load) and the cycles of the
  // start-up decision.
  void StartUp() {
    logger.reports.clear();
    ASSERT_EQ(procedure.Init(&registry, &access, &logger), QB_OK);
    file.Load();
    for (int i = 0; i < 10 && *procedure.GetState() != TeachingProcedure::kStateIdle; ++i) procedure.RunCycle();
    ASSERT_EQ(*procedure.GetState(), TeachingProcedure::kStateIdle);
  }
  void CycleCollecting(int16_t sample, uint32_t cycles) {
    for (uint32_t i = 0; i < cycles; ++i) {
      for (CollectingModule& m : modules) m.Collect(sample);
      procedure.RunCycle();
    }
  }
  std::string HostFile() const { return target / "Config/QbIoKyr" + std::string("/") + kName + ".bootdata"; }

  qbtest::TempDirectory target;
  qbstandin::Runtime runtime;
  FileSystemAccess access{&runtime.server};
  KyrConfigBlock config;
  ObjectRegistry registry;
  CollectingModule modules[2] = {CollectingModule(0x03030001), CollectingModule(0x03030002)};
  coretest::CapturingLogger logger;
  TeachingDataFile file;
  TeachingProcedure procedure{&file, &registry};
};

TEST_F(TeachingWithFile, ATaughtSystemSavesItsFileAndStartsFromItNextTime) {
  // No file yet: the modules have no teaching and the gate stays closed.
  StartUp();
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{5003, 5047}));
  EXPECT_FALSE(procedure.IsReady());

  // A Standstill run on every module opens it; leaving OP writes the file.
  const std::vector<uint8_t> request = Request(0, "");
  ASSERT_EQ(procedure.StartStandstill(1028, request.data()), QB_OK);
  procedure.RunCycle();  // starts the modules
  CycleCollecting(-7, 4001);
  EXPECT_EQ(*procedure.GetState(), TeachingProcedure::kStateIdle);
  EXPECT_TRUE(procedure.IsReady());
  EXPECT_EQ(modules[1].Reference(), -7);
  uint8_t taughtDigest[16];
  std::memcpy(taughtDigest, file.ComputedDigest(), 16);
  EXPECT_EQ(procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(logger.reports.back().id, 13u);
  const std::vector<uint8_t> saved = qbtest::ReadHostFile(HostFile());
  // Header, then per module: id, type, "ModuleN", identity, empty drive
  // name, identity, empty encoder name, kind, size field, vtn, tag, data
  // size and the 64 bytes of references.
  EXPECT_EQ(saved.size(), 32u + 2 * (4 + 4 + 8 + 16 + 1 + 16 + 1 + 4 + 4 + 8 + 8 + 4 + 64));
  logger.reports.clear();
  EXPECT_EQ(procedure.SaveIfRequested(), QB_OK);  // written once
  EXPECT_TRUE(logger.reports.empty());

  // The modules come up again without their data: the file brings it.
  for (CollectingModule& m : modules) m.ResetTeachingData();
  StartUp();
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{12, 36}));
  EXPECT_EQ(logger.reports[0].texts, std::vector<std::string>{kName});
  EXPECT_TRUE(procedure.IsReady());
  EXPECT_EQ(modules[0].Reference(), -7);
  EXPECT_EQ(std::memcmp(file.ComputedDigest(), taughtDigest, 16), 0);

  // A project that fixed another teaching: the gate closes again.
  config.TeachingDigestCheck = 1;
  std::memset(config.TeachingDigest, 0xA5, 16);
  StartUp();
  EXPECT_EQ(logger.Ids(), std::vector<uint32_t>{9060});
  EXPECT_FALSE(procedure.IsReady());

  // The digest the project was commissioned with opens it.
  std::memcpy(config.TeachingDigest, taughtDigest, 16);
  StartUp();
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{37, 12, 36}));
  EXPECT_TRUE(procedure.IsReady());
}

TEST_F(TeachingWithFile, LeavingOpDuringARunLeavesTheGoodFileAsItWas) {
  StartUp();
  const std::vector<uint8_t> request = Request(0, "");
  ASSERT_EQ(procedure.StartStandstill(1028, request.data()), QB_OK);
  procedure.RunCycle();
  CycleCollecting(12, 4001);
  ASSERT_EQ(procedure.SaveIfRequested(), QB_OK);
  const std::vector<uint8_t> good = qbtest::ReadHostFile(HostFile());
  ASSERT_FALSE(good.empty());

  // The next run is cut short after 100 cycles of other values.
  ASSERT_EQ(procedure.StartStandstill(1028, request.data()), QB_OK);
  procedure.RunCycle();
  CycleCollecting(900, 100);
  logger.reports.clear();
  EXPECT_EQ(procedure.SaveIfRequested(), QB_DEV_ERROR);
  EXPECT_EQ(logger.Ids(), (std::vector<uint32_t>{10, 9009}));
  EXPECT_FALSE(modules[0].running);
  EXPECT_EQ(qbtest::ReadHostFile(HostFile()), good);
}

TEST(TeachingProcedureInterface, OperationsInTheOrderTheUnitCallsThem) {
  static_assert(testslots::PlainInterfaces<TeachingProcedureInterface>);
  testslots::ExpectSlots({
      SLOT(TeachingProcedureInterface, Destroy, 0),
      SLOT(TeachingProcedureInterface, Init, 1),
      SLOT(TeachingProcedureInterface, IsReady, 2),
      SLOT(TeachingProcedureInterface, AllModulesHaveDefaults, 3),
      SLOT(TeachingProcedureInterface, MarkReady, 4),
      SLOT(TeachingProcedureInterface, StartMovement, 5),
      SLOT(TeachingProcedureInterface, StartStandstill, 6),
      SLOT(TeachingProcedureInterface, Stop, 7),
      SLOT(TeachingProcedureInterface, RequestSave, 8),
      SLOT(TeachingProcedureInterface, GetSaveFlag, 9),
      SLOT(TeachingProcedureInterface, GetState, 10),
      SLOT(TeachingProcedureInterface, GetDataFile, 11),
      SLOT(TeachingProcedureInterface, RunCycle, 12),
      SLOT(TeachingProcedureInterface, SaveIfRequested, 13),
  });
}

}  // namespace
}  // namespace teachingproceduretest
