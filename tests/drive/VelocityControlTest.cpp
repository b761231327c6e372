// Velocity control: the gains derived from the record (tables worked out by
// hand with G = 1, N = 250 000 ns, Imax = 10), and the module linked to a
// drive among fakes: the rules that empty the integrator, the limits, the
// derivative cut, the switches and the parameters with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drive/CQbSvVelocityControl.h"
#include "common/VtableSlot.h"
#include "drive/DriveWorld.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;

namespace {

// For types 1 to 3 the rows show Ki[s] = Kp[0] * T / Tn[s], with the normal Kp in the product even
// where set s has its own: in the type 3 row, set 2 gives 0.5 * 0.00025 s / 0.05 = 0.0025 although
// its Kp is 1. Kd is divided by the cycle time in milliseconds, 0.1 / 0.25 = 0.4. A Tn or a cycle
// time of 0 gives a gain of 0 instead of a division by zero.
TEST(VelocityGains, DerivationTable) {
  const struct {
    const char* what;
    uint32_t type;
    double kp[4], tn[4], kd[4];
    uint32_t n;
    // The step limit is Imax / Kp[0] and stays 20 in the type 0 row, whose gains are all 0. The
    // integrator limit is Imax / Ki, 10 / 0.0125 = 800, and 0 where no set integrates. With two
    // different Ki in the type 3 row it follows the larger one, 10 / 0.0025 = 4000.
    VelocityGains expected;
  } cases[] = {
      {"type 1", 1, {0.5, 2, 2, 2}, {0.01, 1, 1, 1}, {0.1, 0.2, 0.2, 0.2}, 250000,
       {{0.5, 0.5, 0.5, 0.5}, {0.0125, 0.0125, 0.0125, 0.0125}, {0.4, 0.4, 0.4, 0.4}, 800, 20}},
      {"type 2 with Tn_standstill alone", 2, {0.5, 0.25, 2, 2}, {0, 0.02, 1, 1}, {0, 0.25, 0, 0}, 250000,
       {{0.5, 0.25, 0.5, 0.25}, {0, 0.00625, 0, 0.00625}, {0, 1.0, 0, 1.0}, 1600, 20}},
      {"type 3", 3, {0.5, 0.25, 1, 2}, {0, 0, 0.05, 0.1}, {0, 0, 0, 0.125}, 250000,
       {{0.5, 0.25, 1, 2}, {0, 0, 0.0025, 0.00125}, {0, 0, 0, 0.5}, 4000, 20}},
      {"all Tn 0", 1, {0.5, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 250000,
       {{0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 20}},
      {"type 0", 0, {0.5, 1, 1, 1}, {0.01, 1, 1, 1}, {0.1, 0, 0, 0}, 250000,
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 20}},
      {"no cycle time", 1, {0.5, 0, 0, 0}, {0.01, 0, 0, 0}, {0.1, 0, 0, 0}, 0,
       {{0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 20}},
      {"Kp 0", 1, {0, 0, 0, 0}, {0.01, 0, 0, 0}, {0, 0, 0, 0}, 250000,
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VelocityGains g = DeriveVelocityGains(c.type, c.kp, c.tn, c.kd, 1.0, c.n, 10.0);
    for (int s = 0; s < 4; ++s) {
      // The expected values are decimals and the gains are computed quotients, so they are
      // compared within the few units in the last place that EXPECT_DOUBLE_EQ allows.
      EXPECT_DOUBLE_EQ(g.Kp[s], c.expected.Kp[s]) << s;
      EXPECT_DOUBLE_EQ(g.Ki[s], c.expected.Ki[s]) << s;
      EXPECT_DOUBLE_EQ(g.Kd[s], c.expected.Kd[s]) << s;
    }
    EXPECT_DOUBLE_EQ(g.IntegratorLimit, c.expected.IntegratorLimit);
    EXPECT_DOUBLE_EQ(g.ErrorStepLimit, c.expected.ErrorStepLimit);
  }
}

// Holds one velocity module linked to a drive's exchange, with the record and the data block that
// the tests edit between calls. A test stores parameters, calls Derive() so that they reach the
// gains, and then runs Cycle(), which carries the block from one cycle to the next.
class VelocityControlTest : public drivetest::DriveTest {
 protected:
  void SetUp() override {
    drivetest::DriveTest::SetUp();
    ASSERT_EQ(ToPreop(), QB_OK);
    vc = MakeModule<CQbSvVelocityControl>(0x05200004, "Velocity", true, exchange);
    ASSERT_NE(vc, nullptr);
    record.GainScale = 1.0;
    record.CycleTimeNs = 250000;
    record.CurrentLimit = 10.0;
    // In mode 8 the module writes CurrentCommand; the test for mode 10 shows the case in which it
    // leaves it alone.
    block.OperationMode = 8;
    // Both limits start equal, so that the first cycle does not look like a change of the telegram
    // limit.
    block.TelegramCurrentLimit = block.PreviousTelegramCurrentLimit = kDefaultTelegramCurrentLimit;
    // The index of a weight is not that of a gain set: weight 1 goes with set 0 (normal) and
    // weight 3 with set 1 (standstill).
    block.VelocityWeights[1] = 1.0;  // normal
  }
  void TearDown() override {
    uint32_t state = 0;
    vc->GetObjState(&state);
    // The module steps down one state at a time, so SAFEOP comes first only when a test left it in
    // OP. This happens before the base fixture is torn down because the transitions are still
    // given its server.
    if (state == QB_STATE_OP) vc->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
    for (uint32_t s : {QB_STATE_PREOP, QB_STATE_INIT}) vc->SetObjState(s, &runtime.server, nullptr);
    vc->Release();
    drivetest::DriveTest::TearDown();
  }
  // Hands the record to the module through the exchange, which derives the gains from it and the
  // stored parameters. A failed ASSERT in a helper ends the helper and not the calling test.
  void Derive() { ASSERT_EQ(exchange->WriteData(0, kExchangeParameterRecord, &record, nullptr, 0), QB_OK); }
  QbResult SetU32(uint32_t pid, uint32_t v) { return vc->SetObjPara(pid, 4, &v, 0); }
  QbResult SetF64(uint32_t pid, double v) { return vc->SetObjPara(pid, 8, &v, 0); }
  double GetF64(uint32_t pid) {
    // The tests read back positive values, so -1 shows a read that stored nothing.
    double v = -1;
    uint32_t size = 8;
    void* at = &v;
    EXPECT_EQ(vc->GetObjPara(pid, size, at, 0), QB_OK);
    return v;
  }
  // One cycle with a velocity command against estimates of 0.
  double Cycle(double command) {
    block.VelocityCommand = command;
    EXPECT_EQ(exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0), QB_OK);
    // The module compares against the previous values it finds in the block, so they are carried
    // over here after the call. Without this step the derivative part would work against an error
    // of 0 in each cycle.
    block.PreviousVelocityError = block.VelocityError;
    block.PreviousTelegramCurrentLimit = block.TelegramCurrentLimit;
    block.PreviousFilteredPositionError = block.FilteredPositionError;
    block.PreviousSetVelocity = block.SetVelocity;
    // Edges last for one cycle. A SwitchOnEdge left standing would empty the integrator again in
    // the next one.
    block.SwitchOnEdge = block.ModeChangeFlag = 0;
    return block.CurrentCommand;
  }
  // Type 1, Kp 0.5, Tn 0.01 (Ki 0.0125, integrator limit 800, step limit 20), MaxVelocity 100.
  void TypeOne() {
    ASSERT_EQ(SetU32(kPidVelocityControlType, 1), QB_OK);
    ASSERT_EQ(SetF64(kPidVelocityKp, 0.5), QB_OK);
    ASSERT_EQ(SetF64(kPidVelocityTn, 0.01), QB_OK);
    ASSERT_EQ(SetF64(kPidMaxVelocity, 100.0), QB_OK);
    // Outside OP the writes above are stored without touching the gains, so the derivation has to
    // come last.
    Derive();
  }

  CQbSvVelocityControl* vc = nullptr;
  IDriveExchange* exchange = nullptr;
  DriveParameterRecord record;
  DriveDataBlock block{};
};

// The integrator sums plain errors, and Ki is applied to the sum afterwards: the second cycle of
// 2.0 gives 0.0125 * 4 + 0.5 * 2 = 1.05.
TEST_F(VelocityControlTest, PiLawAndTheIntegratorRules) {
  TypeOne();
  EXPECT_DOUBLE_EQ(Cycle(2.0), 0.0125 * 2 + 0.5 * 2);  // integrator 2
  EXPECT_DOUBLE_EQ(Cycle(2.0), 0.0125 * 4 + 0.5 * 2);
  EXPECT_EQ(block.VelocityIntegrator, 4.0);
  EXPECT_EQ(block.VelocityError, 2.0);
  // The error step limit: 50 adds 20.
  Cycle(50.0);
  // The sum stood at 4 and took 20 instead of 50, since the step limit is Imax / Kp = 10 / 0.5.
  EXPECT_EQ(vc->Integrator(), 24.0);
  // A telegram limit of 0 empties the integrator and the command every cycle.
  block.TelegramCurrentLimit = 0.0;
  // Two rounds, because in the second one the previous telegram limit is 0 as well and the rule
  // must still hold.
  for (int i = 0; i < 2; ++i) {
    Cycle(2.0);
    EXPECT_EQ(block.VelocityCommand, 0.0);
    EXPECT_EQ(vc->Integrator(), 0.0);
  }
  block.TelegramCurrentLimit = kDefaultTelegramCurrentLimit;
  // Bit 7 of the control word with an error flag empties; without a flag not.
  Cycle(2.0);
  block.ControlWord = 0x80;
  Cycle(2.0);
  // The sum went from 0 to 2 before the bit was set and on to 4 with it, so the bit by itself does
  // not stop the integration.
  EXPECT_EQ(vc->Integrator(), 4.0);
  block.ErrorFlags = 1;
  Cycle(2.0);
  EXPECT_EQ(vc->Integrator(), 0.0);
  EXPECT_EQ(block.VelocityCommand, 0.0);
}

TEST_F(VelocityControlTest, ModeTenLeavesTheCurrentButEmptiesOnASwitchOnEdge) {
  TypeOne();
  Cycle(2.0);
  Cycle(2.0);
  ASSERT_EQ(vc->Integrator(), 4.0);
  block.OperationMode = 10;
  // A value that the control law would not give here, so a 7 read back shows that the module did
  // not write the field.
  block.CurrentCommand = 7.0;
  EXPECT_EQ(Cycle(2.0), 7.0);
  // The sum neither grows nor empties in mode 10; it would be 6 had this cycle integrated.
  EXPECT_EQ(vc->Integrator(), 4.0);
  block.SwitchOnEdge = 1;
  EXPECT_EQ(Cycle(2.0), 7.0);
  EXPECT_EQ(vc->Integrator(), 0.0);
}

// Normal operation has no integral time here and standstill has one, so the weights decide whether
// the module integrates.
TEST_F(VelocityControlTest, TypeTwoWithOnlyTnStandstill) {
  ASSERT_EQ(SetU32(kPidVelocityControlType, 2), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityKp, 0.5), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityTnStandstill, 0.02), QB_OK);
  ASSERT_EQ(SetF64(kPidMaxVelocity, 100.0), QB_OK);
  Derive();
  // Ki of the standstill set is 0.5 * 0.00025 / 0.02 = 0.00625, formed with the normal Kp, and 10
  // / 0.00625 = 1600.
  EXPECT_EQ(vc->IntegratorLimit(), 1600.0);
  block.VelocityWeights[1] = 0.0;
  block.VelocityWeights[3] = 1.0;  // standstill weight 1: integrates
  Cycle(2.0);
  EXPECT_DOUBLE_EQ(Cycle(2.0), 0.00625 * 4);  // Kp_standstill 0
  block.VelocityWeights[3] = 0.0;
  block.VelocityWeights[1] = 1.0;  // normal weight 1: emptied every cycle
  for (int i = 0; i < 2; ++i) {
    // The sum of 4 left by the standstill cycles is gone in the first normal cycle, so the command
    // is the proportional part alone.
    EXPECT_DOUBLE_EQ(Cycle(2.0), 0.5 * 2);
    EXPECT_EQ(vc->Integrator(), 0.0);
  }
}

TEST_F(VelocityControlTest, LimitsOfIntegratorVelocityAndCurrent) {
  // Integrator bound Imax / K = 800: 40 cycles of 20 reach it, the next stays.
  TypeOne();
  for (int i = 0; i < 41; ++i) Cycle(25.0);
  EXPECT_EQ(vc->Integrator(), 800.0);
  // Unlimited, this would be 0.0125 * 800 + 0.5 * 25 = 22.5.
  EXPECT_EQ(Cycle(25.0), 10.0);  // the current limit Imax
  // The error takes 20 off the sum, and 0.0125 * 780 - 0.5 * 100 = -40.25 is cut to the lower
  // limit.
  EXPECT_EQ(Cycle(-100.0), -10.0);
  // A limited command stays in the block with bit 0x800.
  block.StatusWord = 0;
  Cycle(150.0);
  EXPECT_EQ(block.VelocityCommand, 100.0);
  EXPECT_EQ(block.StatusWord & kStatusVelocityLimited, kStatusVelocityLimited);
  // The word is cleared by hand so that the next check sees just what this one cycle sets.
  block.StatusWord = 0;
  Cycle(50.0);
  EXPECT_EQ(block.StatusWord, 0u);
  // With all integral times 0 the integrator stays 0.
  ASSERT_EQ(SetF64(kPidVelocityTn, 0.0), QB_OK);
  Derive();
  Cycle(2.0);
  // The cycles above had brought the sum back up to 800, so 0 shows that it is emptied and not
  // merely held.
  EXPECT_EQ(vc->Integrator(), 0.0);
  // MaxVelocity 0 holds the command at 0.
  ASSERT_EQ(SetF64(kPidMaxVelocity, 0.0), QB_OK);
  Derive();
  EXPECT_EQ(Cycle(3.0), 0.0);
  EXPECT_EQ(block.VelocityCommand, 0.0);
  EXPECT_EQ(block.StatusWord & kStatusVelocityLimited, kStatusVelocityLimited);
}

// Kp and Tn are left unset, which leaves the derivative part alone in the command.
TEST_F(VelocityControlTest, TheDerivativePartIsCutToOne) {
  ASSERT_EQ(SetU32(kPidVelocityControlType, 1), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityKd, 0.25), QB_OK);  // Kd_w = 1
  ASSERT_EQ(SetF64(kPidMaxVelocity, 100.0), QB_OK);
  Derive();
  EXPECT_EQ(vc->Kd(0), 1.0);
  EXPECT_DOUBLE_EQ(Cycle(0.5), 0.5);   // 0.5 − 0
  EXPECT_DOUBLE_EQ(Cycle(5.5), 1.0);   // 5 cut to 1
  // The difference is -4.5 - 5.5 = -10: the previous error is kept at its full size, and the cut
  // applies to the contribution of one cycle.
  EXPECT_DOUBLE_EQ(Cycle(-4.5), -1.0);
}

