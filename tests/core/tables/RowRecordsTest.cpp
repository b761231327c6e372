// The row records of movers and tracks: the values a new record holds (as
// bytes, the way dumps and the drive read them), the position state's own
// steps and the sample rings of the mover-ID detection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/MoverRecords.h"
#include "core/TableColumn.h"
#include "core/TrackRecords.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// Copies the object as it lies in memory, padding included, so T has to be trivially copyable.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// A new record as a table row holds it.
template <typename T>
std::vector<uint8_t> NewRecordBytes() {
  // The record is made by resizing a column and not as a local variable, so the test sees exactly
  // what a new table row holds.
  TableColumn<T> column;
  column.Resize(1);
  return BytesOf(column[0]);
}

TEST(RowRecords, NewPositionStateIsZeroButForTheModuleSideDefaults) {
  const std::vector<uint8_t> bytes = NewRecordBytes<MoverPositionState>();
  ASSERT_EQ(bytes.size(), 168u);
  double a = 0, b = 0;
  // The fields are read at fixed byte offsets and not by name, so moving a member fails the test
  // even if its default stays the same.
  std::memcpy(&a, &bytes[64], 8);
  std::memcpy(&b, &bytes[72], 8);
  EXPECT_EQ(a, -1.0);
  EXPECT_EQ(b, -1.0);
  uint64_t last = 0;
  std::memcpy(&last, &bytes[160], 8);
  EXPECT_EQ(last, 1u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 64 && i < 80) continue;
    // The value 1 at offset 160 is 8 bytes wide. In little-endian order only its first byte is
    // non-zero, so bytes 161 to 167 are still checked for 0.
    if (i == 160) continue;
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(RowRecords, NewNeighbourhoodNamesNoModuleAndHasAllIndexBitsSet) {
  // Five 8-byte fields 0, then two 8-byte fields and one u32 all ones, then a u32 0.
  const std::vector<uint8_t> bytes = NewRecordBytes<ModuleNeighbourhood>();
  // The fields add up without padding: 5 x 8 = 40 zero bytes, 2 x 8 + 4 = 20 bytes of 0xFF up to
  // byte 60, and 4 zero bytes up to 64.
  ASSERT_EQ(bytes.size(), 64u);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(bytes[i], 0x00) << i;
  for (size_t i = 40; i < 60; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  for (size_t i = 60; i < 64; ++i) EXPECT_EQ(bytes[i], 0x00) << i;
}

TEST(RowRecords, NewStatusRecordHasOnlyPositionNotValidSet) {
  const std::vector<uint8_t> bytes = NewRecordBytes<MoverStatusRecord>();
  ASSERT_EQ(bytes.size(), 48u);
  // The flag is a 32-bit value at offset 8. The loop below leaves out just these four bytes.
  uint32_t notValid = 0;
  std::memcpy(&notValid, &bytes[8], 4);
  EXPECT_EQ(notValid, 1u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 8 && i < 12) continue;
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(RowRecords, NewHistoryOdometerPositionAndMailboxAreZero) {
  for (const std::vector<uint8_t>& bytes :
       {NewRecordBytes<SetValueHistory>(), NewRecordBytes<MoverOdometer>(), NewRecordBytes<MoverPosition>(),
        NewRecordBytes<PartInfo>()}) {
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i << " of " << bytes.size();
  }
  // The mailbox is built directly and read through load(), because its fields are atomics and not
  // plain bytes to copy.
  TrackChangeMailbox mailbox;
  EXPECT_EQ(mailbox.releaseRequest.load(), 0u);
  EXPECT_EQ(mailbox.requestedTrack.load(), 0u);
}

TEST(RowRecords, TrackIdChangeDropsThePositionChangeUntilTheNextUpdate) {
  MoverPositionState state;
  state.SetTrackId(7);
  state.UpdatePosition(100.0);  // first position after the change only sets the reference
  EXPECT_EQ(state.trackPosition, 100.0);
  EXPECT_EQ(state.positionChange, 0.0);
  EXPECT_EQ(state.changeValid, 1);

  // Now there is a reference from the same track, so the change is 102.5 - 100.0 = 2.5.
  state.UpdatePosition(102.5);
  EXPECT_EQ(state.positionChange, 2.5);
  EXPECT_EQ(state.trackPosition, 102.5);

  state.SetTrackId(7);  // the same track keeps everything
  EXPECT_EQ(state.positionChange, 2.5);
  EXPECT_EQ(state.changeValid, 1);

  // A different id clears the change and its valid mark at once, so a stale 2.5 cannot be read
  // between the track change and the next position.
  state.SetTrackId(8);
  EXPECT_EQ(state.trackId, 8u);
  EXPECT_EQ(state.positionChange, 0.0);
  EXPECT_EQ(state.changeValid, 0);
  state.UpdatePosition(5.0);  // no jump of -97.5 across the tracks
  EXPECT_EQ(state.positionChange, 0.0);
  EXPECT_EQ(state.trackPosition, 5.0);
}

// The step moves the mover on to the neighbouring module: both neighbour readings and the
// neighbour's index become the current ones, and the state becomes valid. All readings differ, so
// a swapped pair would show.
TEST(RowRecords, CommitStepTakesTheNeighbourReadingAndIndex) {
  MoverPositionState state;
  state.current = {240.0, 0.9};
  state.currentHandOver = {241.0, 0.8};
  state.neighbour = {-8.0, 0.7};
  state.neighbourHandOver = {-7.5, 0.6};
  state.currentModuleIndex = 3;
  state.neighbourModuleIndex = 4;
  state.SetFlag(0x5A);

  state.CommitStep();
  EXPECT_EQ(state.current.position, -8.0);
  EXPECT_EQ(state.current.score, 0.7);
  EXPECT_EQ(state.currentHandOver.position, -7.5);
  EXPECT_EQ(state.currentHandOver.score, 0.6);
  EXPECT_EQ(state.currentModuleIndex, 4u);
  EXPECT_EQ(state.valid, 1);
  // The flag is not part of the step and must come through unchanged.
  EXPECT_EQ(state.GetFlag(), 0x5A);
}

// A ring of size 0 has no slot to write to and no length to wrap at, so Record must leave
// everything as it is.
TEST(RowRecords, EmptySampleRingStoresNothing) {
  SampleRing<TimeUInt32Pair> ring;
  ring.Record({1, 5}, 0);
  EXPECT_EQ(ring.count, 0u);
  EXPECT_EQ(ring.writeIndex, 0u);
  EXPECT_TRUE(ring.entries.Empty());
}

TEST(RowRecords, IntegerRingStoresEveryChangeAndWraps) {
  SampleRing<TimeUInt32Pair> ring;
  ring.Resize(3);
  const uint32_t values[] = {0, 0, 1, 1, 2, 3, 3, 4};
  // The very first sample is stored although its value is 0, since there is nothing to compare it
  // with. After that a sample is stored only if its value differs from the last stored one.
  for (uint32_t t = 0; t < 8; ++t) ring.Record({t, values[t]}, 0);
  // Stored: {0,0} {2,1} {4,2} {5,3} {7,4}; the ring keeps the last three.
  EXPECT_EQ(ring.count, 3u);
  // Five samples went into three slots, so the next write goes to slot 5 mod 3 = 2. In a full ring
  // that slot holds the oldest sample, here the one from cycle 4.
  EXPECT_EQ(ring.writeIndex, 2u);
  EXPECT_EQ(ring.entries[0].ElapsedCycles, 5u);
  EXPECT_EQ(ring.entries[0].Value, 3u);
  EXPECT_EQ(ring.entries[1].ElapsedCycles, 7u);
  EXPECT_EQ(ring.entries[1].Value, 4u);
  EXPECT_EQ(ring.entries[2].ElapsedCycles, 4u);
  EXPECT_EQ(ring.entries[2].Value, 2u);
}

TEST(RowRecords, FloatRingStoresOnlyChangesAboveItsThreshold) {
  struct Case {
    float last, next;
    bool stored;
  };
  const Case cases[] = {{1.0f, 1.05f, false}, {1.0f, 1.2f, true}, {1.0f, 0.8f, true}, {1.0f, 1.1f, false},
                        {-0.5f, -0.75f, true}};
  for (const Case& c : cases) {
    SampleRing<TimeFloatPair> ring;
    ring.Resize(4);
    ring.Record({0, c.last}, 0.125f);
    ring.Record({1, c.next}, 0.125f);
    EXPECT_EQ(ring.count, c.stored ? 2u : 1u) << c.last << " -> " << c.next;
  }
}

TEST(RowRecords, ResizingARingForgetsItsSamples) {
  SampleRing<TimeFloatPair> ring;
  ring.Resize(2);
  ring.Record({0, 1.0f}, 0.0f);
  ring.Record({1, 2.0f}, 0.0f);
  // Growing does not carry samples over. The count and write index start at 0 again, and all five
  // entries hold 0.
  ring.Resize(5);
  EXPECT_EQ(ring.size, 5u);
  EXPECT_EQ(ring.entries.Size(), 5u);
  EXPECT_EQ(ring.count, 0u);
  EXPECT_EQ(ring.writeIndex, 0u);
  for (const TimeFloatPair& sample : ring.entries) EXPECT_EQ(sample.Value, 0.0f);
  // The value equals the last one recorded before the resize. A ring that still remembered it
  // would see no change and drop the sample.
  ring.Record({2, 2.0f}, 0.0f);  // a fresh ring takes the first sample again
  EXPECT_EQ(ring.count, 1u);
}

}  // namespace
}  // namespace coretest
