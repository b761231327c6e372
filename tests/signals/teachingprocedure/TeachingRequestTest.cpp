// Start requests, stop and save requests as the parameter writes make them:
// the refusals in their order, and what an accepted request hands over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "signals/teachingprocedure/TeachingFixtures.h"

namespace teachingproceduretest {
namespace {

// Modules 1 and 2 teach at standstill, module 3 while movers pass.
TeachingSystem MixedSystem() { return TeachingSystem({Family::Encoder, Family::Encoder, Family::Hall}); }

// One row of the refusal table. `arrange` runs on a system that already finished its start-up,
// `size` may differ from the 1028 bytes a request really has, and `messages` lists only what the
// refused write itself logs.
struct RefusalCase {
  const char* what;
  std::function<void(TeachingSystem&)> arrange;
  uint32_t size;
  uint32_t option;
  const char* selection;
  uint32_t mode;
  QbResult result;
  std::vector<uint32_t> messages;
};

TEST(TeachingRequest, RefusalsComeInTheirOrderAndStartNothing) {
  // A second Init with no cycle after it puts the procedure back to waiting for its modules.
  const auto waitForModules = [](TeachingSystem& s) { s.Init(); };
  const auto teachingOff = [](TeachingSystem& s) { s.config.TeachingEnabled = 0; };
  // ASSERT_EQ inside a lambda leaves only the lambda, so a failure here is recorded but the loop
  // below still goes on.
  const auto oneWaiting = [](TeachingSystem& s) { ASSERT_EQ(s.StartStandstill(1, "1"), QB_OK); };
  const auto running = [](TeachingSystem& s) {
    ASSERT_EQ(s.StartStandstill(1, "1"), QB_OK);
    s.Cycle();
  };
  const auto nothing = [](TeachingSystem&) {};
  const uint32_t kStandstill = TeachingProcedure::kStandstill;
  const uint32_t kMovement = TeachingProcedure::kMovement;
  // The first three rows share one result, so they do not show an order among themselves. From the
  // fourth row on the result changes: waiting request, size, module number, then mode. In the last
  // row option 0 inverts the selection: "3" then means modules 1 and 2, both encoders, which do
  // not support Movement.
  const RefusalCase cases[] = {
      // Each case breaks its own check and every later one.
      {"waiting for the modules", waitForModules, 1024, 1, "9", kMovement, QB_DEV_INVALIDSTATE, {}},
      {"during a run", running, 1024, 1, "9", kMovement, QB_DEV_INVALIDSTATE, {}},
      {"teaching switched off", teachingOff, 1024, 1, "9", kMovement, QB_DEV_INVALIDSTATE, {}},
      {"a request waits", oneWaiting, 1024, 1, "9", kMovement, QB_DEV_BUSY, {}},
      {"a request of 1024 bytes", nothing, 1024, 1, "9", kMovement, QB_DEV_SIZE, {}},
      {"a request of 1029 bytes", nothing, 1029, 1, "9", kMovement, QB_DEV_SIZE, {}},
      {"a number past the modules", nothing, 1028, 1, "2, 4", kMovement, QB_DEV_INVALIDVALUE, {9020}},
      {"Standstill with a hall module selected", nothing, 1028, 1, "1-3", kStandstill, QB_DEV_NOTSUPPORTED,
       {9059}},
      {"Movement on every module but the hall one", nothing, 1028, 0, "3", kMovement, QB_DEV_NOTSUPPORTED,
       {9059}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    TeachingSystem s = MixedSystem();
    s.StartUp();
    ASSERT_EQ(s.State(), TeachingProcedure::kStateIdle);
    c.arrange(s);
    // Taken after `arrange`, because in some rows an accepted request has already raised the count
    // and set the flag. A refusal must leave both as they were, not at zero.
    const uint32_t waiting = s.procedure.PendingRequests();
    const uint8_t saveFlag = *s.procedure.GetSaveFlag();
    s.logger.reports.clear();

    std::vector<uint8_t> request = Request(c.option, c.selection);
    // Request builds 1028 bytes (4 for the option, 1024 for the text). Resizing cuts the text to
    // reach 1024 or appends a zero byte to reach 1029.
    request.resize(c.size, 0);
    EXPECT_EQ(s.procedure.Write(c.size, request.data(), c.mode), c.result);
    EXPECT_EQ(s.logger.Ids(), c.messages);
    EXPECT_EQ(s.procedure.PendingRequests(), waiting);
    EXPECT_EQ(*s.procedure.GetSaveFlag(), saveFlag);
  }
}

TEST(TeachingRequest, AnUnsupportedModeNamesTheModeAndTheFirstModuleThatLacksIt) {
  TeachingSystem s = MixedSystem();
  s.StartUp();
  s.logger.reports.clear();
  // All three numbers exist, so only the mode check can refuse. Module 3 is the hall module, and
  // its object id is 0x03030001 + 2.
  EXPECT_EQ(s.StartStandstill(1, "1, 3, 2"), QB_DEV_NOTSUPPORTED);
  ASSERT_EQ(s.logger.reports.size(), 1u);
  const coretest::Report& r = s.logger.reports[0];
  EXPECT_EQ(r.id, 9059u);
  EXPECT_EQ(r.kind, MessageKind::Error);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"Standstill", "Module3"}));
  EXPECT_EQ(r.numbers, std::vector<double>{double(0x03030003)});
  // A cycle is what starts an accepted request, so running one shows that the refusal left nothing
  // behind to start.
  s.Cycle();
  for (FixtureModule& m : s.modules) EXPECT_EQ(m.starts, 0u);
}

