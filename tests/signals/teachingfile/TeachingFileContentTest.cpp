// Reading teaching files: what a good file gives, and what every kind of
// bad or cut file leaves behind (message, loaded flag, records).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TeachingFileSupport.h"
#include "framework/io/MemoryReader.h"
#include "signals/TeachingFileFormat.h"

namespace teachingtest {
namespace {

// Reads teaching files built byte by byte in memory and checks the records, the flags and the
// messages that result. ReadBytes runs one read with a logger of its own and returns a summary;
// passing in the content lets a test look at the records or read into the same object twice. Good
// files cover the three record kinds, and the table of bad files and the cut test cover the
// refusals. A refused file leaves the records before the fault in place but is neither loaded nor
// complete.
constexpr uint32_t kCorrupted = 9007;
constexpr uint32_t kVersion = 9023;

struct ReadResult {
  bool loaded;
  bool complete;
  size_t records;
  std::vector<uint32_t> ids;
};

// The logger is new for each call, so the ids are those of this read alone, while the content
// keeps whatever state the caller's earlier reads left in it.
ReadResult ReadBytes(TeachingFileContent& content, const std::vector<uint8_t>& bytes) {
  RecordingLogger logger;
  MemoryReader reader(bytes.data(), uint32_t(bytes.size()));
  content.Read(reader, "QbIoKyr.TeachingData.3", &logger);
  return {content.loaded, content.IsComplete(), size_t(content.records.Size()), logger.Ids()};
}

ReadResult ReadBytes(const std::vector<uint8_t>& bytes) {
  TeachingFileContent content;
  return ReadBytes(content, bytes);
}

// The VTN and the tag are set whatever the kind, but AppendRecord writes the VTN only for kinds 1
// and 2 and the tag only for kind 2. A test that changes the kind therefore also changes which of
// them reach the file.
RecordFields Encoder(uint32_t id, uint8_t seed) {
  RecordFields r;
  r.objectId = id;
  r.name = "Module " + std::to_string(id);
  r.vtn = Vtn("AB12CD34");
  r.data = Pattern(64, seed);
  return r;
}

TEST(TeachingFileContent, ReadsEveryFieldOfTheThreeKinds) {
  RecordFields plain = Encoder(0x03020001, 1);
  plain.kind = 0;
  RecordFields withVtn = Encoder(0x03020002, 2);
  withVtn.kind = 1;
  withVtn.vtn = Vtn("ZZ99yy00");
  RecordFields full = Encoder(0x03020003, 3);
  // 259 is 0x103, more than one byte holds; a reader that kept the low byte alone would give 3.
  full.typeCode = 259;
  full.tag = 2;
  full.data = Pattern(368, 9);
  full.drive = {1, 2, 3, 4};
  full.encoder = {5, 6, 7, 8};
  full.driveName = "D";
  // An empty text is a single length byte of 0 in the file, and must come back as an empty string.
  full.encoderName = "";
  FileBytes file;
  file.Header(3);
  AppendRecord(file, plain);
  AppendRecord(file, withVtn);
  AppendRecord(file, full);

  TeachingFileContent content;
  const ReadResult r = ReadBytes(content, file.Bytes());
  ASSERT_TRUE(r.loaded);
  EXPECT_TRUE(r.ids.empty());
  EXPECT_FALSE(r.complete);  // kinds 0 and 1 are not complete
  ASSERT_EQ(r.records, 3u);
  EXPECT_EQ(content.header.recordCount, 3u);
  EXPECT_EQ(content.header.version, 2u);

  const TeachingRecord& a = content.records[0];
  EXPECT_EQ(a.kind, 0u);
  EXPECT_EQ(a.vtn, 0u);  // kind 0 carries none
  EXPECT_EQ(a.objectId, 0x03020001u);
  EXPECT_STREQ(a.moduleName, "Module 50462721");
  EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.dataSize), plain.data);

