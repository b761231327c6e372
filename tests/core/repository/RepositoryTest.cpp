// The Repository of a processing unit: registrations and removal by
// identity, the LYP controller and further children, the logging set-up
// with every sink kind, the three child creators, the simulation set-up and
// Clear with a second way up.
#include <gtest/gtest.h>

#include <cstring>

#include "core/fakes/CapturingLogger.h"
#include "core/fakes/UnitWorld.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbOsSysControl.h"

namespace coretest {
namespace {

// Movers and lines are told apart by task object id here; two different ids let a lookup by task
// prove that it picks the right line and not simply the first one.
constexpr uint32_t kTaskA = 0x02010010;
constexpr uint32_t kTaskB = 0x02010011;

// A logger as the I/O driver hands it over: it records what its new owner
// sets on it.
class KeptLogger final : public ObjectLogger {
 public:
  // Does nothing because the tests create this logger on the stack, so an owner that destroys its
  // logger must not free it.
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return true; }
  // An out-of-range kind is ignored, and IsKindEnabled answers false for it by the same bound, so
  // neither call indexes past the array.
  void SetKindEnabled(uint32_t kind, bool enabled) override {
    if (kind < MessageKind::Count) enabled_[kind] = enabled;
  }
  bool IsKindEnabled(uint32_t kind) override { return kind < MessageKind::Count && enabled_[kind]; }
  void Report(const MessageObject&) override {}
  void SetCounter(const SharedPtr<MessageCounter>& c) override { counter = c; }

  SharedPtr<MessageCounter> counter;

 private:
  bool enabled_[MessageKind::Count] = {true, true, true, false};
};

// Going through IComponentObject fixes which IBaseInterface pointer is handed over. The LYP
// controller test compares the stored entry with a pointer made by the same two casts.
IBaseInterface* Base(FakeComponent& object) { return static_cast<IComponentObject*>(&object); }

// Takes a child to INIT without a server, for children that a test holds itself. ASSERT_TRUE
// returns only from this helper, so the calling test goes on after a failure here.
void TakeDownForTest(const InterfaceEntry<>& entry) {
  ComponentObjectRef object(entry.Interface());
  ASSERT_TRUE(object);
  object->SetObjState(QB_STATE_INIT, nullptr, nullptr);
}

// The simulation object of operating mode 2, as the module-wide one or the
// Repository's own.
class FakeSimulation final : public KyrSimulationInterface {
 public:
  // The component that GetComponentObject hands out. Its state shows which transitions the
  // Repository has driven.
  FakeComponent object{0};
  ObjectRegistry* setUpWith = nullptr;
  bool owned = false;
  KyrConfigBlock* config = nullptr;

  void Setup(ObjectRegistry* registry) override { setUpWith = registry; }
  void Cycle() override {}
  void SetOwnedByRepository(bool o) override { owned = o; }
  bool IsOwnedByRepository() override { return owned; }
  void SetConfig(KyrConfigBlock* c) override { config = c; }
  IComponentObject* GetComponentObject() override { return &object; }
  void ForgetRegistry(ObjectRegistry* registry) override { forgotten = registry; }
  // Stays null until ForgetRegistry is called, so a test can check both that the call came and
  // that it did not come too early.
  ObjectRegistry* forgotten = nullptr;
};

// The creators are plain function pointers without a context argument, so what they hand out, and
// what they made, has to pass through globals.
FakeSimulation* g_moduleSimulation = nullptr;
// A bare pointer beside the SharedPtr that the Repository receives. It does not keep the object
// alive, so it must not be dereferenced once the Repository has let its simulation go.
FakeSimulation* g_madeSimulation = nullptr;

KyrSimulationInterface* ModuleSimulation(ComponentObjectRef&) { return g_moduleSimulation; }
SharedPtr<KyrSimulationInterface> MakeSimulation() {
  SharedPtr<FakeSimulation> made = MakeShared<FakeSimulation>();
  g_madeSimulation = made.Get();
  return made;
}

class RepositoryTest : public UnitWorld {
 protected:
  // Leaves the unit made but not yet brought up. Tests that need a server, a sink or the child
  // creators call ToPreop themselves, after setting the configuration they want to see applied.
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
  }
  // Reads the unit pointer on each call, so it must not be used after a test has released the unit
  // and set the pointer to null.
  Repository& repo() { return unit->Repo(); }
};

// --- registrations ---------------------------------------------------------------

TEST_F(RepositoryTest, TwoPartsWithOneIdBothStayListedAndTheMapKeepsTheLaterOne) {
  // Both parts have the distinct object ids of their first argument but share part id 7, which is
  // the key that GetPartInterface looks up.
  FakePartObject first(0x03020001, 7), second(0x03020002, 7);
  ASSERT_EQ(repo().AddPart(&first, first.objectId), QB_OK);
  ASSERT_EQ(repo().AddPart(&second, second.objectId), QB_OK);
  EXPECT_EQ(repo().Parts().Size(), 2u);
  EXPECT_EQ(unit->Registry().parts.Size(), 2u);
  EXPECT_EQ(first.model.registry, &unit->Registry());
  // The number counts registrations from 1 and is independent of the shared part id, so the two
  // models get 1 and 2.
  EXPECT_EQ(first.model.number, 1u);
  EXPECT_EQ(second.model.number, 2u);
  {
    // The entry holds a reference of its own for as long as it lives. The block ends that life,
    // which is why the count falls from 4 to 3 after it.
    InterfaceEntry<IPart> found = repo().GetPartInterface(7);
    EXPECT_EQ(found.Interface(), static_cast<IPart*>(&second));
    EXPECT_EQ(second.refs.load(), 4);  // the test, the list, the map, the answer
  }
  EXPECT_EQ(second.refs.load(), 3);
  EXPECT_EQ(repo().GetPartInterface(8).Interface(), nullptr);

  // Removing the earlier part leaves the later one findable by the id.
  EXPECT_EQ(repo().RemovePart(&first), QB_OK);
  // Removal empties the slot but keeps it: the list still has two entries, with null at index 0,
  // while the registry's own list shrinks to one.
  EXPECT_EQ(repo().Parts().Size(), 2u);
  EXPECT_EQ(repo().Parts()[0].Interface(), nullptr);
  EXPECT_EQ(first.refs.load(), 1);
  EXPECT_EQ(repo().GetPartInterface(7).Interface(), static_cast<IPart*>(&second));
  ASSERT_EQ(unit->Registry().parts.Size(), 1u);
  EXPECT_EQ(unit->Registry().parts[0], &second.model);

  EXPECT_EQ(repo().RemovePart(&second.otherPointer), QB_OK);  // same object, other pointer
  EXPECT_EQ(repo().GetPartInterface(7).Interface(), nullptr);
  EXPECT_EQ(unit->Registry().FindPartById(7), nullptr);
  EXPECT_TRUE(unit->Registry().parts.Empty());
  EXPECT_EQ(second.refs.load(), 1);
  // The slot was emptied by the removal above, so there is no object left to match and the call
  // answers that it knows no such name.
  EXPECT_EQ(repo().RemovePart(&second), QB_DEV_NONAME);
}

