// The control-module frame on a drive among fakes: linking into the places
// at PREOP->SAFEOP (the wrong parent, another version, filters 1 and 2), the
// common parameters and the init list, the hand-overs, and a drive of real
// modules filed with its manager.
#include <gtest/gtest.h>

#include <string>

#include "drive/CQbSvEncoder.h"
#include "drive/CQbSvFeedForward.h"
#include "drive/CQbSvFilter.h"
#include "drive/CQbSvInterpolator.h"
#include "drive/CQbSvPositionControl.h"
#include "drive/CQbSvTuningAssist.h"
#include "drive/CQbSvVelocityControl.h"
#include "core/ServolinImages.h"
#include "drive/DriveWorld.h"

using namespace QbIoKyr;
using namespace drivetest;

namespace {

// Brings real control modules up beneath a drive that runs on the fake runtime, and checks what
// each side then holds. Make creates a module and files it in `modules`; Up takes it to SAFEOP,
// the transition in which it looks for its parent and links. Where a link to the drive is meant to
// succeed, the test calls ToPreop first, and Walk moves the drive on once its modules are in
// place. TearDown works from the same list, so a module has to come from Make to be taken down and
// released.
class ModuleFrameTest : public DriveTest {
 protected:
  void TearDown() override {
    for (IComponentObject* m : modules) {
      // Targets run downwards and a step is taken only from a higher state. A module in SAFEOP
      // therefore goes to PREOP and then INIT, while one left in PREOP by a failed link takes just
      // the second step, and an untouched one takes none.
      for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) {
        uint32_t state = 0;
        m->GetObjState(&state);
        if (state > s) m->SetObjState(s, &runtime.server, nullptr);
      }
    }
    // The drive gives its places back at SAFEOP->PREOP; a filter gives back
    // its registry reference (the drive) when it goes.
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
      // The drive follows the same pattern after its modules: from OP it takes both steps, from
      // SAFEOP one, and in PREOP it is left as it is.
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    // A module still in a place of a drive that never left PREOP goes with
    // the drive (the leak check sees any that stays).
    for (IComponentObject* m : modules) m->Release();
    // Comes last because the transitions above still need the runtime's server and the drive,
    // which belong to the base fixture.
    DriveTest::TearDown();
  }
  // The returned pointer is borrowed: the one reference taken here is dropped by TearDown, so a
  // test must not release it. A test passes another parent to make the link fail.
  template <typename M>
  M* Make(uint32_t id, const char* name, uint32_t parent = kDriveId) {
    M* m = NewComponentObject<M>();
    m->AddRef();
    m->SetObjectId(id);
    m->SetParentId(parent);
    m->SetObjectName(name);
    modules.push_back(m);
    return m;
  }
  // Stops at the first failure, so a result from the second transition means that PREOP was
  // reached. The init list goes to PREOP->SAFEOP alone.
  QbResult Up(IComponentObject* m, const void* initList = nullptr) {
    QbResult r = m->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr);
    if (QbFailed(r)) return r;
    return m->SetObjState(QB_STATE_SAFEOP, &runtime.server, initList);
  }
  // Holds one reference for each module, in order of creation.
  std::vector<IComponentObject*> modules;
};

TEST_F(ModuleFrameTest, ADriveOfRealModulesIsFiledAndHandsOver) {
  ASSERT_EQ(ToPreop(), QB_OK);
  auto* interp = Make<CQbSvInterpolator>(0x05200001, "Interpolator");
  auto* enc = Make<CQbSvEncoder>(0x05200002, "Encoder");
  auto* pos = Make<CQbSvPositionControl>(0x05200003, "Position");
  auto* vel = Make<CQbSvVelocityControl>(0x05200004, "Velocity");
  auto* f1 = Make<CQbSvFilter>(0x05200005, "Filter A");
  auto* f2 = Make<CQbSvFilter>(0x05200006, "Filter B");
  auto* ff = Make<CQbSvFeedForward>(0x05200007, "FeedForward");
  auto* tune = Make<CQbSvTuningAssist>(0x05200008, "Tuning");
  // The order matters for the filters: f1 is linked before f2, which is why Filter A is expected
  // in the first place and Filter B in the second.
  for (IComponentObject* m : std::initializer_list<IComponentObject*>{interp, enc, pos, vel, f1, f2, ff, tune})
    ASSERT_EQ(Up(m), QB_OK);
  EXPECT_TRUE(drive->IsRegistered());
  EXPECT_EQ(drive->FilterCount(), 2);
  EXPECT_EQ(drive->PlaceObjectId(CQbServolin::kFilter1), 0x05200005u);  // in link order
  EXPECT_EQ(drive->PlaceObjectId(CQbServolin::kFilter2), 0x05200006u);
  EXPECT_STREQ(enc->DriveName(), "Drive 1");
  EXPECT_FALSE(f1->OwnsBuffers());
  EXPECT_FALSE(f2->OwnsBuffers());
  FilterStageHandle* handle = nullptr;
  ASSERT_EQ(f2->GetStageHandle(&handle), QB_OK);
  // The index counts from 0, so the filter in the second place has 1.
  EXPECT_EQ(handle->Index, 1u);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  EXPECT_EQ(enc->RecordCopy().CycleTimeNs, 250000u);  // the record after SAFEOP->OP
  EXPECT_EQ(pos->ContextCopy().CycleTimeNs, 250000u);
  // Not a slip for 250000: velocity control was not handed the context and still shows its own
  // value, a tenth of the drive's cycle time.
  EXPECT_EQ(vel->ContextCopy().CycleTimeNs, 25000u);  // position control alone takes the context
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
}

