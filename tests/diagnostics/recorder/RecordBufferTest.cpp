// The record buffer on its own: range merging, header sizes, capacity,
// linear and ring counters read back through qbread's parser, the zeroed
// buffer, and the record file names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageObjectFake.h"
#include "diagnostics/RecordBuffer.h"
#include "diagnostics/reader/RecordFileReader.h"
#include "server/ObjectServer.h"

namespace {

using namespace QbIoKyr;
using recordertest::ImageObjectFake;

// The two ids ascend, and so do the image entries, which is why begin() in the header test below
// lands on kImage although kOtherImage is present too.
constexpr uint32_t kImage = 0x03020001;
constexpr uint32_t kOtherImage = 0x03020002;

// Finds the image, walks its areas and copies the ranges, so the result compares by value with an
// expected list. An unknown image and an unknown area both give an empty list, so a refused
// section can be expected as {}.
std::vector<RecordRange> RangesOf(const RecordBuffer& buffer, uint32_t image, uint32_t area) {
  const auto at = buffer.Images().Find(image);
  if (at.IsEnd()) return {};
  for (const RecordArea* a : at->value.areas)
    if (a->area == area) return std::vector<RecordRange>(a->ranges.begin(), a->ranges.end());
  return {};
}

// --- merging --------------------------------------------------------------------------

struct MergeCase {
  const char* what;
  std::vector<RecordRange> added;  // all of image kImage, area 1
  // Sizes here include the gap bytes taken in by merging: {0, 4} and {5, 3} ask for 7 bytes but
  // cost 8 per cycle.
  std::vector<RecordRange> expected;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, SectionsOfOneAreaMergeWhenTheyTouch) {
  const MergeCase& c = GetParam();
  RecordBuffer buffer;
  uint64_t sum = 0;
  // Sections go in as the row lists them, in some rows unsorted, so the result must not depend on
  // being added by start.
  for (const RecordRange& r : c.added) buffer.AddSection({kImage, 1, r.start, r.size});
  for (const RecordRange& r : c.expected) sum += r.size;
  EXPECT_EQ(RangesOf(buffer, kImage, 1), c.expected);
  EXPECT_EQ(buffer.BytesPerCycle(), sum);
  // A refused section must not leave an image entry behind, so the header then stays at 88 bytes.
  // Otherwise the 20 bytes are 8 for the image and 12 for its one area, and two ranges give 88 +
  // 20 + 16 = 124.
  const uint64_t images = c.expected.empty() ? 0 : 1;
  EXPECT_EQ(buffer.HeaderSize(), 88 + images * 20 + 8 * c.expected.size());
}

// Ranges join when at most one byte lies between them. In the bridging row {3, 6} covers bytes 3
// to 8, one byte away from a neighbour on either side, so one insert has to close both gaps. In
// the last row the range ends at 0xFFFFFFFF; adding the tolerated gap byte in 32 bits would wrap
// to 0 and seem to touch the range at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeTest,
    ::testing::Values(
        MergeCase{"a gap of one byte is merged with the gap byte", {{0, 4}, {5, 3}}, {{0, 8}}},
        MergeCase{"a gap of two bytes keeps two ranges", {{0, 4}, {6, 2}}, {{0, 4}, {6, 2}}},
        MergeCase{"abutting ranges merge", {{0, 4}, {4, 4}}, {{0, 8}}},
        MergeCase{"a section added twice gives one range", {{8, 4}, {8, 4}}, {{8, 4}}},
        MergeCase{"a section inside a range changes nothing", {{0, 10}, {2, 3}}, {{0, 10}}},
        MergeCase{"ranges come out sorted by start", {{20, 2}, {0, 2}, {10, 2}}, {{0, 2}, {10, 2}, {20, 2}}},
        MergeCase{"a chain of one-byte gaps becomes one range", {{20, 2}, {0, 2}, {3, 2}, {6, 2}}, {{0, 8}, {20, 2}}},
        MergeCase{"a bridging range joins both neighbours", {{0, 2}, {10, 2}, {3, 6}}, {{0, 12}}},
        MergeCase{"a range of size 0 is not added", {{5, 0}}, {}},
        MergeCase{"a range ending beyond 32 bits is not added", {{0xFFFFFFF0u, 0x20}}, {}},
        MergeCase{"a range ending at the last 32-bit byte is added, apart from one at 0",
                  {{0xFFFFFFF0u, 0x0F}, {0, 4}}, {{0, 4}, {0xFFFFFFF0u, 0x0F}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return "Case" + std::to_string(info.index); });

// The expected steps of 28, 8, 20 and 28 bytes follow from 8 per image, 12 per area and 8 per
// range.
TEST(RecordBufferHeader, HasEightyEightBytesWithoutSectionsAndGrowsPerImageAreaAndRange) {
  RecordBuffer buffer;
  EXPECT_EQ(buffer.HeaderSize(), 88u);
  buffer.AddSection({kImage, 1, 0, 4});
  EXPECT_EQ(buffer.HeaderSize(), 116u);  // one image, one area, one range
  buffer.AddSection({kImage, 1, 100, 4});
  EXPECT_EQ(buffer.HeaderSize(), 124u);  // a second range
  buffer.AddSection({kImage, 2, 0, 4});
  EXPECT_EQ(buffer.HeaderSize(), 144u);  // a second area
  buffer.AddSection({kOtherImage, 3, 0, 4});
  EXPECT_EQ(buffer.HeaderSize(), 172u);  // a second image
  // Areas keep the order of their first use, images ascend by id.
  buffer.AddSection({kImage, 0, 0, 4});
  // Area 0 was added last but has the lowest number, so sorting the areas would show up here as a
  // changed order.
  const auto first = buffer.Images().begin();
  ASSERT_EQ(first->value.areas.Size(), 3u);
  EXPECT_EQ(first->value.areas[0]->area, 1u);
  EXPECT_EQ(first->value.areas[1]->area, 2u);
  EXPECT_EQ(first->value.areas[2]->area, 0u);
}

// Capacity counts whole slots behind the header: (size - header) / bytes per cycle, rounded down,
// and 0 while there is nothing to record.
TEST(RecordBufferCapacity, FollowsBufferSizeHeaderAndBytesPerCycle) {
  RecordBuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 0u);  // no bytes per cycle
  buffer.AddSection({kImage, 1, 0, 300});
  buffer.SetBufferSize(1100);
  EXPECT_EQ(buffer.HeaderSize(), 116u);
  EXPECT_EQ(buffer.Capacity(), 3u);  // 116 + 3 x 300 = 1016: 84 bytes unused
  // One byte less than the header: an unsigned subtraction would wrap here and give a huge
  // capacity.
  buffer.SetBufferSize(115);
  EXPECT_EQ(buffer.Capacity(), 0u);  // smaller than the header
  // 415 - 116 leaves 299 bytes, one short of a slot; 416 is the smallest size that holds one.
  buffer.SetBufferSize(415);
  EXPECT_EQ(buffer.Capacity(), 0u);
  buffer.SetBufferSize(416);
  EXPECT_EQ(buffer.Capacity(), 1u);
}

// --- recording, bound to a fake image ---------------------------------------------------

class BoundBuffer : public ::testing::Test {
 protected:
  // The image is in OP and known to the server under kImage before any section is bound, because
  // sections name their image only by id.
  void SetUp() override {
    image = recordertest::MakeImageObject(300, 8, 8);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Start(&server, kImage, "Carriage7"));
    registry.SetObjectServer(&server);
  }
  // NotifyStopped comes first so that the pointers taken for recording are given back before they
  // are counted. Stop comes last, as it releases the test's reference and the image may be gone
  // afterwards.
  void TearDown() override {
    registry.NotifyStopped();
    EXPECT_EQ(image->HeldPointers(), 0u);
    image->Stop(&server);
  }

