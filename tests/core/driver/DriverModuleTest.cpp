// The driver of the loaded module file over the module's own processing
// unit, part and track: the tree it builds, the logger the unit keeps, the
// init list reaching the unit, the teaching file check between two drivers,
// and the unit's start-up behind the driver's (failing here: the runtime has
// no current tables) with a way back that leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessingUnitInterfaces.h"
#include "deliverables/LoadedModuleFixture.h"
#include "framework/object/InitListBuilder.h"

namespace drivermoduletest {
namespace {

using deliverabletest::LiveBlocks;
using deliverabletest::LoadedModule;
using QbIoKyr::IID_ControlAreaLookup;
using QbIoKyr::IID_TrackInfoLookup;
using QbIoKyr::TrackInfoLookup;
using QbIoKyr::TrackSummary;

const QbGuid kKyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");
const QbGuid kKyrProcessingUnit = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");
const QbGuid kPart = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");
const QbGuid kKyrTrack = QbMakeGuid("{AAB804B1-26EB-4240-BC7B-2DBE6FE99982}");
constexpr uint32_t kDriverId = 0x03010010u;

class DriverModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Load();
    loaded = LiveBlocks();
    ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  void TearDown() override {
    if (creator) creator->Release();
    module.Unload();
    EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
  }

  IComponentObject* CreateDriver(const char* name, uint32_t id, const void* initList = nullptr,
                                 QbResult expected = QB_OK) {
    IComponentObject* driver = nullptr;
    EXPECT_EQ(creator->Create(kKyrIoDriver, IID_IComponentObject, reinterpret_cast<void**>(&driver), id, 0, name,
                              QB_STATE_PREOP, initList),
              expected)
        << name;
    return driver;
  }

  // The object the server knows under that name, with a reference, or null.
  IComponentObject* Find(const char* name, uint32_t* id = nullptr) {
    uint32_t found = 0;
    if (QbFailed(module.runtime.server.FindObjectByName(name, &found))) return nullptr;
    if (id) *id = found;
    void* object = nullptr;
    if (QbFailed(module.runtime.server.GetObjectInterface(found, IID_IComponentObject, &object))) return nullptr;
    return static_cast<IComponentObject*>(object);
  }

  static uint32_t ReadU32(IComponentObject* object, uint32_t pid, QbResult expected = QB_OK) {
    uint32_t value = 0xFFFFFFFF;
    uint32_t size = sizeof value;
    void* at = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, at, 0), expected) << std::hex << pid;
    return value;
  }

  static QbResult MoveTo(IComponentObject* object, uint32_t state, qbstandin::ObjectServer& server) {
    return object->SetObjState(state, &server, nullptr);
  }

  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& t : module.runtime.server.traces.Snapshot()) n += t.text == text;
    return n;
  }

  LoadedModule module{"QbIoKyr.qmx"};
  IObjectCreator* creator = nullptr;
  int64_t loaded = 0;
};

TEST_F(DriverModuleTest, TheTreeOfUnitPartAndTrack) {
  objtest::InitListBuilder list;
  list.AddU32(0x20, 7);  // the old id of the teaching file number
  IComponentObject* driver = CreateDriver("Kyr1", kDriverId, list.Data());
  ASSERT_NE(driver, nullptr);

  uint32_t unitId = 0, partId = 0, trackId = 0;
  IComponentObject* unit = Find("Kyr1_ProcessingUnit", &unitId);
  IComponentObject* part = Find("Kyr1_DefaultPart", &partId);
  IComponentObject* track = Find("Kyr1_DefaultTrack", &trackId);
  ASSERT_NE(unit, nullptr);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(track, nullptr);
  struct Expected {
    IComponentObject* object;
    QbGuid classId;
    uint32_t parentId;
  };
  for (const Expected& e : {Expected{unit, kKyrProcessingUnit, kDriverId}, Expected{part, kPart, unitId},
                            Expected{track, kKyrTrack, unitId}}) {
    QbGuid classId{};
    e.object->GetClassId(&classId);
    EXPECT_EQ(classId, e.classId);
    uint32_t parentId = 0;
    e.object->GetParentId(&parentId);
    EXPECT_EQ(parentId, e.parentId);
    uint32_t state = 0;
    e.object->GetObjState(&state);
    EXPECT_EQ(state, QB_STATE_PREOP);
  }

  // The part and the track are the unit's, the init list reached it, and
  // the unit kept the driver's sink instead of choosing one of its own.
  EXPECT_EQ(ReadU32(unit, 0x03080203), 1u);
  EXPECT_EQ(ReadU32(unit, 0x0308020E), 1u);
  EXPECT_EQ(ReadU32(unit, 0x0308022A), 7u);
  EXPECT_EQ(ReadU32(driver, 0x20), 7u);
  EXPECT_EQ(ReadU32(driver, 0x78), 0u);
  EXPECT_EQ(Count("EventLogger is used."), 1);
  EXPECT_EQ(Count("Kyr1: Part is created."), 1);

  // The unit's start-up runs behind the driver's and, without current
  // tables in this runtime's target directory, fails; the part and the
  // track are not moved.
  EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP, module.runtime.server), QB_DEV_SECONDINSTANCE);
  for (IComponentObject* child : {unit, part, track}) {
    uint32_t childState = 0;
    child->GetObjState(&childState);
    EXPECT_EQ(childState, QB_STATE_PREOP);
  }
  for (IComponentObject* child : {unit, part, track}) child->Release();
  ASSERT_EQ(MoveTo(driver, QB_STATE_INIT, module.runtime.server), QB_OK);
  for (uint32_t id : {unitId, partId, trackId, kDriverId}) EXPECT_FALSE(module.runtime.server.IsRegistered(id));
  EXPECT_EQ(driver->Release(), 0u);
  // Nothing the driver made outlives it.
  EXPECT_EQ(LiveBlocks(), loaded);
}

