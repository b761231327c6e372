// The mover's parameter table: its size rules, the settings before the row
// and the row after it, the values only the row has, what OP refuses, the
// controller's id and event code, the module values of the module under the
// mover, the requests of the tracking and the pointer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/NeighbourViews.h"
#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

namespace Pid = Core::MoverPid;

// SetUp makes one mover but binds no row. Each test calls BindRows itself when it wants the row as
// storage, and so can check the same id on both sides of that step. A derived fixture that binds
// in its own SetUp loses the first half.
class MoverParameters : public MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    mover = MakeMover(0x03070001, "Mover1");
  }
  // Valid only after BindRows: before it Row() is null and this would dereference it.
  const MoverHandle& Handle() { return *mover->Row(); }

  // Reads into a buffer of `capacity` bytes: the answer, the size answered
  // and the bytes.
  struct Answer {
    QbResult result;
    uint32_t size;
    std::vector<uint8_t> bytes;
  };
  Answer ReadBytes(uint32_t pid, uint32_t capacity) {
    // The buffer is 8 bytes longer than the capacity told to the mover and is filled with 0xEE.
    // Bytes the mover did not write stay recognisable, such as bytes[2] after a two-byte status
    // word.
    Answer a{QB_OK, capacity, std::vector<uint8_t>(capacity + 8, 0xEE)};
    void* data = a.bytes.data();
    // The size goes in as the capacity and comes back as the size the mover answers, so a.size
    // must be set before the call and read after it.
    a.result = mover->GetObjPara(pid, a.size, data, 0);
    return a;
  }
  template <typename T>
  T ReadValue(uint32_t pid) {
    // A failed read is recorded but does not end the test. The value starts at zero so that the
    // caller then compares something defined.
    T value{};
    EXPECT_EQ(Read(mover, pid, value), QB_OK) << std::hex << pid;
    return value;
  }

  Mover* mover = nullptr;
};

// Each setting: its id, its width and where the row keeps it.
struct Setting {
  const char* name;
  uint32_t pid;
  uint32_t size;
  // Answers the address of the setting inside the row. The columns have different types, so the
  // tests compare raw bytes of the given width instead of typed values. The lambdas below capture
  // nothing, which lets them convert to this plain pointer.
  void* (*column)(MoverTable&, const MoverHandle&);
};

// Reversed is not listed, because the row keeps it as a flag bit and not as a column of its own.
// The current track is left out too: writing it is a request, not a setting. Both have their own
// tests.
const Setting kSettings[] = {
    {"task", Pid::TaskObjectId, 4, [](MoverTable& t, const MoverHandle& h) -> void* { return t.TaskObjectId(h); }},
    {"context", Pid::ContextValue, 2, [](MoverTable& t, const MoverHandle& h) -> void* { return t.ContextId(h); }},
    {"default track", Pid::DefaultTrackId, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.DefaultTrackId(h); }},
    {"part", Pid::ConfiguredPartId, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.Pid3080278Value(h); }},
    {"position on part", Pid::ConfiguredPartPosition, 8,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.Pid3080279Value(h); }},
    {"simulated id", Pid::SimulatedMoverId, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.Pid308027EValue(h); }},
    {"controller value", Pid::ControllerValue, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.ControllerSlot(h); }},
    {"drive", Pid::DriveObjectId, 4, [](MoverTable& t, const MoverHandle& h) -> void* { return t.Pid3080289Value(h); }},
    {"parameter set", Pid::ParameterSetValue, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.ParameterSetSlot(h); }},
    {"simulation link", Pid::SimulationLinkId, 4,
     [](MoverTable& t, const MoverHandle& h) -> void* { return t.Pid30802DBValue(h); }},
};

// The task id must stay the mover's task, or the unit would not find the
// mover's line again.
std::vector<uint8_t> ValueFor(const Setting& s, uint8_t seed) {
  std::vector<uint8_t> v(s.size);
  if (s.pid == Pid::TaskObjectId) {
    std::memcpy(v.data(), &kTaskId, 4);
    return v;
  }
  // Neighbouring bytes differ, so a cut or shifted copy shows. Seed 0x21 with 4 bytes gives 0x21,
  // 0x28, 0x2F, 0x36. With 8 bytes and seed 0x61 the last byte is 0x61 + 49 = 0x92, which still
  // fits. The two seeds in use differ at each index.
  for (uint32_t i = 0; i < s.size; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
  return v;
}

TEST_F(MoverParameters, SettingsGoToTheSettingsAndThenIntoTheirColumns) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> value = ValueFor(s, 0x21);
    // Settings take exactly their width. One byte more is refused, not cut off, and a read with a
    // wrong capacity is told the right one.
    EXPECT_EQ(mover->SetObjPara(s.pid, s.size + 1, value.data(), 0), QB_DEV_SIZE);
    Answer wrong = ReadBytes(s.pid, s.size + 2);
    EXPECT_EQ(wrong.result, QB_DEV_SIZE);
    EXPECT_EQ(wrong.size, s.size);
    ASSERT_EQ(mover->SetObjPara(s.pid, s.size, value.data(), 0), QB_OK);
    Answer read = ReadBytes(s.pid, s.size);
    ASSERT_EQ(read.result, QB_OK);
    EXPECT_EQ(std::vector<uint8_t>(read.bytes.begin(), read.bytes.begin() + s.size), value);
  }
  // Up to here the values lived in the mover's own settings. Binding has to carry each of them
  // into its column, which the loop below checks before it overwrites them.
  BindRows();
  ASSERT_NE(mover->Row(), nullptr);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> value = ValueFor(s, 0x21);
    EXPECT_EQ(std::memcmp(s.column(Table(), Handle()), value.data(), s.size), 0);
    // From now on the row is the storage.
    const std::vector<uint8_t> next = ValueFor(s, 0x61);
    ASSERT_EQ(mover->SetObjPara(s.pid, s.size, next.data(), 0), QB_OK);
    // The column is read directly, not through the mover, so a write that still went to the old
    // settings would fail here even if reading it back worked.
    EXPECT_EQ(std::memcmp(s.column(Table(), Handle()), next.data(), s.size), 0);
    Answer read = ReadBytes(s.pid, s.size);
    EXPECT_EQ(std::vector<uint8_t>(read.bytes.begin(), read.bytes.begin() + s.size), next);
  }
}