// Each registration puts the object into its list first and then asks it for its model. When that
// question fails, the object's own result is returned unchanged, and neither the registry nor the
// id map learns of it. Three different result codes show that nothing is translated on the way.
TEST_F(RepositoryTest, AFailingLookUpKeepsTheListEntryAndIsAnswered) {
  FakePartObject part(0x03020001, 7);
  part.getObjectResult = QB_E_FAIL;
  EXPECT_EQ(repo().AddPart(&part, part.objectId), QB_E_FAIL);
  EXPECT_EQ(repo().Parts().Size(), 1u);
  EXPECT_TRUE(unit->Registry().parts.Empty());
  EXPECT_EQ(repo().GetPartInterface(7).Interface(), nullptr);

  FakeTrackObject track(0x03030001, 9);
  track.getTopologyResult = QB_DEV_NOIFACE;
  EXPECT_EQ(repo().AddTrack(&track, track.objectId), QB_DEV_NOIFACE);
  EXPECT_EQ(repo().Tracks().Size(), 1u);
  EXPECT_TRUE(unit->Registry().tracks.Empty());

  FakeMoverObject mover(0x03040001, kTaskA);
  mover.getOwnerResult = QB_E_NOINTERFACE;
  EXPECT_EQ(repo().AddMover(&mover, mover.objectId), QB_E_NOINTERFACE);
  EXPECT_EQ(repo().Movers().Size(), 1u);
  EXPECT_TRUE(unit->Registry().movers.Empty());

  // The failed registrations still hold their references until removed.
  EXPECT_EQ(part.refs.load(), 2);
  EXPECT_EQ(repo().RemovePart(&part), QB_OK);
  EXPECT_EQ(repo().RemoveTrack(&track), QB_OK);
  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&mover)), QB_OK);
  // One reference each, 1 + 1 + 1, which is the test's own hold on its three objects.
  EXPECT_EQ(part.refs.load() + track.refs.load() + mover.refs.load(), 3);
}

TEST_F(RepositoryTest, RemovalsFindTheObjectAndLeaveTheListsTheirLength) {
  FakeTrackObject trackA(0x03030001, 9), trackB(0x03030002, 10);
  FakeMoverObject moverA(0x03040001, kTaskA), moverB(0x03040002, kTaskB);
  FakeComponent child(0x03050001);
  ASSERT_EQ(repo().AddTrack(&trackA, trackA.objectId), QB_OK);
  ASSERT_EQ(repo().AddTrack(&trackB, trackB.objectId), QB_OK);
  ASSERT_EQ(repo().AddMover(&moverA, moverA.objectId), QB_OK);
  ASSERT_EQ(repo().AddMover(&moverB, moverB.objectId), QB_OK);
  ASSERT_EQ(repo().RegisterChild(Base(child), child.objectId), QB_OK);

  // Shares kTaskA with moverA, so the refusal below shows that a mover is matched by object and
  // not by its task.
  FakeMoverObject stranger(0x03040009, kTaskA);
  FakeTrackObject otherTrack(0x03030009, 11);
  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&stranger)), QB_DEV_NONAME);
  EXPECT_EQ(repo().RemoveTrack(&otherTrack), QB_DEV_NONAME);
  EXPECT_EQ(repo().UnregisterChild(Base(stranger)), QB_DEV_NONAME);
  EXPECT_EQ(unit->Registry().movers.Size(), 2u);

  EXPECT_EQ(repo().RemoveTrack(&trackA), QB_OK);
  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&moverB)), QB_OK);
  EXPECT_EQ(repo().UnregisterChild(Base(child)), QB_OK);
  EXPECT_EQ(repo().Tracks().Size(), 2u);
  EXPECT_EQ(repo().Movers().Size(), 2u);
  EXPECT_EQ(repo().Children().Size(), 1u);
  // Positions are kept: moverB leaves a null at index 1 and moverA stays at index 0. Code that
  // walks these lists must therefore skip null entries and must not read Size() as the number of
  // living objects.
  EXPECT_EQ(repo().Movers()[1].Interface(), nullptr);
  EXPECT_EQ(trackA.refs.load(), 1);
  EXPECT_EQ(moverB.refs.load(), 1);
  EXPECT_EQ(child.refs.load(), 1);
  // The registry no longer names them: no walk or lookup meets them.
  EXPECT_EQ(unit->Registry().FindTrackById(9), nullptr);
  EXPECT_EQ(unit->Registry().FindTrackById(10), &trackB.topology);
  ASSERT_EQ(unit->Registry().movers.Size(), 1u);
  EXPECT_EQ(unit->Registry().movers[0], &moverA.model);
  // A second removal finds nothing.
  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&moverB)), QB_DEV_NONAME);

  // The remaining two are removed because they live on the test's stack. They end before the
  // fixture is torn down, and the Repository must not be left holding them.
  EXPECT_EQ(repo().RemoveTrack(&trackB), QB_OK);
  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&moverA)), QB_OK);
}

