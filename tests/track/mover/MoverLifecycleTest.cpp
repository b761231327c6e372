// A mover's way through its states under a processing unit or a driver:
// registration and its refusals, the version check, the controller
// binding, the row it leaves and takes again, and every reference given
// back at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IoDriverInterfaces.h"
#include "core/ObjectRegistry.h"
#include "qb/QbOsSysControl.h"
#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

namespace Pid = Core::MoverPid;

// The test's own parents go under this one id, so a test can have one of them at a time.
constexpr uint32_t kParentId = 0x03010020;

// A parent that answers the driver's registration interface, with a version
// of its choice; it keeps what registers with a reference.
class TestDriver final : public ObjectBase, public IoDriverRegistration {
 public:
  explicit TestDriver(ObjectVersion version)
      : ObjectBase(QbMakeGuid("{7A2E8F3C-B5D3-4E41-AF4C-90816213D4E5}"), version) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  // The counting is passed on to ObjectBase, so that references taken through either interface end
  // up in one count.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    // The primary ids have to yield the IComponentObject pointer, while the registration id yields
    // the other base. The two may have different addresses, so each needs its own cast.
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_IoDriverRegistration) return AnswerInterface(static_cast<IoDriverRegistration*>(this), out);
    return QB_DEV_NOIFACE;
  }
  QbResult Reserved3() override { return QB_E_POINTER; }
  QbResult Reserved4(void*, void*, void*) override { return QB_OK; }
  QbResult Reserved5() override { return QB_OK; }
  QbResult GetRegisteredEntry(uint32_t, IBaseInterface**) override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_OK; }
  QbResult Reserved8() override { return QB_OK; }
  // The mover is listed just when the preset answer is a success. A refusal therefore leaves
  // neither an entry nor a reference behind.
  QbResult RegisterMover(IMover* mover) override {
    if (QbSucceeded(registerResult)) movers.PushBack(InterfaceEntry<IMover>(mover, 0));
    return registerResult;
  }
  QbResult RegisterModule(IModuleHandle*) override { return QB_OK; }
  // Empties the entry but keeps it, so the list's size stays as it was and tests look for a null
  // interface. Calls are counted even for a mover that is not listed, which shows a mover that
  // unregisters twice or without having registered.
  QbResult UnregisterMover(IMover* mover) override {
    ++unregistrations;
    for (auto& entry : movers)
      if (entry.Interface() == mover) entry.Reset();
    return QB_OK;
  }
  QbResult UnregisterModule(IModuleHandle*) override { return QB_OK; }
  QbResult Reserved13() override { return QB_OK; }
  QbResult Reserved14() override { return QB_OK; }
  QbResult Reserved15() override { return QB_OK; }
  QbResult TryLockOp() override { return ObjectBase::TryLockOp(); }
  QbResult UnlockOp() override { return ObjectBase::UnlockOp(); }
  QbResult Reserved18() override { return QB_OK; }
  QbResult Reserved19() override { return QB_OK; }
  QbResult Reserved20() override { return QB_OK; }

  InterfaceList<IMover> movers;
  QbResult registerResult = QB_OK;
  int unregistrations = 0;
};

