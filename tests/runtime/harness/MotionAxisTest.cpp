// The stand-in's motion axis: its telegram areas, the state a test sets and
// the refusals it scripts; made by class through the object creator, it
// walks its states, takes its init list, binds the drive that attached to
// it (or the configured one) and runs its drive side on a harness task.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/object/InitListBuilder.h"
#include "harness/Harness.h"
#include "qb/QbMotion.h"
#include "server/MotionAxis.h"
#include "server/Runtime.h"

namespace {

using namespace qbstandin;

constexpr uint32_t kAxisId = 0x05000050;  // axis number 5
constexpr uint32_t kDriveId = 0x05100001;
// The init lists hand this id to the axis, while the harness configs here name no task ids. It
// therefore has to match the harness's own first task, or RunCycles would drive a task the axis
// does not run on and the write counts would stay at zero.
constexpr uint32_t kTaskId = 0x02010010;

// A drive's exchange: records what the axis writes, answers actual values
// (position = the last set position + 0.5, status 0x1234).
class RecordingDrive final : public RuntimeObjectBase, public IDriveExchange {
 public:
  RecordingDrive() : RuntimeObjectBase(kDriveId, "Drive") {}
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  // IBaseInterface is answered through the IComponentObject base, so a caller that asks for it
  // gets the same pointer as for the component. Each branch casts to the exact interface before
  // the pointer becomes void*, because the two bases lie at different addresses in the object.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // A null out pointer is refused before anything is written. After that the result is cleared,
    // so an unknown interface leaves null behind.
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject) return Answer(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IDriveExchange) return Answer(static_cast<IDriveExchange*>(this), out);
    return QB_DEV_NOIFACE;
  }
  // Fills the caller's telegram in place, which needs at least 24 bytes. The position is at byte
  // 16 in both layouts, but the status is at byte 12 for the extended read 0x5100207 and at byte 8
  // for the short one.
  QbResult ReadData(uint32_t stamp, uint32_t id, void* data, void*, uint32_t kind) override {
    reads.push_back({stamp, id, kind});
    uint8_t* bytes = static_cast<uint8_t*>(data);
    const double position = lastPosition + 0.5;
    const uint32_t status = 0x1234;
    std::memcpy(bytes + 16, &position, 8);
    std::memcpy(bytes + (id == 0x5100207 ? 12 : 8), &status, 4);
    // The data is filled in even when a test scripts a failure here, so the axis has to go by the
    // result and not by the contents of the buffer.
    return readResult;
  }
  // Picks the layout by id. The extended write 0x5100206 has its control word at byte 16, position
  // at 24 and modulo at 56, so it needs 64 bytes; the short one has control at 8 and position at
  // 16. A short write leaves lastModulo as it was.
  QbResult WriteData(uint32_t stamp, uint32_t id, void* data, void*, uint32_t kind) override {
    writes.push_back({stamp, id, kind});
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const bool extended = id == 0x5100206;
    std::memcpy(&lastControlWord, bytes + (extended ? 16 : 8), 4);
    std::memcpy(&lastPosition, bytes + (extended ? 24 : 16), 8);
    if (extended) std::memcpy(&lastModulo, bytes + 56, 8);
    return QB_OK;
  }
  QbResult Execute(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_E_NOTIMPL; }

  struct Call {
    uint32_t stamp, id, kind;
  };
  // No lock guards these. The tests run the harness in SingleTask mode, where the cycle runs on
  // the test's own thread, so the vectors are complete when RunCycles returns.
  std::vector<Call> writes, reads;  // the axis's task only
  double lastPosition = 0.0, lastModulo = 0.0;
  uint32_t lastControlWord = 0;
  QbResult readResult = QB_OK;
  // Release lowers this count and deletes nothing, since the drive is a member of the fixture. The
  // tests compare the count with 0 at the end to show that the axis and the server gave back what
  // they took.
  RefCount refs;
};

// The reference gained here belongs to the caller, who must release it. T has to be the interface
// that iid names, because the cast from void* adjusts no address and checks nothing.
template <typename T>
T Interface(IBaseInterface* object, const QbGuid& iid) {
  void* found = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &found), QB_OK);
  return static_cast<T>(found);
}

