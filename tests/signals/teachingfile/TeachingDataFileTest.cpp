// The teaching data file on the stand-in's file services over a temporary
// target directory: saving, loading, the file name, failed writes and
// consecutive start-ups.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TeachingFileSupport.h"
#include "common/VtableSlot.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/IoTestSupport.h"
#include "server/Runtime.h"

namespace teachingtest {
namespace {

using qbstandin::FileFault;
using qbstandin::FileOp;

// Runs Save, Load and Apply on real host files below a temporary directory. SetUp prepares the
// folder, the extensions and file number 7, from which this name is formed; a test then adds
// modules, binds the file object with Init and saves or loads, both of which refuse to work before
// Init. Saved bytes are compared with an image built by hand, and write and open faults are
// scripted in the file services. StartUp runs bind, load and apply in a row, to show that nothing
// is carried from one run into the next.
constexpr const char* kName = "QbIoKyr.TeachingData.7";

class TeachingFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.files.SetTargetDirectory(target.Path());
    std::filesystem::create_directories(Folder());
    // The same directory as Folder, written as a path on the target: the file services replace the
    // placeholder with the temporary directory set above.
    access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr");
    access.SetExtension("bootdata");
    access.SetAlternativeExtension("bootdata-old");
    system.config.TeachingFileNumber = 7;
  }

  std::string Folder() const { return target / "Config/QbIoKyr"; }
  std::string HostFile() const { return Folder() + "/" + kName + ".bootdata"; }
  QbResult Init() { return file.Init(&system.registry, &access, &system.logger); }

  // Three taught encoder modules and an untaught one; the second has a vtn
  // that is not valid, the third the identity tag of type 5.
  void AddEncoderModules() {
    TeachingModule& a = system.Add(0x03020010, 2, "Axis A1", 64);
    a.vtn = Vtn("K7X2M9Q4");
    a.drive = {2, 0x1A2B0000, 0x00120000, 1001};
    a.encoder = {2, 0x3C4D0000, 0x00130000, 2001};
    a.driveName = "Term D1";
    a.encoderName = "Term E1";
    a.Teach(1);
    TeachingModule& b = system.Add(0x03020011, 3, "Axis A2", 64);
    b.vtn = Vtn("ab-12345");
    b.Teach(2);
    TeachingModule& c = system.Add(0x03020012, 5, "Axis A3", 64);
    c.vtn = Vtn("P0P1P2P3");
    c.tag = 2;
    c.Teach(3);
    system.Add(0x03020013, 2, "Axis A4", 64);
  }

  // The order of these members matters because they are destroyed in reverse. The file object goes
  // first, while the registry, access and logger it was bound to still exist; access goes before
  // the runtime whose server it points to, and the directory goes last.
  qbtest::TempDirectory target;
  qbstandin::Runtime runtime;
  FileSystemAccess access{&runtime.server};
  TeachingSystem system;
  TeachingDataFile file;
};

TEST_F(TeachingFileOnDisk, SavesEveryModuleByteForByte) {
  AddEncoderModules();
  ASSERT_EQ(Init(), QB_OK);
  ASSERT_EQ(file.Save(), QB_OK);
  // One message for the whole file, not one per module.
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{13});
  EXPECT_EQ(system.logger.Reports()[0].texts, std::vector<std::string>{kName});
  EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Info);

  FileBytes expected;
  // The header takes 32 bytes and ends with the number of records, here 4.
  expected.U32(0xF5149B74).U32(2).U32(0).U64(0).U64(0).U32(4);
  // The first record field by field: size field 64 + 20.
  expected.U32(0x03020010).U32(2).Text("Axis A1");
  expected.U32(2).U32(0x1A2B0000).U32(0x00120000).U32(1001).Text("Term D1");
  expected.U32(2).U32(0x3C4D0000).U32(0x00130000).U32(2001).Text("Term E1");
  // The 20 bytes counted besides the data are the vtn (8), the tag (8) and the data size (4).
  expected.U32(2).U32(84).U64(Vtn("K7X2M9Q4")).U64(1).U32(64).Raw(Pattern(64, 1));
  // Checks the hand-made image itself before it serves as a measure. Each name of seven characters
  // takes 8 bytes.
  ASSERT_EQ(expected.Size(), 32u + 4 + 4 + 8 + 16 + 8 + 16 + 8 + 4 + 4 + 8 + 8 + 4 + 64);
  // The remaining records may come from the helpers, since the first one has fixed the layout
  // without them.
  RecordFields b = FieldsOf(system.At(1));
  ASSERT_EQ(b.vtn, 0u);  // not a valid vtn: saved as none
  AppendRecord(expected, b);
  AppendRecord(expected, FieldsOf(system.At(2)));
  RecordFields d = FieldsOf(system.At(3));
  ASSERT_TRUE(d.data.empty());  // untaught: data size 0, size field 20
  AppendRecord(expected, d);

  EXPECT_EQ(qbtest::ReadHostFile(HostFile()), expected.Bytes());
}