// In OP a removal is split in two. The list slot is emptied at once, but the reference and the
// registry entry stay until the unit goes back to SAFEOP, so that a cycle cannot meet a released
// object.
TEST_F(RepositoryTest, RemovalsInOpWaitUntilTheUnitLeavesOp) {
  FakeMoverObject mover(0x03040001, kTaskA);
  FakePartObject part(0x03020001, 7);
  ASSERT_EQ(repo().AddMover(&mover, mover.objectId), QB_OK);
  ASSERT_EQ(repo().AddPart(&part, part.objectId), QB_OK);
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  // The states are climbed one step at a time, and only the last of them, OP, makes the removals
  // below wait.
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);

  EXPECT_EQ(repo().RemoveMover(static_cast<IMover*>(&mover)), QB_OK);
  EXPECT_EQ(repo().RemovePart(&part), QB_OK);
  // Out of the lists, but alive and still in the registry the cycle walks.
  EXPECT_EQ(repo().Movers()[0].Interface(), nullptr);
  EXPECT_EQ(repo().PendingRemovalCount(), 2u);
  // The test's reference and the one kept for the waiting removal. Without the second, the object
  // could end while the registry still names it.
  EXPECT_EQ(mover.refs.load(), 2);
  EXPECT_EQ(unit->Registry().movers.Size(), 1u);
  EXPECT_EQ(unit->Registry().parts.Size(), 1u);

  // Leaving OP carries out the waiting removals: both the references and the registry entries are
  // gone when the call returns.
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr), QB_OK);
  EXPECT_EQ(repo().PendingRemovalCount(), 0u);
  EXPECT_EQ(mover.refs.load(), 1);
  EXPECT_EQ(part.refs.load(), 1);
  EXPECT_TRUE(unit->Registry().movers.Empty());
  EXPECT_TRUE(unit->Registry().parts.Empty());
}