  // One 300-byte range of area 1 in a buffer of 1100 bytes: capacity 3.
  void Arm(bool ring) {
    // The order matters: sections must be complete before BindSections, which closes the list, and
    // the registry must have built its providers and been started before Arm can find the image's
    // data.
    buffer.AddSection({kImage, 1, 0, 300});
    buffer.SetBufferSize(1100);
    buffer.SetRingMode(ring);
    ASSERT_TRUE(buffer.AllocateBuffer());
    ASSERT_TRUE(buffer.BindSections(registry));
    ASSERT_EQ(registry.BuildProviders(), QB_OK);
    registry.NotifyStarted();
    ASSERT_TRUE(buffer.Arm());
  }
  // Cycle k carries k in the first four bytes of the range.
  void RecordCycles(uint32_t from, uint32_t to) {
    // The number is written before Record(), which copies the area as it stands at that moment, so
    // each slot tells which cycle filled it.
    for (uint32_t k = from; k <= to; ++k) {
      image->Put<uint32_t>(1, 0, k);
      buffer.Record();
    }
  }
  // Freezes first so that the counters and slots no longer change, then parses the whole buffer as
  // if it were a file. The parse is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  qbread::RecordFile Frozen() {
    buffer.Freeze();
    qbread::RecordFile file;
    std::string error;
    EXPECT_TRUE(qbread::ParseRecordFile(buffer.Data(), buffer.BufferSize(), file, &error)) << error;
    return file;
  }
  // SlotInTimeOrder maps an age, 0 being the oldest, to a slot index; reading slots by plain index
  // would give the wrong order once a ring has wrapped.
  std::vector<uint32_t> CyclesInTimeOrder(const qbread::RecordFile& file) {
    std::vector<uint32_t> cycles;
    for (uint64_t i = 0; i < file.SlotCount(); ++i) {
      uint32_t k = 0;
      std::memcpy(&k, file.Slot(file.SlotInTimeOrder(i)), sizeof k);
      cycles.push_back(k);
    }
    return cycles;
  }

  // Members are destroyed in reverse order: the buffer goes before the registry it was bound to,
  // and the server goes last.
  qbstandin::ObjectServer server;
  ImageObjectFake* image = nullptr;
  ProcessImageRegistry registry;
  RecordBuffer buffer;
};

