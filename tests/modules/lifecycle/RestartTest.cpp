// PREOP->INIT and what follows it: the module leaves its parent once and
// the object server, drops its counter and logger, empties its lists and
// lets its type record go; taken to PREOP again it registers the same
// areas in the same order and initialises its family from the type record
// it takes again. Every class, taken INIT->OP->INIT and destroyed, gives
// every block back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessImageRegistry.h"
#include "modules/lifecycle/LifecycleSupport.h"

namespace moduletest {
namespace {

class Restart : public LifecycleTest {};

std::vector<ImageAreaSource*> SourcesOf(IMotorModule* module) {
  ProcessImageRegistry registry;
  module->RegisterDataAreas(&registry);
  return std::vector<ImageAreaSource*>(registry.Sources().begin(), registry.Sources().end());
}

TEST_F(Restart, PreopAgainAfterInitRebuildsAreasAndTypeRecord) {
  ParentAtServer driver(runtime.server, kDriverId, ParentKind::Driver);
  ModuleObject<HallModule<MT0258_TypeInfo>> module;
  Configure(module.Get(), kDriverId);
  ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  const std::vector<ImageAreaSource*> before = SourcesOf(module.Motor());
  ASSERT_EQ(before.size(), 6u);
  NullObjectLogger outside;

  ASSERT_EQ(ToInit(module.Get()), QB_OK);
  EXPECT_EQ(driver->removals, 1);
  EXPECT_TRUE(driver->modules.empty());
  EXPECT_FALSE(runtime.server.IsRegistered(kModuleId));
  EXPECT_EQ(module->Logger(), nullptr);
  EXPECT_EQ(module->Counter(), nullptr);
  // The report logger was the module's own logger: it goes with it.
  EXPECT_EQ(module->ReportLogger(), nullptr);
  EXPECT_TRUE(module->GetDataAreas()->Empty());
  EXPECT_FALSE(module->TypeRecord());
  EXPECT_TRUE(SourcesOf(module.Motor()).empty());
  EXPECT_TRUE(module->DetectionRecords().Empty());
  // Nothing left to unregister: a second PREOP->INIT would not reach it,
  // but the parent is asked only once.
  EXPECT_EQ(driver->registrations, 1);

  auto* evaluation = static_cast<HallSensorEvaluation<258>*>(module->Evaluation());
  evaluation->SetScoreFloor(0.0);
  ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  EXPECT_EQ(driver->registrations, 2);
  EXPECT_EQ(driver->modules.size(), 1u);
  EXPECT_TRUE(runtime.server.IsRegistered(kModuleId));
  EXPECT_EQ(SourcesOf(module.Motor()), before);
  ASSERT_TRUE(module->TypeRecord());
  // The family initialisation read the record again.
  EXPECT_EQ(evaluation->ScoreFloor(), -2000000.0);
  EXPECT_EQ(module->ReportLogger(), module->Logger());
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
  EXPECT_EQ(driver->removals, 2);
}

// A failed INIT->PREOP keeps the list it had: a retry does not append the
// areas a second time.
TEST_F(Restart, ARetryAfterAFailureKeepsTheListAsItWas) {
  ModuleObject<StandardModule<MT0016_TypeInfo>> module;
  Configure(module.Get(), kNobodyId);
  ASSERT_NE(ToPreop(module.Get()), QB_OK);
  ASSERT_NE(ToPreop(module.Get()), QB_OK);
  EXPECT_EQ(module->GetDataAreas()->Size(), 16u);
}

std::vector<uint32_t> AllCodes() {
  std::vector<uint32_t> codes;
  for (uint32_t code = 2; code <= 18; ++code) codes.push_back(code);
  for (uint32_t code : {257u, 258u, 259u, 260u, 513u, 514u, 1025u, 1026u}) codes.push_back(code);
  return codes;
}

TEST_F(Restart, EveryClassGivesEveryBlockBackAfterInitOpInit) {
  ParentAtServer part(runtime.server, kPartId, ParentKind::Part);
  for (const uint32_t code : AllCodes()) {
    SCOPED_TRACE("code " + std::to_string(code));
    const int64_t blocks = LiveBlocks();
    {
      std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
      ASSERT_NE(module, nullptr);
      Configure(module->Object(), kPartId);
      ModuleRows rows;
      rows.registry.AddModule(module->Motor());
      if (code == 514) {
        EXPECT_EQ(ToPreop(module->Object()), QB_DEV_NOTSUPPORTED);
      } else {
        ASSERT_EQ(ToPreop(module->Object()), QB_OK);
        rows.Bind();
        ASSERT_EQ(module->Object()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
        ASSERT_EQ(module->Object()->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
        ASSERT_EQ(module->Object()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
        ASSERT_EQ(ToInit(module->Object()), QB_OK);
        // Once more up and down, as a second start-up does.
        ASSERT_EQ(ToPreop(module->Object()), QB_OK);
        ASSERT_EQ(ToInit(module->Object()), QB_OK);
      }
      EXPECT_TRUE(part->modules.empty());
    }
    EXPECT_EQ(LiveBlocks(), blocks);
  }
}

}  // namespace
}  // namespace moduletest