// Tuning ids 0, 4, 10, 11 and 13 reach the real position and velocity
// control; a refused value comes back with the module's answer.
TEST_F(ModuleFrameTest, TuningIdsReachTheRealControlModules) {
  ASSERT_EQ(ToPreop(), QB_OK);
  auto* interp = Make<CQbSvInterpolator>(0x05200001, "Interpolator");
  auto* enc = Make<CQbSvEncoder>(0x05200002, "Encoder");
  auto* pos = Make<CQbSvPositionControl>(0x05200003, "Position");
  auto* vel = Make<CQbSvVelocityControl>(0x05200004, "Velocity");
  auto* f1 = Make<CQbSvFilter>(0x05200005, "Filter A");
  auto* ff = Make<CQbSvFeedForward>(0x05200007, "FeedForward");
  auto* tune = Make<CQbSvTuningAssist>(0x05200008, "Tuning");
  for (IComponentObject* m : std::initializer_list<IComponentObject*>{interp, enc, pos, vel, f1, ff, tune})
    ASSERT_EQ(Up(m), QB_OK);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);  // so that the drive gives its places back at the end
  void* out = nullptr;
  ASSERT_EQ(drive->QueryInterface(IID_IServolinDriveTuning, &out), QB_OK);
  // Drops the reference that QueryInterface added. The pointer stays usable because the fixture
  // keeps the drive alive for the whole test.
  drive->Release();
  auto* tuning = static_cast<IServolinTuning*>(out);
  // Each row pairs a tuning id with the module and the parameter in which its value has to arrive.
  // The flag picks an 8-byte double or a 4-byte integer for reading it back.
  const struct {
    uint8_t id;
    IComponentObject* module;
    uint32_t pid;
    bool isDouble;
    double value;
  } cases[] = {
      {0, pos, kPidPositionKp, true, 1.5},          {4, pos, kPidPositionControlType, false, 4},
      {10, vel, kPidVelocityKp, true, 0.75},        {11, vel, kPidVelocityTn, true, 0.02},
      {13, vel, kPidVelocityControlType, false, 3},
      {100, ff, kPidKpAccFFT, true, 0.5},           {101, ff, kPidKpVeloFFT, true, 0.002},
      {110, ff, kPidFrictionCompensation, true, 1.25},
  };
  for (const auto& c : cases) {
    // The cast makes the trace show a number; a uint8_t could be printed as a character.
    SCOPED_TRACE(int(c.id));
    ASSERT_EQ(tuning->SetTuningValue(c.id, c.value), QB_OK);
    // No row uses -1, so a read that reports success without writing anything is caught. The 99 in
    // the integer branch does the same job.
    double back = -1;
    EXPECT_EQ(tuning->GetTuningValue(c.id, &back), QB_OK);
    EXPECT_EQ(back, c.value);
    if (c.isDouble) {
      double v = -1;
      uint32_t size = 8;
      void* at = &v;
      // Asks the module itself, since the tuning interface returning the value would not show
      // where it is stored. Exact comparison of doubles holds because the value is only passed on,
      // not calculated with.
      ASSERT_EQ(c.module->GetObjPara(c.pid, size, at, 0), QB_OK);
      EXPECT_EQ(v, c.value);
    } else {
      uint32_t v = 99;
      uint32_t size = 4;
      void* at = &v;
      ASSERT_EQ(c.module->GetObjPara(c.pid, size, at, 0), QB_OK);
      EXPECT_EQ(v, uint32_t(c.value));
    }
  }
  EXPECT_EQ(tuning->SetTuningValue(0, 3.0), QbResult(0x706));  // "PositionControl Kp" 0-2
  EXPECT_EQ(tuning->SetTuningValue(101, 0.004), QbResult(0x706));  // "KpVeloFFT" 0-0.00325
  EXPECT_EQ(tuning->SetTuningValue(100, -1.0), QbResult(0x706));   // "KpAccFFT" 0 or more
  double back = -1;
  // The refused 0.004 must leave the 0.002 from the table in force.
  EXPECT_EQ(tuning->GetTuningValue(101, &back), QB_OK);
  EXPECT_EQ(back, 0.002);
}

