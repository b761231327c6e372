// The loader and the object server against our own small test module.
#include <gtest/gtest.h>

#include "loader/ModuleLoader.h"
#include "server/Runtime.h"

namespace {

// The class id that the test module has to register; the tests create their objects by it, so it
// must match the id in the module.
const QbGuid kTestClass = QbMakeGuid("{6A7C3D10-1E2F-4A5B-9C8D-7E6F5A4B3C2D}");

std::string TestModulePath() { return qbstandin::DefaultModuleDir() + "/QbTestModule.qmx"; }

// GoogleTest builds a new fixture for each test, so no module, object or recorded entry carries
// over from one test to the next.
class LoaderTest : public ::testing::Test {
 protected:
  // The order of these two members matters: the loader is built on the runtime, so the runtime
  // must exist first, and as members are destroyed in reverse, the loader goes while the runtime
  // is still there.
  qbstandin::Runtime runtime;
  qbstandin::ModuleLoader loader{runtime};

  // Hands the caller a reference that it must release. The check is an EXPECT because the ASSERT
  // macros return without a value, which a function with a result cannot do.
  IObjectCreator* Creator() {
    IObjectCreator* creator = nullptr;
    EXPECT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    return creator;
  }
};

TEST_F(LoaderTest, LoadsModuleAndRegistersItsClass) {
  std::string error;
  qbstandin::LoadedModule* module = loader.Load(TestModulePath(), &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_TRUE(module->Attached());
  // Asserted rather than expected, because the next lines index element 0.
  ASSERT_EQ(module->Classes().size(), 1u);
  EXPECT_EQ(module->Classes()[0].clsid, kTestClass);
  // The registered name has the module name ahead of the "!", while FindClass below is given only
  // the part after it.
  EXPECT_EQ(module->Classes()[0].name, "QbTestModule!TestObject");
  EXPECT_NE(module->FindClass("TestObject"), nullptr);
  loader.Unload(module);
  // Holds only if unloading withdraws the class and the runtime registers none of its own.
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
}

TEST_F(LoaderTest, CreatorCreatesObjectFoundById) {
  std::string error;
  ASSERT_NE(loader.Load(TestModulePath(), &error), nullptr) << error;
  IObjectCreator* creator = Creator();
  IComponentObject* object = nullptr;
  ASSERT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&object),
                            0x05000010, 0, "Obj1", QB_STATE_PREOP, nullptr),
            QB_OK);
  // The object does not depend on the creator interface, so this reference can go as soon as the
  // object exists.
  creator->Release();
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(runtime.server.IsRegistered(0x05000010));

  IComponentObject* found = nullptr;
  ASSERT_EQ(runtime.server.GetObjectInterface(0x05000010, IID_IComponentObject,
                                              reinterpret_cast<void**>(&found)),
            QB_OK);
  EXPECT_EQ(found, object);
  EXPECT_EQ(qbstandin::ObjectNameOf(found), "Obj1");
  // The lookup gave out a reference of its own, apart from the one Create returned, though both
  // pointers are equal.
  found->Release();

  uint32_t id = 0;
  EXPECT_EQ(runtime.server.FindObjectByName("Obj1", &id), QB_OK);
  EXPECT_EQ(id, 0x05000010u);

  // Reaching INIT is what takes the object out of the server. The test's own reference is still
  // held here and is given back only afterwards, so the pointer stays valid through the state
  // change.
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_FALSE(runtime.server.IsRegistered(0x05000010));
  object->Release();
}

