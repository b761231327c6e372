// The parameter-set container: its id parameters and filter id list, the
// registrations of its members, their resolution by id at the manager's
// start, the indices the manager gives, the fill of the groups' records, and
// the references it holds on its members.
#include "SetFixture.h"

namespace settest {
namespace {

// Cycle time of the groups in nanoseconds; the records carry it in seconds, 250000 ns = 0.00025 s.
constexpr uint64_t kNs = 250000;

// Ids of a configured world: containers 0x0701xxxx, members 0x0702xxxx.
constexpr uint32_t kGeneral = 0x07020001, kEncoder = 0x07020002, kPosition = 0x07020003, kVelocity = 0x07020004,
                   kFeedForward = 0x07020005, kFilterA = 0x07020006, kFilterB = 0x07020007, kVelocity2 = 0x07020008;

// Fixture that owns what a test creates: objects passed through Keep are finished in TearDown, and
// groups made by AddGroup are held until then. The block count is compared last, after the
// objects, the groups and the base fixture have let go of theirs.
class ContainerTest : public SetTest {
 protected:
  void TearDown() override {
    // Reverse order of creation: containers made after their members go first and drop their
    // references before the members are finished.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) Finish(*it);
    // These are the test's own shared references to the groups; they must be gone before the block
    // count is compared.
    groups.clear();
    SetTest::TearDown();
    EXPECT_EQ(LiveBlocks(), blocksAtStart);
  }
  // Hands the creation reference to the fixture. A failed creation is reported but not stored, so
  // TearDown never meets a null pointer.
  IComponentObject* Keep(IComponentObject* object) {
    EXPECT_NE(object, nullptr);
    if (object) objects.push_back(object);
    return object;
  }
  // The members by id, in PREOP without parent.
  void MakeMembers() {
    // The order is part of the contract: tests that call this first reach the members by position,
    // objects[3] being Velocity, objects[6] FilterA and objects[7] FilterB.
    Keep(Create(CLSID_GeneralParameterSet, kGeneral, 0, "General", QB_STATE_PREOP));
    Keep(Create(CLSID_EncoderParameterSet, kEncoder, 0, "Encoder", QB_STATE_PREOP));
    Keep(Create(CLSID_PositionControllerParameterSet, kPosition, 0, "Position", QB_STATE_PREOP));
    Keep(Create(CLSID_VelocityControllerParameterSet, kVelocity, 0, "Velocity", QB_STATE_PREOP));
    Keep(Create(CLSID_VelocityControllerParameterSet, kVelocity2, 0, "Velocity2", QB_STATE_PREOP));
    Keep(Create(CLSID_FeedForwardParameterSet, kFeedForward, 0, "FeedForward", QB_STATE_PREOP));
    Keep(Create(CLSID_FilterParameterSet, kFilterA, 0, "FilterA", QB_STATE_PREOP));
    Keep(Create(CLSID_FilterParameterSet, kFilterB, 0, "FilterB", QB_STATE_PREOP));
  }
  // A container naming members by id.
  IComponentObject* MakeContainer(uint32_t id, uint32_t velocity, std::vector<uint32_t> filters,
                                  uint32_t encoder = kEncoder) {
    // The ids travel in the init list, so the container has them once Create returns. No member is
    // looked up yet; that is left to ResolveMemberSets. The builder has to outlive the Create
    // call, which reads its data.
    InitListBuilder list;
    list.AddU32(kPidGeneralSetId, kGeneral).AddU32(kPidPositionSetId, kPosition).AddU32(kPidVelocitySetId, velocity);
    list.AddU32(kPidFeedForwardSetId, kFeedForward);
    // An encoder id of 0 leaves the entry out altogether, which is how a test gets a container
    // without an encoder id. An empty filter list is left out in the same way.
    if (encoder) list.AddU32(kPidEncoderSetId, encoder);
    // The length is in bytes, four for each id.
    if (!filters.empty()) list.Add(kPidFilterSetIds, filters.data(), static_cast<uint32_t>(filters.size() * 4));
    return Keep(Create(CLSID_ParameterSet, id, 0, "Container", QB_STATE_PREOP, list.Data()));
  }
  ParameterSet* ContainerOf(IComponentObject* object) { return SetOf<ParameterSet>(object); }
  ControllerManager* Manager() {
    // The returned pointer is not owned by the caller. Some living object must already hold the
    // manager, otherwise this Release would destroy it and the pointer would dangle.
    ControllerManager* manager = ControllerManager::GetInstance(false);
    manager->Release();  // the containers keep it
    return manager;
  }
  // Builds a group with records for s parameter set indices and nF filters each, and registers it
  // with the manager so that ApplyToGroups reaches it. The reference returned stays valid until
  // TearDown, because the fixture keeps a shared pointer to the group.
  ControllerGroup& AddGroup(uint32_t s, uint8_t nF) {
    SharedPtr<ControllerGroup> group = MakeShared<ControllerGroup>();
    EXPECT_EQ(group->ConfigureRecords(s, nF), QB_OK);
    group->SetCycleTimeNs(kNs);
    EXPECT_TRUE(Manager()->AppendGroup(group));
    groups.push_back(group);
    return *group;
  }