// The NC's set point through the drive's exchange (the interpolator's) to
// the output image, and the encoder's filtered position back to the NC.
TEST_F(ModuleFrameTest, SetPointsRunThroughTheRealInterpolatorAndEncoder) {
  ASSERT_EQ(ToPreop(), QB_OK);
  auto* interp = Make<CQbSvInterpolator>(0x05200001, "Interpolator");
  auto* enc = Make<CQbSvEncoder>(0x05200002, "Encoder");
  auto* pos = Make<CQbSvPositionControl>(0x05200003, "Position");
  auto* vel = Make<CQbSvVelocityControl>(0x05200004, "Velocity");
  auto* f1 = Make<CQbSvFilter>(0x05200005, "Filter A");
  auto* ff = Make<CQbSvFeedForward>(0x05200007, "FeedForward");
  for (IComponentObject* m : std::initializer_list<IComponentObject*>{interp, enc, pos, vel, f1, ff})
    ASSERT_EQ(Up(m), QB_OK);
  ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
  void* found = nullptr;
  ASSERT_EQ(drive->QueryInterface(IID_IDriveExchange, &found), QB_OK);
  IDriveExchange* nc = static_cast<IDriveExchange*>(found);
  NcShortSetValues set{};
  set.ControlWord = 0x0F;
  set.SetPosition = 12.5;
  set.SetVelocity = 2.0;
  ASSERT_EQ(nc->WriteData(0, kExchangeNcShortSetValues, &set, nullptr, kAccessNcShortWrite), QB_OK);
  // The image areas are raw bytes viewed as structures: area 1 is what the drive reads, area 2
  // what it writes. Both this input and the NC's set point must be in place before the single
  // CycleUpdate below.
  ServolinInput& in = *reinterpret_cast<ServolinInput*>(mover.images.areas[1].data());
  in.ActPosition = 12.25;
  in.Status = 0x27;
  ASSERT_EQ(drive->CycleUpdate(static_cast<ITaskCycleInfo*>(runtime.FindTask(drivetest::kTask)), nullptr, nullptr),
            QB_OK);
  const ServolinOutput& out = *reinterpret_cast<const ServolinOutput*>(mover.images.areas[2].data());
  EXPECT_EQ(out.SetPosition, 12.5);  // type 0: the newest set point
  EXPECT_EQ(out.SetVelocity, 2.0);
  EXPECT_EQ(drive->Block().ControlPosition, 12.25);  // the encoder's direct source
  NcShortActualValues actual{};
  ASSERT_EQ(nc->ReadData(0, kExchangeNcShortActualValues, &actual, nullptr, kAccessNcShortRead), QB_OK);
  EXPECT_EQ(actual.Status, 0x27u);
  nc->Release();
  ASSERT_EQ(Walk({QB_STATE_SAFEOP}), QB_OK);
}

TEST_F(ModuleFrameTest, AParentThatIsNoDriveFailsWith9000) {
  auto* enc = Make<CQbSvEncoder>(0x05200002, "Encoder", kMoverId);
  EXPECT_EQ(Up(enc), QB_DEV_NOIFACE);
  const auto args = EventArguments(9000);
  // The object id is reported in hex without prefix or leading zero: 0x05200002 becomes "5200002".
  EXPECT_EQ(args, (std::vector<std::string>{"Encoder", "5200002", "Servolin"}));
  uint32_t state = 0;
  enc->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_PREOP);
}

