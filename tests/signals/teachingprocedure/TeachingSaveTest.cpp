// Saving at OP->SAFEOP: a finished run is written once, a run cut short by
// leaving OP is finished on the modules and not written, and data the file
// has not yet handed to the modules is never written over it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

void RunToIdle(TeachingSystem& s) {
  for (int i = 0; i < 5000; ++i) {
    s.Cycle();
    if (s.State() == TeachingProcedure::kStateIdle) return;
  }
}

TEST(TeachingSave, AFinishedRunIsWrittenOnceAndNotAgainAtTheNextLeavingOfOp) {
  TeachingSystem s;
  s.StartUp();
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);  // nothing requested
  EXPECT_EQ(s.file.saves, 0u);

  ASSERT_EQ(s.StartStandstill(0, ""), QB_OK);
  RunToIdle(s);
  ASSERT_EQ(s.Module(1).finishes, 1u);
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(s.file.saves, 1u);
  EXPECT_EQ(*s.procedure.GetSaveFlag(), 0);

  // SAFEOP->OP and back again without a new request.
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(s.file.saves, 1u);
}

TEST(TeachingSave, AFailedSaveIsTriedAgainAtTheNextLeavingOfOp) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_EQ(s.StartStandstill(1, "2"), QB_OK);
  RunToIdle(s);
  s.file.saveResult = QB_DEV_ERROR;
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_DEV_ERROR);
  EXPECT_EQ(*s.procedure.GetSaveFlag(), 1);
  s.file.saveResult = QB_OK;
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(s.file.saves, 2u);
  EXPECT_EQ(*s.procedure.GetSaveFlag(), 0);
}

// An aborted run leaves each module on the teaching values it used before
// the run: module 1 had taught values (11), module 2 none. Before, the
// abort finished the run and put the half-collected values (99) into use.
TEST(TeachingSave, LeavingOpDuringARunPutsBackWhatTheModulesUsedAndSavesNothing) {
  for (bool movement : {false, true}) {
    SCOPED_TRACE(movement ? "Movement" : "Standstill");
    TeachingSystem s(movement ? std::vector<Family>{Family::Hall, Family::Hall}
                              : std::vector<Family>{Family::Encoder, Family::Encoder});
    s.StartUp();
    s.Module(1).valid = true;
    s.Module(1).inUse = 11;
    s.Module(2).valid = false;
    ASSERT_EQ(movement ? s.StartMovement(1, "1-2") : s.StartStandstill(1, "1-2"), QB_OK);
    for (int i = 0; i < 100; ++i) s.Cycle();
    ASSERT_TRUE(s.Module(1).running);
    s.logger.reports.clear();

    EXPECT_EQ(s.procedure.SaveIfRequested(), QB_DEV_ERROR);
    for (FixtureModule& m : s.modules) {
      EXPECT_FALSE(m.running);  // the module evaluates again
      EXPECT_EQ(m.finishes, 1u);
    }
    EXPECT_TRUE(s.Module(1).valid);
    EXPECT_EQ(s.Module(1).inUse, 11u);
    EXPECT_FALSE(s.Module(2).valid);
    EXPECT_EQ(s.Module(2).inUse, 0u);
    EXPECT_EQ(s.file.saves, 0u);
    EXPECT_EQ(s.logger.Ids(), (std::vector<uint32_t>{10, 9009}));
    EXPECT_EQ(s.logger.reports.back().texts, std::vector<std::string>{"QbIoKyr.TeachingData.7"});
    EXPECT_EQ(s.logger.reports.back().kind, MessageKind::Error);
    EXPECT_EQ(s.State(), TeachingProcedure::kStateIdle);
    EXPECT_EQ(*s.procedure.GetSaveFlag(), 0);

    // Back in OP: the next leaving saves nothing either, and a new run can
    // be asked for.
    EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
    EXPECT_EQ(s.file.saves, 0u);
    EXPECT_EQ(movement ? s.StartMovement(1, "1") : s.StartStandstill(1, "1"), QB_OK);
  }
}

TEST(TeachingSave, ASaveRequestedBeforeTheFileReachedTheModulesWritesNothing) {
  // An older file is loaded; the request comes while the modules are not
  // up yet, so they still hold what they had before the file.
  TeachingSystem s;
  s.file.loaded = true;
  s.Module(1).ready = false;
  s.Init();
  s.Cycle();
  ASSERT_EQ(s.State(), TeachingProcedure::kStateWaitingForModules);
  ASSERT_EQ(s.procedure.RequestSave(), QB_OK);
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_DEV_ERROR);
  EXPECT_EQ(s.file.saves, 0u);
  EXPECT_EQ(s.logger.Ids(), std::vector<uint32_t>{9009});

  // Once applied, the same request writes the file in the current kind.
  s.Module(1).ready = true;
  s.RunStartUp();
  ASSERT_EQ(s.file.applies, 1u);
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(s.file.saves, 1u);
}

TEST(TeachingSave, AStartUpWhoseApplyFailedDoesNotWriteTheModulesDefaultsOverTheFile) {
  TeachingSystem s;
  s.StartUp();
  ASSERT_EQ(s.StartStandstill(0, ""), QB_OK);
  RunToIdle(s);
  // The save fails when the unit leaves OP, so the flag stays set...
  s.file.saveResult = QB_DEV_ERROR;
  ASSERT_EQ(s.procedure.SaveIfRequested(), QB_DEV_ERROR);
  ASSERT_EQ(*s.procedure.GetSaveFlag(), 1);
  // ...and the next start-up's apply fails.
  s.file.saveResult = QB_OK;
  s.file.loaded = true;
  s.file.errors = 1;
  s.StartUp();
  ASSERT_FALSE(s.procedure.IsReady());
  EXPECT_EQ(s.procedure.SaveIfRequested(), QB_OK);
  EXPECT_EQ(s.file.saves, 1u);  // only the failed attempt
}

}  // namespace
}  // namespace teachingproceduretest