  const TeachingRecord& b = content.records[1];
  EXPECT_EQ(b.kind, 1u);
  EXPECT_EQ(b.vtn, Vtn("ZZ99yy00"));
  // The fields hold tag 1, but kind 1 has no place for it in the file, so the record reads as 0.
  EXPECT_EQ(b.identityTag, 0u);

  const TeachingRecord& c = content.records[2];
  EXPECT_EQ(c.kind, 2u);
  EXPECT_EQ(c.typeCode, 259u);
  EXPECT_EQ(c.vtn, Vtn("AB12CD34"));
  EXPECT_EQ(c.identityTag, 2u);
  EXPECT_EQ(c.driveIdentity.serial, 4u);
  EXPECT_EQ(c.encoderIdentity.vendor, 5u);
  EXPECT_STREQ(c.driveName, "D");
  EXPECT_STREQ(c.encoderName, "");
  EXPECT_STREQ(c.moduleName, "Module 50462723");
  EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + c.dataSize), full.data);
}

// Completeness asks that no record is of a lesser kind, so a file with no records at all meets it
// too.
TEST(TeachingFileContent, AFileOfKindTwoRecordsOrOfNoneIsComplete) {
  FileBytes empty;
  empty.Header(0);
  const ReadResult none = ReadBytes(empty.Bytes());
  EXPECT_TRUE(none.loaded);
  EXPECT_TRUE(none.complete);
  EXPECT_EQ(none.records, 0u);

  FileBytes two;
  two.Header(2);
  AppendRecord(two, Encoder(1, 1));
  RecordFields untaught = Encoder(2, 2);
  untaught.data.clear();  // data size 0, size field 20
  AppendRecord(two, untaught);
  TeachingFileContent content;
  const ReadResult r = ReadBytes(content, two.Bytes());
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.records, 2u);
  EXPECT_EQ(content.records[1].dataSize, 0u);
  // A record without data has a null pointer, so code using the record has to go by the size
  // first.
  EXPECT_EQ(content.records[1].data, nullptr);
}

// The dash makes the fifth character invalid. The file still loads; only the VTN of that record is
// dropped to 0.
TEST(TeachingFileContent, AVtnThatIsNotValidIsReadAsNone) {
  RecordFields r = Encoder(1, 1);
  r.vtn = Vtn("AB12-D34");
  FileBytes file;
  file.Header(1);
  AppendRecord(file, r);
  TeachingFileContent content;
  ASSERT_TRUE(ReadBytes(content, file.Bytes()).loaded);
  EXPECT_EQ(content.records[0].vtn, 0u);
  EXPECT_FALSE(content.records[0].HasValidVtn());
}

// The expected count is that of the whole records lying before the fault, also when good records
// follow it.
struct BadFile {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t message;
  size_t recordsKept;
};

