// The interpolator on its own: the NC's short and long set values and the
// drive's read of them (hold, linear, cubic, the age and its wrap, the
// modulo accumulation), the drive's actual values and the NC's reads of
// them, refusals, and its parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drive/CQbSvInterpolator.h"
#include "drive/DriveWorld.h"
#include "framework/object/InitListBuilder.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

class InterpolatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp = NewComponentObject<CQbSvInterpolator>();
    interp->AddRef();
    void* out = nullptr;
    ASSERT_EQ(interp->QueryInterface(IID_IDriveExchange, &out), QB_OK);
    exchange = static_cast<IDriveExchange*>(out);
    interp->Release();  // the exchange's reference is the object's
  }
  void TearDown() override { EXPECT_EQ(interp->Release(), 0u); }

  // The type written and made active as SAFEOP->OP does.
  void UseType(uint16_t type) {
    ASSERT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &type, 0), QB_OK);
    ASSERT_EQ(interp->OnEnterOp(), QB_OK);
  }
  QbResult Short(uint32_t t, double pos, double vel = 0, double acc = 0, uint32_t cw = 0x0F, double add = 0) {
    NcShortSetValues v{};
    v.ControlWord = cw;
    v.SetPosition = pos;
    v.SetVelocity = vel;
    v.SetAcceleration = acc;
    v.AdditionalSetValue = add;
    return exchange->WriteData(t, kExchangeNcShortSetValues, &v, nullptr, kAccessNcShortWrite);
  }
  QbResult Long(uint32_t t, double pos, uint32_t cw, double modulo, double vel = 0) {
    NcLongSetValues v{};
    v.OperationMode = 3;
    v.ControlWord = cw;
    v.AdditionalWord = 0x55;
    v.SetPosition = pos;
    v.SetVelocity = vel;
    v.AdditionalValue = 1.5;
    v.ModuloLength = modulo;
    return exchange->WriteData(t, kExchangeNcLongSetValues, &v, nullptr, kAccessNcLongWrite);
  }
  SetPointRecord Drive(uint32_t t) {
    SetPointRecord r{};
    EXPECT_EQ(exchange->ReadData(t, kExchangeSetPoint, &r, nullptr, kAccessDriveRead), QB_OK);
    return r;
  }
  void DriveWrite(uint32_t t, double filtered, double vel, double actual = 0) {
    ActualValueRecord a{};
    a.PartObjectId = 0x03040001;
    a.OperationMode = 3;
    a.StatusWord = 0x27;
    a.ActualPosition = actual;
    a.VelocityEstimate1 = vel;
    a.FilteredPositionError = 0.25;
    a.Force = 7.0;
    a.FilteredPosition = filtered;
    a.CurrentCommand = 0.5;
    ASSERT_EQ(exchange->WriteData(t, kExchangeActualValues, &a, nullptr, kAccessDriveWrite), QB_OK);
  }

  CQbSvInterpolator* interp = nullptr;
  IDriveExchange* exchange = nullptr;
};

TEST_F(InterpolatorTest, HoldReadsTheNewestSetPointHoweverOld) {
  UseType(0);
  ASSERT_EQ(Short(1000, 5.0, 2.0, 1.0, 0x0F, 0.75), QB_OK);
  const SetPointRecord r = Drive(1000 + 900'000'000);
  EXPECT_EQ(r.SetPosition, 5.0);
  EXPECT_EQ(r.SetVelocity, 2.0);
  EXPECT_EQ(r.SetAcceleration, 1.0);
  EXPECT_EQ(r.AdditionalSetValue, 0.75);
  EXPECT_EQ(r.ControlWord, 0x0Fu);
}

// Linear extrapolation of the newest entry by its age, the age on the u32
// clock with its wrap, and a newest entry ahead of the drive.
TEST_F(InterpolatorTest, LinearExtrapolatesByTheAgeOfTheNewestEntry) {
  struct Case {
    const char* what;
    uint32_t written;
    uint32_t read;
    double age;  // s
  };
  const Case cases[] = {
      {"100 us later", 0, 100'000, 1e-4},
      {"read at the stamp", 5000, 5000, 0.0},
      {"drive stamp wrapped past 2^32 ns", 0xFFFFFF00u, 0x100u, 511e-9},
      {"entry ahead of the drive", 200'000, 100'000, 0.0},
      {"entry ahead across the wrap", 0x10u, 0xFFFFFFF0u, 0.0},
  };
  UseType(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Short(c.written, 10.0, 3.0, 4.0), QB_OK);
    const SetPointRecord r = Drive(c.read);
    EXPECT_NEAR(r.SetPosition, 10.0 + c.age * 3.0, 1e-15);
    EXPECT_NEAR(r.SetVelocity, 3.0 + c.age * 4.0, 1e-15);
    EXPECT_EQ(r.SetAcceleration, 4.0);
  }
}

