// What the hall families' identity step hands their detection objects, on
// modules taken through INIT->PREOP so that the detection objects are the
// ones the family initialisation makes: the 15-coil detection holds the
// revision's table and the module's shared values, the 45-coil detection is
// configured with the fit model and the type's upper margin + 1.0 and gets
// the shared values.
#include <gtest/gtest.h>

#include <optional>

#include "IdentitySupport.h"
#include "modules/lifecycle/LifecycleSupport.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"

namespace identitytest {
namespace {

class IdentityDetection : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    recorder.emplace();
  }
  void TearDown() override {
    recorder.reset();
    LifecycleTest::TearDown();
  }
  template <typename C>
  void ToPreopWithDetection(ModuleObject<C>& module) {
    Configure(module.Get(), kPartId);
    ASSERT_EQ(ToPreop(module.Get()), QB_OK);
    ASSERT_TRUE(module->DetectionObject());
  }

  ParentAtServer part{runtime.server, kPartId, ParentKind::Part};
  std::optional<LookupRecorder> recorder;
};

// A place the detection's shared values point at before the step, so that
// a step that hands nothing over is seen.
double g_stale[3] = {1.0, 2.0, 3.0};

template <uint32_t Code, typename C>
void ExpectHallDetectionHolds(LookupRecorder& recorder, ModuleObject<C>& module) {
  const uint32_t code = Code;
  auto* detection = static_cast<HallModuleEvaluation*>(module->DetectionObject().Get());
  auto* evaluation = static_cast<HallSensorEvaluation<Code>*>(module->Evaluation());
  ASSERT_FALSE(detection->Table());
  detection->SetSharedValues(g_stale, 3);

  // The configured identity, then the terminal's: each run's table replaces
  // the one before, in the detection as in the evaluation.
  for (uint32_t key : {17u, 18u}) {
    SCOPED_TRACE(key);
    const ModuleIdentity identity = IdentityOfKey(key);
    module->ApplyIdentity(&identity);
    const SharedPtr<CurrentTable> table = recorder.TableOf(code, identity.revision);
    EXPECT_EQ(detection->Table().Get(), table.Get());
    EXPECT_EQ(static_cast<const void*>(evaluation->Model().Get()), static_cast<const void*>(table.Get()));
    // The recorder, this handle, the evaluation and the detection.
    EXPECT_EQ(table.UseCount(), 4u);
    EXPECT_EQ(detection->SharedValues(), module->SharedValueArray().Data());
    EXPECT_EQ(detection->SharedValueCount(), uint32_t(module->SharedValueArray().Size()));
  }
  EXPECT_NE(detection->SharedValues(), g_stale);
  // The first revision's table is let go by both holders.
  EXPECT_EQ(recorder.TableOf(code, IdentityOfKey(17).revision).UseCount(), 2u);

  // A revision without a table: both then hold the empty handle.
  recorder.tablesExist = false;
  const ModuleIdentity missing = IdentityOfKey(19);
  module->ApplyIdentity(&missing);
  EXPECT_FALSE(detection->Table());
  EXPECT_FALSE(evaluation->Model());
}

TEST_F(IdentityDetection, FifteenCoilDetectionHoldsTheTableAndTheSharedValues) {
  {
    ModuleObject<HallModule<MT0257_TypeInfo>> module;
    ToPreopWithDetection(module);
    ExpectHallDetectionHolds<257>(*recorder, module);
    EXPECT_EQ(ToInit(module.Get()), QB_OK);
  }
  recorder->Clear();
  recorder->tablesExist = true;
  {
    ModuleObject<HallModule<MT0260_TypeInfo>> module;
    ToPreopWithDetection(module);
    ExpectHallDetectionHolds<260>(*recorder, module);
    EXPECT_EQ(ToInit(module.Get()), QB_OK);
  }
}

// Code 514 has no type record and never reaches PREOP (its refusal is the
// lifecycle's test), so the 45-coil detection is seen on code 513: upper
// hand-over margin 45 mm, length 750 mm.
TEST_F(IdentityDetection, FortyFiveCoilDetectionIsConfiguredWithTheUpperMarginPlusOne) {
  ModuleObject<HallModuleNuv<MT0513_TypeInfo>> module;
  ToPreopWithDetection(module);
  const ModuleTypeRecord& record = *module->TypeRecord();
  ASSERT_EQ(record.upperMargin, 45.0);
  auto* detection = static_cast<HallNuvEvaluation*>(module->DetectionObject().Get());
  auto* evaluation = static_cast<HallSensorEvaluation<513>*>(module->Evaluation());
  // Before the step the detection is not sized for the module.
  EXPECT_EQ(detection->Margin(), 0.0);
  EXPECT_TRUE(detection->SamplesA().Empty());
  detection->SetSharedValues(g_stale, 3);

  for (uint32_t key : {17u, 18u}) {
    SCOPED_TRACE(key);
    const ModuleIdentity identity = IdentityOfKey(key);
    module->ApplyIdentity(&identity);
    EXPECT_EQ(detection->Margin(), record.upperMargin + 1.0);
    // trunc((750 + 2 x 46) / 0.5) + 100 rows per channel, the steps set for
    // the fit model's row step of 0.5 mm.
    EXPECT_EQ(detection->SamplesA().Size(), 1784u);
    EXPECT_EQ(detection->SamplesB().Size(), 1784u);
    EXPECT_EQ(detection->WindowAverage().halfWidth, 10);
    EXPECT_EQ(detection->EdgeGain().gain, 1.5);
    EXPECT_EQ(detection->EdgeGain().rows[3], 1578u);
    EXPECT_EQ(detection->View().values, module->SharedValueArray().Data());
    EXPECT_EQ(detection->View().count, uint32_t(module->SharedValueArray().Size()));
    // The fit model the detection was configured with is the evaluation's,
    // its derived fields recomputed.
    EXPECT_EQ(evaluation->GetFitModel()->LengthInRows(), 1500);
  }
  EXPECT_NE(detection->View().values, g_stale);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

}  // namespace
}  // namespace identitytest