TEST_F(TeachingFileOnDisk, ASavedFileReadsBack) {
  AddEncoderModules();
  ASSERT_EQ(Init(), QB_OK);
  ASSERT_EQ(file.Save(), QB_OK);
  system.logger.Clear();

  ASSERT_EQ(file.Load(), QB_OK);
  EXPECT_TRUE(system.logger.Ids().empty());
  EXPECT_TRUE(file.IsLoaded());
  EXPECT_TRUE(file.IsLoadedComplete());
  const SdkVector<TeachingRecord>& records = file.Content().records;
  ASSERT_EQ(records.Size(), 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    TeachingModule& m = system.At(i);
    const TeachingRecord& r = records[i];
    EXPECT_EQ(r.kind, 2u);
    EXPECT_EQ(r.objectId, m.objectId);
    EXPECT_EQ(r.typeCode, m.typeCode);
    EXPECT_EQ(r.moduleName, m.name);
    EXPECT_EQ(r.driveName, m.driveName);
    EXPECT_EQ(r.encoderName, m.encoderName);
    EXPECT_EQ(r.driveIdentity.productCode, m.drive.productCode);
    EXPECT_EQ(r.encoderIdentity.serial, m.encoder.serial);
    EXPECT_EQ(r.identityTag, m.tag);
    EXPECT_EQ(r.dataSize, m.taught ? 64u : 0u);
    if (m.taught) {
      EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.dataSize), m.data);
    }
  }
  EXPECT_EQ(records[0].vtn, Vtn("K7X2M9Q4"));
  // The invalid vtn was saved as zero, so Apply has to find this module by its object id below.
  EXPECT_EQ(records[1].vtn, 0u);

  // Applied by identity, every module gets its own data back and the
  // untaught one stays as it is.
  for (auto& m : system.modules) m->data.assign(64, 0);
  ASSERT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(system.At(0).data, Pattern(64, 1));
  EXPECT_EQ(system.At(1).data, Pattern(64, 2));
  EXPECT_EQ(system.At(2).data, Pattern(64, 3));
  EXPECT_EQ(system.At(3).accepted, 0u);
  EXPECT_FALSE(system.At(3).taught);
  // The untaught module counts as matched although its record brought no data, so it is not warned
  // of.
  EXPECT_EQ(file.WarningCount(), 0u);
  EXPECT_EQ(file.ErrorCount(), 0u);
}

TEST_F(TeachingFileOnDisk, NamesTooLongForTheFormatAreCut) {
  // The limit is 255 characters: 300 and 256 are over it, and the 255 of the encoder name just
  // fit.
  TeachingModule& m = system.Add(0x03020020, 2, std::string(300, 'n'), 64);
  m.driveName = std::string(256, 'd');
  m.encoderName = std::string(255, 'e');
  m.Teach(4);
  ASSERT_EQ(Init(), QB_OK);
  ASSERT_EQ(file.Save(), QB_OK);
  ASSERT_EQ(file.Load(), QB_OK);
  ASSERT_TRUE(file.IsLoadedComplete());
  const TeachingRecord& r = file.Content().records[0];
  EXPECT_EQ(std::string(r.moduleName), std::string(255, 'n'));
  EXPECT_EQ(std::string(r.driveName), std::string(255, 'd'));
  EXPECT_EQ(std::string(r.encoderName), std::string(255, 'e'));
  // The data stands behind the names, so it reads back right only if the stored lengths agree with
  // the shortened texts.
  EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.dataSize), Pattern(64, 4));
}

struct SaveFault {
  const char* what;
  FileFault fault;
};

