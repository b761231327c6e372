// The simulation object as the Repository makes, moves and sets it up.
#include <gtest/gtest.h>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "server/Runtime.h"
#include "simulation/KyrSimulation.h"

namespace coretest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::KyrSimulation;

TEST(KyrSimulation, SetUpFilesItInTheRegistryWithItsConfiguration) {
  // The returned pointer shares ownership, so the object lives at least as long as this variable.
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  ASSERT_TRUE(simulation);
  ObjectRegistry registry;
  KyrConfigBlock config;
  // Ownership flag and configuration are given before Setup, which then enters the object in the
  // registry.
  simulation->SetOwnedByRepository(true);
  simulation->SetConfig(&config);
  simulation->Setup(&registry);
  EXPECT_EQ(registry.simulation, simulation.Get());
  EXPECT_TRUE(simulation->IsOwnedByRepository());
  // CreateOwned made a KyrSimulation, so casting the component interface down to that class is
  // valid.
  auto* object = static_cast<KyrSimulation*>(simulation->GetComponentObject());
  EXPECT_EQ(object->Config(), &config);
  EXPECT_EQ(object->Registry(), &registry);
  // A cycle must also get by with an empty registry, without modules or loads.
  simulation->Cycle();
}

TEST(KyrSimulation, AnOwnedObjectOutlivesTheServersReferences) {
  qbstandin::Runtime runtime;
  SharedPtr<KyrSimulationInterface> simulation = KyrSimulation::CreateOwned();
  ASSERT_TRUE(simulation);
  IComponentObject* object = simulation->GetComponentObject();
  uint32_t id = 0;
  runtime.server.AssignObjectId(&id);
  object->SetObjectId(id);
  // One full climb to OP and back to INIT, a single step at a time, during which the server takes
  // up the object and lets it go.
  for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK) << state;
  }
  // Reaching INIT takes the object off the server's list again.
  EXPECT_FALSE(runtime.server.IsRegistered(id));
  uint32_t state = 0;
  EXPECT_EQ(object->GetObjState(&state), QB_OK);  // still there: the shared block owns it
  EXPECT_EQ(state, QB_STATE_INIT);
}

TEST(KyrSimulation, WithoutAFactoryInstanceThereIsNoModuleSimulation) {
  ComponentObjectRef reference;
  // With no instance to create the object from, the result is null and the caller's reference
  // stays empty.
  EXPECT_EQ(KyrSimulation::ModuleSimulation(reference), nullptr);
  EXPECT_FALSE(reference);
}

}  // namespace
}  // namespace coretest

#include "core/fakes/ClassTableFactory.h"
#include "core/fakes/FakeMotorModule.h"
#include "framework/object/ObjectMemory.h"
#include "simulation/IoModuleSimulation.h"

namespace coretest {
namespace {

using Core::Simulation::IoModuleSimulation;

// A call that writes nothing leaves the 0 in place.
uint32_t StateOf(IComponentObject* object) {
  uint32_t state = 0;
  object->GetObjState(&state);
  return state;
}

// One row ties the class id and class name to the function that creates the object. The factory in
// the fixture serves this table once a test registers it at the server.
constexpr ClassTableRow kSimulationClasses[] = {
    {Core::Simulation::CLSID_IoModuleSimulation, "QbIoKyr!QbIoKyr::Core::Simulation::IoModuleSimulation",
     &CreateComponent<IoModuleSimulation>},
};

// A module with a name, an object id and a coil count of the test's choice, which are what the
// simulation object takes over from it. The task id is fixed to that of the task created in the
// fixture, so published symbols can be found there.
class NamedModule final : public FakeMotorModule {
 public:
  NamedModule(const char* name, uint32_t id, uint32_t coils) : name_(name), coils_(coils) {
    objectId = id;
    taskObjectId = 0x02010010;
  }
  const char* GetObjectName() override { return name_; }
  uint32_t GetCoilCount() override { return coils_; }