TEST_F(MoverParameters, TheCurrentTrackIsTheSettingsZeroUntilTheMoverIsPlaced) {
  EXPECT_EQ(ReadValue<uint32_t>(Pid::CurrentTrackId), 0u);
  BindRows();
  EXPECT_EQ(ReadValue<uint32_t>(Pid::CurrentTrackId), 0u);
  // Placing the mover is what fills the current track id. Binding the row alone leaves it at 0.
  mover->PlaceOnTrack(&topology, StateAt(1, 300.0));
  EXPECT_EQ(ReadValue<uint32_t>(Pid::CurrentTrackId), kTrackId);
  EXPECT_EQ(mover->GetCurrentTrackId(), kTrackId);
}

TEST_F(MoverParameters, ReversedIsTheSettingAndThenFlag4) {
  uint32_t wide = 0;
  EXPECT_EQ(Read(mover, Pid::Reversed, wide), QB_DEV_SIZE);
  // The width decides here, not the value: two bytes are refused for an id that takes one.
  const uint16_t two = 1;
  EXPECT_EQ(Write(mover, Pid::Reversed, two), QB_DEV_SIZE);
  // Any non-zero byte means reversed. The 5 is not kept as such: it reads back as 1, and after
  // binding it is one bit of the row's flags.
  ASSERT_EQ(Write<uint8_t>(mover, Pid::Reversed, 5), QB_OK);
  EXPECT_TRUE(mover->IsReversed());
  EXPECT_EQ(ReadValue<uint8_t>(Pid::Reversed), 1);
  BindRows();
  EXPECT_TRUE(mover->GetFlags() & MoverFlags::Reversed);
  ASSERT_EQ(Write<uint8_t>(mover, Pid::Reversed, 0), QB_OK);
  EXPECT_FALSE(mover->GetFlags() & MoverFlags::Reversed);
  EXPECT_EQ(ReadValue<uint8_t>(Pid::Reversed), 0);
  EXPECT_TRUE(mover->GetFlags() & MoverFlags::PositionNotValid);  // the other bits stay
}

TEST_F(MoverParameters, RowValuesNeedTheRowAndAnswerTheirSizeBeforeIt) {
  struct Case {
    uint32_t pid;
    uint32_t size;
    bool atLeast;
  };
  // The last field tells how a larger buffer is treated: false means the size must match exactly,
  // true means the given size is a minimum. For the status word 2 and 6 bytes both get as far as
  // the missing row, while 1 byte is refused with the size 2.
  const Case cases[] = {{Pid::ControllerEventCode, 2, false}, {Pid::DetectedId, 4, false},
                        {Pid::SimulatedMoverIdRead, 4, false}, {Pid::Included, 1, false},
                        {Pid::DriveFault, 4, false}, {Pid::PositionNotValid, 4, false},
                        {Pid::DistanceMm, 8, false}, {Pid::DistanceKm, 8, false},
                        {Pid::DriveStateNumber, 4, true}, {Pid::StatusWord, 2, true},
                        {Pid::ControlWord, 2, true}, {102, 4, true}, {113, 4, true}, {136, 2, true},
                        {137, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid);
    EXPECT_EQ(ReadBytes(c.pid, c.size).result, QB_DEV_INVALIDSTATE);
    Answer small = ReadBytes(c.pid, c.size - 1);
    // The size is checked before the row. A caller can therefore learn the needed size from a
    // mover that has no row yet.
    EXPECT_EQ(small.result, QB_DEV_SIZE);
    EXPECT_EQ(small.size, c.size);
    Answer large = ReadBytes(c.pid, c.size + 4);
    EXPECT_EQ(large.result, c.atLeast ? QB_DEV_INVALIDSTATE : QB_DEV_SIZE);
    if (!c.atLeast) {
      EXPECT_EQ(large.size, c.size);
    }
  }
  // The position record answers no size.
  Answer record = ReadBytes(Pid::ActPositions, 16);
  EXPECT_EQ(record.result, QB_DEV_SIZE);
  // The size stays the 16 that was passed in. A caller cannot ask for the record's 24 bytes this
  // way and has to know them.
  EXPECT_EQ(record.size, 16u);
  EXPECT_EQ(ReadBytes(Pid::ActPositions, 24).result, QB_DEV_INVALIDSTATE);
}

