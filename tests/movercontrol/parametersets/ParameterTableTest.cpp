// Every parameter of the six member sets as one table: (set, id, value) ->
// (answer, value read back, event and its arguments), with the edge values,
// infinities and NaN; then the defaults and the rules around the table
// (selector, sizes, unknown ids, versions, the pointer operation, the
// interfaces).
#include <cmath>
#include <limits>

#include "server/TextAppend.h"
#include "SetFixture.h"

namespace settest {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Text of a limit as the events print it. The value is rounded to float first, so an expected
// limit such as 0.01 carries the same rounding as the argument in the event.
std::string F32(double v) { return qbstandin::FloatArgumentText(static_cast<double>(static_cast<float>(v))); }

// Width of a parameter: F64 is written with 8 bytes, U32 with 4 and U8 with 1.
enum class Kind { F64, U32, U8 };

// One row of the table: a single write to a fresh set and everything that must follow from it. The
// helper functions below build the rows, so that the kind of refusal decides the event and the
// form of its arguments.
struct Case {
  const QbGuid* clsid;
  uint32_t pid;
  Kind kind;
  // A double holds every 32-bit integer exactly, so one field serves the three kinds without loss.
  double value;  // the written value, converted to the parameter's type
  // Decides both the expected result and what is read back: the written bytes if true, the bytes
  // from before the write if false.
  bool accepted;
  uint32_t event;  // 0: none
  std::vector<std::string> arguments;  // after the object name and parameter name
  const char* parameterName;
};

// An f64 that is accepted: stored as given, with no event.
Case F(const QbGuid& c, uint32_t pid, double v, const char* name) { return {&c, pid, Kind::F64, v, true, 0, {}, name}; }
// Common base of the refused f64 rows. The arguments are those that follow the object and
// parameter names in the event.
Case FRefused(const QbGuid& c, uint32_t pid, double v, const char* name, uint32_t event,
              std::vector<std::string> args) {
  return {&c, pid, Kind::F64, v, false, event, std::move(args), name};
}
Case U(const QbGuid& c, uint32_t pid, double v, const char* name) { return {&c, pid, Kind::U32, v, true, 0, {}, name}; }
// A u32 outside lo to hi. Both limits belong to the allowed range and are printed as whole numbers
// in event 5031.
Case URefused(const QbGuid& c, uint32_t pid, double v, const char* name, uint32_t lo, uint32_t hi) {
  return {&c, pid, Kind::U32, v, false, 5031, {std::to_string(lo), std::to_string(hi)}, name};
}
// A one-byte flag. There is no refused counterpart: the table also writes 255 to one of these and
// expects it to be stored unchanged.
Case B(const QbGuid& c, uint32_t pid, double v, const char* name) { return {&c, pid, Kind::U8, v, true, 0, {}, name}; }
// An f64 outside limits that the event prints as whole numbers. It shares event 5031 with the u32
// parameters, although the refused value itself may be a fraction such as 150000.5.
Case Whole(const QbGuid& c, uint32_t pid, double v, const char* name, uint32_t lo, uint32_t hi) {
  return FRefused(c, pid, v, name, 5031, {std::to_string(lo), std::to_string(hi)});
}
// An f64 outside limits that the event prints as float text, with event 5032. The form belongs to
// the parameter and not to the numbers: some of these limits, such as 0 and 8, are whole as well.
Case Frac(const QbGuid& c, uint32_t pid, double v, const char* name, double lo, double hi) {
  return FRefused(c, pid, v, name, 5032, {F32(lo), F32(hi)});
}
// An f64 with a lower limit only. Event 5033 then carries the single argument 0, also when the
// value is refused for being infinite or NaN.
Case NotNeg(const QbGuid& c, uint32_t pid, double v, const char* name) {
  return FRefused(c, pid, v, name, 5033, {"0"});
}

// Short names for the class ids. They are references to the global ids, so the rows can keep their
// addresses after the helper that built them has returned.
const QbGuid& G = CLSID_GeneralParameterSet;
const QbGuid& En = CLSID_EncoderParameterSet;
const QbGuid& Po = CLSID_PositionControllerParameterSet;
const QbGuid& Ve = CLSID_VelocityControllerParameterSet;
const QbGuid& Fi = CLSID_FilterParameterSet;
const QbGuid& FF = CLSID_FeedForwardParameterSet;

// Builds the rows afresh for the test. Within a parameter, accepted rows tend to sit on a limit
// and refused rows just beyond it, which pins down that the limits themselves are allowed.
std::vector<Case> Cases() {
  // As a double, 0.01f is about 0.00999999978 and so a little below 0.01. The row that uses it is
  // accepted, which shows that the lower limit is the float value and not the double 0.01.
  const double minMovement = static_cast<double>(0.01f);
  // The limits in an event need not be the exact point of refusal. For di/dt per cycle the event
  // names 0.01 and 2.0, yet 2.00005 is accepted and 2.0002 refused. NaN and the infinities are
  // refused wherever a row writes them, with the same event and limits as an ordinary value out of
  // range. For friction compensation the refusal has its own event, 5054, with one limit in float
  // text.
  return {
      // general
      F(G, kPidForceLimit, 0.0, "ForceLimit"), F(G, kPidForceLimit, 250.0, "ForceLimit"),
      NotNeg(G, kPidForceLimit, -1.0, "ForceLimit"), NotNeg(G, kPidForceLimit, kInf, "ForceLimit"),
      NotNeg(G, kPidForceLimit, kNaN, "ForceLimit"),
      F(G, kPidEmergencyRamp, 150000.0, "EmergencyRamp"), Whole(G, kPidEmergencyRamp, 150000.5, "EmergencyRamp", 0, 150000),
      Whole(G, kPidEmergencyRamp, -kInf, "EmergencyRamp", 0, 150000),
      F(G, kPidEmergencyTimeout, 10.0, "EmergencyTimeout"), Whole(G, kPidEmergencyTimeout, 10.01, "EmergencyTimeout", 0, 10),
      F(G, kPidStandstillSwitchTime, 0.0, "StandstillSwitchTime"),
      Whole(G, kPidStandstillSwitchTime, kNaN, "StandstillSwitchTime", 0, 10),
      F(G, kPidDiDtPerCycle, 2.00005, "di/dt per cycle in position mode"),
      F(G, kPidDiDtPerCycle, 0.01, "di/dt per cycle in position mode"),
      Frac(G, kPidDiDtPerCycle, 0.009, "di/dt per cycle in position mode", 0.01, 2.0),
      Frac(G, kPidDiDtPerCycle, 2.0002, "di/dt per cycle in position mode", 0.01, 2.0),
      U(G, kPidStandstillSwitchMode, 0, "StandstillSwitchMode"),
      URefused(G, kPidStandstillSwitchMode, 3, "StandstillSwitchMode", 0, 2),
      U(G, kPidInterpolatorType, 3, "Interpolator Type"), URefused(G, kPidInterpolatorType, 4, "Interpolator Type", 0, 3),
      U(G, kPidOperationMode, 8, "OperationMode"), U(G, kPidOperationMode, 11, "OperationMode"),
      URefused(G, kPidOperationMode, 7, "OperationMode", 8, 11), URefused(G, kPidOperationMode, 12, "OperationMode", 8, 11),
      B(G, kPidForceLimitEnable, 1, "ForceLimitEnable"), B(G, kPidForceLimitEnable, 255, "ForceLimitEnable"),
      // encoder
      F(En, kPidPositionLowPassFilter, 5000.0, "PositionLowPassFilter"),
      Whole(En, kPidPositionLowPassFilter, 5000.5, "PositionLowPassFilter", 0, 5000),
      F(En, kPidVelocityFilterBandwidth, 300.0, "VelocityFilterBandwidth"),
      Whole(En, kPidVelocityFilterBandwidth, -0.1, "VelocityFilterBandwidth", 0, 5000),
      F(En, kPidCorrectionFactor, 2.0, "CorrectionFactor"), Whole(En, kPidCorrectionFactor, 2.1, "CorrectionFactor", 0, 2),
      F(En, kPidCommutationErrorVelocity, 0.0, "commutation error velocity "),
      NotNeg(En, kPidCommutationErrorVelocity, -1.0, "commutation error velocity "),
      NotNeg(En, kPidCommutationErrorVelocity, kInf, "commutation error velocity "),
      U(En, kPidVelocityFeedbackMode, 3, "VelocityFeedbackMode"),
      URefused(En, kPidVelocityFeedbackMode, 4, "VelocityFeedbackMode", 0, 3),
      U(En, kPidPositionFeedbackMode, 4, "PositionFeedbackMode"),
      URefused(En, kPidPositionFeedbackMode, 5, "PositionFeedbackMode", 0, 4),
      // position
      F(Po, kPidPositionKp, 2000.0, "PositionControl Kp"), Whole(Po, kPidPositionKp, 2000.5, "PositionControl Kp", 0, 2000),
      F(Po, kPidPositionKpStandstill, 1.0, "PositionControl Kp_standstill"),
      Whole(Po, kPidPositionKpStandstill, -1.0, "PositionControl Kp_standstill", 0, 2000),
      F(Po, kPidStandstillControlKp, 1.0, "PositionControl Kp standstill control"),
      Frac(Po, kPidStandstillControlKp, 1.5, "PositionControl Kp standstill control", 0, 1),
      F(Po, kPidStandstillControlKd, 2.0, "PositionControl Kd standstill control"),
      Frac(Po, kPidStandstillControlKd, 2.5, "PositionControl Kd standstill control", 0, 2),
      F(Po, kPidStandstillControlM, 8.0, "PositionControl M standstill control"),
      Frac(Po, kPidStandstillControlM, kInf, "PositionControl M standstill control", 0, 8),
      F(Po, kPidSwitchingBoundary, 50.0, "PositionControl switching boundary"),
      Frac(Po, kPidSwitchingBoundary, 50.5, "PositionControl switching boundary", 0, 50),
      F(Po, kPidPosLoopFilter, 100.0, "PositionControl PosLoopFilter_area"),
      Whole(Po, kPidPosLoopFilter, 5001.0, "PositionControl PosLoopFilter_area", 0, 5000),
      F(Po, kPidInpositionTn, 0.0, "PositionControl Inposition Tn"),
      Whole(Po, kPidInpositionTn, 10.5, "PositionControl Inposition Tn", 0, 10),
      U(Po, kPidPositionControlType, 4, "PositionControl Type"),
      URefused(Po, kPidPositionControlType, 5, "PositionControl Type", 0, 4),
      // velocity
      F(Ve, kPidVelocityKp, 0.0, "VelocityControl Kp"), Whole(Ve, kPidVelocityKp, 2001.0, "VelocityControl Kp", 0, 2000),
      F(Ve, kPidVelocityKpStandstill, 2000.0, "VelocityControl Kp_standstill"),
      Whole(Ve, kPidVelocityKpStandstill, kNaN, "VelocityControl Kp_standstill", 0, 2000),
      F(Ve, kPidVelocityTn, 10.0, "VelocityControl Tn"), Whole(Ve, kPidVelocityTn, 11.0, "VelocityControl Tn", 0, 10),
      F(Ve, kPidVelocityTnStandstill, 0.1, "VelocityControl Tn_standstill"),
      Whole(Ve, kPidVelocityTnStandstill, -0.1, "VelocityControl Tn_standstill", 0, 10),
      F(Ve, kPidVelocityKd, 0.25, "VelocityControl Kd"), Frac(Ve, kPidVelocityKd, 0.3, "VelocityControl Kd", 0, 0.25),
      F(Ve, kPidVelocityKdStandstill, 0.1, "VelocityControl Kd_standstill"),
      Frac(Ve, kPidVelocityKdStandstill, 0.26, "VelocityControl Kd_standstill", 0, 0.25),
      F(Ve, kPidMaxVelocity, 6000.0, "VelocityControl MaxVelocity"),
      NotNeg(Ve, kPidMaxVelocity, kInf, "VelocityControl MaxVelocity"),
      NotNeg(Ve, kPidMaxVelocity, -5.0, "VelocityControl MaxVelocity"),
      U(Ve, kPidVelocityControlType, 3, "VelocityControl Type"),
      URefused(Ve, kPidVelocityControlType, 4, "VelocityControl Type", 0, 3),
      B(Ve, kPidIntegratorOption1, 1, "VelocityIntegratorOption1"),
      B(Ve, kPidIntegratorOption2, 1, "VelocityIntegratorOption2"),
      B(Ve, kPidIntegratorOption3, 1, "VelocityIntegratorOption3"),
      // filter
      F(Fi, kPidLowPassFrequency, 5000.0, "LowPassFrequency"),
      Whole(Fi, kPidLowPassFrequency, 5000.5, "LowPassFrequency", 0, 5000),
      F(Fi, kPidLowPassDamping, 2.0, "LowPassDamping"), Whole(Fi, kPidLowPassDamping, 2.5, "LowPassDamping", 0, 2),
      F(Fi, kPidHighPassFrequency, 10.0, "HighPassFrequency"),
      Whole(Fi, kPidHighPassFrequency, kInf, "HighPassFrequency", 0, 5000),
      F(Fi, kPidHighPassDamping, 0.5, "HighPassDamping"), Whole(Fi, kPidHighPassDamping, -1.0, "HighPassDamping", 0, 2),
      U(Fi, kPidFilterType, 7, "Filter Type"), URefused(Fi, kPidFilterType, 8, "Filter Type", 0, 7),
      // feed-forward
      F(FF, kPidKpAccFFT, 3.0, "KpAccFFT"), NotNeg(FF, kPidKpAccFFT, kInf, "KpAccFFT"),
      F(FF, kPidFrictionCompensation, 2.0, "friction compensation"),
      FRefused(FF, kPidFrictionCompensation, -1.0, "friction compensation", 5054, {F32(0.0)}),
      FRefused(FF, kPidFrictionCompensation, kInf, "friction compensation", 5054, {F32(0.0)}),
      FRefused(FF, kPidFrictionCompensation, kNaN, "friction compensation", 5054, {F32(0.0)}),
      F(FF, kPidMover1MinMovement, minMovement, "Mover 1 detection min movement"),
      Frac(FF, kPidMover1MinMovement, 0.0099, "Mover 1 detection min movement", 0.01, 2),
      F(FF, kPidMover1Filter, 0.0, "Mover 1 detection filter"),
      Frac(FF, kPidMover1Filter, 5000.1, "Mover 1 detection filter", 0, 5000),
      F(FF, kPidMover1ForceRamp, 70.0, "Mover 1 detection force ramp"),
      Frac(FF, kPidMover1ForceRamp, 60.0, "Mover 1 detection force ramp", 70, 8000),
      F(FF, kPidMover1MaxForceLimitFactor, 0.5, "Mover 1 detection max force limit factor"),
      Frac(FF, kPidMover1MaxForceLimitFactor, 0.001, "Mover 1 detection max force limit factor", 0.01, 1),
      F(FF, kPidMover1StandstillVelocityLimit, 1000.0, "Mover 1 detection standstill velocity limit"),
      Frac(FF, kPidMover1StandstillVelocityLimit, 0.5, "Mover 1 detection standstill velocity limit", 1, 1000),
      F(FF, kPidMover1StandstillSwitchTime, 1.0, "Mover 1 detection standstill switch time"),
      Frac(FF, kPidMover1StandstillSwitchTime, 1.5, "Mover 1 detection standstill switch time", 0, 1),
      F(FF, kPidMover1Timeout, 10.0, "Mover 1 detection timeout"),
      Frac(FF, kPidMover1Timeout, 12.0, "Mover 1 detection timeout", 0, 10),
      F(FF, kPidOpenLoopMoveCurrent, 5.0, "open loop move current"),
      NotNeg(FF, kPidOpenLoopMoveCurrent, kInf, "open loop move current"),
      F(FF, kPidPhaseAdvance, 4.0, "Phase Advance"), Whole(FF, kPidPhaseAdvance, 4.5, "Phase Advance", 0, 4),
      F(FF, kPidCommutationFilter, 100.0, "commutation filter"),
      Whole(FF, kPidCommutationFilter, 6000.0, "commutation filter", 0, 5000),
      U(FF, kPidFeedForwardType, 4, "FeedForward Type"), URefused(FF, kPidFeedForwardType, 5, "FeedForward Type", 0, 4),
      B(FF, kPidMover1DetectionFlag, 1, "Mover1DetectionFlag"),
      U(FF, kPidFeedForwardObjectId, 0x1234, "FeedForwardObjectId"),  // PREOP: stored, nothing looked up
  };
}

class ParameterTable : public SetTest {};

TEST_F(ParameterTable, EveryParameterByValue) {
  for (const Case& c : Cases()) {
    // Names the parameter and the value in every failure inside this turn of the loop, since all
    // rows share the same lines.
    SCOPED_TRACE(std::string(c.parameterName) + " = " + std::to_string(c.value));
    // Events of the row before would otherwise be counted for this one.
    ClearEvents();
    // A fresh set for each row, so the value read before the write is the default and no row
    // depends on an earlier one.
    IComponentObject* set = Create(*c.clsid, 0, 0, "Set", QB_STATE_PREOP);
    ASSERT_NE(set, nullptr);
    // Eight bytes hold the widest kind. Working on raw bytes lets one path serve all three kinds.
    uint8_t before[8] = {}, after[8] = {}, written[8] = {};
    uint32_t size = 0;
    switch (c.kind) {
      case Kind::F64: {
        size = 8;
        std::memcpy(written, &c.value, 8);
        break;
      }
      case Kind::U32: {
        size = 4;
        // Converted by value before the copy; the bytes of the double itself would be meaningless
        // as a u32.
        const uint32_t v = static_cast<uint32_t>(c.value);
        std::memcpy(written, &v, 4);
        break;
      }
      case Kind::U8:
        size = 1;
        written[0] = static_cast<uint8_t>(c.value);
        break;
    }
    // Goes in as the size of the buffer and comes back as the size of the parameter, so it must be
    // set again before every read.
    uint32_t readSize = 8;
    void* data = before;
    ASSERT_EQ(set->GetObjPara(c.pid, readSize, data, 0), QB_OK);
    EXPECT_EQ(readSize, size);
    // A value out of range is answered with plain 0x706, unlike the 0x9811xxxx codes for a wrong
    // size, selector or id.
    EXPECT_EQ(set->SetObjPara(c.pid, size, written, 0), c.accepted ? QB_OK : QbResult(0x706));
    readSize = 8;
    data = after;
    ASSERT_EQ(set->GetObjPara(c.pid, readSize, data, 0), QB_OK);
    // Compared as bytes over the parameter's own width. A refused write must leave the old value
    // untouched, and comparing bytes avoids the rule that NaN is unequal to itself.
    EXPECT_EQ(std::memcmp(after, c.accepted ? written : before, size), 0);
    const auto events = Events();
    if (c.event == 0) {
      EXPECT_TRUE(events.empty());
    } else {
      // One event for one refused write, and no second one from a later check.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].id, c.event);
      EXPECT_TRUE(events[0].eventClass == kControllerCoreEventClass);
      EXPECT_EQ(events[0].severity, 2);
      // Every argument list starts with the object's name and the parameter's name; the limits of
      // the row follow.
      std::vector<std::string> expected{"Set", c.parameterName};
      expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
      EXPECT_EQ(events[0].arguments, expected);
    }
    // The set was brought to PREOP, so it is finished through the fixture's helper and not by a
    // bare Release.
    Finish(set);
  }
  // Checked once after the last row: creating, writing and finishing the sets must leave no block
  // behind, also on the refused path.
  EXPECT_EQ(LiveBlocks(), blocksAtStart);
}

TEST_F(ParameterTable, Defaults) {
  // The size column selects the expected value: 8 compares f64, 1 and 4 compare u32, and the other
  // column is left at 0.
  struct Default {
    const QbGuid* clsid;
    uint32_t pid;
    double f64;
    uint32_t u32;
    uint32_t size;
  } defaults[] = {
      {&G, kPidForceLimit, 0.0, 0, 8},          {&G, kPidEmergencyRamp, 10000.0, 0, 8},
      {&G, kPidEmergencyTimeout, 0.5, 0, 8},    {&G, kPidStandstillSwitchTime, 0.1, 0, 8},
      {&G, kPidDiDtPerCycle, 2.0, 0, 8},        {&G, kPidStandstillSwitchMode, 0, 2, 4},
      {&G, kPidInterpolatorType, 0, 2, 4},      {&G, kPidOperationMode, 0, 8, 4},
      {&G, kPidForceLimitEnable, 0, 0, 1},      {&En, kPidPositionLowPassFilter, 500.0, 0, 8},
      {&En, kPidVelocityFilterBandwidth, 160.0, 0, 8}, {&En, kPidCorrectionFactor, 0.25, 0, 8},
      {&En, kPidCommutationErrorVelocity, 1000.0, 0, 8}, {&En, kPidVelocityFeedbackMode, 0, 2, 4},
      {&En, kPidPositionFeedbackMode, 0, 2, 4}, {&En, kPidEncoderObjectId, 0, 0, 4},
      {&Po, kPidPositionKp, 0.03, 0, 8},        {&Po, kPidPositionKpStandstill, 0.02, 0, 8},
      {&Po, kPidStandstillControlKp, 0.006, 0, 8}, {&Po, kPidStandstillControlKd, 0.4, 0, 8},
      {&Po, kPidStandstillControlM, 0.07, 0, 8}, {&Po, kPidSwitchingBoundary, 0.0, 0, 8},
      {&Po, kPidPosLoopFilter, 75.0, 0, 8},     {&Po, kPidInpositionTn, 0.05, 0, 8},
      {&Po, kPidPositionControlType, 0, 2, 4},  {&Ve, kPidVelocityKp, 120.9, 0, 8},
      {&Ve, kPidVelocityKpStandstill, 80.0, 0, 8}, {&Ve, kPidVelocityTn, 0.05, 0, 8},
      {&Ve, kPidVelocityTnStandstill, 0.05, 0, 8}, {&Ve, kPidVelocityKd, 0.0, 0, 8},
      {&Ve, kPidVelocityKdStandstill, 0.0, 0, 8}, {&Ve, kPidMaxVelocity, 4200.0, 0, 8},
      {&Ve, kPidVelocityControlType, 0, 2, 4},  {&Ve, kPidIntegratorOption3, 0, 0, 1},
      {&Fi, kPidLowPassFrequency, 0.0, 0, 8},   {&Fi, kPidHighPassDamping, 0.0, 0, 8},
      {&Fi, kPidFilterType, 0, 4, 4},           {&FF, kPidKpAccFFT, 0.5, 0, 8},
      {&FF, kPidFrictionCompensation, 0.0, 0, 8}, {&FF, kPidMover1MinMovement, 0.1, 0, 8},
      {&FF, kPidMover1Filter, 250.0, 0, 8},     {&FF, kPidMover1ForceRamp, 195.0, 0, 8},
      {&FF, kPidMover1MaxForceLimitFactor, 1.0, 0, 8}, {&FF, kPidMover1StandstillVelocityLimit, 15.0, 0, 8},
      {&FF, kPidMover1StandstillSwitchTime, 0.015, 0, 8}, {&FF, kPidMover1Timeout, 2.0, 0, 8},
      {&FF, kPidOpenLoopMoveCurrent, 23.0, 0, 8}, {&FF, kPidPhaseAdvance, 3.0, 0, 8},
      {&FF, kPidCommutationFilter, 0.0, 0, 8},  {&FF, kPidFeedForwardType, 0, 1, 4},
      {&FF, kPidMover1DetectionFlag, 0, 0, 1},  {&FF, kPidFeedForwardObjectId, 0, 0, 4},
  };
  for (const Default& d : defaults) {
    IComponentObject* set = Create(*d.clsid, 0, 0, "Set");
    ASSERT_NE(set, nullptr);
    // Larger than any parameter in the table, so the size that comes back is the parameter's own
    // and not the buffer's.
    uint8_t bytes[16] = {};
    uint32_t size = 16;
    void* data = bytes;
    ASSERT_EQ(set->GetObjPara(d.pid, size, data, 0), QB_OK) << std::hex << d.pid;
    EXPECT_EQ(size, d.size) << std::hex << d.pid;
    if (d.size == 8) {
      double v;
      std::memcpy(&v, bytes, 8);
      // Compared exactly and not within a tolerance: the stored default must be the same double as
      // the literal in the table.
      EXPECT_EQ(v, d.f64) << std::hex << d.pid;
    } else {
      // Cleared first because a one-byte parameter fills the lowest byte only, in little-endian
      // order; the other three must be 0 for the comparison.
      uint32_t v = 0;
      std::memcpy(&v, bytes, d.size);
      EXPECT_EQ(v, d.u32) << std::hex << d.pid;
    }
    set->Release();
  }
}

TEST_F(ParameterTable, SelectorSizesAndUnknownIds) {
  for (const ClassTableRow& row : kSetClasses) {
    SCOPED_TRACE(row.name);
    IComponentObject* set = Create(row.classId, 0, 0, "Set", QB_STATE_PREOP);
    ASSERT_NE(set, nullptr);
    // Where two classes differ from the rest: the general and the feed-forward set treat a write
    // to a data area id like any unknown parameter, while the others answer that there is no such
    // area. On reading, all classes give the same answer.
    const bool areaIdsUnknown =
        row.classId == CLSID_GeneralParameterSet || row.classId == CLSID_FeedForwardParameterSet;
    // A parameter of each class: its first f64.
    const uint32_t pid = row.classId == CLSID_GeneralParameterSet       ? kPidEmergencyRamp
                         : row.classId == CLSID_EncoderParameterSet     ? kPidCorrectionFactor
                         : row.classId == CLSID_PositionControllerParameterSet ? kPidPositionKp
                         : row.classId == CLSID_VelocityControllerParameterSet ? kPidVelocityKp
                         : row.classId == CLSID_FilterParameterSet      ? kPidLowPassDamping
                                                                        : kPidKpAccFFT;
    // 1.0 lies within the range of each parameter chosen above, so a refusal below can only come
    // from the selector, the size or the id.
    const double one = 1.0;
    double value = 0.0;
    void* data = &value;
    uint32_t size = 8;
    // Selector 0 is the one that works. Others are refused in both directions, even though id and
    // size are right.
    EXPECT_EQ(set->GetObjPara(pid, size, data, 1), QbResult(0x98110702));
    EXPECT_EQ(set->SetObjPara(pid, 8, &one, 3), QbResult(0x98110702));
    // A write must bring exactly the parameter's size: 4 bytes are too few for an f64 and 16 too
    // many.
    EXPECT_EQ(set->SetObjPara(pid, 4, &one, 0), QbResult(0x98110705));
    EXPECT_EQ(set->SetObjPara(pid, 16, &one, 0), QbResult(0x98110705));
    size = 4;
    // A read is less strict than a write. A small buffer is refused but the needed size comes
    // back, and a buffer that is too large is accepted with the size corrected to 8.
    EXPECT_EQ(set->GetObjPara(pid, size, data, 0), QbResult(0x98110705));
    EXPECT_EQ(size, 8u);
    size = 64;
    EXPECT_EQ(set->GetObjPara(pid, size, data, 0), QB_OK);
    EXPECT_EQ(size, 8u);
    // Two ids that no set knows get different answers: 0x3081234 has bit 0x8000 clear and is an
    // error, 0x308C001 has it set and is answered with 1. The pair 0x81000000 and 0x81008000 below
    // shows the same split for the classes that treat them as unknown.
    EXPECT_EQ(set->SetObjPara(0x3081234, 8, &one, 0), QbResult(0x98110703));
    EXPECT_EQ(set->SetObjPara(0x308C001, 8, &one, 0), QbResult(1));
    size = 8;
    EXPECT_EQ(set->GetObjPara(0x3081234, size, data, 0), QbResult(0x98110703));
    EXPECT_EQ(set->SetObjPara(0x81000000, 8, &one, 0), areaIdsUnknown ? QbResult(0x98110703) : QbResult(0x9811070B));
    EXPECT_EQ(set->SetObjPara(0x81008000, 8, &one, 0), areaIdsUnknown ? QbResult(1) : QbResult(0x9811070B));
    size = 8;
    EXPECT_EQ(set->GetObjPara(0x81000000, size, data, 0), QbResult(0x9811070B));
    // The versions.
    char text[48] = {};
    size = sizeof text;
    data = text;
    ASSERT_EQ(set->GetObjPara(0x3080287, size, data, 0), QB_OK);
    EXPECT_STREQ(text, "4.0.98.0");
    uint32_t version[4] = {};
    size = sizeof version;
    data = version;
    ASSERT_EQ(set->GetObjPara(0x3080510, size, data, 0), QB_OK);
    // The numeric version agrees with the text: 4 is the first and 98 the third part of 4.0.98.0.
    EXPECT_EQ(version[0], 4u);
    EXPECT_EQ(version[2], 98u);
    Finish(set);
  }
}

TEST_F(ParameterTable, PointerOperationHandsOutTheVersionsOnly) {
  IComponentObject* set = Create(CLSID_PositionControllerParameterSet, 0, 0, "Set");
  // The pointer operation is called on the concrete class, so the set behind the interface pointer
  // is fetched first.
  auto* object = SetOf<PositionControllerParameterSet>(set);
  uint32_t size = 0;
  void* out = nullptr;
  // Size 0 without an out pointer asks for the size: 48 bytes for the version text, 16 for the
  // four numbers.
  EXPECT_EQ(object->GetObjParaPtr(0x3080287, size, nullptr), QB_OK);
  EXPECT_EQ(size, 48u);
  size = 0;
  EXPECT_EQ(object->GetObjParaPtr(0x3080510, size, nullptr), QB_OK);
  EXPECT_EQ(size, 16u);
  size = 0;
  // Size 0 together with an out pointer is no size query and is refused.
  EXPECT_EQ(object->GetObjParaPtr(0x3080287, size, &out), QbResult(0x9811070B));
  size = 4;
  // A nonzero size asks for the pointer itself, so a missing out pointer is now an error.
  EXPECT_EQ(object->GetObjParaPtr(0x3080287, size, nullptr), QbResult(0x80004003));
  size = 49;
  // One byte more than the 48 there are.
  EXPECT_EQ(object->GetObjParaPtr(0x3080287, size, &out), QbResult(0x98110705));
  size = 16;
  ASSERT_EQ(object->GetObjParaPtr(0x3080510, size, &out), QB_OK);
  EXPECT_EQ(static_cast<uint32_t*>(out)[0], 4u);
  size = 8;
  // An ordinary parameter has no pointer to hand out, even with the right size: writing through
  // such a pointer would go past the range checks and events of SetObjPara.
  EXPECT_EQ(object->GetObjParaPtr(kPidPositionKp, size, &out), QbResult(0x98110703));
  size = 8;
  EXPECT_EQ(object->GetObjParaPtr(0x81000000, size, &out), QbResult(0x9811070B));
  size = 8;
  // The sets have no data area, so area 1 is refused here just as the area id is above.
  EXPECT_EQ(object->GetDataAreaPointer(1, 0, size, &out, 0), QbResult(0x9811070B));
  set->Release();
}

// The kind interface of a set: GetObject hands out the set itself.
template <typename Kind, typename Set>
void ExpectKindInterface(IComponentObject* set, const QbGuid& iid) {
  // In this function Kind is the template parameter, the interface type, and hides the enum of the
  // same name. An ASSERT that fails here leaves this function only; the calling test goes on.
  void* out = nullptr;
  ASSERT_EQ(set->QueryInterface(iid, &out), QB_OK);
  EXPECT_NE(out, static_cast<void*>(set));
  // The void pointer must be cast to exactly the interface that was asked for, because that is the
  // address QueryInterface stored.
  auto* kind = static_cast<Kind*>(out);
  EXPECT_EQ(kind->GetObject(nullptr), QbResult(0x80004003));
  Set* object = nullptr;
  ASSERT_EQ(kind->GetObject(&object), QB_OK);
  // The two pointers have different types and may point to different bases of one object, so both
  // are converted to ObjectBase before they are compared.
  EXPECT_EQ(static_cast<ObjectBase*>(object), static_cast<ObjectBase*>(set));
  // Gives back the reference from QueryInterface. GetObject added none, which the count of 1 at
  // the end of the calling test confirms.
  kind->Release();
}

TEST_F(ParameterTable, Interfaces) {
  for (const ClassTableRow& row : kSetClasses) {
    SCOPED_TRACE(row.name);
    IComponentObject* set = Create(row.classId, 0, 0, "Set");
    ASSERT_NE(set, nullptr);
    for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
      void* out = nullptr;
      ASSERT_EQ(set->QueryInterface(iid, &out), QB_OK);
      // The base interfaces are answered with the very pointer that was asked, unlike the kind
      // interface, which has an address of its own.
      EXPECT_EQ(out, set);
      // As out equals set, releasing through set gives back the reference just taken.
      set->Release();
    }
    // Only the branch for the row's own class runs; the types are template arguments and so cannot
    // be taken from the table.
    if (row.classId == G) ExpectKindInterface<IGeneralParameterSet, GeneralParameterSet>(set, IID_IGeneralParameterSet);
    if (row.classId == En) ExpectKindInterface<IEncoderParameterSet, EncoderParameterSet>(set, IID_IEncoderParameterSet);
    if (row.classId == Po)
      ExpectKindInterface<IPositionControllerParameterSet, PositionControllerParameterSet>(
          set, IID_IPositionControllerParameterSet);
    if (row.classId == Ve)
      ExpectKindInterface<IVelocityControllerParameterSet, VelocityControllerParameterSet>(
          set, IID_IVelocityControllerParameterSet);
    if (row.classId == Fi) ExpectKindInterface<IFilterParameterSet, FilterParameterSet>(set, IID_IFilterParameterSet);
    if (row.classId == FF)
      ExpectKindInterface<IFeedForwardParameterSet, FeedForwardParameterSet>(set, IID_IFeedForwardParameterSet);
    // Another kind's id, the container's and the data interfaces are not answered.
    const QbGuid& otherKind = row.classId == G ? IID_IEncoderParameterSet : IID_IGeneralParameterSet;
    for (const QbGuid& iid : {otherKind, IID_IParameterSet, IID_IAdiImage, IID_ICyclic}) {
      // Preset to a non-null pointer, so the null expected below must have been written by the
      // refused call.
      void* out = set;
      EXPECT_EQ(set->QueryInterface(iid, &out), QbResult(0x9811071A));
      EXPECT_EQ(out, nullptr);
    }
    // Back to the creation reference alone: successful queries were released and refused ones must
    // not have added any.
    EXPECT_EQ(RefsOf(set), 1u);
    set->Release();
  }
}

