// Parent binding against parents of the right class, another class and
// another version; the version check; child creation.
#include <gtest/gtest.h>

#include "MessageTestObjects.h"
#include "framework/binding/ParentBinding.h"
#include "server/ObjectServer.h"

namespace msgtest {
namespace {

// Follows a child object from version check to binding to creation. CheckVersionCompatibility is
// tested alone first; BindParent then finds a parent by id in an object server, checks its class
// and version and runs a registration callback, and each BindCase row makes it succeed or stop at
// one of these steps. Reference counts are compared afterwards, since a binding that fails must
// give back whatever it took. CreateChildObject is tested last, against a server that has a
// factory registered for the class.
constexpr uint32_t kParentId = 0x0A000010u;
// Differs only in the last part from the version that MakeNamedObject gives by default, which the
// check reports as 4.0.98.0. A difference there is enough to refuse the parent.
constexpr ObjectVersion kNewerVersion{4, 0, 98, 1};

// The two strings serve different failures: the second field is the message argument when the
// lookup fails, the third when the parent refuses the registration.
const ExpectedParent kExpected{IID_ITestRegistrar, "parent - KyrProcessingUnit is expected", "KyrProcessingUnit"};

TEST(VersionCheck, SameVersionPasses) {
  CapturingLogger logger;
  NamedObjectPtr parent = MakeNamedObject("P");
  NamedObjectPtr child = MakeNamedObject("C");
  EXPECT_EQ(CheckVersionCompatibility(child.get(), parent.get(), &logger), QB_OK);
  EXPECT_TRUE(logger.captured.empty());
  // Both counts are back at the test's own reference, so the check keeps none.
  EXPECT_EQ(parent->RefCount(), 1u);
  EXPECT_EQ(child->RefCount(), 1u);
}

TEST(VersionCheck, ADifferenceIsReportedParentFirst) {
  CapturingLogger logger;
  NamedObjectPtr parent = MakeNamedObject("P", kNewerVersion);
  NamedObjectPtr child = MakeNamedObject("C");
  EXPECT_EQ(CheckVersionCompatibility(child.get(), parent.get(), &logger), QB_DEV_VERSION);
  ASSERT_EQ(logger.captured.size(), 1u);
  const Captured& c = logger.captured[0];
  EXPECT_EQ(c.id, 9074u);
  EXPECT_EQ(c.kind, MessageKind::Error);
  // The order is part of the message: parent name and version, then child name and version.
  EXPECT_EQ(c.arguments, (std::vector<std::string>{"P", "4.0.98.1", "C", "4.0.98.0"}));
  EXPECT_EQ(parent->RefCount(), 1u);
  EXPECT_EQ(child->RefCount(), 1u);
}

// An object whose parameter read fails for every id.
class VersionlessObject final : public ObjectBase {
 public:
  VersionlessObject() : ObjectBase(kNamedObjectClass) {}
  // Does nothing, because the object lives on the test's stack and must not be freed by a last
  // Release.
  void Destroy(uint32_t) override {}
  QbResult GetObjPara(uint32_t, uint32_t&, void*&, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
};

TEST(VersionCheck, AFailingReadIsAnsweredAsItCame) {
  CapturingLogger logger;
  VersionlessObject parent;
  // Gives the test a reference of its own, so that one taken and given back inside the check does
  // not bring the count to zero.
  parent.AddRef();
  NamedObjectPtr child = MakeNamedObject("C");
  // The code of the failed read comes back unchanged, not turned into QB_DEV_VERSION, and no
  // version message is made.
  EXPECT_EQ(CheckVersionCompatibility(child.get(), &parent, &logger), QB_DEV_UNKNOWNPARA);
  EXPECT_TRUE(logger.captured.empty());
}

// registrationResult is what the parent answers to RegisterChild, result is what BindParent must
// return. messageArgument is read only when messageId is not 0, so it may be null otherwise.
struct BindCase {
  const char* name;
  bool parentExists;
  bool parentIsRegistrar;
  ObjectVersion parentVersion;
  QbResult registrationResult;
  QbResult result;
  uint32_t messageId;           // 0: no message
  const char* messageArgument;  // the first argument of the message
  bool bound;
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class ParentBinding : public ::testing::TestWithParam<BindCase> {};

TEST_P(ParentBinding, LooksUpChecksAndRegisters) {
  const BindCase& c = GetParam();
  qbstandin::ObjectServer server;
  // The parent is made in every row, even when the server does not know it, so that its count and
  // its list of children can be checked after a failure too.
  NamedObjectPtr parent = MakeNamedObject("PU", c.parentVersion, c.parentIsRegistrar);
  parent->registrationResult = c.registrationResult;
  if (c.parentExists) {
    ASSERT_EQ(server.AddObject(kParentId, parent.get()), QB_OK);
  }
  NamedObjectPtr child = MakeNamedObject("Track1");
  CapturingLogger logger;
  InterfaceEntry<ITestRegistrar> held;

  // The callback is the last step: it runs only on a parent that has passed the class and version
  // checks, and its result decides whether the binding is kept.
  const QbResult r = BindParent(held, kExpected, &server, kParentId, child.get(), &logger,
                                [&](ITestRegistrar* p) { return p->RegisterChild(child.get()); });

  EXPECT_EQ(r, c.result);
  EXPECT_EQ(held.Interface() != nullptr, c.bound);
  EXPECT_EQ(parent->registered.size(), c.bound ? 1u : 0u);
  if (c.messageId == 0) {
    EXPECT_TRUE(logger.captured.empty());
  } else {
    ASSERT_EQ(logger.captured.size(), 1u);
    EXPECT_EQ(logger.captured[0].id, c.messageId);
    EXPECT_EQ(logger.captured[0].arguments.at(0), c.messageArgument);
  }
  // Held: the server's reference, the test's and the binding's.
  const uint32_t serverRefs = c.parentExists ? 1 : 0;
  // A bound parent counts 1 + 1 + 1 = 3, one that is known to the server but refused counts 2, and
  // one the server never had counts 1. A higher number would mean that a failed binding kept its
  // reference.
  EXPECT_EQ(parent->RefCount(), 1u + serverRefs + (c.bound ? 1u : 0u));
  held.Reset();
  if (c.parentExists) server.RemoveObject(kParentId);
}

// Each failing row stops at a different step. AnotherClass also has a differing version, so its
// QB_DEV_NOIFACE shows that the class is judged first. RegistrationRefused passes QB_DEV_BUSY
// through as it came and still leaves the entry empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParentBinding,
    ::testing::Values(
        BindCase{"RightClassSameVersion", true, true, kModuleVersion, QB_OK, QB_OK, 0, nullptr, true},
        BindCase{"AnotherClass", true, false, kNewerVersion, QB_OK, QB_DEV_NOIFACE, 9029,
                 "parent - KyrProcessingUnit is expected", false},  // no version check either
        BindCase{"NoSuchObject", false, true, kModuleVersion, QB_OK, QB_DEV_INVALIDOID, 9029,
                 "parent - KyrProcessingUnit is expected", false},
        BindCase{"AnotherVersion", true, true, kNewerVersion, QB_OK, QB_DEV_VERSION, 9074, "PU", false},
        BindCase{"RegistrationRefused", true, true, kModuleVersion, QB_DEV_BUSY, QB_DEV_BUSY, 9029,
                 "KyrProcessingUnit", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParentRebinding, ReleasesTheParentHeldBefore) {
  qbstandin::ObjectServer server;
  NamedObjectPtr first = MakeNamedObject("PU1", kModuleVersion, true);
  NamedObjectPtr second = MakeNamedObject("PU2", kModuleVersion, true);
  server.AddObject(kParentId, first.get());
  server.AddObject(kParentId + 1, second.get());
  NamedObjectPtr child = MakeNamedObject("Track1");
  InterfaceEntry<ITestRegistrar> held;
  auto registerChild = [&](ITestRegistrar* p) { return p->RegisterChild(child.get()); };
  // The logger is null here: a binding that succeeds has nothing to report.
  ASSERT_EQ(BindParent(held, kExpected, &server, kParentId, child.get(), nullptr, registerChild), QB_OK);
  // The same entry is bound again with no Reset in between, so the binding itself has to give back
  // the first parent. Otherwise first would still count 3 below.
  ASSERT_EQ(BindParent(held, kExpected, &server, kParentId + 1, child.get(), nullptr, registerChild), QB_OK);
  EXPECT_EQ(first->RefCount(), 2u);   // the test's and the server's
  EXPECT_EQ(second->RefCount(), 3u);  // and the binding's
  held.Reset();
  server.RemoveObject(kParentId);
  server.RemoveObject(kParentId + 1);
}

// --- child creation ----------------------------------------------------------------------

class NamedObjectFactory final : public IClassFactory {
 public:
  // Fixed answers, because the factory is a member of the fixture and its lifetime does not depend
  // on references.
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult CreateInstance(const QbGuid&, const QbGuid& iid, void** out) override {
    NamedObject* object = NewComponentObject<NamedObject>("", kModuleVersion, false);
    // Holds the object across the query. If the query succeeds, the caller's reference remains
    // after the Release; if it is refused, that Release gives back the last one and no object is
    // left over.
    object->AddRef();
    const QbResult r = object->QueryInterface(iid, out);
    object->Release();
    return r;
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }
};

class ChildCreation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.RegisterClass(kNamedObjectClass, &factory), QB_OK); }
  void TearDown() override { server.UnregisterClass(kNamedObjectClass); }

