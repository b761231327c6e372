// The fixture of the topology tests: a track of two parts with extensions
// and gaps, open or closed.
#pragma once

#include <gtest/gtest.h>

#include "track/topology/TrackModules.h"

namespace topologytest {

// Two parts: A with start extension 10, modules of 250 with gaps 0 and 2
// and end extension 5 (517 long); B without start extension, modules of
// 250 with gaps 1 and 0 and end extension 20 (521 long). Module track
// starts 10, 262, 518, 768; track length 1038.
inline const PartSpec kPartA{0x05000001, 10.0f, 5.0f, {{250.0, 0.0}, {250.0, 2.0}}};
inline const PartSpec kPartB{0x05000002, 0.0f, 20.0f, {{250.0, 1.0}, {250.0, 0.0}}};

class TwoPartTrack : public ::testing::Test {
 protected:
  void Build(bool closed) {
    topology.ClosedFlag() = closed ? 1 : 0;
    topology.SetTrackId(kTrackId);
    partA = parts.Make(kPartA);
    partB = parts.Make(kPartB);
    ASSERT_EQ(topology.AddPart(partA), QB_OK);
    ASSERT_EQ(topology.AddPart(partB), QB_OK);
  }

  // A state on module `index` whose current reading is at p.
  MoverPositionState StateOn(uint32_t index, double p) const {
    MoverPositionState state;
    state.current.position = p;
    state.currentModuleIndex = index;
    state.valid = 1;
    return state;
  }

  static constexpr uint32_t kTrackId = 0x05030001;
  PartBuilder parts;
  TrackTopology topology;
  Core::Part* partA = nullptr;
  Core::Part* partB = nullptr;
};

}  // namespace topologytest