TEST_F(RepositoryTest, OneLypControllerAtATime) {
  // The third controller is made to give no answer when asked for its registry interface, which is
  // the case in which registration has to back out.
  FakeLypControllerObject first(0x03060001), second(0x03060002), mute(0x03060003);
  first.setting = 0x55;
  mute.answersRegistry = false;
  EXPECT_EQ(repo().GetLypControllerValue(), 0u);
  // With nothing registered a null argument is accepted, whereas the same call further down, with
  // a controller in place, is refused as an invalid state.
  EXPECT_EQ(repo().UnregisterLypController(nullptr), QB_OK);  // none registered
  EXPECT_EQ(repo().RegisterLypController(nullptr, 0), QB_E_POINTER);
  EXPECT_EQ(repo().RegisterLypController(Base(mute), mute.objectId), QB_DEV_INVALIDSTATE);
  // The refused registration has given back whatever it took, leaving the test's reference alone.
  EXPECT_EQ(mute.refs.load(), 1);

  ASSERT_EQ(repo().RegisterLypController(Base(first), first.objectId), QB_OK);
  EXPECT_EQ(unit->Registry().lypController, static_cast<LypControllerInterface*>(&first));
  EXPECT_EQ(unit->Registry().lypSettings, first.GetSettings());
  // The value 0x55 set on the controller comes back through the Repository. Without a controller
  // the same call answers 0.
  EXPECT_EQ(repo().GetLypControllerValue(), 0x55u);
  EXPECT_EQ(repo().RegisterLypController(Base(second), second.objectId), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(repo().LypController().Interface(), static_cast<IBaseInterface*>(static_cast<IComponentObject*>(&first)));
  EXPECT_EQ(repo().UnregisterLypController(Base(second)), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(repo().UnregisterLypController(nullptr), QB_DEV_INVALIDSTATE);
  // One reference of the test and one of the Repository: the refused second registration and the
  // two refused removals have changed nothing.
  EXPECT_EQ(first.refs.load(), 2);

  EXPECT_EQ(repo().UnregisterLypController(Base(first)), QB_OK);
  EXPECT_EQ(first.refs.load(), 1);
  EXPECT_EQ(unit->Registry().lypController, nullptr);
  EXPECT_EQ(repo().GetLypControllerValue(), 0u);
}

// --- logging --------------------------------------------------------------------------

struct SinkCase {
  // The value written to MessageSinkKind for this round.
  uint32_t kind;
  const char* trace;
};

// All three kinds run on one unit. Each round sets the kind, goes up to PREOP, where the sink is
// made, and returns to INIT so that the next round starts without a sink.
TEST_F(RepositoryTest, EachSinkKindMakesItsSinkOnTheNewCounterAndTheFileAccess) {
  for (const SinkCase& c : {SinkCase{0, "StandardMessageInterface is used."}, SinkCase{1, "EventLogger is used."},
                            SinkCase{2, "Qb3EventLogger is used."}}) {
    SCOPED_TRACE(c.kind);
    runtime.server.traces.Clear();
    // Has to be set before the transition, because the kind is read while the logging is set up on
    // the way to PREOP.
    unit->GetConfig()->MessageSinkKind = c.kind;
    ASSERT_EQ(ToPreop(), QB_OK);
    EXPECT_TRUE(Traced(0x10, c.trace));
    ASSERT_NE(repo().MadeSink().Get(), nullptr);
    // One sink serves everybody: the Repository's own pointer, the unit's logger and the
    // registry's logger must all name the same object.
    EXPECT_EQ(repo().SinkInUse(), repo().MadeSink().Get());
    EXPECT_EQ(unit->GetLogger(), repo().SinkInUse());
    EXPECT_EQ(unit->Registry().logger, repo().SinkInUse());
    EXPECT_EQ(unit->Counter().Get(), repo().Counter().Get());
    EXPECT_FALSE(repo().SinkInUse()->IsKindEnabled(MessageKind::Debug));
    ASSERT_NE(repo().Files(), nullptr);
    // The outcome of the opening is not looked at. The call is there so that CurrentPath shows how
    // a bare name is completed with its folder and ending.
    repo().Files()->OpenRead("QbIoKyr.Probe");
    EXPECT_STREQ(repo().Files()->CurrentPath(), "%QB_TARGETPATH%\\Config\\QbIoKyr\\QbIoKyr.Probe.bootdata-old");
    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  }
}

TEST_F(RepositoryTest, WithoutAServerLogTheEventLoggerKindFailsAndMakesNothing) {
  FilteringServer& server = filtering;
  server.hideServerLog = true;
  unit->GetConfig()->MessageSinkKind = 1;
  EXPECT_EQ(ToPreop(&server), QB_DEV_NOTSUPPORTED);
  EXPECT_TRUE(Traced(0x14, "KYR: Event reporting is not supported."));
  EXPECT_EQ(repo().MadeSink().Get(), nullptr);
  EXPECT_EQ(repo().SinkInUse(), nullptr);
  // The registry falls back to its embedded null logger, while the Repository's SinkInUse is null.
  // Code that reports through the registry still has an object to call.
  EXPECT_EQ(unit->Registry().logger, unit->Registry().EmbeddedNullLogger());
  EXPECT_EQ(repo().Files(), nullptr);
}

TEST_F(RepositoryTest, WithoutTheRuntimeEventLoggerItsSinkIsMadeEmptyAndTheLookUpFails) {
  ASSERT_EQ(runtime.server.RemoveObject(QB_OID_EVENT_LOGGER), QB_OK);
  unit->GetConfig()->MessageSinkKind = 2;
  // Called directly and not through the unit, because the unit clears up after a failed transition
  // and would hide the half-finished state checked below.
  const QbResult r = repo().SetUpLogging(InterfaceEntry<IObjectServer>(&runtime.server, 0),
                                         InterfaceEntry<>(static_cast<ProcessingUnitRegistration*>(unit), kUnitId));
  EXPECT_TRUE(QbFailed(r));
  ASSERT_NE(repo().MadeSink().Get(), nullptr);
  // The sink is made and put in use before its look-up of the event logger fails, and the file
  // access comes later, so it is still missing. A caller that gets a failure here has to call
  // Clear.
  EXPECT_EQ(repo().SinkInUse(), repo().MadeSink().Get());
  EXPECT_EQ(unit->Registry().logger, repo().SinkInUse());
  EXPECT_EQ(repo().Files(), nullptr);
  repo().Clear();

  // Through the unit, the failed INIT->PREOP keeps nothing: no sink, and no
  // hold of the Repository on the unit itself.
  const uint32_t refs = unit->AddRef() - 1;
  unit->Release();
  EXPECT_TRUE(QbFailed(ToPreop()));
  EXPECT_EQ(unit->AddRef() - 1, refs);
  unit->Release();
  EXPECT_EQ(repo().SinkInUse(), nullptr);
  EXPECT_EQ(unit->GetLogger(), nullptr);
}

// Each call has one empty entry and one usable one. Both are refused before anything is stored, so
// neither a server nor a counter is found afterwards.
TEST_F(RepositoryTest, EmptyEntriesAreRefused) {
  EXPECT_EQ(repo().SetUpLogging(InterfaceEntry<IObjectServer>(), InterfaceEntry<>(static_cast<ProcessingUnitRegistration*>(unit), 1)), QB_E_POINTER);
  EXPECT_EQ(repo().SetUpLogging(InterfaceEntry<IObjectServer>(&runtime.server, 0), InterfaceEntry<>()), QB_E_POINTER);
  EXPECT_EQ(repo().Server(), nullptr);
  EXPECT_EQ(repo().Counter().Get(), nullptr);
}

TEST_F(RepositoryTest, AKeptLoggerGetsTheDebugSwitchTheRegistryAndTheUnitsCounter) {
  KeptLogger kept;
  // Set before the way up: a logger that the unit already has makes the set-up use it and leave
  // out the making of a sink.
  unit->SetLogger(&kept);
  unit->GetConfig()->DebugMessagesEnabled = 1;
  ASSERT_EQ(ToPreop(), QB_OK);
  EXPECT_EQ(repo().SinkInUse(), &kept);
  EXPECT_EQ(repo().MadeSink().Get(), nullptr);
  // The sink kind is left at its default, which traces this line when a sink is made. Its absence
  // shows that the choice of kind was passed over.
  EXPECT_FALSE(Traced(0x10, "EventLogger is used."));
  EXPECT_TRUE(kept.IsKindEnabled(MessageKind::Debug));
  EXPECT_TRUE(Traced(0, "QbIoKyr: DEBUG messages are enabled."));
  EXPECT_EQ(unit->Registry().logger, &kept);
  ASSERT_NE(kept.counter.Get(), nullptr);
  // The logger and the unit must share one counter object, or messages reported through the logger
  // would be missing from the unit's counts.
  EXPECT_EQ(kept.counter.Get(), unit->Counter().Get());
  EXPECT_NE(repo().Files(), nullptr);
}

// --- creators ------------------------------------------------------------------------------

TEST_F(RepositoryTest, CreatorsMakeListAndConfigureTheChildren) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // The four answers are kept in variables to the end of the test, since each holds the caller's
  // reference that is counted in the last check.
  InterfaceEntry<> first = repo().CreateProcessingLine(kTaskA);
  InterfaceEntry<> second = repo().CreateProcessingLine(kTaskB);
  InterfaceEntry<> io = repo().CreateIoProcessingUnit();
  InterfaceEntry<> movers = repo().CreateMoverProcessingUnit();
  ASSERT_EQ(factory.lines.size(), 2u);
  ASSERT_EQ(factory.ioUnits.size(), 1u);
  ASSERT_EQ(factory.moverUnits.size(), 1u);
  // The second line is examined because its index is 1 and its task is kTaskB, so a creator that
  // handed out fixed values would be noticed.
  RecordingLine& line = *factory.lines[1];
  EXPECT_NE(first.Interface(), nullptr);
  EXPECT_EQ(line.name, "ProcessingLine");
  EXPECT_EQ(line.parentId, kUnitId);
  EXPECT_EQ(line.state, QB_STATE_PREOP);
  EXPECT_NE(line.objectId, 0u);
  EXPECT_EQ(second.Id(), line.objectId);
  // The exact sequence of set-up calls. The index is the number of lines made before, 1 for this
  // one and 0 for the first.
  EXPECT_EQ(line.calls, (std::vector<std::string>{"SetLineIndex 1", "SetTaskObjectId " + std::to_string(kTaskB),
                                                  "SetRepository", "SetRegistry"}));
  EXPECT_EQ(line.repository, static_cast<RepositoryInterface*>(&repo()));
  EXPECT_EQ(factory.lines[0]->lineIndex, 0u);
  ASSERT_EQ(unit->Registry().lines.Size(), 2u);
  EXPECT_EQ(unit->Registry().FindProcessingLineByTask(kTaskB), static_cast<ProcessingLineInterface*>(&line));
  EXPECT_EQ(repo().Lines().Size(), 2u);

  RecordingIoUnit& ioUnit = *factory.ioUnits[0];
  EXPECT_EQ(ioUnit.name, "IOPU");
  EXPECT_EQ(ioUnit.calls, (std::vector<std::string>{"SetRegistry", "SetLogger"}));
  EXPECT_EQ(ioUnit.registry, &unit->Registry());
  // The I/O unit is handed the sink in use, so it can be created only after the logging has been
  // set up if it is to have a logger.
  EXPECT_EQ(ioUnit.logger, repo().SinkInUse());
  EXPECT_EQ(unit->Registry().ioUnits.Size(), 1u);

  RecordingMoverUnit& moverUnit = *factory.moverUnits[0];
  EXPECT_EQ(moverUnit.name, "MPU");
  // The mover unit works on the Repository's own detection object, not on one of its own.
  EXPECT_EQ(moverUnit.detection, repo().GetMoverDetection());
  EXPECT_EQ(repo().MoverUnits().Size(), 1u);

  // Each child has the caller's reference, the Repository's and the server's.
  EXPECT_EQ(line.refs.load(), 3);
}

TEST_F(RepositoryTest, CreatorsAnswerEmptyWithoutServerCreatorOrSuccess) {
  EXPECT_EQ(repo().CreateProcessingLine(kTaskA).Interface(), nullptr);  // no server before PREOP
  FilteringServer& server = filtering;
  // The Repository keeps the server it was given on the way to PREOP and asks it again at each
  // creation, so switching this flag later still takes effect.
  server.hideCreator = true;
  ASSERT_EQ(ToPreop(&server), QB_OK);
  EXPECT_EQ(repo().CreateIoProcessingUnit().Interface(), nullptr);
  server.hideCreator = false;
  // Lets a single creation fail; the one after it succeeds without any further resetting.
  factory.failNext = 1;
  EXPECT_EQ(repo().CreateProcessingLine(kTaskA).Interface(), nullptr);
  EXPECT_EQ(repo().Lines().Size(), 0u);
  EXPECT_TRUE(unit->Registry().lines.Empty());
  // The next creation works again.
  EXPECT_NE(repo().CreateProcessingLine(kTaskA).Interface(), nullptr);
  EXPECT_EQ(repo().Lines().Size(), 1u);
}

TEST_F(RepositoryTest, ALineWithoutItsInternalInterfaceIsAnsweredUnlisted) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // The factory now makes lines that do not answer for their internal interface. The Repository
  // can neither configure nor list such an object, but still hands it to its caller.
  factory.linesAnswerLineInterface = false;
  {
    // Since the Repository does not list this child, its caller is responsible for taking it to
    // INIT. The block then drops the caller's reference, and the journal's last entry shows the
    // destruction.
    InterfaceEntry<> entry = repo().CreateProcessingLine(kTaskA);
    EXPECT_NE(entry.Interface(), nullptr);
    EXPECT_EQ(repo().Lines().Size(), 0u);
    EXPECT_TRUE(unit->Registry().lines.Empty());
    // Dropped by its caller, it is gone once it leaves its states.
    TakeDownForTest(entry);
  }
  EXPECT_EQ(factory.journal.back(), "ProcessingLine destroyed");
}

