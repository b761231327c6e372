// The track as a runtime object under a processing unit: its part list,
// its parameters and pointers, the build of its topology from real parts
// (once per start, with 9046 for a part it cannot place), the placements,
// and a second start after PREOP->INIT.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "track/part/TrackModelWorld.h"

namespace trackmodeltest {
namespace {

constexpr uint32_t kTrackId = 0x05030001;
constexpr uint32_t kPartA = 0x05000001;
constexpr uint32_t kPartB = 0x05000002;

// Test bodies reach the objects through the members partA, partB and track, which the helpers
// fill. A test that needs parts calls MakeParts before MakeTrack, and configures the track with
// the parts' object ids, not with pointers.
class TrackObject : public TrackModelWorld {
 protected:
  // Two parts: A of 1000 (four modules of 250), B of 500 (extensions 10
  // and 40, modules of 200 and 250 with a gap of 0).
  void MakeParts() {
    // The ASSERT macros need a function returning void, so the parts are handed on in members and
    // not as a result.
    partA = CreatePart(kPartA, "PartA");
    ASSERT_NE(partA, nullptr);
    // The last argument is the position index. It starts at 0 again for B, so it orders the
    // modules within one part and not along the track.
    for (uint32_t i = 0; i < 4; ++i) AddModule(partA, 250.0, 0.0, i);
    InitListBuilder list;
    const float start = 10.0f, end = 40.0f;
    list.Add(Core::kPidPartStartExtension, &start, 4).Add(Core::kPidPartEndExtension, &end, 4);
    partB = CreatePart(kPartB, "PartB", list.Data());
    ASSERT_NE(partB, nullptr);
    AddModule(partB, 200.0, 0.0, 0);
    AddModule(partB, 250.0, 0.0, 1);
  }

  // With no configs the parameter is left out of the init list altogether, so the track starts
  // with an unset part list rather than one written with zero entries. The pointer is stored in
  // the member as well as returned, and a null from Create stays null through the cast.
  Core::KyrTrack* MakeTrack(const std::vector<PartConfig>& configs, uint32_t state = QB_STATE_PREOP,
                            QbResult* result = nullptr) {
    InitListBuilder list;
    // One entry takes 8 bytes, so two parts are written as 16 bytes and three as 24.
    if (!configs.empty()) list.Add(Core::kPidTrackPartConfigs, configs.data(), static_cast<uint32_t>(configs.size() * 8));
    IComponentObject* object = Create(Core::CLSID_KyrTrack, kTrackId, "Track1", state, list.Data(), result);
    track = static_cast<Core::KyrTrack*>(object);
    return track;
  }

  // Counts the reported messages with this id, so a test can tell a message reported once from one
  // repeated by a later call.
  uint32_t Count(uint32_t id) const {
    uint32_t n = 0;
    for (const Reported& r : Messages()) n += r.id == id;
    return n;
  }

