// The member sets as runtime objects: their records recomputed in OP into
// every group, init-parameter lists with refused values and wrong sizes, the
// registration at a parent container, the extension objects bound by id in
// each state, and everything given back at the end.
#include <cmath>
#include <numbers>

#include "common/FakeMotionExtensions.h"
#include "common/FakeParameterSetContainer.h"
#include "server/TextAppend.h"
#include "SetFixture.h"

namespace settest {
namespace {

using motiontest::FakeEncoderExtension;
using motiontest::FakeFeedForwardExtension;
using motiontest::FakeParameterSetContainer;

constexpr uint32_t kContainerId = 0x06010001;
constexpr uint32_t kExtensionId = 0x06020001;
constexpr uint64_t kNs = 250000;

// Adds the controller manager and its groups to the set fixture. Sets created in a test reach the
// groups through this manager, and every test ends with a check that no memory block is left over.
class SetLifecycle : public SetTest {
 protected:
  void SetUp() override {
    SetTest::SetUp();
    // The fixture holds this reference for the whole test and gives it back in TearDown, so the
    // manager outlives the sets that a test creates and finishes.
    manager = ControllerManager::GetInstance(false);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The groups go with the manager's last reference.
    groups.clear();
    if (manager) manager->Release();
    SetTest::TearDown();
    // Has to come last: the groups, the manager and the creator are all released by the lines
    // above, and any of them still held would be counted as a leak. A test that forgets to Finish
    // a set fails here.
    EXPECT_EQ(LiveBlocks(), blocksAtStart);
  }

  // A group of `s` parameter-set indices with nF filter records each, at
  // the given cycle time.
  ControllerGroup& AddGroup(uint32_t s, uint8_t nF, uint64_t ns) {
    // The records are configured and the cycle time set before the manager sees the group. The
    // returned reference stays valid because `groups` keeps a shared pointer until TearDown.
    SharedPtr<ControllerGroup> group = MakeShared<ControllerGroup>();
    EXPECT_EQ(group->ConfigureRecords(s, nF), QB_OK);
    group->SetCycleTimeNs(ns);
    EXPECT_TRUE(manager->AppendGroup(group));
    groups.push_back(group);
    return *group;
  }