TEST(TeachingRequest, AnAcceptedRequestHandsOverItsModeLimitAndSelection) {
  struct Case {
    uint32_t mode;
    const char* selection;
    uint32_t limit;
  };
  // Each selection fits its mode in the mixed system. Standstill gets a fixed 4000 cycles, while
  // Movement gets the largest 32-bit value because Stop is meant to end it.
  for (const Case& c : {Case{TeachingProcedure::kStandstill, "1-2", 4000u},
                        Case{TeachingProcedure::kMovement, "3", 0xFFFFFFFFu}}) {
    TeachingSystem s = MixedSystem();
    s.StartUp();
    const std::vector<uint8_t> request = Request(1, c.selection);
    ASSERT_EQ(s.procedure.Write(1028, request.data(), c.mode), QB_OK);
    EXPECT_EQ(s.procedure.Mode(), c.mode);
    EXPECT_EQ(s.procedure.Limit(), c.limit);
    // The save flag is set on acceptance, before any module has started.
    EXPECT_EQ(*s.procedure.GetSaveFlag(), 1);
    EXPECT_EQ(s.procedure.PendingRequests(), 1u);
    EXPECT_EQ(s.State(), TeachingProcedure::kStateIdle);  // the cycle starts it
  }
}

TEST(TeachingRequest, StopEndsOnlyARunningMovementRun) {
  TeachingSystem s = MixedSystem();
  s.StartUp();
  EXPECT_EQ(s.procedure.Stop(), QB_DEV_INVALIDSTATE);  // idle
  ASSERT_EQ(s.StartMovement(1, "3"), QB_OK);
  EXPECT_EQ(s.procedure.Stop(), QB_DEV_INVALIDSTATE);  // accepted, not yet running
  s.Cycle();
  ASSERT_EQ(s.State(), TeachingProcedure::kStateRunning);
  EXPECT_EQ(s.procedure.Stop(), QB_OK);

  // A fresh system, because the Movement run above has had its Stop accepted but no cycle yet to
  // finish it.
  TeachingSystem standstill = MixedSystem();
  standstill.StartUp();
  ASSERT_EQ(standstill.StartStandstill(1, "1"), QB_OK);
  standstill.Cycle();
  ASSERT_EQ(standstill.State(), TeachingProcedure::kStateRunning);
  EXPECT_EQ(standstill.procedure.Stop(), QB_DEV_INVALIDSTATE);
  // The refused Stop must not shorten the run that is under way.
  EXPECT_EQ(standstill.procedure.Limit(), 4000u);
}

TEST(TeachingRequest, ASaveIsRequestedOnlyForALoadedFileOfAnOlderKind) {
  struct Case {
    bool loaded;
    bool complete;
    QbResult result;
  };
  // The fourth combination is left out because the fixture never reports a file as complete unless
  // it is loaded.
  for (const Case& c : {Case{false, false, QB_DEV_INVALIDSTATE}, Case{true, true, QB_DEV_INVALIDSTATE},
                        Case{true, false, QB_OK}}) {
    // No start-up is needed: the answer depends on the file's state, even on a procedure that was
    // only constructed.
    TeachingSystem s;
    s.file.loaded = c.loaded;
    s.file.complete = c.complete;
    EXPECT_EQ(s.procedure.RequestSave(), c.result) << c.loaded << c.complete;
    EXPECT_EQ(*s.procedure.GetSaveFlag(), c.result == QB_OK ? 1 : 0);
  }
}

TEST(TeachingRequest, ANullRequestOfTheRightSizeIsRefused) {
  TeachingSystem s;
  s.StartUp();
  // The size is right, so the refusal comes from the pointer and not from the size check.
  EXPECT_EQ(s.procedure.StartStandstill(1028, nullptr), QB_E_POINTER);
  EXPECT_EQ(s.procedure.PendingRequests(), 0u);
  // The slot is free again for the next request.
  EXPECT_EQ(s.StartStandstill(1, "1"), QB_OK);
}

}  // namespace
}  // namespace teachingproceduretest