// A processing unit of another version: it answers only the registration
// interface, and nothing registers with it.
class OtherVersionUnit final : public ObjectBase, public ProcessingUnitRegistration {
 public:
  OtherVersionUnit() : ObjectBase(QbMakeGuid("{8B3F9A4D-C6E4-4F52-B05D-A1927324E5F6}"), ObjectVersion{4, 0, 97, 0}) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    if (iid == IID_ProcessingUnitRegistration)
      return AnswerInterface(static_cast<ProcessingUnitRegistration*>(this), out);
    return QB_DEV_NOIFACE;
  }
  QbResult GetAccess(ProcessingUnitAccess**) override { return QB_E_NOTIMPL; }
  bool IsStartUpPending() override { return true; }
  QbResult RegisterLypController(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult AddOnaMover(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_DEV_INVALIDSTATE; }
  QbResult AddTrack(ITrack*) override { return QB_E_NOTIMPL; }
  QbResult RegisterChild(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult AddPart(IPart*) override { return QB_E_NOTIMPL; }
  // Answers with success and counts, so a mover that skipped the version check would be noticed by
  // the count and not hidden by a refusal.
  QbResult AddMover(IMover*) override {
    ++additions;
    return QB_OK;
  }
  QbResult UnregisterLypController(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult RemoveOnaMover(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult Reserved14() override { return QB_DEV_INVALIDSTATE; }
  QbResult RemoveTrack(ITrack*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterChild(IBaseInterface*) override { return QB_E_NOTIMPL; }
  QbResult RemovePart(IPart*) override { return QB_E_NOTIMPL; }
  QbResult RemoveMover(IMover*) override { return QB_E_NOTIMPL; }
  QbResult GetDataArea(uint32_t, uint32_t, uint32_t*, void**, uint32_t) override { return QB_DEV_NODATAAREA; }
  int additions = 0;
};

class MoverLifecycle : public MoverWorld {
 protected:
  // Creates a parent, registers it under kParentId and keeps a reference for TearDown. The typed
  // pointer returned carries no reference of its own.
  template <typename Parent, typename... Args>
  Parent* AddParent(Args&&... args) {
    Parent* parent = NewComponentObject<Parent>(std::forward<Args>(args)...);
    parent->AddRef();
    EXPECT_EQ(runtime.server.AddObject(kParentId, static_cast<IComponentObject*>(parent)), QB_OK);
    parents.push_back(static_cast<IComponentObject*>(parent));
    return parent;
  }
  // The movers' world goes first: a mover still registered would hold its parent, and the parent's
  // last Release would not answer 0. Then the server's reference goes, and after it the test's.
  void TearDown() override {
    MoverWorld::TearDown();
    for (IComponentObject* parent : parents) {
      runtime.server.RemoveObject(kParentId);
      EXPECT_EQ(parent->Release(), 0u);
    }
  }
  uint32_t RegisteredMovers() { return static_cast<uint32_t>(access->GetRegistry()->movers.Size()); }
  uint32_t StateOf(Mover* mover) {
    uint32_t state = 0;
    mover->GetObjState(&state);
    return state;
  }
  // Taken before and after a mover's life, this shows whether its logger gave back what it took
  // from the event logger.
  uint32_t EventLoggerRefs() { return RefsOf(static_cast<IRuntimeEventLogger*>(&runtime.eventLogger)); }

  std::vector<IComponentObject*> parents;
};

TEST_F(MoverLifecycle, UnderTheUnitTheMoverRegistersAndLeavesAgain) {
  // Read before the mover exists, as its own logger adds to this count on the way to PREOP.
  const uint32_t eventLoggerRefs = EventLoggerRefs();
  Mover* mover = MakeMover(0x03070001, "Mover1");
  EXPECT_TRUE(runtime.server.IsRegistered(0x03070001));
  ASSERT_EQ(RegisteredMovers(), 1u);
  EXPECT_EQ(access->GetRegistry()->movers[0], mover->CoreView());
  EXPECT_EQ(RefsOf(mover), 3u);  // ours, the server's and the unit's
  EXPECT_NE(mover->OwnLogger(), nullptr);
  EXPECT_GT(EventLoggerRefs(), eventLoggerRefs);

  // Mover detection reaches the position state in the mover's row.
  EXPECT_EQ(mover->CoreView()->GetPositionState(), nullptr);
  // Before this the mover is registered but has no row, and so it has no position state to hand
  // out.
  BindRows();
  ASSERT_NE(mover->Row(), nullptr);
  EXPECT_EQ(mover->CoreView()->GetPositionState(), Table().PositionState(*mover->Row()));
  ASSERT_EQ(ToOp(mover), QB_OK);
  ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  // This step already takes the mover out of the unit and off its row, so 3 references become 2.
  // The object server keeps its own until INIT, where 1 is left.
  ASSERT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(mover->CoreView()->GetPositionState(), nullptr);
  EXPECT_EQ(RegisteredMovers(), 0u);
  EXPECT_EQ(RefsOf(mover), 2u);
  EXPECT_EQ(mover->Row(), nullptr);
  ASSERT_EQ(MoveTo(mover, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(RefsOf(mover), 1u);
  EXPECT_FALSE(runtime.server.IsRegistered(0x03070001));
  EXPECT_EQ(mover->OwnLogger(), nullptr);
  EXPECT_EQ(EventLoggerRefs(), eventLoggerRefs);
  EXPECT_TRUE(EventIds().empty());
}

TEST_F(MoverLifecycle, UnderADriverTheMoverRegistersThroughIt) {
  TestDriver* driver = AddParent<TestDriver>(kModuleVersion);
  // NewMover leaves the mover in INIT, where MakeMover would have taken it to PREOP; the step
  // under test can so be made here.
  Mover* mover = NewMover(0x03070001, "Mover1", kParentId);
  ASSERT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(driver->movers.Size(), 1u);
  EXPECT_EQ(driver->movers[0].Interface(), mover->MoverInterfacePointer());
  EXPECT_EQ(RegisteredMovers(), 0u);  // the driver hands movers on, not this fake
  // The mover unregisters on its way from SAFEOP to PREOP, so it has to go up once before it can
  // leave the driver.
  ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(driver->unregistrations, 1);
  EXPECT_EQ(driver->movers[0].Interface(), nullptr);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(driver)), 2u);  // the server's and ours: the mover let go
  EXPECT_EQ(RefsOf(mover), 2u);  // ours and the server's
}

TEST_F(MoverLifecycle, ADriverThatRefusesTheMoverEndsTheWayUpWithItsAnswer) {
  TestDriver* driver = AddParent<TestDriver>(kModuleVersion);
  driver->registerResult = QB_DEV_INVALIDSTATE;
  Mover* mover = NewMover(0x03070001, "Mover1", kParentId);
  // The driver's own answer comes back as the result, and the mover falls back to INIT with
  // nothing registered.
  EXPECT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(StateOf(mover), QB_STATE_INIT);
  EXPECT_TRUE(EventIds().empty());  // the driver's way reports nothing of its own
  EXPECT_FALSE(runtime.server.IsRegistered(0x03070001));
  // The server's and the test's: a refused mover must let go of the driver it had looked up.
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(driver)), 2u);
}

TEST_F(MoverLifecycle, AParentOfAnotherVersionIsRefused) {
  // Through the driver's way: the version message only.
  TestDriver* driver = AddParent<TestDriver>(ObjectVersion{4, 0, 97, 0});
  Mover* mover = NewMover(0x03070001, "Mover1", kParentId);
  // The message names the parent first, so the name has to be set before the step that checks the
  // version.
  driver->SetObjectName("Driver1");
  EXPECT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_DEV_VERSION);
  // Here the version message stands alone. Under a unit the message 9029 follows it, as the next
  // test shows.
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{9074}));
  // The arguments come in pairs: the parent's name and version, then the mover's.
  const std::vector<std::string> arguments = EventArguments(0);
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], "Driver1");
  EXPECT_EQ(arguments[1], "4.0.97.0");
  EXPECT_EQ(arguments[2], "Mover1");
  EXPECT_EQ(arguments[3], "4.0.98.0");
  EXPECT_TRUE(driver->movers.Empty());
  EXPECT_EQ(StateOf(mover), QB_STATE_INIT);
}