TEST_F(TeachingFileOnDisk, ASaveThatDoesNotReachTheFileWholeFails) {
  AddEncoderModules();
  ASSERT_EQ(Init(), QB_OK);
  // The short write is the hard case: the call itself returns QB_OK although only 10 bytes are
  // written, so Save cannot go by the result code alone.
  const SaveFault faults[] = {
      {"short write", {FileOp::Write, 1, QB_OK, 10}},
      {"refused write", {FileOp::Write, 1, QB_E_FAIL, -1}},
      {"refused open", {FileOp::Open, 1, QB_E_FAIL, -1}},
  };
  for (const SaveFault& f : faults) {
    SCOPED_TRACE(f.what);
    // Each case starts with a reset script and an empty log, so that nothing from the case before
    // can account for the outcome.
    runtime.files.ResetScript();
    runtime.files.AddFault(f.fault);
    system.logger.Clear();
    EXPECT_EQ(file.Save(), QB_DEV_ERROR);
    ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{9009});
    EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Error);
    EXPECT_EQ(system.logger.Reports()[0].texts, std::vector<std::string>{kName});
  }
  // The modules keep their data.
  EXPECT_TRUE(system.At(0).taught);
  EXPECT_EQ(system.At(0).data, Pattern(64, 1));
}

TEST_F(TeachingFileOnDisk, AMissingFileIsReportedAndNothingIsLoaded) {
  AddEncoderModules();
  ASSERT_EQ(Init(), QB_OK);
  EXPECT_EQ(file.Load(), QB_DEV_ERROR);
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{5003});
  // The log has only a warning, although Load returns an error to its caller.
  EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Warning);
  EXPECT_EQ(system.logger.Reports()[0].texts, std::vector<std::string>{kName});
  EXPECT_FALSE(file.IsLoaded());
  EXPECT_FALSE(file.IsLoadedComplete());
  EXPECT_EQ(file.Apply(), QB_DEV_INVALIDSTATE);
}

TEST_F(TeachingFileOnDisk, TheFileNameIsFormattedOnceFromTheFileNumber) {
  EXPECT_STREQ(file.GetFileName(), "");  // not bound yet
  ASSERT_EQ(Init(), QB_OK);
  EXPECT_STREQ(file.GetFileName(), kName);
  // The largest 32-bit number, set after the name was formed. The bound object keeps its old name,
  // while a new one below takes the number with all ten digits.
  system.config.TeachingFileNumber = 4294967295u;
  EXPECT_STREQ(file.GetFileName(), kName);
  // Nothing was saved, so the load fails; only the path of its first request matters here.
  file.Load();
  const std::vector<qbstandin::FileRequestRecord> requests = runtime.files.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].op, FileOp::Open);
  EXPECT_EQ(requests[0].path, "%QB_TARGETPATH%\\Config\\QbIoKyr\\QbIoKyr.TeachingData.7.bootdata");

  TeachingDataFile other;
  ASSERT_EQ(other.Init(&system.registry, &access, &system.logger), QB_OK);
  EXPECT_STREQ(other.GetFileName(), "QbIoKyr.TeachingData.4294967295");
}