// --- simulation ------------------------------------------------------------------------------

class SimulationSetUp : public RepositoryTest {
 protected:
  // The views are filled before they are installed, and both globals are reset because they
  // outlive a single test.
  void SetUp() override {
    RepositoryTest::SetUp();
    views.moduleSimulation = &ModuleSimulation;
    views.createSimulation = &MakeSimulation;
    InstallNeighbourViewCreators(&views);
    g_moduleSimulation = nullptr;
    g_madeSimulation = nullptr;
  }
  // The unit is torn down while the creators are still installed. They are taken out afterwards,
  // before the views, a member of this fixture, end with it.
  void TearDown() override {
    RepositoryTest::TearDown();
    InstallNeighbourViewCreators(nullptr);
  }
  NeighbourViewCreators views{};
};

// For modes 0 and 1 both calls, with a module-wide simulation and without, must leave everything
// alone. The null configuration shows that the object handed in was not even touched.
TEST_F(SimulationSetUp, OnlyOperatingModeTwoHasASimulation) {
  FakeSimulation moduleWide;
  for (uint32_t mode : {0u, 1u}) {
    unit->GetConfig()->OperationMode = mode;
    repo().SetUpSimulation(&moduleWide);
    repo().SetUpSimulation(nullptr);
    EXPECT_EQ(repo().SimulationInUse(), nullptr);
    EXPECT_EQ(unit->Registry().simulation, nullptr);
    EXPECT_EQ(g_madeSimulation, nullptr);
    EXPECT_EQ(moduleWide.config, nullptr);
  }
}

