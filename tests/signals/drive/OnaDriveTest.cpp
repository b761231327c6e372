// The Ona twin of the drive link over a fixture commutation owner: its
// status decode, control words, raw pushes and the torque and angle words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signals/OnaModuleDrive.h"
#include "signals/drive/DriveFixtures.h"

namespace drivetest {
namespace {

// Runs one OnaModuleDrive against plain 16-bit words held in memory. The tests set the status word
// or the fixture owner's replies, call the drive, and read back the words it wrote, the line
// counters and the latches. The owner supplies commutation factor, angle, limit, scale and offset,
// and it records the position and mode the drive asked for. The drive does its work only once it
// has both its word pointers and its module, so SetUp gives it both and the last test withholds
// one at a time.
class FixtureCommutation final : public OnaDriveOwner {
 public:
  OnaCommutationValue value{1.0f, 0.0f};
  float limit = 10.0f;
  float scale = 3.0f;
  float offset = 0.0f;
  uint32_t lastMode = 0;
  float lastPosition = 0.0f;
  StateCounter8 lines[4];
  // Must stay declared before queue: members are initialised in declaration order, and queue takes
  // entries.data() in its own initialiser.
  std::vector<MoverRequest> entries = std::vector<MoverRequest>(2);
  ModuleRequestQueue queue{2, {0}, entries.data()};
  bool hasQueue = true;

  void CountLineState(uint32_t lineIndex, uint32_t driveState) override {
    // The bounds check keeps an unexpected line or state out of the arrays. Such a call goes
    // uncounted, so it shows up as a missing count in the test.
    if (lineIndex < 4 && driveState < 8) ++lines[lineIndex].counts[driveState];
  }
  OnaCommutationValue Evaluate(float position, uint32_t mode) override {
    lastPosition = position;
    lastMode = mode;
    return value;
  }
  float GetCurrentLimit() override { return limit; }
  float GetCurrentScale() override { return scale; }
  float GetCommutationOffset() override { return offset; }
  ModuleRequestQueue* GetRequestQueue(uint16_t moduleIndex) override {
    // Module index 3 is the one the tests construct their drives with; another index gets no
    // queue, just as when hasQueue is false.
    return hasQueue && moduleIndex == 3 ? &queue : nullptr;
  }
};

// The output words start at kUntouched instead of 0, because 0 is a value the drive really writes
// and would hide whether it wrote at all.
struct OnaWords {
  uint16_t status = 0;
  uint16_t control = DriveAreas::kUntouched;
  uint16_t angle = DriveAreas::kUntouched;
  uint16_t torque = DriveAreas::kUntouched;
};

class OnaDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module.typeCode = 1025;
    drive.SetDataPointers(&words.status, &words.control, &words.angle, &words.torque);
    // The 1 is the line index: the drive's state counts arrive in owner.lines[1].
    drive.Attach(&module, 1);
  }

