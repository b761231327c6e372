// The I/O processing unit's start-up in hardware mode: the terminal object
// ids a module type needs, the parts' state records, the data pointers that
// must be valid before the start, and the processing unit's decision on
// module I/O over all its lines' units.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IoUnitPlant.h"
#include "core/NeighbourViews.h"
#include "core/fakes/FakeTrackModel.h"

namespace iounittest {
namespace {

using Action = Core::IoProcessingUnit::TerminalAction;

// In the case table below, 0 in place of one of these ids means that the module has no such
// terminal configured. The two modules of a test use different ids, so each read can be traced to
// its module.
constexpr uint32_t kDrive = 0x03000011;
constexpr uint32_t kEncoder = 0x03000012;
constexpr uint32_t kLyp = 0x03000013;
constexpr uint32_t kOtherDrive = 0x03000021;
constexpr uint32_t kOtherEncoder = 0x03000022;

struct ExpectedRead {
  uint32_t terminal;
  Action action;
};

// Copies the unit's list in its own order, so comparing the result with an expected vector also
// checks the sequence of the reads and not just which ones were made.
std::vector<ExpectedRead> ReadsOf(const Core::IoProcessingUnit& unit) {
  std::vector<ExpectedRead> reads;
  for (const auto& read : unit.TerminalReads()) reads.push_back({read->request.terminalObjectId, read->action});
  return reads;
}

// Vector comparison in EXPECT_EQ finds this by argument-dependent lookup, so it has to stay in the
// namespace of ExpectedRead.
bool operator==(const ExpectedRead& a, const ExpectedRead& b) {
  return a.terminal == b.terminal && a.action == b.action;
}

// Picked up by googletest through the same lookup. Without it a mismatch would be shown as raw
// bytes instead of the terminal id in hex and the action's number, such as 3000011 before the
// slash.
void PrintTo(const ExpectedRead& r, std::ostream* os) { *os << std::hex << r.terminal << '/' << int(r.action); }

// --- terminal object ids by module type --------------------------------------------

struct TerminalCase {
  const char* what;
  uint32_t type;
  uint32_t drive;
  uint32_t encoder;
  uint32_t lyp;
  QbResult result;
  std::vector<std::string> missing;  // the parameter names 9052 gives, in order
  std::vector<ExpectedRead> reads;   // of the case's module
};

// Types 2 and 257 need drive and encoder ids, 16 and 17 need the LYP id too, and 513 needs just
// the drive id. For 513 the drive terminal therefore appears twice in the reads, once per action.
// The 514 row has an encoder id, yet expects no read at all, because with the drive id missing
// there is no terminal to take the identity from. Missing names come in the order drive, encoder,
// LYP.
const std::vector<TerminalCase>& TerminalCases() {
  static const std::vector<TerminalCase> cases = {
      {"a standard module with both terminals", 2, kDrive, kEncoder, 0, QB_OK, {},
       {{kDrive, Action::LinkDriveTerminal}, {kEncoder, Action::ApplyIdentity}}},
      {"a standard module without its drive terminal", 2, 0, kEncoder, 0, QB_DEV_INVALIDCONFIG,
       {"MotorTerminalOID"}, {{kEncoder, Action::ApplyIdentity}}},
      {"a standard module without its encoder terminal", 2, kDrive, 0, 0, QB_DEV_INVALIDCONFIG,
       {"SensorTerminalOID"}, {{kDrive, Action::LinkDriveTerminal}}},
      {"a standard module without either", 2, 0, 0, 0, QB_DEV_INVALIDCONFIG,
       {"MotorTerminalOID", "SensorTerminalOID"}, {}},
      {"a hall module needs no LYP terminal", 257, kDrive, kEncoder, 0, QB_OK, {},
       {{kDrive, Action::LinkDriveTerminal}, {kEncoder, Action::ApplyIdentity}}},
      {"type 513 takes its identity from the drive terminal and needs no encoder terminal", 513, kDrive, 0, 0,
       QB_OK, {}, {{kDrive, Action::LinkDriveTerminal}, {kDrive, Action::ApplyIdentity}}},
      {"type 514 without its drive terminal", 514, 0, kEncoder, 0, QB_DEV_INVALIDCONFIG, {"MotorTerminalOID"}, {}},
      {"type 16 with its LYP terminal", 16, kDrive, kEncoder, kLyp, QB_OK, {},
       {{kDrive, Action::LinkDriveTerminal}, {kEncoder, Action::ApplyIdentity}, {kLyp, Action::None}}},
      {"type 16 without its LYP terminal", 16, kDrive, kEncoder, 0, QB_DEV_INVALIDCONFIG, {"LypTerminalOID"},
       {{kDrive, Action::LinkDriveTerminal}, {kEncoder, Action::ApplyIdentity}}},
      {"type 17 without drive and LYP terminals", 17, 0, kEncoder, 0, QB_DEV_INVALIDCONFIG,
       {"MotorTerminalOID", "LypTerminalOID"}, {{kEncoder, Action::ApplyIdentity}}},
  };
  return cases;
}

class TerminalIdTest : public IoUnitPlant {};

TEST_F(TerminalIdTest, EachMissingIdIsReportedAndTheStartUpFailsAfterAllModules) {
  for (const TerminalCase& c : TerminalCases()) {
    SCOPED_TRACE(c.what);
    // Each row gets its own world, so reports and reads of one case can't leak into the next. Only
    // the runtime's server is shared.
    UnitWorld local;
    local.server = &runtime.server;
    Core::IoProcessingUnit* unit = local.MakeUnit(kTaskId, 0);
    PlantModule& tested = local.MakeModule("Tested module", c.type);
    tested.driveId = c.drive;
    tested.encoderId = c.encoder;
    tested.lypId = c.lyp;
    // This module has both of its ids. Its reads appear only if the unit goes on past a faulty
    // module instead of stopping at the first missing id.
    PlantModule& after = local.MakeModule("Module after it", 2);
    after.driveId = kOtherDrive;
    after.encoderId = kOtherEncoder;
    unit->AddModule(&tested);
    unit->AddModule(&after);

    EXPECT_EQ(local.MoveTo(unit, QB_STATE_SAFEOP), c.result);
    std::vector<std::string> missing;
    for (const auto& r : local.logger.Of(9052)) {
      EXPECT_EQ(r.kind, MessageKind::Error);
      // Must be an ASSERT, since the next lines index both texts: the parameter name first, then
      // the module's name.
      ASSERT_EQ(r.texts.size(), 2u);
      EXPECT_EQ(r.texts[1], "Tested module");
      missing.push_back(r.texts[0]);
    }
    EXPECT_EQ(missing, c.missing);
    // The module after it is asked for as well.
    std::vector<ExpectedRead> reads = c.reads;
    // For a standard module without its drive terminal the full list is three reads: its own
    // encoder, then the drive and encoder of the second module. The tested module comes first
    // because it was added first.
    reads.push_back({kOtherDrive, Action::LinkDriveTerminal});
    reads.push_back({kOtherEncoder, Action::ApplyIdentity});
    EXPECT_EQ(ReadsOf(*unit), reads);
    // A failed start leaves the unit in PREOP, even though the reads for the ids that were present
    // have been made.
    EXPECT_EQ(UnitWorld::StateOf(unit), QbSucceeded(c.result) ? QB_STATE_SAFEOP : QB_STATE_PREOP);
  }
}

TEST_F(TerminalIdTest, AUnitWithoutModulesReports9045AndDoesNotStart) {
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  // Adding a module and removing it again checks that the unit goes by the modules it holds at the
  // start, not by whether it was ever given one.
  PlantModule& removed = world.MakeModule("Removed", 2);
  unit->AddModule(&removed);
  ASSERT_TRUE(unit->RemoveModule(&removed));
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_DEV_INVALIDVALUE);
  // Comparing the complete id list also rules out any further message, such as a 9052 for the
  // removed module, which has no ids set.
  EXPECT_EQ(world.logger.Ids(), std::vector<uint32_t>{9045});
  EXPECT_EQ(world.logger.reports[0].kind, MessageKind::Error);
  EXPECT_TRUE(unit->TerminalReads().Empty());
}

// --- the parts' state records ---------------------------------------------------------

class PartViews {
 public:
  // The installed creators are saved in the initialiser list, before the body replaces them. The
  // destructor puts them back, so the fake view doesn't outlast the test that uses it.
  PartViews() : previous_(InstalledNeighbourViewCreators()) {
    creators_.partView = &PartViews::ViewOf;
    InstallNeighbourViewCreators(&creators_);
  }
  ~PartViews() { InstallNeighbourViewCreators(previous_); }
  // The result is a fake view cast to a part pointer, not a real part. It may be handed to a
  // module, to ViewOf or to Of, but must not be dereferenced as a Core::Part.
  Core::Part* Add(uint32_t partId) {
    parts_.push_back(std::make_unique<coretest::FakePartModel>());
    parts_.back()->partId = partId;
    return reinterpret_cast<Core::Part*>(parts_.back().get());
  }
  // Undoes the cast made in Add, so it is valid only for pointers which Add of a living PartViews
  // returned.
  coretest::FakePartModel& Of(Core::Part* part) { return *reinterpret_cast<coretest::FakePartModel*>(part); }