TEST_F(MoverParameters, RowValuesOnceBound) {
  BindRows();
  MoverTable& table = Table();
  mover->SetDetectedId(0x41);
  mover->SetFlagIncluded(true);
  *table.Flags(Handle()) |= MoverFlags::DriveFault;
  ASSERT_EQ(Write<uint32_t>(mover, Pid::SimulatedMoverId, 0x0707), QB_OK);
  // The values are put straight into the input image, the row and its flags, since no cycle runs
  // in this test. The reads below then show which of these places each id answers from.
  ServolinInput& in = *mover->Input();
  in.ActPosition = 12.5;
  in.ActTrackPosition = 512.5;
  in.ActPartObjectId = 0x03030001;
  in.ActTrackObjectId = kTrackId;
  table.Odometer(Handle())->distance = 1500.0;

  EXPECT_EQ(ReadValue<uint32_t>(Pid::DetectedId), 0x41u);
  EXPECT_EQ(ReadValue<uint32_t>(Pid::SimulatedMoverIdRead), 0x0707u);
  EXPECT_EQ(ReadValue<uint8_t>(Pid::Included), 1);
  // The flag is answered as the number 1, whatever bit it occupies in the row's flags.
  EXPECT_EQ(ReadValue<uint32_t>(Pid::DriveFault), 1u);
  EXPECT_EQ(ReadValue<uint32_t>(Pid::PositionNotValid), 1u);
  // Clearing this flag is what makes the position count as valid: the same id read 1 just before
  // and reads 0 now.
  mover->SetFlagActive(false);
  EXPECT_EQ(ReadValue<uint32_t>(Pid::PositionNotValid), 0u);
  const ActPositionRecord record = ReadValue<ActPositionRecord>(Pid::ActPositions);
  EXPECT_EQ(record.ActPosition, 12.5);
  EXPECT_EQ(record.ActTrackPosition, 512.5);
  EXPECT_EQ(record.ActPartObjectId, 0x03030001u);
  EXPECT_EQ(record.ActTrackObjectId, kTrackId);
  EXPECT_EQ(ReadValue<double>(Pid::DistanceMm), 1500.0);
  // The row counts in millimetres, so kilometres are the distance divided by 1,000,000: 1500.0
  // becomes 0.0015. The next check finds the converted value in the odometer as well.
  EXPECT_DOUBLE_EQ(ReadValue<double>(Pid::DistanceKm), 0.0015);
  EXPECT_DOUBLE_EQ(table.Odometer(Handle())->distanceKm, 0.0015);

  // Status and control words take larger buffers and answer their size.
  in.Status = 0x1237;
  mover->Output()->Control = 0x000F;
  // A capacity of 8 is accepted and 2 is answered. The word 0x1237 lies in the buffer with its low
  // byte first, 0x37 and then 0x12, and the third byte keeps its 0xEE because nothing past the
  // word is written.
  Answer status = ReadBytes(Pid::StatusWord, 8);
  ASSERT_EQ(status.result, QB_OK);
  EXPECT_EQ(status.size, 2u);
  EXPECT_EQ(status.bytes[0], 0x37);
  EXPECT_EQ(status.bytes[1], 0x12);
  EXPECT_EQ(status.bytes[2], 0xEE);
  Answer control = ReadBytes(Pid::ControlWord, 2);
  ASSERT_EQ(control.result, QB_OK);
  EXPECT_EQ(control.bytes[0], 0x0F);
}

// The simulation engine as the registry lists it: counts its mapping requests.
struct MappingSpy final : SimulationEngineView {
  void RefreshCycleTime() override {}
  // The count separates a request that was made once from one that was repeated or left out.
  void RequestMoverMapping() override { ++requests; }
  uint32_t requests = 0;
};

// The load link of a bound row reaches the row and asks the engine, when
// there is one, to map loads to movers again; before the row only the
// setting changes.
TEST_F(MoverParameters, TheLoadLinkOfABoundRowAsksTheEngineForANewMapping) {
  MappingSpy engine;
  // The registry holds a plain pointer to an object on this test's stack. It is set back to null
  // further down, before the engine goes out of scope.
  access->GetRegistry()->engine = &engine;
  ASSERT_EQ(Write<uint32_t>(mover, Pid::SimulationLinkId, 0x03080001), QB_OK);
  EXPECT_EQ(engine.requests, 0u);
  BindRows();
  EXPECT_EQ(*Table().Pid30802DBValue(Handle()), 0x03080001u);
  ASSERT_EQ(ToOp(mover), QB_OK);
  ASSERT_EQ(Write<uint32_t>(mover, Pid::SimulationLinkId, 0x03080002), QB_OK);
  EXPECT_EQ(*Table().Pid30802DBValue(Handle()), 0x03080002u);
  EXPECT_EQ(engine.requests, 1u);
  // A write of the wrong size is refused before it has any effect: the engine is not asked a
  // second time.
  EXPECT_EQ(mover->SetObjPara(Pid::SimulationLinkId, 2, "ab", 0), QB_DEV_SIZE);
  EXPECT_EQ(engine.requests, 1u);
  access->GetRegistry()->engine = nullptr;
  ASSERT_EQ(Write<uint32_t>(mover, Pid::SimulationLinkId, 0x03080003), QB_OK);  // no engine: the row only
  EXPECT_EQ(*Table().Pid30802DBValue(Handle()), 0x03080003u);
  EXPECT_EQ(engine.requests, 1u);
}