 private:
  // The pointer is kept without a copy, so the name must outlive the module; the tests pass
  // literals.
  const char* name_;
  uint32_t coils_;
};

// Gives each test a task and a simulation object that is still in INIT. The class of the module
// objects is left unregistered, because one test needs the server without it.
class KyrSimulationObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qbstandin::TaskSettings settings;
    settings.objectId = 0x02010010;
    ASSERT_NE(runtime.CreateTask(settings), nullptr);
    simulation = KyrSimulation::CreateOwned();
    // A plain pointer for easy access; the shared pointer above keeps the object alive.
    object = static_cast<KyrSimulation*>(simulation->GetComponentObject());
    uint32_t id = 0;
    runtime.server.AssignObjectId(&id);
    object->SetObjectId(id);
  }
  void TearDown() override {
    // Goes down step by step from whatever state the test ended in, taking the created module
    // objects along, before the class is withdrawn from the server.
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
      if (StateOf(object) > state) object->SetObjState(state, &runtime.server, nullptr);
    runtime.server.UnregisterClass(Core::Simulation::CLSID_IoModuleSimulation);
  }
  // Members are destroyed in reverse order, so the simulation goes first, then the factory and the
  // runtime last. Moving the runtime below the simulation would turn that round.
  qbstandin::Runtime runtime;
  ClassTableFactory<kSimulationClasses, 1> factory;
  SharedPtr<KyrSimulationInterface> simulation;
  KyrSimulation* object = nullptr;
};

TEST_F(KyrSimulationObjectTest, ParametersAndInterfaces) {
  for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, Core::Simulation::IID_ISimulationChildRegistry}) {
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(iid, &out), QB_OK);
    static_cast<IBaseInterface*>(out)->Release();
  }
  void* none = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_ITaskObject, &none), QB_DEV_NOIFACE);
  const uint32_t task = 7;
  const uint16_t context = 3;
  // The task id takes 4 bytes and the context value 2; a different length is refused.
  EXPECT_EQ(object->SetObjPara(KyrSimulation::kPidTaskObjectId, 3, &task, 0), QB_DEV_SIZE);
  EXPECT_EQ(object->SetObjPara(KyrSimulation::kPidTaskObjectId, 4, &task, 0), QB_OK);
  EXPECT_EQ(object->SetObjPara(KyrSimulation::kPidContextValue, 2, &context, 0), QB_OK);
  EXPECT_EQ(object->SetObjPara(KyrSimulation::kPidContextValue, 2, &context, 1), QB_DEV_SELECTOR);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  const uint32_t other = 9;
  EXPECT_EQ(object->SetObjPara(KyrSimulation::kPidTaskObjectId, 4, &other, 0), QB_DEV_INVALIDSTATE);
  // The refused write of 9 has left the earlier 7 in place.
  EXPECT_EQ(object->TaskObjectId(), 7u);
  uint8_t buffer[16] = {};
  void* data = buffer;
  uint32_t size = 1;
  EXPECT_EQ(object->GetObjPara(KyrSimulation::kPidContextValue, size, data, 0), QB_DEV_SIZE);
  // The failed read reports the size it needs, which the next call then uses as it stands.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(object->GetObjPara(KyrSimulation::kPidContextValue, size, data, 0), QB_OK);
  // Holds the low byte of the 16-bit value, as the platform is little-endian.
  EXPECT_EQ(buffer[0], 3);
  size = 4;
  EXPECT_EQ(object->GetObjPara(0x3080287, size, data, 0), QB_DEV_SIZE);
  // This parameter needs 9 bytes and says so when offered 4.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(object->GetObjPara(0x3001234, size, data, 0), QB_DEV_UNKNOWNPARA);
  uint32_t areaSize = 4;
  void* out = nullptr;
  // The object offers the pointer interface but has no data area 0 to point into.
  EXPECT_EQ(object->GetDataAreaPointer(0, 0, areaSize, &out, 0), QB_DEV_NODATAAREA);
}

// A child that hands out an object of its own.
class FakeChild final : public Core::Simulation::ISimulationChild {
 public:
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = this;
    // Answers whatever interface is asked for with itself and counts the reference, as a real
    // object would.
    ++refs;
    return QB_OK;
  }
  // Just counts: the children are local variables of the test and must not delete themselves.
  uint32_t Release() override { return --refs; }
  QbResult GetSimulationObject(void** out) override {
    *out = &payload;
    return hasObject ? QB_OK : QB_E_FAIL;
  }
  // Starts at 1 for the test's own hold on the object; what goes beyond that was taken by the
  // registry.
  uint32_t refs = 1;
  int payload = 0;
  bool hasObject = true;
};

