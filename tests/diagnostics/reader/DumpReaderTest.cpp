// qbread's dump parser against files that break their own schema or end
// early: one line with the byte offset each; and the program's dump command.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/DumpFormat.h"
#include "diagnostics/DumpRecordWriter.h"
#include "diagnostics/reader/DumpFileReader.h"
#include "framework/io/IoTestSupport.h"

namespace {

using namespace QbIoKyr;

// Header, schema and one CoeDatabase record (alignment 8, two bytes, no data),
// written with the dump's own record writer.
std::vector<uint8_t> GoodDump() {
  // The vector is the writer's memory, so it keeps its full 8192 bytes until the last write and is
  // cut to the stream position afterwards. Without the cut, the zeros behind the end tag would
  // count as stray bytes, which the parser refuses.
  std::vector<uint8_t> buffer(8192);
  StreamWriter stream(buffer.data(), uint32_t(buffer.size()));
  DumpRecordWriter records(&stream);
  records.WriteSchema();
  records.BeginRecord(Dump::Id::CoeDatabase);
  stream.WriteU32(8);
  const uint8_t counts[2] = {3, 4};
  records.WriteBytesList(counts, 2);
  // An empty list still writes its four-byte count. The offsets that the corruption table counts
  // back from the end of the dump depend on this.
  records.WriteBytesList(nullptr, 0);
  records.EndRecord();
  buffer.resize(size_t(stream.GetPosition()));
  return buffer;
}

// Index of the schema's opening tag, behind seven header bytes. The table below adds to it to
// reach places inside the first structure.
size_t SchemaStart() { return 7; }

TEST(DumpReader, ReadsTheOwnWritersFileAndPrintsNamedFields) {
  const std::vector<uint8_t> bytes = GoodDump();
  qbread::DumpFile file;
  std::string error;
  ASSERT_TRUE(qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) << error;
  EXPECT_EQ(file.schema.size(), 22u);
  ASSERT_EQ(file.records.size(), 1u);
  std::ostringstream text;
  qbread::PrintDumpFile(file, text);
  EXPECT_NE(text.str().find("CoeDatabase (record at byte"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("  Alignment = 8\n"), std::string::npos);
  EXPECT_NE(text.str().find("  ValueCountTable [2 bytes]\n    03 04\n"), std::string::npos) << text.str();
}

struct DumpCorruption {
  const char* what;
  // A plain function pointer is enough because the table's lambdas capture nothing. Each call
  // builds a fresh dump, so one break can't leak into the next case.
  std::vector<uint8_t> (*make)();
};

// Keeps the first n bytes. The min stops a large n from lengthening the dump with zeros.
std::vector<uint8_t> Cut(size_t n) {
  std::vector<uint8_t> b = GoodDump();
  b.resize(std::min(n, b.size()));
  return b;
}

// The last record takes 20 bytes: begin tag 1, id 4, alignment 4, count 4, two data bytes, count
// 4, end tag 1. So size - 19 is the id and size - 11 the first count. The type code lies behind
// the schema tag 1, structure tag 1, id 4, name length 1, a name of 15 and the field tag 1, at
// byte 30. A change to GoodDump or to the first structure's name moves these places.
const DumpCorruption kCorruptions[] = {
    {"empty", [] { return Cut(0); }},
    {"inside the header", [] { return Cut(4); }},
    {"inside the schema", [] { return Cut(300); }},
    {"the last byte missing", [] { return Cut(GoodDump().size() - 1); }},
    {"another magic", [] { auto b = GoodDump(); b[1] = 'X'; return b; }},
    {"another major version", [] { auto b = GoodDump(); b[5] = 3; return b; }},
    {"no schema tag", [] { auto b = GoodDump(); b[SchemaStart()] = 9; return b; }},
    {"an unknown type code", [] { auto b = GoodDump(); b[SchemaStart() + 1 + 1 + 4 + 1 + 15 + 1] = 99; return b; }},
    {"a record of an unknown structure",
     [] { auto b = GoodDump(); const uint32_t id = 77; std::memcpy(&b[b.size() - 19], &id, 4); return b; }},
    {"a list longer than the file",
     [] { auto b = GoodDump(); const uint32_t n = 0xFFFFFFF0u; std::memcpy(&b[b.size() - 11], &n, 4); return b; }},
    {"a stray byte after the last record", [] { auto b = GoodDump(); b.push_back(6); return b; }},
    {"a record without its end tag", [] { auto b = GoodDump(); b.back() = 5; return b; }},
};

TEST(DumpReader, EveryBreakGetsOneLineWithItsOffset) {
  for (const DumpCorruption& c : kCorruptions) {
    const std::vector<uint8_t> bytes = c.make();
    qbread::DumpFile file;
    std::string error;
    EXPECT_FALSE(qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) << c.what;
    // rfind with start 0 can only match at the very beginning, so a result of 0 means the text
    // starts with "at byte ".
    EXPECT_EQ(error.rfind("at byte ", 0), 0u) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    // Going through std::string compares the characters; comparing the two pointers would not.
    if (std::string(c.what) == "a record of an unknown structure") {
      EXPECT_NE(error.find("structure 77"), std::string::npos) << error;
    }
    if (std::string(c.what) == "a list longer than the file") {
      EXPECT_NE(error.find("more than the file holds"), std::string::npos) << error;
    }
  }
}

// A schema whose structure contains itself is refused, not followed.
TEST(DumpReader, ASelfNestingSchemaIsRefused) {
  // The schema is written tag by tag, since WriteSchema would write the regular one.
  std::vector<uint8_t> buffer(256);
  StreamWriter stream(buffer.data(), uint32_t(buffer.size()));
  DumpRecordWriter records(&stream);
  stream.WriteU8(Dump::Tag::SchemaBegin);
  stream.WriteU8(Dump::Tag::StructBegin);
  stream.WriteU32(1);
  records.WriteText("Loop");
  stream.WriteU8(Dump::Tag::Field);
  stream.WriteU8(Dump::Type::Struct);
  // The field's structure id is 1, the id of the structure being defined. Following it opens the
  // same structure again at each level, so only a depth limit ends the walk.
  stream.WriteU32(1);
  records.WriteText("Self");
  stream.WriteU8(Dump::Tag::StructEnd);
  stream.WriteU8(Dump::Tag::SchemaEnd);
  buffer.resize(size_t(stream.GetPosition()));
  qbread::DumpFile file;
  std::string error;
  EXPECT_FALSE(qbread::ParseDumpFile(buffer.data(), buffer.size(), file, &error));
  EXPECT_NE(error.find("nests deeper than 16"), std::string::npos) << error;
}

TEST(DumpReader, ALaterStructureMayBeNamedFirst) {
  // The schema's own order names ProductIdentity (11) after ModuleStructure
  // uses it, and Mover (10) names ServolinInput (16), defined later.
  const std::vector<uint8_t> bytes = GoodDump();
  qbread::DumpFile file;
  std::string error;
  ASSERT_TRUE(qbread::ParseDumpFile(bytes.data(), bytes.size(), file, &error)) << error;
  // Structure 10 stands before 16 in the schema although one of its fields needs 16, so ids can
  // only be resolved once the whole schema is read. at() throws if either id is absent.
  EXPECT_LT(file.byId.at(10), file.byId.at(16));
}

TEST(QbReadProgram, PrintsADumpAndRefusesABrokenOne) {
  qbtest::TempDirectory dir;
  std::vector<uint8_t> bytes = GoodDump();
  qbtest::WriteHostFile(dir / "good.dump", bytes);
  // Half a dump breaks off before the record's end tag, so the program has to refuse it.
  bytes.resize(bytes.size() / 2);
  qbtest::WriteHostFile(dir / "short.dump", bytes);
  auto run = [](const std::string& args, std::string* out) {
    // 2>&1 puts the error output into the same pipe; otherwise the refusal line would not reach
    // the string.
    FILE* pipe = popen((std::string(QBREAD_PATH) + " " + args + " 2>&1").c_str(), "r");
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, n);
    // pclose gives a wait status, not the exit code. A program ended by a signal has no exit code
    // and counts as -1.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string good, broken;
  EXPECT_EQ(run("dump " + (dir / "good.dump"), &good), 0) << good;
  EXPECT_NE(good.find("schema of 22 structures, 1 records"), std::string::npos) << good;
  EXPECT_EQ(run("dump " + (dir / "short.dump"), &broken), 2);
  // One newline in the whole output means the refusal is a single line with nothing printed before
  // it.
  EXPECT_EQ(std::count(broken.begin(), broken.end(), '\n'), 1) << broken;
  EXPECT_NE(broken.find("at byte "), std::string::npos);
}

}  // namespace