TEST_F(MoverParameters, TheDriveStateNumberDecodesTheStatusWord) {
  BindRows();
  // Bits 0 to 3, 5 and 6 decide, the others are ignored: 0x1237 and 0x00A7 both reduce to 0x27
  // under 0x6F and give 7, and 0x0031 reduces to 0x21 and gives 5. Bit 5 matters only for some
  // patterns: 0x0040 and 0x0060 both give 4, but 0x0027 gives 7 and 0x0007 gives 0.
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0x0000, 3}, {0x0040, 4}, {0x0060, 4}, {0x0021, 5}, {0x0031, 5}, {0x0023, 6}, {0x0027, 7},
      {0x1237, 7}, {0x000F, 1}, {0x0008, 2}, {0x0007, 0}, {0x0003, 0}, {0x00A7, 7}};
  for (const auto& [status, number] : cases) {
    SCOPED_TRACE(status);
    mover->Input()->Status = status;
    Answer a = ReadBytes(Pid::DriveStateNumber, 8);
    ASSERT_EQ(a.result, QB_OK);
    EXPECT_EQ(a.size, 4u);
    uint32_t read = 0;
    std::memcpy(&read, a.bytes.data(), 4);
    EXPECT_EQ(read, number);
  }
}

TEST_F(MoverParameters, ValuesTheCycleReadsAreRefusedInOp) {
  BindRows();
  // Each round writes 11 outside OP, tries 22 in OP and writes it again after leaving. The 11 read
  // in OP proves that the refused write left the value alone.
  for (uint32_t pid : {Pid::ControllerValue, Pid::DriveObjectId, Pid::ParameterSetValue}) {
    SCOPED_TRACE(pid);
    ASSERT_EQ(Write<uint32_t>(mover, pid, 11), QB_OK);
    ASSERT_EQ(ToOp(mover), QB_OK);
    EXPECT_EQ(Write<uint32_t>(mover, pid, 22), QB_DEV_INVALIDSTATE);
    EXPECT_EQ(ReadValue<uint32_t>(pid), 11u);
    // The size is checked before the state: the same write in OP is answered as a wrong size when
    // it has two bytes.
    EXPECT_EQ(Write<uint16_t>(mover, pid, 22), QB_DEV_SIZE);
    // Going back one state is enough to make the values writable again, and the next round starts
    // from there.
    ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
    EXPECT_EQ(Write<uint32_t>(mover, pid, 22), QB_OK);
    EXPECT_EQ(ReadValue<uint32_t>(pid), 22u);
  }
  // The other settings stay writable in OP.
  ASSERT_EQ(ToOp(mover), QB_OK);
  EXPECT_EQ(Write<uint32_t>(mover, Pid::DefaultTrackId, 0x03040002), QB_OK);
  EXPECT_EQ(*Table().DefaultTrackId(Handle()), 0x03040002u);
}

TEST_F(MoverParameters, TheControllerIdIsConfigurationOfInit) {
  // NewMover leaves the mover in INIT, the state in which the controller's id may still be
  // written. The fixture's own mover is already in PREOP.
  Mover* fresh = NewMover(0x03070002, "Mover2");
  ASSERT_EQ(Write<uint32_t>(fresh, Pid::ControllerObjectId, kControllerId), QB_OK);
  uint32_t id = 0;
  ASSERT_EQ(Read(fresh, Pid::ControllerObjectId, id), QB_OK);
  EXPECT_EQ(id, kControllerId);
  uint16_t narrow = 0;
  EXPECT_EQ(Read(fresh, Pid::ControllerObjectId, narrow), QB_DEV_SIZE);
  // With no object of that id the way up stops at the controller.
  EXPECT_TRUE(QbFailed(MoveTo(fresh, QB_STATE_PREOP)));
  ASSERT_FALSE(EventIds().empty());
  EXPECT_EQ(EventIds().back(), 9077u);
  // In PREOP the id is no longer written.
  EXPECT_EQ(Write<uint32_t>(mover, Pid::ControllerObjectId, kControllerId), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ReadValue<uint32_t>(Pid::ControllerObjectId), 0u);
}

TEST_F(MoverParameters, TheBoundControllerAnswersItsIdAndItsEventCode) {
  TestController* bound = AddController();
  // Set to a value other than 0, since 0 is also what a mover without a controller answers.
  bound->eventCode = 0x2A;
  InitListBuilder list;
  // The id travels in the init list because it has to be known before PREOP, where the mover looks
  // up its controller and attaches to it.
  list.AddU32(Pid::ControllerObjectId, kControllerId);
  Mover* withController = MakeMover(0x03070002, "Mover2", list);
  // The controller is told once, during the way up and before any row exists. It receives the
  // IMover pointer, not the address of the component object.
  ASSERT_EQ(bound->attached.size(), 1u);
  EXPECT_EQ(bound->attached[0].mover, withController->MoverInterfacePointer());
  EXPECT_EQ(bound->attached[0].value, 0u);
  EXPECT_EQ(withController->GetController(), static_cast<MoverControllerInterface*>(bound));
  uint16_t code = 0;
  // The controller is already attached, but its event code still counts as a row value and is
  // refused until BindRows.
  EXPECT_EQ(Read(withController, Pid::ControllerEventCode, code), QB_DEV_INVALIDSTATE);  // needs the row
  BindRows();
  uint32_t id = 0;
  ASSERT_EQ(Read(withController, Pid::ControllerObjectId, id), QB_OK);
  EXPECT_EQ(id, kControllerId);
  ASSERT_EQ(Read(withController, Pid::ControllerEventCode, code), QB_OK);
  EXPECT_EQ(code, 0x2A);
  // The row keeps the address of the MoverControllerInterface part. The inner cast is needed
  // because that part may lie at another address than the controller object, and a void pointer
  // compares addresses only.
  EXPECT_EQ(*Table().ConfigWord64(*withController->Row()), static_cast<void*>(static_cast<MoverControllerInterface*>(bound)));
  // A mover without a controller answers 0 for both.
  EXPECT_EQ(ReadValue<uint32_t>(Pid::ControllerObjectId), 0u);
  EXPECT_EQ(ReadValue<uint16_t>(Pid::ControllerEventCode), 0u);
}