  ControllerManager* manager = nullptr;
  std::vector<SharedPtr<ControllerGroup>> groups;
};

TEST_F(SetLifecycle, WriteInOpRecomputesEveryGroupAtEveryIndex) {
  ControllerGroup& fast = AddGroup(3, 1, kNs);
  ControllerGroup& slow = AddGroup(3, 1, 2 * kNs);
  ControllerGroup& unbound = AddGroup(3, 1, 0);  // no cycle time: skipped
  IComponentObject* set = Create(CLSID_PositionControllerParameterSet, 0, 0, "Position", QB_STATE_PREOP);
  auto* object = SetOf<PositionControllerParameterSet>(set);
  // Indices 0 and 2 are bound and 1 is left out on purpose, so that the test can tell a write to
  // the set's own indices from a write to the whole range.
  ASSERT_TRUE(object->AppendRecordIndex(0));
  ASSERT_TRUE(object->AppendRecordIndex(2));

  ASSERT_EQ(WritePara(set, kPidPositionKp, 0.06), QB_OK);  // PREOP: only stored
  PositionParameterRecord r{};
  ASSERT_TRUE(fast.LoadRecord(0, r));
  EXPECT_EQ(r.KpPerCycle, 0.0);

  ASSERT_EQ(MoveTo(set, QB_STATE_OP), QB_OK);
  ASSERT_EQ(WritePara(set, kPidPositionKp, 0.09), QB_OK);
  for (uint32_t index : {0u, 2u}) {
    // The same parameter gives a different record in each group: 0.09 / 0.00025 = 360 in the fast
    // one and 0.09 / 0.0005 = 180 in the slow one. The standstill gain of 80, never written here,
    // shows that the whole record is rebuilt from all parameters.
    ASSERT_TRUE(fast.LoadRecord(index, r));
    EXPECT_DOUBLE_EQ(r.KpPerCycle, 0.09 / 0.00025) << index;
    EXPECT_DOUBLE_EQ(r.KpStandstillPerCycle, 80.0) << index;
    ASSERT_TRUE(slow.LoadRecord(index, r));
    EXPECT_DOUBLE_EQ(r.KpPerCycle, 0.09 / 0.0005) << index;
    ASSERT_TRUE(unbound.LoadRecord(index, r));
    EXPECT_EQ(r.KpPerCycle, 0.0) << index;
  }
  ASSERT_TRUE(fast.LoadRecord(1, r));
  EXPECT_EQ(r.KpPerCycle, 0.0);  // not the set's index

  // The value already stored recomputes nothing.
  ASSERT_TRUE(fast.LoadRecord(0, r));
  // -1.0 cannot come from a fill with these parameters, so it survives only if no recomputation
  // takes place. It serves both the unchanged value and the refused one.
  r.KpPerCycle = -1.0;
  fast.StoreRecord(0, r);
  EXPECT_EQ(WritePara(set, kPidPositionKp, 0.09), QB_OK);
  ASSERT_TRUE(fast.LoadRecord(0, r));
  EXPECT_EQ(r.KpPerCycle, -1.0);
  // A refused value neither.
  EXPECT_EQ(WritePara(set, kPidPositionKp, 3000.0), QbResult(0x706));
  ASSERT_TRUE(fast.LoadRecord(0, r));
  EXPECT_EQ(r.KpPerCycle, -1.0);
  Finish(set);
}

TEST_F(SetLifecycle, EachKindRecomputesItsOwnRecords) {
  ControllerGroup& group = AddGroup(2, 2, kNs);
  // One parameter per kind, each with a value whose effect on the record is easy to work out. The
  // position set is missing because the test above covers it.
  struct Row {
    const QbGuid* clsid;
    uint32_t pid;
    double value;
  } rows[] = {
      {&CLSID_GeneralParameterSet, kPidEmergencyRamp, 20000.0},
      {&CLSID_EncoderParameterSet, kPidCorrectionFactor, 0.5},
      {&CLSID_VelocityControllerParameterSet, kPidVelocityKp, 200.0},
      {&CLSID_FilterParameterSet, kPidLowPassFrequency, 100.0},
      {&CLSID_FeedForwardParameterSet, kPidKpAccFFT, 2.0},
  };
  std::vector<IComponentObject*> sets;
  for (const Row& row : rows) {
    IComponentObject* set = Create(*row.clsid, 0, 0, "Set", QB_STATE_OP);
    ASSERT_NE(set, nullptr);
    // Binding index 1 and not 0 leaves record 0 as a control, which is checked for the
    // feed-forward kind at the end. The sets are already in OP, so the write that follows
    // recomputes at once.
    ASSERT_TRUE(SetOf<MemberParameterSet>(set)->AppendRecordIndex(1));
    ASSERT_EQ(WritePara(set, row.pid, row.value), QB_OK);
    sets.push_back(set);
  }
  GeneralParameterRecord g{};
  ASSERT_TRUE(group.LoadRecord(1, g));
  // 20000 * 0.00025 = 5. The other results follow from simple factors as well: the correction 0.5
  // * 0.25 = 0.125, the velocity gain 200 * 0.001 = 0.2 and KpAcc 2 * 0.001 = 0.002.
  EXPECT_DOUBLE_EQ(g.EmergencyRampPerCycle, 5.0);
  EncoderParameterRecord e{};
  ASSERT_TRUE(group.LoadRecord(1, e));
  EXPECT_DOUBLE_EQ(e.ObserverCorrection, 0.125);
  VelocityParameterRecord v{};
  ASSERT_TRUE(group.LoadRecord(1, v));
  EXPECT_DOUBLE_EQ(v.Kp, 0.2);
  FilterParameterRecord f{};
  ASSERT_TRUE(group.LoadRecord(1, f));  // filter record index 1
  EXPECT_EQ(f.Coefficients.FilterType, 4u);  // type 4 without damping: passes
  EXPECT_EQ(f.CycleTime, 0.00025);
  FeedForwardParameterRecord ff{};
  ASSERT_TRUE(group.LoadRecord(1, ff));
  EXPECT_DOUBLE_EQ(ff.KpAcc, 0.002);
  ASSERT_TRUE(group.LoadRecord(0, ff));
  EXPECT_EQ(ff.KpAcc, 0.0);
  for (IComponentObject*& set : sets) Finish(set);
}

TEST_F(SetLifecycle, AssignDesignStoresWithoutRangeAndRecomputesInAnyState) {
  ControllerGroup& group = AddGroup(1, 1, kNs);
  IComponentObject* set = Create(CLSID_FilterParameterSet, 0, 0, "Filter", QB_STATE_PREOP);
  auto* object = SetOf<FilterParameterSet>(set);
  ASSERT_TRUE(object->AppendRecordIndex(0));
  // Unlike a parameter write, which in PREOP is merely stored, this call reaches the records at
  // once. It also bypasses the range test, so 6000 is kept as given and no event is logged.
  object->AssignDesign({6000.0, 0.7, 0.0, 0.0, kFilterLowPass2});
  double frequency = 0.0;
  ASSERT_EQ(ReadPara(set, kPidLowPassFrequency, frequency), QB_OK);
  EXPECT_EQ(frequency, 6000.0);
  FilterParameterRecord f{};
  ASSERT_TRUE(group.LoadRecord(0, f));
  FilterCoefficients expected{};
  // The expected coefficients come from the design function itself with the same inputs and the
  // cycle time in seconds. The test thus checks that the values are passed on correctly, not the
  // filter mathematics.
  DesignDiscreteFilter(expected, {6000.0, 0.7, 0.0, 0.0, 4}, 0.00025);
  EXPECT_EQ(f.Coefficients.A1, expected.A1);
  EXPECT_EQ(f.Coefficients.B0, expected.B0);
  EXPECT_TRUE(Events().empty());
  Finish(set);
}

TEST_F(SetLifecycle, EncoderBandwidthLimitLowersTheParameter) {
  ControllerGroup& group = AddGroup(1, 1, kNs);
  IComponentObject* set = Create(CLSID_EncoderParameterSet, 0, 0, "Encoder", QB_STATE_OP);
  ASSERT_TRUE(SetOf<EncoderParameterSet>(set)->AppendRecordIndex(0));
  // The write succeeds although 1000 Hz is too high for the 250 µs cycle. The fill's note is fed
  // back into the stored parameter, so a later read answers 636.62 and the adjustment is visible
  // only through that read and event 5047.
  ASSERT_EQ(WritePara(set, kPidVelocityFilterBandwidth, 1000.0), QB_OK);
  double bw = 0.0;
  ASSERT_EQ(ReadPara(set, kPidVelocityFilterBandwidth, bw), QB_OK);
  const double limit = 1.0 / (2.0 * std::numbers::pi * 0.00025);
  EXPECT_EQ(bw, limit);
  EXPECT_NEAR(bw, 636.62, 0.005);
  const auto events = EventsWithId(5047);
  ASSERT_EQ(events.size(), 1u);
  // The logged argument is the limit narrowed to float, so the expected text must be made from a
  // float too; formatting the double could give other digits.
  EXPECT_EQ(events[0].arguments,
            (std::vector<std::string>{"Encoder", qbstandin::FloatArgumentText(static_cast<float>(limit))}));
  EncoderParameterRecord r{};
  ASSERT_TRUE(group.LoadRecord(0, r));
  // At the limit the exponent is exactly -1 apart from rounding, so A1 is about -0.3679. The
  // record was therefore designed with the lowered bandwidth and not with the requested one.
  EXPECT_NEAR(r.VelocityFilter.A1, -std::exp(-2.0 * std::numbers::pi * limit * 0.00025), 1e-15);

  // The position feedback mode is range-tested first, then refused in OP.
  ClearEvents();
  // 5 is out of range and fails with the range error and event 5031 even in OP. 3 is in range, so
  // it gets past that test and is refused for the state, with another code and event 5046.
  // Swapping the two checks would change the answer for 5.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidPositionFeedbackMode, 5), QbResult(0x706));
  EXPECT_EQ(EventsWithId(5031).size(), 1u);
  EXPECT_EQ(WritePara<uint32_t>(set, kPidPositionFeedbackMode, 3), QbResult(0x98110712));
  const auto refused = EventsWithId(5046);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].arguments, (std::vector<std::string>{"Encoder", "PositionFeedbackMode"}));
  uint32_t mode = 0;
  ASSERT_EQ(ReadPara(set, kPidPositionFeedbackMode, mode), QB_OK);
  // The refused writes left the default in place. The same value 3 is accepted once the set is
  // back in SAFEOP.
  EXPECT_EQ(mode, 2u);
  ASSERT_EQ(MoveTo(set, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(WritePara<uint32_t>(set, kPidPositionFeedbackMode, 3), QB_OK);
  Finish(set);
}

TEST_F(SetLifecycle, InitListGoesOnPastARefusedValueAndStopsAtAWrongSize) {
  const double badRamp = 200000.0, goodTimeout = 2.0;
  InitListBuilder refused;
  // The refused entry comes first on purpose: the timeout behind it is applied only if the list is
  // carried on. The ramp keeps its default of 10000, and the refusal shows up as one event, not as
  // a failed creation.
  refused.Add(kPidEmergencyRamp, &badRamp, 8).Add(kPidEmergencyTimeout, &goodTimeout, 8);
  IComponentObject* set = Create(CLSID_GeneralParameterSet, 0x06030001, 0, "General", QB_STATE_PREOP, refused.Data());
  ASSERT_NE(set, nullptr);
  double value = 0.0;
  ASSERT_EQ(ReadPara(set, kPidEmergencyRamp, value), QB_OK);
  EXPECT_EQ(value, 10000.0);
  ASSERT_EQ(ReadPara(set, kPidEmergencyTimeout, value), QB_OK);
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(EventsWithId(5031).size(), 1u);
  Finish(set);

  const uint32_t wrongSize = 3;
  InitListBuilder wrong;
  // The ramp is eight bytes wide, so a four-byte entry is a malformed list and not just a bad
  // value. That ends the transition, and Create answers null with the error in `result`.
  wrong.Add(kPidEmergencyRamp, &wrongSize, 4).Add(kPidEmergencyTimeout, &goodTimeout, 8);
  QbResult result = QB_OK;
  EXPECT_EQ(Create(CLSID_GeneralParameterSet, 0x06030002, 0, "General", QB_STATE_PREOP, wrong.Data(), &result),
            nullptr);
  EXPECT_EQ(result, QbResult(0x98111705));  // the first entry's failure, its index folded in
  // A failed creation must not leave its id occupied at the server.
  EXPECT_FALSE(runtime.server.IsRegistered(0x06030002));
}

// Puts a fake container in the server under the id that sets are given as parent. The container
// records each registration call and can be told to refuse it.
class ContainerRegistration : public SetLifecycle {
 protected:
  void SetUp() override {
    SetLifecycle::SetUp();
    container = NewComponentObject<FakeParameterSetContainer>();
    // This reference belongs to the test and AddObject brings the server's. Together they make the
    // count of 2 that the tests expect whenever no set holds on to the container.
    container->AddRef();
    container->SetObjectName("Container");
    ASSERT_EQ(runtime.server.AddObject(kContainerId, static_cast<IComponentObject*>(container)), QB_OK);
  }
  void TearDown() override {
    runtime.server.RemoveObject(kContainerId);
    // With the server's reference gone, the test's own must be the last. A set that kept a
    // reference to its parent would make this answer more than 0.
    EXPECT_EQ(container->Release(), 0u);
    SetLifecycle::TearDown();
  }
  FakeParameterSetContainer* container = nullptr;
};

TEST_F(ContainerRegistration, EachKindRegistersWithItsKindInterfaceAndUnregisters) {
  struct Row {
    const QbGuid* clsid;
    FakeParameterSetContainer::Kind kind;
    const QbGuid* iid;
  } rows[] = {
      {&CLSID_GeneralParameterSet, FakeParameterSetContainer::General, &IID_IGeneralParameterSet},
      {&CLSID_EncoderParameterSet, FakeParameterSetContainer::Encoder, &IID_IEncoderParameterSet},
      {&CLSID_PositionControllerParameterSet, FakeParameterSetContainer::Position,
       &IID_IPositionControllerParameterSet},
      {&CLSID_VelocityControllerParameterSet, FakeParameterSetContainer::Velocity,
       &IID_IVelocityControllerParameterSet},
      {&CLSID_FilterParameterSet, FakeParameterSetContainer::Filter, &IID_IFilterParameterSet},
      {&CLSID_FeedForwardParameterSet, FakeParameterSetContainer::FeedForward, &IID_IFeedForwardParameterSet},
  };
  for (const Row& row : rows) {
    // Cleared for each kind, so that index 0 is the registration and index 1 the matching
    // withdrawal of the set under test.
    container->calls.clear();
    IComponentObject* set = Create(*row.clsid, 0x06030010, kContainerId, "Member", QB_STATE_PREOP);
    ASSERT_NE(set, nullptr);
    void* kind = nullptr;
    ASSERT_EQ(set->QueryInterface(*row.iid, &kind), QB_OK);
    // The query's reference is returned at once, as the set itself is kept alive by `set`. From
    // here on the address serves just to compare identities, including after the set is finished.
    static_cast<IBaseInterface*>(kind)->Release();
    ASSERT_EQ(container->calls.size(), 1u);
    EXPECT_EQ(container->calls[0].kind, row.kind);
    EXPECT_TRUE(container->calls[0].registration);
    // The container is handed the kind's own interface, which can have a different address from
    // the component interface in `set`; comparing with `set` directly would be wrong.
    EXPECT_EQ(container->calls[0].set, kind);
    EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(container)), 2u);  // the server's and the test's: the set keeps none
    Finish(set);
    ASSERT_EQ(container->calls.size(), 2u);
    EXPECT_FALSE(container->calls[1].registration);
    EXPECT_EQ(container->calls[1].set, kind);
  }
  EXPECT_TRUE(Events().empty());
}

