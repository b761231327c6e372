// The I/O driver with the least part and track as its default children: the
// part and the track register with the unit, the track keeps the three
// parameters the driver gives it, and modules registered at the driver are
// the default part's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/driver/DriverFixture.h"
#include "core/fakes/FakeMotorModule.h"
#include "track/KyrTrack.h"
#include "track/Part.h"

namespace leastparttest {
namespace {

using namespace drivertest;

// Runs the driver with real part and track objects in place of fakes, so that the children it
// creates by default do their own registering with the fake unit. SetUp adds the two classes to
// the factory, and the driver then makes its children on the way to PREOP. The tests look at them
// through the unit's lists, register fake modules at the driver, take it to OP and check that
// finishing it gives back the references on the unit and the modules.
class DefaultChildren : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    factory.Add(runtime.server, kPartClass,
                [] { return static_cast<IComponentObject*>(NewComponentObject<Core::Part>()); });
    factory.Add(runtime.server, kTrackClass,
                [] { return static_cast<IComponentObject*>(NewComponentObject<Core::KyrTrack>()); });
  }

  template <typename T>
  static T ReadAs(IComponentObject* object, uint32_t pid) {
    // Zeroed first, so a failed read returns zeros and not leftover stack bytes, next to the
    // failure reported with the parameter id in hex.
    T value{};
    uint32_t size = sizeof value;
    void* at = &value;
    EXPECT_EQ(object->GetObjPara(pid, size, at, 0), QB_OK) << std::hex << pid;
    return value;
  }
};

TEST_F(DefaultChildren, PartAndTrackRegisterWithTheUnitAndKeepWhatTheDriverGave) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  // Both children are registered while the driver is still in PREOP, before it has any module.
  ASSERT_EQ(unit->parts.Size(), 1u);
  ASSERT_EQ(unit->tracks.Size(), 1u);
  IPart* part = unit->parts[0].Interface();
  ITrack* track = unit->tracks[0].Interface();
  EXPECT_EQ(NameOf(part), "Kyr1_DefaultPart");
  EXPECT_EQ(NameOf(track), "Kyr1_DefaultTrack");
  const uint32_t partId = ObjectIdOf(part);
  EXPECT_EQ(unit->partViews[0]->GetPartId(), partId);

  void* found = nullptr;
  ASSERT_EQ(track->QueryInterface(IID_IComponentObject, &found), QB_OK);
  auto* trackObject = static_cast<IComponentObject*>(found);
  EXPECT_EQ(ReadAs<uint8_t>(trackObject, 0x0308021D), 1);
  EXPECT_EQ(ReadAs<uint8_t>(trackObject, 0x03080226), 1);
  const auto partConfig = ReadAs<PartConfig>(trackObject, 0x03080204);
  // The driver has entered the id of its default part in the track's configuration, which ties the
  // two together.
  EXPECT_EQ(partConfig.ObjectId, partId);
  EXPECT_EQ(partConfig.Polarity, 1u);
  TrackTopologyInterface* topology = nullptr;
  ASSERT_EQ(track->GetTopology(&topology), QB_OK);
  EXPECT_EQ(topology->GetTrackId(), ObjectIdOf(track));
  EXPECT_TRUE(topology->IsClosed());
  // Gives back the reference from QueryInterface. Left open, it would keep the track alive after
  // the driver is finished.
  trackObject->Release();

  // A part starts only with a module.
  coretest::FakeMotorModule motor;
  FakeModuleObject module(0x05010001);
  module.motor = &motor;
  ASSERT_EQ(driver->RegisterModule(&module), QB_OK);
  ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(driver, QB_STATE_OP), QB_OK);
  EXPECT_EQ(StateOf(part), QB_STATE_OP);
  EXPECT_EQ(StateOf(track), QB_STATE_OP);
  // Back in INIT the part and the track have left the unit.
  unit->AddRef();
  Finish(driver);
  // The entries are cleared in place and not removed, so index 0 can still be read. The extra
  // reference taken before Finish keeps the unit itself alive for these checks.
  EXPECT_EQ(unit->parts[0].Interface(), nullptr);
  EXPECT_EQ(unit->tracks[0].Interface(), nullptr);
  // Reaching 0 shows that the driver, the part and the track have given up their references on the
  // unit.
  EXPECT_EQ(unit->Release(), 0u);
}

TEST_F(DefaultChildren, ModulesOfTheDriverAreTheDefaultPartsModules) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  IPart* part = unit->parts[0].Interface();
  coretest::FakeMotorModule firstMotor, secondMotor;
  FakeModuleObject first(0x05010001), second(0x05010002);
  first.motor = &firstMotor;
  second.motor = &secondMotor;
  EXPECT_EQ(driver->RegisterModule(&first), QB_OK);
  EXPECT_EQ(driver->RegisterModule(&second), QB_OK);
  // The module is linked to the very part the unit holds, which shows that the driver passes it on
  // to its default part.
  EXPECT_EQ(first.linkedParts, std::vector<IPart*>{part});
  EXPECT_EQ(driver->RegisterModule(nullptr), QB_E_POINTER);

  uint32_t count = 0;
  uint32_t size = sizeof count;
  void* at = &count;
  EXPECT_EQ(driver->GetObjPara(0x78, size, at, 0), QB_OK);
  EXPECT_EQ(count, 2u);

  uint32_t ids[2] = {};
  // size held 4 from reading the count and is passed in as the room available, so it is set to the
  // 8 bytes of the array.
  size = sizeof ids;
  at = ids;
  EXPECT_EQ(driver->GetObjPara(0x79, size, at, 0), QB_DEV_INVALIDSTATE);  // the part's list is read in OP
  ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(driver, QB_STATE_OP), QB_OK);
  EXPECT_EQ(driver->GetObjPara(0x79, size, at, 0), QB_OK);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 2), (std::vector<uint32_t>{0x05010001, 0x05010002}));

  EXPECT_EQ(driver->UnregisterModule(&first), QB_OK);
  // The first call has already removed the module, so a repeat finds no entry and must not release
  // it again.
  EXPECT_EQ(driver->UnregisterModule(&first), QB_DEV_NONAME);
  Finish(driver);
  // Both are back to their own single reference: the first through UnregisterModule, the second
  // when the driver was finished with it still registered.
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(second.refs, 1u);
}

}  // namespace
}  // namespace leastparttest
