// The processing unit as the loaded QbIoKyr.qmx makes it, reached only
// through its interfaces: the ids it answers, its way to PREOP and back
// twice, data area 17 of the module's shared values, the lookups and a
// further child's registration, and every block given back.
#include <gtest/gtest.h>

#include "core/ProcessingUnitInterfaces.h"
#include "core/fakes/RegistrationFakes.h"
#include "deliverables/LoadedModuleFixture.h"

namespace coretest {
namespace {

using deliverabletest::LiveBlocks;
using deliverabletest::LoadedModule;
using namespace QbIoKyr;

// Creates a unit through the module's own object creator, moves it between states and uses it
// through queried interfaces, with reference counts and live block counts as the measure of what
// is given back. The fixture takes its block count after the load and before the unit exists, so a
// test that ends the unit can expect exactly that count again. Every interface a test obtains
// carries a reference it must release first, or the closing Release of the unit does not return 0.
constexpr QbGuid kUnitClass = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");

// A further child: only reference counts.
class Child final : public IBaseInterface {
 public:
  // Starts at 1 for the test's own reference, so a registration shows as 2 and its withdrawal as
  // 1. The object lives on the test's stack, which is why Release only counts down and deletes
  // nothing.
  int refs = 1;
  uint32_t AddRef() override { return uint32_t(++refs); }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return uint32_t(--refs); }
};

class LoadedUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Load();
    // Blocks the module holds merely by being loaded belong to this baseline; only what the unit
    // adds later counts against it.
    loaded = LiveBlocks();
    IObjectCreator* creator = nullptr;
    ASSERT_EQ(module.runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    ASSERT_EQ(creator->Create(kUnitClass, IID_IComponentObject, reinterpret_cast<void**>(&unit), QB_OID_ASSIGN, 0,
                              "Kyr1", QB_STATE_INIT, nullptr),
              QB_OK);
    // Only the creator is given back here. The reference in unit stays with the test, which has to
    // release it itself before it compares block counts.
    creator->Release();
  }
  template <typename I>
  I* Ask(const QbGuid& iid) {
    void* out = nullptr;
    EXPECT_EQ(unit->QueryInterface(iid, &out), QB_OK);
    return static_cast<I*>(out);
  }

  LoadedModule module{"QbIoKyr.qmx"};
  int64_t loaded = 0;
  IComponentObject* unit = nullptr;
};

TEST_F(LoadedUnit, AnswersItsSevenInterfacesAndNoOther) {
  for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, IID_ICyclicIoDriver, IID_IRuntimeNotificationSink,
                            IID_ProcessingUnitRegistration, IID_ControlAreaLookup, IID_TrackInfoLookup}) {
    void* out = nullptr;
    ASSERT_EQ(unit->QueryInterface(iid, &out), QB_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IBaseInterface*>(out)->Release();
  }
  for (const QbGuid& iid : {IID_ICyclic, IID_IObjectServer, IID_ICyclicCaller}) {
    // Starts as a non-null pointer so that the check below proves the refused query cleared it.
    void* out = unit;
    EXPECT_EQ(unit->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(unit->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
}

TEST_F(LoadedUnit, GoesUpTwiceAndGivesEveryBlockBack) {
  uint32_t objectId = 0;
  unit->GetObjectId(&objectId);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Cleared in each round, so the text found below must come from this transition and not from
    // the round before.
    module.runtime.server.traces.Clear();
    ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, &module.runtime.server, nullptr), QB_OK);
    bool traced = false;
    for (const auto& t : module.runtime.server.traces.Snapshot())
      traced = traced || (t.level == 0x10 && t.text == "EventLogger is used.");
    EXPECT_TRUE(traced);
    EXPECT_TRUE(module.runtime.server.IsRegistered(objectId));

    auto* registration = Ask<ProcessingUnitRegistration>(IID_ProcessingUnitRegistration);
    Child child;
    EXPECT_EQ(registration->RegisterChild(&child), QB_OK);
    EXPECT_EQ(child.refs, 2);
    EXPECT_TRUE(registration->IsStartUpPending());
    auto* tracks = Ask<TrackInfoLookup>(IID_TrackInfoLookup);
    TrackSummary summary{};
    EXPECT_EQ(tracks->GetTrackInfo(1, &summary), QB_DEV_INVALIDOID);
    tracks->Release();
    auto* areas = Ask<ControlAreaLookup>(IID_ControlAreaLookup);
    IControlArea* area = nullptr;
    EXPECT_EQ(areas->FindControlArea(1, 0.0, &area), QB_DEV_INVALIDOID);
    areas->Release();
    // The module's shared values, entry i at (i + 1) x 0.01.
    uint32_t size = 8;
    void* entry = nullptr;
    // Byte offset 72 with 8 bytes per entry is entry 9, and (9 + 1) x 0.01 gives 0.1.
    ASSERT_EQ(registration->GetDataArea(17, 72, &size, &entry, 0), QB_OK);
    EXPECT_DOUBLE_EQ(*static_cast<double*>(entry), 0.1);
    EXPECT_EQ(registration->UnregisterChild(&child), QB_OK);
    EXPECT_EQ(child.refs, 1);
    registration->Release();

    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
    EXPECT_FALSE(module.runtime.server.IsRegistered(objectId));
  }
  EXPECT_EQ(unit->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
  // The unit must be gone before this, since its code and its virtual tables live in the module.
  module.Unload();
  EXPECT_EQ(LiveBlocks(), module.BlocksBeforeLoad());
}

TEST_F(LoadedUnit, AMoverBringsTheLineOfItsTaskWithItsMoverUnitAndTheWayDownTakesThemAlong) {
  auto* registration = Ask<ProcessingUnitRegistration>(IID_ProcessingUnitRegistration);
  // Made once for both rounds: the second round can register it again only because the way to INIT
  // drops the unit's reference.
  FakeMoverObject mover(0x03040001, 0x02010010);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(unit->SetObjState(QB_STATE_PREOP, &module.runtime.server, nullptr), QB_OK);
    ASSERT_EQ(registration->AddMover(&mover), QB_OK);
    uint32_t lineId = 0;
    uint32_t moverUnitId = 0;
    ASSERT_EQ(module.runtime.server.FindObjectByName("ProcessingLine", &lineId), QB_OK);
    ASSERT_EQ(module.runtime.server.FindObjectByName("MPU", &moverUnitId), QB_OK);
    uint32_t parent = 0;
    uint32_t unitId = 0;
    unit->GetObjectId(&unitId);
    module.runtime.server.GetObjectParentId(lineId, &parent);
    EXPECT_EQ(parent, unitId);
    for (const auto& entry : module.runtime.server.serverLogger.entries.Snapshot()) EXPECT_NE(entry.id, 9034u);
    // Another mover of the same task joins the same line.
    FakeMoverObject second(0x03040002, 0x02010010);
    ASSERT_EQ(registration->AddMover(&second), QB_OK);
    // This mover ends with the round's scope, so it is withdrawn here; in PREOP the reference is
    // given back at once and the count returns to 1.
    EXPECT_EQ(registration->RemoveMover(&second), QB_OK);
    EXPECT_EQ(second.refs.load(), 1);

    // The first mover is still registered at this point, so the transition itself has to remove
    // the line and the mover unit and release the mover.
    ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
    EXPECT_FALSE(module.runtime.server.IsRegistered(lineId));
    EXPECT_FALSE(module.runtime.server.IsRegistered(moverUnitId));
    EXPECT_EQ(mover.refs.load(), 1);
  }
  registration->Release();
  EXPECT_EQ(unit->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), loaded);
}

}  // namespace
}  // namespace coretest
