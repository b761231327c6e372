// The driver's object tree: its three children made through the object
// creator, configured and moved with the driver's own states, and let go of
// so that nothing it made stays behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/driver/DriverFixture.h"

namespace drivertest {
namespace {

using Names = std::vector<std::string>;

// Takes a real KyrIoDriver through its states over a fake unit, part and track and checks what it
// does to them. The fakes write their transitions to one shared journal, as object name plus two
// letters for the old and new state, so a test clears the journal and then compares the order of a
// single move. The sizes of units, parts and tracks tell how many were made, the live counters how
// many still exist. Failures are scripted on the child itself once it exists, or through the
// next... settings before INIT->PREOP makes it.
class DriverTree : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    UseFakeChildren();
  }
};

TEST_F(DriverTree, InitToPreopMakesUnitPartAndTrackInOrder) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  FakeChild* part = PartChild();
  FakeChild* track = TrackChild();
  ASSERT_NE(unit, nullptr);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(track, nullptr);

  // The unit has its logger before its own INIT->PREOP, part and track are
  // made once the unit stands in PREOP.
  EXPECT_EQ(journal, (Names{"Kyr1_ProcessingUnit SetLogger", "Kyr1_ProcessingUnit IP", "Kyr1_DefaultPart IP",
                            "Kyr1_DefaultTrack IP"}));
  EXPECT_EQ(NameOf(static_cast<IComponentObject*>(unit)), "Kyr1_ProcessingUnit");
  EXPECT_EQ(NameOf(static_cast<IComponentObject*>(part)), "Kyr1_DefaultPart");
  EXPECT_EQ(NameOf(static_cast<IComponentObject*>(track)), "Kyr1_DefaultTrack");

  // Server-assigned ids, the unit under the driver, part and track under the unit.
  const uint32_t unitId = ObjectIdOf(static_cast<IComponentObject*>(unit));
  const uint32_t partId = ObjectIdOf(static_cast<IComponentObject*>(part));
  const uint32_t trackId = ObjectIdOf(static_cast<IComponentObject*>(track));
  for (uint32_t id : {unitId, partId, trackId}) {
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, kDriverId);
    EXPECT_TRUE(runtime.server.IsRegistered(id)) << std::hex << id;
  }
  uint32_t parent = 0;
  unit->GetParentId(&parent);
  EXPECT_EQ(parent, kDriverId);
  part->GetParentId(&parent);
  EXPECT_EQ(parent, unitId);
  track->GetParentId(&parent);
  EXPECT_EQ(parent, unitId);
  for (IComponentObject* child : {static_cast<IComponentObject*>(unit), static_cast<IComponentObject*>(part),
                                  static_cast<IComponentObject*>(track)})
    EXPECT_EQ(StateOf(child), QB_STATE_PREOP) << NameOf(child);

  // The driver's own logger, handed over once, and the unit marked as the driver's.
  EXPECT_EQ(unit->loggerHandOvers, 1);
  // Checked apart from the comparison with the driver's logger, which two null pointers would pass
  // too.
  EXPECT_NE(unit->logger, nullptr);
  EXPECT_EQ(unit->logger, driver->GetLogger());
  EXPECT_TRUE(unit->driverOwned);
  EXPECT_TRUE(Traced("Kyr1: Part is created."));

  // Closed, included in detection, and the default part its only part.
  ASSERT_EQ(track->writes.size(), 3u);
  EXPECT_EQ(track->writes[0].pid, 0x0308021Du);
  EXPECT_EQ(track->writes[0].bytes, (std::vector<uint8_t>{1}));
  EXPECT_EQ(track->writes[1].pid, 0x03080226u);
  EXPECT_EQ(track->writes[1].bytes, (std::vector<uint8_t>{1}));
  EXPECT_EQ(track->writes[2].pid, 0x03080204u);
  // The bytes are copied out instead of cast, since a byte vector is no array of uint32_t; eight
  // bytes are expected, the part's id followed by 1.
  uint32_t partConfig[2] = {};
  ASSERT_EQ(track->writes[2].bytes.size(), sizeof partConfig);
  std::memcpy(partConfig, track->writes[2].bytes.data(), sizeof partConfig);
  EXPECT_EQ(partConfig[0], partId);
  EXPECT_EQ(partConfig[1], 1u);
  EXPECT_TRUE(part->writes.empty());
  Finish(driver);
}