TEST_F(ContainerRegistration, FailuresReport9028) {
  // No object under the parent id.
  QbResult result = QB_OK;
  EXPECT_EQ(Create(CLSID_VelocityControllerParameterSet, 0x06030020, 0x06019999, "Member", QB_STATE_PREOP, nullptr,
                   &result),
            nullptr);
  EXPECT_TRUE(QbFailed(result));
  auto events = EventsWithId(9028);
  ASSERT_EQ(events.size(), 1u);
  // The event carries the object's name, its id in hexadecimal without prefix or leading zero, and
  // the kind of parent that was expected.
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Member", "6030020", "ParameterSet"}));
  EXPECT_EQ(events[0].severity, 3);
  EXPECT_TRUE(events[0].eventClass == kControllerCoreEventClass);

  // The container refuses.
  ClearEvents();
  // The container is present this time and refuses. Its answer reaches the caller unchanged, the
  // same event is logged, and neither the id nor a reference to the container is left behind.
  container->registrationAnswer = QB_E_FAIL;
  EXPECT_EQ(Create(CLSID_VelocityControllerParameterSet, 0x06030021, kContainerId, "Member", QB_STATE_PREOP, nullptr,
                   &result),
            nullptr);
  EXPECT_EQ(result, QB_E_FAIL);
  EXPECT_EQ(EventsWithId(9028).size(), 1u);
  EXPECT_FALSE(runtime.server.IsRegistered(0x06030021));
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(container)), 2u);
}