  std::vector<IComponentObject*> objects;
  std::vector<SharedPtr<ControllerGroup>> groups;
};

TEST_F(ContainerTest, IdParametersKeepTheirFirstNonzeroId) {
  IComponentObject* c = Keep(Create(CLSID_ParameterSet, 0x07010001, 0, "Container", QB_STATE_PREOP));
  uint32_t id = 0;
  // Writing 0 succeeds but does not count as an assignment, so the next nonzero id is still taken.
  EXPECT_EQ(WritePara<uint32_t>(c, kPidGeneralSetId, 0), QB_OK);
  ASSERT_EQ(ReadPara(c, kPidGeneralSetId, id), QB_OK);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(WritePara<uint32_t>(c, kPidGeneralSetId, 0x11), QB_OK);
  // Once 0x11 is stored, both another id and 0 are answered with QB_OK and ignored. A caller
  // cannot tell from the result that the write had no effect.
  EXPECT_EQ(WritePara<uint32_t>(c, kPidGeneralSetId, 0x22), QB_OK);
  EXPECT_EQ(WritePara<uint32_t>(c, kPidGeneralSetId, 0), QB_OK);
  ASSERT_EQ(ReadPara(c, kPidGeneralSetId, id), QB_OK);
  EXPECT_EQ(id, 0x11u);
  // Two bytes for a four-byte id: the size must fit exactly.
  EXPECT_EQ(WritePara<uint16_t>(c, kPidEncoderSetId, 5), QbResult(0x98110705));
  EXPECT_EQ(WritePara<uint32_t>(c, 0x3081234, 5), QbResult(0x98110703));
  EXPECT_EQ(WritePara<uint32_t>(c, 0x308C001, 5), QbResult(1));
  // Preset to 9, so that the 0 read below must have been written by the call.
  uint16_t count = 9;
  uint32_t size = 2;
  void* data = &count;
  ASSERT_EQ(c->GetObjPara(kPidFilterSetCount, size, data, 0), QB_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 2u);
  // In OP the ids are locked. Each refused write also raises event 5046, naming the container and
  // the kind of member the id was for.
  ASSERT_EQ(MoveTo(c, QB_STATE_OP), QB_OK);
  EXPECT_EQ(WritePara<uint32_t>(c, kPidPositionSetId, 0x33), QbResult(0x98110712));
  const std::vector<uint32_t> ids{1, 2};
  EXPECT_EQ(c->SetObjPara(kPidFilterSetIds, 8, ids.data(), 0), QbResult(0x98110712));
  const auto events = EventsWithId(5046);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Container", "PositionControllerParameterSet"}));
  EXPECT_EQ(events[1].arguments, (std::vector<std::string>{"Container", "FilterParameterSets"}));
}

TEST_F(ContainerTest, FilterIdListLengthIsFixedByTheFirstAssignment) {
  IComponentObject* c = Keep(Create(CLSID_ParameterSet, 0x07010001, 0, "Container", QB_STATE_PREOP));
  uint32_t buffer[4] = {};
  uint32_t size = sizeof buffer;
  void* data = buffer;
  // A list that was never assigned has nothing to read and answers 0x98110706, not an empty
  // result.
  EXPECT_EQ(c->GetObjPara(kPidFilterSetIds, size, data, 0), QbResult(0x98110706));
  const uint32_t three[3] = {7, 8, 9};
  const uint32_t two[2] = {5, 6};
  // 6 bytes are not a whole number of four-byte ids.
  EXPECT_EQ(c->SetObjPara(kPidFilterSetIds, 6, three, 0), QbResult(0x98110705));
  EXPECT_EQ(c->SetObjPara(kPidFilterSetIds, 12, three, 0), QB_OK);
  // The first assignment fixed the length at 12 bytes, so a list of 8 is refused even though it
  // would fit.
  EXPECT_EQ(c->SetObjPara(kPidFilterSetIds, 8, two, 0), QbResult(0x98110705));
  // A buffer that is too small is refused, but the size comes back as the 12 bytes needed, so a
  // caller can try again with the right buffer.
  size = 8;
  EXPECT_EQ(c->GetObjPara(kPidFilterSetIds, size, data, 0), QbResult(0x98110705));
  EXPECT_EQ(size, 12u);
  size = sizeof buffer;
  ASSERT_EQ(c->GetObjPara(kPidFilterSetIds, size, data, 0), QB_OK);
  EXPECT_EQ(size, 12u);
  // The first and last entries are still 7 and 9: the refused list of two did not overwrite any
  // part of the stored one.
  EXPECT_EQ(buffer[0], 7u);
  EXPECT_EQ(buffer[2], 9u);
}

TEST_F(ContainerTest, MembersRegisterFromTheirSideAndASecondOfAKindIsRefused) {
  IComponentObject* c = Keep(Create(CLSID_ParameterSet, 0x07010001, 0, "Container", QB_STATE_PREOP));
  // A configured id that belongs to no object, so the registration below has something to replace.
  ASSERT_EQ(WritePara<uint32_t>(c, kPidGeneralSetId, 0x99), QB_OK);
  // The third argument of Create names the parent. With the container's id there, the member
  // registers itself during creation and no lookup by id is needed.
  IComponentObject* g = Keep(Create(CLSID_GeneralParameterSet, kGeneral, 0x07010001, "General", QB_STATE_PREOP));
  ASSERT_NE(g, nullptr);
  uint32_t id = 0;
  ASSERT_EQ(ReadPara(c, kPidGeneralSetId, id), QB_OK);
  EXPECT_EQ(id, kGeneral);  // the registration overwrites the configured id
  EXPECT_EQ(ContainerOf(c)->General(), SetOf<GeneralParameterSet>(g));
  QbResult result = QB_OK;
  // The refusal makes the whole creation fail: no object is returned, the reason comes back in
  // result, and event 9028 is raised once. The first general set stays the container's member.
  EXPECT_EQ(Create(CLSID_GeneralParameterSet, kGeneral + 0x100, 0x07010001, "General2", QB_STATE_PREOP, nullptr,
                   &result),
            nullptr);
  EXPECT_EQ(result, QbResult(0x9811070F));
  EXPECT_EQ(EventsWithId(9028).size(), 1u);
  EXPECT_EQ(ContainerOf(c)->General(), SetOf<GeneralParameterSet>(g));
  // Two filters from their side: the first registration fixes the id list
  // at one entry, the second's rewrite is refused (and not reported).
  Keep(Create(CLSID_FilterParameterSet, kFilterA, 0x07010001, "FilterA", QB_STATE_PREOP));
  Keep(Create(CLSID_FilterParameterSet, kFilterB, 0x07010001, "FilterB", QB_STATE_PREOP));
  uint32_t ids[2] = {};
  uint32_t size = sizeof ids;
  void* data = ids;
  ASSERT_EQ(c->GetObjPara(kPidFilterSetIds, size, data, 0), QB_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ids[0], kFilterA);
  uint16_t count = 0;
  ASSERT_EQ(ReadPara(c, kPidFilterSetCount, count), QB_OK);
  // The count follows the registered members and not the id list, so it is 2 while the list still
  // holds one id.
  EXPECT_EQ(count, 2u);
}

TEST_F(ContainerTest, ResolvesItsMembersById) {
  MakeMembers();
  // The 0 between the two filter ids is skipped: two filters are found and no event is raised.
  IComponentObject* c = MakeContainer(0x07010001, kVelocity, {kFilterA, 0, kFilterB});
  ASSERT_EQ(ContainerOf(c)->ResolveMemberSets(), QB_OK);
  EXPECT_NE(ContainerOf(c)->General(), nullptr);
  EXPECT_NE(ContainerOf(c)->FeedForward(), nullptr);
  uint16_t count = 0;
  ASSERT_EQ(ReadPara(c, kPidFilterSetCount, count), QB_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(ContainerTest, AKindWithoutMemberReports9046) {
  // Each row breaks one kind of member: an id left out, an id that belongs to no object, or an
  // empty filter list. All of them end in the same error and a single event 9046 that names the
  // kind.
  MakeMembers();
  struct Case {
    uint32_t encoder, velocity;
    std::vector<uint32_t> filters;
    const char* text;
  } cases[] = {
      {0, kVelocity, {kFilterA}, "Encoder Parameter Set"},
      {kEncoder, 0x07029999, {kFilterA}, "Velocity Controller Parameter Set"},
      {kEncoder, kVelocity, {0x07029999}, "Filter Parameter Set"},
      {kEncoder, kVelocity, {}, "Filter Parameter Set"},
  };
  // The containers of earlier rows stay alive until TearDown, so every row needs an id of its own.
  uint32_t id = 0x07010010;
  for (const Case& c : cases) {
    ClearEvents();
    IComponentObject* container = MakeContainer(id++, c.velocity, c.filters, c.encoder);
    EXPECT_EQ(ContainerOf(container)->ResolveMemberSets(), QbResult(0x80004003)) << c.text;
    const auto events = EventsWithId(9046);
    ASSERT_EQ(events.size(), 1u) << c.text;
    EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"Container", c.text}));
    EXPECT_EQ(events[0].severity, 3);
  }
}

// Three containers; filter counts 2, 1 and 2: nF = 2, each container's k-th
// filter at 2 x index + k; a container with one filter leaves its second
// record pass-through.
TEST_F(ContainerTest, IndicesAndFilterRecordIndices) {
  MakeMembers();
  IComponentObject* c0 = MakeContainer(0x07010001, kVelocity, {kFilterA, kFilterB});
  IComponentObject* c1 = MakeContainer(0x07010002, kVelocity, {kFilterB});
  IComponentObject* c2 = MakeContainer(0x07010003, kVelocity2, {kFilterB, kFilterA});
  ControllerManager* manager = Manager();
  ASSERT_EQ(manager->AssignParameterSetIndices(), QB_OK);
  // Three containers take the indices 0 to 2; one more index, 3, is added for tests and belongs to
  // no container.
  EXPECT_EQ(manager->ParameterSetIndexCount(), 4u);
  EXPECT_EQ(manager->FilterCount(), 2u);
  const auto events = EventsWithId(17);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"3"}));
  EXPECT_EQ(events[0].severity, 1);
  EXPECT_EQ(ContainerOf(c0)->ParameterSetIndex(), 0u);
  EXPECT_EQ(ContainerOf(c1)->ParameterSetIndex(), 1u);
  EXPECT_EQ(ContainerOf(c2)->ParameterSetIndex(), 2u);
  // First filter record = nF x index: 2 x 1 = 2 for container 1 and 2 x 2 = 4 for container 2.
  EXPECT_EQ(ContainerOf(c1)->FirstFilterRecordIndex(), 2u);
  EXPECT_EQ(ContainerOf(c2)->FirstFilterRecordIndex(), 4u);
  auto indices = [](MemberParameterSet* set) {
    std::vector<uint16_t> list(set->RecordIndices().begin(), set->RecordIndices().end());
    return list;
  };
  // A set collects the index of every container that names it. kVelocity is shared by containers 0
  // and 1, kVelocity2 is used by container 2 alone, and the general set by all three.
  EXPECT_EQ(indices(ContainerOf(c0)->Velocity()), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(indices(ContainerOf(c2)->Velocity()), (std::vector<uint16_t>{2}));
  EXPECT_EQ(indices(ContainerOf(c0)->General()), (std::vector<uint16_t>{0, 1, 2}));
  // FilterA is filter 0 of container 0 (2 x 0 + 0 = 0) and filter 1 of container 2 (2 x 2 + 1 =
  // 5). FilterB is filter 1 of container 0 (1) and filter 0 of containers 1 and 2 (2 and 4).
  EXPECT_EQ(indices(ContainerOf(c0)->Filters()[0]), (std::vector<uint16_t>{0, 5}));     // FilterA
  EXPECT_EQ(indices(ContainerOf(c0)->Filters()[1]), (std::vector<uint16_t>{1, 2, 4}));  // FilterB

  // A second start finds the lists as the first left them and gives the same.
  ASSERT_EQ(manager->AssignParameterSetIndices(), QB_OK);
  EXPECT_EQ(indices(ContainerOf(c0)->Filters()[1]), (std::vector<uint16_t>{1, 2, 4}));

  // The fill: container 1's filter 0 at record 2, record 3 left as it was.
  ControllerGroup& group = AddGroup(manager->ParameterSetIndexCount(), manager->FilterCount());
  ASSERT_EQ(WritePara(objects[6], kPidLowPassFrequency, 100.0), QB_OK);   // FilterA
  ASSERT_EQ(WritePara<uint32_t>(objects[7], kPidFilterType, 1), QB_OK);   // FilterB: type 1 ...
  ASSERT_EQ(WritePara(objects[7], kPidLowPassFrequency, 200.0), QB_OK);   // ... at 200 Hz
  // Each container writes the records at its own indices, so all three have to run to fill indices
  // 0 to 2.
  for (IComponentObject* c : {c0, c1, c2}) ContainerOf(c)->ApplyToGroups();
  FilterParameterRecord f{};
  ASSERT_TRUE(group.LoadRecord(2, f));
  EXPECT_EQ(f.Coefficients.FilterType, 1u);
  EXPECT_EQ(f.CycleTime, 0.00025);
  ASSERT_TRUE(group.LoadRecord(3, f));
  EXPECT_EQ(f.Coefficients.B0, 1.0);
  EXPECT_EQ(f.CycleTime, 0.0);  // never filled: pass-through
  VelocityParameterRecord v{};
  ASSERT_TRUE(group.LoadRecord(2, v));
  // The default Kp of 120.9 divided by 1000.
  EXPECT_DOUBLE_EQ(v.Kp, 0.1209);
  ASSERT_TRUE(group.LoadRecord(3, v));  // the test index
  EXPECT_EQ(v.Kp, 0.0);
}

