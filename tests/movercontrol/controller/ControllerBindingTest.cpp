// Controllers as runtime objects under a processing unit's movers: their
// parents (an axis, an attach host, a velocity converter, none), the mover
// that attaches itself, the manager they move through its states, the groups
// by task with their callbacks, the container they bind, the coupling, and
// everything given back at the end.
#include <gtest/gtest.h>

#include <vector>

#include "movercontrol/Controller.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"
#include "common/FakeTuningClient.h"
#include "movercontrol/SetpointExchange.h"
#include "movercontrol/SetpointIntake.h"
#include "server/MotionAxis.h"
#include "track/mover/MoverWorld.h"

namespace movertest {
namespace {

using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;

constexpr uint32_t kAxisId = 0x05000050;  // axis number 5
constexpr uint32_t kOtherTaskId = 0x02010011;
constexpr uint32_t kContainerId = 0x06010001;
// First of six consecutive ids, up to kFirstMember + 5, one for each member of the container.
constexpr uint32_t kFirstMember = 0x06020001;
constexpr uint32_t kFirstController = 0x03060010;

// A velocity converter as a controller's parent: it keeps the bindings.
class TestHost final : public IControllerHost {
 public:
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    *out = nullptr;
    // Both ids get the same pointer, which works because IControllerHost is the only base of this
    // class.
    if (iid == IID_IBaseInterface || iid == IID_IControllerHost) return qbstandin::Answer(this, out);
    return QB_DEV_NOIFACE;
  }
  QbResult GetObject(KConverterCore::KConverter** out) override {
    *out = nullptr;
    return QB_E_NOTIMPL;
  }
  QbResult BindController(ControllerBinding binding) override {
    // The binding is kept as it came, including the controller reference that arrives with it; the
    // test has to release that one itself.
    bindings.push_back(binding);
    return answer;
  }
  qbstandin::RefCount refs;
  std::vector<ControllerBinding> bindings;
  QbResult answer = QB_OK;
};

// Holds one reference to each object in the two lists. A test that finishes an object early must
// also remove it from its list. Two tasks and an axis are on the server before the test body runs.
class ControllerBinding_ : public MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    for (uint32_t id : {kTaskId, kOtherTaskId}) {
      qbstandin::TaskSettings settings;
      settings.objectId = id;
      settings.name = id == kTaskId ? "Task1" : "Task2";
      ASSERT_NE(runtime.CreateTask(settings), nullptr);
    }
    ASSERT_EQ(runtime.server.AddObject(kAxisId, static_cast<IComponentObject*>(&axis)), QB_OK);
  }
  // Goes through the objects in reverse order of creation, so the members leave before the
  // container they registered with. The controllers follow, and the axis is taken off the server
  // after them; its count must then be zero, which shows that no controller kept a reference to
  // it.
  void TearDown() override {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) FinishObject(*it);
    objects.clear();
    for (Controller*& c : controllers) FinishObject(reinterpret_cast<IComponentObject*&>(c));
    MoverWorld::TearDown();
    runtime.server.RemoveObject(kAxisId);
    EXPECT_EQ(axis.refs.Value(), 0u);
    // Everything gave the manager back: a new one would be made.
    EXPECT_EQ(ManagerIfAny(), nullptr);
  }
  // Tells an existing manager from a new one by the count. GetInstance hands out a reference; if
  // giving it back leaves zero, nobody else held the manager and the result is nullptr. Otherwise
  // the pointer comes back without a reference of its own, so it may be used only as long as
  // another holder keeps the manager alive.
  static ControllerManager* ManagerIfAny() {
    ControllerManager* m = ControllerManager::GetInstance(false);
    const bool fresh = m->Release() == 0;
    return fresh ? nullptr : m;
  }
  // Steps an object down to INIT, by way of SAFEOP if it is in OP, then drops the fixture's
  // reference. The caller's pointer is set to null, so a second call on the same variable does
  // nothing. The results of the transitions are not checked.
  void FinishObject(IComponentObject*& object) {
    if (!object) return;
    uint32_t state = 0;
    object->GetObjState(&state);
    if (state == QB_STATE_OP) object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    object->Release();
    object = nullptr;
  }
  // Id, name and parent are set before the move to PREOP, because the object registers with its
  // parent during that transition. Only an object that reached PREOP is stored. A failed one is
  // released and gives nullptr, with the code in result if the caller passed one.
  template <typename T>
  IComponentObject* Make(uint32_t id, uint32_t parent, const char* name, const void* list = nullptr,
                         QbResult* result = nullptr) {
    T* object = NewComponentObject<T>();
    object->AddRef();
    object->SetObjectId(id);
    object->SetObjectName(name);
    object->SetParentId(parent);
    // The list keeps this interface pointer, so a test that wants the concrete type back must cast
    // along the same path, through ObjectBase.
    auto* primary = static_cast<IComponentObject*>(static_cast<ObjectBase*>(object));
    const QbResult r = primary->SetObjState(QB_STATE_PREOP, &runtime.server, list);
    if (result) *result = r;
    if (QbFailed(r)) {
      primary->Release();
      return nullptr;
    }
    objects.push_back(primary);
    return primary;
  }
  // A container with its six members, each registering from its side.
  void MakeContainer() {
    // The container comes first since the members name it as their parent. Tests also count on
    // this order when they index the list: objects[0] is the container and objects[4] the velocity
    // set.
    ASSERT_NE(Make<ParameterSet>(kContainerId, 0, "Container"), nullptr);
    Make<GeneralParameterSet>(kFirstMember, kContainerId, "General");
    Make<EncoderParameterSet>(kFirstMember + 1, kContainerId, "Encoder");
    Make<PositionControllerParameterSet>(kFirstMember + 2, kContainerId, "Position");
    Make<VelocityControllerParameterSet>(kFirstMember + 3, kContainerId, "Velocity");
    Make<FilterParameterSet>(kFirstMember + 4, kContainerId, "Filter");
    Make<FeedForwardParameterSet>(kFirstMember + 5, kContainerId, "FeedForward");
  }
  // Works like Make but keeps the typed pointer in its own list. The container id is written to
  // the init list even when it is 0, which is how a test gets a controller without a parameter
  // set; a coupled id of 0 is left out.
  Controller* MakeController(uint32_t id, uint32_t parent, const char* name, uint32_t container = kContainerId,
                             QbResult* result = nullptr, uint32_t coupled = 0) {
    Controller* c = NewComponentObject<Controller>();
    c->AddRef();
    c->SetObjectId(id);
    c->SetObjectName(name);
    c->SetParentId(parent);
    InitListBuilder list;
    list.AddU32(kPidParameterSetId, container);
    if (coupled) list.AddU32(kPidCoupledControllerId, coupled);
    const QbResult r = c->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
    if (result) *result = r;
    if (QbFailed(r)) {
      c->Release();
      return nullptr;
    }
    controllers.push_back(c);
    return c;
  }
  // A mover of `task` in PREOP under the unit, attached to its controller.
  Mover* MoverOf(uint32_t id, const char* name, uint32_t controllerId, uint32_t task = kTaskId) {
    InitListBuilder list;
    list.AddU32(Core::MoverPid::ControllerObjectId, controllerId).AddU32(Core::MoverPid::TaskObjectId, task);
    Mover* mover = NewMover(id, name);
    EXPECT_EQ(mover->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data()), QB_OK) << name;
    return mover;
  }
  QbResult Move(Controller* c, uint32_t state) { return c->SetObjState(state, &runtime.server, nullptr); }
  std::vector<uint32_t> CoreEventIds() {
    std::vector<uint32_t> ids;
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.eventClass == kControllerCoreEventClass) ids.push_back(e.id);
    return ids;
  }
  // Returns the arguments of the first event with this id, whatever its class. An id logged twice
  // shows only its first occurrence, and one that was not logged gives an empty list.
  std::vector<std::string> ArgumentsOf(uint32_t id) {
    for (const auto& e : runtime.eventLogger.events.Snapshot())
      if (e.id == id) return e.arguments;
    return {};
  }

  qbstandin::MotionAxis axis{kAxisId, "Axis5"};
  std::vector<IComponentObject*> objects;
  std::vector<Controller*> controllers;
};