TEST(MotionAxisAreas, TheTelegramAreasAreServedWithinTheirSizesAndRefusedAsScripted) {
  MotionAxis axis(kAxisId, "Axis5");
  IAdiImage* images = Interface<IAdiImage*>(static_cast<IComponentObject*>(&axis), IID_IAdiImage);
  ASSERT_NE(images, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(images->GetImageSize(2, &size), QB_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(images->GetImageSize(3, &size), QB_OK);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(images->GetImageSize(1, &size), QB_DEV_NODATAAREA);

  struct Case {
    uint32_t size, offset, area;
    QbResult result;
  };
  // The rows sit on the edges of the areas: 8 bytes at offset 8 end exactly at 16 and pass, 16
  // bytes at offset 1 end at 17 and fail, and a size of zero is refused. With offset 0xFFFFFFFF
  // and size 4 the 32-bit sum wraps to 3, so a plain check of offset plus size against 32 would
  // let it through.
  const Case cases[] = {
      {16, 0, 2, QB_OK},           {8, 8, 2, QB_OK},          {16, 1, 2, QB_DEV_SIZE},  {17, 0, 2, QB_DEV_SIZE},
      {32, 0, 3, QB_OK},           {32, 4, 3, QB_DEV_SIZE},   {0, 0, 3, QB_DEV_SIZE},   {4, 0, 1, QB_DEV_NODATAAREA},
      {4, 0xFFFFFFFF, 3, QB_DEV_SIZE}, {4, 0, 4, QB_DEV_NODATAAREA},
  };
  for (const Case& c : cases) {
    // Starts at a value that is not null, so the null check below proves that a refused call
    // clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(images->GetImagePtr(c.size, c.offset, c.area, &p), c.result) << c.size << " " << c.offset << " " << c.area;
    if (c.result == QB_OK) {
      // The pointer must lead into the axis's own telegram at the offset asked for, not to a copy,
      // since both sides exchange data through this memory.
      EXPECT_EQ(p, (c.area == 2 ? axis.CommandTelegram() : const_cast<uint8_t*>(axis.StatusTelegram())) + c.offset);
      EXPECT_EQ(images->ReleaseImagePtr(p), QB_OK);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  // Four requests succeeded and were released again; the refused ones must not have counted as
  // held.
  EXPECT_EQ(axis.ImagePointersHeld(), 0);
  uint8_t elsewhere = 0;
  EXPECT_EQ(images->ReleaseImagePtr(&elsewhere), QB_E_POINTER);

  // A scripted refusal answers for its area only, until it is lifted.
  axis.RefuseArea(3, QB_DEV_NOTSUPPORTED);
  void* p = nullptr;
  EXPECT_EQ(images->GetImagePtr(32, 0, 3, &p), QB_DEV_NOTSUPPORTED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(images->GetImagePtr(16, 0, 2, &p), QB_OK);
  EXPECT_EQ(axis.ImagePointersHeld(), 1);
  images->ReleaseImagePtr(p);
  axis.RefuseArea(3, QB_OK);
  EXPECT_EQ(images->GetImagePtr(32, 0, 3, &p), QB_OK);
  images->ReleaseImagePtr(p);
  // Gives back the reference that Interface took. The axis is a local object here, so its count
  // has to be back at 0 before it goes out of scope.
  images->Release();
  EXPECT_EQ(axis.refs.Value(), 0u);
}

TEST(MotionAxisStates, ATestsAxisAnswersTheStateItIsGivenAndTheScriptedRefusals) {
  MotionAxis axis(kAxisId, "Axis5");
  uint32_t state = 0;
  // An axis built directly by a test starts in OP, while the fixture further down asks the creator
  // for PREOP.
  EXPECT_EQ(axis.GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_OP);
  axis.SetState(QB_STATE_SAFEOP);
  EXPECT_EQ(axis.GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  // A state change asked of it (as a drive moves its NC object to OP) is
  // taken and recorded.
  EXPECT_EQ(axis.SetObjState(QB_STATE_OP, nullptr, nullptr), QB_OK);
  EXPECT_EQ(axis.GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_OP);
  axis.RefuseStateChange(QB_DEV_ACCESS);
  axis.SetState(QB_STATE_SAFEOP);
  // A scripted refusal leaves the state alone, yet the request is still recorded, as the list
  // below shows.
  EXPECT_EQ(axis.SetObjState(QB_STATE_OP, nullptr, nullptr), QB_DEV_ACCESS);
  EXPECT_EQ(axis.GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  // Holds the request that was taken and the one that was refused, but neither SetState call,
  // because those set the state without asking. The outer parentheses keep the comma in the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(axis.StateRequests(), (std::vector<uint32_t>{QB_STATE_OP, QB_STATE_OP}));
  axis.RefuseStateRead(QB_DEV_BUSY);
  EXPECT_EQ(axis.GetObjState(&state), QB_DEV_BUSY);
  // The scripted refusal comes before the check of the state number: 7 answers QB_DEV_ACCESS while
  // the script stands and QB_DEV_INVALIDSTATE once it is lifted.
  EXPECT_EQ(axis.SetObjState(7, nullptr, nullptr), QB_DEV_ACCESS);
  axis.RefuseStateChange(QB_OK);
  EXPECT_EQ(axis.SetObjState(7, nullptr, nullptr), QB_DEV_INVALIDSTATE);
  // Identity of a test's axis is fixed.
  EXPECT_EQ(axis.SetObjectId(1), QB_DEV_ACCESS);
  EXPECT_EQ(axis.AxisNumber(), 5u);
}

using InitList = objtest::InitListBuilder;

// Builds set positions 0.25 apart, so 4 steps give 0, 0.25, 0.5 and 0.75. The first field picks
// the telegram: 1 makes the axis use the extended ids 0x5100206 and 0x5100207, 0 the short ones. A
// record takes 40 bytes, which the tests rely on when they compute list sizes.
std::vector<MotionAxis::ScriptRecord> Ramp(uint32_t steps, bool extended) {
  std::vector<MotionAxis::ScriptRecord> script;
  for (uint32_t k = 0; k < steps; ++k)
    script.push_back({extended ? 1u : 0u, 0x0F, 0, 0.25 * k, 1000.0, 0.0, extended ? 360.0 : 0.0});
  return script;
}

// Makes axes through the server's object creator instead of constructing them. A test ends by
// moving the axis to INIT, releasing it and removing any drive it registered, because the drive is
// destroyed before the runtime and the server must not keep a pointer to it.
class MadeAxis : public ::testing::Test {
 protected:
  // Returns the new axis with a reference the caller must release, or null when the creator
  // refuses. A test that expects a refusal passes result to see the code.
  IComponentObject* Create(uint32_t id, uint32_t parent, const void* initList, QbResult* result = nullptr) {
    IObjectCreator* creator = nullptr;
    EXPECT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(MotionAxis::kClassId, IID_IComponentObject, reinterpret_cast<void**>(&object),
                                       id, parent, "Axis5", QB_STATE_PREOP, initList);
    creator->Release();
    if (result) *result = r;
    return object;
  }
  // The target need not be the neighbouring state: later tests go from PREOP straight to OP and
  // from OP straight to INIT.
  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    return object->SetObjState(state, &runtime.server, nullptr);
  }
  // The value is preset to 0xFFFFFFFF so that a parameter left unwritten shows up as a wrong
  // number and not as a plausible 0. Size and pointer are variables because GetObjPara can write
  // the needed size back.
  static uint32_t ReadU32(IComponentObject* object, uint32_t pid) {
    uint32_t value = 0xFFFFFFFF, size = 4;
    void* at = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, at, 0), QB_OK);
    return value;
  }

  Runtime runtime;
  // Declared after the runtime and so destroyed first, which is why each test that registers it
  // removes it from the server before it ends.
  RecordingDrive drive;
};

TEST_F(MadeAxis, ItWalksItsStatesRunsItsScriptThroughTheAttachedDriveAndLeavesTheServer) {
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  // Made before the axis, which is configured to run on the task this harness drives.
  Harness harness(runtime, config);
  ASSERT_EQ(runtime.server.AddObject(kDriveId, static_cast<IComponentObject*>(&drive)), QB_OK);
  const std::vector<MotionAxis::ScriptRecord> script = Ramp(4, true);
  InitList list;
  list.AddU32(MotionAxis::kPidTask, kTaskId).Add(MotionAxis::kPidScript, script.data(), uint32_t(script.size() * 40));
  IComponentObject* axis = Create(kAxisId, 0, list.Data());
  ASSERT_NE(axis, nullptr);
  QbGuid clsid{};
  EXPECT_EQ(axis->GetClassId(&clsid), QB_OK);
  EXPECT_TRUE(clsid == MotionAxis::kClassId);
  EXPECT_EQ(runtime.server.HasObject(kAxisId), QB_OK);
  char name[16] = {};
  EXPECT_EQ(runtime.server.GetObjectName(kAxisId, name, sizeof name), QB_OK);
  EXPECT_STREQ(name, "Axis5");
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidTask), kTaskId);
  EXPECT_EQ(axis->SetObjectId(1), QB_DEV_ACCESS);  // only in INIT

  // SAFEOP->OP without a child that attached has no drive to bind.
  ASSERT_EQ(MoveTo(axis, QB_STATE_SAFEOP), QB_OK);
  // The refused change must leave the axis in SAFEOP, not halfway, so that the same request can
  // succeed once a drive has attached.
  EXPECT_EQ(MoveTo(axis, QB_STATE_OP), QB_DEV_NOTBOUND);
  uint32_t state = 0;
  axis->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);

  // The drive attaches as a drive does at INIT->PREOP.
  IObjectAttach* attach = Interface<IObjectAttach*>(axis, IID_IObjectAttach);
  ASSERT_NE(attach, nullptr);
  attach->Attach(static_cast<IComponentObject*>(&drive));
  ASSERT_EQ(MoveTo(axis, QB_STATE_OP), QB_OK);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidBoundDrive), kDriveId);
  // Script and drive are fixed while the drive side runs.
  EXPECT_EQ(axis->SetObjPara(MotionAxis::kPidScript, 40, script.data(), 0), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(axis->SetObjPara(MotionAxis::kPidWrites, 4, &state, 0), QB_DEV_ACCESS);
  // Six cycles over a script of four steps: the set positions are 0, 0.25, 0.5 and then 0.75 three
  // times, with one write and one read per cycle.
  ASSERT_TRUE(harness.RunCycles(6)) << harness.FailureText();
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidWrites), 6u);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidFailedCalls), 0u);
  ASSERT_EQ(drive.writes.size(), 6u);
  for (size_t k = 0; k < drive.writes.size(); ++k) {
    EXPECT_EQ(drive.writes[k].id, 0x5100206u);
    EXPECT_EQ(drive.writes[k].kind, 4u);
    EXPECT_EQ(drive.reads[k].id, 0x5100207u);
    EXPECT_EQ(drive.reads[k].kind, 5u);
    // The task's stamp in ns, one cycle apart.
    if (k) {
      EXPECT_EQ(drive.writes[k].stamp - drive.writes[k - 1].stamp, 250000u);
    }
  }
  // The start is counted in units of 100 ns, so it is multiplied by 100 in 64 bits and then cut to
  // the 32 bits a stamp has. A stamp wraps about every 4.29 s, and the unsigned difference above
  // stays right across a wrap.
  EXPECT_EQ(drive.writes[0].stamp, uint32_t(uint64_t(config.startTicks) * 100));
  // The last step repeats.
  EXPECT_EQ(drive.lastPosition, 0.75);
  EXPECT_EQ(drive.lastModulo, 360.0);
  EXPECT_EQ(drive.lastControlWord, 0x0Fu);
  double actual = 0;
  uint32_t size = 8;
  void* at = &actual;
  EXPECT_EQ(axis->GetObjPara(MotionAxis::kPidActualPosition, size, at, 0), QB_OK);
  // The last set position 0.75 plus the 0.5 that the recording drive adds.
  EXPECT_EQ(actual, 1.25);
  // The cast holds because the creator was given MotionAxis's class id. It opens the accessors
  // that have no parameter id in this test.
  MotionAxis* made = static_cast<MotionAxis*>(axis);
  EXPECT_EQ(made->LastActualStatus(), 0x1234u);

  // OP->SAFEOP stops the drive side and gives the drive back.
  ASSERT_EQ(MoveTo(axis, QB_STATE_SAFEOP), QB_OK);
  ASSERT_TRUE(harness.RunCycles(2)) << harness.FailureText();
  EXPECT_EQ(drive.writes.size(), 6u);
  // The drive is still attached at this point, so neither the attachment nor the ended binding may
  // hold a counted reference.
  EXPECT_EQ(drive.refs.Value(), 1u);  // the server's
  attach->Detach();
  attach->Release();
  // INIT takes the axis out of the server. The pointer stays valid after that through the
  // reference Create returned.
  ASSERT_EQ(MoveTo(axis, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(runtime.server.HasObject(kAxisId), QB_DEV_INVALIDOID);
  axis->Release();  // the last reference frees it (the leak check would tell)
  runtime.server.RemoveObject(kDriveId);
  EXPECT_EQ(drive.refs.Value(), 0u);
}

TEST_F(MadeAxis, AConfiguredDriveIsBoundInsteadAndRefusalsAreCounted) {
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  Harness harness(runtime, config);
  ASSERT_EQ(runtime.server.AddObject(kDriveId, static_cast<IComponentObject*>(&drive)), QB_OK);
  const std::vector<MotionAxis::ScriptRecord> script = Ramp(2, false);
  InitList list;
  list.AddU32(MotionAxis::kPidTask, kTaskId)
      .AddU32(MotionAxis::kPidDrive, kDriveId)
      .Add(MotionAxis::kPidScript, script.data(), uint32_t(script.size() * 40));
  // No object with this parent id is made in the test; the axis has to report the number as given.
  IComponentObject* axis = Create(kAxisId, 0x01234567, list.Data());
  ASSERT_NE(axis, nullptr);
  uint32_t parent = 0;
  EXPECT_EQ(axis->GetParentId(&parent), QB_OK);
  EXPECT_EQ(parent, 0x01234567u);
  ASSERT_EQ(MoveTo(axis, QB_STATE_OP), QB_OK);
  // Writes still succeed while reads fail, so three cycles count three failures, not six, and the
  // script goes on to its last position, 0.25.
  drive.readResult = QB_DEV_INVALIDSTATE;
  ASSERT_TRUE(harness.RunCycles(3)) << harness.FailureText();
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidFailedCalls), 3u);
  EXPECT_EQ(static_cast<MotionAxis*>(axis)->FirstFailure(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(drive.writes.back().id, 0x5100201u);
  EXPECT_EQ(drive.writes.back().kind, 0u);
  EXPECT_EQ(drive.reads.back().kind, 1u);
  EXPECT_EQ(drive.lastPosition, 0.25);
  // Reading the script back gives the records written.
  std::vector<MotionAxis::ScriptRecord> back(2);
  uint32_t size = 80;
  void* at = back.data();
  EXPECT_EQ(axis->GetObjPara(MotionAxis::kPidScript, size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(back.data(), script.data(), 80), 0);
  // Half of the 80 bytes needed: the read is refused as a whole and size comes back as the room
  // required.
  size = 40;
  EXPECT_EQ(axis->GetObjPara(MotionAxis::kPidScript, size, at, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 80u);
  ASSERT_EQ(MoveTo(axis, QB_STATE_INIT), QB_OK);
  axis->Release();
  runtime.server.RemoveObject(kDriveId);
  EXPECT_EQ(drive.refs.Value(), 0u);
}

// A refused list must leave nothing behind, neither an object nor an entry in the server. The loop
// depends on that, since it creates under the same id again and again.
TEST_F(MadeAxis, BadInitListsAndValuesAreRefused) {
  struct Case {
    const char* what;
    uint32_t pid;
    std::vector<uint8_t> data;
    QbResult result;
  };
  // The 41 bytes are one record of 40 and one byte over, so they fail on size before the contents
  // matter. The row of exactly 40 bytes has a valid size and fails on its first field, where Ramp
  // uses just 0 and 1.
  const std::vector<Case> cases = {
      {"task of 2 bytes", MotionAxis::kPidTask, {1, 2}, QB_DEV_SIZE},
      {"script not whole steps", MotionAxis::kPidScript, std::vector<uint8_t>(41, 0), QB_DEV_SIZE},
      {"script step with unknown flags", MotionAxis::kPidScript, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       QB_DEV_INVALIDVALUE},
      {"unknown parameter", 0x0F0A00FF, {0, 0, 0, 0}, QB_DEV_UNKNOWNPARA},
      {"read-only count", MotionAxis::kPidFailedCalls, {0, 0, 0, 0}, QB_DEV_ACCESS},
  };
  for (const Case& c : cases) {
    InitList list;
    list.Add(c.pid, c.data.data(), uint32_t(c.data.size()));
    QbResult r = QB_OK;
    EXPECT_EQ(Create(kAxisId, 0, list.Data(), &r), nullptr) << c.what;
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(runtime.server.HasObject(kAxisId), QB_DEV_INVALIDOID) << c.what;
  }
  // A list whose entry reaches past its total.
  uint32_t truncated[4] = {16, 1, 0, 0};
  QbResult r = QB_OK;
  EXPECT_EQ(Create(kAxisId, 0, truncated, &r), nullptr);
  EXPECT_EQ(r, QB_DEV_INVALIDCONFIG);
}

// A drive that answers like one under a placed mover: "not ready to switch
// on" for its first cycles (no mover placed yet), then "switch on disabled";
// the control word written takes it one state up (shutdown, switch on,
// enable operation), seen from the next read on; enabled, its actual
// position is the set position written, else where the mover was placed.
class StateDrive final : public RuntimeObjectBase, public IDriveExchange {
 public:
  // The countdown runs in reads, one per cycle. It takes at least 1 to get going: with 0 the
  // status would stay 0x00.
  explicit StateDrive(uint32_t cyclesUnplaced) : RuntimeObjectBase(kDriveId, "Drive"), unplaced_(cyclesUnplaced) {}
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject) return Answer(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IDriveExchange) return Answer(static_cast<IDriveExchange*>(this), out);
    return QB_DEV_NOIFACE;
  }
  // Reads the short layout, 40 bytes with control at 8, position at 16, velocity at 24 and
  // acceleration at 32. The step keeps the status from before this write, which is the one the
  // axis last read. The else chain allows one transition per write, so 0x40 needs three writes
  // with 0x06, 0x07 and 0x0F to reach 0x27; any other control word changes nothing.
  QbResult WriteData(uint32_t stamp, uint32_t id, void* data, void*, uint32_t kind) override {
    Step step{stamp, id, kind, 0, 0, 0, 0, status_};
    std::memcpy(&step.control, static_cast<uint8_t*>(data) + 8, 4);
    std::memcpy(&step.position, static_cast<uint8_t*>(data) + 16, 8);
    std::memcpy(&step.velocity, static_cast<uint8_t*>(data) + 24, 8);
    std::memcpy(&step.acceleration, static_cast<uint8_t*>(data) + 32, 8);
    steps.push_back(step);
    // The state the control word asks for, from the one the axis saw.
    if (status_ == 0x40 && step.control == 0x06) status_ = 0x21;
    else if (status_ == 0x21 && step.control == 0x07) status_ = 0x23;
    else if (status_ == 0x23 && step.control == 0x0F) status_ = 0x27;
    // Comes after the transition, so the write that enables the drive already sets its position.
    if (status_ == 0x27) position_ = step.position;
    return QB_OK;
  }
  QbResult ReadData(uint32_t, uint32_t id, void* data, void*, uint32_t kind) override {
    // Packs the access kind into the top four bits, which the ids used here leave free: id
    // 0x5100202 read with kind 1 becomes 0x15100202.
    readIds.push_back(id | (kind << 28));
    // The read that ends the countdown already answers 0x40. With 5 unplaced cycles that is the
    // fifth read, so the sixth write is the first that can react to it.
    if (unplaced_ > 0 && --unplaced_ == 0) status_ = 0x40;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    const uint32_t status = status_;
    std::memcpy(bytes + 8, &status, 4);
    std::memcpy(bytes + 16, &position_, 8);
    return QB_OK;
  }
  QbResult Execute(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_E_NOTIMPL; }

  struct Step {
    uint32_t stamp, id, kind, control;
    double position, velocity, acceleration;
    uint32_t statusBefore;
  };
  std::vector<Step> steps;  // the axis's task only
  std::vector<uint32_t> readIds;
  RefCount refs;

 private:
  uint32_t unplaced_;
  uint32_t status_ = 0x00;
  // Not zero, so a test can tell an axis that takes over the actual position from one that starts
  // at 0.
  double position_ = 123.0;
};

TEST(MotionAxisProfile, AMoveIsATrapezoidOrATriangleThatEndsAtItsDistance) {
  struct Case {
    MotionAxis::Move move;
    double duration;
  };
  // DurationOf leaves out the dwell, the fourth value. In the first row each ramp takes 1000 /
  // 5000 = 0.2 s and covers 100 mm, leaving 300 mm at full speed for 0.3 s, 0.7 s in all. The 10
  // mm move speeds up over 5 mm and brakes over 5 mm, peaking near 224 mm/s after about 0.045 s.
  const Case cases[] = {
      {{500.0, 1000.0, 5000.0, 0.3}, 0.7},           // 0.2 s up, 0.3 s at 1000 mm/s, 0.2 s down
      {{-500.0, 1000.0, 5000.0, 0.0}, 0.7},          // backwards alike
      {{10.0, 1000.0, 5000.0, 0.0}, 2 * std::sqrt(10.0 / 5000.0)},  // too short for 1000 mm/s
      {{200.0, 1000.0, 5000.0, 0.0}, 0.4},           // reaches 1000 mm/s just as it must brake
      {{0.0, 1000.0, 5000.0, 0.5}, 0.0},             // a rest only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move.distance);
    const double T = MotionAxis::DurationOf(c.move);
    EXPECT_NEAR(T, c.duration, 1e-12);
    EXPECT_EQ(MotionAxis::PointOf(c.move, 0.0).offset, 0.0);
    // Compared exactly, not within a tolerance, so a rounding error at the end of one move cannot
    // add up over a repeated profile.
    EXPECT_EQ(MotionAxis::PointOf(c.move, T).offset, c.move.distance);
    EXPECT_EQ(MotionAxis::PointOf(c.move, T + 1.0).velocity, 0.0);
    // Continuous position and velocity, the velocity within its limit and
    // the acceleration within its own, in the move's direction.
    double last = 0.0, lastVelocity = 0.0;
    const double dt = 1e-5;
    // Runs one sample past the end so that the stop is covered too. A move of zero length still
    // gets one pass.
    for (double t = dt; t <= T + dt; t += dt) {
      const MotionAxis::MovePoint p = MotionAxis::PointOf(c.move, t);
      EXPECT_LE(std::fabs(p.velocity), c.move.velocity + 1e-9);
      EXPECT_LE(std::fabs(p.acceleration), c.move.acceleration);
      // The mean of two velocities times dt is exact while the acceleration is constant. A sample
      // pair that spans a corner is off by less than 5000 x 1e-10 = 5e-7, which the tolerance
      // covers.
      EXPECT_NEAR(p.offset - last, 0.5 * (p.velocity + lastVelocity) * dt, 1e-6);
      EXPECT_LE(std::fabs(p.velocity - lastVelocity), c.move.acceleration * dt + 1e-9);
      EXPECT_GE(p.velocity * (c.move.distance < 0 ? -1.0 : 1.0), -1e-12);
      last = p.offset;
      lastVelocity = p.velocity;
    }
  }
}

TEST_F(MadeAxis, WithoutAScriptItWaitsForTheMoverEnablesItStateByStateAndDrivesItsProfile) {
  HarnessConfig config;
  config.mode = HarnessMode::SingleTask;
  Harness harness(runtime, config);
  // Local to the test, so it has to leave the server before the test returns.
  StateDrive placed(5);
  ASSERT_EQ(runtime.server.AddObject(kDriveId, static_cast<IComponentObject*>(&placed)), QB_OK);
  InitList list;
  list.AddU32(MotionAxis::kPidTask, kTaskId).AddU32(MotionAxis::kPidDrive, kDriveId);
  IComponentObject* axis = Create(kAxisId, 0, list.Data());
  ASSERT_NE(axis, nullptr);
  MotionAxis* made = static_cast<MotionAxis*>(axis);
  // The default profile.
  ASSERT_EQ(made->Profile().size(), 1u);
  EXPECT_EQ(made->Profile()[0].distance, 500.0);
  EXPECT_EQ(made->Profile()[0].velocity, 1000.0);
  EXPECT_EQ(made->Profile()[0].acceleration, 5000.0);
  EXPECT_EQ(made->Profile()[0].dwell, 0.3);
  ASSERT_EQ(MoveTo(axis, QB_STATE_OP), QB_OK);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidProfilePhase), uint32_t(MotionAxis::kWaitForMover));
  const MotionAxis::Move move = MotionAxis::kDefaultMove;
  // The first 8 cycles wait and enable. The default move takes 0.7 s and rests 0.3 s, which is 1 s
  // or 4000 cycles of 250 us, and the last 4 cycles belong to the second move.
  ASSERT_TRUE(harness.RunCycles(4000 + 12)) << harness.FailureText();
  const auto& steps = placed.steps;
  ASSERT_EQ(steps.size(), 4012u);
  for (const auto& s : steps) {
    EXPECT_EQ(s.id, 0x5100201u);
    EXPECT_EQ(s.kind, 0u);
  }
  EXPECT_EQ(placed.readIds.front(), 0x15100202u);  // short read, access kind 1
  for (size_t k = 1; k < steps.size(); ++k) ASSERT_EQ(steps[k].stamp - steps[k - 1].stamp, 250000u);
  // Five cycles unplaced: nothing enabled, the set position the actual one
  // read back (none before the first cycle).
  EXPECT_EQ(steps[0].position, 0.0);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(steps[k].control, 0x00u) << k;
    if (k) {
      EXPECT_EQ(steps[k].position, 123.0) << k;
    }
  }
  // One state per cycle by the status read back: shutdown, switch on,
  // enable operation; then the move from where the mover stood.
  EXPECT_EQ(steps[5].control, 0x06u);
  EXPECT_EQ(steps[6].control, 0x07u);
  EXPECT_EQ(steps[7].control, 0x0Fu);
  for (size_t k = 5; k < 8; ++k) EXPECT_EQ(steps[k].position, 123.0) << k;
  const size_t first = 8;  // the status read back there is "operation enabled"
  // The write at index 7 enabled the drive and the read of that cycle reported it, so the
  // profile's time zero is index 8.
  EXPECT_EQ(steps[first].statusBefore, 0x27u);
  for (size_t k = first; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].control, 0x0Fu) << k;
    const double t = (k - first) * 250e-6;
    // The profile repeats after 1 s. At k = 4008, t is 1.0 and the second move begins at offset 0,
    // with its start 500 mm further on.
    const double inMove = t >= 1.0 ? t - 1.0 : t;
    const MotionAxis::MovePoint p = MotionAxis::PointOf(move, inMove);
    ASSERT_NEAR(steps[k].position, 123.0 + (t >= 1.0 ? 500.0 : 0.0) + p.offset, 1e-9) << k;
    ASSERT_NEAR(steps[k].velocity, p.velocity, 1e-9) << k;
    ASSERT_NEAR(steps[k].acceleration, p.acceleration, 1e-9) << k;
  }
  // At rest at the end of the first move, the second under way.
  EXPECT_EQ(steps[first + 3999].position, 623.0);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidMovesDone), 1u);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidProfilePhase), uint32_t(MotionAxis::kMoving));
  EXPECT_DOUBLE_EQ(made->LastSetPosition(), steps.back().position);
  EXPECT_EQ(ReadU32(axis, MotionAxis::kPidFailedCalls), 0u);
  ASSERT_EQ(MoveTo(axis, QB_STATE_INIT), QB_OK);
  axis->Release();
  runtime.server.RemoveObject(kDriveId);
  EXPECT_EQ(placed.refs.Value(), 0u);
}