TEST_F(ContainerTest, NoContainer) {
  // Without a container something else must keep the manager alive after Manager() has released
  // its reference; this set does.
  Keep(Create(CLSID_GeneralParameterSet, kGeneral, 0, "General", QB_STATE_PREOP));  // holds the manager
  ControllerManager* manager = Manager();
  ASSERT_EQ(manager->AssignParameterSetIndices(), QB_OK);
  EXPECT_EQ(manager->ParameterSetIndexCount(), 1u);
  EXPECT_EQ(manager->FilterCount(), 1u);
  const auto events = EventsWithId(17);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arguments, (std::vector<std::string>{"0"}));
}

TEST_F(ContainerTest, TwoContainersNamingOneVelocitySetBothRecomputeInOp) {
  MakeMembers();
  IComponentObject* c0 = MakeContainer(0x07010001, kVelocity, {kFilterA});
  IComponentObject* c1 = MakeContainer(0x07010002, kVelocity, {kFilterA});
  ControllerManager* manager = Manager();
  ASSERT_EQ(manager->AssignParameterSetIndices(), QB_OK);
  ControllerGroup& a = AddGroup(manager->ParameterSetIndexCount(), manager->FilterCount());
  ControllerGroup& b = AddGroup(manager->ParameterSetIndexCount(), manager->FilterCount());
  // Fills the records once with the default gain, so the 0.3 expected below can only come from the
  // later write.
  ContainerOf(c0)->ApplyToGroups();
  ContainerOf(c1)->ApplyToGroups();
  IComponentObject* velocity = objects[3];
  // Only the velocity set is moved to OP, and ApplyToGroups is not called again. The write itself
  // must reach the records of every container that names the set, at indices 0 and 1, in both
  // groups: 300 / 1000 = 0.3.
  ASSERT_EQ(MoveTo(velocity, QB_STATE_OP), QB_OK);
  ASSERT_EQ(WritePara(velocity, kPidVelocityKp, 300.0), QB_OK);
  for (ControllerGroup* group : {&a, &b}) {
    for (uint32_t index : {0u, 1u}) {
      VelocityParameterRecord v{};
      ASSERT_TRUE(group->LoadRecord(index, v));
      EXPECT_DOUBLE_EQ(v.Kp, 0.3) << index;
    }
  }
}

