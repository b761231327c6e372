// The parameter set: its block and parameters, its registration with the
// manager it is configured under (keys, version, the wrong parent), the
// manager's registry, and the end of the manager's own filter redesigns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drive/CQbServolinManager.h"
#include "drive/CQbSvParameterSet.h"
#include "drive/ManagerFakes.h"
#include "drive/ServolinEvents.h"
#include "framework/object/InitListBuilder.h"
#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"

using namespace QbIoKyr;
using namespace drivetest;
using objtest::InitListBuilder;

namespace {

constexpr uint32_t kManagerId = 0x05000010;
constexpr uint32_t kTask = 0x02010010;

class ParameterSetTest : public ::testing::Test {
 protected:
  // The manager goes to PREOP before any set is made, because the sets register with it on their
  // own way to PREOP. The events of this start are cleared at the end, so a test that reads the
  // log finds nothing but what it caused itself.
  void SetUp() override {
    manager = CQbServolinManager::GetInstance(false);
    ASSERT_NE(manager, nullptr);
    manager->SetObjectId(kManagerId);
    ASSERT_EQ(manager->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
    runtime.eventLogger.events.Clear();
  }
  void TearDown() override {
    // The sets go back first, while the manager they are registered with still exists. The result
    // of the step to INIT is not checked, because some tests leave a set that failed to reach
    // PREOP or never tried. A count of 0 from Release shows that no registry entry or test still
    // holds a reference.
    for (CQbSvParameterSet* set : sets) {
      set->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
      EXPECT_EQ(set->Release(), 0u);
    }
    EXPECT_EQ(manager->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(manager->Release(), 0u);
  }

  // A set under parent with keys (k1, k2), moved to PREOP; the result.
  QbResult MakeSet(uint32_t objectId, uint32_t parent, uint32_t k1, uint32_t k2, CQbSvParameterSet** out = nullptr) {
    CQbSvParameterSet* set = NewComponentObject<CQbSvParameterSet>();
    set->AddRef();
    // Stored before the state change, so that a set whose transition fails is still taken down and
    // released by TearDown.
    sets.push_back(set);
    set->SetObjectId(objectId);
    set->SetParentId(parent);
    // The name comes from the low byte of the id in decimal, so 0x05000102 becomes "Set 2". The
    // event checks rely on this spelling.
    set->SetObjectName(("Set " + std::to_string(objectId & 0xFF)).c_str());
    InitListBuilder list;
    list.AddU32(0x05100240u, k1).AddU32(0x05100241u, k2);
    // Handed out before the transition, so the caller gets the set even when the returned result
    // is a failure.
    if (out) *out = set;
    return set->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
  }
  // Returns a borrowed pointer: the reference added by QueryInterface is given back at once.
  // Callers must not release it, and must not use it after TearDown has released the manager.
  IServolinManager* Interface() {
    void* out = nullptr;
    EXPECT_EQ(manager->QueryInterface(IID_IServolinManager, &out), QB_OK);
    manager->Release();  // held by the fixture's reference
    return static_cast<IServolinManager*>(out);
  }
  uint32_t SetCount() {
    uint32_t value = 0, size = 4;
    void* data = &value;
    EXPECT_EQ(manager->GetObjPara(kPidParameterSetCount, size, data, 0), QB_OK);
    return value;
  }
  // Checks each event 9000 in the log, not just the first, so a leftover event for another set
  // makes it fail. The id is expected in upper-case hex without prefix or leading zeros:
  // 0x05000102 is "5000102".
  void Expect9000(const char* name, uint32_t id) {
    bool found = false;
    for (const auto& e : runtime.eventLogger.events.Snapshot()) {
      if (e.id != 9000) continue;
      found = true;
      EXPECT_EQ(e.severity, 3);
      // Leaves the helper before the arguments are indexed if their number is wrong.
      ASSERT_EQ(e.arguments.size(), 3u);
      EXPECT_EQ(e.arguments[0], name);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", id);
      EXPECT_EQ(e.arguments[1], hex);
      EXPECT_EQ(e.arguments[2], "ServolinManager");
    }
    EXPECT_TRUE(found) << "event 9000";
  }

  qbstandin::Runtime runtime;
  CQbServolinManager* manager = nullptr;
  // The fixture owns one reference to each entry, which TearDown gives back.
  std::vector<CQbSvParameterSet*> sets;
};

// The set is never moved out of INIT and has no parent, so the defaults must be readable as soon
// as the object exists.
TEST_F(ParameterSetTest, TheBlockStartsWithItsDefaults) {
  CQbSvParameterSet* set = NewComponentObject<CQbSvParameterSet>();
  set->AddRef();
  sets.push_back(set);
  struct Case {
    uint32_t pid;
    double value;
  };
  for (Case c : {Case{0x05100174u, 13.0}, Case{0x05100175u, 0.0}, Case{0x05100176u, 1.0}, Case{0x05100172u, 0.03},
                 Case{0x05100173u, 75.0}, Case{0x05100170u, 0.05}, Case{0x05100171u, 0.05}}) {
    // Starts at a value that is no default in the table, so a read that reports success without
    // writing cannot pass for 0.0.
    double value = -1.0;
    uint32_t size = 8;
    void* data = &value;
    EXPECT_EQ(set->GetObjPara(c.pid, size, data, 0), QB_OK) << std::hex << c.pid;
    EXPECT_EQ(value, c.value) << std::hex << c.pid;
  }
  // A mark of 0 belongs to the block the set made itself. ReplacingTheBlockKeepsTheForeignMarkRule
  // shows the other case, a block marked 1 that the set does not free.
  EXPECT_EQ(set->Block()->ForeignMark, 0u);
  EXPECT_EQ(set->Block()->Key1, 0u);
}

TEST_F(ParameterSetTest, ParametersHaveExactSizesAndNoRanges) {
  CQbSvParameterSet* set = nullptr;
  ASSERT_EQ(MakeSet(0x05000101, kManagerId, 1, 2, &set), QB_OK);
  // Far outside any sensible setting, so that storing it unchanged shows that the write checks the
  // size but not the value.
  double big = 1e300;
  EXPECT_EQ(set->SetObjPara(0x05100174u, 4, &big, 0), QB_DEV_SIZE);
  EXPECT_EQ(set->SetObjPara(0x05100174u, 8, &big, 0), QB_OK);  // no range check
  EXPECT_EQ(set->Block()->Value5100174, 1e300);
  const uint8_t seven = 7;
  EXPECT_EQ(set->SetObjPara(0x05100242u, 1, &seven, 0), QB_OK);
  uint8_t back = 0;
  uint32_t size = 1;
  void* data = &back;
  EXPECT_EQ(set->GetObjPara(0x05100242u, size, data, 0), QB_OK);
  EXPECT_EQ(back, 7);
  double small = 0;
  // Four bytes are too few for a double. The refused read reports the needed size, 8, in the same
  // variable, which leaves the selector as the one thing wrong with the next read.
  size = 4;
  data = &small;
  EXPECT_EQ(set->GetObjPara(0x05100176u, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(set->GetObjPara(0x05100176u, size, data, 2), QB_DEV_SELECTOR);
  EXPECT_EQ(set->SetObjPara(0x05100176u, 8, &big, 1), QB_DEV_SELECTOR);
  // Two ids that are no parameters of the set get different answers: this one is refused as
  // unknown, the next one is reported as ignored.
  EXPECT_EQ(set->SetObjPara(0x05101234u, 4, &big, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(set->SetObjPara(0x0510F999u, 4, &big, 0), QB_S_IGNORED);
  size = 4;
  EXPECT_EQ(set->GetObjPara(0x05101234u, size, data, 0), QB_DEV_UNKNOWNPARA);
  // With size 0 and a null pointer the caller offers no buffer. The call then sets data to point
  // at the version text, which the test reads but does not free.
  size = 0;
  data = nullptr;
  EXPECT_EQ(set->GetObjPara(0x05100243u, size, data, 0), QB_OK);
  EXPECT_STREQ(static_cast<const char*>(data), "4.0.98.0");
  void* out = nullptr;
  // Each successful query adds a reference, so each is released at once; otherwise the final
  // Release in TearDown would not return 0.
  for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, IID_IServolinParameterSet}) {
    EXPECT_EQ(set->QueryInterface(iid, &out), QB_OK);
    static_cast<IBaseInterface*>(out)->Release();
  }
  EXPECT_EQ(set->QueryInterface(IID_ICyclic, &out), QB_DEV_NOIFACE);
}

TEST_F(ParameterSetTest, RegistersUnderItsKeysAndIsHandedOutByThem) {
  CQbSvParameterSet* set = nullptr;
  ASSERT_EQ(MakeSet(0x05000101, kManagerId, 1, 2, &set), QB_OK);
  // The second key is larger than 16 bits can hold (70000 against 65535), so a lookup that cut it
  // down would show up below.
  ASSERT_EQ(MakeSet(0x05000102, kManagerId, 3, 70000), QB_OK);
  EXPECT_EQ(SetCount(), 2u);
  EXPECT_EQ(manager->ModuleFilterSwitch(), 0);
  IServolinManager* iface = Interface();
  IServolinParameterSet* found = nullptr;
  ASSERT_EQ(iface->GetParameterSet(1, 2, &found), QB_OK);
  // The interface pointer found may point at another base within the object than set does. Asking
  // both for the base interface gives one address per object, which can be compared.
  void* identity = nullptr;
  found->QueryInterface(IID_IBaseInterface, &identity);
  EXPECT_EQ(identity, static_cast<IComponentObject*>(set));
  found->Release();
  static_cast<IBaseInterface*>(identity)->Release();
  // The first key exists but the second does not match: both have to fit.
  EXPECT_EQ(iface->GetParameterSet(1, 3, &found), QB_E_POINTER);
  EXPECT_EQ(iface->GetParameterSet(3, 70000, &found), QB_OK);
  found->Release();

  // The ids in OP, in registration order, and a buffer too small.
  ASSERT_EQ(manager->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(manager->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  uint32_t ids[2] = {};
  uint32_t size = 4;
  void* data = ids;
  // Two ids of four bytes need 8, and size says 4. The refused call writes 8 into size, and the
  // repeated call succeeds with it, since ids really has that room.
  EXPECT_EQ(manager->GetObjPara(kPidParameterSetIds, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(manager->GetObjPara(kPidParameterSetIds, size, data, 0), QB_OK);
  EXPECT_EQ(ids[0], 0x05000101u);
  EXPECT_EQ(ids[1], 0x05000102u);
  ASSERT_EQ(manager->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(manager->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);

  // PREOP->INIT takes the set out of the registry.
  ASSERT_EQ(set->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(SetCount(), 1u);
  EXPECT_EQ(iface->GetParameterSet(1, 2, &found), QB_E_POINTER);
  // The address of an unrelated object. Removal has to fail by comparing addresses alone, because
  // a call through this pointer would be undefined behaviour.
  EXPECT_EQ(iface->RemoveParameterSet(reinterpret_cast<IServolinParameterSet*>(&runtime)), QbCode(0x9811070B));
  ASSERT_EQ(set->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);  // keys kept: again
  EXPECT_EQ(SetCount(), 2u);
}

// The second set fails on its way to PREOP and must leave no trace: it is not known to the server,
// and the manager still counts one set.
TEST_F(ParameterSetTest, TheSameKeysTwiceFailTheSecondAfterEvent9000) {
  ASSERT_EQ(MakeSet(0x05000101, kManagerId, 1, 2), QB_OK);
  EXPECT_EQ(MakeSet(0x05000102, kManagerId, 1, 2), QbCode(0x98110712));
  Expect9000("Set 2", 0x05000102);
  EXPECT_FALSE(runtime.server.IsRegistered(0x05000102));
  EXPECT_EQ(SetCount(), 1u);
}

// The first key may run from 0 to 511, so 512 is refused and 511 is accepted. The second key has
// no such limit, as 0xFFFFFFFF shows.
TEST_F(ParameterSetTest, AFirstKeyOutsideTheTableCannotBeInserted) {
  EXPECT_EQ(MakeSet(0x05000103, kManagerId, 512, 0), QB_E_POINTER);
  Expect9000("Set 3", 0x05000103);
  EXPECT_EQ(MakeSet(0x05000104, kManagerId, 511, 0xFFFFFFFFu), QB_OK);
  EXPECT_EQ(SetCount(), 1u);
}

TEST_F(ParameterSetTest, AParentThatIsNotTheManagerFails) {
  FakeDrive notAManager(kTask);
  notAManager.objectId = 0x05000200;
  // The fake is registered under the parent id, so the lookup succeeds and the failure comes from
  // the query for the manager interface.
  ASSERT_EQ(runtime.server.AddObject(0x05000200, &notAManager), QB_OK);
  EXPECT_EQ(MakeSet(0x05000105, 0x05000200, 1, 2), QB_DEV_NOIFACE);
  Expect9000("Set 5", 0x05000105);
  // Expect9000 compares each event 9000 it finds, so the one for "Set 5" would fail the check for
  // "Set 6".
  runtime.eventLogger.events.Clear();
  EXPECT_LT(MakeSet(0x05000106, 0x05000999, 1, 2), 0);  // no object at all
  Expect9000("Set 6", 0x05000106);
  // The fake is a local object and must leave the server before it goes out of scope.
  runtime.server.RemoveObject(0x05000200);
}

// A manager of another version: answers IServolinManager and its version.
class OldManager final : public IComponentObject, public IServolinManager {
 public:
  // The counts are fixed because the object lives on the stack of its test and must not be deleted
  // by a Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // The two interfaces are separate bases at different addresses, so each answer needs its own
  // cast. The base interface is answered through IComponentObject.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (iid == IID_IServolinManager)
      *out = static_cast<IServolinManager*>(this);
    else if (iid == IID_IBaseInterface || iid == IID_IComponentObject)
      *out = static_cast<IComponentObject*>(this);
    else
      return QB_DEV_NOIFACE;
    return QB_OK;
  }
  QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = 0x05000300;
    return QB_OK;
  }
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    std::snprintf(buffer, size, "Old manager");
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t) override { return QB_E_NOTIMPL; }
  QbResult SetObjectName(const char*) override { return QB_E_NOTIMPL; }
  QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_E_NOTIMPL; }
  QbResult GetObjState(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t) override {
    if (pid != 0x05100245u || size < 16) return QB_DEV_UNKNOWNPARA;
    const uint32_t version[4] = {4, 0, 97, 0};
    std::memcpy(data, version, 16);
    return QB_OK;
  }
  QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
  QbResult GetParentId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult SetParentId(uint32_t) override { return QB_E_NOTIMPL; }
  void Destroy(uint32_t) override {}
  // Counts the calls so that the test can show that the version is compared before the set tries
  // to register.
  QbResult AddParameterSet(IServolinParameterSet*) override {
    ++adds;
    return QB_OK;
  }
  QbResult RegisterDrive(IServolinDrive*, uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult RemoveParameterSet(IServolinParameterSet*) override { return QB_OK; }
  QbResult UnlinkDrive(IServolinDrive*) override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult GetParameterSet(uint32_t, uint32_t, IServolinParameterSet**) override { return QB_E_NOTIMPL; }
  QbResult SetObjectServer(IObjectServer*) override { return QB_E_NOTIMPL; }
  QbResult IsManaged(uint8_t*) override { return QB_E_NOTIMPL; }
  QbResult UpdateGroupFilters(uint32_t) override { return QB_E_NOTIMPL; }
  int adds = 0;
};

TEST_F(ParameterSetTest, AManagerOfAnotherVersionFailsWith9001And9000) {
  OldManager old;
  ASSERT_EQ(runtime.server.AddObject(0x05000300, static_cast<IComponentObject*>(&old)), QB_OK);
  EXPECT_EQ(MakeSet(0x05000107, 0x05000300, 1, 2), QbCode(0x9811070E));
  EXPECT_EQ(old.adds, 0);
  const auto events = runtime.eventLogger.events.Snapshot();
  // Both events are expected in this order: 9001 names the two versions, then 9000 reports the
  // failed registration.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 9001u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Set 7", "4.0.98.0", "Old manager", "4.0.97.0"}));
  EXPECT_EQ(events[1].id, 9000u);
  runtime.server.RemoveObject(0x05000300);
}

TEST_F(ParameterSetTest, AfterTheFirstSetTheManagerNoLongerRedesigns) {
  FakeFilterStage stage("S");
  stage.own = LowPassSettings(100.0);
  FakeDrive drive(kTask);
  drive.filters = {&stage};
  IServolinManager* iface = Interface();
  uint32_t group = 0;
  ASSERT_EQ(iface->RegisterDrive(&drive, &group), QB_OK);
  EXPECT_EQ(iface->UpdateGroupFilters(0), QB_OK);
  ASSERT_EQ(MakeSet(0x05000108, kManagerId, 1, 2), QB_OK);
  runtime.server.traces.Clear();
  // Read after the set was made, so a later difference could come from nothing but the refused
  // update.
  const double b0 = manager->FilterBankOf().Store().Coefficients(0)->B0;
  // A redesign at 500 Hz instead of 100 Hz would change B0, so an equal B0 shows that the bank was
  // left alone.
  stage.settings->LowPassFrequency = 500.0;
  EXPECT_EQ(iface->UpdateGroupFilters(0), QbCode(0x98110704));
  EXPECT_EQ(manager->FilterBankOf().Store().Coefficients(0)->B0, b0);
  bool traced = false;
  for (const auto& t : runtime.server.traces.Snapshot())
    traced |= t.text.find("QbServolinManager (0x05000010): Servolin parameters must be updated via a parameter set.") !=
              std::string::npos;
  EXPECT_TRUE(traced);
  // The drive is a local object and has to be unlinked before it goes out of scope.
  EXPECT_EQ(iface->UnlinkDrive(&drive), QB_OK);
}

TEST_F(ParameterSetTest, ThePreopToSafeopListIsAppliedUpToItsFirstFailure) {
  CQbSvParameterSet* set = nullptr;
  ASSERT_EQ(MakeSet(0x05000109, kManagerId, 1, 2, &set), QB_OK);
  InitListBuilder list;
  const double value = 2.5;
  // The middle entry gives 4 bytes for a double parameter and fails. The first entry stays applied
  // (2.5), and the third is never reached, so its parameter keeps the default 0.03.
  list.Add(0x05100175u, &value, 8).Add(0x05100176u, &value, 4).Add(0x05100172u, &value, 8);
  runtime.server.traces.Clear();
  const QbResult r = set->SetObjState(QB_STATE_SAFEOP, &runtime.server, list.Data());
  EXPECT_EQ(r, QbCode(0x98112705));  // the second entry's index folded in
  EXPECT_EQ(set->Block()->Value5100175, 2.5);
  EXPECT_EQ(set->Block()->Value5100172, 0.03);
  bool traced = false;
  for (const auto& t : runtime.server.traces.Snapshot()) traced |= t.text.find("QbSetObjPara failed ('Set 9'") == 0;
  EXPECT_TRUE(traced);
}

TEST_F(ParameterSetTest, ReplacingTheBlockKeepsTheForeignMarkRule) {
  CQbSvParameterSet* set = NewComponentObject<CQbSvParameterSet>();
  set->AddRef();
  sets.push_back(set);
  void* out = nullptr;
  ASSERT_EQ(set->QueryInterface(IID_IServolinParameterSet, &out), QB_OK);
  IServolinParameterSet* iface = static_cast<IServolinParameterSet*>(out);
  ServolinParameterBlock* own = nullptr;
  ASSERT_EQ(iface->GetBlock(&own), QB_OK);
  // Replacing frees the old block, so taking the same block again would leave the set with freed
  // memory. It is refused like a null pointer.
  EXPECT_EQ(iface->ReplaceBlock(own), QB_E_POINTER);
  EXPECT_EQ(iface->ReplaceBlock(nullptr), QB_E_POINTER);
  EXPECT_EQ(iface->GetBlock(nullptr), QB_E_POINTER);
  ServolinParameterBlock foreign{};
  // The mark tells the set that the block belongs to someone else; without it the set would free
  // this stack object.
  foreign.ForeignMark = 1;
  foreign.Key1 = 44;
  EXPECT_EQ(iface->ReplaceBlock(&foreign), QB_OK);  // the own block is freed
  uint32_t key = 0;
  EXPECT_EQ(iface->GetKey1(&key), QB_OK);
  EXPECT_EQ(key, 44u);
  EXPECT_EQ(iface->Reserved7(), QB_E_NOTIMPL);
  // Pairs with the QueryInterface above, so that the Release in TearDown is the last one.
  iface->Release();
  // Destroyed with the foreign block in place: it is not freed (ASan would
  // see a free of stack memory).
}

}  // namespace
