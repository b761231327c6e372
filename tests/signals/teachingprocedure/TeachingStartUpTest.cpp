// The start-up gate: what the procedure decides once the modules are up,
// what it reports on the way, and that every start-up decides anew.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

// One row of the gate table: `arrange` sets up file, modules and configuration before Init, and
// `messages` is the full list of ids in the order they are logged. `allDefaults` follows the
// modules' hardware defaults alone, so it stays true even in rows where the file closes the gate.
struct GateCase {
  const char* what;
  std::function<void(TeachingSystem&)> arrange;
  std::vector<uint32_t> messages;
  bool ready;
  bool allDefaults = true;
};

// A file that loads, matches and applies without a word; every module holds
// valid teaching afterwards.
void GoodFile(TeachingSystem& s) {
  s.file.loaded = true;
  s.file.complete = true;
  // The fixture's Apply does not touch the modules, so their valid teaching is set here by hand.
  // Cases that change a module or the file must therefore do so after this call.
  for (FixtureModule& m : s.modules) m.valid = true;
}

TEST(TeachingStartUp, TheGateDecidesByDefaultsFileAndCheck) {
  // Without a file the hardware defaults decide. With a file the order is digest, apply,
  // plausibility check, and last whether a module is left with neither teaching nor defaults. A
  // step that closes the gate ends the list of messages there.
  const GateCase cases[] = {
      {"no file, every module with hardware defaults", [](TeachingSystem&) {}, {12}, true},
      {"no file, two modules below revision key 18",
       [](TeachingSystem& s) { s.Module(1).revision18 = s.Module(3).revision18 = false; },
       {5047},
       false,
       false},
      {"a file that applies and checks", GoodFile, {12, 36}, true},
      {"a module failing the check, aborting",
       [](TeachingSystem& s) {
         GoodFile(s);
         s.Module(2).rangeAccepted = false;
       },
       {12, 9061},
       false},
      {"a module failing the check, not aborting",
       [](TeachingSystem& s) {
         GoodFile(s);
         s.Module(2).rangeAccepted = false;
         // The same failed check now gives message 44 instead of 9061 and the gate opens.
         s.config.IsAbortOnTeachingWarningsEnabled = 0;
       },
       {12, 44},
       true},
      {"a digest that does not match", [](TeachingSystem& s) {
         GoodFile(s);
         // The mismatch logs nothing, and message 12 is missing because the file does not get as
         // far as being applied.
         s.file.digestMatches = false;
       },
       {},
       false},
      {"an apply that fails", [](TeachingSystem& s) {
         GoodFile(s);
         // The error count is still 0 here: a bad result is enough to close the gate.
         s.file.applyResult = QB_DEV_INVALIDVALUE;
       },
       {9057},
       false},
      {"an apply with errors", [](TeachingSystem& s) {
         GoodFile(s);
         // The reverse case: Apply answers QB_OK, and the counted errors close the gate.
         s.file.errors = 2;
       },
       {9057},
       false},
      {"an apply with warnings, aborting", [](TeachingSystem& s) {
         GoodFile(s);
         s.file.warnings = 3;
       },
       {9058},
       false},
      {"an apply with warnings, not aborting",
       [](TeachingSystem& s) {
         GoodFile(s);
         s.file.warnings = 3;
         // Message 43 takes the place of 12, and the check still runs, as 36 shows.
         s.config.IsAbortOnTeachingWarningsEnabled = 0;
       },
       {43, 36},
       true},
      {"a module left without teaching by the file",
       [](TeachingSystem& s) {
         GoodFile(s);
         s.Module(3).valid = false;
         // Both are needed to close the gate: without its defaults switched off, module 3 would
         // pass on them. The check itself succeeds because it tests only modules that hold
         // teaching.
         s.Module(3).revision18 = false;
       },
       {12, 36, 5047},
       false,
       false},
      {"teaching switched off", [](TeachingSystem& s) { s.config.TeachingEnabled = 0; }, {}, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    TeachingSystem s;
    // Must come before Init and the cycles, which take the decision from this state.
    c.arrange(s);
    ASSERT_EQ(s.Init(), QB_OK);
    s.RunStartUp();
    EXPECT_EQ(s.State(), TeachingProcedure::kStateIdle);
    EXPECT_EQ(s.logger.Ids(), c.messages);
    EXPECT_EQ(s.procedure.IsReady(), c.ready);
    EXPECT_EQ(s.procedure.AllModulesHaveDefaults(), c.allDefaults);
  }
}

TEST(TeachingStartUp, MessagesCarryTheFileNameAndTheCounts) {
  struct Case {
    std::function<void(TeachingSystem&)> arrange;
    uint32_t id;
    std::vector<std::string> texts;
    std::vector<double> numbers;
  };
  // Without a loaded file, message 12 carries the text "Default" in place of a file name.
  const Case cases[] = {
      {[](TeachingSystem&) {}, 12, {"Default"}, {}},
      {[](TeachingSystem& s) { s.Module(1).revision18 = s.Module(2).revision18 = false; }, 5047, {}, {2}},
      {GoodFile, 12, {"QbIoKyr.TeachingData.7"}, {}},
      {[](TeachingSystem& s) {
         GoodFile(s);
         // The file counts no errors, yet the message carries 1: a failed apply is reported as at
         // least one error.
         s.file.applyResult = QB_DEV_INVALIDSTATE;
       },
       9057, {"QbIoKyr.TeachingData.7"}, {1}},
      {[](TeachingSystem& s) {
         GoodFile(s);
         s.file.errors = 4;
       },
       9057, {"QbIoKyr.TeachingData.7"}, {4}},
      {[](TeachingSystem& s) {
         GoodFile(s);
         s.file.warnings = 2;
       },
       9058, {"QbIoKyr.TeachingData.7"}, {2}},
      {[](TeachingSystem& s) {
         GoodFile(s);
         s.file.warnings = 2;
         s.config.IsAbortOnTeachingWarningsEnabled = 0;
       },
       43, {"QbIoKyr.TeachingData.7"}, {2}},
      {[](TeachingSystem& s) {
         GoodFile(s);
         // Modules 1 and 3 fail out of three tested, which gives {2, 3}.
         s.Module(1).rangeAccepted = s.Module(3).rangeAccepted = false;
       },
       9061, {}, {2, 3}},  // failed, tested
      {[](TeachingSystem& s) {
         GoodFile(s);
         s.Module(1).rangeAccepted = false;
         // Message 44 carries its numbers the other way round from 9061: tested first, then
         // failed.
         s.config.IsAbortOnTeachingWarningsEnabled = 0;
       },
       44, {}, {3, 1}},  // tested, failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TeachingSystem s;
    c.arrange(s);
    s.StartUp();
    const coretest::Report* found = nullptr;
    for (const coretest::Report& r : s.logger.reports) {
      // Keeps the last report with the id, and stays null if there is none.
      if (r.id == c.id) found = &r;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->texts, c.texts);
    EXPECT_EQ(found->numbers, c.numbers);
  }
}

TEST(TeachingStartUp, TheGateWaitsForEveryModuleAndItsModuleData) {
  TeachingSystem s;
  s.Module(2).ready = false;
  s.Module(3).dataReceived = false;
  s.Init();
  // Far more cycles than RunStartUp's limit of 10, to show that waiting does not end by itself.
  for (int i = 0; i < 50; ++i) s.Cycle();
  EXPECT_EQ(s.State(), TeachingProcedure::kStateWaitingForModules);
  EXPECT_FALSE(s.procedure.IsReady());
  s.Module(2).ready = true;
  // Module 2 is up now, but module 3 still lacks its module data, and that alone keeps the gate
  // waiting.
  s.Cycle();
  EXPECT_EQ(s.State(), TeachingProcedure::kStateWaitingForModules);
  s.Module(3).dataReceived = true;
  s.RunStartUp();
  EXPECT_EQ(s.State(), TeachingProcedure::kStateIdle);
  EXPECT_TRUE(s.procedure.IsReady());
}

TEST(TeachingStartUp, EveryStartUpClosesTheGateUntilItPassesAgain) {
  TeachingSystem s;
  GoodFile(s);
  s.StartUp();
  ASSERT_TRUE(s.procedure.IsReady());

  // The unit goes back to PREOP and up again; now the digest differs.
  s.file.digestMatches = false;
  ASSERT_EQ(s.Init(), QB_OK);
  // No cycle has run yet: Init itself closes the gate, so the result of the earlier start-up
  // cannot carry over.
  EXPECT_FALSE(s.procedure.IsReady());
  s.RunStartUp();
  EXPECT_FALSE(s.procedure.IsReady());

  // The same with errors in the apply.
  s.file.digestMatches = true;
  // A good start-up in between opens the gate again, so that its closing below can only come from
  // the errors.
  s.StartUp();
  ASSERT_TRUE(s.procedure.IsReady());
  s.file.errors = 1;
  s.StartUp();
  EXPECT_FALSE(s.procedure.IsReady());
}

TEST(TeachingStartUp, MarkReadyOpensTheGateOfTheStartUpItComesIn) {
  // The start-up in modes without module I/O opens the gate after the
  // procedure was bound; the decision without a file leaves it open.
  TeachingSystem s;
  // Without this module's defaults the decision would leave the gate closed, so an open gate at
  // the end is due to MarkReady.
  s.Module(1).revision18 = false;
  s.Init();
  // Must follow Init, which closes the gate and would undo an earlier call.
  s.procedure.MarkReady();
  EXPECT_TRUE(s.procedure.IsReady());
  s.RunStartUp();
  // The lack of defaults is still reported, though it no longer closes the gate.
  EXPECT_EQ(s.logger.Ids(), std::vector<uint32_t>{5047});
  EXPECT_TRUE(s.procedure.IsReady());
}

TEST(TeachingStartUp, TeachingSwitchedOffOpensTheGateAndRefusesRequests) {
  TeachingSystem s;
  s.Module(1).revision18 = false;
  s.StartUp();
  ASSERT_FALSE(s.procedure.IsReady());
  s.config.TeachingEnabled = 0;
  // No Init and no cycle lie in between: IsReady looks at the configuration each time it is asked.
  EXPECT_TRUE(s.procedure.IsReady());
  EXPECT_EQ(s.StartStandstill(1, "1"), QB_DEV_INVALIDSTATE);
}

TEST(TeachingStartUp, AClosedGateStillTakesRequestsAndATeachingRunOpensIt) {
  TeachingSystem s;
  s.Module(1).revision18 = false;
  s.Module(2).revision18 = false;
  s.StartUp();
  ASSERT_FALSE(s.procedure.IsReady());
  // The run gives modules 1 and 2 valid teaching when it finishes, and module 3 has its hardware
  // defaults, so afterwards no module is without either.
  ASSERT_EQ(s.StartStandstill(1, "1-2"), QB_OK);
  for (int i = 0; i < 4002; ++i) s.Cycle();
  EXPECT_EQ(s.State(), TeachingProcedure::kStateIdle);
  EXPECT_TRUE(s.procedure.IsReady());
}

TEST(TeachingStartUp, InitNeedsRegistryAndFilesAndAnswersTheFilesInit) {
  TeachingSystem s;
  // Both null arguments are refused before anything changes: the state stays as constructed and
  // the file's Init is not called.
  EXPECT_EQ(s.procedure.Init(nullptr, SomeFiles(), &s.logger), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(s.procedure.Init(&s.registry, nullptr, &s.logger), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(s.State(), TeachingProcedure::kStateConstructed);
  EXPECT_EQ(s.file.inits, 0u);

  s.file.initResult = QB_DEV_NOMEMORY;
  // The file's failure is passed on, but by then the procedure has already moved to waiting and
  // set up its selection for modules 1 to 3.
  EXPECT_EQ(s.procedure.Init(&s.registry, SomeFiles(), nullptr), QB_DEV_NOMEMORY);
  EXPECT_EQ(s.State(), TeachingProcedure::kStateWaitingForModules);
  EXPECT_NE(s.file.boundLogger, nullptr);  // the procedure's own logger
  // The selection counts modules by number from 1, not by object id.
  EXPECT_EQ(s.procedure.Selection().FirstId(), 1u);
  EXPECT_EQ(s.procedure.Selection().LastId(), 3u);
}

TEST(TeachingStartUp, InitForgetsASaveAndARequestOfTheStartUpBefore) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_EQ(s.StartStandstill(1, "1"), QB_OK);
  ASSERT_EQ(*s.procedure.GetSaveFlag(), 1);
  ASSERT_EQ(s.procedure.PendingRequests(), 1u);
  // The request was accepted but no cycle has started it. The new Init must drop it, or the first
  // idle cycle afterwards would start module 1.
  s.StartUp();
  EXPECT_EQ(*s.procedure.GetSaveFlag(), 0);
  EXPECT_EQ(s.procedure.PendingRequests(), 0u);
  // Enough cycles for a leftover request to show itself as a start.
  for (int i = 0; i < 10; ++i) s.Cycle();
  EXPECT_EQ(s.Module(1).starts, 0u);
}

}  // namespace
}  // namespace teachingproceduretest
