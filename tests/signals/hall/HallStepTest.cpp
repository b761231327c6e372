// The hall sensor step: teaching by value on both sides of the threshold, a
// nominal value of 0, closing a run; and the step of a real module object
// (status bit 0x100, the extremes over the raw values), without
// allocations.
#include <gtest/gtest.h>

#include "HallTestSupport.h"
#include "modules/support/ModuleRowSupport.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using halltest::BoundHall;

TEST(HallTeaching, FactorsFollowTheLargestValueAboveTheThreshold) {
  BoundHall<257> h;
  h.Collect();
  h.evaluation.StartTeaching();
  ASSERT_EQ(h.evaluation.GetState(), uint32_t(kHallTeaching));
  struct Step {
    int16_t value;
    double even, odd;  // the factors after the cycle
  };
  // 299 is below the threshold 300; 400 gives 800 / 400 and 850 / 400; a
  // lower value later keeps the maximum and the factor.
  const Step steps[] = {{299, 1.0, 1.0}, {400, 2.0, 2.125}, {350, 2.0, 2.125}, {800, 1.0, 1.0625}};
  for (const Step& s : steps) {
    halltest::PackPair(&h.record[1], s.value, s.value);
    h.Cycle(0);
    EXPECT_EQ(h.evaluation.TeachingFactor(0), s.even) << s.value;
    EXPECT_EQ(h.evaluation.TeachingFactor(1), s.odd) << s.value;
    // The factors in use change only when the run is closed.
    EXPECT_EQ(h.evaluation.Decoder().factors[0], 1.0);
  }
  EXPECT_EQ(h.evaluation.TeachingExtreme(0), 800.0);
  EXPECT_EQ(h.evaluation.SampleCount(), 4u);
  h.evaluation.FinishTeaching();
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
  EXPECT_EQ(h.evaluation.Decoder().factors[0], 1.0);
  EXPECT_EQ(h.evaluation.Decoder().factors[1], 1.0625);
  EXPECT_EQ(h.evaluation.TeachingExtreme(0), 0.0);
  h.Cycle(0);
  EXPECT_EQ(h.corrected[1], 800.0 * 1.0625);
}

TEST(HallTeaching, ANominalValueOfZeroLeavesTheFactor) {
  BoundHall<260> h;  // no teaching values in its type record
  h.evaluation.SetTeachingTargets(0.0, 0.0, 0.0);
  h.Collect();
  h.evaluation.StartTeaching();
  halltest::PackPair(&h.record[1], 1200, 900);
  h.Cycle(0);
  h.evaluation.FinishTeaching();
  EXPECT_EQ(h.evaluation.TeachingExtreme(0), 0.0);  // cleared by the close
  EXPECT_EQ(h.evaluation.Decoder().factors[0], 1.0);
  EXPECT_EQ(h.evaluation.Decoder().factors[1], 1.0);
  h.Cycle(0);
  EXPECT_EQ(h.corrected[0], 1200.0);  // not blind
}

TEST(HallTeaching, ARunOnlyFromRunningAndAnEmptyRunKeepsTheFactorsInUse) {
  BoundHall<257> h;
  h.evaluation.StartTeaching();  // collecting: no run
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallCollecting));
  h.Collect();
  h.evaluation.StartTeaching();
  halltest::PackPair(&h.record[1], 400, 400);
  h.Cycle(0);
  h.evaluation.FinishTeaching();
  EXPECT_EQ(h.evaluation.Decoder().factors[0], 2.0);
  // A second run without a cycle: nothing goes into use, however the
  // collected factors stand.
  h.evaluation.StartTeaching();
  h.evaluation.FinishTeaching();
  EXPECT_EQ(h.evaluation.Decoder().factors[0], 2.0);
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
  h.evaluation.FinishTeaching();  // not teaching: nothing
  EXPECT_EQ(h.evaluation.GetState(), uint32_t(kHallRunning));
}

// --- on a real module ------------------------------------------------------------------------------

using moduletest::ModuleObject;
using moduletest::ModuleRows;
using moduletest::ModuleTest;
using Hall257 = Core::QbCom::HallModule<Core::MT0257_TypeInfo>;

class HallModuleStep : public ModuleTest {};

TEST_F(HallModuleStep, TheModulesStepDecodesAndWidensTheExtremesOnlyWhileMonitoringAndRunning) {
  ModuleObject<Hall257> module;
  ModuleRows rows{module.Motor()};
  rows.Bind();
  std::vector<uint8_t> record(64, 0);
  std::vector<double> raw(54, 0.0), corrected(54, 0.0);
  HallEvaluationSetup* evaluation = module->Evaluation();
  evaluation->Initialize();
  evaluation->StartDecoding(record.data());
  evaluation->BindRawValues(raw.data(), raw.data() + 53);
  module->SetCorrectedValueBuffer(corrected.data(), corrected.data() + 53);
  auto* hall = static_cast<HallSensorEvaluation<257>*>(evaluation);
  EXPECT_EQ(hall->CorrectedView().values, corrected.data());

  const auto cycle = [&](uint8_t slot, int16_t value) {
    record[0] = slot;
    halltest::PackPair(&record[1], value, value);
    module->ProcessSensors(nullptr);
  };
  // Collecting with monitoring on: no extremes yet.
  module->EnableEvaluation();
  cycle(0, 123);
  EXPECT_EQ(hall->Monitor().Extremes(0).maximum, ChannelMonitor::kResetMaximum);
  EXPECT_EQ(corrected[0], 123.0);
  for (uint8_t slot = 1; slot < 9; ++slot) cycle(slot, 0);
  ASSERT_EQ(evaluation->GetState(), uint32_t(kHallRunning));
  // The cycle that completes the collection already runs.
  EXPECT_EQ(hall->Monitor().Extremes(0).maximum, 123.0);
  EXPECT_TRUE(module->IsEvaluationReady());

  {
    qbstandin::AllocationScope scope;
    for (int i = 0; i < 1000; ++i) cycle(0, int16_t(i % 50));
    EXPECT_EQ(scope.Count(), 0u);
  }
  EXPECT_EQ(hall->Monitor().Extremes(0).maximum, 123.0);
  EXPECT_EQ(hall->Monitor().Extremes(0).minimum, 0.0);
  // Monitoring off: the values go on, the extremes stay.
  module->DisableEvaluation();
  cycle(0, 1500);
  EXPECT_EQ(corrected[0], 1500.0);
  EXPECT_EQ(hall->Monitor().Extremes(0).maximum, 123.0);

  // Operations 95 and 96 restart with their run-on flags.
  module->RestartCollection();
  EXPECT_EQ(evaluation->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(hall->RunOnFlag(), 0);
  EXPECT_FALSE(module->IsEvaluationReady());
  module->RestartCollectionRunOn();
  EXPECT_EQ(hall->RunOnFlag(), 1);
}

}  // namespace