TEST_F(MoverParameters, ModuleValuesComeFromTheModuleUnderTheMover) {
  BindRows();
  uint32_t value = 0;
  // The row alone is not enough for these ids: they are forwarded to the module under the mover,
  // and it has not been placed yet.
  EXPECT_EQ(Read(mover, 102, value), QB_DEV_INVALIDSTATE);  // no module yet
  mover->PlaceOnTrack(&topology, StateAt(1, 300.0));
  // StateAt(1, ...) puts the mover on the module with index 1, so the expected values come from
  // the object with the same index.
  const ModuleObject& module = *moduleObjects[1];
  EXPECT_EQ(ReadValue<uint32_t>(102), module.v102);
  EXPECT_EQ(ReadValue<uint32_t>(103), module.v103);
  EXPECT_EQ(ReadValue<uint32_t>(112), module.v112);
  EXPECT_EQ(ReadValue<uint32_t>(113), module.v113);
  EXPECT_EQ(ReadValue<uint16_t>(135), module.v135);
  EXPECT_EQ(ReadValue<uint16_t>(136), module.v136);
  // The field has 6 bytes. A capacity of 12 is accepted, 6 is answered and the seventh byte stays
  // 0xEE, while a capacity of 4 is refused with the size 6.
  Answer wide = ReadBytes(137, 12);
  ASSERT_EQ(wide.result, QB_OK);
  EXPECT_EQ(wide.size, 6u);
  EXPECT_EQ(std::memcmp(wide.bytes.data(), module.v137, 6), 0);
  EXPECT_EQ(wide.bytes[6], 0xEE);
  Answer narrow = ReadBytes(137, 4);
  EXPECT_EQ(narrow.result, QB_DEV_SIZE);
  EXPECT_EQ(narrow.size, 6u);
  // Off the track there is no module under the mover.
  mover->ResetData();
  EXPECT_EQ(Read(mover, 112, value), QB_DEV_INVALIDSTATE);
}

TEST_F(MoverParameters, TheVersionIsAnsweredLikeEveryObjects) {
  Answer text = ReadBytes(kPidVersionText, 4);
  EXPECT_EQ(text.result, QB_DEV_SIZE);
  EXPECT_EQ(text.size, 9u);
  text = ReadBytes(kPidVersionText, 9);
  ASSERT_EQ(text.result, QB_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.bytes.data()), "4.0.98.0");
  Answer numbers = ReadBytes(kPidVersion, 32);
  ASSERT_EQ(numbers.result, QB_OK);
  // The numeric form is four 32-bit numbers, 16 bytes together. A buffer of 32 is accepted, one of
  // 12 is refused.
  EXPECT_EQ(numbers.size, 16u);
  uint32_t v[4] = {};
  std::memcpy(v, numbers.bytes.data(), 16);
  EXPECT_EQ(v[0], 4u);
  EXPECT_EQ(v[2], 98u);
  EXPECT_EQ(ReadBytes(kPidVersion, 12).result, QB_DEV_SIZE);
}

TEST_F(MoverParameters, DetectionAndReleaseRequestsActOnlyInOp) {
  BindRows();
  TrackChangeMailbox& mailbox = *Table().TrackChangeMailbox(Handle());
  // The requests carry no data: three arbitrary bytes are taken just like a null pointer with size
  // 0.
  const uint8_t any[3] = {1, 2, 3};
  EXPECT_EQ(mover->SetObjPara(Pid::RequestRelease, 3, any, 0), QB_OK);
  EXPECT_EQ(mover->SetObjPara(Pid::RequestDetection, 0, nullptr, 0), QB_OK);
  // Without this the release would be ignored for another reason, the mover not being included,
  // and the checks would say nothing about the state.
  mover->SetFlagIncluded(true);
  EXPECT_EQ(mover->SetObjPara(Pid::RequestRelease, 0, nullptr, 0), QB_OK);
  EXPECT_EQ(mailbox.releaseRequest.load(), 0u);  // not in OP: ignored

  ASSERT_EQ(ToOp(mover), QB_OK);
  EXPECT_EQ(mover->SetObjPara(Pid::RequestRelease, 3, any, 0), QB_OK);
  EXPECT_EQ(mailbox.releaseRequest.load(), 1u);
  EXPECT_EQ(mover->SetObjPara(Pid::RequestRelease, 3, any, 0), QB_OK);
  // The value works as a pending mark, not as a counter. It stays 1 after the second request,
  // since nothing in this test takes it back to 0.
  EXPECT_EQ(mailbox.releaseRequest.load(), 1u);  // a pending request is not counted twice
  // The unit's detection is not idle before its start-up: the request is
  // refused with its answer.
  EXPECT_EQ(mover->SetObjPara(Pid::RequestDetection, 0, nullptr, 0), QB_DEV_INVALIDSTATE);
}