std::vector<BadFile> BadFiles() {
  std::vector<BadFile> cases;
  auto withRecords = [](uint32_t count, std::vector<RecordFields> records) {
    FileBytes file;
    file.Header(count);
    for (const RecordFields& r : records) AppendRecord(file, r);
    return file.Bytes();
  };
  {
    FileBytes file;
    // The record behind the header is good, so the changed magic alone must cause the refusal.
    file.Header(1, 2, 0xF5149B74 ^ 0x00010000);
    AppendRecord(file, Encoder(1, 1));
    cases.push_back({"magic with one bit changed", file.Bytes(), kCorrupted, 0});
  }
  {
    FileBytes file;
    // Header writes just 12 bytes for a version other than 2. The version must be judged before
    // the rest of the header is read, or this would be reported as a cut file.
    file.Header(0, 1);
    cases.push_back({"version 1", file.Bytes(), kVersion, 0});
  }
  {
    FileBytes file;
    // Here the 20 bytes that follow in a version 2 header are added by hand, so the version is
    // refused even when nothing is missing.
    file.Header(0, 3).U64(0).U64(0).U32(0);
    cases.push_back({"version 3", file.Bytes(), kVersion, 0});
  }
  {
    RecordFields big = Encoder(2, 2);
    big.data = Pattern(4096, 3);
    // The third record is good but lies behind the fault, so only the first one is kept.
    cases.push_back({"data of 4096 bytes", withRecords(3, {Encoder(1, 1), big, Encoder(3, 3)}), kCorrupted, 1});
  }
  {
    RecordFields big = Encoder(2, 2);
    big.data = Pattern(4095, 3);
    // The counterpart to 4096: this size is taken, and the read fails only because the header
    // promises a third record that is not there. Together the two cases pin the limit.
    cases.push_back({"data of 4095 bytes, count one short", withRecords(3, {Encoder(1, 1), big}), kCorrupted, 2});
  }
  {
    RecordFields unknown = Encoder(2, 2);
    unknown.kind = 3;
    cases.push_back({"kind 3", withRecords(2, {Encoder(1, 1), unknown}), kCorrupted, 1});
  }
  {
    RecordFields wrong = Encoder(1, 1);
    wrong.kind = 1;
    // Kind 1 calls for 64 + 12 = 76; the 84 written here would be right for kind 2. The next case
    // swaps the two.
    wrong.sizeField = 64 + 20;
    cases.push_back({"kind 1 with the size field of kind 2", withRecords(1, {wrong}), kCorrupted, 0});
  }
  {
    RecordFields wrong = Encoder(1, 1);
    wrong.sizeField = 64 + 12;
    cases.push_back({"kind 2 with the size field of kind 1", withRecords(1, {wrong}), kCorrupted, 0});
  }
  {
    RecordFields wrap = Encoder(1, 1);
    wrap.data.clear();
    // 4294967295 + 20 = 4294967315, which leaves 19 in 32 bits. The two fields thus agree with
    // each other, and comparing them alone would not refuse the record.
    wrap.dataSize = 0xFFFFFFFF;
    wrap.sizeField = 19;  // dataSize + 20 wrapped to 32 bits
    cases.push_back({"a data size whose size field wraps", withRecords(1, {wrap}), kCorrupted, 0});
  }
  // The count cannot be believed before the records are read. Both records are kept, and the
  // capacity check in the test below shows that the reservation does not follow the header.
  cases.push_back({"record count 0xFFFFFFFF", withRecords(0xFFFFFFFF, {Encoder(1, 1), Encoder(2, 2)}),
                   kCorrupted, 2});
  {
    RecordFields shortData = Encoder(1, 1);
    // The size field follows as 65 + 20 = 85, so the fields are consistent and the fault shows
    // only when the data runs out.
    shortData.dataSize = 65;  // one byte more than the file holds
    cases.push_back({"data ending early", withRecords(1, {shortData}), kCorrupted, 0});
  }
  return cases;
}

TEST(TeachingFileContent, BadFilesAreNotLoadedAndKeepTheRecordsBeforeTheFault) {
  for (const BadFile& c : BadFiles()) {
    SCOPED_TRACE(c.what);
    TeachingFileContent content;
    const ReadResult r = ReadBytes(content, c.bytes);
    EXPECT_FALSE(r.loaded);
    EXPECT_FALSE(r.complete);
    // Exactly one message per bad file: a fault must not set off further reports.
    EXPECT_EQ(r.ids, std::vector<uint32_t>{c.message});
    EXPECT_EQ(r.records, c.recordsKept);
    EXPECT_LE(content.records.Capacity(), TeachingFileContent::kReserveLimit);
  }
}