  // Null until a helper or the test sets them; nothing in this class releases them.
  Core::Part* partA = nullptr;
  Core::Part* partB = nullptr;
  Core::KyrTrack* track = nullptr;
};

// Pins the number itself, since the other tests compare with the constant and would not notice a
// changed value.
TEST(TrackStatus, NotBuiltIs515) { EXPECT_EQ(Core::kTopologyNotBuilt, 515); }

TEST_F(TrackObject, RegistersWithTheUnitWhichFilesItsTopology) {
  ASSERT_NE(MakeTrack({}), nullptr);
  TrackTopologyInterface* topology = unit->Registry().FindTrackById(kTrackId);
  EXPECT_EQ(topology, &track->Topology());
  EXPECT_STREQ(track->Topology().Name(), "Track1");
  EXPECT_EQ(track->MessageLogger(), unit->GetLogger());
  EXPECT_NE(track->MessageLogger(), nullptr);
  // Going back to INIT takes the topology out of the unit's registry, so a lookup by id then finds
  // nothing although the track object still exists.
  ASSERT_EQ(MoveTo(track, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(unit->Registry().FindTrackById(kTrackId), nullptr);
}

TEST_F(TrackObject, PartConfigsAreWrittenInInitWithTheCountOfTheFirstWrite) {
  ASSERT_NE(MakeTrack({}, QB_STATE_INIT), nullptr);
  const PartConfig three[3] = {{kPartA, 1}, {kPartB, 0}, {0x05000003, 1}};
  // 12 bytes are one and a half entries. The refused write must leave the list unset, which the
  // read after it shows by answering that there is no value yet.
  EXPECT_EQ(track->SetObjPara(Core::kPidTrackPartConfigs, 12, three, 0), QB_DEV_SIZE);
  EXPECT_EQ(Read(track, Core::kPidTrackPartConfigs, 24).result, QB_DEV_INVALIDVALUE);
  ASSERT_EQ(track->SetObjPara(Core::kPidTrackPartConfigs, 24, three, 0), QB_OK);
  EXPECT_EQ(track->Topology().PartConfigs().Size(), 3u);
  // 16 bytes would be two whole entries, but the first accepted write fixed the count at three.
  EXPECT_EQ(track->SetObjPara(Core::kPidTrackPartConfigs, 16, three, 0), QB_DEV_SIZE);
  // A read with too little room fails and still reports the 24 bytes needed, so a caller can ask
  // for the size first.
  const ReadResult small = Read(track, Core::kPidTrackPartConfigs, 4);
  EXPECT_EQ(small.result, QB_DEV_SIZE);
  EXPECT_EQ(small.size, 24u);
  // More room than needed is accepted for this parameter, and the size returned is that of the
  // data, not of the buffer.
  const ReadResult whole = Read(track, Core::kPidTrackPartConfigs, 32);
  EXPECT_EQ(whole.result, QB_OK);
  EXPECT_EQ(whole.size, 24u);
  EXPECT_EQ(std::memcmp(whole.bytes.data(), three, 24), 0);
  ASSERT_EQ(MoveTo(track, QB_STATE_PREOP), QB_OK);
  // The size is the one accepted before, so it is the state PREOP that refuses this write.
  EXPECT_EQ(track->SetObjPara(Core::kPidTrackPartConfigs, 24, three, 0), QB_DEV_INVALIDSTATE);
}

TEST_F(TrackObject, TwoConfiguredPartsAreReadWithTheirSize) {
  ASSERT_NE(MakeTrack({{kPartA, 1}, {kPartB, 1}}), nullptr);
  const ReadResult small = Read(track, Core::kPidTrackPartConfigs, 4);
  EXPECT_EQ(small.result, QB_DEV_SIZE);
  EXPECT_EQ(small.size, 16u);
}

// One read with a buffer of the given capacity. The size is checked on refused reads too, where it
// is the size the parameter would need.
struct ReadCase {
  const char* what;
  uint32_t pid;
  uint32_t capacity;
  QbResult result;
  uint32_t size;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class TrackParameterRead : public TrackObject, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TrackParameterRead, SizeRules) {
  const ReadCase& c = GetParam();
  // The track stays in PREOP and has no parts, so the rows cover the size and state rules and not
  // the values read.
  ASSERT_NE(MakeTrack({}), nullptr);
  const ReadResult read = Read(track, c.pid, c.capacity);
  EXPECT_EQ(read.result, c.result);
  EXPECT_EQ(read.size, c.size);
}

// Two rules stand side by side: the task object id takes any buffer of at least 4 bytes, so 8 is
// accepted, while the polarity wants exactly 4 and refuses the same 8. For the placements the
// state is what refuses the read.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackParameterRead,
    ::testing::Values(ReadCase{"TaskObjectIdAtLeast4", 0x03002060, 8, QB_OK, 4},
                      ReadCase{"TaskObjectIdTooSmall", 0x03002060, 2, QB_DEV_SIZE, 4},
                      ReadCase{"PolarityExactly4", 0x03080201, 8, QB_DEV_SIZE, 4},
                      ReadCase{"Polarity", 0x03080201, 4, QB_OK, 4},
                      ReadCase{"OffsetExactly8", 0x03080202, 4, QB_DEV_SIZE, 8},
                      ReadCase{"PartCount", 0x03080203, 4, QB_OK, 4},
                      ReadCase{"PlacementsOutsideOp", 0x03080205, 24, QB_DEV_INVALIDSTATE, 24},
                      ReadCase{"LengthExactly8", 0x03080206, 16, QB_DEV_SIZE, 8},
                      ReadCase{"ModuleCountExactly4", 0x03080207, 2, QB_DEV_SIZE, 4},
                      ReadCase{"IsClosedExactly1", 0x0308021D, 4, QB_DEV_SIZE, 1},
                      ReadCase{"DetectionExactly1", 0x03080226, 1, QB_OK, 1},
                      ReadCase{"VersionText", 0x03080287, 48, QB_OK, 48},
                      ReadCase{"Version", 0x03080510, 16, QB_OK, 16},
                      ReadCase{"DataArea", 0x81000000, 4, QB_DEV_NODATAAREA, 4},
                      ReadCase{"Unknown", 0x03080999, 4, QB_DEV_UNKNOWNPARA, 4}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(TrackObject, StoredValuesAreWrittenWithTheirExactSize) {
  ASSERT_NE(MakeTrack({}), nullptr);
  EXPECT_EQ(Write(track, Core::kPidTrackPolarity, uint32_t{3}), QB_OK);
  EXPECT_EQ(track->Topology().GetPolarity(), 3u);
  // The value is the same as in the accepted write; just the narrower type makes the size wrong.
  // The float offset below fails in the same way.
  EXPECT_EQ(Write(track, Core::kPidTrackPolarity, uint16_t{3}), QB_DEV_SIZE);
  EXPECT_EQ(Write(track, Core::kPidTrackOffset, 12.5), QB_OK);
  EXPECT_DOUBLE_EQ(track->Topology().GetOffset(), 12.5);
  EXPECT_EQ(Write(track, Core::kPidTrackOffset, 12.5f), QB_DEV_SIZE);
  EXPECT_EQ(Write(track, Core::kPidTrackTaskObjectId, uint32_t{0x02010011}), QB_OK);
  EXPECT_EQ(ReadValue<uint32_t>(track, Core::kPidTrackTaskObjectId), 0x02010011u);
  EXPECT_EQ(Write(track, Core::kPidTrackIsClosed, uint8_t{1}), QB_OK);
  EXPECT_TRUE(track->Topology().IsClosed());
  EXPECT_EQ(Write(track, Core::kPidTrackIsIncludedInDetection, uint16_t{1}), QB_DEV_SIZE);
  // The length results from the build, so it can be read but a write is answered as an unknown
  // parameter. The id in the next write gets the milder ignored result instead.
  EXPECT_EQ(Write(track, Core::kPidTrackLength, 1.0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write(track, 0x03089234, uint32_t{0}), QB_S_IGNORED);
  const uint8_t one = 1;
  // The last argument is the selector. Size and value would be accepted, so the nonzero selector
  // alone causes the refusal, for the read as for the write.
  EXPECT_EQ(track->SetObjPara(Core::kPidTrackIsClosed, 1, &one, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(Read(track, Core::kPidTrackIsClosed, 1, 2).result, QB_DEV_SELECTOR);
}

TEST_F(TrackObject, BuildPlacesThePartsOneAfterTheOther) {
  MakeParts();
  ASSERT_NE(MakeTrack({{kPartA, 1}, {kPartB, 2}}), nullptr);
  EXPECT_EQ(track->BuildStatus(), Core::kTopologyNotBuilt);
  // The step to SAFEOP runs the build; until then the status is the not-built value.
  ASSERT_EQ(MoveTo(track, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(track->BuildStatus(), QB_OK);
  const TrackTopology& topology = track->Topology();
  EXPECT_EQ(ReadValue<uint32_t>(track, Core::kPidTrackPartCount), 2u);
  EXPECT_EQ(ReadValue<uint32_t>(track, Core::kPidTrackModuleCount), 6u);
  // A gives 4 x 250 = 1000 and B gives 10 + 200 + 250 + 40 = 500, so the extensions count towards
  // the track's length.
  EXPECT_DOUBLE_EQ(ReadValue<double>(track, Core::kPidTrackLength), 1500.0);
  EXPECT_EQ(topology.PartAt(1), partB);
  // Segment 4 is B's first module, after A's segments 0 to 3. B starts at 1000 and its start
  // extension of 10 moves the module to 1010.
  EXPECT_DOUBLE_EQ(topology.SegmentAt(4)->moduleTrackStart, 1010.0);
  // The unit's second call gets the stored status.
  EXPECT_EQ(track->BuildTopology(), QB_OK);
  // A build that ran again would have added the modules a second time.
  EXPECT_EQ(topology.ModuleCount(), 6u);

  // 48 bytes hold both placements of 24 bytes, so here it is SAFEOP that refuses the read. The
  // same parameter is readable once the track is in OP.
  EXPECT_EQ(Read(track, Core::kPidTrackPlacements, 48).result, QB_DEV_INVALIDSTATE);
  ASSERT_EQ(MoveTo(track, QB_STATE_OP), QB_OK);
  // Room for one placement of two: the read is refused as a whole and names the full size.
  const ReadResult small = Read(track, Core::kPidTrackPlacements, 24);
  EXPECT_EQ(small.result, QB_DEV_SIZE);
  EXPECT_EQ(small.size, 48u);
  const ReadResult read = Read(track, Core::kPidTrackPlacements, 64);
  ASSERT_EQ(read.result, QB_OK);
  ASSERT_EQ(read.size, 48u);
  Core::PartPlacement placements[2];
  std::memcpy(placements, read.bytes.data(), sizeof placements);
  EXPECT_EQ(placements[0].ObjectId, kPartA);
  EXPECT_EQ(placements[0].Polarity, 1u);
  EXPECT_DOUBLE_EQ(placements[0].StartOnTrack, 0.0);
  EXPECT_DOUBLE_EQ(placements[0].PartLength, 1000.0);
  EXPECT_EQ(placements[1].ObjectId, kPartB);
  EXPECT_EQ(placements[1].Polarity, 2u);
  // B's placement begins where A ends, at 1000. Its start extension lies inside the part, which is
  // why this is not the 1010 of its first module.
  EXPECT_DOUBLE_EQ(placements[1].StartOnTrack, 1000.0);
  EXPECT_DOUBLE_EQ(placements[1].PartLength, 500.0);
  EXPECT_EQ(Count(9046), 0u);
}

struct FailingBuild {
  const char* what;
  uint32_t secondId;  // the second configured part
  QbResult status;
};

void PrintTo(const FailingBuild& c, std::ostream* os) { *os << c.what; }

class BuildFailure : public TrackObject, public ::testing::WithParamInterface<FailingBuild> {};

// The first part that cannot be placed ends the build with 9046 once; the
// parts before it stay placed and every later call answers the same code.
TEST_P(BuildFailure, KeepsTheStatusAndReportsOnce) {
  const FailingBuild& c = GetParam();
  MakeParts();
  // B is a good part placed behind the failing one. If the build skipped a bad entry and went on,
  // B would show up in the counts checked at the end.
  ASSERT_NE(MakeTrack({{kPartA, 1}, {c.secondId, 1}, {kPartB, 1}}), nullptr);
  // The transition itself returns the build's status, so a track that cannot be built does not
  // report success for the step to SAFEOP.
  EXPECT_EQ(MoveTo(track, QB_STATE_SAFEOP), c.status);
  EXPECT_EQ(track->BuildTopology(), c.status);
  EXPECT_EQ(track->BuildStatus(), c.status);
  // The build has been asked for twice by now, by the transition and directly, and the message
  // must still be there once.
  ASSERT_EQ(Count(9046), 1u);
  for (const Reported& r : Messages()) {
    if (r.id != 9046) continue;
    ASSERT_EQ(r.arguments.size(), 1u);
    // The message names the part by its id as text. Base 0 lets stoul read it as hexadecimal with
    // a 0x prefix or as decimal.
    EXPECT_EQ(std::stoul(r.arguments[0], nullptr, 0), c.secondId);
  }
  // A alone is left: one part, its four modules and one placement.
  EXPECT_EQ(track->Topology().PartCount(), 1u);
  EXPECT_EQ(track->Topology().ModuleCount(), 4u);
  EXPECT_EQ(track->Placements().Size(), 1u);
}

// The second case uses an object that does exist, so the lookup succeeds and the missing part
// interface is the error. In the third, A is placed first and its second entry is refused.
INSTANTIATE_TEST_SUITE_P(Cases, BuildFailure,
                         ::testing::Values(FailingBuild{"NoSuchObject", 0x05009999, QB_DEV_INVALIDOID},
                                           FailingBuild{"TheUnitIsNoPart", kUnitId, QB_DEV_NOIFACE},
                                           FailingBuild{"APartListedTwice", kPartA, QB_DEV_ERROR}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TrackObject, APartWithoutModulesCannotBePlaced) {
  Core::Part* empty = CreatePart(kPartA, "Empty");
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(MakeTrack({{kPartA, 1}}), nullptr);
  // The build is called directly here, without a transition. A part that exists but has no modules
  // gets the same code as a part listed twice.
  EXPECT_EQ(track->BuildTopology(), QB_DEV_ERROR);
  EXPECT_EQ(Count(9046), 1u);
}

// The runtime may destroy parts and modules once they are back in INIT: the
// track forgets them there and the next start builds the topology anew.
TEST_F(TrackObject, ASecondStartAfterInitBuildsAgain) {
  MakeParts();
  ASSERT_NE(MakeTrack({{kPartA, 1}, {kPartB, 1}}), nullptr);
  // The second pass repeats the same checks, so anything left over from the first start would show
  // as doubled modules or length.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    for (IComponentObject* object : std::vector<IComponentObject*>{partA, partB, track}) {
      ASSERT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
    }
    for (IComponentObject* object : std::vector<IComponentObject*>{partA, partB, track}) {
      ASSERT_EQ(MoveTo(object, QB_STATE_OP), QB_OK);
    }
    EXPECT_EQ(track->Topology().ModuleCount(), 6u);
    EXPECT_DOUBLE_EQ(track->Topology().Length(), 1500.0);
    EXPECT_EQ(Read(track, Core::kPidTrackPlacements, 64).size, 48u);
    // The way down is the reverse of the way up: the track leaves its parts before they go to
    // INIT.
    for (IComponentObject* object : std::vector<IComponentObject*>{track, partB, partA}) {
      ASSERT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
      ASSERT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
    }
    EXPECT_EQ(track->Topology().ModuleCount(), 0u);
    EXPECT_EQ(track->Topology().PartCount(), 0u);
    EXPECT_DOUBLE_EQ(track->Topology().Length(), 0.0);
    // The status has to fall back to not built. With the old status kept, the next start would be
    // answered from it and the topology would stay empty.
    EXPECT_EQ(track->BuildStatus(), Core::kTopologyNotBuilt);
    // The configuration outlives INIT, unlike the topology built from it, so the second start
    // needs no new write of the part list.
    EXPECT_EQ(track->Topology().PartConfigs().Size(), 2u);
    // The way up again: the modules register anew with their parts.
    for (IComponentObject* object : std::vector<IComponentObject*>{partA, partB, track}) {
      ASSERT_EQ(MoveTo(object, QB_STATE_PREOP), QB_OK);
    }
    for (size_t i = 0; i < handles.size(); ++i) {
      // MakeParts added A's four modules first, so handles 0 to 3 belong to A and the rest to B.
      ASSERT_EQ((i < 4 ? partA : partB)->AddModule(handles[i].get()), QB_OK);
    }
  }
}

TEST_F(TrackObject, ParameterPointersOfTheTrack) {
  MakeParts();
  ASSERT_NE(MakeTrack({{kPartA, 1}, {kPartB, 1}}), nullptr);
  void* found = nullptr;
  ASSERT_EQ(track->QueryInterface(IID_IParameterPointer, &found), QB_OK);
  auto* pointers = static_cast<IParameterPointer*>(found);
  uint32_t size = 8;
  void* at = nullptr;
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackModuleCount, &size, &at), QB_OK);
  // The pointer can be had before the build, when the count is still 0.
  EXPECT_EQ(*static_cast<uint32_t*>(at), 0u);
  ASSERT_EQ(track->BuildTopology(), QB_OK);
  // The mirror is refreshed at the request; the length is the topology's own.
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackModuleCount, &size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(at), 6u);
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackPartCount, &size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(at), 2u);
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackLength, &size, &at), QB_OK);
  EXPECT_DOUBLE_EQ(*static_cast<double*>(at), 1500.0);
  // 16 bytes are exactly the two configured entries. Asking for 24 afterwards is refused, whereas
  // a read of the same parameter accepts a larger buffer.
  size = 16;
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackPartConfigs, &size, &at), QB_OK);
  EXPECT_EQ(static_cast<PartConfig*>(at)[1].ObjectId, kPartB);
  size = 24;
  EXPECT_EQ(pointers->GetParaPtr(Core::kPidTrackPartConfigs, &size, &at), QB_DEV_SIZE);
  size = 1;
  ASSERT_EQ(pointers->GetParaPtr(Core::kPidTrackIsIncludedInDetection, &size, &at), QB_OK);
  *static_cast<uint8_t*>(at) = 1;
  // The pointer leads to the live value: the byte written through it is seen by the topology
  // without a parameter write.
  EXPECT_TRUE(track->Topology().IsIncludedInDetection());
  size = 4;
  EXPECT_EQ(pointers->GetParaPtr(0x81000000, &size, &at), QB_DEV_NODATAAREA);
  // Placements can be read as a parameter in OP but have no pointer access.
  EXPECT_EQ(pointers->GetParaPtr(Core::kPidTrackPlacements, &size, &at), QB_DEV_UNKNOWNPARA);
  // Gives back the reference taken by QueryInterface.
  pointers->Release();

