// The Ona evaluation: the 18 signed values of its record times the
// factors, the slice rules, teaching by triples with a zero nominal value,
// the step on a real module with monitoring, and DetectMover.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/support/ModuleRowSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/OnaSensorEvaluation.h"

namespace {

using namespace QbIoKyr;

struct BoundOna {
  BoundOna() : record(36, 0), raw(18, 0.0), corrected(18, -1.0) {
    evaluation.SetTeachingTargets(100.0, 400.0, 500.0);
    evaluation.Initialize();
    evaluation.StartDecoding(record.data());
    evaluation.BindRawValues(raw.data(), raw.data() + 17);
    evaluation.SetCorrectedOutput(corrected.data(), corrected.data() + 17);
  }
  void Set(uint32_t i, int16_t v) { std::memcpy(record.data() + 2 * i, &v, 2); }
  std::vector<uint8_t> record;
  std::vector<double> raw;
  std::vector<double> corrected;
  OnaSensorEvaluation evaluation;
};

TEST(OnaEvaluation, RunsFromTheIdentityOnAndMultipliesTheSignedValues) {
  BoundOna o;
  EXPECT_EQ(o.evaluation.GetState(), uint32_t(kHallRunning));
  o.Set(0, -32768);
  o.Set(17, 32767);
  o.evaluation.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(o.raw[0], -32768.0);
  EXPECT_EQ(o.corrected[0], -32768.0);
  EXPECT_EQ(o.corrected[17], 32767.0);
  EXPECT_EQ(o.evaluation.DetectMover(nullptr, nullptr, nullptr, 1, nullptr), 0xFFFFFFFFu);
  // Slices: 18 taken, longer kept, shorter nothing.
  std::vector<double> longer(20), shorter(10);
  o.evaluation.SetCorrectedOutput(longer.data(), longer.data() + 19);
  o.evaluation.SetCorrectedOutput(shorter.data(), shorter.data() + 9);
  EXPECT_EQ(o.evaluation.CorrectedView().values, o.corrected.data());
  EXPECT_EQ(o.evaluation.CorrectedView().count, 18u);
}

TEST(OnaEvaluation, TeachingByTriples) {
  BoundOna o;
  o.evaluation.EnterTeaching();
  o.Set(0, -300);  // first of the triple: nominal 0.0, the factor stays
  o.Set(1, -200);  // second: below -100
  o.Set(2, 250);   // third: above +100
  o.Set(4, -50);   // not below - threshold
  o.Set(5, 99);    // not above the threshold
  o.evaluation.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(o.evaluation.TeachingFactor(0), 1.0);
  EXPECT_EQ(o.evaluation.TeachingFactor(1), 400.0 / -200.0);
  EXPECT_EQ(o.evaluation.TeachingFactor(2), 500.0 / 250.0);
  EXPECT_EQ(o.evaluation.TeachingFactor(4), 1.0);
  EXPECT_EQ(o.evaluation.TeachingFactor(5), 1.0);
  EXPECT_EQ(o.evaluation.SampleCount(), 1u);
  // A smaller minimum later: the factor follows.
  o.Set(1, -400);
  o.evaluation.ProcessSensors(nullptr, nullptr);
  EXPECT_EQ(o.evaluation.TeachingFactor(1), -1.0);
  o.evaluation.LeaveTeaching();
  EXPECT_EQ(o.evaluation.GetState(), uint32_t(kHallRunning));
}

class OnaModuleStep : public moduletest::ModuleTest {};

TEST_F(OnaModuleStep, TheModulesStepWithMonitoringAndNoAllocation) {
  moduletest::ModuleObject<Core::QbCom::OnaModule<Core::OnaModule_TypeInfo>> module;
  moduletest::ModuleRows rows{module.Motor()};
  rows.Bind();
  std::vector<uint8_t> record(36, 0);
  std::vector<double> raw(18, 0.0), corrected(18, 0.0);
  HallEvaluationSetup* evaluation = module->Evaluation();
  evaluation->Initialize();
  evaluation->StartDecoding(record.data());
  evaluation->BindRawValues(raw.data(), raw.data() + 17);
  module->SetCorrectedValueBuffer(corrected.data(), corrected.data() + 17);
  auto* ona = static_cast<OnaSensorEvaluation*>(evaluation);
  const int16_t value = 321;
  std::memcpy(record.data() + 6, &value, 2);
  module->ProcessSensors(nullptr);
  EXPECT_EQ(corrected[3], 321.0);
  EXPECT_EQ(ona->Monitor().Extremes(3).maximum, 0.0);  // not widened without bit 0x100
  // Bit 0x100 comes with EnableEvaluation, which resets the monitor.
  rows.table.SetStatusBits(rows.HandleOf(0), ModuleStatus::EvaluationEnabled);
  qbstandin::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) module->ProcessSensors(nullptr);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(ona->Monitor().Extremes(3).maximum, 321.0);
  EXPECT_EQ(module->DetectMover(nullptr, nullptr, 1), 0xFFFFFFFFu);
}

}  // namespace
