// The least track: it registers with its processing unit, takes the unit's
// logger, keeps its closed and detection flags and its part list, and
// hands out a topology that answers under the track's id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "track/leastpart/LeastTrackModelFixture.h"

namespace leastparttest {
namespace {

using Core::KyrTrack;

// The track is created in INIT and left there, because its part list can be written in that state
// alone. Tests that need more raise it themselves, and TearDown brings it down again and expects
// its Release to be the last one.
class TrackTest : public LeastTrackModelTest {
 protected:
  void SetUp() override {
    LeastTrackModelTest::SetUp();
    track = Make<KyrTrack>(kTrackId, "Track1");
  }
  void TearDown() override {
    EXPECT_EQ(MoveTo(track, QB_STATE_INIT), QB_OK);
    EXPECT_EQ(track->Release(), 0u);
    LeastTrackModelTest::TearDown();
  }

  QbResult Write(uint32_t pid, const void* data, uint32_t size) { return track->SetObjPara(pid, size, data, 0); }
  QbResult Read(uint32_t pid, void* data, uint32_t& size) {
    void* at = data;
    return track->GetObjPara(pid, size, at, 0);
  }
  // Copies the list the topology holds, so that a test can compare it with standard containers and
  // is not affected by later writes to the track.
  std::vector<PartConfig> TopologyParts() {
    const SdkVector<PartConfig>& list = track->Topology().PartConfigs();
    std::vector<PartConfig> copy;
    for (uint64_t i = 0; i < list.Size(); ++i) copy.push_back(list.Data()[i]);
    return copy;
  }

  KyrTrack* track = nullptr;
};

TEST_F(TrackTest, RegistersWithItsUnitAndReportsThroughItsLogger) {
  ASSERT_EQ(MoveTo(track, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(unit->tracks.Size(), 1u);
  EXPECT_EQ(unit->tracks[0].Interface(), static_cast<ITrack*>(track));
  EXPECT_EQ(track->MessageLogger(), &unitLogger);

  TrackTopologyInterface* topology = nullptr;
  ASSERT_EQ(track->GetTopology(&topology), QB_OK);
  EXPECT_EQ(topology, &track->Topology());
  EXPECT_EQ(topology->GetTrackId(), kTrackId);
  // Without modules the topology still answers: a count of 0, a null module, and 0 as the next
  // index. Building it and going to SAFEOP succeed in this state too.
  EXPECT_EQ(topology->GetModuleCount(), 0u);
  EXPECT_EQ(topology->ModuleAt(0), nullptr);
  EXPECT_EQ(topology->NextModuleIndex(0), 0u);
  EXPECT_EQ(topology->GetPolarity(), 1u);
  EXPECT_EQ(track->GetTopology(nullptr), QB_E_POINTER);
  EXPECT_EQ(track->BuildTopology(), QB_OK);
  ASSERT_EQ(MoveTo(track, QB_STATE_SAFEOP), QB_OK);

  ASSERT_EQ(MoveTo(track, QB_STATE_INIT), QB_OK);
  // The unit's entry is emptied, not erased, and the track stops reporting through the unit's
  // logger.
  EXPECT_EQ(unit->tracks[0].Interface(), nullptr);
  EXPECT_FALSE(runtime.server.IsRegistered(kTrackId));
  EXPECT_NE(track->MessageLogger(), &unitLogger);
}

TEST_F(TrackTest, AUnitThatRefusesTheTrackLeavesItsLoggerBehind) {
  unit->addTrackResult = QB_DEV_INVALIDSTATE;
  // The unit's answer is passed on unchanged as the result of the state change, and the logger
  // must not stay behind with a track that did not register.
  EXPECT_EQ(MoveTo(track, QB_STATE_PREOP), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, std::string>>{{9029, "KyrProcessingUnit"}}));
  EXPECT_NE(track->MessageLogger(), &unitLogger);
  EXPECT_FALSE(runtime.server.IsRegistered(kTrackId));
}

TEST_F(TrackTest, ClosedAndDetectionFlagsAreSingleBytes) {
  for (uint32_t pid : {0x0308021Du, 0x03080226u}) {
    SCOPED_TRACE(pid);
    // Starting from 0xEE shows that the 0 was written by the read and was not there before.
    uint8_t flag = 0xEE;
    uint32_t size = 1;
    EXPECT_EQ(Read(pid, &flag, size), QB_OK);
    EXPECT_EQ(flag, 0);
    const uint8_t on[2] = {1, 1};
    EXPECT_EQ(Write(pid, on, 2), QB_DEV_SIZE);
    EXPECT_EQ(Write(pid, on, 1), QB_OK);
    uint32_t wide = 0;
    // A four-byte read is refused and sets `size` to 1, which is just the size the next read
    // needs.
    size = sizeof wide;
    EXPECT_EQ(Read(pid, &wide, size), QB_DEV_SIZE);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(Read(pid, &flag, size), QB_OK);
    EXPECT_EQ(flag, 1);
  }
  EXPECT_TRUE(track->Topology().IsClosed());
  EXPECT_TRUE(track->Topology().IsIncludedInDetection());
}

TEST_F(TrackTest, PartConfigsAreWrittenInInitWithTheirFirstCount) {
  uint32_t size = 8;
  PartConfig read[3] = {};
  EXPECT_EQ(Read(0x03080204, read, size), QB_DEV_INVALIDVALUE);  // none written yet

  const PartConfig three[3] = {{0x03030001, 1}, {0x03030002, 0}, {0x03030003, 1}};
  // An entry takes 24 / 3 = 8 bytes, so 12 bytes are no whole number of entries. This refusal does
  // not settle a count either, since three entries are accepted right after it.
  EXPECT_EQ(Write(0x03080204, three, 12), QB_DEV_SIZE);
  ASSERT_EQ(Write(0x03080204, three, sizeof three), QB_OK);
  // 16 bytes are two whole entries, but the first accepted write fixed the count at three.
  EXPECT_EQ(Write(0x03080204, three, 16), QB_DEV_SIZE);
  size = 4;
  EXPECT_EQ(Read(0x03080204, read, size), QB_DEV_SIZE);
  EXPECT_EQ(size, 24u);
  size = sizeof read;
  ASSERT_EQ(Read(0x03080204, read, size), QB_OK);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(std::memcmp(read, three, sizeof three), 0);

  // A second write with the same count replaces the list, in the topology too.
  const PartConfig again[3] = {{0x03030004, 1}, {0x03030005, 1}, {0x03030006, 1}};
  ASSERT_EQ(Write(0x03080204, again, sizeof again), QB_OK);
  const std::vector<PartConfig> parts = TopologyParts();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].ObjectId, 0x03030004u);
  EXPECT_EQ(parts[2].ObjectId, 0x03030006u);