// Objects below the driver (a software drive under an axis under the
// driver) walk up to the driver, not to its unit: the driver answers both
// lookups with the unit's own interfaces while it holds the unit.
TEST_F(DriverModuleTest, TheDriverHandsOnTheLookupsOfItsUnit) {
  IComponentObject* driver = CreateDriver("Kyr1", kDriverId);
  ASSERT_NE(driver, nullptr);
  IComponentObject* unit = Find("Kyr1_ProcessingUnit");
  ASSERT_NE(unit, nullptr);
  for (const QbGuid& iid : {IID_ControlAreaLookup, IID_TrackInfoLookup}) {
    void* fromDriver = nullptr;
    void* fromUnit = nullptr;
    ASSERT_EQ(driver->QueryInterface(iid, &fromDriver), QB_OK);
    ASSERT_EQ(unit->QueryInterface(iid, &fromUnit), QB_OK);
    EXPECT_EQ(fromDriver, fromUnit);
    // The object behind the lookup is the unit, not the driver.
    void* object = nullptr;
    ASSERT_EQ(static_cast<IBaseInterface*>(fromDriver)->QueryInterface(IID_IComponentObject, &object), QB_OK);
    EXPECT_EQ(object, unit);
    static_cast<IBaseInterface*>(object)->Release();
    static_cast<IBaseInterface*>(fromDriver)->Release();
    static_cast<IBaseInterface*>(fromUnit)->Release();
  }
  TrackInfoLookup* tracks = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_TrackInfoLookup, reinterpret_cast<void**>(&tracks)), QB_OK);
  TrackSummary summary{};
  EXPECT_TRUE(QbFailed(tracks->GetTrackInfo(0x7777, &summary)));  // no such track
  tracks->Release();
  unit->Release();

  // Without its unit (back in INIT) the driver has nothing to hand on.
  ASSERT_EQ(MoveTo(driver, QB_STATE_INIT, module.runtime.server), QB_OK);
  for (const QbGuid& iid : {IID_ControlAreaLookup, IID_TrackInfoLookup}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(driver->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
}

TEST_F(DriverModuleTest, TwoDriversNeedTwoTeachingFileNumbers) {
  IComponentObject* first = CreateDriver("Kyr1", kDriverId);
  IComponentObject* second = CreateDriver("Kyr2", kDriverId + 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both units keep teaching file number 0.
  EXPECT_EQ(MoveTo(second, QB_STATE_SAFEOP, module.runtime.server), QB_DEV_INVALIDSTATE);
  bool reported = false;
  for (const auto& entry : module.runtime.server.serverLogger.entries.Snapshot()) {
    if (entry.id != 9050) continue;
    reported = true;
    EXPECT_EQ(entry.arguments, (std::vector<std::string>{"0", "Kyr1_ProcessingUnit"}));
  }
  EXPECT_TRUE(reported);
  for (IComponentObject* driver : {first, second}) {
    EXPECT_EQ(MoveTo(driver, QB_STATE_INIT, module.runtime.server), QB_OK);
    EXPECT_EQ(driver->Release(), 0u);
  }

  objtest::InitListBuilder one, two;
  one.AddU32(0x20, 1);
  two.AddU32(0x20, 2);
  first = CreateDriver("Kyr1", kDriverId, one.Data());
  second = CreateDriver("Kyr2", kDriverId + 1, two.Data());
  const size_t reports = module.runtime.server.serverLogger.entries.Snapshot().size();
  for (IComponentObject* driver : {first, second}) {
    ASSERT_NE(driver, nullptr);
    // Past the check, each unit's own start-up runs and, without current
    // tables, fails.
    EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP, module.runtime.server), QB_DEV_SECONDINSTANCE);
  }
  const auto entries = module.runtime.server.serverLogger.entries.Snapshot();
  for (size_t i = reports; i < entries.size(); ++i) EXPECT_NE(entries[i].id, 9050u);
  for (IComponentObject* driver : {first, second}) {
    EXPECT_EQ(MoveTo(driver, QB_STATE_INIT, module.runtime.server), QB_OK);
    EXPECT_EQ(driver->Release(), 0u);
  }
  EXPECT_EQ(LiveBlocks(), loaded);
}

}  // namespace
}  // namespace drivermoduletest
