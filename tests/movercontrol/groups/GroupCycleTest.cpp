// The group cycle over its movers: images in and out, output rows, the
// parameter-set index it takes, the grouped event reports, the mover-1
// detection results, and no allocation once configured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <numbers>
#include <string>
#include <vector>

#include "common/FakeUnitAccess.h"
#include "movercontrol/ControllerGroup.h"
#include "qb/AllocationCounter.h"

namespace {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using QbIoKyr::MoverControllerCore::QbCom::ControllerGroup;

// One captured message. The types text stays empty for a message sent without arguments, and count
// stays 0 unless the types are exactly "%s%u", so a count of 0 alone does not prove that a message
// carried one.
struct Logged {
  uint32_t id;
  uint32_t kind;
  std::string types;
  uint32_t count;  // the u32 after the name, when there is one
};

// Stands in as logger and sink at once: the group hands a message to Report, which passes this
// object to the message's Emit, and Emit calls back into Output or OutputNoArgs. The sink base is
// private because only Report needs the conversion. Messages are kept in the order they arrive,
// which the tests index by.
class EventLogger final : public ObjectLogger, private MessageSink {
 public:
  void Destroy() override {}
  bool SetRepeatInterval(uint32_t, uint32_t) override { return false; }
  void SetKindEnabled(uint32_t, bool) override {}
  bool IsKindEnabled(uint32_t) override { return true; }
  void Report(const MessageObject& message) override { message.Emit(*this); }
  void SetCounter(const SharedPtr<MessageCounter>&) override {}

  std::vector<Logged> messages;

 private:
  QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) override {
    Logged m{id, kind, types ? types : "", 0};
    // The variable arguments carry no type of their own, so they are read only when the types text
    // says what they are. The name has to be fetched first, since that is what moves the list on
    // to the number.
    if (m.types == "%s%u") {
      va_list args;
      va_start(args, types);
      (void)va_arg(args, const char*);
      m.count = va_arg(args, uint32_t);
      va_end(args);
    }
    messages.push_back(m);
    return QB_OK;
  }
  QbResult OutputNoArgs(uint32_t kind, uint32_t id) override {
    messages.push_back({id, kind, "", 0});
    return QB_OK;
  }
};

class GroupCycle : public ::testing::Test {
 protected:
  // Controllers are added before Configure, and each must get the next slot number from 0, because
  // the tests address movers by those numbers. The cycle time of 250000 ns is the 0.00025 s used
  // in the records. A failed assertion here leaves only this helper, not the test that called it.
  void SetUpGroup(uint32_t movers, uint32_t sets, uint8_t filters) {
    for (uint32_t m = 0; m < movers; ++m) ASSERT_EQ(group.AddController(nullptr), m);
    ASSERT_EQ(group.Configure(sets, filters), QB_OK);
    group.SetCycleTimeNs(250000);
    logger = MakeShared<EventLogger>();
    group.SetEventLogger(logger);
  }
  // Puts a mover in the state of having an event to report. The cycle clears just the pending
  // flag, so setting the code without the flag would report nothing.
  void Pend(uint32_t m, uint16_t code) {
    group.Record(m)->EventCode = code;
    group.Record(m)->EventPending = 1;
  }
  ControllerGroup group;
  SharedPtr<EventLogger> logger;
};