// Three of the five cycles fit. Calls 4 and 5 change neither the slots nor the counters, so
// Current stays at index 2, the last slot written, and Oldest at 0.
TEST_F(BoundBuffer, LinearModeStopsWhenFullAndTheFileHoldsTheFirstCycles) {
  Arm(false);
  RecordCycles(1, 5);
  EXPECT_EQ(buffer.Filled(), 3u);
  EXPECT_EQ(buffer.Current(), 2u);
  EXPECT_EQ(buffer.Recorded(), 3u);
  EXPECT_EQ(buffer.Oldest(), 0u);
  const qbread::RecordFile file = Frozen();
  EXPECT_EQ(file.headerSize, 116u);
  EXPECT_EQ(file.bytesPerCycle, 300u);
  EXPECT_EQ(file.capacity, 3u);
  EXPECT_EQ(file.bufferSize, 1100u);
  EXPECT_EQ(CyclesInTimeOrder(file), (std::vector<uint32_t>{1, 2, 3}));
  // The 84 bytes behind the last slot are unused, zero.
  for (uint64_t i = 116 + 900; i < 1100; ++i) ASSERT_EQ(buffer.Data()[i], 0) << i;
}

// Cycles 1 to 3 fill slots 0 to 2, then 4 overwrites slot 0 and 5 overwrites slot 1. The slots now
// hold 4, 5, 3, so the oldest is slot 2 and the last written is slot 1. Recorded goes on counting
// past the capacity, and CycleNumber(0) is 5 - 3 + 1 = 3.
TEST_F(BoundBuffer, RingModeKeepsTheLatestCyclesInTimeOrder) {
  Arm(true);
  RecordCycles(1, 5);
  EXPECT_EQ(buffer.Oldest(), 2u);
  EXPECT_EQ(buffer.Current(), 1u);
  EXPECT_EQ(buffer.Recorded(), 5u);
  EXPECT_EQ(buffer.Filled(), 3u);
  const qbread::RecordFile file = Frozen();
  EXPECT_EQ(file.SlotInTimeOrder(0), 2u);
  EXPECT_EQ(file.SlotInTimeOrder(1), 0u);
  EXPECT_EQ(file.SlotInTimeOrder(2), 1u);
  EXPECT_EQ(CyclesInTimeOrder(file), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(file.CycleNumber(0), 3u);
}

// Cycles run while frozen are dropped, not queued or counted: 3 and 4 leave no empty slot, and 5
// takes the slot right after 2.
TEST_F(BoundBuffer, FrozenBufferRecordsNothingUntilResumed) {
  Arm(true);
  RecordCycles(1, 2);
  buffer.Freeze();
  RecordCycles(3, 4);
  EXPECT_EQ(buffer.Recorded(), 2u);
  buffer.Resume();
  RecordCycles(5, 5);
  EXPECT_EQ(buffer.Recorded(), 3u);
  EXPECT_EQ(CyclesInTimeOrder(Frozen()), (std::vector<uint32_t>{1, 2, 5}));
}

TEST_F(BoundBuffer, SlotsNeverWrittenAreZeroAlsoInABufferMadeAgain) {
  Arm(false);
  // A pattern without zero bytes makes anything left over from the old buffer visible.
  std::memset(image->Area(1), 0xAB, 300);
  buffer.Record();
  buffer.Record();
  // A new buffer of the same size (often the very block just freed) starts
  // with zeros, not with what the old one held.
  ASSERT_TRUE(buffer.AllocateBuffer());
  // The loop starts at byte 0, so it also requires that the header area is still empty right after
  // allocation.
  for (uint64_t i = 0; i < buffer.BufferSize(); ++i) ASSERT_EQ(buffer.Data()[i], 0) << i;
}

TEST_F(BoundBuffer, LaterSectionsAreIgnoredOnceBoundAndBindingTwiceKeepsOneLinkPerRange) {
  Arm(false);
  // Had the second area been taken, the header would have grown by 20 bytes to 136.
  EXPECT_FALSE(buffer.AddSection({kImage, 2, 0, 8}));
  EXPECT_EQ(buffer.HeaderSize(), 116u);
  ASSERT_TRUE(buffer.BindSections(registry));
  EXPECT_EQ(buffer.BoundLinks().Size(), 1u);
  EXPECT_EQ(registry.Sources().Size(), 1u);
}

// A missing image does not fail AllocateBuffer or BindSections; it shows only at Arm. One good
// section is present as well, so a single unresolved image is enough to refuse. The 2000 bytes are
// ample for a 144-byte header and 304 bytes per cycle, which rules out size as the cause.
TEST_F(BoundBuffer, AnUnresolvedImageLeavesTheBufferUnready) {
  buffer.AddSection({kImage, 1, 0, 300});
  buffer.AddSection({0x03020999, 1, 0, 4});  // no such object
  buffer.SetBufferSize(2000);
  ASSERT_TRUE(buffer.AllocateBuffer());
  ASSERT_TRUE(buffer.BindSections(registry));
  registry.BuildProviders();
  registry.NotifyStarted();
  EXPECT_FALSE(buffer.Arm());
  EXPECT_FALSE(buffer.IsReady());
}

TEST_F(BoundBuffer, ARangeTheAreaDoesNotHoldLeavesTheBufferUnready) {
  // Bytes 4 to 11 are asked for, so the range starts inside the area and runs four bytes past its
  // end. The image itself resolves, hence BuildProviders still succeeds and only Arm refuses.
  buffer.AddSection({kImage, 2, 4, 8});  // area 2 has 8 bytes
  buffer.SetBufferSize(2000);
  ASSERT_TRUE(buffer.AllocateBuffer());
  ASSERT_TRUE(buffer.BindSections(registry));
  ASSERT_EQ(registry.BuildProviders(), QB_OK);
  registry.NotifyStarted();
  EXPECT_FALSE(buffer.Arm());
}

// --- file names -------------------------------------------------------------------------

struct NameCase {
  const char* what;
  const char* object;
  uint16_t hour, minute, second;
  uint32_t number;
  uint32_t size;
  const char* expected;  // null: refused
};

class RecordNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecordNameTest, FormatsBoundedAndSafe) {
  const NameCase& c = GetParam();
  // Eight extra '#' bytes lie behind the size that is passed on, so a terminator written one byte
  // too far is caught by the last check.
  std::vector<char> out(c.size + 8, '#');
  const bool made = FormatRecordFileName(out.data(), c.size, c.object, 2024, 3, 15, c.hour, c.minute, c.second, c.number);
  if (!c.expected) {
    EXPECT_FALSE(made);
    return;
  }
  ASSERT_TRUE(made);
  EXPECT_STREQ(out.data(), c.expected);
  EXPECT_EQ(out[c.size], '#');  // nothing written past the buffer
}

