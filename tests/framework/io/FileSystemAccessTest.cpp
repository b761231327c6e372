// Data files through FileSystemAccess and the stand-in's file system object,
// in a temporary target directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "framework/io/FileReader.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/MaskedStreamReader.h"
#include "framework/io/TargetDirectory.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using qbstandin::FileFault;
using qbstandin::FileOp;
using qbstandin::FileRequestRecord;
using qbtest::Pattern;
using qbtest::ReadHostFile;
using qbtest::WriteHostFile;

namespace {

// Data files by name: FileSystemAccess joins folder, name and extension to a runtime path, asks
// the runtime's file system object to open it and wraps the handle in a reader or writer. The
// files land in a temporary directory, where tests prepare and check them directly, while the
// recorded requests show what passed through the service.
class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.files.SetTargetDirectory(target.Path());
    std::filesystem::create_directories(Folder());
    access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr");
    access.SetExtension("bootdata");
    access.SetAlternativeExtension("bootdata-old");
  }

  // The host side of the runtime folder set in SetUp: the placeholder becomes the temporary
  // directory and backslashes become slashes. The two have to be changed together.
  std::string Folder() const { return target / "Config/QbIoKyr"; }
  std::string HostFile(const std::string& name) const { return Folder() + "/" + name; }

  std::vector<FileRequestRecord> Requests(FileOp op) const {
    std::vector<FileRequestRecord> out;
    for (const FileRequestRecord& r : runtime.files.Requests())
      if (r.op == op) out.push_back(r);
    return out;
  }
  // Gives the sizes asked for, not the bytes delivered, so the last read of a file still shows a
  // full buffer.
  std::vector<uint32_t> Sizes(FileOp op) const {
    std::vector<uint32_t> sizes;
    for (const FileRequestRecord& r : Requests(op)) sizes.push_back(r.size);
    return sizes;
  }

  qbtest::TempDirectory target;
  qbstandin::Runtime runtime;
  // Declared after the runtime because it keeps a pointer to its server. It is destroyed first,
  // while that server still exists.
  FileSystemAccess access{&runtime.server};
};