TEST_F(GroupCycle, ReportsCodesOfSeveralMoversOnceAndEachOtherCodeOnItsOwn) {
  SetUpGroup(5, 1, 1);
  Pend(0, 0x1002);
  Pend(2, 0x1002);
  Pend(3, 0x1201);
  Pend(4, 0x1002);
  group.Cycle();
  ASSERT_EQ(logger->messages.size(), 2u);
  EXPECT_EQ(logger->messages[0].id, 5035u);
  EXPECT_EQ(logger->messages[0].kind, MessageKind::Warning);
  // Three movers (0, 2 and 4) hold 0x1002, and the single message carries 2, one less than the
  // movers that share the code.
  EXPECT_EQ(logger->messages[0].count, 2u);
  EXPECT_EQ(logger->messages[1].id, 9032u);
  EXPECT_EQ(logger->messages[1].kind, MessageKind::Error);
  // Mover 3 is the only one with 0x1201, so its message has a name and no number.
  EXPECT_EQ(logger->messages[1].types, "%s");
  for (uint32_t m = 0; m < 5; ++m) EXPECT_EQ(group.Record(m)->EventPending, 0) << m;
  // The codes stay; nothing pending, nothing reported.
  EXPECT_EQ(group.Record(2)->EventCode, 0x1002);
  group.Cycle();
  EXPECT_EQ(logger->messages.size(), 2u);
  // A new code on one mover is reported again; a code outside the table is dropped.
  Pend(2, 0x1101);
  Pend(1, 0x1234);
  group.Cycle();
  ASSERT_EQ(logger->messages.size(), 3u);
  EXPECT_EQ(logger->messages[2].id, 5048u);
  // The flag is cleared although no message came of it; otherwise the unknown code would stay
  // pending in every later cycle.
  EXPECT_EQ(group.Record(1)->EventPending, 0);
}

TEST_F(GroupCycle, ReportsTheMover1DetectionResultOnceInTheCycle) {
  SetUpGroup(3, 1, 1);
  const uint16_t results[] = {3, 4, 2};
  for (uint32_t m = 0; m < 3; ++m) {
    group.Record(m)->Mover1DetectionResult = results[m];
    group.Record(m)->Mover1DetectionReport = 1;
  }
  group.Cycle();
  // Three movers report three different results but only two messages come out, while the loop
  // below expects all three flags to be cleared. A result is therefore consumed whether or not it
  // leads to a message of its own.
  ASSERT_EQ(logger->messages.size(), 2u);
  EXPECT_EQ(logger->messages[0].id, 15u);
  EXPECT_EQ(logger->messages[1].id, 14u);
  EXPECT_EQ(logger->messages[0].kind, MessageKind::Info);
  for (uint32_t m = 0; m < 3; ++m) EXPECT_EQ(group.Record(m)->Mover1DetectionReport, 0) << m;
  group.Cycle();
  EXPECT_EQ(logger->messages.size(), 2u);
}

TEST_F(GroupCycle, CopiesTheImagesAndPublishesTheOutputRow) {
  SetUpGroup(2, 1, 2);
  ServolinInput in[2] = {};
  ServolinOutput out[2] = {};
  in[1].Status = 0x0237;
  in[1].Status2 = 0x2;
  out[1].SetCurrent = 9.0;  // no controller enabled: the output writes 0
  for (uint32_t m = 0; m < 2; ++m) {
    // The slots hold pointers into the test's arrays and the cycle goes through them, so the
    // arrays must live until the last Cycle call.
    group.MoverState(m)->InputImage = &in[m];
    group.MoverState(m)->OutputImage = &out[m];
  }
  group.Cycle();
  EXPECT_EQ(group.Record(1)->Input.Status, 0x0237);
  EXPECT_EQ(group.Record(1)->Status2, 0x2);
  EXPECT_EQ(out[1].SetCurrent, 0.0);
  EXPECT_EQ(out[1].Control, group.Record(1)->ControlWord);
  const ControllerOutputRow* row = group.OutputRow(1);
  EXPECT_EQ(row->SetCurrent, 0.0);
  EXPECT_EQ(row->StatusWord, group.Record(1)->StatusWord);
  EXPECT_EQ(row->FilteredPosition, group.Record(1)->FilteredPosition);
  // The task time advances by the cycle time.
  EXPECT_EQ(group.Record(0)->TaskTime, 0u);
  group.Cycle();
  // The first cycle runs at time 0 and the time moves on afterwards, so the second cycle sees 1 x
  // 250000 ns.
  EXPECT_EQ(group.Record(0)->TaskTime, 250000u);
}

