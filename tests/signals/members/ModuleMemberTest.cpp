// The members the signal processing makes for the motor modules, as far as
// they are built: start values, the family initialisation and identity
// set-up steps, the corrected-value slices they take, and their creators
// when memory runs out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "framework/object/ObjectMemory.h"
#include "qb/QbOsSysControl.h"
#include "signals/CandidateList.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallFitModel.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/ModuleDrive.h"
#include "signals/ModuleMoverListMember.h"
#include "signals/OnaSensorEvaluation.h"

namespace signaltest {
namespace {

using namespace QbIoKyr;

int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// Lets n more allocations succeed and makes the following ones fail: with n = 1 the first passes
// and the second fails. The destructor passes -1 to lift the limit, also when an exception leaves
// the scope, so that later tests are not affected.
struct FailAllocationsAfter {
  explicit FailAllocationsAfter(int64_t n) { QbStandInFailAllocationsAfter(n); }
  ~FailAllocationsAfter() { QbStandInFailAllocationsAfter(-1); }
};

// Owns a member made by a creator.
template <typename I>
struct Made {
  // Null is accepted, because a creator may answer null when memory runs out. Destroy runs in the
  // destructor, so members already made are also released when a later creator throws.
  explicit Made(I* made) : member(made) {}
  ~Made() {
    if (member) member->Destroy(1);
  }
  I* member;
};

// All 100 entries exist and are readable from construction, while Count says how many are in use
// and starts at 0.
TEST(CandidateListTest, StartsWithZeroEntriesAroundNoCentre) {
  CandidateList list(100);
  EXPECT_EQ(list.Capacity(), 100u);
  for (uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(list.Entry(i).position, 0.0);
    EXPECT_EQ(list.Entry(i).score, 0.0);
  }
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.NextLeft(), 0);
  EXPECT_EQ(list.NextRight(), 0);
}

TEST(EncoderEvaluationTest, SizedOnceThenBoundOnceToExactlyItsChannels) {
  EncoderEvaluation evaluation;
  EXPECT_EQ(evaluation.GetKind(), 2u);
  // There are 40 values so that a second range of 32, from index 8 to 39, fits further down.
  std::vector<int16_t> raw(40, 0);
  // Not sized yet: no binding.
  EXPECT_EQ(evaluation.BindImage(raw.data(), raw.data() + 31), uint32_t(QB_DEV_INVALIDSTATE));
  EXPECT_EQ(evaluation.SetChannelCount(32), 0u);
  EXPECT_EQ(evaluation.State(), EncoderEvaluation::kSized);
  EXPECT_EQ(evaluation.ChannelCount(), 32u);
  EXPECT_EQ(evaluation.Monitor().ChannelCount(), 32u);
  EXPECT_EQ(evaluation.Monitor().MinMaxLimit(), 25000u);
  EXPECT_EQ(evaluation.Monitor().NoiseLimit(), 250u);
  EXPECT_EQ(evaluation.Monitor().SpreadLimit(), 200u);
  // Only the first sizing counts.
  EXPECT_EQ(evaluation.SetChannelCount(16), 0u);
  EXPECT_EQ(evaluation.ChannelCount(), 32u);

  // The second pointer addresses the last value, not the place behind it: raw + 30 spans 31 values
  // and is refused, raw + 31 spans the required 32. A refusal leaves the state at kSized, so
  // binding can be tried again.
  EXPECT_EQ(evaluation.BindImage(raw.data(), raw.data() + 30), uint32_t(QB_DEV_SIZE));
  EXPECT_EQ(evaluation.State(), EncoderEvaluation::kSized);
  EXPECT_EQ(evaluation.BindImage(raw.data(), raw.data() + 31), 0u);
  EXPECT_EQ(evaluation.State(), EncoderEvaluation::kBound);
  // Index 8 to 39 is again 32 values, so this call is refused for the state alone and the first
  // binding stays.
  EXPECT_EQ(evaluation.BindImage(raw.data() + 8, raw.data() + 39), uint32_t(QB_DEV_INVALIDSTATE));
  EXPECT_EQ(evaluation.RawFirst(), raw.data());
  // RawEnd is one past the last value, unlike the pointer BindImage takes, hence + 32 here and +
  // 31 above.
  EXPECT_EQ(evaluation.RawEnd(), raw.data() + 32);
}

TEST(EncoderEvaluationTest, CorrectedSliceOfTheChannelCountAndItsExtremes) {
  EncoderEvaluation evaluation;
  ASSERT_EQ(evaluation.SetChannelCount(32), 0u);
  std::vector<double> values(64, 100.0);
  // SetCorrectedOutput returns nothing, so a wrong size, here 31 values, can only be noticed by
  // the view staying null.
  evaluation.SetCorrectedOutput(values.data(), values.data() + 30);
  EXPECT_EQ(evaluation.CorrectedView().values, nullptr);
  evaluation.SetCorrectedOutput(values.data(), values.data() + 31);
  EXPECT_EQ(evaluation.CorrectedView().values, values.data());
  EXPECT_EQ(evaluation.CorrectedView().count, 32u);
  // 32 doubles of 8 bytes are 256 bytes.
  EXPECT_EQ(evaluation.CorrectedByteSize(), 256u);
  // Index 1 to 40 is 40 values, and the next call has a null start. Neither may replace the slice
  // already taken.
  evaluation.SetCorrectedOutput(values.data() + 1, values.data() + 40);
  evaluation.SetCorrectedOutput(nullptr, values.data() + 31);
  EXPECT_EQ(evaluation.CorrectedView().values, values.data());

  // A quiet window reports nothing; a value beyond the limit is reported.
  evaluation.ResetMonitor();
  evaluation.UpdateExtremes();
  EXPECT_TRUE(evaluation.ReportMonitor(nullptr, "Sensor terminal 1"));
  evaluation.ResetMonitor();
  // The limit of 25000 applies to the magnitude, so -25001 is just beyond it.
  values[3] = -25001.0;
  evaluation.UpdateExtremes();
  EXPECT_FALSE(evaluation.ReportMonitor(nullptr, "Sensor terminal 1"));
  ASSERT_EQ(evaluation.Monitor().OutOfRangeChannels().Size(), 1u);
  // Channels are reported counted from 1, so index 3 appears as channel 4.
  EXPECT_EQ(evaluation.Monitor().OutOfRangeChannels()[0], 4u);
}

// Codes from 0x81 up mirror the positive half with the sign reversed: 0xFF is 256 - 1 and gives
// -3, 0xFE is 256 - 2 and gives -7. 0x80 has no positive partner and shares -1047 with 0x81.
TEST(HallDecoderTest, DeltaCodesOfTheTable) {
  const struct {
    uint8_t code;
    double delta;
  } rows[] = {{0x00, 0.0},    {0x01, 3.0},      {0x02, 7.0},      {0x6D, 435.0},  {0x6E, 445.0},
              {0x77, 589.0},  {0x78, 631.0},    {0x7E, 1015.0},   {0x7F, 1047.0}, {0x80, -1047.0},
              {0x81, -1047.0}, {0xFE, -7.0},    {0xFF, -3.0}};
  HallDecoder<54, 6> decoder;
  decoder.InitDeltaTable();
  for (const auto& row : rows) EXPECT_EQ(decoder.deltaTable[row.code], row.delta) << int(row.code);
}

TEST(HallSensorEvaluationTest, FamilyInitialisationOnlyFromStateZero) {
  HallSensorEvaluation<258> evaluation;
  EXPECT_EQ(evaluation.GetKind(), 1u);
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallConstructed));
  EXPECT_EQ(evaluation.RunOnFlag(), 1);
  EXPECT_EQ(evaluation.Candidates().Capacity(), 100u);
  // The floor and the targets are set before Initialize, and the checks below show that it keeps
  // them.
  evaluation.SetScoreFloor(-2000000.0);
  evaluation.SetTeachingTargets(300.0, 800.0, 850.0);
  EXPECT_EQ(evaluation.Initialize(), 0u);
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallInitialised));
  EXPECT_EQ(evaluation.ScoreFloor(), -2000000.0);
  // Index 0 stays at 0.0; only the second and third target appear as nominal values, at index 1
  // and 2. The 300.0 is not among them.
  EXPECT_EQ(evaluation.NominalValue(0), 0.0);
  EXPECT_EQ(evaluation.NominalValue(1), 800.0);
  EXPECT_EQ(evaluation.NominalValue(2), 850.0);
  // This type has 48 factors although 54 raw values are decoded and monitored, so the two counts
  // must not be mixed up.
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(evaluation.TeachingFactor(i), 1.0) << i;
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(evaluation.Decoder().factors[i], 1.0) << i;
  EXPECT_EQ(evaluation.Decoder().mode, kDecoderCollecting);
  EXPECT_EQ(evaluation.Decoder().deltaTable[0x7F], 1047.0);
  // Until StartDecoding supplies a record, the decoder points into the evaluation's own buffer,
  // with the codes 10 bytes in.
  EXPECT_EQ(evaluation.Decoder().input, evaluation.InputBuffer());
  EXPECT_EQ(evaluation.Decoder().codes, evaluation.InputBuffer() + 10);
  EXPECT_EQ(evaluation.Monitor().ChannelCount(), 54u);  // over all 54 raw values
  EXPECT_EQ(evaluation.Monitor().MinMaxLimit(), 2000u);
  EXPECT_EQ(evaluation.Monitor().NoiseLimit(), 80u);
  EXPECT_EQ(evaluation.Monitor().SpreadLimit(), 60u);
}