TEST_F(DataFiles, ReadingTriesTheExtensionThenTheAlternative) {
  WriteHostFile(HostFile("A.bootdata"), {1});
  WriteHostFile(HostFile("A.bootdata-old"), {2});
  WriteHostFile(HostFile("B.bootdata-old"), {3});

  SharedPtr<ByteStreamReader> a = access.OpenRead("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ReadU8(), 1);
  SharedPtr<ByteStreamReader> b = access.OpenRead("B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ReadU8(), 3);
  // After falling back, the current path names the file that was really opened, with the
  // alternative extension.
  EXPECT_STREQ(access.CurrentPath(), "%QB_TARGETPATH%\\Config\\QbIoKyr\\B.bootdata-old");
  EXPECT_FALSE(access.OpenRead("C"));

  std::vector<std::string> paths;
  for (const FileRequestRecord& r : Requests(FileOp::Open)) paths.push_back(r.path);
  // A takes a single open because its first extension exists; B and C take two. The alternative is
  // tried only after the main extension has failed.
  const std::vector<std::string> expected = {
      "%QB_TARGETPATH%\\Config\\QbIoKyr\\A.bootdata",
      "%QB_TARGETPATH%\\Config\\QbIoKyr\\B.bootdata",
      "%QB_TARGETPATH%\\Config\\QbIoKyr\\B.bootdata-old",
      "%QB_TARGETPATH%\\Config\\QbIoKyr\\C.bootdata",
      "%QB_TARGETPATH%\\Config\\QbIoKyr\\C.bootdata-old",
  };
  EXPECT_EQ(paths, expected);

  access.SetAlternativeExtension("");
  EXPECT_FALSE(access.OpenRead("B"));
}

TEST_F(DataFiles, WritingUsesOnlyTheExtension) {
  WriteHostFile(HostFile("T.bootdata-old"), {9, 9});
  SharedPtr<FileWriter> writer = access.OpenWrite("T");
  ASSERT_TRUE(writer);
  writer->WriteU32(0xF5149B74u);
  // The four bytes wait in the writer's buffer until this point, so the host file can be checked
  // only afterwards. They are stored low byte first: 0xF5149B74 becomes 74 9B 14 F5.
  writer.Release();  // closes the file
  EXPECT_EQ(ReadHostFile(HostFile("T.bootdata")), (std::vector<uint8_t>{0x74, 0x9B, 0x14, 0xF5}));
  EXPECT_EQ(ReadHostFile(HostFile("T.bootdata-old")), (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
}

TEST_F(DataFiles, ReadsInBlocksOfTheBuffer) {
  const std::vector<uint8_t> content = Pattern(40000);
  WriteHostFile(HostFile("Big.bootdata"), content);
  SharedPtr<ByteStreamReader> reader = access.OpenRead("Big");
  ASSERT_TRUE(reader);
  std::vector<uint8_t> back(content.size());
  size_t at = 0;
  // The chunks cross block borders on purpose of the sizes: 16384 starts at offset 3 and 20000 is
  // larger than the buffer. Together they cover 36388 bytes, and the loop below reads the other
  // 3612 singly.
  for (int32_t chunk : {3, 16384, 1, 20000}) {
    ASSERT_EQ(reader->Read(back.data() + at, chunk), chunk);
    at += size_t(chunk);
  }
  while (at < back.size()) back[at++] = reader->ReadU8();
  EXPECT_EQ(back, content);
  EXPECT_FALSE(reader->HasFailed());
  // Reaching the end exactly is no failure; only this read beyond it sets the flag.
  reader->ReadU8();
  EXPECT_TRUE(reader->HasFailed());
  for (uint32_t size : Sizes(FileOp::Read)) EXPECT_EQ(size, FileStreamBase::kBufferCapacity);
}

TEST_F(DataFiles, AShortFileEndsTheRead) {
  WriteHostFile(HostFile("Short.bootdata"), {1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12});
  SharedPtr<ByteStreamReader> reader = access.OpenRead("Short");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadU64(), 0x0807060504030201ull);
  // Only two bytes are left. They fill the low half and the rest stays zero, so the value looks
  // plausible and only HasFailed tells that the read was cut short.
  EXPECT_EQ(reader->ReadU32(), 0x1234u);
  EXPECT_TRUE(reader->HasFailed());
}

TEST_F(DataFiles, PeekAndSkipAcrossBlocks) {
  const std::vector<uint8_t> content = Pattern(40000, 7);
  WriteHostFile(HostFile("P.bootdata"), content);
  SharedPtr<ByteStreamReader> reader = access.OpenRead("P");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->Skip(16380));  // four bytes before the first block's end
  uint8_t peeked[12] = {}, read[12] = {};
  // Four bytes come from the first block and eight from the second. Peek must not move the
  // position, since the Read that follows has to return the same twelve bytes.
  ASSERT_EQ(reader->Peek(peeked, 12), 12);
  ASSERT_EQ(reader->Read(read, 12), 12);
  EXPECT_EQ(std::memcmp(peeked, content.data() + 16380, 12), 0);
  EXPECT_EQ(std::memcmp(read, content.data() + 16380, 12), 0);
  // The position is 16380 + 12 = 16392, so this skip stops at 39998 and leaves exactly two bytes.
  ASSERT_TRUE(reader->Skip(40000 - 16392 - 2));
  EXPECT_EQ(reader->ReadU16(), uint16_t(content[39998] | content[39999] << 8));
  EXPECT_FALSE(reader->HasFailed());
  // At the end Peek answers with a count of 0, whereas Skip returns false and the reader is marked
  // as failed.
  EXPECT_EQ(reader->Peek(peeked, 4), 0);
  EXPECT_FALSE(reader->Skip(1));
  EXPECT_TRUE(reader->HasFailed());
}

TEST_F(DataFiles, MaskedFile) {
  constexpr uint8_t kKey = 0x5C;
  std::vector<uint8_t> plain(64);
  StreamWriter w(plain.data(), uint32_t(plain.size()));
  w.WriteString("Table");
  w.WriteI32(0);
  w.WriteI32(5);
  w.WriteF64(0.25);
  w.WriteI16(-7);
  // Cuts the 64 byte scratch buffer to what was written. Otherwise the file would go on with zeros
  // and the last read below would not run past its end.
  plain.resize(size_t(w.GetPosition()));
  std::vector<uint8_t> masked = plain;
  // XOR with the same key undoes itself, so masking here and unmasking in the reader give back the
  // plain bytes. The whole file is masked, string framing included.
  for (uint8_t& b : masked) b ^= kKey;
  WriteHostFile(HostFile("QbIoKyr.99158292150F.bootdata"), masked);

  SharedPtr<ByteStreamReader> file = access.OpenRead("QbIoKyr.99158292150F");
  ASSERT_TRUE(file);
  MaskedStreamReader reader(file, kKey);
  EXPECT_STREQ(reader.ReadString(), "Table");
  EXPECT_EQ(reader.ReadI32(), 0);
  EXPECT_EQ(reader.ReadI32(), 5);
  EXPECT_EQ(reader.ReadF64(), 0.25);
  EXPECT_EQ(reader.ReadI16(), -7);
  EXPECT_FALSE(reader.HasFailed());
  reader.ReadI16();
  EXPECT_TRUE(reader.HasFailed());
}

TEST_F(DataFiles, WritesInBlocksOfTheBuffer) {
  const std::vector<uint8_t> content = Pattern(40000, 3);
  SharedPtr<FileWriter> writer = access.OpenWrite("W");
  ASSERT_TRUE(writer);
  writer->WriteRaw(content.data(), content.size());
  // The position counts bytes still in the buffer: 40000 were accepted, but only two blocks of
  // 16384 have reached the service. Close sends the remaining 40000 - 32768 = 7232.
  EXPECT_EQ(writer->GetPosition(), 40000);
  EXPECT_EQ(Sizes(FileOp::Write), (std::vector<uint32_t>{16384, 16384}));
  EXPECT_EQ(writer->Close(), QB_OK);
  EXPECT_EQ(Sizes(FileOp::Write), (std::vector<uint32_t>{16384, 16384, 7232}));
  EXPECT_TRUE(writer->IsComplete());
  EXPECT_EQ(ReadHostFile(HostFile("W.bootdata")), content);
}

TEST_F(DataFiles, WriteFaultsReachTheCaller) {
  struct Case {
    const char* what;
    FileFault fault;
    QbResult closeResult;
    uint64_t kept;  // bytes in the file afterwards
  };
  // Full blocks before the fault stay in the file, plus whatever a short write stored: 32768 + 5
  // for the last case but one. A refused close keeps all 40000 bytes, but the writer still does
  // not count as complete.
  const Case cases[] = {
      {"second write refused", {FileOp::Write, 2, QbDeviceError(0x21), -1}, QbDeviceError(0x21), 16384},
      {"first write short", {FileOp::Write, 1, QB_OK, 100}, QB_E_FAIL, 100},
      {"first write stores nothing", {FileOp::Write, 1, QB_OK, 0}, QB_E_FAIL, 0},
      {"last write short", {FileOp::Write, 3, QB_OK, 5}, QB_E_FAIL, 32768 + 5},
      {"close refused", {FileOp::Close, 1, QbDeviceError(0x22), -1}, QbDeviceError(0x22), 40000},
  };
  const std::vector<uint8_t> content = Pattern(40000, 5);
  for (const Case& c : cases) {
    runtime.files.ResetScript();
    runtime.files.ClearRecords();
    runtime.files.AddFault(c.fault);
    SharedPtr<FileWriter> writer = access.OpenWrite("F");
    ASSERT_TRUE(writer) << c.what;
    // The first call fills one block and leaves 3616 bytes in the buffer; the second completes
    // another block and leaves 7232 for Close. After a fault in the first block, the second call
    // must send nothing.
    writer->WriteRaw(content.data(), 20000);
    writer->WriteRaw(content.data() + 20000, 20000);
    EXPECT_EQ(writer->Close(), c.closeResult) << c.what;
    EXPECT_FALSE(writer->IsComplete()) << c.what;
    // The total counts what the caller handed over, even after a fault. TotalWritten and, after a
    // failed write, the position count only what was stored.
    EXPECT_EQ(writer->GetTotal(), 40000) << c.what;
    if (c.fault.op == FileOp::Write) {
      EXPECT_EQ(writer->TotalWritten(), c.kept) << c.what;
      EXPECT_EQ(uint64_t(uint32_t(writer->GetPosition())), c.kept) << c.what;
      // The failing write is the last one sent, so the number of write requests equals its
      // ordinal.
      EXPECT_EQ(Requests(FileOp::Write).size(), c.fault.nth) << c.what << ": nothing written after the fault";
    }
    writer.Release();
    const std::vector<uint8_t> file = ReadHostFile(HostFile("F.bootdata"));
    EXPECT_EQ(file.size(), c.kept) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.begin() + long(file.size())), file) << c.what;
  }
  EXPECT_EQ(runtime.files.OpenFiles(), 0u) << "a refused close is tried again when the writer goes";
}

