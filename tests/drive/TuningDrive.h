// The fixture of the tuning assistant's drive tests: a drive in OP over the
// fake modules with a feed-forward that passes the telegram current on, a
// motor of S = 5 and C = 2, and a real tuning assistant linked to it in OP
// (the record handed over: tables for 250 us).
#pragma once

#include <gtest/gtest.h>

#include "drive/CQbSvTuningAssist.h"
#include "drive/DriveWorld.h"
#include "drive/TuningFakes.h"

namespace drivetest {

class TuningDriveTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    IServolinModuleRegistry* r = Registry();
    ASSERT_EQ(r->RegisterInterpolator(&interpolator), QB_OK);
    ASSERT_EQ(r->RegisterEncoder(&encoder), QB_OK);
    ASSERT_EQ(r->RegisterPositionControl(&position), QB_OK);
    ASSERT_EQ(r->RegisterVelocityControl(&velocity), QB_OK);
    ASSERT_EQ(r->RegisterFilter(&filter1), QB_OK);
    ASSERT_EQ(r->RegisterFeedForward(&passThrough), QB_OK);
    MotorData motor{};
    motor.MotorType = 1;
    motor.Scaling = 5.0;   // S
    motor.Constant = 2.0;  // C
    ASSERT_EQ(drive->SetObjPara(0x05100104u, sizeof motor, &motor, 0), QB_OK);
    IDriveExchange* exchange = nullptr;
    tune = MakeModule<CQbSvTuningAssist>(0x05200008, "Tuning", true, exchange);
    ASSERT_NE(tune, nullptr);
    ASSERT_EQ(Walk({QB_STATE_SAFEOP, QB_STATE_OP}), QB_OK);
    ASSERT_EQ(tune->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
    interpolator.setPoint.ControlWord = 0x0F;
    interpolator.setPoint.OperationMode = 8;
  }
  void TearDown() override {
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) {
      uint32_t state = 0;
      if (!tune) break;
      tune->GetObjState(&state);
      if (state > s) tune->SetObjState(s, &runtime.server, nullptr);
    }
    for (uint32_t s : {QB_STATE_SAFEOP, QB_STATE_PREOP}) {
      uint32_t state = 0;
      drive->GetObjState(&state);
      if (state > s) drive->SetObjState(s, &runtime.server, nullptr);
    }
    if (tune) tune->Release();
    DriveTest::TearDown();
  }

  PassThroughFeedForward passThrough;
  TwoMassMover model;
  CQbSvTuningAssist* tune = nullptr;
};

}  // namespace drivetest