TEST_F(MoverParameters, AMoverThatIsNotIncludedIsNotReleased) {
  BindRows();
  ASSERT_EQ(ToOp(mover), QB_OK);
  ASSERT_FALSE(mover->IsIncluded());
  // The request is answered with QB_OK although it is dropped, so a caller cannot tell from the
  // result whether a release is pending.
  EXPECT_EQ(mover->SetObjPara(Pid::RequestRelease, 0, nullptr, 0), QB_OK);
  // The tracking would not take the request: it would wait and reset the
  // mover right after its next detection.
  EXPECT_EQ(Table().TrackChangeMailbox(Handle())->releaseRequest.load(), 0u);
}

TEST_F(MoverParameters, TheSpareValueKeepsWhatTheDriveWrites) {
  // The value uses more than 32 bits, so a store that kept only the low half would be noticed.
  const uint64_t address = 0x00007F12345678A0ull;
  ASSERT_EQ(Write(mover, Pid::SpareValue, address), QB_OK);
  EXPECT_EQ(mover->SpareValue(), address);
  EXPECT_EQ(Write<uint32_t>(mover, Pid::SpareValue, 1), QB_DEV_SIZE);
  EXPECT_EQ(mover->SpareValue(), address);
  // It is kept, not read back.
  EXPECT_EQ(ReadBytes(Pid::SpareValue, 8).result, QB_DEV_UNKNOWNPARA);
}

TEST_F(MoverParameters, UnknownIdsSelectorsAndTheOneWayIds) {
  uint32_t value = 0;
  EXPECT_EQ(Read(mover, 0x03089999, value), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write(mover, 0x03089999, value), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write(mover, 0x0308F999, value), QB_DEV_UNKNOWNPARA);  // every unknown id goes to the extra write
  void* data = &value;
  uint32_t size = 4;
  // Only selector 0 is shown to work for this id: 1 is refused on reading and 2 on writing,
  // although id and size are right.
  EXPECT_EQ(mover->GetObjPara(Pid::TaskObjectId, size, data, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(mover->SetObjPara(Pid::TaskObjectId, 4, &value, 2), QB_DEV_SELECTOR);
  // Write-only ids have no read, read-only ids no write.
  EXPECT_EQ(Read(mover, Pid::RequestDetection, value), QB_DEV_UNKNOWNPARA);
  // These ids are known for reading only. A write gets the same answer as an id that does not
  // exist, not a special one for read-only values.
  for (uint32_t pid : {Pid::DetectedId, Pid::DriveFault, Pid::DistanceMm, Pid::ControllerEventCode}) {
    EXPECT_EQ(Write(mover, pid, value), QB_DEV_UNKNOWNPARA) << pid;
  }
  EXPECT_EQ(Write(mover, kPidVersionText, value), QB_DEV_UNKNOWNPARA);
}

TEST_F(MoverParameters, ATrackChangeIsRequestedInOpForATrackThatHoldsTheModule) {
  // The two fakes differ in whether they hold modules[1], the module the mover is placed on below.
  // That alone decides whether a change to them can be requested.
  coretest::FakeTrackTopology other;  // holds module 1
  other.trackId = 0x03040002;
  other.modules = {&modules[1]};
  coretest::FakeTrackTopology elsewhere;  // holds none of the mover's
  elsewhere.trackId = 0x03040003;
  elsewhere.modules = {&modules[0]};
  // The registry keeps the address of a local object, so both tracks are removed at the end of the
  // test, after the mover has left OP.
  access->GetRegistry()->AddTrack(&other);
  access->GetRegistry()->AddTrack(&elsewhere);
  BindRows();
  TrackChangeMailbox& mailbox = *Table().TrackChangeMailbox(Handle());

  EXPECT_EQ(Write<uint16_t>(mover, Pid::CurrentTrackId, 2), QB_DEV_SIZE);
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, other.trackId), QB_OK);  // not in OP
  EXPECT_EQ(mailbox.requestedTrack.load(), 0u);
  ASSERT_EQ(ToOp(mover), QB_OK);
  // The track exists and the state is right, but a mover that stands on no module has nothing to
  // look for in the other track.
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, other.trackId), QB_DEV_INVALIDSTATE);  // no module
  mover->PlaceOnTrack(&topology, StateAt(1, 300.0));
  // An id no track has is an error, while the two writes that follow are answered with QB_OK and
  // request nothing: one names the track the mover is already on, the other a track without its
  // module.
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, 0x03049999), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, kTrackId), QB_OK);  // where it is
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, elsewhere.trackId), QB_OK);
  EXPECT_EQ(mailbox.requestedTrack.load(), 0u);
  EXPECT_EQ(Write<uint32_t>(mover, Pid::CurrentTrackId, other.trackId), QB_OK);
  // The write only leaves the wanted id in the mailbox. Nothing else in the mover has changed at
  // this point.
  EXPECT_EQ(mailbox.requestedTrack.load(), other.trackId);
  // The mover stays where it is until the tracking applies the request.
  EXPECT_EQ(ReadValue<uint32_t>(Pid::CurrentTrackId), kTrackId);
  ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  access->GetRegistry()->RemoveTrack(&other);
  access->GetRegistry()->RemoveTrack(&elsewhere);
}