// A file service that reports more bytes written than it was handed.
class OverclaimingFiles final : public IRuntimeFileAccess {
 public:
  // Takes the number, counted from 1, of the write that claims one byte more than it was given.
  // All others report the exact size.
  explicit OverclaimingFiles(uint32_t onWrite) : onWrite_(onWrite) {}
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult Open(const char*, uint32_t, uint32_t* handle) override {
    *handle = 1;
    return QB_OK;
  }
  QbResult Close(uint32_t) override { return QB_OK; }
  QbResult Read(uint32_t, void*, uint32_t, uint32_t* read) override {
    *read = 0;
    return QB_E_NOTIMPL;
  }
  QbResult Write(uint32_t, const void*, uint32_t size, uint32_t* written) override {
    *written = ++writes_ == onWrite_ ? size + 1 : size;
    return QB_OK;
  }
  uint32_t Writes() const { return writes_; }

 private:
  const uint32_t onWrite_;
  uint32_t writes_ = 0;
};

TEST(FileWriterTest, AServiceClaimingMoreThanItWasGivenFailsTheWrite) {
  struct Case {
    const char* what;
    uint32_t onWrite;  // the service's write that claims one byte too many
    uint64_t written;  // bytes counted as in the file afterwards
    uint32_t writes;   // service writes in all
  };
  // The excess is not counted. In the first case the service claims 16385 and 16384 are recorded,
  // with no further write. In the second, the third write of 7232 bytes claims 7233 and the total
  // stops at 40000.
  const Case cases[] = {
      {"a full buffer", 1, 16384, 1},
      {"the flush at close", 3, 40000, 3},
  };
  const std::vector<uint8_t> content = Pattern(40000, 9);
  for (const Case& c : cases) {
    // Declared before the writer so that it is still there when the writer is destroyed.
    OverclaimingFiles files(c.onWrite);
    FileWriter writer;
    writer.SetFileService(&files);
    ASSERT_TRUE(writer.Open("C:\\x.bin")) << c.what;
    writer.WriteRaw(content.data(), content.size());
    // WriteRaw gives no result that is checked here, so a fault in a full buffer surfaces only at
    // Close, which must report it even though the service accepts the close itself.
    EXPECT_EQ(writer.Close(), QB_E_FAIL) << c.what;
    EXPECT_FALSE(writer.IsComplete()) << c.what;
    EXPECT_EQ(writer.TotalWritten(), c.written) << c.what;
    EXPECT_EQ(files.Writes(), c.writes) << c.what << ": nothing written after the fault";
  }
}