TEST_F(GroupCycle, TakesARequestedIndexOnlyWhenTheGroupHoldsItsRecords) {
  SetUpGroup(2, 2, 1);
  GeneralParameterRecord general = InitialGeneralRecord();
  general.CycleTime = 0.00025;
  ASSERT_TRUE(group.StoreRecord(0, general));
  // The mode is changed for index 1 only, so the OperationMode found on mover 0 after the cycle
  // tells which record it came from.
  general.OperationMode = 10;
  ASSERT_TRUE(group.StoreRecord(1, general));
  group.MoverState(0)->RequestedParameterSetIndex = 1;
  group.MoverState(1)->RequestedParameterSetIndex = 2;  // past the records
  group.Cycle();
  EXPECT_EQ(group.Record(0)->ParameterSetIndex, 1u);
  EXPECT_EQ(group.Record(0)->PreviousParameterSetIndex, 0u);
  EXPECT_EQ(group.Record(0)->OperationMode, 10);
  // With two parameter sets the valid indices are 0 and 1. Index 2 is the first one past them, and
  // the mover keeps running on 0.
  EXPECT_EQ(group.Record(1)->ParameterSetIndex, 0u);
}

// Three indices with velocity Kp 100, 200, 400 and a filter of type 4 at
// index 0, type 1 at index 1.
class GroupSwitch : public GroupCycle {
 protected:
  void SetUp() override {
    SetUpGroup(1, 3, 1);
    const double kp[3] = {100.0, 200.0, 400.0};
    for (uint32_t i = 0; i < 3; ++i) {
      GeneralParameterRecord g = InitialGeneralRecord();
      g.CycleTime = 0.00025;
      ASSERT_TRUE(group.StoreRecord(i, g));
      VelocityParameterRecord v = InitialVelocityRecord();
      v.Kp = kp[i];
      v.Kd = 7.0;  // the same everywhere
      v.CycleTime = 0.00025 * (i + 1);  // never blended
      ASSERT_TRUE(group.StoreRecord(i, v));
      FilterParameterRecord f = InitialFilterRecord();
      // Both filters have gain 1 at frequency 0: for type 4 the B terms sum to 0.01 and so does 1
      // - 1.8 + 0.81, for type 1 it is 0.1 against 1 - 0.9. Their A1 values differ, so a mix of
      // the two would show.
      f.Coefficients = i == 0 ? FilterCoefficients{4, -1.8, 0.81, 0.0025, 0.005, 0.0025}
                              : FilterCoefficients{1, -0.9, 0.0, 0.1, 0.0, 0.0};
      ASSERT_TRUE(group.StoreRecord(i, f));
      PositionParameterRecord p = InitialPositionRecord();
      p.KpPerCycle = 0.01 * (i + 1);
      ASSERT_TRUE(group.StoreRecord(i, p));
    }
    group.MoverState(0)->SwitchTime = 0.005;  // 20 cycles
  }
  // Returns the live record, not a copy, so values to compare across cycles have to be saved
  // first, as the tests do with the weight.
  const MoverControlRecord& R() { return *group.Record(0); }
};