TEST_F(MoverLifecycle, AUnitOfAnotherVersionIsRefusedWithTheRegistrationMessage) {
  OtherVersionUnit* other = AddParent<OtherVersionUnit>();
  Mover* mover = NewMover(0x03070001, "Mover1", kParentId);
  EXPECT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_DEV_VERSION);
  // The order counts: first the reason, then the general message that the registration failed.
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{9074, 9029}));
  EXPECT_EQ(EventArguments(1), (std::vector<std::string>{"IO driver or KPU object"}));
  // The version is checked before the unit is asked to take the mover, so its AddMover has not
  // been called.
  EXPECT_EQ(other->additions, 0);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(other)), 2u);
}

TEST_F(MoverLifecycle, AParentOfTheWrongClassIsRefused) {
  const uint32_t eventLoggerRefs = EventLoggerRefs();
  // A controller is no parent of movers, and an id without an object none
  // at all.
  AddController();
  // The same mover id is used in both rounds. That works because a refused mover is no longer
  // registered and is finished before the next round begins.
  for (uint32_t parentId : {kControllerId, 0x03019999u}) {
    SCOPED_TRACE(parentId);
    Mover* mover = NewMover(0x03070001, "Mover1", parentId);
    EXPECT_TRUE(QbFailed(MoveTo(mover, QB_STATE_PREOP)));
    EXPECT_EQ(StateOf(mover), QB_STATE_INIT);
    // Messages add up over the rounds and the two parents may be refused with different ones
    // before, so just the last message is looked at.
    ASSERT_FALSE(EventIds().empty());
    EXPECT_EQ(EventIds().back(), 9029u);
    EXPECT_EQ(EventArguments(EventIds().size() - 1), (std::vector<std::string>{"IO driver or KPU object"}));
    EXPECT_FALSE(runtime.server.IsRegistered(0x03070001));
    EXPECT_EQ(RefsOf(mover), 1u);
    EXPECT_EQ(mover->OwnLogger(), nullptr);
    EXPECT_EQ(EventLoggerRefs(), eventLoggerRefs);
    Finish(movers.back());
    movers.pop_back();
  }
  // The server's and the test's, although the controller was looked up as a parent in the first
  // round.
  EXPECT_EQ(RefsOf(controller), 2u);
}