TEST_F(DataFiles, StringsRoundTripThroughAFile) {
  const std::string longest(255, 'z');
  {
    // The writer lives in a block of its own: leaving it flushes and closes the file before the
    // reader opens it.
    SharedPtr<FileWriter> writer = access.OpenWrite("S");
    ASSERT_TRUE(writer);
    writer->WriteString(longest.c_str());
    // A string of 256 characters is left out as a whole, neither cut nor marked as an error, so
    // "end" follows directly after the longest one.
    writer->WriteString(std::string(256, 'y').c_str());  // skipped
    writer->WriteString("end");
  }
  SharedPtr<ByteStreamReader> reader = access.OpenRead("S");
  ASSERT_TRUE(reader);
  EXPECT_EQ(std::string(reader->ReadString()), longest);
  EXPECT_STREQ(reader->ReadString(), "end");
  EXPECT_FALSE(reader->HasFailed());
}

TEST_F(DataFiles, APathThatLeavesTheTargetDirectoryIsRefused) {
  qbtest::WriteHostFile(target / "secret.bootdata", {1});
  // The folder lies two levels below the target directory, so three steps up leave it and two,
  // further down, end at its root, where the file is.
  access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr\\..\\..\\..");
  access.SetAlternativeExtension("");
  EXPECT_FALSE(access.OpenRead("secret"));
  EXPECT_FALSE(access.OpenWrite("secret"));
  // The path was passed on and turned down by the file service: the refusal stands in the recorded
  // result of the open request.
  for (const FileRequestRecord& r : Requests(FileOp::Open)) EXPECT_EQ(r.result, QB_DEV_ACCESS) << r.path;
  access.SetFolder("%QB_TARGETPATH%\\Config\\QbIoKyr\\..\\..");
  EXPECT_TRUE(access.OpenRead("secret")) << "inside the target directory";
}