TEST_F(GroupSwitch, BlendsTheListedFieldsOverTheSwitchTimeAndThenRunsOnTheIndex) {
  group.Cycle();  // idle on index 0
  EXPECT_EQ(R().SetSwitchActive, 0);
  EXPECT_EQ(group.MoverVelocity(0)->Kp, 100.0);
  group.MoverState(0)->RequestedParameterSetIndex = 1;
  group.Cycle();
  ASSERT_EQ(R().SetSwitchActive, 1);
  EXPECT_EQ(R().ParameterSetIndex, 1u);
  EXPECT_EQ(R().PreviousParameterSetIndex, 0u);
  const double w = R().SwitchWeight;
  // First step of the switch ramp with T = 0.005 s sampled at 0.25 ms:
  // 1 - exp(-2 pi 0.843325 x 0.00025 / 0.00525).
  EXPECT_NEAR(w, 1.0 - std::exp(-2.0 * std::numbers::pi * 0.843325 * 0.00025 / 0.00525), 1e-12);
  // The weight is about 0.223 here, so Kp stands at 100 + 0.223 x 100 = 122.3, part of the way
  // from index 0 to index 1.
  EXPECT_DOUBLE_EQ(group.MoverVelocity(0)->Kp, 100.0 + w * 100.0);
  EXPECT_DOUBLE_EQ(group.MoverPosition(0)->KpPerCycle, 0.01 + w * 0.01);
  EXPECT_EQ(group.MoverVelocity(0)->CycleTime, 0.0005);  // from the new index
  // Type 4 to type 1: the own block is the new index's whole, never a mix.
  EXPECT_EQ(group.MoverFilter(0, 0)->Coefficients.FilterType, 1u);
  EXPECT_EQ(group.MoverFilter(0, 0)->Coefficients.A1, -0.9);
  double last = w;
  // Starts at 1 because the cycle that took the request already made the first step of the ramp.
  // The limit of 1000 turns a blend that never ends into a failure instead of a hang.
  uint32_t cycles = 1;
  while (R().SetSwitchActive && cycles < 1000) {
    group.Cycle();
    ++cycles;
    EXPECT_GE(R().SwitchWeight, last);
    EXPECT_GE(group.MoverVelocity(0)->Kp, 100.0);
    EXPECT_LE(group.MoverVelocity(0)->Kp, 200.0);
    last = R().SwitchWeight;
  }
  EXPECT_EQ(R().SetSwitchActive, 0);
  // 0.995 after ln(0.005) / 0.2523 = 21 steps.
  EXPECT_EQ(cycles, 21u);
  EXPECT_EQ(R().SwitchWeight, 1.0);
  // Compares addresses, not values: after the blend the mover reads the group's record of index 1
  // itself and no longer a blended block of its own.
  EXPECT_EQ(group.MoverVelocity(0), group.RunVelocity(1));
}

TEST_F(GroupSwitch, ARequestDuringABlendWaitsForItsEnd) {
  group.MoverState(0)->RequestedParameterSetIndex = 1;
  group.Cycle();
  group.MoverState(0)->RequestedParameterSetIndex = 2;
  // Six cycles have run by then, well short of the 21 a blend takes, so the second request must
  // still be waiting.
  for (int k = 0; k < 5; ++k) group.Cycle();
  EXPECT_EQ(R().ParameterSetIndex, 1u);
  EXPECT_EQ(group.MoverVelocity(0)->CycleTime, 0.0005);  // still index 1's
  while (R().ParameterSetIndex == 1u && R().SwitchWeight <= 1.0) {
    group.Cycle();
    // The loop is left here, in the cycle that takes index 2. Until then the previous index has to
    // stay 0, which shows that the waiting request did not disturb the running blend.
    if (R().ParameterSetIndex == 2u) break;
    ASSERT_EQ(R().PreviousParameterSetIndex, 0u);
  }
  EXPECT_EQ(R().ParameterSetIndex, 2u);
  EXPECT_EQ(R().PreviousParameterSetIndex, 1u);
  EXPECT_EQ(R().SetSwitchActive, 1);
  // The new blend starts from index 1's gain: a first weight of 0.223 gives 200 + 0.223 x 200,
  // about 244.6.
  EXPECT_GT(group.MoverVelocity(0)->Kp, 200.0);
  EXPECT_LT(group.MoverVelocity(0)->Kp, 400.0);
}

// Answers one track summary for track 7 and fails for every other id.
class TrackUnit final : public commontest::FakeUnitAccess {
 public:
  QbResult GetTrackInfo(uint32_t trackId, TrackSummary* out) override {
    // A failed lookup leaves the output untouched. In that case the test's summary still says
    // closed, so a mover that ends up closed must have used a result it was never given.
    if (trackId != 7) return QB_DEV_NOTFOUND;
    *out = summary;
    return QB_OK;
  }
  TrackSummary summary{};
};