TEST_F(SimulationSetUp, TheModuleWideSimulationIsUsedAndNotOwned) {
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeSimulation moduleWide;
  // Starts as true so that the false found below can only come from a call by the Repository.
  moduleWide.owned = true;
  unit->GetConfig()->OperationMode = 2;
  repo().SetUpSimulation(&moduleWide);
  EXPECT_EQ(repo().SimulationInUse(), &moduleWide);
  EXPECT_FALSE(moduleWide.owned);
  EXPECT_EQ(unit->Registry().simulation, &moduleWide);
  EXPECT_EQ(moduleWide.config, unit->GetConfig());
  EXPECT_EQ(moduleWide.object.state, QB_STATE_INIT);  // moved by whoever owns it
  EXPECT_EQ(g_madeSimulation, nullptr);
  // It outlives the unit: told before the registry is cleared.
  EXPECT_EQ(moduleWide.forgotten, nullptr);
  // Going to INIT clears the Repository. The local simulation lives on beyond that, so it must
  // drop its pointer to the registry.
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  EXPECT_EQ(moduleWide.forgotten, &unit->Registry());
  EXPECT_EQ(repo().SimulationInUse(), nullptr);
}

TEST_F(SimulationSetUp, WithoutOneTheRepositoryMakesItsOwnAndTakesItDownAtClear) {
  ASSERT_EQ(ToPreop(), QB_OK);
  unit->GetConfig()->OperationMode = 2;
  repo().SetUpSimulation(nullptr);
  ASSERT_NE(g_madeSimulation, nullptr);
  EXPECT_EQ(repo().SimulationInUse(), g_madeSimulation);
  EXPECT_TRUE(g_madeSimulation->owned);
  // The Repository moves its own simulation in two steps: to PREOP during the set-up and to OP in
  // FinishStartUp, which also hands over the registry.
  EXPECT_EQ(g_madeSimulation->object.state, QB_STATE_PREOP);
  EXPECT_EQ(g_madeSimulation->config, unit->GetConfig());
  repo().FinishStartUp();
  EXPECT_EQ(g_madeSimulation->setUpWith, &unit->Registry());
  EXPECT_EQ(g_madeSimulation->object.state, QB_STATE_OP);
  // A second set-up keeps the one it made.
  FakeSimulation* first = g_madeSimulation;
  repo().SetUpSimulation(nullptr);
  EXPECT_EQ(repo().SimulationInUse(), first);

  // Memory counts are compared because the bare pointer to the simulation can no longer be read
  // once Clear has run. The lambda is called on the spot and yields the number of live blocks
  // beforehand.
  const int64_t before = [] {
    QbMemStats stats{};
    QbStandInGetMemStats(&stats);
    return stats.liveBlocks;
  }();
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  EXPECT_EQ(repo().SimulationInUse(), nullptr);
  QbMemStats after{};
  QbStandInGetMemStats(&after);
  EXPECT_LT(after.liveBlocks, before);  // the simulation's block went with Clear
}

// --- Clear -------------------------------------------------------------------------------------