// One controller goes up to OP, is used there for the drive exchange and a bode plot, and goes
// down again. The blocks build on each other: later checks rely on the group, the record indices
// and the tuning reference left by earlier ones.
TEST_F(ControllerBinding_, UnderAnAxisFromInitToOpAndBack) {
  MakeContainer();
  Controller* c = MakeController(kFirstController, kAxisId, "Controller1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->LinkedAxisId(), kAxisId);
  EXPECT_EQ(c->AxisNumber(), 5u);
  EXPECT_TRUE(c->IsStateDriver());
  Mover* mover = MoverOf(0x03070001, "Mover1", kFirstController);
  ASSERT_NE(mover, nullptr);
  EXPECT_EQ(c->Mover(), mover);
  uint32_t moverId = 0;
  uint32_t size = 4;
  void* data = &moverId;
  ASSERT_EQ(c->GetObjPara(kPidAttachedMoverId, size, data, 0), QB_OK);
  EXPECT_EQ(moverId, 0x03070001u);
  BindRows();

  ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  // This pointer carries no reference but is used to the end of the test, even after the
  // controller has dropped to PREOP, so it relies on the manager still being held then.
  ControllerManager* manager = ManagerIfAny();
  ASSERT_NE(manager, nullptr);
  uint32_t managerState = 0;
  manager->GetObjState(&managerState);
  EXPECT_EQ(managerState, QB_STATE_SAFEOP);
  ASSERT_EQ(manager->Groups().Size(), 1u);
  ControllerGroup& group = *manager->Groups()[0];
  EXPECT_EQ(group.Key(), kTaskId);
  EXPECT_EQ(group.MoverCount(), 1u);
  EXPECT_EQ(c->MoverSlot(), 0u);
  EXPECT_EQ(group.ParameterSetCount(), 2u);  // one container and the test index
  // The same cycle appears in three units: 250000 ns in the group, 0.00025 s in the general record
  // and 250 microseconds in the event's text.
  EXPECT_EQ(group.CycleTimeNs(), 250000u);
  GeneralParameterRecord general{};
  // Index 0 is the container's record and index 1 the test index. RequestedParameterSetIndex uses
  // the same numbering further down.
  ASSERT_TRUE(group.LoadRecord(0, general));
  EXPECT_EQ(general.CycleTime, 0.00025);  // filled by the container
  const auto configured = ArgumentsOf(16);
  // This has to stop the test, since a missing event gives an empty list and the indexing below
  // would run past its end.
  ASSERT_EQ(configured.size(), 4u);
  EXPECT_EQ(configured[0], "1");
  EXPECT_EQ(configured[1], "Task1");
  EXPECT_EQ(configured[3], "250");
  EXPECT_EQ(ArgumentsOf(17), (std::vector<std::string>{"1"}));

  // OP-only reads outside OP: the size and 0x98110712.
  for (uint32_t pid : {0x3080402u, 0x50300AFu}) {
    uint8_t buffer[48] = {};
    // The size goes in as 8 and comes back as 48, so a refused read still reports how much room
    // the value needs. The variable lives inside the loop so that each pass starts from 8 again.
    uint32_t bufferSize = 8;
    void* at = buffer;
    EXPECT_EQ(c->GetObjPara(pid, bufferSize, at, 0), QbResult(0x98110712)) << std::hex << pid;
    EXPECT_EQ(bufferSize, 48u);
  }

  ASSERT_EQ(Move(c, QB_STATE_OP), QB_OK);
  EXPECT_EQ(Table().ControllerSlot(*mover->Row())[0], 5u);
  uint32_t activeSet = 0, activeMode = 0;
  // The reads below share size and data, which are passed by reference. Each read points data at
  // its own variable first, and the size changes to 8 for the double.
  size = 4;
  data = &activeSet;
  ASSERT_EQ(c->GetObjPara(0x3080411, size, data, 0), QB_OK);
  EXPECT_EQ(activeSet, kContainerId);
  data = &activeMode;
  ASSERT_EQ(c->GetObjPara(0x3080419, size, data, 0), QB_OK);
  EXPECT_EQ(activeMode, 8u);  // from the general record at SAFEOP->OP
  double forceLimit = -1.0;
  size = 8;
  data = &forceLimit;
  ASSERT_EQ(c->GetObjPara(0x3080451, size, data, 0), QB_OK);
  EXPECT_EQ(forceLimit, 100.0);
  auto* task = runtime.FindTask(kTaskId);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->ModuleCount(), 1u);  // the group's callback
  ControllerMoverState* state = c->MoverState();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->InputImage, mover->Input());
  EXPECT_EQ(state->RequestedParameterSetIndex.load(), 0u);
  EXPECT_EQ(c->BoundContainer(), static_cast<ParameterSet*>(static_cast<ObjectBase*>(objects[0])));
  EXPECT_EQ(c->GetEventCode(), 0u);
  uint32_t rowSize = 96;
  void* row = nullptr;
  EXPECT_EQ(c->GetDataAreaPointer(32, 0, rowSize, &row, 0), QB_OK);

  // A setpoint through the drive exchange reaches the intake of the group.
  {
    void* ex = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_IDriveExchange, &ex), QB_OK);
    auto* exchange = static_cast<IDriveExchange*>(ex);
    DriveSetpoint setpoint{};
    setpoint.ControlWord = 0x0F;
    setpoint.Position = 42.0;
    setpoint.Velocity = 10.0;
    ASSERT_EQ(exchange->WriteData(1000, kIdDriveSetpoint, &setpoint, nullptr, 0), QB_OK);
    MoverControlRecord* r = group.Record(c->MoverSlot());
    r->Input.ActPartObjectId = 0x05000001;
    // No task cycle runs in this test, so the group's steps are called by hand: TakeRecords first,
    // then TakeSetpoint for the one slot.
    group.TakeRecords();
    ASSERT_EQ(group.TakeSetpoint(c->MoverSlot(), 1000), QB_OK);
    EXPECT_EQ(r->TargetPosition, 42.0);
    EXPECT_EQ(r->TargetVelocity, 10.0);
    EXPECT_EQ(r->EnableEdge, 1);
    EXPECT_EQ(r->ForceLimit, mover->GetDriveLinkValueA());
    DriveActualValues actual{};
    EXPECT_EQ(exchange->ReadData(1000, kIdDriveActualValues, &actual, nullptr, 1), QB_OK);
    exchange->Release();
  }

  // Tuning values and a bode plot's preparation, start and end.
  void* out = nullptr;
  // This reference is held through the whole tuning part and must be released before the test
  // ends, or the controller would outlive TearDown.
  ASSERT_EQ(c->QueryInterface(IID_IServolinTuning, &out), QB_OK);
  auto* tuning = static_cast<IServolinTuning*>(out);
  double value = 0.0;
  EXPECT_EQ(tuning->GetTuningValue(20, &value), QB_OK);
  EXPECT_EQ(value, 140000.0);
  EXPECT_EQ(tuning->GetTuningValue(10, &value), QB_OK);
  EXPECT_DOUBLE_EQ(value, 120.9);
  EXPECT_EQ(tuning->GetTuningValue(0, &value), QB_OK);
  EXPECT_DOUBLE_EQ(value, 0.03);
  for (uint8_t id : {21, 136}) EXPECT_EQ(tuning->GetTuningValue(id, &value), QbResult(0x98110704)) << int(id);
  EXPECT_EQ(tuning->GetCycleTime(&value), QB_OK);
  EXPECT_DOUBLE_EQ(value, 0.00025);
  EXPECT_EQ(tuning->Reserved5(), QbResult(0x80004001));
  EXPECT_EQ(tuning->SetOperationModeByte(3), QB_OK);
  motiontest::FakeTuningClient client;
  motiontest::FakeBodeData sink;
  // Preparing sends the client ids 200 to 202, turns the mover to record index 1 and fills the
  // records there. The value sent with id 200 is the index in use until now, 0, and writing it
  // back later ends the preparation.
  ASSERT_EQ(tuning->PrepareBodePlot(&client, 17), QB_OK);
  ASSERT_EQ(client.values.size(), 3u);
  EXPECT_EQ(client.values[0], (std::pair<uint8_t, double>{200, 0.0}));
  EXPECT_EQ(client.values[1], (std::pair<uint8_t, double>{201, 0.0}));
  EXPECT_EQ(client.values[2], (std::pair<uint8_t, double>{202, 0.0}));
  EXPECT_EQ(state->RequestedParameterSetIndex.load(), 1u);  // the test index
  EXPECT_EQ(state->AreaSelectionOff.load(), 1u);
  GeneralParameterRecord test{};
  ASSERT_TRUE(group.LoadRecord(1, test));
  // The plot's kind picks the operation mode of the test record: 17 gives 10 here, while the test
  // with two tasks gets 8 for kind 3 and 9 for kind 6.
  EXPECT_EQ(test.OperationMode, 10u);  // kind 17
  VelocityParameterRecord testVelocity{};
  ASSERT_TRUE(group.LoadRecord(1, testVelocity));
  EXPECT_EQ(testVelocity.VelocityControlType, 1u);
  EXPECT_DOUBLE_EQ(testVelocity.Kp, 0.1209);  // copied from the mover's index
  // Preset to 7 so that the 0 expected afterwards must have been written by the call.
  activeSet = 7;
  size = 4;
  data = &activeSet;
  ASSERT_EQ(c->GetObjPara(0x3080411, size, data, 0), QB_OK);
  EXPECT_EQ(activeSet, 0u);  // prepared: until id 200 comes back
  // A start without a sink is refused but leaves the preparation in place, so the next start
  // succeeds without preparing again.
  EXPECT_EQ(tuning->StartBodePlot(&client, nullptr), QbResult(0x80004003));
  ASSERT_EQ(tuning->StartBodePlot(&client, &sink), QB_OK);
  // The client is held while the plot runs: its count is 1 here and back to 0 after EndBodePlot.
  EXPECT_EQ(client.refs.Value(), 1u);
  EXPECT_EQ(state->TestActive.load(), 1u);
  // The intake now takes its setpoint from the sink: position, velocity and
  // per mille of the rated force.
  sink.sample = BodeSample{12.0, 3.0, 500.0};
  MoverControlRecord* record = group.Record(c->MoverSlot());
  record->FilteredPosition = 11.0;
  record->Input.ActPartObjectId = 0x05000001;
  GeneralParameterRecord g = InitialGeneralRecord();
  // The record's filtered position, 11.0, goes out to the sink and the sink's sample comes back as
  // the setpoint. The sample's 500 per mille is taken of the first intake value: 500 / 1000 x 200
  // = 100.
  TakeSetpoint(*state, 0, *record, g, IntakeMoverValues{200.0, 300.0});
  EXPECT_EQ(sink.lastIn, 11.0);
  EXPECT_EQ(state->CurrentSetpoint.Position, 12.0);
  EXPECT_EQ(state->CurrentSetpoint.SetpointForce, 100.0);
  ASSERT_EQ(tuning->EndBodePlot(&client), QB_OK);
  EXPECT_EQ(client.refs.Value(), 0u);
  EXPECT_EQ(ArgumentsOf(22), (std::vector<std::string>{"Controller1"}));
  // Writing the values back: an index past the group's records is refused.
  EXPECT_EQ(tuning->SetTuningValue(200, 2.0), QbResult(0x98110706));
  EXPECT_EQ(tuning->SetTuningValue(200, 0.0), QB_OK);
  EXPECT_EQ(tuning->SetTuningValue(201, 0.0), QB_OK);
  EXPECT_EQ(tuning->SetTuningValue(203, 5.0), QB_OK);
  EXPECT_EQ(state->RequestedParameterSetIndex.load(), 0u);
  // size and data still refer to activeSet from the read made while the plot was prepared.
  ASSERT_EQ(c->GetObjPara(0x3080411, size, data, 0), QB_OK);
  EXPECT_EQ(activeSet, kContainerId);
  tuning->Release();

  ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  // The way down mirrors the way up: the callback is gone at SAFEOP, the group at PREOP.
  EXPECT_EQ(task->ModuleCount(), 0u);
  ASSERT_EQ(Move(c, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(manager->Groups().Size(), 0u);
  EXPECT_EQ(c->Group().Get(), nullptr);
  // A second start finds no group and no index of the first.
  ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(manager->Groups().Size(), 1u);
  EXPECT_EQ(manager->Groups()[0]->MoverCount(), 1u);
  auto* velocity = static_cast<VelocityControllerParameterSet*>(static_cast<ObjectBase*>(objects[4]));
  // One index after two starts shows that the first start's index was given back on the way down.
  EXPECT_EQ(velocity->RecordIndices().Size(), 1u);
  // The mover was given back at SAFEOP->PREOP: OP needs it attached again.
  EXPECT_EQ(Move(c, QB_STATE_OP), QbResult(0x98110706));
}

// A converter host receives the controller through BindController during the move to PREOP. A
// parent id that no object answers makes the same move fail.
TEST_F(ControllerBinding_, ParentsOfEachKind) {
  TestHost host;
  ASSERT_EQ(runtime.server.AddObject(0x05010001, &host), QB_OK);
  Controller* byHost = MakeController(kFirstController, 0x05010001, "ByHost");
  ASSERT_NE(byHost, nullptr);
  ASSERT_EQ(host.bindings.size(), 1u);
  EXPECT_EQ(host.bindings[0].value, 0u);
  host.bindings[0].controller->Release();  // the reference that came with the call

  // None of the three: 5053 and the failure.
  QbResult result = QB_OK;
  EXPECT_EQ(MakeController(kFirstController + 1, 0x05019999, "Orphan", kContainerId, &result), nullptr);
  EXPECT_TRUE(QbFailed(result));
  // The full list is compared, so this also shows that the first controller, bound to the host,
  // logged no event of this class.
  EXPECT_EQ(CoreEventIds(), (std::vector<uint32_t>{5053}));
  EXPECT_EQ(ArgumentsOf(5053), (std::vector<std::string>{"Orphan"}));

  // The host lives on this test's stack, so the controller has to be finished and the host taken
  // off the server before the function returns. The last entry is the bound controller, because
  // the failed one was not stored.
  FinishObject(reinterpret_cast<IComponentObject*&>(controllers.back()));
  controllers.pop_back();
  runtime.server.RemoveObject(0x05010001);
  EXPECT_EQ(host.refs.Value(), 0u);
}

TEST_F(ControllerBinding_, AnAttachHostRecordsAttachAndDetach) {
  // The axis answers ILinkedAxis first; a parent without it is attached.
  class HostOnly final : public qbstandin::RuntimeObjectBase, public IObjectAttach {
   public:
    uint32_t AddRef() override { return refs.Add(); }
    uint32_t Release() override { return refs.Drop(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override {
      *out = nullptr;
      // The class has two bases, so each id is answered with the pointer to its own base.
      if (iid == IID_IBaseInterface) return qbstandin::Answer(static_cast<IComponentObject*>(this), out);
      if (iid == IID_IObjectAttach) return qbstandin::Answer(static_cast<IObjectAttach*>(this), out);
      // All other ids are refused, so the controller finds neither a linked axis nor a controller
      // host here and is left with IObjectAttach.
      return QB_DEV_NOIFACE;
    }
    QbResult Attach(IBaseInterface* source) override {
      attached.push_back(source);
      return QB_OK;
    }
    QbResult Detach() override {
      ++detached;
      return QB_OK;
    }
    qbstandin::RefCount refs;
    std::vector<IBaseInterface*> attached;
    int detached = 0;
  } host;
  ASSERT_EQ(runtime.server.AddObject(0x05010002, static_cast<IComponentObject*>(&host)), QB_OK);
  Controller* c = MakeController(kFirstController, 0x05010002, "Attached");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(host.attached.size(), 1u);
  EXPECT_EQ(host.attached[0], static_cast<IComponentObject*>(static_cast<ObjectBase*>(c)));
  EXPECT_EQ(c->LinkedAxisId(), 0u);
  EXPECT_EQ(host.refs.Value(), 2u);  // the server's and the controller's
  // Detach comes only when the controller goes down, so it is finished here, where the count can
  // be checked and the host still exists.
  FinishObject(reinterpret_cast<IComponentObject*&>(controllers.back()));
  controllers.pop_back();
  EXPECT_EQ(host.detached, 1);
  runtime.server.RemoveObject(0x05010002);
  EXPECT_EQ(host.refs.Value(), 0u);
}

// A and B share the first task and so the first group, where B gets slot 1. Other is alone in the
// second group and starts again at slot 0, as slots are counted per group.
TEST_F(ControllerBinding_, TwoTasksMakeTwoGroupsEachWithItsCallback) {
  MakeContainer();
  Controller* a = MakeController(kFirstController, kAxisId, "A");
  Controller* b = MakeController(kFirstController + 1, kAxisId, "B");
  Controller* other = MakeController(kFirstController + 2, kAxisId, "Other");
  ASSERT_TRUE(a && b && other);
  MoverOf(0x03070001, "Mover1", kFirstController);
  MoverOf(0x03070002, "Mover2", kFirstController + 1);
  MoverOf(0x03070003, "Mover3", kFirstController + 2, kOtherTaskId);
  BindRows();
  EXPECT_TRUE(a->IsStateDriver());
  EXPECT_FALSE(b->IsStateDriver());
  // The runtime moves every controller; the first drives the manager.
  for (Controller* c : {a, b, other}) ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  ControllerManager* manager = ManagerIfAny();
  ASSERT_EQ(manager->Groups().Size(), 2u);
  EXPECT_EQ(manager->Groups()[0]->MoverCount(), 2u);
  EXPECT_EQ(manager->Groups()[1]->MoverCount(), 1u);
  EXPECT_EQ(b->MoverSlot(), 1u);
  EXPECT_EQ(other->MoverSlot(), 0u);
  EXPECT_EQ(other->Group().Get(), manager->Groups()[1].Get());
  for (Controller* c : {a, b, other}) ASSERT_EQ(Move(c, QB_STATE_OP), QB_OK);
  // The callback belongs to the group and not to a mover: the first task has two controllers and
  // still only one module.
  EXPECT_EQ(runtime.FindTask(kTaskId)->ModuleCount(), 1u);
  EXPECT_EQ(runtime.FindTask(kOtherTaskId)->ModuleCount(), 1u);
  // One test index per group: a second plot in the group is refused while
  // the first mover is prepared for it; another group has its own.
  motiontest::FakeTuningClient client;
  EXPECT_EQ(a->PrepareBodePlot(&client, 3), QB_OK);
  EXPECT_EQ(b->PrepareBodePlot(&client, 3), QbResult(0x98110704));
  EXPECT_EQ(other->PrepareBodePlot(&client, 6), QB_OK);
  GeneralParameterRecord test{};
  ASSERT_TRUE(manager->Groups()[0]->LoadRecord(1, test));
  EXPECT_EQ(test.OperationMode, 8u);  // kind 3
  ASSERT_TRUE(manager->Groups()[1]->LoadRecord(1, test));
  EXPECT_EQ(test.OperationMode, 9u);  // kind 6
  // The order is reversed on the way down, so the controller that drives the manager leaves OP
  // last.
  for (Controller* c : {other, b, a}) ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(runtime.FindTask(kTaskId)->ModuleCount(), 0u);
}

TEST_F(ControllerBinding_, FailuresOfTheStart) {
  // No container id: 9026 at PREOP->SAFEOP.
  MakeContainer();
  Controller* c = MakeController(kFirstController, kAxisId, "NoSet", 0);
  ASSERT_NE(c, nullptr);
  MoverOf(0x03070001, "Mover1", kFirstController);
  BindRows();
  EXPECT_EQ(Move(c, QB_STATE_SAFEOP), QbResult(0x80004003));
  EXPECT_EQ(ArgumentsOf(9026), (std::vector<std::string>{"NoSet"}));
  // The id of no container: 9027 at SAFEOP->OP.
  ASSERT_EQ(c->SetObjPara(kPidParameterSetId, 4, &kAxisId, 0), QB_OK);
  // The failed attempt left the controller able to try again from PREOP. This transition refuses
  // only a missing id; that the axis id names no container is found out at OP.
  ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(Move(c, QB_STATE_OP), QbResult(0x9811070B));
  // The event shows the id in hexadecimal without prefix or leading zero: 0x05000050 becomes
  // 5000050.
  EXPECT_EQ(ArgumentsOf(9027), (std::vector<std::string>{"NoSet", "5000050"}));
}

TEST_F(ControllerBinding_, AControllerWithoutMoverCannotBeGrouped) {
  MakeContainer();
  Controller* c = MakeController(kFirstController, kAxisId, "Alone");
  ASSERT_NE(c, nullptr);
  // Starts at 7 so that the 0 below shows that GetGroupId clears its output even when it fails.
  uint32_t key = 7;
  EXPECT_EQ(c->GetGroupId(&key), QbResult(0x98110706));
  EXPECT_EQ(key, 0u);
  // Without a mover there is no task and so no group key, and the transition fails with the code
  // GetGroupId gave.
  EXPECT_EQ(Move(c, QB_STATE_SAFEOP), QbResult(0x98110706));
  EXPECT_FALSE(CoreEventIds().empty());
  EXPECT_EQ(CoreEventIds().back(), 9045u);
}

TEST_F(ControllerBinding_, CoupledControllers) {
  MakeContainer();
  Controller* master = MakeController(kFirstController, kAxisId, "Master");
  Controller* follower = MakeController(kFirstController + 1, kAxisId, "Follower", kContainerId, nullptr,
                                        kFirstController);
  Controller* far = MakeController(kFirstController + 2, kAxisId, "Far", kContainerId, nullptr, kFirstController);
  ASSERT_TRUE(master && follower && far);
  MoverOf(0x03070001, "Mover1", kFirstController);
  MoverOf(0x03070002, "Mover2", kFirstController + 1);
  MoverOf(0x03070003, "Mover3", kFirstController + 2, kOtherTaskId);
  BindRows();
  // Far and Master are in different tasks, yet SAFEOP succeeds for both. Couplings are resolved
  // only when Master, the first controller made, goes to OP.
  for (Controller* c : {master, follower, far}) ASSERT_EQ(Move(c, QB_STATE_SAFEOP), QB_OK);
  // The far one is coupled across tasks: 9025 and SAFEOP->OP fails.
  ASSERT_EQ(Move(master, QB_STATE_OP), QbResult(0x9811070B));
  EXPECT_EQ(ArgumentsOf(9025), (std::vector<std::string>{"Far", "Master"}));
  ASSERT_EQ(far->SetObjPara(kPidCoupledControllerId, 4, &kContainerId, 0), QB_OK);  // no controller there
  EXPECT_EQ(Move(master, QB_STATE_OP), QbResult(0x9811071A));
  EXPECT_EQ(ArgumentsOf(9024), (std::vector<std::string>{"Far", "6010001"}));
  const uint32_t none = 0;
  // Zero removes the coupling, after which the transition that failed twice goes through.
  ASSERT_EQ(far->SetObjPara(kPidCoupledControllerId, 4, &none, 0), QB_OK);
  ASSERT_EQ(Move(master, QB_STATE_OP), QB_OK);
  // Follower has not been moved to OP itself yet; its coupling was set up by Master's transition.
  EXPECT_EQ(follower->MoverState()->Coupled, 1u);
  EXPECT_EQ(follower->MoverState()->CoupledMasterSlot, master->MoverSlot());
  EXPECT_EQ(ArgumentsOf(19), (std::vector<std::string>{"Follower", "Master"}));
  motiontest::FakeTuningClient client;
  EXPECT_EQ(follower->PrepareBodePlot(&client, 1), QbResult(0x98110704));
  EXPECT_EQ(ArgumentsOf(5065), (std::vector<std::string>{"Follower"}));
  // The refusal comes before anything is sent, so the client sees none of the ids 200 to 202.
  EXPECT_TRUE(client.values.empty());
  // Outside OP the sign is only stored; in OP it acts at once.
  const uint8_t inverted = 1;
  ASSERT_EQ(follower->SetObjPara(kPidCoupledInverted, 1, &inverted, 0), QB_OK);
  EXPECT_EQ(follower->MoverState()->CoupledSign.load(), 1.0);
  ASSERT_EQ(Move(follower, QB_STATE_OP), QB_OK);
  const uint8_t upright = 0;
  ASSERT_EQ(follower->SetObjPara(kPidCoupledInverted, 1, &upright, 0), QB_OK);
  // The value goes to 0 and back to 1, so the last change of the sign comes from a write made in
  // OP.
  ASSERT_EQ(follower->SetObjPara(kPidCoupledInverted, 1, &inverted, 0), QB_OK);
  EXPECT_EQ(follower->MoverState()->CoupledSign.load(), -1.0);
  for (Controller* c : {master, follower, far}) Move(c, QB_STATE_SAFEOP);
}

}  // namespace
}  // namespace movertest