TEST_F(SetLifecycle, ContainerOfAnotherVersionReports9074Then9028) {
  // The fake is built with a version that the sets do not accept. It is registered under the usual
  // container id, so the lookup succeeds and the version alone is the cause of the failure.
  auto* old = NewComponentObject<FakeParameterSetContainer>(ObjectVersion{4, 0, 97, 0});
  old->AddRef();
  old->SetObjectName("OldContainer");
  ASSERT_EQ(runtime.server.AddObject(kContainerId, static_cast<IComponentObject*>(old)), QB_OK);
  QbResult result = QB_OK;
  EXPECT_EQ(Create(CLSID_FilterParameterSet, 0x06030030, kContainerId, "Member", QB_STATE_PREOP, nullptr, &result),
            nullptr);
  EXPECT_TRUE(QbFailed(result));
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  // The framework's own message, through the shared logger: outside the
  // core's map, so it goes without the core's class.
  EXPECT_EQ(events[0].id, 9074u);
  EXPECT_EQ(events[0].sourceName, "KYR Controller Manager");
  EXPECT_TRUE(events[1].eventClass == kControllerCoreEventClass);
  EXPECT_EQ(events[1].id, 9028u);
  // The version is tested before the container is asked to register anything, so the fake has seen
  // no call at all.
  EXPECT_TRUE(old->calls.empty());
  runtime.server.RemoveObject(kContainerId);
  EXPECT_EQ(old->Release(), 0u);
}