  Core::KyrTrack* other = static_cast<Core::KyrTrack*>(Create(Core::CLSID_KyrTrack, kTrackId + 1, "Track2", QB_STATE_INIT));
  ASSERT_NE(other, nullptr);
  size = 8;
  // This track was created without a part list, so there is nothing to point to, though 8 bytes
  // would fit one entry.
  EXPECT_EQ(other->GetObjParaPtr(Core::kPidTrackPartConfigs, size, &at), QB_DEV_INVALIDVALUE);
}

// What the processing unit's start-up does with the parts and tracks it
// holds: sort and check each part, build each track, reserve candidates.
TEST_F(TrackObject, TheUnitsStartUpCallsWorkOnThem) {
  partA = CreatePart(kPartA, "PartA");
  ASSERT_NE(partA, nullptr);
  // The modules are added out of order on purpose; sorting has to bring 7, 5, 6 to 5, 6, 7.
  for (uint32_t index : {7u, 5u, 6u}) AddModule(partA, 250.0, 0.0, index);
  ASSERT_NE(MakeTrack({{kPartA, 1}}), nullptr);
  ObjectRegistry& registry = unit->Registry();
  ASSERT_EQ(registry.parts.Size(), 1u);
  for (PartInterface* part : registry.parts) {
    // Sorting must come before the track is built, because the build takes the modules in the
    // order the part holds them.
    part->SortModules();
    EXPECT_TRUE(part->CheckModuleOrder());
  }
  EXPECT_EQ(partA->Modules()[0]->GetPositionIndex(), 5u);
  void* found = nullptr;
  ASSERT_EQ(track->QueryInterface(IID_ITrack, &found), QB_OK);
  auto* asTrack = static_cast<ITrack*>(found);
  EXPECT_EQ(asTrack->BuildTopology(), QB_OK);
  asTrack->Release();
  for (TrackTopologyInterface* topology : registry.tracks) topology->ReserveDetectionCandidates(4, 1);
  TrackTopologyInterface* topology = registry.FindTrackById(kTrackId);
  ASSERT_NE(topology, nullptr);
  EXPECT_EQ(topology->GetModuleCount(), 3u);
  EXPECT_DOUBLE_EQ(topology->GetLength(), 750.0);
  // The track was built in the sorted order.
  EXPECT_EQ(topology->ModuleAt(0)->GetPositionIndex(), 5u);
  // Index 2 is the last of three modules on an open track. The answer 3 equals the module count
  // and so stands for no next module.
  EXPECT_EQ(topology->NextModuleIndex(2), 3u);
  EXPECT_GE(track->Topology().DetectionCandidates().Capacity(), 4u);
  // The track's own transition gets the stored status.
  EXPECT_EQ(MoveTo(partA, QB_STATE_SAFEOP), QB_OK);
  EXPECT_EQ(MoveTo(track, QB_STATE_SAFEOP), QB_OK);
  // Still three: the transition did not place the part again.
  EXPECT_EQ(topology->GetModuleCount(), 3u);
}

}  // namespace
}  // namespace trackmodeltest
