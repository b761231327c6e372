// A velocity converter between its partner and one controlled mover: the
// processing unit's movers (MoverWorld), a parameter-set container, a
// controller whose parent is the converter, its mover, two parts that answer
// a secondary key and one that does not, the partner and the motion-control
// track object at the object server.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "common/KeyedTestPart.h"
#include "core/ObjectRegistry.h"
#include "movercontrol/Controller.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/KConverter.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/SetpointExchange.h"
#include "movercontrol/VelocityControllerParameterSet.h"
#include "server/ConverterPartner.h"
#include "track/mover/MoverWorld.h"

namespace convertertest {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;
using QbIoKyr::KConverterCore::KConverter;
using movertest::InitListBuilder;
using movertest::kTaskId;

// The server and the part registry look objects up by these ids, so each must stay distinct. The
// six parameter sets take kFirstMember to kFirstMember + 5, that is 0x06020001 to 0x06020006, and
// a new id must keep clear of them.
inline constexpr uint32_t kConverterId = 0x05010001;
inline constexpr uint32_t kPartnerId = 0x05020001;
inline constexpr uint32_t kTrackObjectId = 0x05030001;
inline constexpr uint32_t kOtherTrackObjectId = 0x05030002;
inline constexpr uint32_t kPartId = 0x03030001;
inline constexpr uint32_t kOtherPartId = 0x03030002;
inline constexpr uint32_t kUnkeyedPartId = 0x03030003;
inline constexpr uint32_t kContainerId = 0x06010001;
inline constexpr uint32_t kFirstMember = 0x06020001;
inline constexpr uint32_t kConverterControllerId = 0x03060010;
inline constexpr uint32_t kMoverId = 0x03070001;
// The two lengths differ so that a setpoint's modulo tells which part it was taken from: 750 for
// kPartId, 500 for kOtherPartId.
inline constexpr double kPartLength = 750.0;
inline constexpr double kOtherPartLength = 500.0;

// SetUp builds what each test needs, while the converter and the controller are left to the test,
// either step by step or through StartAll. Actual, NewestSetpoint and SetpointCount go through
// state and group, which stay null until StartAll has run.
class ConverterWorld : public movertest::MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    qbstandin::TaskSettings settings;
    settings.objectId = kTaskId;
    settings.name = "Task1";
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    ASSERT_EQ(runtime.server.AddObject(kPartnerId, static_cast<IComponentObject*>(&partner)), QB_OK);
    ASSERT_EQ(runtime.server.AddObject(kTrackObjectId, static_cast<IComponentObject*>(&track)), QB_OK);
    ASSERT_EQ(runtime.server.AddObject(kOtherTrackObjectId, static_cast<IComponentObject*>(&otherTrack)), QB_OK);
    // An actual position of 100 becomes 2 x 100 + 10 = 210 and -1 x 100 = -100, so the two
    // converted values cannot be confused. The second track object passes a position through
    // unchanged, which shows when the part and with it the conversion changes.
    track.SetConversion(2.0, 10.0, -1.0, 7.5);
    otherTrack.SetConversion(1.0, 0.0, 1.0, 0.0);
    part = MakePart(kPartId, kPartLength, kTrackObjectId);
    otherPart = MakePart(kOtherPartId, kOtherPartLength, kOtherTrackObjectId);
    // Track object id 0 makes MakePart skip BindTrack; the converter's cycle answers 0x9811070B on
    // this part.
    unkeyedPart = MakePart(kUnkeyedPartId, 250.0, 0);
    MakeContainer();
  }
  // Users go before what they use: the converter, then the objects newest first, so that the
  // controller and the parameter sets end before their container, then the parts, and last the
  // server's entries.
  void TearDown() override {
    // A test may have finished the converter itself; FinishObject then left the pointer null and
    // nothing is released twice.
    if (converter) FinishObject(reinterpret_cast<IComponentObject*&>(converter));
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) FinishObject(*it);
    objects.clear();
    for (commontest::KeyedTestPart** p : {&part, &otherPart, &unkeyedPart}) {
      if (!*p) continue;
      access->GetRegistry()->RemovePart(*p);
      // The reference taken in MakePart is expected to be the last, so a reference kept elsewhere
      // shows up here.
      EXPECT_EQ((*p)->Release(), 0u);
      *p = nullptr;
    }
    MoverWorld::TearDown();
    for (uint32_t id : {kPartnerId, kTrackObjectId, kOtherTrackObjectId}) runtime.server.RemoveObject(id);
    // The partner and the track objects are members of the fixture, not heap objects: a count
    // above 0 means somebody still points at memory that ends with the test.
    EXPECT_EQ(partner.refs.Value(), 0u);
    EXPECT_EQ(track.refs.Value(), 0u);
    EXPECT_EQ(otherTrack.refs.Value(), 0u);
  }

  commontest::KeyedTestPart* MakePart(uint32_t id, double length, uint32_t trackObjectId) {
    auto* p = NewComponentObject<commontest::KeyedTestPart>();
    p->AddRef();
    p->SetObjectId(id);
    p->length = length;
    if (trackObjectId) p->BindTrack(runtime.server, trackObjectId);
    access->GetRegistry()->AddPart(p);
    return p;
  }

  // OP is left through SAFEOP first; every other state goes straight to INIT. The results are
  // ignored, and the caller's pointer is nulled after the one reference is released.
  void FinishObject(IComponentObject*& object) {
    if (!object) return;
    uint32_t state = 0;
    object->GetObjState(&state);
    if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    object->Release();
    object = nullptr;
  }
  // The object is finished by TearDown through objects, so the returned pointer is borrowed and
  // must not be released. On a failed transition the reference is given back here and null is
  // returned.
  template <typename T>
  IComponentObject* Make(uint32_t id, uint32_t parent, const char* name, const void* list = nullptr) {
    T* object = NewComponentObject<T>();
    object->AddRef();
    object->SetObjectId(id);
    object->SetObjectName(name);
    // The parent must be set before PREOP, because a controller binds itself to its parent
    // converter in that transition.
    object->SetParentId(parent);
    auto* primary = static_cast<IComponentObject*>(static_cast<ObjectBase*>(object));
    const QbResult r = primary->SetObjState(QB_STATE_PREOP, &runtime.server, list);
    EXPECT_EQ(r, QB_OK) << name;
    if (QbFailed(r)) {
      primary->Release();
      return nullptr;
    }
    objects.push_back(primary);
    return primary;
  }
  void MakeContainer() {
    // The container comes first because the sets name it as their parent, and so it is also
    // finished last.
    ASSERT_NE(Make<ParameterSet>(kContainerId, 0, "Container"), nullptr);
    Make<GeneralParameterSet>(kFirstMember, kContainerId, "General");
    Make<EncoderParameterSet>(kFirstMember + 1, kContainerId, "Encoder");
    Make<PositionControllerParameterSet>(kFirstMember + 2, kContainerId, "Position");
    Make<VelocityControllerParameterSet>(kFirstMember + 3, kContainerId, "Velocity");
    Make<FilterParameterSet>(kFirstMember + 4, kContainerId, "Filter");
    Make<FeedForwardParameterSet>(kFirstMember + 5, kContainerId, "FeedForward");
  }

  // The converter's init list: its task and the partner's block addresses.
  InitListBuilder ConverterList(uint32_t task = kTaskId) {
    InitListBuilder list;
    list.AddU32(KConverterCore::kPidConverterTaskObjectId, task);
    // The addresses travel as 64-bit values and stay valid because the partner outlives the
    // converter. Without these two entries the converter still reaches OP, but its cycle answers
    // 0x9811071A.
    const uint64_t in = partner.InputAddress();
    const uint64_t out = partner.OutputAddress();
    list.Add(DataAreaPid(KConverterCore::kConverterAreaInput, 0), &in, 8);
    list.Add(DataAreaPid(KConverterCore::kConverterAreaOutput, 0), &out, 8);
    return list;
  }
  // A converter in INIT (one reference held here), then moved to PREOP.
  QbResult MakeConverter(const InitListBuilder& list, uint32_t parent = kPartnerId) {
    // The converter is not entered in objects. The pointer stays set even if PREOP fails, so
    // TearDown or the test still finishes it.
    converter = NewComponentObject<KConverter>();
    converter->AddRef();
    converter->SetObjectId(kConverterId);
    converter->SetObjectName("Converter1");
    converter->SetParentId(parent);
    return Move(converter, QB_STATE_PREOP, list.Data());
  }
  // The controller under the converter, its mover and rows.
  void MakeControlledMover(uint32_t moverTask = kTaskId) {
    InitListBuilder list;
    list.AddU32(kPidParameterSetId, kContainerId);
    // The converter must be in PREOP by now to be found as the parent, and the controller must
    // exist before the mover that names it by id.
    controllerObject = Make<Controller>(kConverterControllerId, kConverterId, "Controller1", list.Data());
    ASSERT_NE(controllerObject, nullptr);
    InitListBuilder moverList;
    moverList.AddU32(Core::MoverPid::ControllerObjectId, kConverterControllerId)
        .AddU32(Core::MoverPid::TaskObjectId, moverTask);
    mover = NewMover(kMoverId, "Mover1");
    ASSERT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, moverList.Data()), QB_OK);
    BindRows();
  }
  // Reverses the casts made in Make, step by step; valid once MakeControlledMover has set
  // controllerObject.
  Controller* TheController() { return static_cast<Controller*>(static_cast<ObjectBase*>(controllerObject)); }

  // Converter and controller made and moved to OP.
  void StartAll() {
    ASSERT_EQ(MakeConverter(ConverterList()), QB_OK);
    MakeControlledMover();
    // The controller gets its mover slot in this step. The converter's move to OP needs that slot
    // and answers 0x98110712 without it.
    ASSERT_EQ(TheController()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(Move(converter, QB_STATE_SAFEOP), QB_OK);
    ASSERT_EQ(TheController()->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(Move(converter, QB_STATE_OP), QB_OK);
    // Fetched last, since the slot does not exist before SAFEOP. A failed assertion above returns
    // from StartAll alone and leaves both null while the test body goes on.
    state = TheController()->MoverState();
    group = TheController()->Group().Get();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(group, nullptr);
  }

  template <typename T>
  QbResult Move(T* object, uint32_t target, const void* list = nullptr) {
    // One call is one transition; the caller goes through the states in between itself.
    return object->SetObjState(target, &runtime.server, list);
  }

  // The group's actual values of a cycle as the converter reads them.
  void Actual(uint32_t time, double position, uint32_t partId, uint16_t statusWord = 0x0237,
              uint16_t operationMode = 8) {
    MoverControlRecord* record = group->Record(TheController()->MoverSlot());
    record->EncoderPosition = position;
    record->Input.ActPartObjectId = partId;
    record->StatusWord = statusWord;
    record->OperationMode = operationMode;
    // The values are pushed from the record, so it must be filled first.
    PushActualValues(*state, time, *record);
  }

  // The newest setpoint in the controller's ring, and how many were pushed.
  SetpointEntry NewestSetpoint() {
    SetpointEntry e{};
    TakeNewestSetpoint(*state, e);
    return e;
  }
  // Counts pushes since the start and does not fall when the group takes a setpoint.
  uint32_t SetpointCount() { return state->SetpointRingCounter.load(); }

  qbstandin::ConverterPartner partner{kPartnerId, "Partner1"};
  qbstandin::McTrackObject track{kTrackObjectId, "McTrack1"};
  qbstandin::McTrackObject otherTrack{kOtherTrackObjectId, "McTrack2"};
  commontest::KeyedTestPart* part = nullptr;
  commontest::KeyedTestPart* otherPart = nullptr;
  commontest::KeyedTestPart* unkeyedPart = nullptr;
  KConverter* converter = nullptr;
  IComponentObject* controllerObject = nullptr;
  Core::Mover* mover = nullptr;
  ControllerMoverState* state = nullptr;
  ControllerGroup* group = nullptr;
  // In order of creation, which TearDown walks backwards.
  std::vector<IComponentObject*> objects;
};

}  // namespace convertertest