TEST_F(GroupCycle, TakesTheTrackLengthAndClosedFlagOfTheMoversTrack) {
  struct Case {
    const char* name;
    uint32_t trackId;
    double length;
    uint8_t closed;
    double expectLength;
    uint8_t expectClosed;
  };
  const Case cases[] = {
      {"found", 7, 3000.0, 1, 3000.0, 1},
      {"length 0 keeps the length", 7, 0.0, 1, 1234.0, 1},
      {"lookup fails", 8, 3000.0, 1, 1234.0, 0},
  };
  SetUpGroup(2, 1, 1);
  TrackUnit unit;
  ServolinInput in = {};
  group.MoverState(0)->InputImage = &in;
  group.MoverState(0)->UnitAccess = &unit;
  group.MoverState(1)->InputImage = &in;  // no unit access: left alone
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.ActTrackObjectId = c.trackId;
    unit.summary.length = c.length;
    unit.summary.closed = c.closed;
    for (uint32_t m = 0; m < 2; ++m) {
      // Both fields are set back before each case. Without this the second case would find the
      // 3000 left by the first and could not tell a kept length from a new one.
      group.Record(m)->TrackLength = 1234.0;
      group.Record(m)->TrackClosed = 0;
    }
    group.Cycle();
    EXPECT_EQ(group.Record(0)->TrackLength, c.expectLength);
    EXPECT_EQ(group.Record(0)->TrackClosed, c.expectClosed);
    EXPECT_EQ(group.Record(1)->TrackLength, 1234.0);
    EXPECT_EQ(group.Record(1)->TrackClosed, 0);
  }
  // Outside any control area the slot requests its default index.
  group.MoverState(0)->DefaultParameterSetIndex = 0;
  // Index 5 lies past the single parameter set and differs from the default of 0, so the 0 read
  // after the cycle can only have been written by the cycle.
  group.MoverState(0)->RequestedParameterSetIndex = 5;
  group.Cycle();
  EXPECT_EQ(group.MoverState(0)->RequestedParameterSetIndex.load(), 0);
  EXPECT_EQ(group.MoverState(0)->ActiveControlAreaId, 0u);
  // With area selection off the request stands.
  group.MoverState(0)->AreaSelectionOff = 1;
  group.MoverState(0)->RequestedParameterSetIndex = 5;
  group.Cycle();
  EXPECT_EQ(group.MoverState(0)->RequestedParameterSetIndex.load(), 5);
}

TEST_F(GroupCycle, SteadyCyclesAllocateNothing) {
  SetUpGroup(4, 2, 2);
  ServolinInput in[4] = {};
  ServolinOutput out[4] = {};
  for (uint32_t m = 0; m < 4; ++m) {
    group.MoverState(m)->InputImage = &in[m];
    group.MoverState(m)->OutputImage = &out[m];
  }
  // One cycle runs before counting starts, so anything allocated once in the first cycle is left
  // out of the steady count.
  group.Cycle();
  uint64_t count = 0;
  {
    qbstandin::AllocationScope scope;
    for (uint32_t k = 0; k < 10000; ++k) {
      in[k % 4].ActPosition = 0.001 * k;
      // Mover 0 is asked for index 1 at k = 1000 and for index 0 again at k = 2000, so the count
      // also covers cycles in which a request changes.
      if (k % 1000 == 0) group.MoverState(k % 4)->RequestedParameterSetIndex = (k / 1000) % 2;
      group.Cycle();
    }
    // Read while the scope is still open and checked after it has closed, so the assertion's own
    // work stays out of the count.
    count = scope.Count();
  }
  EXPECT_EQ(count, 0u);
}

}  // namespace