// Registers one fake extension of each kind under neighbouring ids and remembers their reference
// counts. Tests then express what a set holds as the base count plus 0 or 1.
class ExtensionBinding : public SetLifecycle {
 protected:
  void SetUp() override {
    SetLifecycle::SetUp();
    ASSERT_EQ(runtime.server.AddObject(kExtensionId, &encoder), QB_OK);
    ASSERT_EQ(runtime.server.AddObject(kExtensionId + 1, &feedForward), QB_OK);
    // Read after AddObject, so the server's own references are part of the base and do not count
    // as a binding.
    baseEncoderRefs = encoder.refs.Value();
    baseFeedForwardRefs = feedForward.refs.Value();
  }
  void TearDown() override {
    runtime.server.RemoveObject(kExtensionId);
    runtime.server.RemoveObject(kExtensionId + 1);
    // The fakes are members of the fixture, so their counts can still be read once they reach 0.
    // Any remainder means that a set failed to release its binding.
    EXPECT_EQ(encoder.refs.Value(), 0u);
    EXPECT_EQ(feedForward.refs.Value(), 0u);
    SetLifecycle::TearDown();
  }
  FakeEncoderExtension encoder;
  FakeFeedForwardExtension feedForward;
  uint32_t baseEncoderRefs = 0;
  uint32_t baseFeedForwardRefs = 0;
};

