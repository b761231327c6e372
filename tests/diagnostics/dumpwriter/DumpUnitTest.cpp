// The dump of a real processing unit end to end: the unit of the placement
// tests (one line in operating mode 1, a part of modules, a closed track and
// movers placed at start-up) writes its dump through the real writer and the
// stand-in's file services; qbread's parser reads it back, and every record
// is checked against the objects. Then two dumps in 10000 cycles allocate
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/reader/DumpFileReader.h"
#include "framework/io/IoTestSupport.h"
#include "harness/Harness.h"
#include "qb/AllocationCounter.h"
#include "track/placement/UnitWorld.h"

namespace {

using namespace QbIoKyr;
using placementtest::PlacedUnit;

// Each test runs two cycles more than this, 23 in all, before its first dump request, so the dump
// is taken from a unit that has already been running.
constexpr uint64_t kWindowCycles = 21;
// The parameter that asks for a dump. Setting it returns at once; the snapshot and the file come
// from the harness cycles that follow.
constexpr uint32_t kPidDumpRequest = 0x44;

class DumpedUnit : public PlacedUnit {
 protected:
  // The directory is set before a test body calls Build, so no file request of the unit can go to
  // another place.
  void SetUp() override {
    PlacedUnit::SetUp();
    runtime.files.SetTargetDirectory(target.Path());
  }
  // One task in single-task mode, which agrees with the single id that the first test expects in
  // TaskObjectIds.
  qbstandin::HarnessConfig Config() const {
    qbstandin::HarnessConfig config;
    config.mode = qbstandin::HarnessMode::SingleTask;
    config.taskCount = 1;
    config.taskIds = taskIds;
    return config;
  }
  // Picks files by extension and returns bare names without the directory, so a test can compare
  // whole names and join them to the target again.
  std::vector<std::string> DumpFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target.Path()))
      if (entry.path().extension() == ".dump") names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. Sorted names put the dumps of a test in the order
    // they were made, because the time stamp and then the running number follow the same prefix;
    // the tests index files[0] and files[1] on that ground.
    std::sort(names.begin(), names.end());
    return names;
  }
  // ASSERT_EQ needs a function that returns void, and on failure it leaves just this helper: the
  // calling test runs on and fails later at its file checks.
  void RequestDump() {
    const uint8_t any = 1;
    ASSERT_EQ(unit->SetObjPara(kPidDumpRequest, 1, &any, 0), QB_OK);
  }

  // As a fixture member it outlives the harness, which is a local of the test body, so the
  // directory is there as long as cycles can run.
  qbtest::TempDirectory target;
};