TEST_F(VelocityControlTest, EachSwitchEmptiesTheIntegrator) {
  struct Case {
    uint32_t pid;
    // Puts the block into the situation that the switch reacts to. The lambdas capture nothing and
    // so convert to this plain function pointer.
    void (*arrange)(DriveDataBlock&);
  };
  const Case cases[] = {
      {kPidEmptyOnMoveStart, [](DriveDataBlock& b) { b.PreviousSetVelocity = 0.005; b.SetVelocity = 0.02; }},
      {kPidEmptyOnLimitDefault, [](DriveDataBlock& b) { b.PreviousTelegramCurrentLimit = 5.0; }},
      {kPidEmptyOnErrorSign,
       [](DriveDataBlock& b) {
         // The sign change is set up together with a telegram limit other than the default.
         b.TelegramCurrentLimit = 5.0;
         b.PreviousFilteredPositionError = -0.1;
         b.FilteredPositionError = 0.1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    TypeOne();
    // Off comes before on. The pass with the switch on ends with an empty integrator, so the next
    // case starts from 0 and its off pass reaches 2 + 2 = 4.
    for (uint32_t on : {0u, 1u}) {
      ASSERT_EQ(SetU32(c.pid, on), QB_OK);
      Derive();
      Cycle(2.0);
      c.arrange(block);
      block.VelocityCommand = 2.0;
      ASSERT_EQ(exchange->Execute(0, kExchangeDataBlock, &block, nullptr, 0), QB_OK);
      EXPECT_EQ(vc->Integrator(), on ? 0.0 : 4.0) << on;
      // A fresh block keeps the fields arranged in this pass out of the next one.
      block = DriveDataBlock{};
      block.OperationMode = 8;
      block.TelegramCurrentLimit = block.PreviousTelegramCurrentLimit = kDefaultTelegramCurrentLimit;
      block.VelocityWeights[1] = 1.0;
    }
    // Switched off again, so that each case tests its own switch alone.
    ASSERT_EQ(SetU32(c.pid, 0), QB_OK);
  }
}

TEST_F(VelocityControlTest, TheRecomputeNoticeClearsTheIntegralGains) {
  TypeOne();
  // The notice carries no data. It sets a state in the module that outlasts later derivations.
  ASSERT_EQ(exchange->WriteData(0, kExchangeRecompute, nullptr, nullptr, 0), QB_OK);
  Derive();  // the flag stays
  for (int s = 0; s < 4; ++s) EXPECT_EQ(vc->Ki(s), 0.0);
  // The limit still comes from Ki = 0.0125 although the gains now read 0; with all Tn at 0 it
  // would have been 0.
  EXPECT_EQ(vc->IntegratorLimit(), 800.0);  // the limits stay
}

TEST_F(VelocityControlTest, ParametersTheGroupAndTheirRefusals) {
  const struct {
    uint32_t pid;
    bool isDouble;
    double value;
    uint32_t event;
    std::vector<std::string> arguments;
  } refused[] = {
      {kPidVelocityControlType, false, 4, 5001, {"Drive 1", "Velocity", "VelocityControl Type", "0", "3"}},
      {kPidVelocityKp, true, 2.5, 5001, {"Drive 1", "Velocity", "VelocityControl Kp", "0", "2"}},
      {kPidVelocityTnArea, true, 11, 5001, {"Drive 1", "Velocity", "VelocityControl Tn_area", "0", "10"}},
      {kPidMaxVelocity, true, -1, 5004, {"Drive 1", "Velocity", "VelocityControl MaxVelocity", "0"}},
      {kPidMaxVelocity, true, INFINITY, 5004, {"Drive 1", "Velocity", "VelocityControl MaxVelocity", "0"}},
      {kPidVelocityKd, true, 0.3, 5003, {}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.pid);
    // The log is emptied per row, so the arguments found belong to this refusal and not to an
    // earlier one.
    runtime.eventLogger.events.Clear();
    EXPECT_EQ(c.isDouble ? SetF64(c.pid, c.value) : SetU32(c.pid, uint32_t(c.value)), QbResult(0x706));
    const auto args = EventArguments(c.event);
    // A row without arguments asks just that the event was logged with some.
    if (c.arguments.empty())
      EXPECT_FALSE(args.empty());
    else
      EXPECT_EQ(args, c.arguments);
  }
  EXPECT_EQ(SetU32(kPidEmptyOnErrorSign, 77), QB_OK);  // any value

  VelocityControlGroup g{2, 0, 0.5, 0.25, 1.0, 0.01, 0.02, 3.0};
  ASSERT_EQ(vc->SetObjPara(kPidVelocityGroup, sizeof g, &g, 0), QB_OK);
  // The group has fewer fields than there are single parameters: its one value 0.01 reads back
  // under both of the following ids.
  EXPECT_EQ(GetF64(kPidVelocityKpAreaStandstill), 0.25);
  EXPECT_EQ(GetF64(kPidVelocityTnStandstill), 0.01);
  EXPECT_EQ(GetF64(kPidVelocityTnAreaStandstill), 0.01);
  // Each field checked as its single id; nothing stored when one fails.
  for (double VelocityControlGroup::*field : {&VelocityControlGroup::MaxVelocity, &VelocityControlGroup::Kp,
                                              &VelocityControlGroup::Tn}) {
    // A new copy for each field, so that exactly one value is wrong per attempt.
    VelocityControlGroup bad = g;
    bad.*field = -1.0;
    EXPECT_EQ(vc->SetObjPara(kPidVelocityGroup, sizeof bad, &bad, 0), QbResult(0x706));
  }
  VelocityControlGroup bad = g;
  bad.MaxVelocity = INFINITY;
  EXPECT_EQ(vc->SetObjPara(kPidVelocityGroup, sizeof bad, &bad, 0), QbResult(0x706));
  VelocityControlGroup back{};
  uint32_t size = sizeof back;
  void* at = &back;
  ASSERT_EQ(vc->GetObjPara(kPidVelocityGroup, size, at, 0), QB_OK);
  // The group accepted first reads back byte for byte, so the refused ones left no field behind.
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
  EXPECT_EQ(vc->SetObjPara(kPidVelocityGroup, 55, &g, 0), QB_DEV_SIZE);
  EXPECT_EQ(exchange->Execute(0, 0x05100204, &block, nullptr, 0), QbResult(0x98110706));
}

TEST_F(VelocityControlTest, AChangedValueInOpDerivesAtOnceAndTheCycleDoesNotAllocate) {
  TypeOne();
  ASSERT_EQ(vc->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityKp, 1.0), QB_OK);
  // No Derive() in between: in OP the write itself brings the new value into the gains.
  EXPECT_EQ(vc->Kp(0), 1.0);
  qbstandin::AllocationScope scope;
  // The commands run from -0.05 to 0.07, so the cycle is counted with errors of both signs.
  for (int i = 0; i < 1000; ++i) Cycle(0.01 * (i % 13) - 0.05);
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace

namespace {

// The class's own slots behind GetDataAreaPointer: 33 empty, 34 the
// derivation, which takes values written outside OP (stored only) into the
// gains.
TEST_F(VelocityControlTest, ClassSlotsThirtyThreeAndThirtyFourDeriveOnRequest) {
  // Callers that go through the table depend on these positions, so a virtual method added or
  // moved before them breaks this test.
  EXPECT_EQ(testslots::SlotOf(&CQbSvVelocityControl::GetDataAreaPointer), 32u);
  EXPECT_EQ(testslots::SlotOf(&CQbSvVelocityControl::Reserved33), 33u);
  EXPECT_EQ(testslots::SlotOf(&CQbSvVelocityControl::DeriveGains), 34u);
  TypeOne();
  EXPECT_DOUBLE_EQ(vc->Kp(0), 0.5);
  ASSERT_EQ(SetF64(kPidVelocityKp, 0.25), QB_OK);
  ASSERT_EQ(SetF64(kPidVelocityTn, 0.02), QB_OK);
  EXPECT_DOUBLE_EQ(vc->Kp(0), 0.5) << "outside OP a write is stored only";
  EXPECT_EQ(vc->Reserved33(), QB_OK);
  EXPECT_DOUBLE_EQ(vc->Kp(0), 0.5);
  // Called through the table, as a caller holding the main interface does.
  IComponentObject* main = vc;
  // DeriveGains takes no arguments; the cycle time and Imax are those of the record handed over in
  // TypeOne().
  EXPECT_EQ(static_cast<CQbSvVelocityControl*>(main)->DeriveGains(), QB_OK);
  EXPECT_DOUBLE_EQ(vc->Kp(0), 0.25);
  // 0.25 * 0.00025 / 0.02 = 0.003125, which puts the integrator limit at 3200.
  EXPECT_DOUBLE_EQ(vc->Ki(0), 0.25 * 250000 / (0.02 * 1e9));
  EXPECT_DOUBLE_EQ(vc->IntegratorLimit(), 10.0 / (0.25 * 250000 / (0.02 * 1e9)));
}

}  // namespace