TEST_F(MoverLifecycle, AMissingControllerEndsTheWayUpAndTheRegistrationWithIt) {
  // The list names a controller id under which no object is registered yet.
  InitListBuilder list;
  list.AddU32(Pid::TaskObjectId, kTaskId).AddU32(Pid::ControllerObjectId, kControllerId);
  Mover* mover = NewMover(0x03070001, "Mover1");
  // SetObjState is called directly because the init list has to go with the step.
  EXPECT_TRUE(QbFailed(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data())));
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{9077}));
  ASSERT_FALSE(EventArguments(0).empty());
  EXPECT_EQ(EventArguments(0)[0], "Mover1");
  // The unit took the mover and gave it back: a second attempt would
  // otherwise list it twice.
  EXPECT_EQ(RegisteredMovers(), 0u);
  EXPECT_EQ(RefsOf(mover), 1u);
  EXPECT_EQ(StateOf(mover), QB_STATE_INIT);

  // An object that is no controller is missing just as well.
  TestController* notAController = AddController();
  notAController->answersController = false;
  // There is no init list this time: the mover still has the controller id from the refused
  // attempt and looks for it again.
  EXPECT_TRUE(QbFailed(mover->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr)));
  // The second 9077 is from this attempt, the first one from the attempt before.
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{9077, 9077}));
  EXPECT_EQ(RegisteredMovers(), 0u);
  EXPECT_EQ(RefsOf(notAController), 2u);

  // Once there is one the mover goes up with the id it kept.
  notAController->answersController = true;
  ASSERT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(RegisteredMovers(), 1u);
  // One attachment for three attempts: the two that were refused did not reach the controller.
  EXPECT_EQ(notAController->attached.size(), 1u);
}

// Every way up that is refused leaves the runtime allocator as it found it:
// the mover's logger, event map and registration go with the refusal, and
// the mover itself with its last reference.
TEST_F(MoverLifecycle, ARefusedWayUpGivesBackEveryBlockItTook) {
  TestDriver* refusing = AddParent<TestDriver>(kModuleVersion);
  refusing->registerResult = QB_DEV_INVALIDSTATE;
  struct Case {
    const char* name;
    uint32_t parentId;
    uint32_t controllerId;
  };
  // The cases stop at different points: while the parent is looked up, when it is asked to take
  // the mover, and after the registration, when the controller is looked up. The first three do
  // not get as far as the controller, so their id is 0.
  const Case cases[] = {
      {"no parent object", 0x03019999, 0},
      {"a parent of the wrong class", kControllerId, 0},
      {"a driver that refuses", kParentId, 0},
      {"a missing controller", coretest::kUnitId, 0x03069999},
  };
  AddController();
  // The unit's lists keep the room that a first registration made them.
  Mover* first = MakeMover(0x03070002, "Mover2");
  // Back in INIT this mover is no longer registered, so the count of 0 expected in the loop holds.
  ASSERT_EQ(MoveTo(first, QB_STATE_INIT), QB_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QbMemStats before{};
    // Taken before the mover is created and compared after it is finished, so the mover's own
    // blocks count as well as those of its way up.
    QbStandInGetMemStats(&before);
    Mover* mover = NewMover(0x03070001, "Mover1", c.parentId);
    InitListBuilder list;
    list.AddU32(Pid::TaskObjectId, kTaskId).AddU32(Pid::ControllerObjectId, c.controllerId);
    EXPECT_TRUE(QbFailed(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data())));
    EXPECT_EQ(RegisteredMovers(), 0u);
    EXPECT_EQ(RefsOf(mover), 1u);
    // The mover has to be gone before the second measurement, or its own blocks would still count
    // as live.
    Finish(movers.back());
    movers.pop_back();
    QbMemStats after{};
    QbStandInGetMemStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  }
  EXPECT_EQ(RefsOf(controller), 2u);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(refusing)), 2u);
}