TEST_F(DriverTree, ChildrenMoveWithTheDriversStates) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  // Raw pointers without a reference of their own: good until the driver goes back to INIT, where
  // the children are destroyed.
  IBaseInterface* children[] = {static_cast<IComponentObject*>(unit), static_cast<IComponentObject*>(PartChild()),
                                static_cast<IComponentObject*>(TrackChild())};
  auto expectChildren = [&](uint32_t state) {
    for (IBaseInterface* child : children) EXPECT_EQ(StateOf(child), state) << NameOf(child);
  };
  // Read now, since the children can no longer be asked for their ids once they are gone.
  const uint32_t ids[] = {ObjectIdOf(children[0]), ObjectIdOf(children[1]), ObjectIdOf(children[2])};
  journal.clear();

  struct Step {
    uint32_t state;
    Names order;
  };
  const Step steps[] = {
      {QB_STATE_SAFEOP, {"Kyr1_ProcessingUnit PS", "Kyr1_DefaultPart PS", "Kyr1_DefaultTrack PS"}},
      {QB_STATE_OP, {"Kyr1_ProcessingUnit SO", "Kyr1_DefaultPart SO", "Kyr1_DefaultTrack SO"}},
      // Down, the newest child first.
      {QB_STATE_SAFEOP, {"Kyr1_DefaultTrack OS", "Kyr1_DefaultPart OS", "Kyr1_ProcessingUnit OS"}},
      {QB_STATE_PREOP, {"Kyr1_DefaultTrack SP", "Kyr1_DefaultPart SP", "Kyr1_ProcessingUnit SP"}},
      {QB_STATE_INIT, {"Kyr1_DefaultTrack PI", "Kyr1_DefaultPart PI", "Kyr1_ProcessingUnit PI"}},
  };
  for (const Step& step : steps) {
    // The children are gone once the driver is back in INIT.
    if (step.state != QB_STATE_INIT) {
      EXPECT_EQ(MoveTo(driver, step.state), QB_OK) << step.state;
      expectChildren(step.state);
    } else {
      EXPECT_EQ(MoveTo(driver, step.state), QB_OK);
    }
    EXPECT_EQ(journal, step.order) << step.state;
    journal.clear();
  }
  for (uint32_t id : ids) EXPECT_FALSE(runtime.server.IsRegistered(id));
  EXPECT_FALSE(runtime.server.IsRegistered(kDriverId));
  EXPECT_EQ(FakeUnit::live, 0);
  EXPECT_EQ(FakeChild::live, 0);
  // The driver already stands in INIT, so it is released directly; 0 means that nothing else still
  // holds a reference to it.
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(DriverTree, OpToSafeopAndBackRunsAgain) {
  KyrIoDriver* driver = MakeDriverInPreop();
  FakeUnit* unit = Unit();
  ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(MoveTo(driver, QB_STATE_OP), QB_OK);
    EXPECT_EQ(StateOf(static_cast<IComponentObject*>(unit)), QB_STATE_OP);
    ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
    EXPECT_EQ(StateOf(static_cast<IComponentObject*>(unit)), QB_STATE_SAFEOP);
  }
  EXPECT_EQ(units.size(), 1u);
  Finish(driver);
}

// A child that refuses to go up stops the others behind it; the driver
// stays where it was.
struct UpFailure {
  const char* name;
  const char* failingChild;  // "unit", "part" or "track"
  uint32_t target;
  // Old and new state by their first letters, as in the journal: PS is PREOP->SAFEOP, SO is
  // SAFEOP->OP.
  const char* transition;
  // The expected journal, with the refused attempt itself and any move back down.
  Names moved;
};

void PrintTo(const UpFailure& c, std::ostream* os) { *os << c.name; }

class DriverChildRefuses : public DriverTree, public ::testing::WithParamInterface<UpFailure> {};