TEST_F(MoverParameters, NullBuffersAreRefusedAndNothingIsTouched) {
  BindRows();
  mover->PlaceOnTrack(&topology, StateAt(1, 300.0));
  struct Access {
    uint32_t pid;
    uint32_t size;
  };
  // Settings columns, row-only values, the module's values (whose read must
  // not reach the module with a null buffer), the version and the images.
  const Access reads[] = {
      {Pid::TaskObjectId, 4},  {Pid::ContextValue, 2},       {Pid::Reversed, 1},
      {Pid::CurrentTrackId, 4}, {Pid::ConfiguredPartPosition, 8}, {Pid::ControllerObjectId, 4},
      {Pid::ControllerEventCode, 2}, {Pid::DetectedId, 4},    {Pid::SimulatedMoverIdRead, 4},
      {Pid::Included, 1},      {Pid::DriveFault, 4},         {Pid::ActPositions, 24},
      {Pid::DistanceMm, 8},    {Pid::DistanceKm, 8},         {Pid::DriveStateNumber, 4},
      {Pid::StatusWord, 2},    {Pid::ControlWord, 2},        {102, 4},
      {112, 4},                {135, 2},                     {137, 6},
      {kPidVersionText, 9},    {kPidVersion, 16},            {DataAreaPid(1, 0), 8},
      {DataAreaPid(2, 88), 2},
  };
  // The sizes are the right ones for each id, so the null pointer is the only reason left to
  // refuse. A wrong size would be answered first and hide this check.
  for (const Access& a : reads) {
    uint32_t size = a.size;
    void* data = nullptr;
    EXPECT_EQ(mover->GetObjPara(a.pid, size, data, 0), QB_E_POINTER) << std::hex << a.pid;
  }
  // Kept for the comparison after the loop: a refused write must not have cleared or changed the
  // column.
  const uint32_t task = ReadValue<uint32_t>(Pid::TaskObjectId);
  const Access writes[] = {
      {Pid::TaskObjectId, 4},   {Pid::ContextValue, 2},     {Pid::Reversed, 1},
      {Pid::DefaultTrackId, 4}, {Pid::ConfiguredPartPosition, 8}, {Pid::ControllerValue, 4},
      {Pid::SimulationLinkId, 4}, {Pid::SpareValue, 8},       {DataAreaPid(2, 0), 8},
  };
  for (const Access& a : writes) {
    EXPECT_EQ(mover->SetObjPara(a.pid, a.size, nullptr, 0), QB_E_POINTER) << std::hex << a.pid;
  }
  EXPECT_EQ(ReadValue<uint32_t>(Pid::TaskObjectId), task);
  EXPECT_FALSE(mover->IsReversed());
  // A track change of a mover on a module reads the track id last.
  ASSERT_EQ(ToOp(mover), QB_OK);
  // The mover has to be in OP and on a module for this call to get as far as reading the id.
  // Otherwise it would return earlier and the null pointer would not be tested.
  EXPECT_EQ(mover->SetObjPara(Pid::CurrentTrackId, 4, nullptr, 0), QB_E_POINTER);
  EXPECT_EQ(Table().TrackChangeMailbox(Handle())->requestedTrack.load(), 0u);
}

class MoverPointers : public MoverParameters {
 protected:
  void SetUp() override {
    MoverParameters::SetUp();
    // Pointers are handed out only with this setting, and the mirror used below belongs to it.
    // PointersNeedTheRowAndThePointerFlag shows the refusal without it.
    Config().TableStatusRecordsEnabled = 1;
    BindRows();
    mover->PlaceOnTrack(&topology, StateAt(2, 600.0));
  }
  void* PointerTo(uint32_t pid, uint32_t size) {
    void* at = nullptr;
    EXPECT_EQ(mover->GetObjParaPtr(pid, size, &at), QB_OK) << std::hex << pid;
    return at;
  }
};