TEST(HallSensorEvaluationTest, IdentityStartsTheCollectionOnTheRecord) {
  HallSensorEvaluation<513> evaluation;
  std::vector<uint8_t> record(158, 0);
  // A call before Initialize is dropped without an error, so the caller has to repeat it
  // afterwards; the state is the only sign.
  evaluation.StartDecoding(record.data());  // before the family initialisation
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallConstructed));
  ASSERT_EQ(evaluation.Initialize(), 0u);
  evaluation.StartDecoding(record.data());
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(evaluation.Decoder().mode, kDecoderCollecting);
  EXPECT_EQ(evaluation.Decoder().input, record.data());
  // The offset of the codes depends on the type: 23 bytes here, 10 bytes for type 258 above.
  EXPECT_EQ(evaluation.Decoder().codes, record.data() + 23);
  for (uint8_t flag : evaluation.Decoder().filled) EXPECT_EQ(flag, 0);

  std::vector<double> raw(140, 0.0);
  // raw + 133 spans 134 values, one short of the 135 this type needs, so nothing is bound.
  evaluation.BindRawValues(raw.data(), raw.data() + 133);
  EXPECT_EQ(evaluation.RawView().values, nullptr);
  evaluation.BindRawValues(raw.data(), raw.data() + 134);
  EXPECT_EQ(evaluation.RawView().values, raw.data());
  EXPECT_EQ(evaluation.RawView().count, 135u);
  EXPECT_EQ(evaluation.Decoder().rawLast, raw.data() + 134);
  // Index 1 to 136 is 136 values, one too many, and the earlier binding stays.
  evaluation.BindRawValues(raw.data() + 1, raw.data() + 136);
  EXPECT_EQ(evaluation.RawView().values, raw.data());
}