// Objects of the module still registered when it is unloaded go to INIT
// first (OP through SAFEOP), the one registered last first; objects of
// other classes stay as they are.
TEST_F(LoaderTest, UnloadingTakesTheModulesRegisteredObjectsToInitNewestFirst) {
  std::string error;
  qbstandin::LoadedModule* module = loader.Load(TestModulePath(), &error);
  ASSERT_NE(module, nullptr) << error;
  IObjectCreator* creator = Creator();
  IComponentObject* objects[3] = {};
  // The ids are out of order on purpose of the check at front(): with the third object gone,
  // newest first gives 0x05000030, where highest id first would put 0x05000031 ahead of it.
  const uint32_t ids[3] = {0x05000031, 0x05000030, 0x05000032};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&objects[i]), ids[i], 0,
                              "Obj", QB_STATE_PREOP, nullptr),
              QB_OK);
  creator->Release();
  // One object is brought up to OP, one step at a time, so that unloading meets objects in two
  // different states: this one in OP and objects[0] in PREOP.
  ASSERT_EQ(objects[1]->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(objects[1]->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(objects[2]->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);  // unregistered already
  EXPECT_EQ(runtime.server.ObjectIdsNewestFirst().front(), ids[1]);
  // Counts the two module objects still registered plus the runtime's own, hence the "before - 2"
  // after the unload.
  const size_t before = runtime.server.ObjectIdsNewestFirst().size();
  // The server's references keep the registered two alive.
  for (IComponentObject* object : objects) object->Release();

  // The test has given up its references by now, so the checks that follow go by id and must not
  // touch the pointers.
  loader.Unload(module);
  EXPECT_FALSE(runtime.server.IsRegistered(ids[0]));
  EXPECT_FALSE(runtime.server.IsRegistered(ids[1]));
  EXPECT_EQ(runtime.server.ObjectIdsNewestFirst().size(), before - 2);  // the runtime's own objects stay
  EXPECT_TRUE(runtime.server.IsRegistered(QB_OID_REALTIME_SYSTEM));
}

TEST_F(LoaderTest, CreatorAssignsIdsAndRefusesDuplicates) {
  std::string error;
  ASSERT_NE(loader.Load(TestModulePath(), &error), nullptr) << error;
  IObjectCreator* creator = Creator();
  IComponentObject *a = nullptr, *b = nullptr, *c = nullptr;
  // With QB_OID_ASSIGN the id is chosen for the object, so the test has to read it back through
  // GetObjectId.
  ASSERT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&a), QB_OID_ASSIGN,
                            0, "A", QB_STATE_PREOP, nullptr),
            QB_OK);
  ASSERT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&b), QB_OID_ASSIGN,
                            0, "B", QB_STATE_PREOP, nullptr),
            QB_OK);
  uint32_t idA = 0, idB = 0;
  a->GetObjectId(&idA);
  b->GetObjectId(&idB);
  EXPECT_NE(idA, idB);
  // A second object under an id in use fails and leaves nothing behind.
  EXPECT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&c), idA, 0, "C",
                            QB_STATE_PREOP, nullptr),
            QB_DEV_INVALIDOID);
  // A refused creation must not hand out a pointer along with its error code.
  EXPECT_EQ(c, nullptr);
  // An unknown class and an unknown interface.
  EXPECT_EQ(creator->Create(QbRuntimeGuid(0x7777), IID_IComponentObject, reinterpret_cast<void**>(&c),
                            QB_OID_ASSIGN, 0, "D", QB_STATE_INIT, nullptr),
            QB_DEV_UNKNOWNCLASS);
  // Class and id are both fine here, so only the requested interface can be the reason for the
  // refusal.
  EXPECT_EQ(creator->Create(kTestClass, IID_IAdiImage, reinterpret_cast<void**>(&c), 0x05000100, 0, "E",
                            QB_STATE_PREOP, nullptr),
            QB_DEV_NOIFACE);
  // The failed call returned no pointer, so an object left registered under this id could not be
  // taken to INIT by its caller.
  EXPECT_FALSE(runtime.server.IsRegistered(0x05000100));
  creator->Release();
  // INIT comes before Release, because a registered object is also held by the server and would
  // outlive the test's reference.
  for (IComponentObject* o : {a, b}) {
    o->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    o->Release();
  }
}