TEST_F(RepositoryTest, ClearTakesTheChildrenDownAndASecondWayUpReachesNothingReleased) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // The answers are dropped at once, so the children are held by the Repository and the server
  // alone and can end during Clear.
  for (uint32_t task : {kTaskA, kTaskB}) repo().CreateProcessingLine(task);
  repo().CreateIoProcessingUnit();
  repo().CreateMoverProcessingUnit();
  // The ids are copied now, because the children are destroyed on the way down and the factory's
  // pointers to them must not be followed after that.
  std::vector<uint32_t> childIds;
  for (auto* line : factory.lines) childIds.push_back(line->objectId);
  childIds.push_back(factory.ioUnits[0]->objectId);
  childIds.push_back(factory.moverUnits[0]->objectId);
  for (uint32_t id : childIds) EXPECT_TRUE(runtime.server.IsRegistered(id));

  FakePartObject part(0x03020001, 7);
  FakeTrackObject track(0x03030001, 9);
  FakeMoverObject mover(0x03040001, kTaskA);
  FakeComponent child(0x03050001);
  FakeLypControllerObject controller(0x03060001);
  ASSERT_EQ(unit->AddPart(&part), QB_OK);
  ASSERT_EQ(unit->AddTrack(&track), QB_OK);
  ASSERT_EQ(repo().AddMover(&mover, mover.objectId), QB_OK);
  ASSERT_EQ(unit->RegisterChild(Base(child)), QB_OK);
  ASSERT_EQ(unit->RegisterLypController(Base(controller)), QB_OK);
  MoverDetectionInterface* oldDetection = repo().GetMoverDetection();
  ASSERT_NE(oldDetection, nullptr);

  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);

  // Every child went to INIT before its last reference, lines first.
  const Journal expected{"ProcessingLine state 2", "ProcessingLine state 2", "IOPU state 2", "MPU state 2",
                         "ProcessingLine state 1", "ProcessingLine state 1", "IOPU state 1", "MPU state 1",
                         "ProcessingLine destroyed", "ProcessingLine destroyed", "IOPU destroyed", "MPU destroyed"};
  // All four children reach state 1 before the first is destroyed, so none is released while a
  // sibling is still in PREOP. The entries with state 2 come from their creation.
  EXPECT_EQ(factory.journal, expected);
  for (uint32_t id : childIds) EXPECT_FALSE(runtime.server.IsRegistered(id));
  EXPECT_EQ(repo().Lines().Size() + repo().IoUnits().Size() + repo().MoverUnits().Size(), 0u);
  // Registrations are released; the further children stay.
  EXPECT_EQ(part.refs.load() + track.refs.load() + mover.refs.load() + controller.refs.load(), 4);
  // The test's reference and the Repository's. This child survives Clear and is therefore
  // unregistered by hand at the end, before it goes out of scope.
  EXPECT_EQ(child.refs.load(), 2);
  EXPECT_EQ(repo().Children().Size(), 1u);
  ObjectRegistry& registry = unit->Registry();
  EXPECT_TRUE(registry.lines.Empty() && registry.ioUnits.Empty() && registry.parts.Empty() &&
              registry.tracks.Empty() && registry.movers.Empty());
  EXPECT_EQ(registry.lypController, nullptr);
  EXPECT_EQ(registry.logger, registry.EmbeddedNullLogger());
  EXPECT_EQ(repo().SinkInUse(), nullptr);
  EXPECT_EQ(unit->GetLogger(), nullptr);
  EXPECT_EQ(repo().Counter().Get(), nullptr);
  EXPECT_EQ(repo().Files(), nullptr);
  EXPECT_EQ(repo().Server(), nullptr);
  // Clear empties the registry of registrations, yet the pointers to the unit and its
  // configuration must be in place again for the next way up.
  EXPECT_EQ(registry.access, static_cast<ProcessingUnitAccess*>(unit));
  EXPECT_EQ(registry.config, unit->GetConfig());
  // New detection and teaching objects, which the unit's parameters reach.
  EXPECT_NE(repo().GetMoverDetection(), nullptr);
  EXPECT_EQ(unit->Parameters().Detection(), repo().GetMoverDetection());
  EXPECT_EQ(registry.teaching, repo().GetTeachingProcedure());
  double width = 0;
  uint32_t size = sizeof width;
  void* data = &width;
  EXPECT_EQ(unit->GetObjPara(0x0308027A, size, data, 0), QB_OK);

  // Up again: a fresh sink and nothing of the first way up.
  runtime.server.traces.Clear();
  ASSERT_EQ(ToPreop(), QB_OK);
  EXPECT_TRUE(Traced(0x10, "EventLogger is used."));
  EXPECT_NE(repo().SinkInUse(), nullptr);
  EXPECT_EQ(unit->GetLogger(), repo().SinkInUse());
  EXPECT_NE(repo().CreateProcessingLine(kTaskA).Interface(), nullptr);
  // The index starts at 0 again because it follows from the line list, which Clear has emptied.
  EXPECT_EQ(factory.lines.back()->lineIndex, 0u);
  EXPECT_EQ(registry.lines.Size(), 1u);
  ASSERT_EQ(unit->UnregisterChild(Base(child)), QB_OK);
}

// --- the newer generation's mover system ---------------------------------------------

namespace moversystem {

// Holds what the fake system saw. It lives outside the object because the object deletes itself,
// and the count of destructions is read after that.
struct Record {
  int made = 0;
  int destroyed = 0;
  bool legacy = false;
  ObjectRegistry* registry = nullptr;
  IObjectServer* server = nullptr;
  // Set by the test beforehand: the result that the next Initialize returns.
  QbResult answer = QB_OK;
};
Record g_record;

class FakeMoverSystem final : public OnaMoverSystemInterface {
 public:
  explicit FakeMoverSystem(bool legacy) : legacy_(legacy) {}
  // The creators return a bare pointer from new, so the holder must end the object through this
  // call exactly once.
  void Destroy(uint32_t) override {
    ++g_record.destroyed;
    delete this;
  }
  // The variant is noted here and not at construction, so the record names the system that was
  // last initialised.
  QbResult Initialize(ObjectRegistry* registry, IObjectServer* server) override {
    g_record.legacy = legacy_;
    g_record.registry = registry;
    g_record.server = server;
    return g_record.answer;
  }
  bool IsReady() override { return true; }

 private:
  bool legacy_;
};

OnaMoverSystemInterface* MakeSystem() {
  ++g_record.made;
  return new FakeMoverSystem(false);
}
OnaMoverSystemInterface* MakeLegacySystem() {
  ++g_record.made;
  return new FakeMoverSystem(true);
}

class MoverSystemStep : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    g_record = Record{};
    views.createOnaMoverSystem = &MakeSystem;
    views.createOnaMoverSystemLegacy = &MakeLegacySystem;
    InstallNeighbourViewCreators(&views);
  }
  // Same order as in the simulation fixture: the unit goes first, then the creators are taken out.
  void TearDown() override {
    RepositoryTest::TearDown();
    InstallNeighbourViewCreators(nullptr);
  }
  NeighbourViewCreators views{};
};

TEST_F(MoverSystemStep, OnlyTheNewerGenerationHasOneAndItsResultIsTheStepsResult) {
  ASSERT_EQ(ToPreop(), QB_OK);
  // With the newer generation switched off the step succeeds without making anything.
  EXPECT_EQ(repo().InitializeMoverTable(), QB_OK);
  EXPECT_EQ(g_record.made, 0);
  EXPECT_EQ(repo().MoverSystem(), nullptr);

  unit->GetConfig()->OnaEnabled = 1;
  g_record.answer = QB_DEV_ERROR;
  EXPECT_EQ(repo().InitializeMoverTable(), QB_DEV_ERROR);
  EXPECT_EQ(g_record.made, 1);
  EXPECT_FALSE(g_record.legacy);
  EXPECT_EQ(g_record.registry, &unit->Registry());
  EXPECT_EQ(g_record.server, repo().Server());
  EXPECT_NE(g_record.server, nullptr);

  // The next start-up makes it afresh; the legacy flag picks the twin.
  unit->GetConfig()->OnaLegacy = 1;
  g_record.answer = QB_OK;
  EXPECT_EQ(repo().InitializeMoverTable(), QB_OK);
  // Unlike the drive system below, the mover system is replaced at each step: two were made and
  // the first was destroyed.
  EXPECT_EQ(g_record.made, 2);
  EXPECT_EQ(g_record.destroyed, 1);
  EXPECT_TRUE(g_record.legacy);
  EXPECT_NE(repo().MoverSystem(), nullptr);

  // Leaving PREOP for INIT clears the Repository, the system goes with it.
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  // The second system goes with Clear, which also removes the registry's pointer to it.
  EXPECT_EQ(g_record.destroyed, 2);
  EXPECT_EQ(repo().MoverSystem(), nullptr);
  EXPECT_EQ(unit->Registry().moverSystem, nullptr);
}

