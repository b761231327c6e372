// Identity, interfaces and lifetime of component objects; slot order of the
// bases; the lite base; ObjectTracer and ComponentObjectRef.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/VtableSlot.h"
#include "FixtureObject.h"
#include "framework/object/ComponentObjectRef.h"
#include "framework/object/ObjectBaseLite.h"
#include "framework/object/ObjectTracer.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbOsSysControl.h"
#include "server/ObjectServer.h"

namespace objtest {
namespace {

int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// --- names --------------------------------------------------------------------------

struct NameCase {
  uint32_t size;
  const char* expected;  // what the buffer holds, the rest up to size is NUL
};

// "Fixture" is seven characters and needs 8 bytes with its NUL. Size 4 keeps "Fix" and a NUL, size
// 1 holds only the NUL, and size 12 has NUL in bytes 7 to 11.
TEST(ObjectNameTest, CopyFillsAndTerminates) {
  FixturePtr object = MakeFixture();  // "Fixture"
  for (const NameCase& c : {NameCase{1, ""}, NameCase{4, "Fix"}, NameCase{8, "Fixture"}, NameCase{12, "Fixture"}}) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(object->GetObjectName(buffer, c.size), QB_OK);
    EXPECT_STREQ(buffer, c.expected) << c.size;
    for (uint32_t i = std::strlen(c.expected); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0') << c.size << " " << i;
    EXPECT_EQ(buffer[c.size], 'x') << c.size;
  }
  // With size 0 there is no room even for the NUL, so the call succeeds and writes nothing.
  char untouched = 'x';
  EXPECT_EQ(object->GetObjectName(&untouched, 0), QB_OK);
  EXPECT_EQ(untouched, 'x');
  // A null buffer is accepted with QB_OK, unlike in the id getters, which answer QB_E_POINTER.
  EXPECT_EQ(object->GetObjectName(nullptr, 8), QB_OK);
}

TEST(ObjectNameTest, FailedAllocationLeavesNoName) {
  FixturePtr object = MakeFixture();
  // No allocation succeeds until -1 lifts the limit. The result waits in r so that nothing else
  // runs in between.
  QbStandInFailAllocationsAfter(0);
  QbResult r = object->SetObjectName("Another");
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(r, QB_E_OUTOFMEMORY);
  // The old name is lost as well: the pointer is null here, whereas an object that was never named
  // gives an empty string.
  EXPECT_EQ(object->GetNamePointer(), nullptr);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(object->GetObjectName(buffer, 4), QB_OK);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  EXPECT_EQ(object->SetObjectName("Back"), QB_OK);
  EXPECT_STREQ(object->GetNamePointer(), "Back");
}

TEST(ObjectNameTest, FreshObjectIsEmptyAndOwnNameMayBePassed) {
  // NewComponentObject hands out an object with no references, so this one is ended by calling
  // Destroy directly instead of Release.
  FixtureObject* fresh = NewComponentObject<FixtureObject>();
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(fresh->GetNamePointer(), "");
  fresh->Destroy(kDestroyFreesMemory);

  FixturePtr object = MakeFixture();
  // The argument points into the object's own name, so the text must be read before its storage is
  // replaced.
  EXPECT_EQ(object->SetObjectName(object->GetNamePointer()), QB_OK);
  EXPECT_STREQ(object->GetNamePointer(), "Fixture");
  EXPECT_EQ(object->SetObjectName(nullptr), QB_OK);
  EXPECT_STREQ(object->GetNamePointer(), "");
}

TEST(ObjectIdentityTest, IdsAndState) {
  FixturePtr object = MakeFixture(0x0A000007u);
  uint32_t value = 0;
  EXPECT_EQ(object->GetObjectId(&value), QB_OK);
  EXPECT_EQ(value, 0x0A000007u);
  EXPECT_EQ(object->SetParentId(0x0A000003u), QB_OK);
  EXPECT_EQ(object->GetParentId(&value), QB_OK);
  EXPECT_EQ(value, 0x0A000003u);
  EXPECT_EQ(object->GetObjState(&value), QB_OK);
  EXPECT_EQ(value, QB_STATE_INIT);
  QbGuid id{};
  EXPECT_EQ(object->GetClassId(&id), QB_OK);
  EXPECT_EQ(id, kFixtureClass);
  EXPECT_EQ(object->GetObjectId(nullptr), QB_E_POINTER);
  EXPECT_EQ(object->GetClassId(nullptr), QB_E_POINTER);
}

// --- interfaces and lifetime ------------------------------------------------------------

TEST(ObjectInterfaceTest, QueryInterfaceAnswersItsIds) {
  FixturePtr object = MakeFixture();
  struct Case {
    QbGuid iid;
    void* expected;
  };
  // Each expected address is cast to its own interface type before it becomes void*, because the
  // two adapters are members of the object and have addresses other than its own.
  for (const Case& c : {Case{IID_IBaseInterface, static_cast<IComponentObject*>(object.get())},
                        Case{IID_IBaseInterface2, static_cast<IComponentObject*>(object.get())},
                        Case{IID_IComponentObject, static_cast<IComponentObject*>(object.get())},
                        Case{IID_IAdiImage, static_cast<IAdiImage*>(&object->adiImage)},
                        Case{IID_IParameterPointer, static_cast<IParameterPointer*>(&object->parameterPointer)}}) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(c.iid, &out), QB_OK) << c.iid.data1;
    EXPECT_EQ(out, c.expected) << c.iid.data1;
    EXPECT_EQ(object->RefCount(), 2u);
    // The release through the returned pointer must reach the object itself; it brings the count
    // back to 1 for the next case.
    static_cast<IBaseInterface*>(out)->Release();
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IObjectServer, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IComponentObject, nullptr), QB_E_POINTER);
  EXPECT_EQ(object->RefCount(), 1u);
}

