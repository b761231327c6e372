// The members that the module layers build, on objects made directly: the
// shared type record, the configuration record and the detection room, the
// evaluations that the signal processing supplies with their start values,
// what the corrected-value buffer hands them, and the members given back
// by destruction.
#include <gtest/gtest.h>

#include <vector>

#include "modules/support/ModuleTestSupport.h"

namespace moduletest {
namespace {

template <typename C>
void ExpectSharedTypeRecord(uint32_t code) {
  SharedPtr<ModuleTypeRecord> record = ModuleTypeTable::Instance()->Find(code);
  ASSERT_TRUE(record);
  const uint32_t uses = record.UseCount();
  {
    ModuleObject<C> first;
    ModuleObject<C> second;
    EXPECT_EQ(first->TypeRecord().Get(), record.Get()) << code;
    EXPECT_EQ(second->TypeRecord().Get(), record.Get()) << code;
    EXPECT_EQ(record.UseCount(), uses + 2) << code;
  }
  EXPECT_EQ(record.UseCount(), uses) << code;
}

using ModuleMembersTest = ModuleTest;

TEST_F(ModuleMembersTest, EveryModuleSharesTheRecordOfItsType) {
  ExpectSharedTypeRecord<StandardModule<MT0002_TypeInfo>>(2);
  ExpectSharedTypeRecord<StandardModule<MT0012_TypeInfo>>(12);
  ExpectSharedTypeRecord<StandardModule<MT0017_TypeInfo>>(17);
  ExpectSharedTypeRecord<HallModule<MT0258_TypeInfo>>(258);
  ExpectSharedTypeRecord<HallModuleNuv<MT0513_TypeInfo>>(513);
  ExpectSharedTypeRecord<OnaModule<OnaModule_TypeInfo>>(1025);
  ExpectSharedTypeRecord<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>>(1026);
}

TEST_F(ModuleMembersTest, Code514HoldsAnEmptyRecordNotThatOf513) {
  ModuleObject<HallModuleNuv<MT0514_TypeInfo>> module;
  EXPECT_FALSE(module->TypeRecord());
  EXPECT_EQ(module->TypeRecord().Get(), nullptr);
  // Without a record no buffer fits its value capacity.
  std::vector<double> values(135, 0.0);
  module->SetCorrectedValueBuffer(values.data(), values.data() + 134);
  double* first = values.data();
  module->GetCorrectedValueBuffer(&first, nullptr);
  EXPECT_EQ(first, nullptr);
}

TEST_F(ModuleMembersTest, ConfigurationRecordAndDetectionRoomStartEmpty) {
  ModuleObject<StandardModule<MT0003_TypeInfo>> module;
  const ModuleConfigRecord* record = module->GetConfigRecordConst();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(module->GetConfigRecord(), record);
  EXPECT_EQ(record->groupStartFlag, 0);
  EXPECT_EQ(record->pid3002090, 0);
  EXPECT_EQ(record->positionIndex, 0u);
  EXPECT_EQ(record->taskOrdinal, 0u);
  EXPECT_EQ(record->driveObjectId, 0u);
  EXPECT_EQ(record->encoderObjectId, 0u);
  EXPECT_EQ(record->lypTerminalObjectId, 0u);
  EXPECT_EQ(record->taskObjectId, 0u);
  EXPECT_EQ(record->pid308028B, 0.0);
  EXPECT_EQ(record->offset, 0.0);
  EXPECT_EQ(record->scaling, 1.0);
  EXPECT_EQ(record->inverseScaling, 1.0);
  EXPECT_EQ(module->DetectionRecords().Size(), 0u);
  EXPECT_EQ(module->DetectionRecords().Capacity(), 10u);
  EXPECT_EQ(std::string(module->GetDriveName()), "");
  EXPECT_EQ(std::string(module->GetEncoderName()), "");
  EXPECT_EQ(module->GetRegistry(), nullptr);
  EXPECT_EQ(module->GetPart(), nullptr);
  EXPECT_EQ(module->GetStateCounterRecord(), nullptr);
  EXPECT_EQ(module->GetDrive(), nullptr);
}

TEST_F(ModuleMembersTest, EvaluationsStartWithTheirDefaults) {
  ModuleObject<StandardModule<MT0002_TypeInfo>> standard;
  auto* encoder = static_cast<EncoderEvaluation*>(standard->Evaluation());
  EXPECT_EQ(encoder->State(), EncoderEvaluation::kConstructed);
  EXPECT_EQ(encoder->ChannelCount(), 0u);
  EXPECT_EQ(encoder->DetectionResult(), -1);
  EXPECT_EQ(encoder->Candidates().Capacity(), 100u);
  EXPECT_FALSE(encoder->Table());

  ModuleObject<HallModule<MT0260_TypeInfo>> hall;
  auto* sensors = static_cast<HallSensorEvaluation<260>*>(hall->Evaluation());
  EXPECT_EQ(sensors->GetState(), uint32_t(kHallConstructed));
  EXPECT_EQ(sensors->Candidates().Capacity(), 100u);
  EXPECT_EQ(sensors->RunOnFlag(), 1);
  EXPECT_EQ(sensors->ScoreFloor(), 0.0);
  EXPECT_FALSE(sensors->GetFitModel());
  // Made by the family initialisation, not by the constructor.
  EXPECT_FALSE(hall->DetectionObject());
  EXPECT_EQ(hall->RawValues().Size(), 0u);

  ModuleObject<HallModuleNuv<MT0514_TypeInfo>> nuv;
  auto* nuvSensors = static_cast<HallSensorEvaluation<514>*>(nuv->Evaluation());
  ASSERT_TRUE(nuvSensors->GetFitModel());
  EXPECT_EQ(nuvSensors->GetFitModel()->SensorCount(), 45);
  EXPECT_FALSE(nuv->DetectionObject());

  ModuleObject<OnaModule<OnaModule_TypeInfo>> ona;
  auto* onaSensors = static_cast<OnaSensorEvaluation*>(ona->Evaluation());
  EXPECT_EQ(onaSensors->Candidates().Capacity(), 200u);
  EXPECT_EQ(ona->Polarity(), 1u);
  EXPECT_EQ(ona->OptionByte(), 0);
}

TEST_F(ModuleMembersTest, CorrectedBufferReachesTheEvaluation) {
  std::vector<double> values(64, 0.0);
  double* base = values.data();

  ModuleObject<StandardModule<MT0002_TypeInfo>> standard;
  auto* encoder = static_cast<EncoderEvaluation*>(standard->Evaluation());
  encoder->SetChannelCount(32);
  standard->SetCorrectedValueBuffer(base, base + 31);
  EXPECT_EQ(encoder->CorrectedView().values, base);
  EXPECT_EQ(encoder->CorrectedView().count, 32u);
  // A second buffer that does not fit leaves both on the first.
  standard->SetCorrectedValueBuffer(base + 1, base + 31);
  double* first = nullptr;
  standard->GetCorrectedValueBuffer(&first, nullptr);
  EXPECT_EQ(first, base);
  EXPECT_EQ(encoder->CorrectedView().values, base);

  // A code-259 module takes 54 values; its evaluation sees the first 46.
  ModuleObject<HallModule<MT0259_TypeInfo>> hall;
  auto* sensors = static_cast<HallSensorEvaluation<259>*>(hall->Evaluation());
  hall->SetCorrectedValueBuffer(base, base + 53);
  EXPECT_EQ(sensors->CorrectedView().values, base);
  EXPECT_EQ(sensors->CorrectedView().count, 46u);
  EXPECT_EQ(sensors->CorrectedByteSize(), 46u * 8u);
  EXPECT_EQ(sensors->Decoder().correctedFirst, base);
  EXPECT_EQ(sensors->Decoder().correctedLast, base + 53);

  ModuleObject<OnaModule<OnaModule_TypeInfo>> ona;
  auto* onaSensors = static_cast<OnaSensorEvaluation*>(ona->Evaluation());
  ona->SetCorrectedValueBuffer(base, base + 17);
  EXPECT_EQ(onaSensors->CorrectedView().values, base);
  EXPECT_EQ(onaSensors->CorrectedView().count, 18u);
}

TEST_F(ModuleMembersTest, DestructionGivesEveryMemberBack) {
  const int64_t before = LiveBlocks();
  {
    ModuleObject<StandardModule<MT0016_TypeInfo>> lyp;
    ModuleObject<HallModule<MT0257_TypeInfo>> hall;
    ModuleObject<HallModuleNuv<MT0513_TypeInfo>> nuv;
    ModuleObject<OnaModule<OnaModule_TypeInfo>> ona;
    ModuleObject<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>> test;
    EXPECT_GT(LiveBlocks(), before);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(ModuleMembersTest, NoModuleWithoutItsMembers) {
  InstallModuleMemberCreators(nullptr);
  const int64_t before = LiveBlocks();
  try {
    ModuleObject<StandardModule<MT0002_TypeInfo>> module;
    ADD_FAILURE() << "a module was built without its members";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.code, QB_EXC_OUTOFMEMORY);
  }
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
}  // namespace moduletest
