// The module control object against the stand-in runtime: Init and
// Shutdown, the static-object checks, Attach and Detach, the interfaces it
// answers; the holder that DllGetQbCtrl hands out; the module information;
// DllMain's initialisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"
#include "framework/module/ClassTable.h"
#include "framework/module/ModuleControl.h"
#include "framework/module/ModuleEntry.h"
#include "framework/module/ModuleState.h"
#include "framework/module/RuntimeServices.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "framework/sync/ModuleMemory.h"
#include "framework/util/RuntimeException.h"
#include "server/Runtime.h"

namespace {

using namespace QbIoKyr;

// Takes module control objects through their life: Init finds the object server through the entry
// block and registers classes and module information there, Attach starts the module, and Detach
// and Shutdown undo this in reverse. Controls share process-wide state, namely the static
// destructor registry, the start count, the runtime services and the order of living controls, so
// the fixture checks after each of its tests that the counts are back at zero. Further tests cover
// the holder around a control, the information on a loaded library, and the load and unload runs
// of the initialiser steps.
constexpr QbGuid kClassA = QbMakeGuid("{7C0E5A10-0000-4000-8000-00000000000A}");
constexpr QbGuid kClassB = QbMakeGuid("{7C0E5A10-0000-4000-8000-00000000000B}");
constexpr QbGuid kUnknownClass = QbMakeGuid("{7C0E5A10-0000-4000-8000-0000000000FF}");
constexpr ModuleVersion kVersion{{4, 0, 98, 0}};

class ObjectA final : public ObjectBase {
 public:
  ObjectA() : ObjectBase(kClassA) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// Both rows create an ObjectA, whose own class id is kClassA. The tests therefore tell the classes
// apart by id and name and create only the first one.
constexpr ClassTableRow kRows[] = {
    {kClassA, "QbIoKyr!A", &CreateComponent<ObjectA>},
    {kClassB, "QbIoKyr!B", &CreateComponent<ObjectA>},
};
// The row count is written by hand and has to follow kRows.
constexpr ClassTable kTable{kRows, 2};

// Counts the start and stop hooks, so that a test can see whether Attach and Detach reached the
// module, and serves class requests from kTable. The defaults give a control without initialiser
// steps.
class TestControl final : public ModuleControl {
 public:
  explicit TestControl(const char* name = "QbIoKyr.qmx", const StaticInitialiserStep* steps = nullptr,
                       uint32_t count = 0)
      : ModuleControl(name, kVersion, steps, count) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  QbResult OnModuleStart() override {
    ++starts;
    return QB_OK;
  }
  QbResult OnModuleStop() override {
    ++stops;
    return QB_OK;
  }
  // The factory interfaces end up here with an operation code. Going through the shared table
  // function keeps enumeration, naming and creation on the same rows.
  QbResult ClassFactoryRequest(uint32_t op, uint32_t index, QbGuid* clsid, const QbGuid* iid, void** out,
                               const char** name) override {
    return RunClassFactoryRequest(kTable, op, index, clsid, iid, out, name);
  }
  int starts = 0;
  int stops = 0;
};

// Returns null when the query fails. The cast from void* is unchecked, so T must be the very
// interface that iid names.
template <typename T>
T* Ask(TestControl& control, const QbGuid& iid) {
  void* out = nullptr;
  if (QbFailed(control.QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

// These are globals because initialiser steps and static destructors are plain function pointers
// that carry no context. SetUp resets both before each test.
int g_startStepRuns = 0;
int g_lateDestructorRuns = 0;
void LateDestructor() { ++g_lateDestructorRuns; }
// Registers its destructor while it runs, as a static object constructed by the step would. The
// two counters then show when the start run and the destructor run take place.
void StartStep() {
  ++g_startStepRuns;
  RegisterStaticDestructor(&LateDestructor);
}
void RaisingStartStep() { QbRaise(QB_EXC_OUTOFMEMORY); }
void NoOp() {}

// Level and text must both match exactly, so a changed word in a trace message makes the test
// fail.
bool HasTrace(qbstandin::Runtime& runtime, uint32_t level, const std::string& text) {
  for (const auto& t : runtime.server.traces.Snapshot())
    if (t.level == level && t.text == text) return true;
  return false;
}

class ModuleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_startStepRuns = 0;
    g_lateDestructorRuns = 0;
  }
  void TearDown() override {
    // The registry outlives the test, so whatever is still registered is run and then dropped
    // here, before the next test can meet it.
    ModuleStaticObjects().RunAll();
    ModuleStaticObjects().Clear();
    // A count above zero would mean an Init without its Shutdown, and later tests would start from
    // the wrong state.
    EXPECT_EQ(StaticObjectStartCount(), 0u);
    EXPECT_EQ(RuntimeServices::AcquireCount(), 0u);
    EXPECT_EQ(RuntimeServices::AttachCount(), 0u);
  }

  // Must stay declared before entry, which keeps the address of its server; members are
  // constructed in this order and destroyed in reverse.
  qbstandin::Runtime runtime;
  moduletest::EntryBlock entry{&runtime.server};
};

TEST_F(ModuleControlTest, InitRegistersClassesAndModuleInformationAndShutdownTakesThemBack) {
  // The counts are compared with their values before Init and not with fixed numbers, since the
  // runtime may hold references of its own.
  const uint32_t serverRefs = runtime.server.refs.Value();
  const uint32_t systemRefs = runtime.runtimeSystem.refs.Value();
  TestControl control;
  control.Init(entry.Get());
  // The classes are registered in the order of the table rows.
  EXPECT_EQ(runtime.server.RegisteredClasses(), (std::vector<QbGuid>{kClassA, kClassB}));
  EXPECT_EQ(runtime.server.moduleInfos.ModuleNames(), (std::vector<std::string>{"QbIoKyr.qmx"}));
  EXPECT_EQ(StaticObjectStartCount(), 1u);
  EXPECT_TRUE(RuntimeServices::HasSystemService());

  control.Shutdown();
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  EXPECT_TRUE(runtime.server.moduleInfos.ModuleNames().empty());
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  EXPECT_EQ(runtime.runtimeSystem.refs.Value(), systemRefs);
}

TEST_F(ModuleControlTest, SecondControlCountsItsStartAndLeavesTheFirstsClasses) {
  const StaticInitialiserStep start[] = {{"start", &StartStep}};
  TestControl first("QbIoKyr.qmx", start, 1);
  TestControl second("QbIoKyr.qmx", start, 1);
  first.Init(entry.Get());
  second.Init(entry.Get());
  EXPECT_EQ(StaticObjectStartCount(), 2u);
  // Both controls carry the step and both starts are counted, but the step itself runs only for
  // the first of them.
  EXPECT_EQ(g_startStepRuns, 1);

  second.Shutdown();
  // The second control gives back only its own start. Classes and static objects stay until the
  // control that registered them, here also the last one, shuts down.
  EXPECT_EQ(runtime.server.RegisteredClasses(), (std::vector<QbGuid>{kClassA, kClassB}));
  EXPECT_EQ(g_lateDestructorRuns, 0);
  first.Shutdown();
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  // Registered by the start run: runs at the last Shutdown, not at unloading.
  EXPECT_EQ(g_lateDestructorRuns, 1);
  // The registry is emptied after its destructors have run, so a later run cannot call them twice.
  EXPECT_EQ(ModuleStaticObjects().Count(), 0u);
}

// Init again on the same control object starts over instead of adding to
// what the first one set up: one Shutdown then leaves the server holding
// nothing of the module, and the start counted once is given back once.
TEST_F(ModuleControlTest, RepeatedInitIsUndoneByOneShutdown) {
  const StaticInitialiserStep start[] = {{"start", &StartStep}};
  const uint32_t serverRefs = runtime.server.refs.Value();
  TestControl control("QbIoKyr.qmx", start, 1);
  control.Init(entry.Get());
  control.Init(entry.Get());
  EXPECT_EQ(runtime.server.RegisteredClasses(), (std::vector<QbGuid>{kClassA, kClassB}));
  EXPECT_EQ(runtime.server.moduleInfos.ModuleNames(), (std::vector<std::string>{"QbIoKyr.qmx"}));
  EXPECT_EQ(StaticObjectStartCount(), 1u);
  EXPECT_EQ(RuntimeServices::AcquireCount(), 1u);
  // A start given back and taken again by the second Init would show up here as a second run of
  // the step.
  EXPECT_EQ(g_startStepRuns, 1);

  control.Shutdown();
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  EXPECT_TRUE(runtime.server.moduleInfos.ModuleNames().empty());
  EXPECT_EQ(StaticObjectStartCount(), 0u);
  EXPECT_EQ(RuntimeServices::AcquireCount(), 0u);
  EXPECT_EQ(g_lateDestructorRuns, 1);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
}

// An Init with another runtime's server takes the module's registrations
// away from the first server.
TEST_F(ModuleControlTest, InitAtAnotherServerLeavesTheFirstOneEmpty) {
  qbstandin::Runtime other;
  moduletest::EntryBlock otherEntry{&other.server};
  const uint32_t serverRefs = runtime.server.refs.Value();
  TestControl control;
  control.Init(entry.Get());
  control.Init(otherEntry.Get());
  // Checked before Shutdown, so it is the second Init itself that took the registrations back from
  // the first server.
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  EXPECT_TRUE(runtime.server.moduleInfos.ModuleNames().empty());
  EXPECT_EQ(other.server.RegisteredClasses(), (std::vector<QbGuid>{kClassA, kClassB}));
  control.Shutdown();
  EXPECT_TRUE(other.server.RegisteredClasses().empty());
  EXPECT_TRUE(other.server.moduleInfos.ModuleNames().empty());
  // The runtime services, acquired once, were had through the first server.
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
}

TEST_F(ModuleControlTest, WithoutObjectServerNothingIsSetUpAndAttachFails) {
  QbEntryBlock empty{};
  // Answers null for every id, so Init finds no object server. The lambda captures nothing and can
  // therefore be stored as a plain function pointer.
  empty.lookup = [](void*, uint32_t) -> void* { return nullptr; };
  TestControl control;
  control.Init(&empty);
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  EXPECT_EQ(StaticObjectStartCount(), 0u);
  // Starts at 0, the value a successful Attach reports, so the 2 must have been written by the
  // failing call.
  uint32_t status = 0;
  control.Attach(nullptr, &status);
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(control.starts, 0);
  EXPECT_FALSE(control.IsAttached());
  // Neither call has anything to undo here. TearDown then confirms that the shared counts were not
  // taken below zero.
  control.Detach();
  control.Shutdown();
}

// A control object whose Init found no object server has nothing to give
// back: its Shutdown must leave the services of the one that started.
TEST_F(ModuleControlTest, ShutdownOfAControlThatNeverStartedLeavesTheOthersServices) {
  const StaticInitialiserStep start[] = {{"start", &StartStep}};
  QbEntryBlock empty{};
  empty.lookup = [](void*, uint32_t) -> void* { return nullptr; };
  TestControl started("QbIoKyr.qmx", start, 1);
  TestControl idle;
  started.Init(entry.Get());
  idle.Init(&empty);
  idle.Shutdown();
  // Called a second time on purpose: each Shutdown that wrongly gave something back would lower
  // the count checked next, which belongs to the other control.
  idle.Shutdown();
  EXPECT_EQ(RuntimeServices::AcquireCount(), 1u);
  EXPECT_TRUE(RuntimeServices::HasSystemService());
  EXPECT_EQ(g_lateDestructorRuns, 0);

  started.Shutdown();
  EXPECT_EQ(RuntimeServices::AcquireCount(), 0u);
  EXPECT_EQ(g_lateDestructorRuns, 1);
}

TEST_F(ModuleControlTest, RegistryOverflowIsTracedAtStartAndStop) {
  moduletest::DebugPrintCapture prints;
  // The loop includes kCapacity itself, so it registers one destructor more than there is room
  // for, and exactly one failure is counted.
  for (uint32_t i = 0; i <= StaticObjectRegistry::kCapacity; ++i) RegisterStaticDestructor(&NoOp);
  ASSERT_EQ(ModuleStaticObjects().Failures(), 1u);
  TestControl control;
  control.Init(entry.Get());
  // The overflow happened before Init, when there was no server to trace to. The registry keeps
  // the failure count, and Init reports it later.
  EXPECT_TRUE(HasTrace(runtime, 2,
                       "Too many static objects detected on startup of class factory QbIoKyr.qmx. Max Number "
                       "of static objects exceeded by 1 item(s). This may result in a memory leak."));
  // The count is still there after the start report, so the same single item is reported again
  // with the shutdown wording.
  control.Shutdown();
  EXPECT_TRUE(
      HasTrace(runtime, 2,
               "Too many static objects detected on shutdown of class factory QbIoKyr.qmx. Max Number "
               "of static objects exceeded by 1 item(s). This may result in a memory leak."));
}

TEST_F(ModuleControlTest, RaisingStartRunIsTraced) {
  const StaticInitialiserStep start[] = {{"raises", &RaisingStartStep}};
  TestControl control("QbServolin.qmx", start, 1);
  control.Init(entry.Get());
  // The raise is caught within Init, which returns normally and leaves a trace carrying the name
  // given to the control's constructor.
  EXPECT_TRUE(
      HasTrace(runtime, 148,
               "Exception occured or QbRaise was thrown while class factory QbServolin.qmx initializes "
               "static variables. Please check your static variables and their initializing code."));
  // The start was counted although its step raised, so it has to be given back like any other.
  control.Shutdown();
}

TEST_F(ModuleControlTest, AttachStartsTheModuleAndDetachStopsIt) {
  const uint32_t realtimeRefs = runtime.realtimeSystem.refs.Value();
  runtime.realtimeSystem.SetCountingLockHooks(true);
  // Differs from 1, the answer without an attached realtime system, so the source of the flag can
  // be told from its value.
  runtime.realtimeSystem.runtimeFlag = 7;
  TestControl control;
  control.Init(entry.Get());
  EXPECT_EQ(control.QueryRuntimeFlag(), 1u);
  // Starts at 2, the value of a failed Attach, so the 0 expected next must have been written by
  // the call.
  uint32_t status = 2;
  control.Attach(nullptr, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(control.starts, 1);
  EXPECT_TRUE(HasRuntimeLockHooks());
  // While attached, the flag comes from the realtime system. After Detach the query falls back to
  // 1, as it did between Init and Attach.
  EXPECT_EQ(control.QueryRuntimeFlag(), 7u);

  control.Detach();
  EXPECT_EQ(control.stops, 1);
  EXPECT_FALSE(control.IsAttached());
  EXPECT_FALSE(HasRuntimeLockHooks());
  EXPECT_EQ(control.QueryRuntimeFlag(), 1u);
  control.Shutdown();
  // Compared only after Shutdown, when neither Attach nor Init may have left a reference on the
  // realtime system.
  EXPECT_EQ(runtime.realtimeSystem.refs.Value(), realtimeRefs);
}

TEST_F(ModuleControlTest, SystemTimeComesFromTheSystemLibraryWhileNotAttached) {
  // A fixed clock makes the expected time exact. The control has seen neither Init nor Attach, so
  // no runtime can be the source.
  QbStandInSetClock([](void*) -> uint64_t { return 0x0123456789ABCDEFull; }, nullptr, nullptr);
  TestControl control;
  EXPECT_EQ(control.GetSystemTime(), 0x0123456789ABCDEFull);
  // The clock is set for the whole process and would otherwise still answer in later tests.
  QbStandInSetClock(nullptr, nullptr, nullptr);
}

TEST_F(ModuleControlTest, MemoryGoesToTheRuntimeSystemOnceItIsHeld) {
  TestControl control;
  // Before Init there is no runtime system to allocate from, and the answer is null rather than
  // memory from some other heap.
  EXPECT_EQ(control.AllocateMemory(16), nullptr);
  control.Init(entry.Get());
  // Taken after Init, so that what Init allocates does not count and the difference is exactly
  // this one block.
  const int64_t before = moduletest::LiveBlocks();
  void* block = control.AllocateMemory(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(moduletest::LiveBlocks(), before + 1);
  control.FreeMemory(block);
  EXPECT_EQ(moduletest::LiveBlocks(), before);
  control.Shutdown();
}

TEST_F(ModuleControlTest, FirstControlPassesToTheNextOldestWhenItGoes) {
  // With std::optional the test can end each control's life at a chosen point while the other one
  // lives on.
  std::optional<TestControl> first, second;
  first.emplace();
  second.emplace();
  EXPECT_EQ(FirstModuleControl(), &*first);
  EXPECT_EQ(ModuleControlCount(), 2u);
  // Only the second control gets an Init. Memory from the forwarders below therefore proves that
  // they no longer ask the first one.
  second->Init(entry.Get());

  first.reset();
  EXPECT_EQ(FirstModuleControl(), &*second);
  // The memory forwarders now reach the second object, which holds the
  // runtime system.
  void* block = ModuleMemory::Allocate(8);
  EXPECT_NE(block, nullptr);
  ModuleMemory::Free(block);

  second->Shutdown();
  second.reset();
  EXPECT_EQ(FirstModuleControl(), nullptr);
  // With no control left the forwarder returns null, so code that runs this late must expect it.
  EXPECT_EQ(ModuleMemory::Allocate(8), nullptr);
}

TEST_F(ModuleControlTest, AnswersItsFourInterfacesAndTheVersionInterface) {
  TestControl control;
  void* factory = Ask<void>(control, IID_IClassFactory);
  ASSERT_NE(factory, nullptr);
  // The base interface and the class factory share one pointer, so the object has a single
  // identity whichever of the two is asked for.
  EXPECT_EQ(Ask<void>(control, IID_IBaseInterface), factory);
  EXPECT_NE(Ask<void>(control, IID_IClassFactoryEx), nullptr);
  EXPECT_NE(Ask<void>(control, IID_INamedClassFactory), nullptr);
  EXPECT_NE(Ask<void>(control, IID_IObjectAttach), nullptr);
  auto* version = Ask<IModuleInfoVersion>(control, IID_IModuleInfoVersion);
  ASSERT_NE(version, nullptr);
  uint32_t parts[4] = {};
  EXPECT_EQ(version->GetVersion(parts), QB_OK);
  EXPECT_EQ(std::vector<uint32_t>(parts, parts + 4), (std::vector<uint32_t>{4, 0, 98, 0}));
  // The module information interface is refused although its version part was answered above, so a
  // caller must not infer one from the other.
  for (const QbGuid& other : {IID_IComponentObject, IID_IModuleInfo, IID_IBaseInterface2}) {
    // Starts as a non-null address, so the null expected below shows that a refused query clears
    // it.
    void* out = &control;
    EXPECT_EQ(control.QueryInterface(other, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ModuleControlTest, ClassFactoryEnumeratesAndNames) {
  TestControl control;
  auto* factory = Ask<IClassFactory>(control, IID_IClassFactory);
  uint32_t index = 0;
  QbGuid clsid{};
  EXPECT_EQ(factory->EnumClassId(&index, &clsid), QB_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(clsid, kClassA);
  // The index is a cursor that each successful call moves on: 0 to 1, then 1 to 2. At the end of
  // the table the call returns QB_S_IGNORED and leaves the index at 2.
  EXPECT_EQ(factory->EnumClassId(&index, &clsid), QB_OK);
  EXPECT_EQ(factory->EnumClassId(&index, &clsid), QB_S_IGNORED);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(factory->EnumClassId(nullptr, &clsid), QB_E_POINTER);
  const char* name = nullptr;
  EXPECT_EQ(factory->GetClassName(kClassB, &name), QB_OK);
  EXPECT_STREQ(name, "QbIoKyr!B");
  IComponentObject* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(kClassA, IID_IComponentObject, reinterpret_cast<void**>(&object)), QB_OK);
  // CreateInstance handed over a reference, and releasing it is up to the caller.
  object->Release();
}

TEST_F(ModuleControlTest, ExtendedFactoryNeedsTheSystemServiceAndCreatesNothing) {
  const int64_t before = moduletest::LiveBlocks();
  void* out = nullptr;
  // Set before Init, which is when the control gets its system service. With form 0 there is none
  // to be had.
  runtime.runtimeSystem.systemServiceForm = 0;
  {
    TestControl control;
    control.Init(entry.Get());
    auto* factory = Ask<IClassFactoryEx>(control, IID_IClassFactoryEx);
    // kClassA is in the table, yet the answer is QB_DEV_NOMEMORY, so the missing service decides
    // before the class does.
    EXPECT_EQ(factory->CreateInstance(kClassA, IID_IComponentObject, &out), QB_DEV_NOMEMORY);
    control.Shutdown();
  }
  runtime.runtimeSystem.systemServiceForm = 4;
  {
    TestControl control;
    control.Init(entry.Get());
    auto* factory = Ask<IClassFactoryEx>(control, IID_IClassFactoryEx);
    // Here QB_DEV_KNOWNCLASS only says that the table has the class. No object comes with it, as
    // the null pointer and the block count below confirm.
    EXPECT_EQ(factory->CreateInstance(kClassA, IID_IComponentObject, &out), QB_DEV_KNOWNCLASS);
    EXPECT_EQ(factory->CreateInstance(kUnknownClass, IID_IComponentObject, &out), QB_DEV_UNKNOWNCLASS);
    EXPECT_EQ(out, nullptr);
    control.Shutdown();
  }
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

TEST_F(ModuleControlTest, NamedFactoryKnowsTheTableButCreatesNoNamedClass) {
  TestControl control;
  auto* named = Ask<INamedClassFactory>(control, IID_INamedClassFactory);
  void* out = nullptr;
  // This factory refuses to create even a class that its own IsKnownClass recognises on the next
  // line.
  EXPECT_EQ(named->CreateInstance(kClassA, IID_IComponentObject, &out), QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(named->IsKnownClass(kClassA), QB_DEV_KNOWNCLASS);
  EXPECT_EQ(named->IsKnownClass(kUnknownClass), QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(named->Reserved4(), QB_OK);
  uint32_t index = 0;
  QbGuid clsid{};
  // This enumeration yields nothing and leaves the index at 0, whereas EnumClassId of the class
  // factory walks the table.
  EXPECT_EQ(control.EnumerateClasses(&index, &clsid), QB_S_IGNORED);
  EXPECT_EQ(index, 0u);
  auto* attach = Ask<IObjectAttach>(control, IID_IObjectAttach);
  // Attach and Detach of this interface do nothing and say so with QB_S_IGNORED. Starting the
  // module goes through the control's own Attach, which reports a status.
  EXPECT_EQ(attach->Attach(nullptr), QB_S_IGNORED);
  EXPECT_EQ(attach->Detach(), QB_S_IGNORED);
  EXPECT_EQ(control.GetAttachSource(), nullptr);
}

// --- the holder ---------------------------------------------------------------------------

TEST_F(ModuleControlTest, HolderOfDllGetQbCtrl) {
  EXPECT_EQ(CreateModuleControl<TestControl>(nullptr), QB_E_POINTER);
  const int64_t before = moduletest::LiveBlocks();
  IModuleControl* control = nullptr;
  ASSERT_EQ(CreateModuleControl<TestControl>(&control), QB_OK);
  ASSERT_NE(control, nullptr);
  // The holder refuses even the base interface, and with QB_E_NOINTERFACE where the control itself
  // answers QB_DEV_NOIFACE. Callers have to use the pointer they were given.
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IClassFactory, IID_IComponentObject}) {
    void* out = control;
    EXPECT_EQ(control->QueryInterface(iid, &out), QB_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // The info interface stands right behind the control interface.
  auto* info = reinterpret_cast<IModuleControlInfo*>(reinterpret_cast<void**>(control) + 1);
  uint32_t version = 0;
  EXPECT_EQ(info->GetInterfaceVersion(nullptr, &version), QB_OK);
  EXPECT_EQ(version, 590083u);
  EXPECT_EQ(control->Attach(nullptr), QB_S_IGNORED);  // no Init yet
  EXPECT_EQ(control->Reserved7(), QB_OK);
  EXPECT_EQ(control->Reserved9(), QB_E_NOTIMPL);
  // Both interfaces share one count: it goes from 1 to 2 through the first, back to 1 through the
  // second, and the last Release to 0 frees the holder along with its control.
  EXPECT_EQ(control->AddRef(), 2u);
  EXPECT_EQ(info->Release(), 1u);
  EXPECT_EQ(control->Release(), 0u);
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

TEST_F(ModuleControlTest, HolderWithoutMemory) {
  // Any non-null value serves here; it is not dereferenced and only makes visible that the failing
  // call writes null.
  IModuleControl* control = reinterpret_cast<IModuleControl*>(this);
  QbStandInFailAllocationsAfter(0);
  EXPECT_EQ(CreateModuleControl<TestControl>(&control), QB_E_OUTOFMEMORY);
  // The limit is lifted before the next check, since a failing check needs memory for its message.
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(control, nullptr);
}

// --- module information -------------------------------------------------------------------

TEST(ModuleInfoTest, FileLoadedInTheProcess) {
  ModuleInfo info;
  // The name must be that of a library already loaded into the test process, because the image and
  // the path are looked up by it.
  info.SetName("libQbOsSys.so");
  EXPECT_EQ(info.IsValid(), QB_OK);
  const char* name = nullptr;
  uint64_t base = 0;
  uint32_t size = 0;
  EXPECT_EQ(info.GetModuleImage(&name, &base, &size), QB_OK);
  EXPECT_STREQ(name, "libQbOsSys.so");
  EXPECT_NE(base, 0u);
  char path[260];
  ASSERT_EQ(info.GetPath(path, sizeof path), QB_OK);
  const std::string full = path;
  EXPECT_NE(full.find("libQbOsSys.so"), std::string::npos);
  // Room for four characters and the terminating zero. The path is cut to fit and the result is
  // still QB_OK, so the caller cannot tell from it that something is missing.
  char shortPath[5];
  ASSERT_EQ(info.GetPath(shortPath, sizeof shortPath), QB_OK);
  EXPECT_EQ(std::string(shortPath), full.substr(0, 4));
  EXPECT_EQ(info.GetPath(nullptr, 10), QB_DEV_NODATAAREA);
  // No buffer and a buffer of size 0 are treated alike, since neither has room even for the
  // terminating zero.
  EXPECT_EQ(info.GetPath(path, 0), QB_DEV_NODATAAREA);
}

TEST(ModuleInfoTest, UnnamedAndNotLoaded) {
  ModuleInfo info;
  const char* name = "x";
  EXPECT_EQ(info.IsValid(), QB_DEV_NONAME);
  EXPECT_EQ(info.GetName(&name), QB_DEV_NONAME);
  info.SetName("NotLoaded.qmx");
  uint64_t base = 1;
  uint32_t size = 1;
  // The name alone is not enough: without a loaded file of that name the call fails, and base,
  // preset to 1, is reset to 0.
  EXPECT_EQ(info.GetModuleImage(&name, &base, &size), QB_DEV_NODATAAREA);
  EXPECT_EQ(base, 0u);
}

TEST(ModuleInfoTest, VersionAndFlagsInterfaces) {
  ModuleInfo info;
  info.SetVersion(ModuleVersion{{4, 0, 98, 0}});
  info.SetFlags(0x5);
  void* out = nullptr;
  ASSERT_EQ(info.QueryInterface(IID_IModuleInfoFlags, &out), QB_OK);
  bool has = false;
  EXPECT_EQ(static_cast<IModuleInfoFlags*>(out)->HasFlags(0x4, &has), QB_OK);
  EXPECT_TRUE(has);
  // 0x5 holds the bits 0x1 and 0x4. 0x4 is contained in it, but 0x6 also asks for 0x2, which is
  // not set: every bit asked for must be there, not just one.
  EXPECT_EQ(static_cast<IModuleInfoFlags*>(out)->HasFlags(0x6, &has), QB_OK);
  EXPECT_FALSE(has);
  ASSERT_EQ(info.QueryInterface(IID_IModuleInfo, &out), QB_OK);
  EXPECT_EQ(out, static_cast<IModuleInfo*>(&info));
  EXPECT_EQ(info.QueryInterface(IID_IComponentObject, &out), QB_DEV_NOIFACE);
}

// --- DllMain --------------------------------------------------------------------------------

std::vector<std::string> g_steps;
// Logs its run and registers a destructor that logs "~one", so g_steps records the order of both
// directions.
void StepOne() {
  g_steps.emplace_back("one");
  RegisterStaticDestructor([] { g_steps.emplace_back("~one"); });
}
// Logs before it raises, which proves that the step was reached. It registers no destructor, so
// nothing of it appears at unloading.
void StepRaising() {
  g_steps.emplace_back("raising");
  QbRaise(QB_EXC_OUTOFMEMORY);
}
void StepTwo() {
  g_steps.emplace_back("two");
  RegisterStaticDestructor([] { g_steps.emplace_back("~two"); });
}

TEST(ModuleEntryTest, LoadRunsTheStepsInOrderAndUnloadTheDestructorsLastFirst) {
  g_steps.clear();
  RegisterStaticDestructor(&NoOp);  // cleared by the load
  const StaticInitialiserStep steps[] = {
      {"one", &StepOne}, {"held for later", nullptr}, {"raising", &StepRaising}, {"two", &StepTwo}};
  // The step without a function is skipped, and the raising one stops neither the step after it
  // nor the load, which still returns 1.
  EXPECT_EQ(RunModuleDllMain(QB_DLL_PROCESS_ATTACH, StaticInitialiserTable{steps, 4}), 1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"one", "raising", "two"}));
  // Only the destructors of the steps "one" and "two" are counted.
  EXPECT_EQ(ModuleStaticObjects().Count(), 2u);
  EXPECT_EQ(RunModuleDllMain(QB_DLL_PROCESS_DETACH, StaticInitialiserTable{steps, 4}), 1);
  // Unloading reverses the order of registration, so an object built later, which may use an
  // earlier one, goes first.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"one", "raising", "two", "~two", "~one"}));
  EXPECT_EQ(ModuleStaticObjects().Count(), 0u);
  // 7 is neither of the two reasons used above, and it too is answered with 1.
  EXPECT_EQ(RunModuleDllMain(7, StaticInitialiserTable{steps, 4}), 1);
}

}  // namespace