TEST_F(TeachingFileOnDisk, InitLoadAndSaveNeedTheirBindings) {
  EXPECT_EQ(file.Load(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(file.Save(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(file.Init(nullptr, &access, &system.logger), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(file.Init(&system.registry, nullptr, &system.logger), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(file.Init(&system.registry, &access, nullptr), QB_DEV_INVALIDSTATE);
  // Two of the three arguments were valid in each call, yet none may be kept: a refused Init
  // leaves the object wholly unbound.
  EXPECT_EQ(file.Registry(), nullptr);
  EXPECT_EQ(file.GetFileAccess(), nullptr);
  EXPECT_EQ(file.GetLogger(), nullptr);
  // The refused Load and Save must return before they reach the file services.
  EXPECT_TRUE(runtime.files.Requests().empty());

  ASSERT_EQ(Init(), QB_OK);
  EXPECT_EQ(file.GetFileAccess(), &access);
  EXPECT_EQ(file.GetLogger(), &system.logger);
  ASSERT_EQ(file.Save(), QB_OK);
  ASSERT_EQ(file.Load(), QB_OK);
  ASSERT_TRUE(file.IsLoaded());
  // With teaching switched off nothing is read, and what was loaded goes.
  system.config.TeachingEnabled = 0;
  EXPECT_EQ(file.Load(), QB_DEV_INVALIDSTATE);
  EXPECT_FALSE(file.IsLoaded());
  EXPECT_EQ(file.Content().records.Size(), 0u);
}

// One start-up: bind, load and apply, as the processing unit and the
// teaching procedure do in order.
QbResult StartUp(TeachingDataFile& file, TeachingSystem& system, FileSystemAccess& access) {
  // EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(file.Init(&system.registry, &access, &system.logger), QB_OK);
  // The result can be left aside: after a failed Load nothing is loaded, and Apply returns
  // QB_DEV_INVALIDSTATE.
  file.Load();
  return file.Apply();
}

TEST_F(TeachingFileOnDisk, EachStartUpAppliesTheFileOnce) {
  AddEncoderModules();
  // The fourth module needs data too, because an empty record is not handed over and its accepted
  // count would stay at 0.
  system.At(3).Teach(9);
  ASSERT_EQ(Init(), QB_OK);
  ASSERT_EQ(file.Save(), QB_OK);

  for (uint32_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    system.logger.Clear();
    ASSERT_EQ(StartUp(file, system, access), QB_OK);
    // If Load added to the old records, the second run would apply eight and the count would read
    // 3 instead of 2.
    for (auto& m : system.modules) EXPECT_EQ(m->accepted, run);
    EXPECT_EQ(file.Content().records.Size(), 4u);
    EXPECT_EQ(file.WarningCount(), 0u);
    EXPECT_EQ(file.ErrorCount(), 0u);
    EXPECT_TRUE(system.logger.Ids().empty());
  }

  // By order, a second start-up does not see twice the records either.
  system.config.TeachingAssignmentMode = 1;
  ASSERT_EQ(StartUp(file, system, access), QB_OK);
  // Eight records against four modules would be a count mismatch, which is an error and applies
  // nothing.
  EXPECT_EQ(file.ErrorCount(), 0u);
  for (auto& m : system.modules) EXPECT_EQ(m->accepted, 3u);
}

TEST_F(TeachingFileOnDisk, AStartUpCountsOnlyItsOwnWarningsAndFile) {
  AddEncoderModules();
  // A file with one record for a module that is not there.
  RecordFields stranger;
  stranger.vtn = Vtn("QQ11WW22");
  stranger.data = Pattern(64, 5);
  FileBytes withStranger;
  withStranger.Header(1);
  AppendRecord(withStranger, stranger);
  qbtest::WriteHostFile(HostFile(), withStranger.Bytes());
  ASSERT_EQ(StartUp(file, system, access), QB_OK);
  EXPECT_EQ(file.WarningCount(), 1u + 4u);  // 5042, then 5048 or 5049 for each module

  // The next start-up finds a good file.
  ASSERT_EQ(file.Save(), QB_OK);
  ASSERT_EQ(StartUp(file, system, access), QB_OK);
  // A total carried over from the run before would still show its 5 warnings.
  EXPECT_EQ(file.WarningCount(), 0u);

  // And the one after that none: nothing of the earlier file remains.
  std::filesystem::remove(HostFile());
  // Load has to empty the object even though it finds no file, or Apply would hand out the records
  // of the run before.
  EXPECT_EQ(StartUp(file, system, access), QB_DEV_INVALIDSTATE);
  EXPECT_FALSE(file.IsLoaded());
  // The missing file is logged as a warning by Load but does not enter this count.
  EXPECT_EQ(file.WarningCount(), 0u);
}

// Callers reach a virtual function by its position in the table, so inserting or moving one would
// send code built against the old order to the wrong function. The list fixes all positions from 0
// to 15.
TEST(TeachingDataFileInterface, OperationsInTheFileObjectsOrder) {
  static_assert(testslots::PlainInterfaces<TeachingDataFileInterface>);
  testslots::ExpectSlots({
      SLOT(TeachingDataFileInterface, Destroy, 0),
      SLOT(TeachingDataFileInterface, GetFileName, 1),
      SLOT(TeachingDataFileInterface, GetFileAccess, 2),
      SLOT(TeachingDataFileInterface, FileDigest, 3),
      SLOT(TeachingDataFileInterface, ComputedDigest, 4),
      SLOT(TeachingDataFileInterface, ErrorCount, 5),
      SLOT(TeachingDataFileInterface, WarningCount, 6),
      SLOT(TeachingDataFileInterface, GetLogger, 7),
      SLOT(TeachingDataFileInterface, IsLoadedComplete, 8),
      SLOT(TeachingDataFileInterface, IsLoaded, 9),
      SLOT(TeachingDataFileInterface, Load, 10),
      SLOT(TeachingDataFileInterface, Init, 11),
      SLOT(TeachingDataFileInterface, Apply, 12),
      SLOT(TeachingDataFileInterface, Save, 13),
      SLOT(TeachingDataFileInterface, ComputeDigest, 14),
      SLOT(TeachingDataFileInterface, VerifyDigest, 15),
  });
}

}  // namespace
}  // namespace teachingtest