 private:
  // The part pointers a module answers are the fake views themselves.
  static PartInterface* ViewOf(Core::Part* part) { return reinterpret_cast<coretest::FakePartModel*>(part); }

  const NeighbourViewCreators* previous_;
  NeighbourViewCreators creators_{};
  // Held through unique_ptr so that the addresses given out by Add stay the same when a later Add
  // makes the vector grow.
  std::vector<std::unique_ptr<coretest::FakePartModel>> parts_;
};

TEST_F(TerminalIdTest, EveryPartGetsOneRecordWhichAllItsModulesOnTheLineCountIn) {
  PartViews views;
  Core::Part* partA = views.Add(0x05000001);
  Core::Part* partB = views.Add(0x05000002);
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  // Modules 1 and 3 share part A, module 2 has part B and module 4 has none: three modules with a
  // part, but just two records.
  Core::Part* partOf[] = {partA, partB, partA, nullptr};
  std::vector<PlantModule*> modules;
  for (uint32_t i = 0; i < 4; ++i) {
    PlantModule& m = world.MakeModule("Module " + std::to_string(i + 1), 2);
    m.driveId = kDrive;
    m.encoderId = kEncoder;
    m.part = partOf[i];
    unit->AddModule(&m);
    modules.push_back(&m);
  }
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(views.Of(partA).stateSources.size(), 1u);
  ASSERT_EQ(views.Of(partB).stateSources.size(), 1u);
  // Compares addresses, not values: modules 1 and 3 must write into the very same counters for
  // their part to see both.
  EXPECT_EQ(modules[0]->stateRecord, views.Of(partA).stateSources[0]->Counters());
  EXPECT_EQ(modules[2]->stateRecord, views.Of(partA).stateSources[0]->Counters());
  EXPECT_EQ(modules[1]->stateRecord, views.Of(partB).stateSources[0]->Counters());
  EXPECT_EQ(modules[3]->stateRecord, nullptr);  // no part, no record

  // What a module counts, its part sees.
  modules[2]->stateRecord[5] += 1;
  // The 5 is the index of the counter raised through module 3, not its value, which is 1.
  EXPECT_EQ(views.Of(partA).stateSources[0]->FirstNonZero(), 5u);

  // A second start-up adds no second source.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_PREOP), QB_OK);
  // Going back to PREOP first makes the unit run its PREOP to SAFEOP step again, the step in which
  // the records were attached.
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(views.Of(partA).stateSources.size(), 1u);
  EXPECT_EQ(views.Of(partB).stateSources.size(), 1u);
  EXPECT_EQ(modules[0]->stateRecord, views.Of(partA).stateSources[0]->Counters());
}

// --- data pointers that must be valid -------------------------------------------------

class RequiredPointerTest : public IoUnitPlant {
 protected:
  void SetUp() override {
    AddDevice(kDeviceA, "Coupler A", kNetIdA);
    AddTerminals({{kDrive, "Drive 1", kDeviceA, 1001, {1, 2, 3, 4}, 0, 0},
                  {kEncoder, "Encoder 1", kDeviceA, 1002, {1, 2, 3, 5}, 0, 0}});
  }