TEST_F(ExtensionBinding, EncoderObjectBindsAtOnceInEveryState) {
  ControllerGroup& group = AddGroup(1, 1, kNs);
  // INIT, through the init-parameter list.
  const uint32_t id = kExtensionId;
  InitListBuilder list;
  list.Add(kPidEncoderObjectId, &id, 4);
  IComponentObject* set = Create(CLSID_EncoderParameterSet, 0, 0, "Encoder", QB_STATE_PREOP, list.Data());
  ASSERT_NE(set, nullptr);
  auto* object = SetOf<EncoderParameterSet>(set);
  EXPECT_EQ(object->BoundObject(), &encoder);
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs + 1);
  ASSERT_TRUE(object->AppendRecordIndex(0));

  // PREOP: 0 releases and clears every record; the id again binds and publishes.
  EncoderParameterRecord r{};
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, 0), QB_OK);
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs);
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, kExtensionId), QB_OK);
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.EncoderObject, &encoder);
  // Writing the stored id again must not add a second reference, which would never be returned.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, kExtensionId), QB_OK);  // same id: bound once
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs + 1);

  // Missing: 9038, the failure, null published.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, 0x06029999), QbResult(0x9811071D));
  const auto events = EventsWithId(9038);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Encoder", "6029999"}));
  EXPECT_EQ(events[0].severity, 3);
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.EncoderObject, nullptr);
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs);

  // SAFEOP->OP binds again (and fails the transition while the id is missing).
  EXPECT_EQ(MoveTo(set, QB_STATE_OP), QbResult(0x9811071D));
  uint32_t state = 0;
  set->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, kExtensionId), QB_OK);
  ASSERT_EQ(MoveTo(set, QB_STATE_OP), QB_OK);
  // The write in SAFEOP had already bound the object, and entering OP binds it again. The count is
  // still just one above the base, so the earlier reference was given up or reused.
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs + 1);
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.EncoderObject, &encoder);
  // OP->SAFEOP releases and publishes null.
  ASSERT_EQ(MoveTo(set, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs);
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.EncoderObject, nullptr);
  // Bound again in SAFEOP, given back at PREOP->INIT.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidEncoderObjectId, kExtensionId), QB_OK);
  Finish(set);
  EXPECT_EQ(encoder.refs.Value(), baseEncoderRefs);
}

TEST_F(ExtensionBinding, EncoderObjectMissingInTheInitListStopsTheTransition) {
  const uint32_t id = 0x06029999;
  InitListBuilder list;
  list.Add(kPidEncoderObjectId, &id, 4);
  QbResult result = QB_OK;
  EXPECT_EQ(Create(CLSID_EncoderParameterSet, 0x06030040, 0, "Encoder", QB_STATE_PREOP, list.Data(), &result),
            nullptr);
  // A direct write of this missing id answers 0x9811071D. Through the list the same failure comes
  // back as 0x9811171D, so a caller that compares codes has to allow for the entry index.
  EXPECT_EQ(result, QbResult(0x9811171D));  // the first entry's failure, its index folded in
  EXPECT_EQ(EventsWithId(9038).size(), 1u);
}