// A drive of another version: its registry answers, its version differs.
class OldDrive final : public FakeObject {
 public:
  OldDrive() : FakeObject(0x05100200, "Old drive") { version[2] = 97; }
  void* Answer(const QbGuid& iid) override {
    return iid == IID_IServolinModuleRegistry ? static_cast<IServolinModuleRegistry*>(&registry) : nullptr;
  }
  // Every Register call ends in Count, so a test can tell whether a module got as far as
  // registering.
  class Registry final : public FakeFacet<IServolinModuleRegistry> {
   public:
    using FakeFacet::FakeFacet;
    QbResult RegisterInterpolator(IBaseInterface*) override { return Count(); }
    QbResult RegisterPositionControl(IBaseInterface*) override { return Count(); }
    QbResult RegisterVelocityControl(IBaseInterface*) override { return Count(); }
    QbResult RegisterEncoder(IBaseInterface*) override { return Count(); }
    QbResult RegisterFilter(IBaseInterface*) override { return Count(); }
    QbResult RegisterFeedForward(IBaseInterface*) override { return Count(); }
    QbResult RegisterTuningAssistant(IBaseInterface*) override { return Count(); }
    QbResult UpdateGroupFilters() override { return QB_OK; }
    QbResult Count() {
      ++registrations;
      return QB_OK;
    }
    int registrations = 0;
  } registry{*this};
};

TEST_F(ModuleFrameTest, ADriveOfAnotherVersionFailsWith9001) {
  OldDrive old;
  ASSERT_EQ(runtime.server.AddObject(old.objectId, static_cast<IComponentObject*>(&old)), QB_OK);
  auto* pos = Make<CQbSvPositionControl>(0x05200003, "Position", old.objectId);
  EXPECT_EQ(Up(pos), QbCode(0x9811070E));
  EXPECT_EQ(EventArguments(9001), (std::vector<std::string>{"Position", "4.0.98.0", "Old drive", "4.0.97.0"}));
  // A version mismatch reports the general link failure 9000 as well as 9001.
  EXPECT_EQ(Events(9000), 1);
  EXPECT_EQ(old.registry.registrations, 0);
  // The server must forget the object before it goes out of scope, as it lives on this test's
  // stack.
  runtime.server.RemoveObject(old.objectId);
}

