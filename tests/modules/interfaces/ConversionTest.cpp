// The module's linear conversions (primary 40 to 42) with and without an
// active correction curve, and the compositions that wrap the position
// steps: 98 (prepare, then convert), 99 (hand over, then calibrate pair 2
// into pair 0) and 102 (hand in: evaluate pair 3, calibrate it into pair 1).
#include <gtest/gtest.h>

#include "modules/interfaces/RecordingMembers.h"
#include "modules/support/ModuleRowSupport.h"
#include "signals/SampledCurve.h"

namespace moduletest {
namespace {

using Primary = ModulePrimaryOperations<ObjectBase>;

// 0.5 everywhere on [0, 100].
const double kHalfSamples[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};

// Puts a module of class C into a state where its conversions can run: the scaling values go into
// its configuration record first, then the row is bound. The tests pick scaling and offset so that
// each step leaves its own trace in the result.
template <typename C>
struct Converter {
  Converter(double scaling, double offset) : rows{module.Motor()} {
    ModuleConfigRecord* record = module->GetConfigRecord();
    record->scaling = scaling;
    // A scaling of 0 gets the inverse 0 instead of a division by zero; a scaling of 2 gets 0.5,
    // the factor SetScaledValue is checked against.
    record->inverseScaling = scaling == 0.0 ? 0.0 : 1.0 / scaling;
    record->offset = offset;
    rows.Bind();
  }
  Primary* primary() { return module.Get(); }

