// The velocity converter as a runtime object between its partner and a
// controlled mover: its interfaces and the controller's binding, its
// parameters and data areas, its transitions, and its cycle: conversion,
// velocities, the latch on the switch-on bit, the output block and the
// extended setpoints it writes into the controller's ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "movercontrol/ControllerRecords.h"
#include "qb/AllocationCounter.h"
#include "movercontrol/converter/ConverterWorld.h"

namespace convertertest {
namespace {

constexpr uint64_t kT0 = 1'000'000'000;  // ns
constexpr uint64_t kTs = 250'000;

class Converter_ : public ConverterWorld {
 protected:
  IControllerHost* Host() {
    void* out = nullptr;
    EXPECT_EQ(converter->QueryInterface(IID_IControllerHost, &out), QB_OK);
    return static_cast<IControllerHost*>(out);
  }
  IMoverController* ControllerInterface() {
    void* out = nullptr;
    EXPECT_EQ(controllerObject->QueryInterface(IID_IMoverController, &out), QB_OK);
    return static_cast<IMoverController*>(out);
  }
  template <typename T>
  T OutAt(size_t offset) {
    T value;
    std::memcpy(&value, partner.OutputBytes() + offset, sizeof value);
    return value;
  }
};

TEST_F(Converter_, InterfacesAndTheControllersBinding) {
  ASSERT_EQ(MakeConverter(ConverterList()), QB_OK);
  struct Case {
    QbGuid iid;
    QbResult answer;
  };
  const Case cases[] = {
      {IID_IBaseInterface, QB_OK},     {IID_IBaseInterface2, QB_OK}, {IID_IComponentObject, QB_OK},
      {IID_IControllerHost, QB_OK},    {IID_IAdiImage, QB_OK},       {IID_IParameterPointer, QB_OK},
      {IID_ICyclic, QB_OK},            {IID_IMoverController, QbResult(0x9811071A)},
      {IID_IConverterPartner, QbResult(0x9811071A)},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(converter->QueryInterface(c.iid, &out), c.answer);
    EXPECT_EQ(out != nullptr, QbSucceeded(c.answer));
    if (out) static_cast<IBaseInterface*>(out)->Release();
  }
  IControllerHost* host = Host();
  KConverter* object = nullptr;
  ASSERT_EQ(host->GetObject(&object), QB_OK);
  EXPECT_EQ(object, converter);

  // A controller that fails its GetObject, and an object that is no
  // controller of this core: refused, the reference given back.
  movertest::TestController* fake = AddController();
  void* out = nullptr;
  ASSERT_EQ(fake->QueryInterface(IID_IMoverController, &out), QB_OK);
  auto* fakeController = static_cast<IMoverController*>(out);
  const uint32_t fakeRefs = movertest::RefsOf(fakeController);
  fake->getObjectResult = QB_E_FAIL;
  fakeController->AddRef();
  EXPECT_EQ(host->BindController({fakeController, 3}), QB_E_FAIL);
  EXPECT_EQ(movertest::RefsOf(fakeController), fakeRefs);
  fake->getObjectResult = QB_OK;
  fakeController->AddRef();
  EXPECT_EQ(host->BindController({fakeController, 3}), QbResult(0x9811071A));
  EXPECT_EQ(movertest::RefsOf(fakeController), fakeRefs);
  EXPECT_EQ(converter->BoundController(), nullptr);
  fakeController->Release();

  // The controller under the converter binds itself at its INIT->PREOP.
  MakeControlledMover();
  EXPECT_EQ(converter->BoundController(), TheController());
  EXPECT_EQ(converter->BindValue(), 0u);
  // A second binding: 0x9811070F, the passed reference released.
  IMoverController* again = ControllerInterface();
  const uint32_t refs = movertest::RefsOf(again);
  again->AddRef();
  EXPECT_EQ(host->BindController({again, 9}), QbResult(0x9811070F));
  EXPECT_EQ(movertest::RefsOf(again), refs);
  EXPECT_EQ(converter->BindValue(), 0u);
  again->Release();
  host->Release();
}

TEST_F(Converter_, Parameters) {
  ASSERT_EQ(MakeConverter(ConverterList()), QB_OK);
  uint32_t task = 0;
  EXPECT_EQ(movertest::Read(converter, KConverterCore::kPidConverterTaskObjectId, task), QB_OK);
  EXPECT_EQ(task, kTaskId);
  EXPECT_EQ(movertest::Write(converter, KConverterCore::kPidConverterTaskObjectId, uint16_t{1}), QbResult(0x98110705));
  EXPECT_EQ(movertest::Write(converter, KConverterCore::kPidConverterTaskObjectId, uint32_t{0x02010011}), QB_OK);
  EXPECT_EQ(movertest::Read(converter, KConverterCore::kPidConverterTaskObjectId, task), QB_OK);
  EXPECT_EQ(task, 0x02010011u);
  ObjectVersion version{};
  EXPECT_EQ(movertest::Read(converter, kPidVersion, version), QB_OK);
  EXPECT_EQ(version.major, 4u);
  uint32_t value = 0;
  EXPECT_EQ(movertest::Read(converter, 0x3080401, value), QbResult(0x98110703));
  EXPECT_EQ(movertest::Write(converter, 0x3088401, value), QbResult(1));
  EXPECT_EQ(movertest::Write(converter, 0x3080401, value), QbResult(0x98110703));
  void* data = &value;
  uint32_t size = 4;
  EXPECT_EQ(converter->GetObjPara(KConverterCore::kPidConverterTaskObjectId, size, data, 1), QbResult(0x98110702));
  // The block addresses through their data-area ids.
  uint64_t address = 0;
  EXPECT_EQ(movertest::Read(converter, DataAreaPid(23, 0), address), QB_OK);
  EXPECT_EQ(address, partner.InputAddress());
  EXPECT_EQ(movertest::Read(converter, DataAreaPid(24, 0), address), QB_OK);
  EXPECT_EQ(address, partner.OutputAddress());
  // Single bits of area 3.
  EXPECT_EQ(movertest::Write(converter, DataAreaBitPid(3, 8 * 16 + 3), uint8_t{1}), QB_OK);
  uint8_t bit = 0;
  EXPECT_EQ(movertest::Read(converter, DataAreaBitPid(3, 8 * 16 + 3), bit), QB_OK);
  EXPECT_EQ(bit, 1u);
  EXPECT_EQ(converter->Follow().NotWritten[0], 0x08u);
}

TEST_F(Converter_, DataAreas) {
  ASSERT_EQ(MakeConverter(ConverterList()), QB_OK);
  struct Case {
    uint32_t area, offset, size;
    bool out;
    uint32_t flags;
    QbResult answer;
    uint32_t size_after;
  };
  const Case cases[] = {
      {3, 0, 80, true, 0, QB_OK, 80},
      {3, 72, 8, true, 0, QB_OK, 8},
      {3, 80, 1, true, 0, QbResult(0x98110706), 1},
      {3, 60, 40, true, 0, QbResult(0x98110705), 40},
      {3, 60, 40, true, kAreaClipFlag, QB_OK, 20},
      {3, 16, 0, false, 0, QB_OK, 64},
      {23, 0, 8, true, 0, QB_OK, 8},
      {23, 4, 8, true, kAreaClipFlag, QB_OK, 4},
      {23, 8, 1, true, 0, QbResult(0x98110706), 1},
      {24, 0, 9, true, 0, QbResult(0x98110705), 9},
      {24, 0, 0, false, 0, QB_OK, 8},
      {4, 0, 8, true, 0, QbResult(0x9811070B), 8},
      {30, 0, 8, true, 0, QbResult(0x9811070B), 8},
  };
  for (const Case& c : cases) {
    uint32_t size = c.size;
    void* at = nullptr;
    EXPECT_EQ(converter->GetDataAreaPointer(c.area, c.offset, size, c.out ? &at : nullptr, c.flags), c.answer)
        << c.area << " " << c.offset << " " << c.size;
    EXPECT_EQ(size, c.size_after) << c.area << " " << c.offset << " " << c.size;
  }

  // In OP the addresses are read-only: no writes, no pointers.
  MakeControlledMover();
  ASSERT_EQ(TheController()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(Move(converter, QB_STATE_OP), QB_OK);
  const uint64_t other = 0x1234;
  for (uint32_t area : {23u, 24u}) {
    EXPECT_EQ(movertest::Write(converter, DataAreaPid(area, 0), other), QbResult(0x98110712)) << area;
    uint32_t size = 8;
    void* at = nullptr;
    EXPECT_EQ(converter->GetDataAreaPointer(area, 0, size, &at, kAreaAccessPointer), QbResult(0x98110712)) << area;
    uint64_t address = 0;
    EXPECT_EQ(movertest::Read(converter, DataAreaPid(area, 0), address), QB_OK) << area;
    EXPECT_NE(address, other);
  }
  double follow = 0.0;
  EXPECT_EQ(movertest::Write(converter, DataAreaPid(3, 0), 1.5), QB_OK);
  EXPECT_EQ(movertest::Read(converter, DataAreaPid(3, 0), follow), QB_OK);
  EXPECT_EQ(follow, 1.5);
  // The image interface holds OP while a pointer is out.
  void* out = nullptr;
  ASSERT_EQ(converter->QueryInterface(IID_IAdiImage, &out), QB_OK);
  auto* image = static_cast<IAdiImage*>(out);
  void* at = nullptr;
  ASSERT_EQ(image->GetImagePtr(80, 0, 3, &at), QB_OK);
  EXPECT_EQ(at, &converter->Follow());
  EXPECT_EQ(image->ReleaseImagePtr(at), QB_OK);
  EXPECT_EQ(image->GetImagePtr(8, 0, 23, &at), QbResult(0x98110712));
  EXPECT_EQ(at, nullptr);
  image->Release();
}

TEST_F(Converter_, Transitions) {
  // INIT->PREOP without a task.
  InitListBuilder noTask;
  EXPECT_EQ(MakeConverter(noTask), QbResult(0x9811070B));
  void* found = nullptr;
  EXPECT_TRUE(QbFailed(runtime.server.GetObjectInterface(kConverterId, IID_IControllerHost, &found)));
  FinishObject(reinterpret_cast<IComponentObject*&>(converter));

  // PREOP->SAFEOP without a bound controller, and without a parent.
  ASSERT_EQ(MakeConverter(ConverterList(), 0), QB_OK);
  EXPECT_EQ(Move(converter, QB_STATE_SAFEOP), QbResult(0x9811070C));
  MakeControlledMover();
  EXPECT_EQ(Move(converter, QB_STATE_SAFEOP), QbResult(0x9811070C));
  // A parent that is not the partner: the lookup's answer.
  converter->SetParentId(kTrackObjectId);
  EXPECT_EQ(Move(converter, QB_STATE_SAFEOP), QbResult(0x9811071A));
  EXPECT_EQ(track.refs.Value(), 3u);  // the server's and the part's two: nothing kept
  converter->SetParentId(kPartnerId);
  ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(partner.refs.Value(), 3u);  // the server's, the partner and object interfaces

  // SAFEOP->OP: the controller has no slot before its own SAFEOP.
  EXPECT_EQ(Move(converter, QB_STATE_OP), QbResult(0x98110712));
  ASSERT_EQ(TheController()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  // Another task than the mover's.
  ASSERT_EQ(movertest::Write(converter, KConverterCore::kPidConverterTaskObjectId, uint32_t{0x02010011}), QB_OK);
  EXPECT_EQ(Move(converter, QB_STATE_OP), QbResult(0x98110706));
  ASSERT_EQ(movertest::Write(converter, KConverterCore::kPidConverterTaskObjectId, uint32_t{0}), QB_OK);
  EXPECT_EQ(Move(converter, QB_STATE_OP), QbResult(0x9811070B));
  ASSERT_EQ(movertest::Write(converter, KConverterCore::kPidConverterTaskObjectId, kTaskId), QB_OK);
  auto* task = runtime.FindTask(kTaskId);
  ASSERT_NE(task, nullptr);
  const uint32_t before = task->ModuleCount();
  ControllerMoverState* slot = TheController()->MoverState();
  ASSERT_NE(slot, nullptr);
  slot->ExtendedFormat.store(0);
  ASSERT_EQ(Move(converter, QB_STATE_OP), QB_OK);
  EXPECT_EQ(task->ModuleCount(), before + 1);
  EXPECT_EQ(slot->ExtendedFormat.load(), 1u);
  ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(task->ModuleCount(), before);
  ASSERT_EQ(Move(converter, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(Move(converter, QB_STATE_INIT), QB_OK);
  // Everything given back: the controller unbound, the partner released,
  // the converter gone from the server.
  EXPECT_EQ(converter->BoundController(), nullptr);
  EXPECT_EQ(partner.refs.Value(), 1u);  // the server's
  found = nullptr;
  EXPECT_TRUE(QbFailed(runtime.server.GetObjectInterface(kConverterId, IID_IControllerHost, &found)));
}

TEST_F(Converter_, FirstCyclesTakeCounterAndTimeAndConvert) {
  StartAll();
  partner.SetCommandCounter(5);
  partner.SetControlWord(0x0006);
  partner.FillOutput(0xEE);
  Actual(uint32_t(kT0), 100.0, kPartId);
  ASSERT_EQ(converter->Cycle(kT0), QB_OK);
  EXPECT_EQ(SetpointCount(), 0u);  // no command at start
  EXPECT_EQ(track.LastPosition(), 100.0);
  // The output block byte by byte.
  uint8_t expected[sizeof(ConverterOutputBlock)];
  std::memset(expected, 0, 96);
  auto put = [&](size_t at, auto value) { std::memcpy(expected + at, &value, sizeof value); };
  put(0, 210.0);    // 2 x 100 + 10
  put(8, -100.0);   // -1 x 100
  put(40, 7.5);
  put(48, 0.0);     // the first cycle has no time behind it: 0, not NaN
  put(56, 0.0);
  put(96, kT0);
  std::memset(expected + 104, 0xEE, 8);  // not written
  put(112, uint16_t{0});
  put(114, uint16_t{0x0237});
  put(116, kConverterId);
  EXPECT_EQ(std::memcmp(partner.OutputBytes(), expected, sizeof expected), 0);
  for (size_t i = 0; i < sizeof expected; ++i)
    if (partner.OutputBytes()[i] != expected[i]) ADD_FAILURE() << "byte " << i;

  // The next cycle: velocities over the time between.
  Actual(uint32_t(kT0 + kTs), 101.0, kPartId);
  ASSERT_EQ(converter->Cycle(kT0 + kTs), QB_OK);
  EXPECT_DOUBLE_EQ(OutAt<double>(48), 2.0 / 0.00025);
  EXPECT_DOUBLE_EQ(OutAt<double>(56), -1.0 / 0.00025);
  EXPECT_EQ(OutAt<uint64_t>(96), kT0 + kTs);
  // An unchanged counter writes no setpoint.
  EXPECT_EQ(SetpointCount(), 0u);
  // The same stamp again: no time, no velocity.
  Actual(uint32_t(kT0 + kTs), 103.0, kPartId);
  ASSERT_EQ(converter->Cycle(kT0 + kTs), QB_OK);
  EXPECT_EQ(OutAt<double>(48), 0.0);
  EXPECT_EQ(OutAt<double>(56), 0.0);
  EXPECT_EQ(OutAt<double>(0), 216.0);
  EXPECT_EQ(SetpointCount(), 0u);
}

TEST_F(Converter_, CommandsLatchedAndNot) {
  StartAll();
  partner.SetCommandCounter(1);
  partner.SetControlWord(0x0006);
  uint64_t t = kT0;
  auto cycle = [&](double position, uint32_t partId = kPartId) {
    t += kTs;
    Actual(uint32_t(t), position, partId);
    return converter->Cycle(t);
  };
  ASSERT_EQ(cycle(100.0), QB_OK);

  // Without bit 0 a new command is the actual position.
  ConverterPartnerTarget target{};
  target.Position = 300.0;
  target.Velocity = 40.0;
  target.Acceleration = 5.0;
  target.PartKey = kOtherTrackObjectId;
  partner.SetTarget(target);
  partner.NextCommand();
  ASSERT_EQ(cycle(110.0), QB_OK);
  ASSERT_EQ(SetpointCount(), 1u);
  SetpointEntry e = NewestSetpoint();
  EXPECT_EQ(e.ControlWord, 0x0006u);
  EXPECT_EQ(e.RequestedMode, 8u);
  EXPECT_EQ(e.Velocity, 0.0);
  EXPECT_EQ(e.Acceleration, 0.0);
  EXPECT_EQ(state->LastInputPosition, 110.0);
  EXPECT_EQ(state->LastModuloLength, kPartLength);
  EXPECT_EQ(converter->Follow().CommandedPosition, 110.0);
  EXPECT_EQ(converter->Follow().FollowingDifference, 0.0);
  EXPECT_EQ(partner.TargetReads(), 1u);
  // No command, no setpoint.
  ASSERT_EQ(cycle(111.0), QB_OK);
  EXPECT_EQ(SetpointCount(), 1u);

  // Bit 0 rises: the latch takes position, part and length; a target on a
  // registered part is taken with that part's length as modulo.
  partner.SetControlWord(0x000F);
  partner.NextCommand();
  ASSERT_EQ(cycle(112.0), QB_OK);
  EXPECT_EQ(converter->Latched(), 1u);
  EXPECT_EQ(converter->LatchedPosition(), 112.0);
  EXPECT_EQ(converter->LatchedLength(), kPartLength);
  EXPECT_EQ(converter->LatchedPartId(), kPartId);
  ASSERT_EQ(SetpointCount(), 2u);
  e = NewestSetpoint();
  EXPECT_EQ(e.ControlWord, 0x000Fu);
  EXPECT_EQ(e.Velocity, 40.0);
  EXPECT_EQ(e.Acceleration, 5.0);
  EXPECT_EQ(state->LastInputPosition, 300.0);
  EXPECT_EQ(state->LastModuloLength, kOtherPartLength);
  EXPECT_EQ(converter->Follow().CommandedPosition, 300.0);
  EXPECT_EQ(converter->Follow().FollowingDifference, 300.0 - 112.0);

  // A target key of a part that is not registered: the latched position
  // with the latched length.
  target.PartKey = 0x05039999;
  partner.SetTarget(target);
  partner.NextCommand();
  ASSERT_EQ(cycle(113.0), QB_OK);
  ASSERT_EQ(SetpointCount(), 3u);
  e = NewestSetpoint();
  EXPECT_EQ(e.Velocity, 0.0);
  EXPECT_EQ(e.Acceleration, 0.0);
  EXPECT_EQ(state->LastInputPosition, 112.0);
  EXPECT_EQ(state->LastModuloLength, kPartLength);
  EXPECT_EQ(converter->Follow().FollowingDifference, 112.0 - 113.0);
  // A failing target read leaves the target 0: no part has key 0.
  partner.SetTargetFailure(QB_E_FAIL);
  partner.NextCommand();
  ASSERT_EQ(cycle(114.0), QB_OK);
  EXPECT_EQ(state->LastInputPosition, 112.0);
  partner.SetTargetFailure(QB_OK);

  // Bit 0 falls: unlatched, the actual position again.
  partner.SetControlWord(0x0006);
  partner.NextCommand();
  ASSERT_EQ(cycle(115.0), QB_OK);
  EXPECT_EQ(converter->Latched(), 0u);
  EXPECT_EQ(state->LastInputPosition, 115.0);
}

TEST_F(Converter_, PartsTrackStatesAndMissingBlocks) {
  StartAll();
  partner.SetCommandCounter(1);
  uint64_t t = kT0;
  auto cycle = [&](double position, uint32_t partId) {
    t += kTs;
    Actual(uint32_t(t), position, partId);
    return converter->Cycle(t);
  };
  // A part without key, and an id no part has: 0x9811070B every cycle,
  // the output untouched.
  partner.FillOutput(0xEE);
  for (uint32_t id : {kUnkeyedPartId, kUnkeyedPartId, 0x03039999u}) {
    EXPECT_EQ(cycle(10.0, id), QbResult(0x9811070B)) << std::hex << id;
    EXPECT_EQ(OutAt<uint32_t>(116), 0xEEEEEEEEu);
    EXPECT_EQ(converter->LastPartId(), id);
  }
  // The part changes: its key record.
  ASSERT_EQ(cycle(10.0, kPartId), QB_OK);
  EXPECT_EQ(converter->KeyRecord(), &part->record);
  EXPECT_EQ(OutAt<double>(0), 30.0);
  ASSERT_EQ(cycle(20.0, kOtherPartId), QB_OK);
  EXPECT_EQ(converter->KeyRecord(), &otherPart->record);
  EXPECT_EQ(OutAt<double>(0), 20.0);  // the other track object's conversion
  EXPECT_EQ(OutAt<double>(8), 20.0);

  // A track object whose conversion is not ready (2): values and
  // velocities 0, the words still written.
  otherTrack.SetConversionState(2);
  partner.FillOutput(0xEE);
  const uint64_t conversions = otherTrack.Conversions();
  ASSERT_EQ(cycle(25.0, kOtherPartId), QB_OK);
  EXPECT_EQ(otherTrack.Conversions(), conversions);
  for (size_t i = 0; i < 96; ++i) ASSERT_EQ(partner.OutputBytes()[i], 0u) << i;
  EXPECT_EQ(OutAt<uint64_t>(96), t);
  EXPECT_EQ(OutAt<uint32_t>(116), kConverterId);
  EXPECT_EQ(OutAt<uint16_t>(114), 0x0237u);

  // The controller's event code in OP.
  otherTrack.SetConversionState(3);
  group->Record(TheController()->MoverSlot())->EventCode = 0x1002;
  ASSERT_EQ(cycle(25.0, kOtherPartId), QB_OK);
  EXPECT_EQ(OutAt<uint16_t>(112), 0x1002u);
  group->Record(TheController()->MoverSlot())->EventCode = 0;
}

TEST_F(Converter_, WithoutBlocksTheCycleEndsAtOnce) {
  InitListBuilder list;
  list.AddU32(KConverterCore::kPidConverterTaskObjectId, kTaskId);
  ASSERT_EQ(MakeConverter(list), QB_OK);
  MakeControlledMover();
  ASSERT_EQ(TheController()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(Move(converter, QB_STATE_OP), QB_OK);
  EXPECT_EQ(converter->Cycle(kT0), QbResult(0x9811071A));
  EXPECT_EQ(TheController()->MoverState()->ExtendedFormat.load(), 1u);
}

TEST_F(Converter_, NoAllocationOverTenThousandCycles) {
  StartAll();
  partner.SetCommandCounter(1);
  partner.SetControlWord(0x000F);
  ConverterPartnerTarget target{};
  target.PartKey = kTrackObjectId;
  uint64_t t = kT0;
  Actual(uint32_t(t), 0.0, kPartId);
  ASSERT_EQ(converter->Cycle(t), QB_OK);
  uint64_t count = 0;
  uint32_t failures = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t k = 0; k < 10000; ++k) {
      t += kTs;
      target.Position = 0.01 * k;
      partner.SetTarget(target);
      partner.NextCommand();
      Actual(uint32_t(t), 0.01 * k, k % 100 == 0 ? kOtherPartId : kPartId);
      if (QbFailed(converter->Cycle(t))) ++failures;
    }
    count = scope.Count();
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(SetpointCount(), 10000u);
}

}  // namespace
}  // namespace convertertest