TEST_F(MoverPointers, PointToTheRowsColumnsTheMirrorAndTheModule) {
  MoverTable& t = Table();
  const MoverHandle& h = Handle();
  // A pointer needs a stored value to point at. Flags that are single bits in the row, the
  // kilometres and the position record therefore have fields of their own in this mirror, while
  // plain settings are reached in their columns.
  MoverParameterMirror& mirror = *t.StatusRecord(h);
  struct Case {
    uint32_t pid;
    uint32_t size;
    void* expected;
  };
  const Case cases[] = {
      {Pid::TaskObjectId, 4, t.TaskObjectId(h)},
      {Pid::ContextValue, 2, t.ContextId(h)},
      {Pid::CurrentTrackId, 4, t.CurrentTrackId(h)},
      {Pid::DefaultTrackId, 4, t.DefaultTrackId(h)},
      {Pid::ConfiguredPartId, 4, t.Pid3080278Value(h)},
      {Pid::ConfiguredPartPosition, 8, t.Pid3080279Value(h)},
      {Pid::SimulatedMoverId, 4, t.Pid308027EValue(h)},
      {Pid::SimulatedMoverIdRead, 4, t.Pid308027EValue(h)},
      {Pid::ControllerValue, 4, t.ControllerSlot(h)},
      {Pid::DriveObjectId, 4, t.Pid3080289Value(h)},
      {Pid::ParameterSetValue, 4, t.ParameterSetSlot(h)},
      {Pid::SimulationLinkId, 4, t.Pid30802DBValue(h)},
      {Pid::DetectedId, 4, t.DetectedId(h)},
      {Pid::DistanceMm, 8, &t.Odometer(h)->distance},
      {Pid::Included, 1, &mirror.included},
      {Pid::Reversed, 1, &mirror.reversed},
      {Pid::DriveFault, 4, &mirror.driveFault},
      {Pid::PositionNotValid, 4, &mirror.positionNotValid},
      {Pid::DistanceKm, 8, &mirror.distanceKm},
      {Pid::ActPositions, 24, &mirror.position},
      {112, 4, &moduleObjects[2]->v112},
      {137, 6, moduleObjects[2]->v137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pid);
    EXPECT_EQ(PointerTo(c.pid, c.size), c.expected);
    uint32_t size = 0;
    // Size 0 together with a null pointer is a question for the size, not an access. It is
    // answered with QB_OK and the full size of the value.
    EXPECT_EQ(mover->GetObjParaPtr(c.pid, size, nullptr), QB_OK);
    EXPECT_EQ(size, c.size);
  }
  // Data-area ids point into the images; their size query answers the rest
  // of the area.
  EXPECT_EQ(PointerTo(DataAreaPid(1, 64), 8), &mover->Input()->ActTrackPosition);
  // Area 1 is the input image and area 2 the output image, and the second number is the byte
  // offset in it: the control word lies at byte 88.
  EXPECT_EQ(PointerTo(DataAreaPid(2, 88), 2), &mover->Output()->Control);
  uint32_t rest = 0;
  EXPECT_EQ(mover->GetObjParaPtr(DataAreaPid(2, 88), rest, nullptr), QB_OK);
  // From byte 88 there are 8 bytes left, so the output area is 96 bytes long. Asking for 16 from
  // the same place is refused.
  EXPECT_EQ(rest, 8u);
  rest = 16;
  void* clipped = nullptr;
  EXPECT_EQ(mover->GetObjParaPtr(DataAreaPid(2, 88), rest, &clipped), QB_DEV_SIZE);  // pointers are not clipped
  // The version's fields.
  uint32_t size = 48;
  void* at = nullptr;
  EXPECT_EQ(mover->GetObjParaPtr(kPidVersionText, size, &at), QB_OK);
  EXPECT_EQ(at, mover->VersionText());
  // The parameter-pointer interface hands out the same.
  IParameterPointer* pointer = nullptr;
  ASSERT_EQ(mover->QueryInterface(IID_IParameterPointer, reinterpret_cast<void**>(&pointer)), QB_OK);
  size = 4;
  at = nullptr;
  EXPECT_EQ(pointer->GetParaPtr(Pid::DetectedId, &size, &at), QB_OK);
  EXPECT_EQ(at, t.DetectedId(h));
  uint32_t detected = 0;
  size = 4;
  // Through the same interface the value can also be copied out. The size is passed by address
  // here and has to be set again before each call.
  EXPECT_EQ(pointer->GetPara(Pid::DetectedId, &size, &detected), QB_OK);
  pointer->Release();
}

TEST_F(MoverPointers, FollowTheSizeProtocol) {
  void* at = this;
  uint32_t size = 0;
  // Size 0 asks for the size only when the pointer is null. With a place for the pointer it is an
  // access to nothing and is refused.
  EXPECT_EQ(mover->GetObjParaPtr(Pid::DetectedId, size, &at), QB_DEV_NODATAAREA);
  size = 4;
  EXPECT_EQ(mover->GetObjParaPtr(Pid::DetectedId, size, nullptr), QB_E_POINTER);
  size = 8;
  // More than the 4 bytes stored is refused, because the caller would reach into the data behind
  // the column.
  EXPECT_EQ(mover->GetObjParaPtr(Pid::DetectedId, size, &at), QB_DEV_SIZE);
  size = 2;  // a smaller size is a part of the storage
  EXPECT_EQ(mover->GetObjParaPtr(Pid::DetectedId, size, &at), QB_OK);
  size = 4;
  // Ids without storage of their own, and ids the mover does not know.
  for (uint32_t pid : {102u, 103u, Pid::ControllerEventCode, Pid::DriveStateNumber, 0x03089999u}) {
    EXPECT_EQ(mover->GetObjParaPtr(pid, size, &at), QB_DEV_UNKNOWNPARA) << pid;
  }
  // Without a module under the mover the module's storage is not there.
  mover->ResetData();
  // The id is known, so the answer is a wrong state and not an unknown parameter: the same call
  // works again once the mover is placed.
  EXPECT_EQ(mover->GetObjParaPtr(112, size, &at), QB_DEV_INVALIDSTATE);
}

TEST_F(MoverParameters, PointersNeedTheRowAndThePointerFlag) {
  uint32_t size = 4;
  void* at = nullptr;
  EXPECT_EQ(mover->GetObjParaPtr(Pid::TaskObjectId, size, &at), QB_DEV_INVALIDSTATE);  // no row
  BindRows();  // without the flag
  // The ids stand for four kinds of storage: a column, a mirror field, the version and a data
  // area. All are refused alike without the flag, also those whose storage does not depend on the
  // mirror.
  for (uint32_t pid : {Pid::TaskObjectId, Pid::Included, kPidVersion, DataAreaPid(1, 0)}) {
    EXPECT_EQ(mover->GetObjParaPtr(pid, size, &at), QB_DEV_INVALIDSTATE) << pid;
  }
  // None of the refused calls has written to the caller's pointer.
  EXPECT_EQ(at, nullptr);
}

}  // namespace
}  // namespace movertest
