// Operations 85 and 86 of a real standard module: its sensor step converts
// the raw values and widens the extremes while bit 0x100 is set, without
// allocations; its detection answers "not yet" before the identity, none
// without a chain, and with one fills the records operation 37 copies out.
#include <gtest/gtest.h>

#include <vector>

#include "core/TrackRecords.h"
#include "modules/support/ModuleRowSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/EncoderEvaluation.h"

namespace {

using namespace QbIoKyr;
using moduletest::ModuleObject;
using moduletest::ModuleRows;
using Standard2 = Core::QbCom::StandardModule<Core::MT0002_TypeInfo>;

class StandardModuleStep : public moduletest::ModuleTest {};

struct BoundStandard {
  BoundStandard() : rows{module.Motor()}, raw(32, 0), corrected(32, 0.0) {
    rows.Bind();
    EncoderEvaluationSetup* evaluation = module->Evaluation();
    evaluation->SetChannelCount(32);
    evaluation->BindImage(raw.data(), raw.data() + 31);
    module->SetCorrectedValueBuffer(corrected.data(), corrected.data() + 31);
  }
  EncoderEvaluation* Evaluation() { return static_cast<EncoderEvaluation*>(module->Evaluation()); }
  ModuleObject<Standard2> module;
  ModuleRows rows;
  std::vector<int16_t> raw;
  std::vector<double> corrected;
};

TEST_F(StandardModuleStep, TheStepConvertsAndMonitorsAsTheStatusWordSays) {
  BoundStandard s;
  s.raw[4] = -250;
  s.module->ProcessSensors(nullptr);
  EXPECT_EQ(s.corrected[4], -250.0);
  EXPECT_EQ(s.Evaluation()->Monitor().Extremes(4).minimum, 0.0);  // not widened without bit 0x100
  s.module->EnableEvaluation();
  qbstandin::AllocationScope scope;
  for (int16_t i = 0; i < 1000; ++i) {
    s.raw[4] = int16_t(-i);
    s.module->ProcessSensors(nullptr);
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(s.Evaluation()->Monitor().Extremes(4).minimum, -999.0);
  EXPECT_EQ(s.Evaluation()->Monitor().Extremes(4).maximum, 0.0);
}

TEST_F(StandardModuleStep, DetectionThroughTheModule) {
  BoundStandard s;
  ModuleNeighbourhood around;
  around.module = s.module.Motor();
  // Before bit 0x10: not yet.
  EXPECT_EQ(s.module->DetectMover(nullptr, &around, 1), 0xFFFFFFFFu);
  // Identity applied, no chain: none found, the records emptied.
  s.rows.table.SetStatusBits(s.rows.HandleOf(0), ModuleStatus::IdentityApplied);
  EXPECT_EQ(s.module->DetectMover(nullptr, &around, 1), 0u);
  SdkVector<MoverPositionState> copy;
  s.module->GetDetectionRecords(&copy);
  EXPECT_EQ(copy.Size(), 0u);
  EXPECT_EQ(s.module->FoundCount(), 0u);
}

}  // namespace