TEST_F(KyrSimulationObjectTest, ChildrenAreKeptByIdentity) {
  FakeChild a, b;
  b.hasObject = false;
  EXPECT_EQ(object->RegisterChild(nullptr), QB_E_POINTER);
  EXPECT_EQ(object->RegisterChild(&a), QB_OK);
  // Registering the same child again is allowed and makes a second entry with its own reference.
  EXPECT_EQ(object->RegisterChild(&a), QB_OK);
  EXPECT_EQ(object->RegisterChild(&b), QB_OK);
  EXPECT_EQ(object->ChildCount(), 3u);
  // The two entries of a each bring a load, while b reports that it has no object and adds none.
  EXPECT_EQ(object->LoadCount(), 2u);
  EXPECT_EQ(object->Load(1), &a.payload);
  // One reference of the test plus one for each of the two entries.
  EXPECT_EQ(a.refs, 3u);
  // Takes out the first matching entry and releases one reference; the second entry of a stays.
  EXPECT_EQ(object->UnregisterChild(&a), QB_OK);
  // The slot is emptied but not closed up, so the other children keep their index and the count
  // stays at 3. The loads are left alone as well.
  EXPECT_EQ(object->Child(0), nullptr);
  EXPECT_NE(object->Child(1), nullptr);
  EXPECT_EQ(a.refs, 2u);
  EXPECT_EQ(object->ChildCount(), 3u);
  EXPECT_EQ(object->LoadCount(), 2u);
  FakeChild unknown;
  // An address that is not listed gets this code, which is also what a gets further down once both
  // its entries are gone.
  EXPECT_EQ(object->UnregisterChild(&unknown), QbCode(0x9811070C));
  EXPECT_EQ(object->UnregisterChild(nullptr), QB_E_POINTER);
  EXPECT_EQ(object->UnregisterChild(&a), QB_OK);
  EXPECT_EQ(object->UnregisterChild(&b), QB_OK);
  EXPECT_EQ(object->UnregisterChild(&a), QbCode(0x9811070C));
}

TEST_F(KyrSimulationObjectTest, ModuleObjectsAreCreatedAsChildrenAndFollowTheTransitions) {
  NamedModule m1("M1", 0x03030001, 15), m2("M2", 0x03030002, 45);
  // Without an object server (INIT) nothing is created.
  EXPECT_EQ(object->CreateModuleSimulation(&m1), nullptr);
  // From PREOP on the object knows its server, which it needs to create others.
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  // Without the class at the server, nothing either.
  EXPECT_EQ(object->CreateModuleSimulation(&m1), nullptr);
  ASSERT_EQ(runtime.server.RegisterClass(Core::Simulation::CLSID_IoModuleSimulation, &factory), QB_OK);
  // The simulation object keeps what it creates, so the test holds plain pointers and releases
  // nothing.
  IoModuleSimulation* s1 = object->CreateModuleSimulation(&m1);
  IoModuleSimulation* s2 = object->CreateModuleSimulation(&m2);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  ASSERT_EQ(object->CreatedCount(), 2u);
  char name[64] = {};
  s1->GetObjectName(name, sizeof name);
  // The name is that of the module with _Simulation added.
  EXPECT_STREQ(name, "M1_Simulation");
  uint32_t parent = 0;
  s2->GetParentId(&parent);
  // The parent is the module, not the simulation object, which puts the symbols under the module's
  // path.
  EXPECT_EQ(parent, 0x03030002u);
  // The new object has already been brought to the state of the one that created it.
  EXPECT_EQ(StateOf(object->CreatedObject(0)), QB_STATE_PREOP);
  EXPECT_EQ(s1->TaskObjectId(), 0x02010010u);
  EXPECT_EQ(s2->CoilCount(), 45u);
  EXPECT_EQ(s1->Variables().Size(), 3u);
  EXPECT_FALSE(s1->Internal());
  for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP}) {
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(StateOf(object->CreatedObject(0)), state);
    EXPECT_EQ(StateOf(object->CreatedObject(1)), state);
  }
  // One block per module, both at the same task because the two modules name the same one.
  EXPECT_EQ(runtime.FindTask(0x02010010)->SymbolRegistry().BlockCount(), 2u);
  // On the way down the module objects take each step together with the simulation object, and
  // leaving OP withdraws their blocks.
  for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(StateOf(object->CreatedObject(1)), state);
  }
  EXPECT_EQ(runtime.FindTask(0x02010010)->SymbolRegistry().BlockCount(), 0u);
}