TEST(HallSensorEvaluationTest, CorrectedSliceRules) {
  // Code 259: 54 values decoded, the first 46 corrected.
  HallSensorEvaluation<259> evaluation;
  std::vector<double> values(64, 0.0);
  double* base = values.data();
  evaluation.SetCorrectedOutput(base, base + 49);  // 50: not the full slice, none before
  EXPECT_EQ(evaluation.CorrectedView().values, nullptr);
  evaluation.SetCorrectedOutput(base, base + 53);
  EXPECT_EQ(evaluation.CorrectedView().values, base);
  // The slice handed over has 54 values but the view shows only the 46 corrected ones, 46 x 8 =
  // 368 bytes. The decoder still keeps the end of the full slice.
  EXPECT_EQ(evaluation.CorrectedView().count, 46u);
  EXPECT_EQ(evaluation.CorrectedByteSize(), 368u);
  EXPECT_EQ(evaluation.Decoder().correctedLast, base + 53);
  // 46 or more but not 54 keeps the slice; fewer changes nothing at all.
  evaluation.SetCorrectedOutput(base + 2, base + 49);
  // Index 2 to 49 is 48 values, which falls between 46 and 54.
  EXPECT_EQ(evaluation.CorrectedView().values, base);
  EXPECT_EQ(evaluation.Decoder().correctedFirst, base);
  // Index 2 to 20 is only 19 values.
  evaluation.SetCorrectedOutput(base + 2, base + 20);
  EXPECT_EQ(evaluation.CorrectedView().values, base);
}

