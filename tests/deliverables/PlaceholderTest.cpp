// Every class of both module files: created through the runtime's object
// creator, it answers the base interfaces and no others, goes INIT -> OP ->
// INIT with an empty init list and is destroyed with every block of the
// runtime allocator given back, all of them taken from that allocator.
#include <gtest/gtest.h>

#include <string>

#include "ExpectedClasses.h"
#include "LoadedModuleFixture.h"
#include "qb/AllocationCounter.h"

namespace deliverabletest {
namespace {

// One row of the parameterised suites below: the module file to load, the class expected in it,
// and whether releasing the object is enough to free it. The rows come from the expected-class
// tables alone, so no module has to be loaded to list them.
struct ClassCase {
  const char* file;
  ExpectedClass expected;
  // The module keeps a reference of its own until module stop.
  bool heldUntilModuleStop;
};

// Found by GoogleTest through the parameter's namespace, so a failing case shows its class name
// beside the bare index used as its test name.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.expected.name; }

// For these names the object outlives the caller's last Release, so the block count can return to
// its start only after the module is unloaded.
bool HeldByItsModule(const char* name) {
  return std::string(name) == "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager" ||
         std::string(name) == "QbServolin!CQbServolinManager";
}


std::vector<ClassCase> AllClasses() {
  std::vector<ClassCase> cases;
  for (const ExpectedClass& c : kQbIoKyrClasses) cases.push_back({"QbIoKyr.qmx", c, HeldByItsModule(c.name)});
  for (const ExpectedClass& c : kQbServolinClasses)
    cases.push_back({"QbServolin.qmx", c, HeldByItsModule(c.name)});
  return cases;
}

// Classes with behaviour of their own leave the state walk; their own tests
// take them through their states. The motor module classes (one class
// template per family over a type tag) also answer their data interfaces.
bool HasBehaviour(const char* name) {
  const std::string n(name);
  if (n == "QbIoKyr!QbIoKyr::KyrIoDriver" || n == "QbIoKyr!QbIoKyr::Core::Part" ||
      n == "QbIoKyr!QbIoKyr::Core::KyrTrack")
    return true;
  if (n == "QbIoKyr!QbIoKyr::Core::Mover" || n == "QbIoKyr!DataRecorder") return true;
  if (n == "QbIoKyr!QbIoKyr::Core::Simulation::KyrSimulation" ||
      n == "QbIoKyr!QbIoKyr::Core::Simulation::IoModuleSimulation" ||
      n == "QbIoKyr!QbIoKyr::Core::Simulation::LoadingSimulation")
    return true;
  // A prefix match: rfind from position 0 can only hit at the start, so a class added to that
  // file's table skips the state walk without being listed here.
  if (n.rfind("QbServolin!", 0) == 0) return true;  // every class of the drive module
  if (n == "QbIoKyr!QbIoKyr::KConverterCore::KConverter" || n == "QbIoKyr!QbIoKyr::Core::QbCom::OnaPart") return true;
  if (n == "QbIoKyr!QbIoKyr::Core::QbCom::OnaMover" || n == "QbIoKyr!QbIoKyr::Core::QbCom::OnaMoverLegacy") return true;
  if (n == "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLine" ||
      n == "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLineLegacy")
    return true;
  // The type tag is matched anywhere in the name, which takes in the template instances without
  // naming each one.
  return n == "QbIoKyr!QbIoKyr::KyrProcessingUnit" || n == "QbIoKyr!QbIoKyr::KyrProcessingLine" ||
         n == "QbIoKyr!QbIoKyr::Core::IoProcessingUnit" || n == "QbIoKyr!QbIoKyr::Core::MoverProcessingUnit" ||
         n == "QbIoKyr!QbIoKyr::Core::ControlArea" || n == "QbIoKyr!QbIoKyr::Core::QbCom::PartBlock" ||
         n == "QbIoKyr!QbIoKyr::Core::StationInfo" || n == "QbIoKyr!QbIoKyr::Core::QbCom::LypController" ||
         n == "QbIoKyr!QbIoKyr::Core::QbCom::LypBaseUnitInterface" || n.find("_TypeInfo>") != std::string::npos ||
         n == "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet" ||
         n == "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager" ||
         n == "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller" ||
         n == "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom";  // the identification: needs its call service
}

// A class added to the QbIoKyr table joins the state walk by default; it leaves only once
// HasBehaviour knows its name.
std::vector<ClassCase> PlaceholderClasses() {
  std::vector<ClassCase> cases;
  for (const ClassCase& c : AllClasses()) {
    if (!HasBehaviour(c.expected.name)) cases.push_back(c);
  }
  return cases;
}

class PlaceholderTest : public ::testing::TestWithParam<ClassCase> {
 protected:
  // A fatal failure while loading makes GoogleTest skip the test body, so the tests use the module
  // without checking it again.
  void SetUp() override { module.Load(); }
  LoadedModule module{GetParam().file};
};

// A type of its own rather than an alias, so that it forms a separate suite and can be given the
// shorter class list.
class StateWalkTest : public PlaceholderTest {};

TEST_P(PlaceholderTest, FactoryTakesEveryBlockFromTheRuntimeAllocatorAndGivesItBack) {
  const ClassCase& c = GetParam();
  // Taken after loading, so that blocks the module itself holds while loaded do not count against
  // the object.
  const int64_t loaded = LiveBlocks();
  QbMemStats before{};
  QbStandInGetMemStats(&before);
  // Counts over the same stretch as the two snapshots. Nothing else that allocates may come
  // between them, or the comparison below no longer speaks for the object alone.
  qbstandin::AllocationScope scope;
  IComponentObject* object = module.Create(c.expected.classId);
  ASSERT_NE(object, nullptr);
  object->Release();
  QbMemStats after{};
  QbStandInGetMemStats(&after);
  EXPECT_EQ(scope.Count(), after.allocations - before.allocations);
  if (!c.heldUntilModuleStop) {
    EXPECT_EQ(LiveBlocks(), loaded);
  }
  // Unloading comes before the last comparison because a reference kept by the module is dropped
  // only then. The fixture's destructor unloads again, which does nothing once the module pointer
  // is null.
  module.Unload();
  EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
}

TEST_P(StateWalkTest, GoesThroughItsStatesAndIsDestroyed) {
  const ClassCase& c = GetParam();
  const int64_t loaded = LiveBlocks();
  IObjectCreator* creator = nullptr;
  ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)),
            QB_OK);
  IComponentObject* object = nullptr;
  ASSERT_EQ(creator->Create(c.expected.classId, IID_IComponentObject, reinterpret_cast<void**>(&object),
                            QB_OID_ASSIGN, 0, "Placeholder", QB_STATE_INIT, nullptr),
            QB_OK);
  // The query handed out a reference; it is given back as soon as the object exists.
  creator->Release();

  QbGuid clsid{};
  EXPECT_EQ(object->GetClassId(&clsid), QB_OK);
  EXPECT_EQ(clsid, c.expected.classId);
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(iid, &out), QB_OK);
    EXPECT_EQ(out, object);
    // Each successful query adds a reference. One left over here would make the final Release
    // return more than expected.
    object->Release();
  }
  for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, IID_ICyclic}) {
    // Starts non-null, so the null check proves that the refusing call cleared the pointer.
    void* out = object;
    EXPECT_EQ(object->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }

  // The id was left to the runtime to assign, so it has to be read back before registration can be
  // checked.
  uint32_t objectId = 0;
  object->GetObjectId(&objectId);
  // Creation left the object in INIT, so the walk climbs one state at a time to OP and comes back
  // the same way. The object must be registered after the first five steps and gone from the
  // server after the sixth, back in INIT.
  for (uint32_t target :
       {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP, QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
    EXPECT_EQ(object->SetObjState(target, &module.runtime.server, nullptr), QB_OK) << target;
    uint32_t state = 0;
    object->GetObjState(&state);
    EXPECT_EQ(state, target);
    EXPECT_EQ(module.runtime.server.IsRegistered(objectId), target != QB_STATE_INIT) << target;
  }
  // Release returns the references that remain: 0 when the caller held the last one, 1 when the
  // module still has its own.
  EXPECT_EQ(object->Release(), c.heldUntilModuleStop ? 1u : 0u);
  if (!c.heldUntilModuleStop) {
    EXPECT_EQ(LiveBlocks(), loaded);
  }
  module.Unload();
  EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
}

// Test names may hold only letters, digits and underscores, which rules out class names with "!"
// and "::". The index counts within each suite's own list, so the same number can mean different
// classes in the two suites.
INSTANTIATE_TEST_SUITE_P(AllClasses, PlaceholderTest, ::testing::ValuesIn(AllClasses()),
                         [](const auto& info) { return std::to_string(info.index); });
INSTANTIATE_TEST_SUITE_P(Placeholders, StateWalkTest, ::testing::ValuesIn(PlaceholderClasses()),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace deliverabletest