  // A unit with one module per name, each with one group that must have
  // its pointers; the group of a module named "... bad" asks for more than
  // its terminal's 64-byte image holds.
  Core::IoProcessingUnit* UnitWith(UnitWorld& w, const std::vector<std::string>& modules, uint32_t line = 0) {
    Core::IoProcessingUnit* unit = w.MakeUnit(kTaskId, line);
    for (const std::string& name : modules) {
      PlantModule& m = w.MakeModule(name, 2);
      m.driveId = kDrive;
      m.encoderId = kEncoder;
      // The length test comes first because size() - 4 would wrap round for a shorter name.
      // "Pointer test 3 module bad" has 25 characters, so the comparison starts at 21 and finds "
      // bad" with its leading space.
      const bool bad = name.size() > 4 && name.compare(name.size() - 4, 4, " bad") == 0;
      // A bad group asks for 8 bytes from offset 60 and would end at 68, beyond the 64-byte image.
      // A good one takes bytes 0 to 7.
      m.AddSource(kSourceNeedsDataPointers, {{kDrive, 0, bad ? 60u : 0u, 8}}, "Drive group");
      unit->AddModule(&m);
    }
    // Succeeds for bad groups as well, because their pointers are only asked for on the way to OP.
    // It is an EXPECT since ASSERT macros can't be used in a function that returns a value.
    EXPECT_EQ(w.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
    return unit;
  }

  static std::vector<std::string> Named9053(const SiteCheckingLogger& logger) {
    std::vector<std::string> names;
    for (const auto& r : logger.Of(9053)) names.push_back(r.texts.at(0));
    return names;
  }
};

TEST_F(RequiredPointerTest, AGroupWithoutItsPointersIsReportedOnceOverTwoAttempts) {
  // The names carry the test's number because reported names are remembered beyond a single unit.
  // A name shared with another test in the same process could already be known there, and its 9053
  // would not come.
  Core::IoProcessingUnit* unit = UnitWith(world, {"Pointer test 1 module A", "Pointer test 1 module B bad"});
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_DEV_NODATAAREA);
  EXPECT_EQ(Named9053(world.logger), std::vector<std::string>{"Pointer test 1 module B bad"});
  EXPECT_EQ(world.logger.Of(9053)[0].kind, MessageKind::Error);
  // The good group's pointer counts as granted, the bad one's as refused.
  ASSERT_EQ(world.logger.Of(31).size(), 1u);
  EXPECT_EQ(world.logger.Of(31)[0].numbers, std::vector<double>{1});
  ASSERT_EQ(world.logger.Of(9044).size(), 1u);
  EXPECT_EQ(world.logger.Of(9044)[0].numbers, std::vector<double>{1});

  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_DEV_NODATAAREA);
  EXPECT_EQ(world.logger.Of(9053).size(), 1u);
  EXPECT_EQ(UnitWorld::StateOf(unit), QB_STATE_SAFEOP);
  // Left in SAFEOP, the unit holds none of the pointers it got.
  for (auto& m : world.modules) EXPECT_FALSE(m->sources[0]->HasValidDataPointers()) << m->name;
}