// The derived values fit together: 0.03 / 0.06 gives 0.5 mm per row, and 1500 rows x 0.03 sensors
// per row give the 45 sensors. Changing one base field therefore moves several of these numbers.
TEST(HallFitModelTest, DerivedFieldsFromTheBaseFields) {
  HallFitModel model;
  EXPECT_EQ(model.SensorCount(), 45);
  EXPECT_FALSE(model.HasCurveSource());
  model.RecomputeDerived(false);
  EXPECT_EQ(model.HalfWindowRows(), 50);
  EXPECT_EQ(model.LengthInRows(), 1500);
  EXPECT_EQ(model.SensorZeroRow(), 104);
  EXPECT_FLOAT_EQ(model.SensorsPerMm(), 0.06f);
  EXPECT_FLOAT_EQ(model.SensorsPerRow(), 0.03f);

  HallSensorEvaluation<514> evaluation;
  ASSERT_TRUE(evaluation.GetFitModel());
  evaluation.RefreshFitModel();
  EXPECT_EQ(evaluation.GetFitModel()->LengthInRows(), 1500);
  HallSensorEvaluation<257> fifteenCoils;
  // Not every hall type has a fit model: type 257 returns an empty pointer, so callers must test
  // it before use.
  EXPECT_FALSE(fifteenCoils.GetFitModel());
}

// The decoder is in running mode straight after Initialize, and StartDecoding goes directly to
// kHallRunning. The collecting state, which the other hall evaluations enter first, is skipped.
TEST(OnaSensorEvaluationTest, NeverCollectsAndRuns) {
  OnaSensorEvaluation evaluation;
  EXPECT_EQ(evaluation.GetKind(), 1u);
  EXPECT_EQ(evaluation.Candidates().Capacity(), 200u);
  ASSERT_EQ(evaluation.Initialize(), 0u);
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallInitialised));
  EXPECT_EQ(evaluation.DecoderMode(), kDecoderRunning);
  for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(evaluation.TeachingFactor(i), 1.0);
  EXPECT_EQ(evaluation.Monitor().ChannelCount(), 18u);
  EXPECT_EQ(evaluation.Monitor().MinMaxLimit(), 25000u);
  // 36 bytes for 18 sensors, two bytes each.
  std::vector<uint8_t> sensors(36, 0);
  evaluation.StartDecoding(sensors.data());
  EXPECT_EQ(evaluation.GetState(), uint32_t(kHallRunning));
  EXPECT_EQ(static_cast<const void*>(evaluation.DecoderInput()), sensors.data());
  std::vector<double> raw(18, 0.0);
  evaluation.BindRawValues(raw.data(), raw.data() + 17);
  EXPECT_EQ(evaluation.RawView().count, 18u);
}