// NameCase keeps bare pointers, so both strings live at namespace scope for as long as the tests
// run.
const std::string kLongName(200, 'x');
// A size of 100 leaves 99 characters and the terminator. The prefix takes 11 and the date, number
// and extension take 29, so 59 characters of the object name remain.
const std::string kCutName = "c:\\QbIoKyr." + std::string(99 - 11 - 29, 'x') + ".20240315-1030 5.12345.record";

// Only the seconds are padded with a space, giving "1030 5", while hour and minute get zeros, as
// in "0904". In the refused row the fixed parts alone need 11 + 25 = 36 characters, more than a
// buffer of 30 can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordNameTest,
    ::testing::Values(
        NameCase{"the seconds field is %2d", "Rec", 10, 30, 5, 1, 100, "c:\\QbIoKyr.Rec.20240315-1030 5.1.record"},
        NameCase{"slashes and colons become underscores", "A/B:C", 9, 4, 33, 2, 100,
                 "c:\\QbIoKyr.A_B_C.20240315-090433.2.record"},
        NameCase{"a long name is cut so that date, number and extension stay", kLongName.c_str(), 10, 30, 5, 12345,
                 100, kCutName.c_str()},
        NameCase{"no room even without the object name", "Rec", 10, 30, 5, 1, 30, nullptr}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return "Case" + std::to_string(info.index); });

struct SafeCase {
  const char* in;
  const char* out;
};

// A colon survives only as the second character after a letter. In "1:\\name" the digit is
// replaced along with the colon, although digits are kept elsewhere; in "ab:c" the colon comes one
// place too late. Backslashes stay, so a path keeps its folders.
TEST(MakeFileNameSafe, KeepsADriveLetterAndReplacesEverythingElseThatIsNotKept) {
  const SafeCase cases[] = {
      {"c:\\QbIoKyr.Rec.1", "c:\\QbIoKyr.Rec.1"},  {"1:\\name", "__\\name"},   {":x", "_x"},
      {"d:x/y:z", "d:x_y_z"},                     {"ab:c", "ab_c"},           {"a+b-c.d e_f", "a+b-c.d e_f"},
      {"%s*?<>|\"", "_s______"},                  {"", ""},                   {"x", "x"},
  };
  for (const SafeCase& c : cases) {
    std::string text = c.in;
    // Works in place and swaps one character for one, so the length of the string never changes.
    MakeFileNameSafe(text.data());
    EXPECT_EQ(text, c.out) << c.in;
  }
}

}  // namespace