TEST_F(RequiredPointerTest, EveryNameIsReportedOnceForAllUnitsOfTheModule) {
  Core::IoProcessingUnit* unit = UnitWith(world, {"Pointer test 2 module X bad", "Pointer test 2 module Y bad"});
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_DEV_NODATAAREA);
  EXPECT_EQ(Named9053(world.logger),
            (std::vector<std::string>{"Pointer test 2 module X bad", "Pointer test 2 module Y bad"}));
  // Both names again, in the same order: neither is the one reported last.
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_DEV_NODATAAREA);
  // A memory of just the last name would hold Y when X comes up again, report X, then report Y
  // after it, and end at four reports instead of two.
  EXPECT_EQ(world.logger.Of(9053).size(), 2u);

  // Another unit with a group of the same name, and one of a new name.
  UnitWorld other;
  // This world has its own logger, which has never seen module X. That X is still missing from its
  // reports shows that the memory of names doesn't belong to the unit or its logger.
  other.server = &runtime.server;
  Core::IoProcessingUnit* second = UnitWith(other, {"Pointer test 2 module X bad", "Pointer test 2 module Z bad"});
  EXPECT_EQ(other.MoveTo(second, QB_STATE_OP), QB_DEV_NODATAAREA);
  EXPECT_EQ(Named9053(other.logger), std::vector<std::string>{"Pointer test 2 module Z bad"});
}