TEST_F(MoverLifecycle, TheControllersObjectOperationDecidesAndItsAttachmentDoesNot) {
  TestController* bound = AddController();
  InitListBuilder list;
  list.AddU32(Pid::ControllerObjectId, kControllerId);
  // A failing attachment is not the mover's concern: it reaches PREOP and keeps the controller,
  // and with it the third reference.
  bound->attachResult = QB_DEV_INVALIDSTATE;
  Mover* mover = MakeMover(0x03070001, "Mover1", list);  // the attachment's failure is the controller's
  EXPECT_EQ(mover->GetController(), static_cast<MoverControllerInterface*>(bound));
  EXPECT_EQ(RefsOf(bound), 3u);  // the server's, ours and the mover's
  Finish(movers.back());
  movers.pop_back();
  EXPECT_EQ(RefsOf(bound), 2u);

  // The same controller now fails its object operation. That answer ends the way up unchanged and
  // without a message, and both the registration and the reference are taken back.
  bound->getObjectResult = QB_DEV_NOTBOUND;
  Mover* refused = NewMover(0x03070002, "Mover2");
  EXPECT_EQ(refused->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_DEV_NOTBOUND);
  EXPECT_TRUE(EventIds().empty());
  EXPECT_EQ(RegisteredMovers(), 0u);
  EXPECT_EQ(RefsOf(bound), 2u);
}