TEST(ControllerCoreEventMap, SeventyFiveEntriesWithTheirSeverities) {
  // The map is built directly, with no runtime or object, so this test needs no fixture.
  SharedPtr<MessageEventMap> map = BuildControllerCoreEventMap();
  size_t count = 0;
  for (auto it = map->begin(); !it.IsEnd(); ++it) {
    ++count;
    const uint32_t id = it->key;
    EXPECT_TRUE(it->value.eventClass == kControllerCoreEventClass);
    // The id is stored twice, as the key and in the entry, and the two must agree.
    EXPECT_EQ(it->value.eventId, id);
    // The severity follows from the block an id lies in: 1 up to 22, 2 up to 5065, 3 up to 9046
    // and 0 above that.
    const uint32_t severity = id <= 22 ? 1 : id <= 5065 ? 2 : id <= 9046 ? 3 : 0;
    EXPECT_EQ(it->value.severity, severity) << id;
  }
  // 9 ids from 14 to 22, 35 from 5031 to 5065, 30 from 9017 to 9046, and 15001 alone add up to 75.
  EXPECT_EQ(count, 75u);
  // The neighbours just outside each block must be missing, and the first and last id of each
  // block must be present. Together with the count this catches a block that has moved or grown.
  for (uint32_t id : {13u, 23u, 5030u, 5066u, 9016u, 9047u, 15000u}) EXPECT_TRUE(map->Find(id).IsEnd()) << id;
  for (uint32_t id : {14u, 22u, 5031u, 5065u, 9017u, 9046u, 15001u}) EXPECT_FALSE(map->Find(id).IsEnd()) << id;
}

}  // namespace
}  // namespace settest