TEST_F(RequiredPointerTest, ADriverOwnedUnitStartsWithoutTheCheck) {
  world.access.driverOwned = true;
  Core::IoProcessingUnit* unit = UnitWith(world, {"Pointer test 3 module bad"});
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  EXPECT_TRUE(world.logger.Of(9053).empty());
  // The pointer is refused here too and counted in 9044. Only the check that would turn this into
  // a failed start is left out.
  EXPECT_EQ(world.logger.Of(9044).size(), 1u);
}

TEST_F(RequiredPointerTest, AGroupThatNeedsNoPointersIsNotChecked) {
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  PlantModule& m = world.MakeModule("Module", 2);
  m.driveId = kDrive;
  m.encoderId = kEncoder;
  // The same range past the end of the image as in a bad group, 60 + 8 = 68. Only the flag
  // differs, so the flag alone decides whether the start fails.
  m.AddSource(0, {{kDrive, 0, 60, 8}}, "Optional group");
  unit->AddModule(&m);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  EXPECT_TRUE(world.logger.Of(9053).empty());
}

// --- the decision on module I/O over all units ----------------------------------------

struct DecisionCase {
  const char* what;
  bool driverOwned;
  std::vector<bool> bound;  // per unit: its module's group lies in a terminal image
  QbResult result;
  // Also chooses the starting mode: a row with 2 begins in simulation and must stay there, while
  // the others begin in mode 0.
  uint32_t modeAfter;
  std::vector<std::string> named;  // by 9053
  bool traced;
};