// The counterpart of the encoder's behaviour: below OP the id is merely stored, so even a wrong
// one is accepted there and shows up when OP is entered.
TEST_F(ExtensionBinding, FeedForwardObjectBindsOnlyInOp) {
  ControllerGroup& group = AddGroup(1, 1, kNs);
  IComponentObject* set = Create(CLSID_FeedForwardParameterSet, 0, 0, "FeedForward", QB_STATE_PREOP);
  auto* object = SetOf<FeedForwardParameterSet>(set);
  ASSERT_TRUE(object->AppendRecordIndex(0));
  EXPECT_EQ(WritePara<uint32_t>(set, kPidFeedForwardObjectId, kExtensionId + 1), QB_OK);
  EXPECT_EQ(feedForward.refs.Value(), baseFeedForwardRefs);  // nothing looked up
  EXPECT_EQ(object->BoundObject(), nullptr);
  ASSERT_EQ(MoveTo(set, QB_STATE_OP), QB_OK);
  EXPECT_EQ(object->BoundObject(), &feedForward);
  EXPECT_EQ(feedForward.refs.Value(), baseFeedForwardRefs + 1);
  FeedForwardParameterRecord r{};
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.FeedForwardObject, &feedForward);
  // In OP a missing id answers the failure with 9039 and publishes null.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidFeedForwardObjectId, 0x06029999), QbResult(0x9811071D));
  const auto events = EventsWithId(9039);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"FeedForward", "6029999"}));
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.FeedForwardObject, nullptr);
  EXPECT_EQ(feedForward.refs.Value(), baseFeedForwardRefs);
  ASSERT_EQ(MoveTo(set, QB_STATE_SAFEOP), QB_OK);
  // The missing id fails SAFEOP->OP.
  EXPECT_EQ(MoveTo(set, QB_STATE_OP), QbResult(0x9811071D));
  // In SAFEOP nothing is looked up, so this write succeeds by storing alone; the transition that
  // follows does the binding.
  EXPECT_EQ(WritePara<uint32_t>(set, kPidFeedForwardObjectId, kExtensionId + 1), QB_OK);
  ASSERT_EQ(MoveTo(set, QB_STATE_OP), QB_OK);
  ASSERT_EQ(MoveTo(set, QB_STATE_SAFEOP), QB_OK);
  // Leaving OP returns the reference and publishes null, so the records hold no pointer to an
  // object the set no longer keeps alive.
  EXPECT_EQ(feedForward.refs.Value(), baseFeedForwardRefs);
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.FeedForwardObject, nullptr);
  Finish(set);
}

TEST_F(SetLifecycle, TheSharedLoggerIsTheManagersAndGoesWithTheLastHolder) {
  IComponentObject* a = Create(CLSID_GeneralParameterSet, 0, 0, "A", QB_STATE_PREOP);
  IComponentObject* b = Create(CLSID_VelocityControllerParameterSet, 0, 0, "B", QB_STATE_PREOP);
  EXPECT_EQ(SetOf<MemberParameterSet>(a)->Logger(), SetOf<MemberParameterSet>(b)->Logger());
  EXPECT_NE(SetOf<MemberParameterSet>(a)->Logger(), nullptr);
  EXPECT_EQ(SetOf<MemberParameterSet>(a)->Manager(), manager);
  // The manager hands out a counted pointer, and the temporary one made here is gone at the end of
  // the statement, so the comparison does not prolong the logger's life.
  EXPECT_EQ(manager->GetEventLogger(&runtime.server).Get(), SetOf<MemberParameterSet>(a)->Logger());
  // Both report through it, each with its own name first.
  EXPECT_EQ(WritePara<uint32_t>(a, kPidOperationMode, 3), QbResult(0x706));
  EXPECT_EQ(WritePara<uint32_t>(b, kPidVelocityControlType, 9), QbResult(0x706));
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].arguments[0], "A");
  EXPECT_EQ(events[1].arguments[0], "B");
  EXPECT_EQ(events[0].sourceName, "KYR Controller Manager");
  // Both sets let go of the logger here and the fixture then releases the manager. The block count
  // in TearDown shows whether the logger really went with them.
  Finish(a);
  Finish(b);
}

}  // namespace
}  // namespace settest