TEST_F(InterpolatorTest, TheOffsetsMoveEachStamp) {
  const InterpolatorOffsets offsets{1000, 2000, 50'000, 4000};
  ASSERT_EQ(interp->SetObjPara(kPidInterpolatorOffsets, 16, &offsets, 0), QB_OK);
  EXPECT_EQ(interp->SetObjPara(kPidInterpolatorOffsets, 12, &offsets, 0), QB_DEV_SIZE);
  InterpolatorOffsets back{};
  uint32_t size = sizeof back;
  void* at = &back;
  ASSERT_EQ(interp->GetObjPara(kPidInterpolatorOffsets, size, at, 0), QB_OK);
  EXPECT_EQ(std::memcmp(&back, &offsets, sizeof back), 0);
  UseType(1);
  // Written at 0 + 1000, read at 51000 + 50000: 100 us.
  ASSERT_EQ(Short(0, 0.0, 1.0), QB_OK);
  EXPECT_NEAR(Drive(51'000).SetPosition, 1e-4, 1e-15);
  // Actual values at 0 + 4000, read by the NC at 100000 + 2000.
  DriveWrite(0, 2.0, 1000.0);
  NcShortActualValues nc{};
  ASSERT_EQ(exchange->ReadData(100'000, kExchangeNcShortActualValues, &nc, nullptr, kAccessNcShortRead), QB_OK);
  EXPECT_NEAR(nc.Position, 2.0 + 98'000e-9 * 1000.0, 1e-12);
}

// Cubic: the segment from the entry before the newest, with the jerk of
// the two; an age beyond twice the period starts the segment again.
TEST_F(InterpolatorTest, CubicRunsTheSegmentBetweenTheLastTwoEntries) {
  UseType(2);
  ASSERT_EQ(Short(0, 1.0, 2.0, 0.0), QB_OK);
  ASSERT_EQ(Short(2'000'000, 1.004, 2.0, 4.0), QB_OK);  // T = 0.002, jerk 2000
  const double j = 4.0 / 0.002;
  const double d = 0.0015;
  const SetPointRecord r = Drive(2'000'000 + 1'500'000);
  EXPECT_NEAR(r.SetPosition, 1.0 + 2.0 * d + j * 0.16666666666 * d * d * d, 1e-12);
  EXPECT_NEAR(r.SetVelocity, 2.0 + j * 0.5 * d * d, 1e-12);
  EXPECT_NEAR(r.SetAcceleration, j * d, 1e-12);
  EXPECT_DOUBLE_EQ(r.AdditionalSetValue, j);
  // 5 ms late: age 0, the start of the segment.
  const SetPointRecord late = Drive(2'000'000 + 5'000'000);
  EXPECT_EQ(late.SetPosition, 1.0);
  EXPECT_EQ(late.SetVelocity, 2.0);
  EXPECT_EQ(late.SetAcceleration, 0.0);
  // Two set points with one stamp give no segment: linear from the newest.
  ASSERT_EQ(Short(2'000'000, 3.0, 1.0, 0.0, 0x0F, 0.5), QB_OK);
  const SetPointRecord flat = Drive(2'000'000 + 1000);
  EXPECT_NEAR(flat.SetPosition, 3.0 + 1e-6, 1e-15);
  EXPECT_EQ(flat.AdditionalSetValue, 0.5);
}

TEST_F(InterpolatorTest, LongFormatAccumulatesAcrossTheModuloBoundary) {
  UseType(0);
  ASSERT_EQ(Long(0, 359.0, 0x0F, 360.0), QB_OK);
  EXPECT_EQ(Drive(0).SetPosition, 359.0);
  ASSERT_EQ(Long(1000, 1.0, 0x0F, 360.0), QB_OK);
  SetPointRecord r = Drive(1000);
  EXPECT_EQ(r.SetPosition, 361.0);
  EXPECT_EQ(r.OperationMode, 3u);
  EXPECT_EQ(r.AdditionalWord, 0x55u);
  EXPECT_EQ(r.AdditionalValue, 1.5);
  ASSERT_EQ(Long(2000, 359.0, 0x0F, 360.0), QB_OK);  // back over the boundary
  EXPECT_EQ(Drive(2000).SetPosition, 359.0);
  // Disabled the position stands; enabled again it starts from the raw one.
  ASSERT_EQ(Long(3000, 10.0, 0x06, 360.0), QB_OK);
  EXPECT_EQ(Drive(3000).SetPosition, 359.0);
  ASSERT_EQ(Long(4000, 20.0, 0x0F, 360.0), QB_OK);
  EXPECT_EQ(Drive(4000).SetPosition, 20.0);
}

TEST_F(InterpolatorTest, TheDrivesActualValuesGoToTheRingOfTheNcsLastFormat) {
  NcShortActualValues s{};
  NcLongActualValues l{};
  DriveWrite(0, 2.0, 0.0, 9.0);
  ASSERT_EQ(exchange->ReadData(0, kExchangeNcShortActualValues, &s, nullptr, kAccessNcShortRead), QB_OK);
  EXPECT_EQ(s.Position, 2.0);
  EXPECT_EQ(s.Status, 0x27u);
  EXPECT_EQ(s.FollowingError, 0.25);
  EXPECT_EQ(s.CurrentCommand, 0.5);
  EXPECT_FALSE(interp->LongFormat());
  // The NC switches to long reads: the next drive write goes to the long ring.
  ASSERT_EQ(exchange->ReadData(0, kExchangeNcLongActualValues, &l, nullptr, kAccessNcLongRead), QB_OK);
  EXPECT_TRUE(interp->LongFormat());
  EXPECT_EQ(l.ActualPosition, 0.0);  // nothing written to it yet
  DriveWrite(250'000, 3.0, 0.0, 12.0);
  ASSERT_EQ(exchange->ReadData(900'000, kExchangeNcLongActualValues, &l, nullptr, kAccessNcLongRead), QB_OK);
  EXPECT_EQ(l.ActualPosition, 12.0);  // copied, not extrapolated
  EXPECT_EQ(l.PartObjectId, 0x03040001u);
  EXPECT_EQ(l.OperationMode, 3u);
  EXPECT_EQ(l.Status, 0x27u);
  EXPECT_EQ(l.ScaledCurrent, 7.0);
  ASSERT_EQ(exchange->ReadData(0, kExchangeNcShortActualValues, &s, nullptr, kAccessNcShortRead), QB_OK);
  EXPECT_EQ(s.Position, 2.0);  // the short ring kept its own
  EXPECT_FALSE(interp->LongFormat());
  // A short write clears the flag too, a long write sets it.
  ASSERT_EQ(Long(0, 1.0, 0, 0.0), QB_OK);
  EXPECT_TRUE(interp->LongFormat());
  ASSERT_EQ(Short(0, 1.0), QB_OK);
  EXPECT_FALSE(interp->LongFormat());
}

TEST_F(InterpolatorTest, WrongKindsIdsAndNonFiniteSetPointsAreRefused) {
  UseType(0);
  ASSERT_EQ(Short(0, 4.0), QB_OK);
  uint8_t record[96] = {};
  struct Call {
    bool read;
    uint32_t id;
    uint32_t kind;
    QbResult expected;
  };
  const Call calls[] = {
      {true, kExchangeSetPoint, 0, QbResult(0x98110709)},
      {true, kExchangeSetPoint, 3, QbResult(0x98110709)},
      {true, kExchangeSetPoint, 9, QbResult(0x98110709)},
      {false, kExchangeNcShortSetValues, 1, QbResult(0x98110709)},
      {true, kExchangeNcShortActualValues, kAccessDriveRead, QbResult(0x98110706)},
      {false, kExchangeParameterRecord, kAccessNcShortWrite, QbResult(0x98110706)},
      {false, kExchangeNcShortSetValues, kAccessNcLongWrite, QbResult(0x98110706)},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.read ? exchange->ReadData(0, c.id, record, nullptr, c.kind)
                     : exchange->WriteData(0, c.id, record, nullptr, c.kind),
              c.expected);
  }
  EXPECT_EQ(exchange->ReadData(0, kExchangeSetPoint, nullptr, nullptr, kAccessDriveRead), QB_E_POINTER);
  EXPECT_EQ(exchange->Execute(0, kExchangeDataBlock, record, nullptr, 0), QB_E_NOTIMPL);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Short(10, nan), QbResult(0x98110706));
  EXPECT_EQ(Short(10, 1.0, inf), QbResult(0x98110706));
  EXPECT_EQ(Short(10, 1.0, 0, -inf), QbResult(0x98110706));
  EXPECT_EQ(Short(10, 1.0, 0, 0, 0x0F, nan), QbResult(0x98110706));
  EXPECT_EQ(Long(10, nan, 0x0F, 360.0), QbResult(0x98110706));
  EXPECT_EQ(Long(10, 1.0, 0x0F, inf), QbResult(0x98110706));
  EXPECT_EQ(Long(10, 1.0, 0x0F, 360.0, nan), QbResult(0x98110706));
  EXPECT_FALSE(interp->LongFormat());  // a refused long write changes nothing
  EXPECT_EQ(Drive(10).SetPosition, 4.0);
}

TEST_F(InterpolatorTest, TypeParameters) {
  uint16_t type = 3;
  EXPECT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &type, 0), QbResult(0x706));
  EXPECT_EQ(interp->ConfiguredType(), 0u);
  EXPECT_EQ(interp->SetObjPara(kPidInterpolatorType, 4, &type, 0), QB_DEV_SIZE);
  // Without the range check; active only at SAFEOP->OP outside OP.
  EXPECT_EQ(interp->SetObjPara(kPidInterpolatorTypeUnchecked, 2, &type, 0), QB_OK);
  EXPECT_EQ(interp->ConfiguredType(), 3u);
  EXPECT_EQ(interp->ActiveType(), 0u);
  type = 2;
  ASSERT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &type, 0), QB_OK);
  EXPECT_EQ(interp->ActiveType(), 0u);
  ASSERT_EQ(interp->OnEnterOp(), QB_OK);
  EXPECT_EQ(interp->ActiveType(), 2u);
  uint16_t back = 0;
  uint32_t size = 2;
  void* at = &back;
  ASSERT_EQ(interp->GetObjPara(kPidInterpolatorTypeUnchecked, size, at, 0), QB_OK);
  EXPECT_EQ(back, 2u);
  uint32_t level = 0;
  size = 4;
  at = &level;
  ASSERT_EQ(interp->GetObjPara(kPidModuleTraceLevel, size, at, 0), QB_OK);
  EXPECT_EQ(level, 4u);
  // The interpolator has no task id.
  EXPECT_EQ(interp->SetObjPara(kPidModuleTaskId, 4, &level, 0), QB_DEV_UNKNOWNPARA);
}

TEST_F(InterpolatorTest, ExchangeCallsAllocateNothing) {
  UseType(2);
  qbstandin::AllocationScope scope;
  for (uint32_t k = 0; k < 16; ++k) {
    ASSERT_EQ(Short(k * 1'000'000, k * 0.5, 1.0, k * 0.1), QB_OK);
    ASSERT_EQ(Long(k * 1'000'000, k * 2.0, 0x0F, 360.0), QB_OK);
    Drive(k * 1'000'000 + 250'000);
    DriveWrite(k * 1'000'000, 1.0, 1.0);
    NcShortActualValues s{};
    exchange->ReadData(k, kExchangeNcShortActualValues, &s, nullptr, kAccessNcShortRead);
  }
  EXPECT_EQ(scope.Count(), 0);
}

}  // namespace

// In OP on a drive among fakes: the range event and a new type taken at once.
namespace {

class InterpolatorInOp : public drivetest::DriveTest {};

TEST_F(InterpolatorInOp, ARefusedTypeIsReportedAndANewOneTakenAtOnce) {
  ASSERT_EQ(ToPreop(), QB_OK);
  auto* interp = NewComponentObject<CQbSvInterpolator>();
  interp->AddRef();
  interp->SetObjectId(0x05200001);
  interp->SetParentId(drivetest::kDriveId);
  interp->SetObjectName("Interpolator");
  ASSERT_EQ(interp->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  // The list goes on after the refused type (5001, 0x706).
  const uint16_t refused = 3;
  const InterpolatorOffsets offsets{1, 2, 3, 4};
  objtest::InitListBuilder list;
  list.Add(kPidInterpolatorType, &refused, 2).Add(kPidInterpolatorOffsets, &offsets, 16);
  ASSERT_EQ(interp->SetObjState(QB_STATE_SAFEOP, &runtime.server, list.Data()), QB_OK);
  EXPECT_EQ(EventArguments(5001), (std::vector<std::string>{"", "Interpolator", "Interpolator Type", "0", "2"}));
  InterpolatorOffsets back{};
  uint32_t size = sizeof back;
  void* at = &back;
  ASSERT_EQ(interp->GetObjPara(kPidInterpolatorOffsets, size, at, 0), QB_OK);
  EXPECT_EQ(back.DriveWrite, 4);
  EXPECT_EQ(interp->ConfiguredType(), 0u);
  ASSERT_EQ(interp->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  runtime.eventLogger.events.Clear();
  uint16_t type = 7;
  EXPECT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &type, 0), QbResult(0x706));
  EXPECT_EQ(EventArguments(5001), (std::vector<std::string>{"Drive 1", "Interpolator", "Interpolator Type", "0", "2"}));
  type = 1;
  ASSERT_EQ(interp->SetObjPara(kPidInterpolatorType, 2, &type, 0), QB_OK);
  EXPECT_EQ(interp->ActiveType(), 1u);
  type = 2;
  ASSERT_EQ(interp->SetObjPara(kPidInterpolatorTypeUnchecked, 2, &type, 0), QB_OK);
  EXPECT_EQ(interp->ActiveType(), 2u);
  for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
    ASSERT_EQ(interp->SetObjState(s, &runtime.server, nullptr), QB_OK);
  interp->Release();  // the drive's place keeps it until the drive goes
}

}  // namespace
