// The factory operations over a class table, the creators of ordinary and
// singleton classes: nothing left behind by a failed creation, a singleton
// refused only while its object lives.
#include <gtest/gtest.h>

#include "ModuleTestSupport.h"
#include "framework/module/ClassTable.h"
#include "framework/module/ModuleControl.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;

// Runs the factory operations on a table of three classes: an ordinary one, a singleton and one
// whose constructor raises. Each call goes through Request to RunClassFactoryRequest, and Create
// wraps the create operation for tests that want the object itself. The singleton tests share the
// slot g_single, so each must release its instance before it ends, or the next creation would be
// refused. Tests for leftovers compare the number of live blocks before and after.
constexpr QbGuid kPlainClass = QbMakeGuid("{0A1B2C3D-0000-4000-8000-000000000001}");
constexpr QbGuid kSingleClass = QbMakeGuid("{0A1B2C3D-0000-4000-8000-000000000002}");
constexpr QbGuid kRaisingClass = QbMakeGuid("{0A1B2C3D-0000-4000-8000-000000000003}");
constexpr QbGuid kUnknownClass = QbMakeGuid("{0A1B2C3D-0000-4000-8000-0000000000FF}");
constexpr QbResult kRefusal = QB_DEV_SECONDINSTANCE;

class Plain final : public ObjectBase {
 public:
  Plain() : ObjectBase(kPlainClass) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// constinit makes the compiler insist on constant initialization, so the slot is ready before any
// code runs.
constinit ModuleSingleton g_single;
// Runs in the instance's destructor before it leaves the slot.
void (*g_whileSingleIsDestroyed)() = nullptr;
class Single final : public ObjectBase {
 public:
  Single() : ObjectBase(kSingleClass) {}
  ~Single() {
    // Called ahead of Clear, so the hook sees a slot that still names an instance already on its
    // way out.
    if (g_whileSingleIsDestroyed) g_whileSingleIsDestroyed();
    // The instance empties the slot itself. Without this, the class would stay refused after its
    // object is gone.
    g_single.Clear(this);
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

class Raising final : public ObjectBase {
 public:
  // Raises after the base class is built, so the creator is left with memory and a partly built
  // object to clean up.
  Raising() : ObjectBase(kRaisingClass) { QbRaise(QB_EXC_OUTOFMEMORY); }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// A table row's creator takes only the interface id and the output pointer, so the slot and the
// refusal code are bound here.
QbResult CreateSingle(const QbGuid& iid, void** out) {
  return CreateSingleton<Single>(g_single, kRefusal, iid, out);
}

constexpr ClassTableRow kRows[] = {
    {kPlainClass, "Test!Plain", &CreateComponent<Plain>},
    {kSingleClass, "Test!Single", &CreateSingle},
    {kRaisingClass, "Test!Raising", &CreateComponent<Raising>},
};
// The count is written by hand and must follow the number of rows in kRows.
constexpr ClassTable kTable{kRows, 3};

// Passes every pointer on as it is, so a test can leave out any of them.
QbResult Request(uint32_t op, uint32_t index, QbGuid* clsid, const QbGuid* iid, void** out,
                 const char** name) {
  return RunClassFactoryRequest(kTable, op, index, clsid, iid, out, name);
}

// Returns null on failure, because out starts as null. The cast fits only when iid is
// IID_IComponentObject; the tests that pass another interface expect a refusal and no object.
IComponentObject* Create(const QbGuid& clsid, QbResult* result = nullptr,
                         const QbGuid& iid = IID_IComponentObject) {
  QbGuid id = clsid;
  void* out = nullptr;
  QbResult r = Request(kFactoryCreate, 0, &id, &iid, &out, nullptr);
  if (result) *result = r;
  return static_cast<IComponentObject*>(out);
}

TEST(ClassTableTest, EnumerationGivesTheRowsThenOne) {
  QbGuid clsid{};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Request(kFactoryEnumerate, i, &clsid, nullptr, nullptr, nullptr), QB_OK);
    EXPECT_EQ(clsid, kRows[i].classId);
  }
  // Holds a known value, so the check after the call shows that an index past the last row leaves
  // the caller's id alone.
  QbGuid untouched = kUnknownClass;
  EXPECT_EQ(Request(kFactoryEnumerate, 3, &untouched, nullptr, nullptr, nullptr), QB_S_IGNORED);
  EXPECT_EQ(untouched, kUnknownClass);
}

TEST(ClassTableTest, NamesKnownClassesAndRefusesTheRest) {
  QbGuid id = kSingleClass;
  const char* name = nullptr;
  ASSERT_EQ(Request(kFactoryClassName, 0, &id, nullptr, nullptr, &name), QB_OK);
  EXPECT_STREQ(name, "Test!Single");
  // A known class is answered with its own code, not with QB_OK, so callers must compare against
  // QB_DEV_KNOWNCLASS.
  EXPECT_EQ(Request(kFactoryIsKnown, 0, &id, nullptr, nullptr, nullptr), QB_DEV_KNOWNCLASS);

  QbGuid unknown = kUnknownClass;
  void* out = nullptr;
  EXPECT_EQ(Request(kFactoryClassName, 0, &unknown, nullptr, nullptr, &name), QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(Request(kFactoryIsKnown, 0, &unknown, nullptr, nullptr, nullptr), QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(Request(kFactoryCreate, 0, &unknown, &IID_IComponentObject, &out, nullptr), QB_DEV_UNKNOWNCLASS);
  // The id is a known one here: an operation that does not exist gets the same answer as an
  // unknown class.
  EXPECT_EQ(Request(4, 0, &id, nullptr, nullptr, nullptr), QB_DEV_UNKNOWNCLASS);
}

TEST(ClassTableTest, MissingPointersAreRefused) {
  QbGuid id = kPlainClass;
  void* out = nullptr;
  const char* name = nullptr;
  // A missing class id is refused before the operation is looked at: even 7 gives QB_E_POINTER,
  // while an unknown operation with an id gives QB_DEV_UNKNOWNCLASS.
  for (uint32_t op : {0u, 1u, 2u, 3u, 7u})
    EXPECT_EQ(Request(op, 0, nullptr, &IID_IComponentObject, &out, &name), QB_E_POINTER) << op;
  EXPECT_EQ(Request(kFactoryCreate, 0, &id, nullptr, &out, nullptr), QB_E_POINTER);
  EXPECT_EQ(Request(kFactoryCreate, 0, &id, &IID_IComponentObject, nullptr, nullptr), QB_E_POINTER);
  EXPECT_EQ(Request(kFactoryClassName, 0, &id, nullptr, nullptr, nullptr), QB_E_POINTER);
}

TEST(ClassTableTest, CreatedObjectComesFromTheRuntimeAllocator) {
  const int64_t before = moduletest::LiveBlocks();
  QbMemStats statsBefore{};
  QbStandInGetMemStats(&statsBefore);
  qbstandin::AllocationScope scope;
  IComponentObject* object = Create(kPlainClass);
  ASSERT_NE(object, nullptr);
  QbGuid clsid{};
  object->GetClassId(&clsid);
  EXPECT_EQ(clsid, kPlainClass);
  // Zero shows that creation handed over exactly one reference.
  EXPECT_EQ(object->Release(), 0u);
  QbMemStats statsAfter{};
  QbStandInGetMemStats(&statsAfter);
  // Each allocation seen in the scope must also appear in the runtime's own statistics. An object
  // made with the ordinary heap would raise only the first number.
  EXPECT_EQ(scope.Count(), statsAfter.allocations - statsBefore.allocations);
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

TEST(ClassTableTest, FailedCreationsLeaveNothing) {
  const int64_t before = moduletest::LiveBlocks();
  QbResult r = QB_OK;
  EXPECT_EQ(Create(kPlainClass, &r, IID_IAdiImage), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  EXPECT_EQ(Create(kRaisingClass, &r), nullptr);
  // The exception raised in the constructor must arrive as a result code and not leave the
  // factory.
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  // Makes the very next allocation fail; -1 ends this as soon as the creation has returned, so
  // that later allocations work again.
  QbStandInFailAllocationsAfter(0);
  EXPECT_EQ(Create(kPlainClass, &r), nullptr);
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(r, QB_DEV_NOMEMORY);
  EXPECT_EQ(moduletest::LiveBlocks(), before);
}

TEST(ClassTableTest, SingletonIsRefusedOnlyWhileItsObjectLives) {
  QbResult r = QB_OK;
  IComponentObject* first = Create(kSingleClass, &r);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_single.Get(), first);
  EXPECT_EQ(Create(kSingleClass, &r), nullptr);
  EXPECT_EQ(r, kRefusal);

  // The last Release runs the destructor, which clears the slot, so the class can be created again
  // at once.
  first->Release();
  EXPECT_FALSE(g_single.IsSet());
  IComponentObject* again = Create(kSingleClass, &r);
  ASSERT_NE(again, nullptr);
  again->Release();
}

// The reader takes a reference: the instance stays while it is held, also
// when every other holder has let go.
TEST(ClassTableTest, SingletonReaderTakesAReference) {
  // An empty slot gives an empty reference, which reads as false.
  EXPECT_FALSE(g_single.Acquire());
  IComponentObject* first = Create(kSingleClass);
  ASSERT_NE(first, nullptr);
  {
    ComponentObjectRef held = g_single.Acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(held.Get(), first);
    // Two references existed, the creator's and held's, so one is left and the instance lives on
    // through held alone.
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_TRUE(g_single.IsSet());
    uint32_t state = 0;
    EXPECT_EQ(held->GetObjState(&state), QB_OK);
  }
  // held went out of scope with the block above; its release was the last one and emptied the
  // slot.
  EXPECT_FALSE(g_single.IsSet());
  EXPECT_FALSE(g_single.Acquire());
}

// Once the last Release has begun to destroy the instance, a reader gets
// nothing, though the slot still names the instance.
TEST(ClassTableTest, SingletonBeingDestroyedCannotBeTaken) {
  // Static, because a lambda that becomes a plain function pointer cannot capture. Both start as
  // the opposite of what is expected, so a hook that never ran would fail the test.
  static bool named = false;
  static bool taken = true;
  g_whileSingleIsDestroyed = [] {
    named = g_single.IsSet();
    taken = static_cast<bool>(g_single.Acquire());
  };
  IComponentObject* object = Create(kSingleClass);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Release(), 0u);
  // Removed before the checks, so that singletons destroyed by later tests do not run the hook.
  g_whileSingleIsDestroyed = nullptr;
  EXPECT_TRUE(named);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(g_single.IsSet());
}

TEST(ClassTableTest, SingletonThatRefusesTheInterfaceStaysCreatable) {
  const int64_t before = moduletest::LiveBlocks();
  QbResult r = QB_OK;
  EXPECT_EQ(Create(kSingleClass, &r, IID_IAdiImage), nullptr);
  EXPECT_EQ(r, QB_DEV_NOIFACE);
  // A slot left set after the refused interface would make every later creation answer kRefusal,
  // though no object exists.
  EXPECT_FALSE(g_single.IsSet());
  EXPECT_EQ(moduletest::LiveBlocks(), before);
  IComponentObject* object = Create(kSingleClass, &r);
  ASSERT_NE(object, nullptr);
  object->Release();
}

}  // namespace