TEST_F(ContainerTest, AMemberReleasedWhileItsContainerHoldsItStaysValid) {
  IComponentObject* c = Keep(Create(CLSID_ParameterSet, 0x07010001, 0, "Container", QB_STATE_PREOP));
  // Not passed to Keep, because the test finishes this object itself and TearDown would do so a
  // second time.
  IComponentObject* g = Create(CLSID_GeneralParameterSet, kGeneral, 0x07010001, "General", QB_STATE_PREOP);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(RefsOf(g), 3u);  // the test's, the server's, the container's
  Finish(g);                 // the runtime lets it go
  ControllerManager* manager = Manager();
  // No indices were assigned, so the container still has index 0 and a group with a single index
  // is enough.
  ControllerGroup& group = AddGroup(1, 1);
  (void)manager;
  ContainerOf(c)->ApplyToGroups();  // reads the member: alive
  GeneralParameterRecord r{};
  ASSERT_TRUE(group.LoadRecord(0, r));
  EXPECT_EQ(r.OperationMode, 8u);
  // The default ramp of 10000 per second over one cycle: 10000 x 0.00025 s = 2.5.
  EXPECT_DOUBLE_EQ(r.EmergencyRampPerCycle, 2.5);
  // PREOP->INIT of the container forgets (and releases) it.
}

}  // namespace
}  // namespace settest