TEST_P(DriverChildRefuses, LaterChildrenStayAndTheFailureIsReturned) {
  const UpFailure& c = GetParam();
  KyrIoDriver* driver = MakeDriverInPreop();
  if (c.target == QB_STATE_OP) {
    // A refused SO can only be met from SAFEOP, so the driver is taken there before the script is
    // armed.
    ASSERT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  }
  TransitionScript* scripts[] = {&Unit()->script, &PartChild()->script, &TrackChild()->script};
  const std::string child = c.failingChild;
  TransitionScript* failing = child == "unit" ? scripts[0] : child == "part" ? scripts[1] : scripts[2];
  failing->failing = c.transition;
  failing->failure = QB_DEV_INVALIDVALUE;
  journal.clear();

  EXPECT_EQ(MoveTo(driver, c.target), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(journal, c.moved);
  uint32_t state = 0;
  driver->GetObjState(&state);
  EXPECT_EQ(state, c.target == QB_STATE_OP ? QB_STATE_SAFEOP : QB_STATE_PREOP);
  // No child stays in OP behind a driver in SAFEOP.
  if (c.target == QB_STATE_OP) {
    // Only the unit can have reached OP in these cases: it comes first, and either it or the part
    // refuses.
    EXPECT_EQ(StateOf(static_cast<IComponentObject*>(Unit())), QB_STATE_SAFEOP);
  }
  // The script must not refuse anything more during Finish.
  failing->failing.clear();
  Finish(driver);
}

// Refusing SAFEOP leaves the earlier children where they got to, so PartRefusesSafeop lists no way
// back. Refusing OP brings them down: in PartRefusesOp the unit goes SO, the part's SO fails, the
// unit follows with OS, and the track is not asked at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverChildRefuses,
    ::testing::Values(
        UpFailure{"UnitRefusesSafeop", "unit", QB_STATE_SAFEOP, "PS", {"Kyr1_ProcessingUnit PS"}},
        UpFailure{"PartRefusesSafeop", "part", QB_STATE_SAFEOP, "PS",
                  {"Kyr1_ProcessingUnit PS", "Kyr1_DefaultPart PS"}},
        UpFailure{"TrackRefusesSafeop", "track", QB_STATE_SAFEOP, "PS",
                  {"Kyr1_ProcessingUnit PS", "Kyr1_DefaultPart PS", "Kyr1_DefaultTrack PS"}},
        UpFailure{"UnitRefusesOp", "unit", QB_STATE_OP, "SO", {"Kyr1_ProcessingUnit SO"}},
        UpFailure{"PartRefusesOp", "part", QB_STATE_OP, "SO",
                  {"Kyr1_ProcessingUnit SO", "Kyr1_DefaultPart SO", "Kyr1_ProcessingUnit OS"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An INIT->PREOP that fails half-way takes what it made back down, so that
// a second attempt finds no unit, part or track of the first one.
struct InitFailure {
  const char* name;
  // The transition each child is to refuse, such as IP; empty lets it pass all of them.
  std::string unitFails, partFails, trackFails;
  // Parameter id the track refuses to take; 0 refuses none.
  uint32_t trackFailingWrite;
  QbResult result;
  // Made, not still alive: the failing child itself is included, those after it are not.
  int unitsMade, partsMade, tracksMade;
};

void PrintTo(const InitFailure& c, std::ostream* os) { *os << c.name; }

class DriverInitFails : public DriverTree, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(DriverInitFails, NothingOfTheFailedAttemptStaysAndARetryBuildsAnew) {
  const InitFailure& c = GetParam();
  // Set before the move, because the children do not exist yet and are both made and moved within
  // INIT->PREOP.
  nextUnitFails = c.unitFails;
  nextPartFails = c.partFails;
  nextTrackFails = c.trackFails;
  nextTrackFailingWrite = c.trackFailingWrite;
  KyrIoDriver* driver = MakeDriver();
  // Counted with the driver already made, so any surplus after the failed move is something that
  // move left registered.
  const uint32_t objectsBefore = static_cast<uint32_t>(runtime.server.ObjectIds().size());

  EXPECT_EQ(MoveTo(driver, QB_STATE_PREOP), c.result);
  uint32_t state = 0;
  driver->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
  EXPECT_EQ(static_cast<int>(units.size()), c.unitsMade);
  EXPECT_EQ(static_cast<int>(parts.size()), c.partsMade);
  EXPECT_EQ(static_cast<int>(tracks.size()), c.tracksMade);
  EXPECT_EQ(FakeUnit::live, 0);
  EXPECT_EQ(FakeChild::live, 0);
  EXPECT_EQ(runtime.server.ObjectIds().size(), objectsBefore);
  // A unit left in this registry could also be met by the teaching file check of a later attempt.
  EXPECT_TRUE(ProcessingUnitRegistry::Get()->Entries().Empty());

  nextUnitFails = nextPartFails = nextTrackFails = "";
  nextTrackFailingWrite = 0;
  ASSERT_EQ(MoveTo(driver, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(FakeUnit::live, 1);
  EXPECT_EQ(FakeChild::live, 2);
  // The teaching file check meets the new unit alone.
  EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  EXPECT_TRUE(LoggedWithId(9050).empty());
  Finish(driver);
}

// A refused transition gives QB_E_FAIL, a refused parameter QB_DEV_INVALIDVALUE. 0x03080226 is the
// second of the track's three writes, so that case fails with the track already made but not yet
// in PREOP, and unit, part and track count 1 each.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverInitFails,
    ::testing::Values(InitFailure{"UnitRefusesPreop", "IP", "", "", 0, QB_E_FAIL, 1, 0, 0},
                      InitFailure{"PartRefusesPreop", "", "IP", "", 0, QB_E_FAIL, 1, 1, 0},
                      InitFailure{"TrackRefusesAParameter", "", "", "", 0x03080226, QB_DEV_INVALIDVALUE, 1, 1, 1},
                      InitFailure{"TrackRefusesPreop", "", "", "IP", 0, QB_E_FAIL, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTree, WithoutServerOrUnitClassInitToPreopFails) {
  KyrIoDriver* driver = MakeDriver();
  EXPECT_EQ(driver->SetObjState(QB_STATE_PREOP, nullptr, nullptr), QB_DEV_ERROR);
  EXPECT_TRUE(units.empty());

  // A runtime whose creator knows no processing unit.
  qbstandin::Runtime bare;
  // Any failing code will do here; what matters is that the driver is not left registered at this
  // server.
  EXPECT_TRUE(QbFailed(driver->SetObjState(QB_STATE_PREOP, &bare.server, nullptr)));
  EXPECT_FALSE(bare.server.IsRegistered(kDriverId));
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(DriverTree, EverySecondInitToPreopMakesNewChildren) {
  KyrIoDriver* driver = MakeDriverInPreop();
  ASSERT_EQ(MoveTo(driver, QB_STATE_INIT), QB_OK);
  ASSERT_EQ(MoveTo(driver, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(units.size(), 2u);
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(tracks.size(), 2u);
  EXPECT_EQ(FakeUnit::live, 1);
  // Two of each kind were made, yet one FakeUnit and two FakeChild objects live: part and track
  // share that second counter.
  EXPECT_EQ(FakeChild::live, 2);
  EXPECT_EQ(Unit()->logger, driver->GetLogger());
  EXPECT_NE(driver->GetLogger(), nullptr);
  Finish(driver);
}

// The unit's teaching file number against the other units of the module:
// the driver checks with its unit's real values.
struct TeachingCase {
  const char* name;
  bool otherEnabled;
  uint32_t otherNumber;
  uint32_t ownNumber;
  bool refused;
};

void PrintTo(const TeachingCase& c, std::ostream* os) { *os << c.name; }

class DriverTeachingCheck : public DriverTree, public ::testing::WithParamInterface<TeachingCase> {};

TEST_P(DriverTeachingCheck, SafeopChecksTheUnitsTeachingFileNumber) {
  const TeachingCase& c = GetParam();
  // A unit outside the driver's tree, held by the test's own reference so that it outlives the
  // check; its name is what the report should show.
  FakeUnit* other = NewComponentObject<FakeUnit>();
  other->AddRef();
  other->SetObjectName("Kyr9");
  other->config.TeachingEnabled = c.otherEnabled;
  other->config.TeachingFileNumber = c.otherNumber;

  KyrIoDriver* driver = MakeDriverInPreop();
  // The unit exists only from PREOP on, and the check runs on the way to SAFEOP, so its number has
  // to be set between the two.
  Unit()->config.TeachingFileNumber = c.ownNumber;
  journal.clear();
  const QbResult r = MoveTo(driver, QB_STATE_SAFEOP);
  const auto reports = LoggedWithId(9050);
  if (c.refused) {
    EXPECT_EQ(r, QB_DEV_INVALIDSTATE);
    // The check comes before the first child is moved, so a refusal leaves no transition to undo.
    EXPECT_TRUE(journal.empty());
    ASSERT_EQ(reports.size(), 1u);
    // Own number first, then the name of the unit that already uses it: for 4 against 4 the
    // arguments are "4" and "Kyr9".
    EXPECT_EQ(reports[0].arguments, (std::vector<std::string>{std::to_string(c.ownNumber), "Kyr9"}));
  } else {
    EXPECT_EQ(r, QB_OK);
    EXPECT_TRUE(reports.empty());
  }
  Finish(driver);
  other->Release();
}

// Zero is compared like other numbers, so two units left at 0 collide; a unit with teaching off
// does not take part even with the same number.
INSTANTIATE_TEST_SUITE_P(Cases, DriverTeachingCheck,
                         ::testing::Values(TeachingCase{"OtherUsesTheSameNumber", true, 4, 4, true},
                                           TeachingCase{"BothKeepNumberZero", true, 0, 0, true},
                                           TeachingCase{"OtherHasTeachingOff", false, 4, 4, false},
                                           TeachingCase{"DifferentNumbers", true, 4, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver's own unit must not be counted as a rival for its own number.
TEST_F(DriverTree, AloneTheDriverPassesTheTeachingCheck) {
  KyrIoDriver* driver = MakeDriverInPreop();
  EXPECT_EQ(MoveTo(driver, QB_STATE_SAFEOP), QB_OK);
  EXPECT_TRUE(LoggedWithId(9050).empty());
  Finish(driver);
}

}  // namespace
}  // namespace drivertest