  FixtureCommutation owner;
  DriveFixtureModule module;
  OnaWords words;
  // Declared after owner because it is constructed with the owner's address.
  OnaModuleDrive drive{&owner, 3};
  RecordingDumpTrigger dumps;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Torque is factor times set value, held to plus or minus the limit, times 1000 over the scale,
// and outside legacy also times 0.70710677; the fraction is dropped, so 235.7 gives 235. Angle and
// offset each lose their fraction before they are added: 500.25 and 100.75 give 500 + 100 = 600,
// not 601. The two words fail independently: a NaN set value zeroes the torque but leaves the
// angle at 100, and an infinite offset zeroes the angle but leaves the torque at 471.
TEST_F(OnaDriveTest, CurrentOutputTable) {
  struct Case {
    const char* name;
    bool legacy;
    float factor, angle, setValue, limit, scale, offset;
    uint16_t torque, angleWord;
  };
  const Case cases[] = {
      // 2 A x 0.70710677 x 1000 / 3 = 471.4
      {"plain", false, 1.0f, 1000.0f, 2.0f, 10.0f, 3.0f, 0.0f, 471, 1000},
      {"negative current", false, 1.0f, 1000.0f, -2.0f, 10.0f, 3.0f, 0.0f, uint16_t(int16_t(-471)), 1000},
      {"factor scales", false, 0.5f, 1000.0f, 2.0f, 10.0f, 3.0f, 0.0f, 235, 1000},
      {"held to the limit", false, 1.0f, 0.0f, 50.0f, 4.0f, 1.0f, 0.0f, 2828, 0},
      {"held to minus the limit", false, 1.0f, 0.0f, -50.0f, 4.0f, 1.0f, 0.0f, uint16_t(int16_t(-2828)), 0},
      {"no scale", false, 1.0f, 500.0f, 2.0f, 10.0f, 0.0f, 0.0f, 0, 500},
      {"offset added", false, 1.0f, 500.25f, 2.0f, 10.0f, 3.0f, 100.75f, 471, 600},
      // The angle is a phase: the sum wraps at 65536.
      {"angle wraps past the period", false, 1.0f, 65536.0f, 2.0f, 10.0f, 3.0f, 0.0f, 471, 0},
      {"negative offset wraps", false, 1.0f, 50.0f, 2.0f, 10.0f, 3.0f, -100.0f, 471, 65486},
      {"huge offset reduced exactly", false, 1.0f, 0.0f, 2.0f, 10.0f, 3.0f, 65536.0f * 128.0f + 7.0f, 471, 7},
      // Configuration values that overflow the word saturate it.
      {"torque saturates up", false, 1.0f, 0.0f, 2.0f, 1e30f, 1e-6f, 0.0f, 32767, 0},
      {"torque saturates down", false, 1.0f, 0.0f, -2.0f, 1e30f, 1e-6f, 0.0f, uint16_t(int16_t(-32768)), 0},
      {"huge limit passes a huge current", false, 1.0f, 0.0f, 1e20f, 1e30f, 3.0f, 0.0f, 32767, 0},
      // Nothing that is not finite reaches a conversion.
      {"NaN set value", false, 1.0f, 100.0f, kNaN, 10.0f, 3.0f, 0.0f, 0, 100},
      {"infinite torque", false, 1.0f, 100.0f, kInf, kInf, 3.0f, 0.0f, 0, 100},
      {"NaN angle", false, 1.0f, kNaN, 2.0f, 10.0f, 3.0f, 0.0f, 471, 0},
      {"infinite offset", false, 1.0f, 100.0f, 2.0f, 10.0f, 3.0f, kInf, 471, 0},
      // Legacy: no 1/sqrt 2, and no angle without a positive factor.
      {"legacy", true, 1.0f, 1000.0f, 2.0f, 10.0f, 3.0f, 5.0f, 666, 1005},
      {"legacy without factor", true, 0.0f, 1000.0f, 2.0f, 10.0f, 3.0f, 5.0f, 0, 0},
      {"legacy negative factor", true, -1.0f, 1000.0f, 2.0f, 10.0f, 3.0f, 5.0f, uint16_t(int16_t(-666)), 0},
      {"legacy saturates", true, 1.0f, 1000.0f, 2.0f, 1e30f, 1e-9f, 0.0f, 32767, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner.value = {c.factor, c.angle};
    owner.limit = c.limit;
    owner.scale = c.scale;
    owner.offset = c.offset;
    // Reset for each case, so that a word the drive skipped cannot pass with the previous case's
    // result.
    words.torque = words.angle = DriveAreas::kUntouched;
    const MoverRequest request = Request(12.5f, c.setValue);
    if (c.legacy)
      drive.WriteCurrentOutputLegacy(request);
    else
      drive.WriteCurrentOutput(request);
    // Both the legacy and the current path ask the owner with mode 2 and hand on the request's
    // position unchanged.
    EXPECT_EQ(owner.lastMode, 2u);
    EXPECT_EQ(owner.lastPosition, 12.5f);
    EXPECT_EQ(words.torque, c.torque);
    EXPECT_EQ(words.angle, c.angleWord);
  }
}

// A status has to repeat before it counts: six updates with 0x0008 still report state 0, and the
// seventh gives state 2, latches the fault and triggers one dump with code 5. Each update counts
// the state it reports, hence 6 in state 0 and 1 in state 2.
TEST_F(OnaDriveTest, StatusDecodesLikeTheModuleDriveAndClearsItsWords) {
  words.status = 0x0008;
  for (int i = 0; i < 6; ++i) {
    // Set to 7 before each update, so the zeros below prove that this very update cleared both
    // words.
    words.angle = words.torque = 7;
    drive.UpdateStatus(&dumps);
    EXPECT_EQ(drive.DriveState(), 0u);
    EXPECT_EQ(words.angle, 0);
    EXPECT_EQ(words.torque, 0);
  }
  drive.UpdateStatus(&dumps);
  EXPECT_EQ(drive.DriveState(), 2u);
  EXPECT_TRUE(drive.FaultLatched());
  ASSERT_EQ(dumps.count, 1u);
  EXPECT_EQ(dumps.Last(), 5u);
  EXPECT_EQ(owner.lines[1].counts[0], 6u);
  EXPECT_EQ(owner.lines[1].counts[2], 1u);
  EXPECT_EQ(module.partCounters.counts[2], 1u);
}

TEST_F(OnaDriveTest, WithTheInternalDataOptionTheDriveIsEnabledAtOnce) {
  words.status = 0x0088;
  // Seven equal updates latch a fault first, so that the option has something to clear.
  for (int i = 0; i < 7; ++i) drive.UpdateStatus(&dumps);
  EXPECT_TRUE(drive.FaultLatched());
  module.onaOption = true;
  // Stable or not, no decode: the latches go and the state is 7.
  for (uint16_t status : {uint16_t(0x0088), uint16_t(0x0008), uint16_t(0x0000)}) {
    words.status = status;
    drive.UpdateStatus(&dumps);
    EXPECT_EQ(drive.DriveState(), 7u);
    EXPECT_FALSE(drive.FaultLatched());
    EXPECT_FALSE(drive.WarningLatched());
  }
  // The one dump is from the latching before the option was set; updates under the option add
  // none.
  EXPECT_EQ(dumps.count, 1u);
  EXPECT_EQ(owner.lines[1].counts[7], 3u);
  // The legacy decode knows no option.
  words.status = 0x0040;
  // The option is still set here, yet the legacy decode reports state 4 from the status word after
  // seven equal updates.
  for (int i = 0; i < 7; ++i) drive.UpdateStatusLegacy(&dumps);
  EXPECT_EQ(drive.DriveState(), 4u);
}

TEST_F(OnaDriveTest, ControlWordsOfBothTables) {
  // Indexed by the argument of SetControlWord. Neighbouring entries differ, so a call that wrote
  // nothing would leave the previous index's word and fail.
  const uint16_t expected[] = {0x0000, 0x0080, 0x0002, 0x0006, 0x0007, 0x000F, 0x0000};
  for (uint32_t index = 0; index < 7; ++index) {
    drive.SetControlWord(index);
    EXPECT_EQ(words.control, expected[index]);
    // Overwrites the first result, as both tables hold the same words and the legacy call could
    // otherwise pass without writing.
    words.control = DriveAreas::kUntouched;
    drive.SetControlWordLegacy(index);
    EXPECT_EQ(words.control, expected[index]);
  }
}

TEST_F(OnaDriveTest, RawPushesAreStoredUnchangedUntilTheQueueIsFull) {
  const MoverRequest first = Request(-3.5f, -1.25f, 0, 0.5f);
  EXPECT_TRUE(drive.PushRawRequest(first));
  EXPECT_TRUE(drive.PushRawRequest(Request(7.0f, 2.0f)));
  // The queue has room for two entries; the third push reports false and leaves count and stored
  // entries as they were.
  EXPECT_FALSE(drive.PushRawRequest(Request(9.0f, 2.0f)));
  EXPECT_EQ(owner.queue.count.load(), 2u);
  EXPECT_EQ(owner.entries[0].position, -3.5f);
  EXPECT_EQ(owner.entries[0].setValue, -1.25f);
  EXPECT_EQ(owner.entries[0].positionChange, 0.5f);
  EXPECT_EQ(owner.entries[1].position, 7.0f);
  owner.hasQueue = false;
  // Emptied so that the refusal below can come only from the absent queue, not from a full one.
  owner.queue.Clear();
  EXPECT_FALSE(drive.PushRawRequest(first));
}

TEST(OnaDriveBeforeLinking, NothingIsTouchedUntilTheWordsAndTheModuleAreThere) {
  FixtureCommutation owner;
  OnaWords words;
  words.status = 0x0008;
  DriveFixtureModule module;
  OnaModuleDrive drive(&owner, 3);
  drive.Attach(&module, 1);  // no words yet
  RecordingDumpTrigger dumps;
  // Eight rounds, one more than the seven equal updates that latch a fault on a linked drive, so a
  // status that was being read would show up as a dump.
  for (int i = 0; i < 8; ++i) {
    drive.UpdateStatus(&dumps);
    drive.UpdateStatusLegacy(&dumps);
  }
  drive.SetControlWord(5);
  drive.WriteCurrentOutput(Request(1.0f, 1.0f));
  drive.WriteCurrentOutputLegacy(Request(1.0f, 1.0f));
  EXPECT_EQ(dumps.count, 0u);
  EXPECT_EQ(owner.lines[1].counts[0], 0u);
  EXPECT_EQ(drive.DriveState(), 0u);

  // The opposite half: the words are there but no module, and the output words must keep their
  // marker.
  OnaModuleDrive unattached(&owner, 3);
  unattached.SetDataPointers(&words.status, &words.control, &words.angle, &words.torque);
  unattached.UpdateStatus(&dumps);
  unattached.SetControlWord(5);
  unattached.WriteCurrentOutput(Request(1.0f, 1.0f));
  EXPECT_EQ(words.control, DriveAreas::kUntouched);
  EXPECT_EQ(words.angle, DriveAreas::kUntouched);
  EXPECT_EQ(words.torque, DriveAreas::kUntouched);
  EXPECT_FALSE(unattached.IsLinked());
}

}  // namespace
}  // namespace drivetest
