// Control areas found through the processing unit: the unit looks the part
// up by its id, asks it for the area at the position and hands out the
// area's object, giving back the reference the part added.
#include <gtest/gtest.h>

#include <vector>

#include "core/fakes/UnitWorld.h"
#include "common/FakePart.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

// Creates areas under a part that is known both to the server and to the unit, then asks the unit
// for them by part id and position. The two lookups differ in ownership: IsInControlArea leaves
// the area's reference count as it was, while FindControlArea hands out an interface the caller
// must release. SetUp builds classes, unit, part and parameter set in that order, and TearDown
// takes them down after the areas that use them.
constexpr uint32_t kPartObjectId = 0x05010001;
constexpr uint32_t kSetId = 0x05020007;

class ControlAreaUnit : public coretest::UnitWorld {
 protected:
  void SetUp() override {
    UnitWorld::SetUp();
    for (const ClassTableRow& row : kTrackClasses) ASSERT_EQ(runtime.server.RegisterClass(row.classId, &classes), QB_OK);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
    MakeUnit();
    part = NewComponentObject<FakePart>(kPartObjectId);
    // The test's own reference, the one that TearDown gives back last.
    part->AddRef();
    ASSERT_EQ(runtime.server.AddObject(kPartObjectId, static_cast<IComponentObject*>(part)), QB_OK);
    ASSERT_EQ(unit->AddPart(part), QB_OK);
    ASSERT_EQ(creator->Create(MoverControllerCore::QbCom::CLSID_ParameterSet, IID_IComponentObject,
                              reinterpret_cast<void**>(&set), kSetId, 0, "Set1", QB_STATE_PREOP, nullptr),
              QB_OK);
  }
  void TearDown() override {
    for (IComponentObject* area : areas) {
      EXPECT_EQ(area->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
      area->Release();
    }
    set->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
    set->Release();
    EXPECT_EQ(unit->RemovePart(part), QB_OK);
    runtime.server.RemoveObject(kPartObjectId);
    // Zero shows that neither the unit, the server nor an area still holds the part.
    EXPECT_EQ(part->Release(), 0u);
    creator->Release();
    for (const ClassTableRow& row : kTrackClasses) runtime.server.UnregisterClass(row.classId);
    UnitWorld::TearDown();
  }

  // Call order is registration order, which decides between overlapping areas. The checks inside
  // are EXPECT because ASSERT cannot be used in a function returning a value, so callers must test
  // for null.
  IComponentObject* AddArea(uint32_t id, double start, double end) {
    InitListBuilder list;
    const double rampIn = 10.0, rampOut = 20.0;
    list.Add(Core::kPidAreaStart, &start, 8).Add(Core::kPidAreaEnd, &end, 8);
    list.Add(Core::kPidAreaRampIn, &rampIn, 8).Add(Core::kPidAreaRampOut, &rampOut, 8);
    list.AddU32(Core::kPidAreaParameterSetIds, kSetId);
    IComponentObject* area = nullptr;
    EXPECT_EQ(creator->Create(Core::CLSID_ControlArea, IID_IComponentObject, reinterpret_cast<void**>(&area), id,
                              kPartObjectId, "Area", QB_STATE_SAFEOP, list.Data()),
              QB_OK);
    // Only areas that exist are listed, so TearDown can use each entry unchecked.
    if (area) areas.push_back(area);
    return area;
  }

  TrackClassFactory classes;
  IObjectCreator* creator = nullptr;
  FakePart* part = nullptr;
  IComponentObject* set = nullptr;
  std::vector<IComponentObject*> areas;
};

TEST_F(ControlAreaUnit, OfOverlappingAreasTheFirstRegisteredIsFound) {
  IComponentObject* first = AddArea(0x05010101, 0.0, 100.0);
  IComponentObject* second = AddArea(0x05010102, 50.0, 150.0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Taken before any lookup, as the baseline that shows a leaked or surplus release.
  const uint32_t firstRefs = RefsOf(first), secondRefs = RefsOf(second);

  Core::ControlArea* found = nullptr;
  // 75 lies in both stretches, 0 to 100 and 50 to 150, so order decides; 120 lies only in the
  // second and 200 in neither.
  EXPECT_TRUE(unit->IsInControlArea(kPartObjectId, 75.0, &found));
  EXPECT_EQ(static_cast<IComponentObject*>(found), first);
  EXPECT_TRUE(unit->IsInControlArea(kPartObjectId, 120.0, &found));
  EXPECT_EQ(static_cast<IComponentObject*>(found), second);
  // Cleared because it still points to the second area, which would hide what a miss leaves
  // behind.
  found = nullptr;
  EXPECT_FALSE(unit->IsInControlArea(kPartObjectId, 200.0, &found));
  EXPECT_EQ(found, nullptr);
  // The position would match, so this miss comes from the unknown part id alone.
  EXPECT_FALSE(unit->IsInControlArea(0x05019999, 75.0, &found));
  EXPECT_EQ(RefsOf(first), firstRefs);
  EXPECT_EQ(RefsOf(second), secondRefs);

  // The controller core's path on from there: the area's parameter set.
  ASSERT_TRUE(unit->IsInControlArea(kPartObjectId, 75.0, &found));
  MoverControllerCore::QbCom::ParameterSet* parameterSet = nullptr;
  EXPECT_EQ(found->GetParameterSet(0, &parameterSet), QB_OK);
  EXPECT_NE(parameterSet, nullptr);

  // The drive's path: the handed-out interface's slot 4 gives the weight.
  IControlArea* area = nullptr;
  EXPECT_EQ(unit->FindControlArea(kPartObjectId, 200.0, &area), QB_S_IGNORED);
  EXPECT_EQ(area, nullptr);
  // 95 is also in both stretches. The first area is 5 from its end with a ramp-out of 20, so 5 /
  // 20 = 0.25; the second is past its ramp-in and far from its end, so the weight also tells which
  // area answered.
  ASSERT_EQ(unit->FindControlArea(kPartObjectId, 95.0, &area), QB_OK);
  double weight = -1.0;
  EXPECT_EQ(area->GetWeight(95.0, &weight), QB_OK);
  EXPECT_DOUBLE_EQ(weight, 0.25);
  // Gives back the reference from FindControlArea; the count must then match the baseline.
  area->Release();
  EXPECT_EQ(RefsOf(first), firstRefs);
}

}  // namespace
}  // namespace tracktest