TEST(HallDetectionTest, ModuleEvaluationStartsWithItsSampleRows) {
  SharedPtr<HallDetectionSetup> made = HallModuleEvaluation::MakeShared();
  ASSERT_TRUE(made);
  // The creator returns only the set-up interface, so the test casts down to the concrete class to
  // read what was stored. This holds only while MakeShared makes exactly that class.
  auto* evaluation = static_cast<HallModuleEvaluation*>(made.Get());
  EXPECT_EQ(evaluation->Samples().Size(), 3500u);
  ASSERT_TRUE(evaluation->Peaks());
  EXPECT_EQ(evaluation->Peaks()->Candidates().Size(), 0u);
  made->SetLimits(-2200000.0, -5000000.0);
  EXPECT_EQ(evaluation->AcceptanceLimit(), -2200000.0);
  EXPECT_EQ(evaluation->PeakLimit(), -5000000.0);
}

TEST(HallDetectionTest, NuvEvaluationIsConfiguredForTheModule) {
  SharedPtr<HallNuvDetectionSetup> made = HallNuvEvaluation::MakeShared();
  auto* evaluation = static_cast<HallNuvEvaluation*>(made.Get());
  // These are the values before Configure, which later replaces the half width of 1 by 10 and the
  // gain of 1.0 by 1.5.
  EXPECT_EQ(evaluation->WindowAverage().halfWidth, 1);
  EXPECT_EQ(evaluation->EdgeGain().gain, 1.0);
  EXPECT_EQ(evaluation->PeakFind().minimumFallCount, 2u);
  made->SetLimits(-250000.0f, -2000000.0f, 750.0f);
  SharedPtr<HallFitModel> model = MakeShared<HallFitModel>();
  // The second argument, 46.0, comes back unchanged as the margin checked at the end.
  made->Configure(model, 45.0 + 1.0);
  EXPECT_EQ(evaluation->SamplesA().Size(), 1784u);
  EXPECT_EQ(evaluation->SamplesB().Size(), 1784u);
  EXPECT_EQ(evaluation->WindowAverage().halfWidth, 10);
  EXPECT_EQ(evaluation->EdgeGain().gain, 1.5);
  const uint32_t rows[] = {100, 110, 1556, 1578};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(evaluation->EdgeGain().rows[i], rows[i]);
  // The kernel covers the window on both sides of its centre: 2 x 10 + 1 = 21 entries, with the
  // centre at index 10.
  ASSERT_EQ(evaluation->Convolution().kernel.Size(), 21u);
  EXPECT_EQ(evaluation->Convolution().centre, 10);
  // Both ends are the double result of cos(pi / 2), a tiny value instead of 0. Computing the
  // kernel as sin(i x pi / 20) would give exactly 0 at index 0 and fail this exact comparison.
  EXPECT_EQ(evaluation->Convolution().kernel[0], 6.123233995736766e-17);
  EXPECT_EQ(evaluation->Convolution().kernel[20], 6.123233995736766e-17);
  // The sine here and a cosine counted from the centre agree mathematically but may differ in the
  // last bits, so this check allows for rounding while the others are exact.
  EXPECT_DOUBLE_EQ(evaluation->Convolution().kernel[5], std::sin(5 * std::numbers::pi / 20));
  EXPECT_EQ(evaluation->Convolution().kernel[10], 1.0);
  EXPECT_EQ(evaluation->PeakFind().minimumValue, 1000000.0);
  EXPECT_EQ(evaluation->PeakSelect().minimumValue, 10000000.0);
  EXPECT_EQ(evaluation->PeakSelect().neighbourhoodRows, 50);
  EXPECT_EQ(evaluation->Margin(), 46.0);
}