TEST_F(RequiredPointerTest, ModuleIoIsDecidedOnceOverEveryLine) {
  const std::vector<DecisionCase> cases = {
      {"no unit has a bound image: no module I/O", true, {false, false}, QB_OK, 1, {}, true},
      {"some have and some do not: the start-up fails naming each without", true, {true, false, false},
       QB_DEV_NODATAAREA, 0, {"Module of line 2", "Module of line 3"}, false},
      {"every unit has a bound image", true, {true, true}, QB_OK, 0, {}, false},
      {"a unit not owned by the I/O driver decides nothing", false, {false, false}, QB_OK, 0, {}, false},
      {"nor in simulation", true, {false}, QB_OK, 2, {}, false},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The traces belong to the server shared by all rows. Left in place, the mode message of the
    // first row would be found again in the later ones.
    runtime.server.traces.Clear();
    UnitWorld local;
    local.server = &runtime.server;
    local.access.driverOwned = c.driverOwned;
    if (c.modeAfter == 2) local.config.OperationMode = 2;
    for (uint32_t i = 0; i < c.bound.size(); ++i) {
      Core::IoProcessingUnit* unit = local.MakeUnit(kTaskId, i);
      PlantModule& m = local.MakeModule("Module of line " + std::to_string(i + 1), 2);
      m.driveId = kDrive;
      m.encoderId = kEncoder;
      // A bound group lies in the drive terminal's image. The other kind has a local image and
      // names no terminal, so it gives its unit nothing that counts as bound.
      if (c.bound[i])
        m.AddSource(kSourceNeedsDataPointers, {{kDrive, 0, 0, 8}}, "Drive group");
      else
        m.AddSource(kSourceLocalImage, {{0, 0, 0, 16}}, "Local group");
      unit->AddModule(&m);
      // Each unit on its own decides nothing about the mode.
      ASSERT_EQ(local.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
      EXPECT_EQ(Core::HasBoundImage(*unit), c.bound[i] && c.modeAfter != 2);
    }
    EXPECT_TRUE(local.access.modeWrites.empty());

    EXPECT_EQ(Core::DecideModuleIo(local.registry.ioUnits, local.access, &runtime.server), c.result);
    EXPECT_EQ(local.config.OperationMode, c.modeAfter);
    std::vector<std::string> named;
    for (const auto& r : local.logger.Of(9053)) named.push_back(r.texts.at(0));
    EXPECT_EQ(named, c.named);
    const auto traces = runtime.server.traces.Snapshot();
    // Both fragments must stand in the same trace record. Other traces may be present, which is
    // why the list isn't compared as a whole.
    const bool traced = std::any_of(traces.begin(), traces.end(), [](const qbstandin::TraceRecord& t) {
      return t.text.find("'Kyr1'") != std::string::npos && t.text.find("operating mode 1") != std::string::npos;
    });
    EXPECT_EQ(traced, c.traced);
  }
}

TEST_F(RequiredPointerTest, AfterTheSwitchTheUnitsRunWithoutModuleIo) {
  world.access.driverOwned = true;
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  PlantModule& m = world.MakeModule("Module", 2);
  m.driveId = kDrive;
  m.encoderId = kEncoder;
  // With only a local image the unit has no bound image, which is what makes the decision below
  // switch to mode 1.
  m.AddSource(kSourceLocalImage, {{0, 0, 0, 16}}, "Local group");
  unit->AddModule(&m);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  // The decision falls between the two transitions: the unit must have reached SAFEOP, and the new
  // mode must be set before OP for the unit to start without module I/O.
  ASSERT_EQ(Core::DecideModuleIo(world.registry.ioUnits, world.access, &runtime.server), QB_OK);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_OP), QB_OK);
  EXPECT_TRUE(unit->IsEtherCatReady());
  Cycle(3);
  EXPECT_TRUE(unit->RangesMarked());
  // The ranges are marked, yet the modules never become ready in this mode, so no sensor step runs
  // and the master gets no request.
  EXPECT_FALSE(unit->AreModulesReady());
  EXPECT_EQ(m.sensorSteps, 0u);
  EXPECT_TRUE(master.Requests().empty());
}

TEST_F(RequiredPointerTest, ASwitchTheProcessingUnitRefusesEndsTheStartUp) {
  world.access.driverOwned = true;
  // Makes the write of the new mode fail. The module has no group at all, so there is no bound
  // image and the decision does try to switch.
  world.access.modeResult = QB_DEV_INVALIDSTATE;
  Core::IoProcessingUnit* unit = world.MakeUnit(kTaskId, 0);
  PlantModule& m = world.MakeModule("Module", 2);
  m.driveId = kDrive;
  m.encoderId = kEncoder;
  unit->AddModule(&m);
  ASSERT_EQ(world.MoveTo(unit, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(Core::DecideModuleIo(world.registry.ioUnits, world.access, &runtime.server), QB_DEV_INVALIDSTATE);
  // Exactly one attempt to set mode 1, with no retry. The error goes back to the caller unchanged
  // and the configured mode stays 0.
  EXPECT_EQ(world.access.modeWrites, std::vector<uint32_t>{1});
  EXPECT_EQ(world.config.OperationMode, 0u);
}

}  // namespace
}  // namespace iounittest