TEST_F(ModuleFrameTest, CommonParametersAndTheInitList) {
  // Neither module is brought up yet: the parameter and interface checks that follow run on
  // freshly created objects, without a linked drive.
  auto* vel = Make<CQbSvVelocityControl>(0x05200004, "Velocity");
  auto* interp = Make<CQbSvInterpolator>(0x05200001, "Interpolator");
  uint32_t level = 0, size = 4;
  void* data = &level;
  ASSERT_EQ(interp->GetObjPara(0x03002103u, size, data, 0), QB_OK);
  EXPECT_EQ(level, 4u);  // the interpolator starts at trace level 4
  EXPECT_EQ(interp->GetObjPara(0x03002060u, size, data, 0), QB_DEV_UNKNOWNPARA);
  const uint32_t task = 0x02010010;
  EXPECT_EQ(vel->SetObjPara(0x03002060u, 4, &task, 0), QB_OK);
  EXPECT_EQ(vel->SetObjPara(0x03002060u, 2, &task, 0), QB_DEV_SIZE);
  EXPECT_EQ(vel->SetObjPara(0x03002060u, 4, &task, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(vel->SetObjPara(0x05101234u, 4, &task, 0), QB_DEV_UNKNOWNPARA);
  // Differs from the id above only in one hex digit (F for 1), yet is answered as ignored instead
  // of unknown.
  EXPECT_EQ(vel->SetObjPara(0x0510F234u, 4, &task, 0), QB_S_IGNORED);
  size = 2;
  EXPECT_EQ(vel->GetObjPara(0x03002060u, size, data, 0), QB_DEV_SIZE);
  // The size is passed by reference: a buffer of 2 is refused and the needed 4 is written back.
  // That is why it is set again before later calls.
  EXPECT_EQ(size, 4u);
  void* pointer = nullptr;
  size = 16;
  EXPECT_EQ(vel->GetObjParaPtr(0x05100245u, size, &pointer), QB_OK);
  size = 17;
  EXPECT_EQ(vel->GetObjParaPtr(0x05100245u, size, &pointer), QB_DEV_SIZE);
  size = 0;
  // A null pointer argument turns the call into a query for the size. The same id with a real
  // pointer is refused below, for want of a data area.
  EXPECT_EQ(vel->GetObjParaPtr(0x05100243u, size, nullptr), QB_OK);
  EXPECT_EQ(size, 48u);
  size = 0;
  EXPECT_EQ(vel->GetObjParaPtr(0x05100243u, size, &pointer), QB_DEV_NODATAAREA);
  EXPECT_EQ(vel->GetObjParaPtr(0x05100400u, size, &pointer), QB_DEV_UNKNOWNPARA);
  void* out = nullptr;
  for (const QbGuid& iid : {IID_IDriveExchange, IID_IAdiImage, IID_IParameterPointer, IID_ICyclic}) {
    ASSERT_EQ(vel->QueryInterface(iid, &out), QB_OK);
    static_cast<IBaseInterface*>(out)->Release();
  }
  EXPECT_EQ(interp->QueryInterface(IID_ICyclic, &out), QB_DEV_NOIFACE);
  ASSERT_EQ(vel->QueryInterface(IID_ICyclic, &out), QB_OK);
  // Velocity control offers the cyclic interface but does no work in it, whereas the interpolator
  // does not offer it at all.
  EXPECT_EQ(static_cast<ICyclic*>(out)->CycleUpdate(nullptr, nullptr, nullptr), QB_E_NOTIMPL);
  static_cast<IBaseInterface*>(out)->Release();
  ASSERT_EQ(vel->QueryInterface(IID_IDriveExchange, &out), QB_OK);
  IDriveExchange* exchange = static_cast<IDriveExchange*>(out);
  DriveDataBlock block{};
  EXPECT_EQ(exchange->Execute(0, 0x05100203u, &block, nullptr, 0), QB_OK);
  EXPECT_EQ(exchange->Execute(0, 0x05100204u, &block, nullptr, 0), QbCode(0x98110706));
  EXPECT_EQ(exchange->ReadData(0, 0x05100208u, &block, nullptr, 2), QB_E_NOTIMPL);
  EXPECT_EQ(exchange->WriteData(0, 0x05109999u, nullptr, nullptr, 0), QB_OK);  // ignored
  exchange->Release();

  // The PREOP->SAFEOP list stops at a wrong size, its index folded in; no link.
  ASSERT_EQ(ToPreop(), QB_OK);
  InitListBuilder list;
  // Three entries: trace level 2, a 4-byte parameter given with 2 bytes, trace level 9. The second
  // fails, and its position counted from 1 is the 2 in 0x98112705.
  list.AddU32(0x03002103u, 2).Add(0x03002060u, &task, 2).AddU32(0x03002103u, 9);
  runtime.server.traces.Clear();
  EXPECT_EQ(Up(vel, list.Data()), QbCode(0x98112705));
  size = 4;
  data = &level;
  vel->GetObjPara(0x03002103u, size, data, 0);
  // The first entry stays applied and the third is not reached, so the level is 2 and not 9.
  EXPECT_EQ(level, 2u);
  // The list is worked through before the link, so a failing list leaves the drive's place empty.
  EXPECT_EQ(drive->PlaceInterface(CQbServolin::kVelocityControl), nullptr);
  bool traced = false;
  // rfind with position 0 tests for a prefix, so the rest of the message may vary.
  for (const auto& t : runtime.server.traces.Snapshot()) traced |= t.text.rfind("QbSetObjPara failed ('Velocity'", 0) == 0;
  EXPECT_TRUE(traced);
}

TEST_F(ModuleFrameTest, TransitionsAreTracedAtLevelFour) {
  ASSERT_EQ(ToPreop(), QB_OK);
  auto* enc = Make<CQbSvEncoder>(0x05200002, "Encoder");
  const uint32_t four = 4;
  enc->SetObjPara(0x03002103u, 4, &four, 0);
  // Drops what the drive traced on its way to PREOP. The whole list is compared below, so one
  // extra line from any object during Up would fail the test.
  runtime.server.traces.Clear();
  ASSERT_EQ(Up(enc), QB_OK);
  std::vector<std::string> lines;
  for (const auto& t : runtime.server.traces.Snapshot()) lines.push_back(t.text);
  // INIT->PREOP's entry line has no server yet to go to; its exit line has.
  EXPECT_EQ(lines, (std::vector<std::string>{"QbServolin::CQbSvEncoder::SetObjStateIP() <<< hr=0x00000000",
                                             "QbServolin::CQbSvEncoder::SetObjStatePS() >>> ",
                                             "QbServolin::CQbSvEncoder::SetObjStatePS() <<< hr=0x00000000"}));
}

}  // namespace
