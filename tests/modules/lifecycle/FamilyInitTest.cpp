// The family initialisation at the end of INIT->PREOP, read back from what
// the signal processing's members were given: the channel count of the
// encoder evaluation; the hall detection's limits -C and -B, the score
// floors, the teaching targets, the raw-value counts and the evaluation's
// first-run set-up; code 514 refused for want of a type record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/lifecycle/LifecycleSupport.h"

namespace moduletest {
namespace {

class FamilyInit : public LifecycleTest {
 protected:
  ParentAtServer part{runtime.server, kPartId, ParentKind::Part};

  template <typename C>
  void Start(ModuleObject<C>& module) {
    Configure(module.Get(), kPartId);
    ASSERT_EQ(ToPreop(module.Get()), QB_OK);
  }
};

TEST_F(FamilyInit, StandardModulesSizeTheirEvaluation) {
  ModuleObject<StandardModule<MT0007_TypeInfo>> module;
  Start(module);
  auto* evaluation = static_cast<EncoderEvaluation*>(module->Evaluation());
  EXPECT_EQ(evaluation->ChannelCount(), 32u);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

template <uint32_t Code, typename C>
void CheckHall(ModuleObject<C>& module, uint32_t values) {
  const ModuleTypeRecord& record = *module->TypeRecord();
  const SignalChainParameters& block = record.defaultRevision.signalChain;
  auto* evaluation = static_cast<HallSensorEvaluation<Code>*>(module->Evaluation());
  auto* detection = static_cast<HallModuleEvaluation*>(module->DetectionObject().Get());
  ASSERT_NE(detection, nullptr);
  EXPECT_EQ(detection->AcceptanceLimit(), -block.thresholdC);
  EXPECT_EQ(detection->PeakLimit(), -block.thresholdB);
  EXPECT_EQ(evaluation->ScoreFloor(), -2000000.0);
  EXPECT_EQ(module->RawValues().Size(), 54u);
  EXPECT_EQ(evaluation->TeachingThreshold(), record.hallTeachingThreshold);
  EXPECT_EQ(evaluation->NominalValue(1), record.hallNominalEven);
  EXPECT_EQ(evaluation->NominalValue(2), record.hallNominalOdd);
  EXPECT_EQ(evaluation->GetState(), 1u);
  EXPECT_EQ(evaluation->Decoder().mode, 2u);
  // The monitor watches every raw hall value, whatever the type's count.
  EXPECT_EQ(evaluation->Monitor().ChannelCount(), 54u);
  for (uint32_t i = 0; i < values; ++i) EXPECT_EQ(evaluation->TeachingFactor(i), 1.0);
  EXPECT_EQ(record.valueCount, values);
}

TEST_F(FamilyInit, HallModulesOfFifteenCoils) {
  {
    ModuleObject<HallModule<MT0257_TypeInfo>> module;
    Start(module);
    CheckHall<257>(module, 54);
    EXPECT_EQ(ToInit(module.Get()), QB_OK);
  }
  {
    ModuleObject<HallModule<MT0258_TypeInfo>> module;
    Start(module);
    CheckHall<258>(module, 48);
    EXPECT_EQ(ToInit(module.Get()), QB_OK);
  }
  {
    ModuleObject<HallModule<MT0260_TypeInfo>> module;
    Start(module);
    CheckHall<260>(module, 50);
    EXPECT_EQ(ToInit(module.Get()), QB_OK);
  }
}

// A second run makes a new detection object but leaves the evaluation where
// it went since its first run.
TEST_F(FamilyInit, TheEvaluationIsSetUpOnTheFirstRunOnly) {
  ModuleObject<HallModule<MT0259_TypeInfo>> module;
  Start(module);
  auto* evaluation = static_cast<HallSensorEvaluation<259>*>(module->Evaluation());
  const HallDetectionSetup* first = module->DetectionObject().Get();
  evaluation->StartDecoding(nullptr);
  ASSERT_EQ(evaluation->GetState(), 2u);
  EXPECT_EQ(module->InitializeFamily(), QB_OK);
  EXPECT_EQ(evaluation->GetState(), 2u);
  EXPECT_NE(module->DetectionObject().Get(), nullptr);
  EXPECT_NE(module->DetectionObject().Get(), first);
  EXPECT_EQ(module->RawValues().Size(), 54u);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

TEST_F(FamilyInit, HallModulesOfFortyFiveCoils) {
  ModuleObject<HallModuleNuv<MT0513_TypeInfo>> module;
  Start(module);
  const ModuleTypeRecord& record = *module->TypeRecord();
  const SignalChainParameters& block = record.defaultRevision.signalChain;
  auto* evaluation = static_cast<HallSensorEvaluation<513>*>(module->Evaluation());
  auto* detection = static_cast<HallNuvEvaluation*>(module->DetectionObject().Get());
  ASSERT_NE(detection, nullptr);
  EXPECT_EQ(detection->AcceptanceLimit(), float(-block.thresholdC));
  EXPECT_EQ(detection->PeakLimit(), float(-block.thresholdB));
  EXPECT_EQ(detection->ModuleLength(), float(record.length));
  EXPECT_EQ(evaluation->ScoreFloor(), block.thresholdC);
  EXPECT_EQ(module->RawValues().Size(), 135u);
  EXPECT_EQ(evaluation->TeachingThreshold(), record.hallTeachingThreshold);
  EXPECT_EQ(evaluation->GetState(), 1u);
  EXPECT_EQ(evaluation->Monitor().ChannelCount(), 135u);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);
}

// Code 514 has no type record: 9065 with its name and 0x98110701, the
// transition fails, nothing read through the empty handle, and the part
// does not keep a module that stays in INIT.
TEST_F(FamilyInit, CodeWithoutTypeRecordIsRefused) {
  ModuleObject<HallModuleNuv<MT0514_TypeInfo>> module;
  ASSERT_FALSE(module->TypeRecord());
  Configure(module.Get(), kPartId, "Nuv514");
  EXPECT_EQ(ToPreop(module.Get()), QB_DEV_NOTSUPPORTED);
  const std::vector<LoggedEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 9065u);
  ASSERT_EQ(events[0].arguments.size(), 2u);
  EXPECT_EQ(events[0].arguments[0], "Nuv514");
  EXPECT_FALSE(module->DetectionObject());
  EXPECT_TRUE(module->RawValues().Empty());
  EXPECT_EQ(part->registrations, 1);
  EXPECT_EQ(part->removals, 1);
  EXPECT_TRUE(part->modules.empty());
  EXPECT_EQ(module->PartInterfaceHeld(), nullptr);
  EXPECT_FALSE(runtime.server.IsRegistered(kModuleId));
  uint32_t state = 0;
  module->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_INIT);
}

TEST_F(FamilyInit, TheNewerGeneration) {
  ModuleObject<OnaModule<OnaModule_TypeInfo>> module;
  Start(module);
  const ModuleTypeRecord& record = *module->TypeRecord();
  auto* evaluation = static_cast<OnaSensorEvaluation*>(module->Evaluation());
  EXPECT_EQ(evaluation->ScoreFloor(), record.defaultRevision.signalChain.thresholdC);
  EXPECT_EQ(module->RawValues().Size(), 18u);
  ASSERT_EQ(module->CorrectedValues().Size(), 18u);
  EXPECT_EQ(evaluation->CorrectedView().values, module->CorrectedValues().Data());
  EXPECT_EQ(evaluation->CorrectedView().count, 18u);
  EXPECT_EQ(evaluation->GetState(), 1u);
  EXPECT_EQ(evaluation->DecoderMode(), 4u);
  EXPECT_EQ(evaluation->Monitor().ChannelCount(), 18u);
  for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(evaluation->TeachingFactor(i), 1.0);
  EXPECT_EQ(ToInit(module.Get()), QB_OK);

  ModuleObject<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>> test;
  EXPECT_EQ(test->InitializeFamily(), QB_OK);
}

}  // namespace
}  // namespace moduletest