  ASSERT_EQ(MoveTo(track, QB_STATE_PREOP), QB_OK);
  // Past INIT the list can no longer be written, while reading goes on and still gives the second
  // list.
  EXPECT_EQ(Write(0x03080204, again, sizeof again), QB_DEV_INVALIDSTATE);
  size = sizeof read;
  EXPECT_EQ(Read(0x03080204, read, size), QB_OK);
  EXPECT_EQ(read[0].ObjectId, 0x03030004u);
}

TEST_F(TrackTest, ParametersItDoesNotKnow) {
  uint32_t value = 0;
  uint32_t size = sizeof value;
  EXPECT_EQ(Write(0x1234, &value, 4), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(Write(0x9234, &value, 4), QB_S_IGNORED);
  EXPECT_EQ(Read(0x1234, &value, size), QB_DEV_UNKNOWNPARA);
  void* at = &value;
  EXPECT_EQ(track->GetObjPara(0x0308021D, size, at, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(track->SetObjPara(0x0308021D, 1, &value, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(Read(DataAreaPid(0, 0), &value, size), QB_DEV_NODATAAREA);
  uint32_t numbers[4] = {};
  size = sizeof numbers;
  // The version comes as four 32-bit numbers, so the 98 is the third of them.
  EXPECT_EQ(Read(0x03080510, numbers, size), QB_OK);
  EXPECT_EQ(numbers[2], 98u);

  void* out = nullptr;
  ASSERT_EQ(track->QueryInterface(IID_ITrack, &out), QB_OK);
  EXPECT_EQ(out, static_cast<ITrack*>(track));
  // Gives back the reference that the successful query took; otherwise the Release in TearDown
  // would not answer 0.
  track->Release();
  EXPECT_EQ(track->QueryInterface(IID_IPart, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace leastparttest