TEST_F(LoaderTest, CapturesTracesServerLogAndEvents) {
  std::string error;
  ASSERT_NE(loader.Load(TestModulePath(), &error), nullptr) << error;
  IObjectCreator* creator = Creator();
  IComponentObject* object = nullptr;
  ASSERT_EQ(creator->Create(kTestClass, IID_IComponentObject, reinterpret_cast<void**>(&object), 0x05000020,
                            0, "Reporter", QB_STATE_PREOP, nullptr),
            QB_OK);
  creator->Release();
  uint32_t value = 7;
  // The test object reports when its parameters are written. The 7 stored here is expected back
  // three times: in the trace text, as the second log argument and as the second event argument.
  ASSERT_EQ(object->SetObjPara(0x100, 4, &value, 0), QB_OK);
  // A write with no data, size 0 and a null pointer, has to be accepted as well.
  ASSERT_EQ(object->SetObjPara(0x101, 0, nullptr, 0), QB_OK);

  auto traces = runtime.server.traces.Snapshot();
  // Exactly one entry: loading the module and creating the object must not trace anything
  // themselves.
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level, 0x11u);
  EXPECT_EQ(traces[0].text, "Reporter: value 7");

  auto log = runtime.server.serverLogger.entries.Snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, 0x12u);
  EXPECT_EQ(log[0].id, 5001u);
  EXPECT_EQ(log[0].objectId, 0x05000020u);
  EXPECT_EQ(log[0].objectName, "Reporter");
  // Arguments are recorded as text whatever their type, so numbers are compared as strings.
  EXPECT_EQ(log[0].arguments, (std::vector<std::string>{"5", "7"}));

  auto events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventClass, kTestClass);
  EXPECT_EQ(events[0].id, 42u);
  EXPECT_EQ(events[0].severity, 1u);
  EXPECT_EQ(events[0].sourceName, "Reporter");
  // The type codes are kept beside the texts, which tells the number 7 from a text "7".
  EXPECT_EQ(events[0].typeCodes, (std::vector<uint16_t>{QB_EVARG_TEXT, QB_EVARG_UINT32}));
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"abc", "7"}));

  object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  object->Release();
}

TEST_F(LoaderTest, BadModulePathsGiveMessagesNotCrashes) {
  std::string error;
  EXPECT_EQ(loader.Load("/nonexistent/QbNothing.qmx", &error), nullptr);
  EXPECT_NE(error.find("cannot load module"), std::string::npos);
  // A shared library that is not a runtime module.
  error.clear();
  // This file exists, unlike the one above, so the message must say that it is the wrong kind of
  // library and not that it cannot be loaded.
  EXPECT_EQ(loader.Load(qbstandin::DefaultModuleDir() + "/libQbOsSys.so", &error), nullptr);
  EXPECT_NE(error.find("not a runtime component module"), std::string::npos) << error;
  // The same file twice: the second load is refused and the first keeps its class.
  ASSERT_NE(loader.Load(TestModulePath(), &error), nullptr) << error;
  EXPECT_EQ(loader.Load(TestModulePath(), &error), nullptr);
  EXPECT_NE(error.find("is already loaded"), std::string::npos) << error;
  EXPECT_EQ(loader.Modules().size(), 1u);
  // The refused load must not take the class away on its way out, nor enter it a second time.
  EXPECT_EQ(runtime.server.RegisteredClasses(), std::vector<QbGuid>{kTestClass});
}

TEST_F(LoaderTest, DeliverablesLoadSideBySide) {
  std::string error;
  auto* io = loader.Load(qbstandin::DefaultModuleDir() + "/QbIoKyr.qmx", &error);
  ASSERT_NE(io, nullptr) << error;
  auto* sv = loader.Load(qbstandin::DefaultModuleDir() + "/QbServolin.qmx", &error);
  ASSERT_NE(sv, nullptr) << error;
  // Both must still be loaded together; a second load that pushed out the first would leave one.
  EXPECT_EQ(loader.Modules().size(), 2u);
}

}  // namespace
