// qbread's record parser and printer: a file the record buffer froze reads
// back with its fields named, and every way a file can break its own header
// or end early gets one line with the byte offset; the qbread program's exit
// codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/RecordBuffer.h"
#include "diagnostics/reader/RecordFileReader.h"
#include "framework/io/IoTestSupport.h"

namespace {

using namespace QbIoKyr;

// A frozen buffer of three ranges (a mover's two images and a word of an
// other object) with two recorded slots patched in.
std::vector<uint8_t> GoodFile() {
  // The sections give a slot of 104 + 96 + 4 = 204 bytes. Two images, three areas and three ranges
  // give a header of 88 + 2 x 8 + 3 x 12 + 3 x 8 = 164 bytes, which leaves room for four slots in
  // 1000 bytes.
  RecordBuffer buffer;
  buffer.AddSection({7, 1, 0, 104});
  buffer.AddSection({7, 2, 0, 96});
  buffer.AddSection({9, 3, 8, 4});
  buffer.SetBufferSize(1000);
  EXPECT_TRUE(buffer.AllocateBuffer());
  buffer.Freeze();
  // A copy, so the patches below change the file bytes and not the buffer itself.
  std::vector<uint8_t> bytes(buffer.Data(), buffer.Data() + buffer.BufferSize());
  // The counters must agree with each other or the parser refuses the file: two slots filled, two
  // cycles recorded, slot 1 written last. The oldest slot, at byte 68, is not patched.
  const uint64_t filled = 2, recorded = 2, current = 1;
  std::memcpy(&bytes[52], &filled, 8);
  std::memcpy(&bytes[60], &recorded, 8);
  std::memcpy(&bytes[76], &current, 8);
  const uint32_t header = buffer.HeaderSize();
  for (uint32_t slot = 0; slot < 2; ++slot) {
    // Slot 0 gets 1.5 and slot 1 gets 2.5, at the start of the input image. The output image
    // starts at 104 and the single word at 200, so each value lands in another range of the slot.
    const double position = 1.5 + slot;
    std::memcpy(&bytes[header + slot * 204], &position, 8);
    const uint16_t control = uint16_t(0x10 + slot);
    std::memcpy(&bytes[header + slot * 204 + 104 + 88], &control, 2);
    const uint32_t word = 0xA0B0C0D0u + slot;
    std::memcpy(&bytes[header + slot * 204 + 200], &word, 4);
  }
  return bytes;
}

TEST(RecordReader, ReadsTheHeaderAndNamesTheMoverImages) {
  const std::vector<uint8_t> bytes = GoodFile();
  qbread::RecordFile file;
  std::string error;
  ASSERT_TRUE(qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) << error;
  EXPECT_EQ(file.headerSize, 88u + 16 + 3 * 12 + 3 * 8);
  EXPECT_EQ(file.bytesPerCycle, 204u);
  // (1000 - 164) / 204 is 4 with 20 bytes left over; the rest belongs to no slot.
  EXPECT_EQ(file.capacity, (1000u - file.headerSize) / 204);
  ASSERT_EQ(file.ranges.size(), 3u);
  EXPECT_EQ(file.ranges[2].slotOffset, 200u);
  EXPECT_EQ(file.SlotCount(), 2u);

  std::ostringstream text;
  qbread::PrintRecordFile(file, text);
  // 2.5 is slot 1's position, and Control=17 below is its 0x10 + 1. The word 0xA0B0C0D1 is printed
  // as bytes in memory order, lowest first: D1 C0 B0 A0.
  EXPECT_NE(text.str().find("image 0x00000007 area 1 bytes 0+104 ServolinInput: ActPosition=2.5"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("ServolinOutput: SetPosition=0"), std::string::npos);
  EXPECT_NE(text.str().find("Control=17"), std::string::npos);
  EXPECT_NE(text.str().find("image 0x00000009 area 3 bytes 8+4: D1 C0 B0 A0"), std::string::npos);

  std::ostringstream csv;
  qbread::PrintRecordCsv(file, csv);
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(csv.str());
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);  // column names and one line per slot
  // A mover image gets one column per field. The range of the other object gets a single column,
  // named by id, area and start+length, with its bytes in hex.
  EXPECT_EQ(lines[0].rfind("cycle,slot,0x00000007.1.ActPosition,", 0), 0u);
  EXPECT_NE(lines[0].find(",0x00000009.3.8+4"), std::string::npos);
  // Two cycles recorded and two slots filled make the oldest slot cycle 1.
  EXPECT_EQ(lines[1].rfind("1,0,1.5,", 0), 0u);
  EXPECT_NE(lines[2].find(",D1C0B0A0"), std::string::npos);
}

struct Corruption {
  const char* what;
  size_t offset;      // where a value is patched (SIZE_MAX: none)
  // The lowest width bytes of the value are copied, which needs a little-endian host.
  uint64_t value;
  uint32_t width;
  int64_t resize;     // bytes added (or cut, negative) at the end; or the new length when cut is set
  // Tells a new length of 0, the empty file, from a resize of 0 that leaves the length alone.
  bool cut;
};

// Each table row becomes a test of its own, so one failing row does not hide the others.
class RecordReaderCorruption : public ::testing::TestWithParam<Corruption> {};

TEST_P(RecordReaderCorruption, GetsOneLineWithItsOffset) {
  const Corruption& c = GetParam();
  std::vector<uint8_t> bytes = GoodFile();
  // The patch comes before the resize, while the file still has its full length.
  if (c.offset != SIZE_MAX) std::memcpy(&bytes[c.offset], &c.value, c.width);
  if (c.cut)
    bytes.resize(size_t(c.resize));
  else if (c.resize != 0)
    bytes.resize(size_t(int64_t(bytes.size()) + c.resize), 0);
  qbread::RecordFile file;
  std::string error;
  EXPECT_FALSE(qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) << c.what;
  EXPECT_EQ(error.rfind("at byte ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The good file has header size 164, 204 bytes per cycle, capacity 4 and buffer size 1000, and
// each patched number contradicts one of these or a counter. Image blocks start at 88: id, area
// count at 92, a 12-byte area with its range count at 104, then the range start at 108. The second
// image's id is at 88 + 8 + 24 + 16 = 136; 3 is below the first id 7. A start of 0xFFFFFFF0 plus
// 104 bytes passes 2^32. Test names allow no blanks, so the index names each case.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReaderCorruption,
    ::testing::Values(Corruption{"empty", SIZE_MAX, 0, 0, 0, true},
                      Corruption{"cut inside the fixed header", SIZE_MAX, 0, 0, 50, true},
                      Corruption{"cut inside the image blocks", SIZE_MAX, 0, 0, 100, true},
                      Corruption{"one byte short", SIZE_MAX, 0, 0, -1, false},
                      Corruption{"one byte more", SIZE_MAX, 0, 0, 1, false},
                      Corruption{"another tag", 5, 'x', 1, 0, false},
                      Corruption{"tag length", 0, 17, 1, 0, false},
                      Corruption{"format version 3", 23, 3, 4, 0, false},
                      Corruption{"header size", 27, 200, 4, 0, false},
                      Corruption{"bytes per cycle", 31, 205, 4, 0, false},
                      Corruption{"ring mode 2", 35, 2, 1, 0, false},
                      Corruption{"buffer size", 36, 2000, 8, 0, false},
                      Corruption{"capacity", 44, 5, 8, 0, false},
                      Corruption{"filled beyond the capacity", 52, 5, 8, 0, false},
                      Corruption{"recorded below the slots", 60, 1, 8, 0, false},
                      Corruption{"current slot outside", 76, 4, 8, 0, false},
                      Corruption{"image count", 84, 0xFFFFFFFFu, 4, 0, false},
                      Corruption{"images out of order", 88 + 8 + 2 * 12 + 2 * 8, 3, 4, 0, false},
                      Corruption{"area count", 92, 0x7FFFFFFFu, 4, 0, false},
                      Corruption{"range count", 104, 0x40000000u, 4, 0, false},
                      Corruption{"a range beyond 32 bits", 108, 0xFFFFFFF0u, 4, 0, false}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return "Case" + std::to_string(info.index); });

// --- the program --------------------------------------------------------------------

struct ProgramRun {
  // The program's exit code, or -1 if it could not be started or was ended by a signal.
  int exitCode;
  std::string out;
};

ProgramRun RunQbRead(const std::string& arguments) {
  const std::string command = std::string(QBREAD_PATH) + " " + arguments + " 2>&1";
  ProgramRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(QbReadProgram, PrintsARecordFileAndRefusesABrokenOneWithOneLine) {
  qbtest::TempDirectory dir;
  std::vector<uint8_t> bytes = GoodFile();
  qbtest::WriteHostFile(dir / "good.record", bytes);
  // The header still gives a buffer size of 1000 while the file has 990 bytes.
  bytes.resize(bytes.size() - 10);
  qbtest::WriteHostFile(dir / "short.record", bytes);

  ProgramRun good = RunQbRead("record " + (dir / "good.record"));
  EXPECT_EQ(good.exitCode, 0) << good.out;
  EXPECT_NE(good.out.find("Slots in time order (2):"), std::string::npos) << good.out;
  ProgramRun csv = RunQbRead("record --csv " + (dir / "good.record"));
  EXPECT_EQ(csv.exitCode, 0);
  EXPECT_EQ(csv.out.rfind("cycle,slot,", 0), 0u);

  ProgramRun broken = RunQbRead("record " + (dir / "short.record"));
  EXPECT_EQ(broken.exitCode, 2);
  EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), 1) << broken.out;
  EXPECT_NE(broken.out.find("the file ends early"), std::string::npos) << broken.out;
  // A file that can't be read ends with 2, like a broken one; 1 is for a command line the program
  // does not accept.
  EXPECT_EQ(RunQbRead("record " + (dir / "missing.record")).exitCode, 2);
  EXPECT_EQ(RunQbRead("").exitCode, 1);
  EXPECT_EQ(RunQbRead("replay x").exitCode, 1);
}

}  // namespace