  // Declared before the server and so destroyed after it, because the server is given its address.
  NamedObjectFactory factory;
  qbstandin::ObjectServer server;
};

TEST_F(ChildCreation, StartsInInitNamedFromThePattern) {
  void* out = nullptr;
  ASSERT_EQ(CreateChildObject(&server, kNamedObjectClass, IID_IComponentObject, "%s_ProcessingUnit", "Driver1",
                              kParentId, &out),
            QB_OK);
  auto* child = static_cast<IComponentObject*>(out);
  char name[64] = {};
  uint32_t state = 0, parentId = 0, objectId = 0;
  child->GetObjectName(name, sizeof name);
  child->GetObjState(&state);
  child->GetParentId(&parentId);
  child->GetObjectId(&objectId);
  EXPECT_STREQ(name, "Driver1_ProcessingUnit");
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_EQ(parentId, kParentId);
  // The child must have an id of its own, neither the marker for an id still to be assigned nor
  // zero.
  EXPECT_NE(objectId, QB_OID_ASSIGN);
  EXPECT_NE(objectId, 0u);
  // Creation hands the caller a reference, which the test gives back here.
  child->Release();
}

TEST_F(ChildCreation, ACreatorNameWithPercentIsCopiedAsItIs) {
  void* out = nullptr;
  ASSERT_EQ(CreateChildObject(&server, kNamedObjectClass, IID_IComponentObject, "%s_DefaultPart", "Drv%s%n",
                              kParentId, &out),
            QB_OK);
  char name[64] = {};
  static_cast<IComponentObject*>(out)->GetObjectName(name, sizeof name);
  // Only the %s of the pattern is replaced. If the finished name went through formatting once
  // more, its own %s and %n would ask for arguments that do not exist.
  EXPECT_STREQ(name, "Drv%s%n_DefaultPart");
  static_cast<IComponentObject*>(out)->Release();
}

TEST_F(ChildCreation, FailuresLeaveNoChild) {
  const QbGuid unknownClass = QbMakeGuid("{11111111-2222-3333-4444-555555555555}");
  // Starts as a non-null value, so the null check after the call proves that the failing call
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateChildObject(&server, unknownClass, IID_IComponentObject, "%s_X", "D", kParentId, &out),
            QB_DEV_UNKNOWNCLASS);
  EXPECT_EQ(out, nullptr);
  // The pattern asks for a second value beside the creator's name, so it is refused before any
  // child is handed out.
  EXPECT_EQ(CreateChildObject(&server, kNamedObjectClass, IID_IComponentObject, "%s_%u", "D", kParentId, &out),
            QB_DEV_INVALIDVALUE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace msgtest
