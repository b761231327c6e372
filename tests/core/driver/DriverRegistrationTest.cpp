// Modules and movers whose parent is the driver: modules land in the default
// part (and learn it), movers in the processing unit; and the driver's sink
// selection, whose logger the unit reports through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/driver/DriverFixture.h"
#include "framework/object/InitListBuilder.h"

namespace drivertest {
namespace {

// Runs a real KyrIoDriver over fake children and checks where its registration calls and its
// logger end up. Modules go on to the fake part and movers to the fake unit, whose recorded calls
// and scripted results the tests read back. The sink tests feed an init list into INIT->PREOP and
// compare the driver's logger with the one the unit was handed. SetUp runs the base set-up first
// and then switches to the fakes, before a test makes its driver, because the children come into
// being during INIT->PREOP.
class DriverRegistrations : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFakeChildren();
  }
};

// The driver has no part or unit to hand a registration to until INIT->PREOP has made them, so all
// four calls answer QB_DEV_INVALIDSTATE and the module is not linked.
TEST_F(DriverRegistrations, BeforeInitToPreopEveryRegistrationIsRefused) {
  KyrIoDriver* driver = MakeDriver();
  FakeModuleHandle module;
  IMover* mover = reinterpret_cast<IMover*>(&module);  // never called
  EXPECT_EQ(driver->RegisterModule(&module), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(driver->UnregisterModule(&module), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(driver->RegisterMover(mover), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(driver->UnregisterMover(mover), QB_DEV_INVALIDSTATE);
  EXPECT_TRUE(module.linkedParts.empty());
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(DriverRegistrations, AModuleLandsInTheDefaultPartAndIsLinkedToIt) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeChild* part = PartChild();
  FakeModuleHandle module;
  EXPECT_EQ(driver->RegisterModule(&module), QB_OK);
  EXPECT_EQ(part->modules, std::vector<IModuleHandle*>{&module});
  EXPECT_EQ(module.linkedParts, std::vector<IPart*>{static_cast<IPart*>(part)});

  // A part that refuses the module: its answer, and no link.
  FakeModuleHandle refused;
  part->addModuleResult = QB_DEV_INVALIDVALUE;
  EXPECT_EQ(driver->RegisterModule(&refused), QB_DEV_INVALIDVALUE);
  EXPECT_TRUE(refused.linkedParts.empty());

  // Removal is passed on to the part even for a module it refused before: the part's answer comes
  // back unchanged, and both modules show up in removedModules in call order.
  part->removeModuleResult = QB_DEV_NONAME;
  EXPECT_EQ(driver->UnregisterModule(&refused), QB_DEV_NONAME);
  part->removeModuleResult = QB_OK;
  EXPECT_EQ(driver->UnregisterModule(&module), QB_OK);
  EXPECT_EQ(part->removedModules, (std::vector<IModuleHandle*>{&refused, &module}));
  Finish(driver);
}

TEST_F(DriverRegistrations, AMoverLandsInTheProcessingUnit) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  FakeModuleHandle stand;
  IMover* mover = reinterpret_cast<IMover*>(&stand);  // handed on, never called
  EXPECT_EQ(driver->RegisterMover(mover), QB_OK);
  unit->addMoverResult = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(driver->RegisterMover(mover), QB_DEV_INVALIDSTATE);
  // The second, refused call is recorded too, so the same mover appears twice: the driver hands
  // both registrations on without looking for duplicates, and the unit decides.
  EXPECT_EQ(unit->addedMovers, (std::vector<IMover*>{mover, mover}));
  unit->removeMoverResult = QB_DEV_INVALIDSTATE;
  EXPECT_EQ(driver->UnregisterMover(mover), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(unit->removedMovers, std::vector<IMover*>{mover});
  EXPECT_TRUE(PartChild()->modules.empty());
  Finish(driver);
}

// --- sink selection ---------------------------------------------------------------------

struct SinkCase {
  const char* name;
  bool withList;
  // Goes into the init list only if withList is set; the Default case carries 1 here but sends no
  // list.
  uint32_t kind;
  const char* trace;  // null: no selection
  bool logger;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class DriverSinkSelection : public DriverRegistrations, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(DriverSinkSelection, TheKindOfTheInitListChoosesTheSinkTheUnitIsHanded) {
  const SinkCase& c = GetParam();
  objtest::InitListBuilder list;
  if (c.withList) list.AddU32(kPidMessageSinkKind, c.kind);
  KyrIoDriver* driver = MakeDriver();
  ASSERT_EQ(MoveTo(driver, QB_STATE_PREOP, list.Data()), QB_OK);
  FakeUnit* unit = Unit();

  std::vector<std::string> selections;
  for (const auto& t : runtime.server.traces.Snapshot()) {
    // Other start-up traces are skipped, so the exact comparison below also fails on a second
    // selection.
    if (t.text.find(" is used.") != std::string::npos) {
      selections.push_back(t.text);
      EXPECT_EQ(t.level, 0x10u);
    }
  }
  if (c.trace) {
    EXPECT_EQ(selections, std::vector<std::string>{c.trace});
  } else {
    EXPECT_TRUE(selections.empty());
  }
  EXPECT_EQ(driver->GetLogger() != nullptr, c.logger);
  // Holds for NoSuchKind as well: both are null there, and the unit still gets its one hand-over.
  EXPECT_EQ(unit->logger, driver->GetLogger());
  EXPECT_EQ(unit->loggerHandOvers, 1);
  // The list reached the unit through the driver's parameters.
  if (c.withList && c.kind <= 2) {
    ASSERT_EQ(unit->writes.size(), 1u);
    EXPECT_EQ(unit->writes[0].pid, kPidMessageSinkKind);
  }
  // A failing list leaves the driver unregistered, but INIT->PREOP goes on.
  EXPECT_EQ(runtime.server.IsRegistered(kDriverId), c.trace != nullptr);
  EXPECT_NE(PartChild(), nullptr);
  EXPECT_NE(TrackChild(), nullptr);
  Finish(driver);
}

// Kinds 0 to 2 each choose a sink, no list gives the same one as kind 1, and 3 is the first value
// past the range, with neither a trace nor a logger.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DriverSinkSelection,
    ::testing::Values(SinkCase{"Default", false, 1, "EventLogger is used.", true},
                      SinkCase{"StandardMessages", true, 0, "StandardMessageInterface is used.", true},
                      SinkCase{"ServerLog", true, 1, "EventLogger is used.", true},
                      SinkCase{"RuntimeEvents", true, 2, "Qb3EventLogger is used.", true},
                      SinkCase{"NoSuchKind", true, 3, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverRegistrations, ReportsOfTheUnitGoWhereTheDriverChose) {
  objtest::InitListBuilder list;
  list.AddU32(kPidMessageSinkKind, 2);
  KyrIoDriver* driver = MakeDriver();
  ASSERT_EQ(MoveTo(driver, QB_STATE_PREOP, list.Data()), QB_OK);
  ReportMessage(Unit()->logger, 9050, MessageKind::Error, 3u, "Kyr2");
  const auto events = runtime.eventLogger.events.Snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 9050u);
  // The source is the driver's name, although the report came through the unit's logger and
  // carries Kyr2 as an argument.
  EXPECT_EQ(events[0].sourceName, "Kyr1");
  Finish(driver);
}

TEST_F(DriverRegistrations, AFailingListKeepsTheLoggerOfTheLastSelection) {
  KyrIoDriver* driver = MakeDriverInPreop();
  ObjectLogger* first = driver->GetLogger();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(MoveTo(driver, QB_STATE_INIT), QB_OK);
  objtest::InitListBuilder list;
  list.AddU32(kPidMessageSinkKind, 7);
  ASSERT_EQ(MoveTo(driver, QB_STATE_PREOP, list.Data()), QB_OK);
  // Kind 7 selects nothing, so the pointer from the first INIT->PREOP is kept and handed to the
  // newly made unit; going through INIT does not clear it.
  EXPECT_EQ(driver->GetLogger(), first);
  EXPECT_EQ(Unit()->logger, first);
  Finish(driver);
}

}  // namespace
}  // namespace drivertest