TEST(ObjectLifetimeTest, LastReleaseDestroysAndFrees) {
  int64_t before = LiveBlocks();
  FixtureObject* object = NewComponentObject<FixtureObject>();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->RefCount(), 0u);
  EXPECT_EQ(object->SetObjectName("Named"), QB_OK);
  EXPECT_GT(LiveBlocks(), before);
  EXPECT_EQ(object->AddRef(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  // This release takes the count to 0 and destroys the object, so it must not be touched
  // afterwards.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), before);  // object, areas and name are back
}

TEST(ObjectLifetimeTest, DestroyedObjectReleasesItsServer) {
  // Declared before the object so that it is destroyed after it, and is still there when the
  // object lets go of its reference.
  qbstandin::ObjectServer server;
  FixturePtr object = MakeFixture(0);
  ASSERT_EQ(object->SetObjState(QB_STATE_PREOP, &server, nullptr), QB_OK);
  EXPECT_EQ(server.refs.Value(), 1u);
  // The object goes away while still in PREOP. Its destruction, not a return to INIT, gives up the
  // server reference.
  object.reset();
  EXPECT_EQ(server.refs.Value(), 0u);
}

// The constructor ends in an exception, after the memory for the object has been obtained.
struct Raising {
  Raising() { QbRaise(QB_EXC_OUTOFMEMORY); }
};

// Without memory the result is a null pointer, while an exception from the constructor reaches the
// caller. The memory taken before the throw must be returned, which the final block count checks.
TEST(ObjectLifetimeTest, NewComponentObjectFailures) {
  int64_t before = LiveBlocks();
  QbStandInFailAllocationsAfter(0);
  FixtureObject* none = NewComponentObject<FixtureObject>();
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(none, nullptr);
  EXPECT_THROW(NewComponentObject<Raising>(), RuntimeException);
  EXPECT_EQ(LiveBlocks(), before);
}

// --- slot order -------------------------------------------------------------------------

// Slot in the object's primary table; -1 where the operation is not virtual
// or lives in another table, so a comparison with a slot fails.
template <typename F>
long SlotOf(F memberFunction) {
  const size_t slot = testslots::SlotOf(memberFunction);
  if (slot == SIZE_MAX || testslots::AdjustmentOf(memberFunction) != 0) return -1;
  return static_cast<long>(slot);
}

// Pins the table layout by number. Adding, removing or moving a virtual function shifts those
// after it, and callers that use the old numbers would reach the wrong one.
TEST(SlotOrderTest, ObjectBase) {
  using B = ObjectBase;
  EXPECT_EQ(SlotOf(&B::AddRef), 0);
  EXPECT_EQ(SlotOf(&B::Release), 2);
  EXPECT_EQ(SlotOf(&B::SetObjState), 8);
  EXPECT_EQ(SlotOf(&B::Destroy), 14);
  EXPECT_EQ(SlotOf(static_cast<QbGuid (B::*)() const>(&B::ClassId)), 15);
  EXPECT_EQ(SlotOf(static_cast<QbGuid (B::*)()>(&B::ClassId)), 16);
  EXPECT_EQ(SlotOf(static_cast<uint32_t (B::*)() const>(&B::ObjectId)), 17);
  EXPECT_EQ(SlotOf(static_cast<uint32_t (B::*)()>(&B::ObjectId)), 18);
  EXPECT_EQ(SlotOf(static_cast<const char* (B::*)() const>(&B::GetNamePointer)), 19);
  EXPECT_EQ(SlotOf(static_cast<const char* (B::*)()>(&B::GetNamePointer)), 20);
  EXPECT_EQ(SlotOf(&B::TryLockOp), 21);
  EXPECT_EQ(SlotOf(&B::UnlockOp), 22);
  EXPECT_EQ(SlotOf(&B::LockOp), 23);
  EXPECT_EQ(SlotOf(&B::OnLeaveOpLocked), 24);
  EXPECT_EQ(SlotOf(&B::SetObjStateIP), 25);
  EXPECT_EQ(SlotOf(&B::SetObjStatePS), 26);
  EXPECT_EQ(SlotOf(&B::SetObjStateSO), 27);
  EXPECT_EQ(SlotOf(&B::SetObjStateOS), 28);
  EXPECT_EQ(SlotOf(&B::SetObjStateSP), 29);
  EXPECT_EQ(SlotOf(&B::SetObjStatePI), 30);
  EXPECT_EQ(SlotOf(&DataAreaObjectBase::GetObjParaPtr), 31);
  EXPECT_EQ(SlotOf(&DataAreaObjectBase::GetDataAreaPointer), 32);
}

using FileLite = ObjectBaseLite<LiteOrder::ClassIdFirst>;
using ProviderLite = ObjectBaseLite<LiteOrder::ClassIdLast>;

// The orders differ in where ClassId sits. First, it takes slot 15 and pushes ObjectId to 16 and
// SetObjStatePI to 27; last, those two move up to 15 and 26 and ClassId follows at 27.
TEST(SlotOrderTest, BothLiteOrders) {
  EXPECT_EQ(SlotOf(&FileLite::Destroy), 14);
  EXPECT_EQ(SlotOf(&FileLite::ClassId), 15);
  EXPECT_EQ(SlotOf(&FileLite::ObjectId), 16);
  EXPECT_EQ(SlotOf(&FileLite::GetNamePointer), 17);
  EXPECT_EQ(SlotOf(&FileLite::OnLeaveOpLocked), 18);
  EXPECT_EQ(SlotOf(&FileLite::TryLockOp), 19);
  EXPECT_EQ(SlotOf(&FileLite::LockOp), 21);
  EXPECT_EQ(SlotOf(&FileLite::SetObjStateIP), 22);
  EXPECT_EQ(SlotOf(&FileLite::SetObjStatePI), 27);

  EXPECT_EQ(SlotOf(&ProviderLite::ObjectId), 15);
  EXPECT_EQ(SlotOf(&ProviderLite::GetNamePointer), 16);
  EXPECT_EQ(SlotOf(&ProviderLite::OnLeaveOpLocked), 17);
  EXPECT_EQ(SlotOf(&ProviderLite::TryLockOp), 18);
  EXPECT_EQ(SlotOf(&ProviderLite::UnlockOp), 19);
  EXPECT_EQ(SlotOf(&ProviderLite::LockOp), 20);
  EXPECT_EQ(SlotOf(&ProviderLite::SetObjStateIP), 21);
  EXPECT_EQ(SlotOf(&ProviderLite::SetObjStatePI), 26);
  EXPECT_EQ(SlotOf(&ProviderLite::ClassId), 27);
}

// --- the lite base ------------------------------------------------------------------------

constexpr QbGuid kLiteClass = QbMakeGuid("{0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E}");

template <LiteOrder Order>
class LiteObject final : public ObjectBaseLite<Order> {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }  // held in place by the test
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    return QB_DEV_NOIFACE;
  }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  QbGuid ClassId() const override { return kLiteClass; }
  // Counts how often the object really leaves OP, which may be later than the SetObjState call
  // that asked for it.
  QbResult SetObjStateOS() override {
    ++leaves;
    return QB_OK;
  }
  // Makes the base's state readable from the test. The qualified name is needed, since a plain
  // State() would call this function again without end.
  uint32_t State() const { return ComponentObjectCore::State(); }

  uint32_t refs = 0;
  int leaves = 0;
};