TEST_F(DataFiles, TheFileServiceIsHeldUntilReleasedAndTakenAgain) {
  WriteHostFile(HostFile("R.bootdata"), {4, 5});
  // The service is not taken on construction but by the first open.
  EXPECT_FALSE(access.HasFileService());
  SharedPtr<ByteStreamReader> reader = access.OpenRead("R");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(access.HasFileService());
  EXPECT_EQ(access.LastResult(), QB_OK);
  // Gives up the access object's reference and takes the file object to INIT, although the reader
  // still holds it. Readers and writers should therefore be done before this is called.
  access.ReleaseFileService();
  EXPECT_FALSE(access.HasFileService());
  // The reader keeps the object alive, but in INIT it serves no more reads.
  EXPECT_EQ(runtime.files.LiveObjects(), 1u);
  reader->ReadU8();
  EXPECT_TRUE(reader->HasFailed());
  reader.Release();
  EXPECT_EQ(runtime.files.LiveObjects(), 0u);
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);

  // The reader is a temporary and is gone after this line. The one live object is the new service,
  // held by the access object.
  ASSERT_TRUE(access.OpenRead("R"));
  EXPECT_EQ(runtime.files.LiveObjects(), 1u);
  uint32_t inits = 0;
  for (const qbstandin::FileObjectEvent& e : runtime.files.Events())
    if (e.isState && e.value == QB_STATE_INIT) ++inits;
  // Only the first service has been taken to INIT; the second is still in use.
  EXPECT_EQ(inits, 1u);
}

// A handle belongs to the service that opened it; a reader handed another
// service (here none) must not go on using it, even when the old service
// refused to close it.
TEST_F(DataFiles, AReaderHandedAnotherServiceDropsTheOldHandle) {
  WriteHostFile(HostFile("H.bootdata"), Pattern(100));
  void* creator = nullptr;
  ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, &creator), QB_OK);
  void* service = nullptr;
  // Created directly instead of through FileSystemAccess, so that the test holds the service
  // itself and can take it away from the reader.
  ASSERT_EQ(static_cast<IObjectCreator*>(creator)->Create(CLSID_RuntimeFileSystem, IID_IRuntimeFileAccess,
                                                         &service, 0, 0, nullptr, QB_STATE_SAFEOP, nullptr),
            QB_OK);
  static_cast<IObjectCreator*>(creator)->Release();
  auto* files = static_cast<IRuntimeFileAccess*>(service);
  {
    FileReader reader;
    reader.SetFileService(files);
    ASSERT_TRUE(reader.Open("%QB_TARGETPATH%\\Config\\QbIoKyr\\H.bootdata"));
    runtime.files.AddFault({FileOp::Close, 1, QB_E_FAIL, -1});
    // The change of service closes the old handle, and that close is refused by the fault above.
    // The reader must forget the handle all the same and read nothing more.
    reader.SetFileService(nullptr);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.ReadU8(), 0u);
    EXPECT_TRUE(reader.HasFailed());
  }
  // The test's own reference goes last, after the reader's block. No file may remain open then,
  // even though the reader's close was refused.
  files->Release();
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
}