TEST(TeachingFileContent, MessagesNameTheFile) {
  FileBytes file;
  file.Header(0, 1);
  RecordingLogger logger;
  TeachingFileContent content;
  MemoryReader reader(file.Bytes().data(), uint32_t(file.Size()));
  content.Read(reader, "QbIoKyr.TeachingData.3", &logger);
  // The name given to Read must come back as the only text of the error, since that is how an
  // operator tells the files apart.
  ASSERT_EQ(logger.Reports().size(), 1u);
  EXPECT_EQ(logger.Reports()[0].kind, MessageKind::Error);
  EXPECT_EQ(logger.Reports()[0].texts, std::vector<std::string>{"QbIoKyr.TeachingData.3"});
}

// Every proper prefix of a good file, whatever field it cuts, is corrupt:
// 9007, not loaded, and exactly the records that lie whole inside the
// prefix are kept.
TEST(TeachingFileContent, AFileCutAnywhereIsCorrupt) {
  FileBytes file;
  file.Header(3);
  // With a 32-byte header and records of 172, 164 and 152 bytes the ends are 204, 368 and 520. A
  // cut at 367 keeps one record, a cut at 368 two.
  std::vector<size_t> recordEnds;
  RecordFields second = Encoder(2, 2);
  second.kind = 1;
  RecordFields third = Encoder(3, 3);
  third.kind = 0;
  for (const RecordFields& r : {Encoder(1, 1), second, third}) {
    AppendRecord(file, r);
    recordEnds.push_back(file.Size());
  }
  const std::vector<uint8_t>& whole = file.Bytes();
  // The uncut file has to load, or the failures below would prove nothing about the cut.
  ASSERT_TRUE(ReadBytes(whole).loaded);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + cut);
    const ReadResult r = ReadBytes(prefix);
    size_t whole_records = 0;
    for (size_t end : recordEnds) whole_records += end <= cut ? 1 : 0;
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.ids, std::vector<uint32_t>{kCorrupted});
    EXPECT_EQ(r.records, whole_records);
  }
}

TEST(TeachingFileContent, ASecondReadReplacesTheFirst) {
  FileBytes first;
  first.Header(2);
  AppendRecord(first, Encoder(1, 1));
  AppendRecord(first, Encoder(2, 2));
  FileBytes second;
  second.Header(1);
  AppendRecord(second, Encoder(7, 7));

  TeachingFileContent content;
  ASSERT_EQ(ReadBytes(content, first.Bytes()).records, 2u);
  const ReadResult r = ReadBytes(content, second.Bytes());
  EXPECT_TRUE(r.loaded);
  ASSERT_EQ(r.records, 1u);
  EXPECT_EQ(content.records[0].objectId, 7u);
  EXPECT_EQ(content.arena.ChunkCount(), 1u);

  FileBytes bad;
  bad.Header(0, 1);
  // A refused version also clears the record of the read before; old records must not survive
  // under a new file.
  EXPECT_EQ(ReadBytes(content, bad.Bytes()).records, 0u);
  EXPECT_FALSE(content.loaded);
}

TEST(TeachingFileContent, RecordDataSharesChunksOfTheArena) {
  FileBytes file;
  const uint32_t count = 100;
  file.Header(count);
  for (uint32_t i = 0; i < count; ++i) AppendRecord(file, Encoder(i + 1, uint8_t(i)));
  TeachingFileContent content;
  ASSERT_TRUE(ReadBytes(content, file.Bytes()).loaded);
  EXPECT_EQ(content.arena.ChunkSize(), 24576u);
  // 100 records of 64 data bytes and three short texts fit one chunk a
  // few dozen records at a time, not one allocation per record.
  EXPECT_LE(content.arena.ChunkCount(), 2u);
  // Checked after the whole file is read, so data overwritten by a later record in the same chunk
  // would show. The seeds 0 to 99 give each record its own pattern.
  for (uint32_t i = 0; i < count; ++i) {
    const TeachingRecord& r = content.records[i];
    ASSERT_EQ(std::vector<uint8_t>(r.data, r.data + r.dataSize), Pattern(64, uint8_t(i)));
  }
}

}  // namespace
}  // namespace teachingtest