// The drive system: the variant the configuration names, made on its first
// step and kept (the modules hold pointers to its records), handed the sink
// and the registry; its result is the step's.
struct DriveRecord {
  int made = 0;
  int destroyed = 0;
  // Counted apart from made, because one drive system can be initialised several times.
  int initializations = 0;
  bool legacy = false;
  ObjectRegistry* registry = nullptr;
  ObjectLogger* logger = nullptr;
  QbResult answer = QB_OK;
  uint32_t overallState = 0;
};
DriveRecord g_drive;

class FakeDriveSystem final : public OnaDriveSystemInterface {
 public:
  explicit FakeDriveSystem(bool legacy) : legacy_(legacy) {}
  void Destroy(uint32_t) override {
    ++g_drive.destroyed;
    delete this;
  }
  void SetLogger(ObjectLogger* logger) override { g_drive.logger = logger; }
  QbResult Initialize(ObjectRegistry* registry) override {
    ++g_drive.initializations;
    g_drive.legacy = legacy_;
    g_drive.registry = registry;
    return g_drive.answer;
  }
  void UpdateState() override {}
  // Reads the global at each call, so a test can change the answer after the object has been made.
  uint32_t GetOverallState() override { return g_drive.overallState; }

 private:
  bool legacy_;
};

OnaDriveSystemInterface* MakeDrive() {
  ++g_drive.made;
  return new FakeDriveSystem(false);
}
OnaDriveSystemInterface* MakeLegacyDrive() {
  ++g_drive.made;
  return new FakeDriveSystem(true);
}

class DriveSystemStep : public MoverSystemStep {
 protected:
  // The parent has already installed the mover system creators. The drive creators are added to
  // the same views, which are then installed again; the inherited TearDown takes them out.
  void SetUp() override {
    MoverSystemStep::SetUp();
    g_drive = DriveRecord{};
    views.createOnaDriveSystem = &MakeDrive;
    views.createOnaDriveSystemLegacy = &MakeLegacyDrive;
    InstallNeighbourViewCreators(&views);
  }
  // Counts the debug messages with this text in both the server log and the event logger, since
  // the sink kind decides where they arrive. The arguments are checked for being empty before the
  // first is read.
  size_t DebugCount(const char* text) {
    size_t n = 0;
    for (const auto& e : runtime.server.serverLogger.entries.Snapshot())
      n += e.id == 15000 && !e.arguments.empty() && e.arguments[0] == text ? 1 : 0;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      n += e.id == 15000 && !e.arguments.empty() && e.arguments[0] == text ? 1 : 0;
    return n;
  }
};

TEST_F(DriveSystemStep, TheVariantInUseIsMadeOnceAndItsResultIsTheStepsResult) {
  const uint8_t on = 1;  // the unit's debug messages
  // Switched on before the way up, because the sink receives its debug setting when the logging is
  // set up. Later counts of debug messages rest on this.
  ASSERT_EQ(unit->SetObjPara(0x03080377, sizeof on, &on, 0), QB_OK);
  ASSERT_EQ(ToPreop(), QB_OK);
  unit->GetConfig()->OnaEnabled = 1;
  g_drive.answer = QB_DEV_INVALIDSTATE;
  // The failure is passed on, but the object is kept and is the one that the next step initialises
  // again.
  EXPECT_EQ(repo().InitializeOnaDriveSystem(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(g_drive.made, 1);
  EXPECT_FALSE(g_drive.legacy);
  EXPECT_EQ(g_drive.registry, &unit->Registry());
  EXPECT_EQ(g_drive.logger, repo().SinkInUse());
  EXPECT_EQ(DebugCount("Initialize OnaDriveSystem"), 1u);
  // Parameter 0xA0 answers its overall state.
  g_drive.overallState = 6;
  uint32_t value = 0, size = sizeof value;
  void* data = &value;
  ASSERT_EQ(unit->GetObjPara(0x000000A0, size, data, 0), QB_OK);
  EXPECT_EQ(value, 6u);

  // A repeated step sets the same object up again.
  g_drive.answer = QB_OK;
  EXPECT_EQ(repo().InitializeOnaDriveSystem(), QB_OK);
  EXPECT_EQ(g_drive.made, 1);
  EXPECT_EQ(g_drive.initializations, 2);
  // The legacy twin has its own, and reports nothing.
  unit->GetConfig()->OnaLegacy = 1;
  EXPECT_EQ(repo().InitializeOnaDriveSystem(), QB_OK);
  // One object for each variant: switching to the legacy twin adds a second and leaves the first
  // alive.
  EXPECT_EQ(g_drive.made, 2);
  EXPECT_TRUE(g_drive.legacy);
  // The first step and its repetition each reported once, and the legacy step added none: 1 + 1 +
  // 0 = 2.
  EXPECT_EQ(DebugCount("Initialize OnaDriveSystem"), 2u);
  // Both stay through the way down to INIT: the modules let go of their records there.
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
  EXPECT_EQ(g_drive.destroyed, 0);
  // The last reference to the unit ends the Repository and with it both drive systems. The pointer
  // is set to null so that nothing uses the unit afterwards.
  unit->Release();
  unit = nullptr;
  EXPECT_EQ(g_drive.destroyed, 2);
}

}  // namespace moversystem

}  // namespace
}  // namespace coretest