TEST_F(DataFiles, AFailingReadEndsTheRead) {
  WriteHostFile(HostFile("E.bootdata"), Pattern(100));
  runtime.files.AddFault({FileOp::Read, 1, QbDeviceError(0x23), -1});
  SharedPtr<ByteStreamReader> reader = access.OpenRead("E");
  // The read fault does not show at opening, which still succeeds. It appears with the first
  // value, which is 0 together with the failure flag.
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadU32(), 0u);
  EXPECT_TRUE(reader->HasFailed());
}

TEST_F(DataFiles, ReadersAndWritersRaiseWhenMemoryRunsOut) {
  WriteHostFile(HostFile("M.bootdata"), {1});
  // Without this first open, the allocation that fails could be one made for the service instead
  // of one for the reader.
  access.OpenRead("M");  // takes the service first
  QbStandInFailAllocationsAfter(0);
  uint32_t code = 0;
  try {
    access.OpenRead("M");
  } catch (const RuntimeException& e) {
    code = e.code;
  }
  // Switched off before the check below, since gtest may allocate memory itself.
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(code, QB_EXC_OUTOFMEMORY);
}

TEST(FileSystemAccessWithoutServer, EveryOpenFails) {
  FileSystemAccess access(nullptr);
  access.SetFolder("%QB_TARGETPATH%");
  access.SetExtension("bootdata");
  EXPECT_FALSE(access.OpenRead("X"));
  EXPECT_FALSE(access.OpenWrite("X"));
  // Without a server there is no file service to ask, so every open gives an empty pointer and
  // this result instead of a crash.
  EXPECT_EQ(access.LastResult(), QB_DEV_NOIFACE);
  EXPECT_FALSE(access.HasFileService());
}

// --- target directory ------------------------------------------------------------------

class TargetDirectoryTest : public ::testing::Test {
 protected:
  // The registry belongs to no fixture object and so is shared across tests. It is cleared before
  // and after each one, so that no value leaks either way.
  void SetUp() override { QbStandInClearRegistry(); }
  void TearDown() override { QbStandInClearRegistry(); }
  // Writes below the key of version 3.1, which is found only once CurrentVersion names that
  // version.
  static void Set(const char* value, const char* data) {
    QbStandInSetRegistryValue("SOFTWARE\\Vantorel\\Quorbel3\\3.1", value, data);
  }
};

TEST_F(TargetDirectoryTest, FromTheRegistry) {
  char buffer[260];
  uint32_t size = sizeof buffer;
  EXPECT_FALSE(GetTargetDirectory(buffer, &size)) << "no version";

  QbStandInSetRegistryValue("SOFTWARE\\Vantorel\\Quorbel3", "CurrentVersion", "3.1");
  EXPECT_FALSE(GetTargetDirectory(buffer, &size)) << "no value";

  Set("InstallDir", "C:\\Quorbel\\3.1\\");
  size = sizeof buffer;
  ASSERT_TRUE(GetTargetDirectory(buffer, &size));
  EXPECT_STREQ(buffer, "C:\\Quorbel\\3.1\\Target\\");
  // On success the size includes the terminating null.
  EXPECT_EQ(size, std::strlen(buffer) + 1);

  // This value wins over InstallDir, which is still set, and is used as it stands with nothing
  // appended.
  Set("TargetDir", "D:\\Boot\\");
  size = sizeof buffer;
  ASSERT_TRUE(GetTargetDirectory(buffer, &size));
  EXPECT_STREQ(buffer, "D:\\Boot\\");

  char small[6];
  // The size is both input and output: capacity going in, length coming out. It has to be set
  // again before each call that relies on the capacity.
  size = sizeof small;
  EXPECT_FALSE(GetTargetDirectory(small, &size)) << "a cut-off folder is no folder";
  EXPECT_EQ(size, 9u);
  EXPECT_STREQ(small, "");

  size = 0;
  EXPECT_FALSE(GetTargetDirectory(buffer, &size));
  size = sizeof buffer;
  EXPECT_FALSE(GetTargetDirectory(nullptr, &size));
}

}  // namespace