TEST_F(MadeAxis, AProfileIsConfiguredByItsMovesAndBadOnesAreRefused) {
  const std::vector<MotionAxis::Move> moves = {{-100.0, 500.0, 2000.0, 0.0}, {100.0, 500.0, 2000.0, 0.1}};
  InitList list;
  // A move is four doubles, 32 bytes, so this entry carries 64.
  list.Add(MotionAxis::kPidProfile, moves.data(), uint32_t(moves.size() * sizeof(MotionAxis::Move)));
  IComponentObject* axis = Create(kAxisId, 0, list.Data());
  ASSERT_NE(axis, nullptr);
  std::vector<MotionAxis::Move> back(2);
  uint32_t size = 64;
  void* at = back.data();
  EXPECT_EQ(axis->GetObjPara(MotionAxis::kPidProfile, size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(back.data(), moves.data(), 64), 0);
  size = 32;
  EXPECT_EQ(axis->GetObjPara(MotionAxis::kPidProfile, size, at, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 64u);

  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<MotionAxis::Move> moves;
    // Overrides the byte count when it is not 0; otherwise the count follows from the moves. The
    // row with 31 uses it to cut one move short by a byte.
    uint32_t size;
    QbResult result;
  };
  // In the row with the long move, 1e9 mm at 1 mm/s would take about 1e9 s, although each of its
  // numbers is valid alone. The last row shows that the whole list is checked, not just its first
  // move.
  const std::vector<Case> cases = {
      {"no move", {}, 0, QB_DEV_SIZE},
      {"not whole moves", {{1, 1, 1, 0}}, 31, QB_DEV_SIZE},
      {"too many moves", std::vector<MotionAxis::Move>(MotionAxis::kMaxMoves + 1, {1, 1, 1, 0}), 0, QB_DEV_SIZE},
      {"velocity 0", {{1, 0, 1, 0}}, 0, QB_DEV_INVALIDVALUE},
      {"negative acceleration", {{1, 1, -1, 0}}, 0, QB_DEV_INVALIDVALUE},
      {"negative dwell", {{1, 1, 1, -0.1}}, 0, QB_DEV_INVALIDVALUE},
      {"distance not a number", {{nan, 1, 1, 0}}, 0, QB_DEV_INVALIDVALUE},
      {"infinite velocity", {{1, HUGE_VAL, 1, 0}}, 0, QB_DEV_INVALIDVALUE},
      {"a move of more than 10^5 s", {{1e9, 1, 1e9, 0}}, 0, QB_DEV_INVALIDVALUE},
      {"second move bad", {{1, 1, 1, 0}, {1, 1, 0, 0}}, 0, QB_DEV_INVALIDVALUE},
  };
  // The axis stays in PREOP throughout, so the codes come from the values themselves and not from
  // a drive side that is running.
  for (const Case& c : cases) {
    const uint32_t bytes = c.size ? c.size : uint32_t(c.moves.size() * sizeof(MotionAxis::Move));
    EXPECT_EQ(axis->SetObjPara(MotionAxis::kPidProfile, bytes, c.moves.empty() ? nullptr : c.moves.data(), 0),
              c.result)
        << c.what;
  }
  // Nothing refused changed the profile; the read-only values stay so.
  EXPECT_EQ(static_cast<MotionAxis*>(axis)->Profile().size(), 2u);
  uint32_t value = 0;
  EXPECT_EQ(axis->SetObjPara(MotionAxis::kPidProfilePhase, 4, &value, 0), QB_DEV_ACCESS);
  EXPECT_EQ(axis->SetObjPara(MotionAxis::kPidMovesDone, 4, &value, 0), QB_DEV_ACCESS);
  ASSERT_EQ(MoveTo(axis, QB_STATE_INIT), QB_OK);
  axis->Release();
}

}  // namespace