TEST_F(MoverLifecycle, AWayUpThatStoppedInPreopStillLeavesTheUnitTheRowAndTheModule) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  // The row comes while the mover is still in PREOP, so the step down from SAFEOP, which normally
  // gives up the row, will not take place.
  BindRows();  // the unit came up further than the mover
  mover->PlaceOnTrack(&topology, StateAt(1, 300.0));
  ASSERT_EQ(modules[1].Listed().size(), 1u);
  // Going straight from PREOP to INIT therefore has to undo everything by itself: the unit's list,
  // the row and the entry in the module.
  ASSERT_EQ(MoveTo(mover, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(RegisteredMovers(), 0u);
  EXPECT_EQ(mover->Row(), nullptr);
  EXPECT_TRUE(modules[1].Listed().empty());
  EXPECT_EQ(RefsOf(mover), 1u);
}

TEST_F(MoverLifecycle, TheRowsValuesComeBackForTheNextStartUp) {
  InitListBuilder list;
  list.AddBytes(Pid::Reversed, {1}).AddU32(Pid::DefaultTrackId, 0x03040009);
  Mover* mover = MakeMover(0x03070001, "Mover1", list);
  BindRows();
  // What the controller and the placement write once the row is there.
  ASSERT_EQ(mover->SetControllerSlot(9), QB_OK);
  ASSERT_EQ(mover->SetConfiguredPartPosition(44.5), QB_OK);
  mover->PlaceOnTrack(&topology, StateAt(0, 44.5));
  ASSERT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  // This is the step at which the row goes, and the module drops the mover along with it.
  ASSERT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(mover->Row(), nullptr);
  EXPECT_TRUE(modules[0].Listed().empty());
  uint32_t value = 0;
  // There is no row now, so the 9 comes from the mover itself.
  ASSERT_EQ(Read(mover, Pid::ControllerValue, value), QB_OK);
  EXPECT_EQ(value, 9u);
  ASSERT_EQ(Read(mover, Pid::CurrentTrackId, value), QB_OK);
  EXPECT_EQ(value, 0u);  // off the track with its row
  EXPECT_TRUE(mover->IsReversed());
  EXPECT_EQ(mover->GetDefaultTrackId(), 0x03040009u);

  // Down and up again, the next table binds the same values.
  ASSERT_EQ(MoveTo(mover, QB_STATE_INIT), QB_OK);
  // No init list is passed: what the next row receives is what the mover kept, including the 9 and
  // the 44.5 that were written into the old row.
  ASSERT_EQ(MoveTo(mover, QB_STATE_PREOP), QB_OK);
  BindRows();
  ASSERT_NE(mover->Row(), nullptr);
  EXPECT_EQ(*Table().ControllerSlot(*mover->Row()), 9u);
  EXPECT_EQ(*Table().Pid3080279Value(*mover->Row()), 44.5);
  EXPECT_TRUE(mover->GetFlags() & MoverFlags::Reversed);
  EXPECT_EQ(mover->GetTaskObjectId(), kTaskId);
}

TEST_F(MoverLifecycle, OneClientAtATime) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  IMover* iface = mover->MoverInterfacePointer();
  // Any objects do as clients.
  IBaseInterface* a = static_cast<IComponentObject*>(NewComponentObject<TestController>());
  IBaseInterface* b = static_cast<IComponentObject*>(NewComponentObject<TestController>());
  a->AddRef();
  b->AddRef();
  EXPECT_EQ(iface->AttachClient(nullptr), QB_E_POINTER);
  ASSERT_EQ(iface->AttachClient(a), QB_OK);
  EXPECT_EQ(RefsOf(a), 2u);
  // A second client is refused without a reference being taken, and the first one stays attached.
  // It must not be possible to detach it on another's behalf either.
  EXPECT_EQ(iface->AttachClient(b), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(RefsOf(b), 1u);
  EXPECT_EQ(iface->DetachClient(b), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(RefsOf(a), 2u);  // the first stays
  // Null is treated as any client that is not attached, where AttachClient answers QB_E_POINTER.
  EXPECT_EQ(iface->DetachClient(nullptr), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(iface->DetachClient(a), QB_OK);
  EXPECT_EQ(RefsOf(a), 1u);
  EXPECT_EQ(iface->DetachClient(a), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(iface->AttachClient(b), QB_OK);
  // A client still attached at the end goes with the mover.
  Finish(movers.back());
  movers.pop_back();
  EXPECT_EQ(RefsOf(b), 1u);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

TEST_F(MoverLifecycle, AUserHoldsTheMoverInOp) {
  Mover* mover = MakeMover(0x03070001, "Mover1");
  IMover* iface = mover->MoverInterfacePointer();
  // A use can be taken in OP alone, and ending one that was not begun is refused.
  EXPECT_EQ(iface->TryUse(), QB_E_FAIL);  // not in OP
  EXPECT_EQ(iface->EndUse(), QB_DEV_INVALIDSTATE);
  ASSERT_EQ(ToOp(mover), QB_OK);
  ASSERT_EQ(iface->TryUse(), QB_OK);
  // Uses are counted, so two of them need two calls of EndUse.
  ASSERT_EQ(iface->TryUse(), QB_OK);
  // QB_OK means here that the request was accepted, not that the state was reached. Callers have
  // to read the state to know.
  EXPECT_EQ(MoveTo(mover, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(StateOf(mover), QB_STATE_OP);  // deferred while held
  EXPECT_EQ(iface->EndUse(), QB_OK);
  EXPECT_EQ(StateOf(mover), QB_STATE_OP);
  // The last EndUse carries out the step that was waiting, so the mover is in SAFEOP when the call
  // returns and takes no new use.
  EXPECT_EQ(iface->EndUse(), QB_OK);
  EXPECT_EQ(StateOf(mover), QB_STATE_SAFEOP);
  EXPECT_EQ(iface->TryUse(), QB_E_FAIL);
}

}  // namespace
}  // namespace movertest