template <typename T>
class LiteTest : public ::testing::Test {};
using LiteTypes = ::testing::Types<LiteObject<LiteOrder::ClassIdFirst>, LiteObject<LiteOrder::ClassIdLast>>;
TYPED_TEST_SUITE(LiteTest, LiteTypes);

TYPED_TEST(LiteTest, SameStateMachineAndRegistration) {
  qbstandin::ObjectServer server;
  TypeParam object;
  object.AddRef();
  // The id is set first, because the state change below registers the object under it.
  object.SetObjectId(0x0A000011u);
  ASSERT_EQ(object.SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_TRUE(server.IsRegistered(0x0A000011u));
  EXPECT_EQ(object.SetObjState(QB_STATE_OP, &server, nullptr), QB_OK);
  EXPECT_EQ(object.TryLockOp(), QB_OK);
  // The request succeeds, but the TryLockOp hold is still out, so the leave handler does not run
  // until UnlockOp drops it.
  EXPECT_EQ(object.SetObjState(QB_STATE_SAFEOP, &server, nullptr), QB_OK);
  EXPECT_EQ(object.leaves, 0);
  EXPECT_EQ(object.UnlockOp(), QB_OK);
  EXPECT_EQ(object.leaves, 1);
  EXPECT_EQ(object.SetObjState(QB_STATE_INIT, &server, nullptr), QB_OK);
  EXPECT_FALSE(server.IsRegistered(0x0A000011u));
  EXPECT_EQ(object.State(), QB_STATE_INIT);
  // Only the test's own reference remains, so whatever registration took has been given back.
  EXPECT_EQ(object.refs, 1u);
}

TYPED_TEST(LiteTest, ClassWithoutParameters) {
  TypeParam object;
  QbGuid id{};
  EXPECT_EQ(object.GetClassId(&id), QB_OK);
  EXPECT_EQ(id, kLiteClass);
  uint32_t data = 0;
  uint32_t size = 16;
  void* buffer = &data;
  // Even the version parameter is unknown to the lite base, while ObjectBase answers it.
  EXPECT_EQ(object.GetObjPara(kPidVersion, size, buffer, 0), QB_DEV_UNKNOWNPARA);
  // The selector is examined before the id: the same unknown id gives a different error once the
  // selector is 1.
  EXPECT_EQ(object.GetObjPara(kPidVersion, size, buffer, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(object.SetObjPara(0x123u, 4, &data, 0), QB_DEV_UNKNOWNPARA);
  // 0x8123 is 0x123 with bit 0x8000 added. That bit turns a write to an unknown id from an error
  // into QB_S_IGNORED.
  EXPECT_EQ(object.SetObjPara(0x8123u, 4, &data, 0), QB_S_IGNORED);
  EXPECT_EQ(object.SetObjPara(0x8123u, 4, &data, 1), QB_DEV_SELECTOR);
}

// --- ObjectTracer -----------------------------------------------------------------------

TEST(ObjectTracerTest, LevelAndCode) {
  qbstandin::ObjectServer server;
  IObjectServer* held = nullptr;
  int32_t configured = 2;
  // The tracer reads both variables at each call, so later changes to them take effect without a
  // new tracer.
  ObjectTracer tracer(configured, held);
  tracer.Trace(1, "no server %d", 1);
  EXPECT_EQ(server.traces.Size(), 0u);

  held = &server;  // the tracer follows the object's field
  struct Case {
    int32_t configured;
    uint32_t level;
    bool traced;
    uint32_t code;
  };
  // A line passes when its level is at most the configured one. Levels 1, 2 and 3 become codes
  // 132, 130 and 129; levels 0 and 4 become 128. The last two cases guard the mixed-sign
  // comparison: -1 must not turn into a huge unsigned limit, nor 0x80000000 into a negative level.
  for (const Case& c : {Case{2, 1, true, 132}, Case{2, 2, true, 130}, Case{2, 3, false, 0}, Case{3, 3, true, 129},
                        Case{9, 4, true, 128}, Case{9, 0, true, 128}, Case{-1, 0, false, 0},
                        Case{0x7FFFFFFF, 0x80000000u, false, 0}}) {
    server.traces.Clear();
    configured = c.configured;
    tracer.Trace(c.level, "line %d of %s", 7, "x");
    auto traces = server.traces.Snapshot();
    ASSERT_EQ(traces.size(), c.traced ? 1u : 0u) << c.configured << " " << c.level;
    if (c.traced) {
      EXPECT_EQ(traces[0].level, c.code);
      EXPECT_EQ(traces[0].text, "line 7 of x");
    }
  }
}

// --- ComponentObjectRef ---------------------------------------------------------------------

TEST(ComponentObjectRefTest, MadeFromAnyInterface) {
  FixturePtr object = MakeFixture();
  {
    // An adapter is passed, yet the ref ends up with the object's primary interface and one
    // reference of its own.
    ComponentObjectRef ref(&object->adiImage);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.Get(), static_cast<IComponentObject*>(object.get()));
    EXPECT_EQ(object->RefCount(), 2u);
    // A move hands over the reference: the source becomes empty and the count stays at 2.
    ComponentObjectRef moved(std::move(ref));
    EXPECT_FALSE(ref);
    EXPECT_EQ(object->RefCount(), 2u);
    moved.Reset();
    EXPECT_FALSE(moved);
    EXPECT_EQ(object->RefCount(), 1u);
    // This ref is still held when the block closes, so its destructor must bring the count back to
    // 1.
    ComponentObjectRef again(&object->parameterPointer);
    EXPECT_EQ(object->RefCount(), 2u);
  }
  EXPECT_EQ(object->RefCount(), 1u);

  EXPECT_FALSE(ComponentObjectRef(nullptr));
  qbstandin::ObjectServer server;  // answers no IComponentObject
  EXPECT_FALSE(ComponentObjectRef(&server));
  EXPECT_EQ(server.refs.Value(), 0u);
}

}  // namespace
}  // namespace objtest