// Builds operating mode 1 with four modules and three movers, and the counts checked below follow
// from these arguments. Size checks are ASSERTs wherever the next lines index into the list.
TEST_F(DumpedUnit, TheDumpFileHoldsEveryRecordOfTheUnit) {
  Build(1, 4, 3, false);
  qbstandin::Harness harness(runtime, Config());
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  RequestDump();
  // Exactly one cycle: the snapshot is taken in it, and the input images copied next must still be
  // the ones the dump saw. With more cycles the movers would have moved and the comparison at the
  // end would fail.
  ASSERT_TRUE(harness.RunCycles(1)) << harness.FailureText();
  // The images as the dump took them, before the next cycles move the movers.
  std::vector<ServolinInput> inputs;
  for (Core::Mover* m : movers) inputs.push_back(*m->Input());
  // The file is written over several cycles after the snapshot. Ten are enough for it to be
  // complete before it is read back.
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();

  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 1u);
  // The name is built from a fixed prefix, the unit's name, date and time, a two-digit running
  // number that starts at 01, and the extension.
  EXPECT_EQ(files[0], "QbIoKyr.Kyr1.20240101-000000.01.dump");
  const std::vector<uint8_t> bytes = qbtest::ReadHostFile(target / files[0]);
  qbread::DumpFile file;
  std::string error;
  ASSERT_TRUE(qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) << error;

  const auto kpu = file.RecordsOf("KpuStructure");
  ASSERT_EQ(kpu.size(), 1u);
  EXPECT_EQ(file.Field(*kpu[0], "ObjectId")->unsignedValue, placementtest::kUnitObjectId);
  EXPECT_EQ(file.Field(*kpu[0], "Name")->text, "Kyr1");
  EXPECT_EQ(file.Field(*kpu[0], "MoverObjectIds")->children.size(), 3u);
  ASSERT_EQ(file.Field(*kpu[0], "PartObjectIds")->children.size(), 1u);
  EXPECT_EQ(file.Field(*kpu[0], "PartObjectIds")->children[0].unsignedValue, kFirstPart);
  ASSERT_EQ(file.Field(*kpu[0], "TrackObjectIds")->children.size(), 1u);
  EXPECT_EQ(file.Field(*kpu[0], "TrackObjectIds")->children[0].unsignedValue, kTrack);
  ASSERT_EQ(file.Field(*kpu[0], "TaskObjectIds")->children.size(), 1u);
  EXPECT_EQ(file.Field(*kpu[0], "TaskObjectIds")->children[0].unsignedValue, placementtest::kLineTask);
  EXPECT_EQ(file.Field(*kpu[0], "OperationMode")->integer, 1);

  // The part, directly followed by its four modules in its order.
  const auto parts = file.RecordsOf("PartStructure");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(file.Field(*parts[0], "ObjectId")->unsignedValue, kFirstPart);
  EXPECT_EQ(file.Field(*parts[0], "Name")->text, "Part1");
  const qbread::DumpValue& moduleIds = *file.Field(*parts[0], "ModuleObjectIds");
  ASSERT_EQ(moduleIds.children.size(), 4u);
  const auto modulesDumped = file.RecordsOf("ModuleStructure");
  ASSERT_EQ(modulesDumped.size(), 4u);
  // Three orders must agree for each k: the id list in the part record, the module records in the
  // file and the modules of the unit. PositionIndex counts from 0.
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(moduleIds.children[k].unsignedValue, modules[k]->objectId) << k;
    EXPECT_EQ(file.Field(*modulesDumped[k], "ObjectId")->unsignedValue, modules[k]->objectId) << k;
    EXPECT_EQ(file.Field(*modulesDumped[k], "TaskObjectId")->unsignedValue, placementtest::kLineTask) << k;
    EXPECT_EQ(file.Field(*modulesDumped[k], "PositionIndex")->unsignedValue, k);
  }
  // RecordsOf selects by type, so it says nothing about the order between types; the offsets in
  // the file do.
  EXPECT_LT(parts[0]->offset, modulesDumped[0]->offset);

  const auto tracks = file.RecordsOf("TrackStructure");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(file.Field(*tracks[0], "ObjectId")->unsignedValue, kTrack);
  EXPECT_EQ(file.Field(*tracks[0], "Name")->text, "Track1");
  EXPECT_EQ(file.Field(*tracks[0], "IsClosed")->unsignedValue, 1u);
  EXPECT_EQ(file.Field(*tracks[0], "IsIncludedInDetection")->unsignedValue, 1u);
  const qbread::DumpValue& configs = *file.Field(*tracks[0], "PartConfigs");
  ASSERT_EQ(configs.children.size(), 1u);
  EXPECT_EQ(file.Field(configs.children[0], "ObjectId")->unsignedValue, kFirstPart);

  const auto live = file.RecordsOf("EncoderSystemLiveData");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(file.Field(*live[0], "DetectedMoverPositions")->children.size(), 3u);

  // The movers with their images byte for byte as the dump cycle had them.
  const auto moverRecords = file.RecordsOf("Mover");
  ASSERT_EQ(moverRecords.size(), 3u);
  // Records come in the order of the unit's movers. The names count from 1 while k counts from 0,
  // so movers[0] is "Mover1".
  for (size_t k = 0; k < 3; ++k) {
    const qbread::DumpRecord& m = *moverRecords[k];
    EXPECT_EQ(file.Field(m, "ObjectId")->unsignedValue, movers[k]->ObjectId()) << k;
    EXPECT_EQ(file.Field(m, "Name")->text, "Mover" + std::to_string(k + 1));
    EXPECT_EQ(file.Field(m, "ParentObjectId")->unsignedValue, placementtest::kUnitObjectId);
    EXPECT_EQ(file.Field(m, "TaskObjectId")->unsignedValue, placementtest::kLineTask);
    const qbread::DumpValue& input = *file.Field(m, "ServolinInput");
    // An exact comparison of reals is right here, because the image is carried into the file
    // without rounding.
    EXPECT_EQ(file.Field(input, "ActTrackPosition")->real, inputs[k].ActTrackPosition) << k;
    EXPECT_EQ(file.Field(input, "ActPartObjectId")->unsignedValue, inputs[k].ActPartObjectId) << k;
    EXPECT_EQ(file.Field(input, "Status")->unsignedValue, inputs[k].Status) << k;
  }
  EXPECT_EQ(file.RecordsOf("CoeDatabase").size(), 1u);
  EXPECT_EQ(file.records.back().structId, 19u);
}