  // Must stay declared ahead of rows, whose initialiser takes module.Motor(); members are built in
  // declaration order, and rows is destroyed first.
  ModuleObject<C> module;
  ModuleRows rows;
};

using ConversionTest = ModuleTest;

// On the curve, 20 becomes 20.5 before scaling, so ConvertPosition gives 41 and CalibrateValue,
// which also adds the offset, 51. At 150 or -1, outside the sampled span, the curve adds nothing:
// 150 gives 300 and 310.
TEST_F(ConversionTest, LinearConversionsThroughTheCurveWhileItIsActive) {
  struct Case {
    bool curve;
    bool enabled;
    float position;   // into ConvertPosition and CalibrateValue
    float converted;  // ConvertPosition
    double calibrated;
  };
  // Scaling 2, offset 10.
  const Case cases[] = {
      {false, false, 20.0f, 40.0f, 50.0},  {false, true, 20.0f, 40.0f, 50.0},   // no curve: not active
      {true, false, 20.0f, 40.0f, 50.0},                                        // bit 0x80 clear
      {true, true, 20.0f, 41.0f, 51.0},    {true, true, 0.0f, 1.0f, 11.0},      // on the curve
      {true, true, 150.0f, 300.0f, 310.0}, {true, true, -1.0f, -2.0f, 8.0},     // beside it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.curve << c.enabled << " " << c.position);
    // A new module per case keeps a curve or the enable bit from carrying over into the next one.
    Converter<StandardModule<MT0002_TypeInfo>> standard(2.0, 10.0);
    // Eleven samples 10 apart span 0 to 100, ends included, which is why position 0 is still
    // corrected.
    if (c.curve) standard.module->ReplaceCorrectionCurve(MakeSharedSampledCurve(kHalfSamples, 11, 10.0, 1));
    standard.module->SetCorrectionEnabled(c.enabled);
    EXPECT_EQ(standard.module->IsCorrectionActive(), c.curve && c.enabled);
    EXPECT_EQ(standard.primary()->ConvertPosition(c.position), c.converted);
    const PositionReading calibrated = standard.primary()->CalibrateValue({c.position, 0.75});
    EXPECT_EQ(calibrated.position, c.calibrated);
    EXPECT_EQ(calibrated.score, 0.75);
    // The inverse scaling, without the curve.
    EXPECT_EQ(standard.primary()->SetScaledValue(c.converted), c.converted * 0.5f);
  }
}

// With polarity 2 the position is mirrored at 170 first, and only the mirrored value meets the
// curve.
TEST_F(ConversionTest, NewerGenerationMapsBeforeItConverts) {
  Converter<OnaModule<OnaModule_TypeInfo>> ona(2.0, 0.0);
  ona.module->ReplaceCorrectionCurve(MakeSharedSampledCurve(kHalfSamples, 11, 10.0, 1));
  ona.module->SetCorrectionEnabled(true);
  EXPECT_EQ(ona.primary()->ConvertPosition(100.0f), 2.0f * 100.5f);
  EXPECT_EQ(ona.primary()->SetScaledValue(201.0f), 100.5f);
  ona.module->SetPolarity(2);
  // 170 - 100 = 70, through the curve: 70.5.
  EXPECT_EQ(ona.primary()->ConvertPosition(100.0f), 141.0f);
  // 141 * 0.5 is 70.5, and mirroring gives 99.5 rather than the 100 put in, since the curve is not
  // undone.
  EXPECT_EQ(ona.primary()->SetScaledValue(141.0f), 170.0f - 70.5f);
  // CalibrateValue does not map.
  EXPECT_EQ(ona.primary()->CalibrateValue({20.0, 1.0}).position, 41.0);
}

// IsCorrectionActive depends on the curve and the enable bit alone, so it stays true although no
// function is there to evaluate the curve.
TEST_F(ConversionTest, WithoutAnInstalledCurveEvaluationPositionsStayUncorrected) {
  ModuleMemberCreators creators = kMemberCreators;
  creators.evaluateCurve = nullptr;
  InstallModuleMemberCreators(&creators);
  Converter<StandardModule<MT0003_TypeInfo>> standard(1.0, 0.0);
  standard.module->ReplaceCorrectionCurve(MakeSharedSampledCurve(kHalfSamples, 11, 10.0, 1));
  standard.module->SetCorrectionEnabled(true);
  EXPECT_TRUE(standard.module->IsCorrectionActive());
  EXPECT_EQ(standard.primary()->ConvertPosition(20.0f), 20.0f);
  EXPECT_EQ(standard.primary()->CalibrateValue({20.0, 0.0}).position, 20.0);
  // The installed set is a local of this test, so the shared one has to be back before the
  // function returns. The checks above are EXPECTs, which do not leave early and skip this line.
  InstallModuleMemberCreators(&kMemberCreators);
}

class CompositionTest : public RecordingMembersTest {};

// The recorded hand-over result 30 lands in currentHandOver, and 2 * 30 + 1 = 61 in current; the
// score passes through unchanged.
TEST_F(CompositionTest, HandOverThenCalibrate) {
  Converter<StandardModule<MT0002_TypeInfo>> standard(2.0, 1.0);
  MoverPositionState state;
  // An invented address that is only compared, so nothing on this path may dereference it.
  TrackTopologyInterface* topology = reinterpret_cast<TrackTopologyInterface*>(uintptr_t(0x3000));
  log_.handOverResult = {30.0, 0.9};
  standard.module->HandOverAndCalibrate(&state, topology);
  EXPECT_EQ(log_.Joined(), "HandOverMover");
  EXPECT_EQ(log_.topology, topology);
  EXPECT_EQ(state.currentHandOver.position, 30.0);
  EXPECT_EQ(state.current.position, 61.0);
  EXPECT_EQ(state.current.score, 0.9);
  standard.module->HandOverAndCalibrate(nullptr, topology);
  // The log is not cleared in between, so a single entry shows that the null state never reached
  // the evaluation.
  EXPECT_EQ(log_.Joined(), "HandOverMover");
}

TEST_F(CompositionTest, HandInEvaluatesPair3AndCalibratesItIntoPair1) {
  Converter<HallModule<MT0257_TypeInfo>> hall(2.0, 1.0);
  MoverPositionState state;
  // Stale values that the hand-in has to overwrite; if 99 survived, the calibrated position would
  // be 199 instead of 26.5.
  state.neighbourHandOver = {99.0, 99.0};
  // The evaluation adds 0.25 to the position it was handed and scores 0.6.
  log_.evaluateResult = {0.25, 0.6};
  hall.module->HandInMover(12.5, &state);
  EXPECT_EQ(log_.Joined(), "EvaluateMoverPosition");
  EXPECT_EQ(state.neighbourHandOver.position, 12.75);
  EXPECT_EQ(state.neighbourHandOver.score, 0.6);
  EXPECT_EQ(state.neighbour.position, 2.0 * 12.75 + 1.0);
  EXPECT_EQ(state.neighbour.score, 0.6);
  hall.module->HandInMover(1.0, nullptr);
  EXPECT_EQ(log_.Joined(), "EvaluateMoverPosition");
}

// The conversion reads the prepared modulePosition, not the old inputPosition of 5, which it
// overwrites with 2 * 40 = 80.
TEST_F(CompositionTest, PrepareThenConvert) {
  Converter<OnaModule<OnaModule_TypeInfo>> ona(2.0, 0.0);
  OnaPositionRecord record{5.0f, kOnaPositionUnknown, 0.0f};
  log_.preparedPosition = 40.0f;
  ona.module->PrepareAndConvert(&record);
  EXPECT_EQ(log_.Joined(), "PreparePositionRecord");
  EXPECT_EQ(record.modulePosition, 40.0f);
  EXPECT_EQ(record.inputPosition, 80.0f);
  ona.module->PrepareAndConvert(nullptr);
  EXPECT_EQ(log_.Joined(), "PreparePositionRecord");
}

// Without an evaluation the compositions still calibrate and convert.
TEST_F(CompositionTest, TheTestModuleOnlyConverts) {
  // The offset of 1 separates the two paths: calibrating adds it (2 * 10 + 1 = 21), converting the
  // record does not (2 * 4 = 8).
  Converter<OnaTestModuleLegacy<OnaTestModuleLegacy_TypeInfo>> test(2.0, 1.0);
  MoverPositionState state;
  state.currentHandOver = {10.0, 0.5};
  test.module->HandOverAndCalibrate(&state, nullptr);
  EXPECT_EQ(state.current.position, 21.0);
  test.module->HandInMover(3.0, &state);
  EXPECT_EQ(state.neighbourHandOver.position, 3.0);
  EXPECT_EQ(state.neighbourHandOver.score, 0.0);
  EXPECT_EQ(state.neighbour.position, 7.0);
  OnaPositionRecord record{0.0f, 4.0f, 0.0f};
  test.module->PrepareAndConvert(&record);
  EXPECT_EQ(record.inputPosition, 8.0f);
  EXPECT_EQ(log_.Joined(), "");
}

}  // namespace
}  // namespace moduletest