// The monitor is sized when the record is made (configuration context);
// Attach, which runs in the cycle when the identity read completes, only
// sets its limits.
TEST(ModuleDriveTest, AttachSetsTheLimitsOfTheMonitorSizedAtTheRecordsMaking) {
  uint16_t status = 0x0021;
  uint16_t control = 0;
  int16_t actual[14] = {};
  uint16_t set[14];
  // The set values start non-zero so that the clearing by ForceOperationEnabled can be seen.
  for (uint16_t& value : set) value = 0x1234;
  // The record holds pointers to these local variables, so they must outlive the drive, which
  // works directly on them.
  DriveRecord record{14, &status, actual, &control, set};
  ModuleDrive drive(nullptr, &record, nullptr, 3, 1.0f);
  EXPECT_EQ(drive.GetDriveRecord(), &record);
  EXPECT_EQ(drive.DriveState(), 0u);
  EXPECT_EQ(drive.ModuleIndex(), 3);
  drive.SizeMonitor(14);
  EXPECT_TRUE(drive.Attach(nullptr, 2));
  EXPECT_EQ(drive.TaskOrdinal(), 2u);
  EXPECT_EQ(drive.Monitor().ChannelCount(), 14u);
  EXPECT_EQ(drive.Monitor().MinMaxLimit(), 32000u);
  EXPECT_EQ(drive.Monitor().NoiseLimit(), 150u);
  EXPECT_EQ(drive.Monitor().SpreadLimit(), 80u);

  drive.ForceOperationEnabled();
  // Bits 0x0006 are added to the status word in place: 0x0021 becomes 0x0027. LastStatusWord keeps
  // the word as it was before the change.
  EXPECT_EQ(status, 0x0027);
  EXPECT_EQ(drive.LastStatusWord(), 0x0021);
  EXPECT_EQ(drive.StabilityCount(), 6);
  EXPECT_EQ(drive.DriveState(), 7u);
  for (uint16_t value : set) EXPECT_EQ(value, 0);
}

TEST(ModuleMemberCreatorTest, AMoverListWithoutItsRoomIsNotHandedOut) {
  const int64_t before = LiveBlocks();
  {
    // The limit ends with the inner block, so the creation of the second list below works normally
    // again.
    FailAllocationsAfter fail(1);  // the member, not its list's array
    EXPECT_EQ(ModuleMoverListMember::Create(8), nullptr);
  }
  // The member was already allocated when its array failed, so Create must release it before
  // answering null.
  EXPECT_EQ(LiveBlocks(), before);
  Made<ModuleMoverList> list(ModuleMoverListMember::Create(16));
  ASSERT_NE(list.member, nullptr);
  EXPECT_EQ(list.member->GetList()->Capacity(), 16u);
  // A null destination is acceptable with a size of 0; nothing is copied.
  EXPECT_EQ(list.member->CopyEntries(nullptr, 0), 0u);
}

TEST(ModuleMemberCreatorTest, EveryCreatorLeavesNothingWhenMemoryRunsOut) {
  const int64_t before = LiveBlocks();
  // Each pass moves the failure one allocation further, so that different creators and different
  // steps inside them are hit.
  for (int64_t n = 0; n < 4; ++n) {
    FailAllocationsAfter fail(n);
    try {
      Made<HallEvaluationSetup> hall(CreateHallSensorEvaluation(513));
      Made<EncoderEvaluationSetup> encoder(EncoderEvaluation::Create());
      Made<HallEvaluationSetup> ona(OnaSensorEvaluation::Create());
      // A creator may report failure in two ways: by answering null, checked here, or by throwing,
      // checked in the handler. With at most three allocations allowed, the three members can
      // never all exist.
      EXPECT_EQ(hall.member && encoder.member && ona.member, false) << n;
    } catch (const RuntimeException& e) {
      EXPECT_EQ(e.code, QB_EXC_OUTOFMEMORY);
    }
  }
  // By now the Made objects of every pass have been destroyed, so a higher count would mean that a
  // failed creator left something behind.
  EXPECT_EQ(LiveBlocks(), before);
  // A code that is not a hall type gives null rather than an exception.
  EXPECT_EQ(CreateHallSensorEvaluation(2), nullptr);
}

}  // namespace
}  // namespace signaltest