TEST_F(KyrSimulationObjectTest, AnInternalSimulationMarksItsModuleObjects) {
  // Has to come before the module object is created, since the flag is handed on at that moment.
  object->SetConfigured(false);
  NamedModule m1("M1", 0x03030001, 15);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(runtime.server.RegisterClass(Core::Simulation::CLSID_IoModuleSimulation, &factory), QB_OK);
  IoModuleSimulation* s1 = object->CreateModuleSimulation(&m1);
  ASSERT_NE(s1, nullptr);
  EXPECT_TRUE(s1->Internal());
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  // Module objects of an internal simulation do not publish at OP; they wait for their start
  // delay, which nothing counts here.
  EXPECT_EQ(runtime.FindTask(0x02010010)->SymbolRegistry().BlockCount(), 0u);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

TEST_F(KyrSimulationObjectTest, AModuleObjectCreatedLaterJoinsTheObjectsState) {
  NamedModule m1("M1", 0x03030001, 15);
  ASSERT_EQ(runtime.server.RegisterClass(Core::Simulation::CLSID_IoModuleSimulation, &factory), QB_OK);
  for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP})
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK);
  // The simulation object is already in OP, so the new object has to pass through all the earlier
  // states at once. Publishing its symbols is part of that, hence the one block at the task.
  ASSERT_NE(object->CreateModuleSimulation(&m1), nullptr);
  EXPECT_EQ(StateOf(object->CreatedObject(0)), QB_STATE_OP);
  EXPECT_EQ(runtime.FindTask(0x02010010)->SymbolRegistry().BlockCount(), 1u);
}

TEST_F(KyrSimulationObjectTest, ASecondSetUpTakesTheEarlierObjectsToInitAndStartsAnew) {
  NamedModule m1("M1", 0x03030001, 15), m2("M2", 0x03030002, 15);
  ObjectRegistry registry;
  KyrConfigBlock config;
  // The configuration reaches the simulation through the registry here, not by a SetConfig call.
  registry.config = &config;
  registry.AddModule(&m1);
  registry.AddModule(&m2);
  ASSERT_EQ(runtime.server.RegisterClass(Core::Simulation::CLSID_IoModuleSimulation, &factory), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  // Setup creates a module object for each module in the registry. It runs in PREOP, where the
  // server is known.
  simulation->Setup(&registry);
  ASSERT_EQ(object->CreatedCount(), 2u);
  for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP})
    ASSERT_EQ(object->SetObjState(state, &runtime.server, nullptr), QB_OK);
  qbstandin::TaskObject* task = runtime.FindTask(0x02010010);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 2u);
  IComponentObject* earlier = object->CreatedObject(0);
  // Without this extra reference the second Setup could free the object before its state is read.
  earlier->AddRef();
  simulation->Setup(&registry);
  // The earlier objects are taken down to INIT and not just dropped, so they withdraw their blocks
  // from the task.
  EXPECT_EQ(StateOf(earlier), QB_STATE_INIT);
  earlier->Release();
  // One object per module, joined to OP; one block per module at the task.
  ASSERT_EQ(object->CreatedCount(), 2u);
  // Just the addresses are compared. The extra reference kept the earlier object alive while the
  // new ones were made, so they cannot have been given the same address.
  EXPECT_NE(object->CreatedObject(0), earlier);
  EXPECT_EQ(StateOf(object->CreatedObject(1)), QB_STATE_OP);
  // Two and not four: the blocks of the first round are gone and each new object has added its
  // own.
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 2u);
}

}  // namespace
}  // namespace coretest