// The name has 5 + 300 = 305 characters and the path is cut to 259. The tail takes 24 of them,
// which leaves 235 for everything before it, so the cut falls in the unit's name. The colon
// becomes an underscore in the path.
TEST_F(DumpedUnit, ALongUnitNameIsCutSoThatDateNumberAndExtensionStay) {
  Build(1, 2, 1, false);
  qbstandin::Harness harness(runtime, Config());
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  const std::string longName = "Unit:" + std::string(300, 'u');
  ASSERT_EQ(unit->SetObjectName(longName.c_str()), QB_OK);
  RequestDump();
  ASSERT_TRUE(harness.RunCycles(8)) << harness.FailureText();
  const std::vector<qbstandin::FileRequestRecord> requests = runtime.files.Requests();
  ASSERT_FALSE(requests.empty());
  // Index 0 holds because the unit has made no other file request before this dump.
  const std::string& path = requests[0].path;
  EXPECT_EQ(path.size(), 259u) << path;
  const std::string tail = ".20240101-000000.01.dump";
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << path;
  EXPECT_NE(path.find("QbIoKyr.Unit_uuu"), std::string::npos) << path;
  // (This host's file system takes no file name of 256 characters, so the
  // open itself fails here; the request is what the unit makes.)
  EXPECT_EQ(requests[0].op, qbstandin::FileOp::Open);
}

// Counted in cycles after the first request: the second request comes at 10 and is absorbed, the
// count is checked at 3010, and the third request comes at 4010, just past the hold-off. The last
// file is number 02, so the absorbed request used up no number.
TEST_F(DumpedUnit, RequestsDuringTheHoldOffAreAbsorbed) {
  Build(1, 2, 1, false);
  qbstandin::Harness harness(runtime, Config());
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  RequestDump();
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  ASSERT_EQ(DumpFiles().size(), 1u);
  RequestDump();  // absorbed: the hold-off runs 4000 cycles from the dump
  ASSERT_TRUE(harness.RunCycles(3000)) << harness.FailureText();
  EXPECT_EQ(DumpFiles().size(), 1u);
  ASSERT_TRUE(harness.RunCycles(1000)) << harness.FailureText();
  RequestDump();
  ASSERT_TRUE(harness.RunCycles(10)) << harness.FailureText();
  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "QbIoKyr.Kyr1.20240101-000001.02.dump");
}

TEST_F(DumpedUnit, TwoDumpsInTenThousandCyclesAllocateNothing) {
  Build(1, 4, 3, false);
  qbstandin::Harness harness(runtime, Config());
  ASSERT_TRUE(harness.RunCycles(kWindowCycles + 2)) << harness.FailureText();
  uint64_t allocations = 0;
  // Each round runs 5000 cycles, longer than the hold-off of 4000, so the second request is
  // accepted. The scope opens after the request and closes with the round, so start-up and the
  // parameter write are not counted, while snapshot and file writing are.
  for (int dump = 0; dump < 2; ++dump) {
    RequestDump();
    qbstandin::AllocationScope scope;
    ASSERT_TRUE(harness.RunCycles(5000)) << harness.FailureText();
    allocations += scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 2u);
  // The last 8 characters are enough to show that the second file is a second dump and not the
  // first one again.
  EXPECT_EQ(files[1].substr(files[1].size() - 8), ".02.dump");
}

}  // namespace
