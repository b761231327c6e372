// Movers with rows under a processing unit in operating mode 1, and real
// track topologies built from parts of 250 mm modules, registered with the
// unit's registry: the world of the placement of state 11 and of the
// tracking without module sensors.
#pragma once

#include <memory>
#include <vector>

#include "core/NoiseRecord.h"
#include "track/PlacementCursor.h"
#include "track/TrackTopology.h"
#include "track/detection/DetectionWorld.h"
#include "track/topology/TrackModules.h"

namespace placementtest {

using namespace QbIoKyr;
using Core::Mover;
using topologytest::ModuleSpec;
using topologytest::PartSpec;

inline constexpr uint32_t kFirstPartId = 0x05000001;
inline constexpr uint32_t kFirstTrackId = 0x05030001;

// A part of `modules` modules of 250 mm with the given extensions.
inline PartSpec PartOf(uint32_t index, uint32_t modules, float startExtension = 0.0f, float endExtension = 0.0f) {
  PartSpec spec{kFirstPartId + index, startExtension, endExtension, {}};
  for (uint32_t k = 0; k < modules; ++k) spec.modules.push_back(ModuleSpec{250.0, 0.0});
  return spec;
}

class PlacementWorld : public detectiontest::DetectionWorld {
 protected:
  void SetUp() override {
    DetectionWorld::SetUp();
    Config().OperationMode = 1;
    Noise().PlacementNoiseEnabled = 0;
    Noise().JitterEnabled = 0;
  }
  void TearDown() override {
    // The registry goes with the unit; the topologies and parts go first
    // with the fixture, so nothing there is left to point at them.
    for (auto& t : topologies) access->GetRegistry()->RemoveTrack(t.get());
    for (Core::Part* p : placedParts) access->GetRegistry()->RemovePart(p);
    DetectionWorld::TearDown();
  }

  NoiseRecord& Noise() { return *access->GetNoiseRecord(); }

  // One track of the parts, in order, included in detection.
  TrackTopology& MakeTrack(const std::vector<PartSpec>& specs, bool closed = false) {
    topologies.push_back(std::make_unique<TrackTopology>());
    TrackTopology& t = *topologies.back();
    t.SetTrackId(kFirstTrackId + static_cast<uint32_t>(topologies.size() - 1));
    t.ClosedFlag() = closed ? 1 : 0;
    t.IncludedInDetectionFlag() = 1;
    for (const PartSpec& spec : specs) {
      Core::Part* part = parts.Make(spec);
      EXPECT_NE(part, nullptr);
      EXPECT_EQ(t.AddPart(part), QB_OK);
      access->GetRegistry()->AddPart(part);
      placedParts.push_back(part);
    }
    access->GetRegistry()->AddTrack(&t);
    return t;
  }

  // The detection as the unit's set-up leaves it in operating modes 1
  // and 2: initialised, then asked for the placement state.
  void StartPlacement(uint32_t sortOrder = 1) {
    Detection().SetSortOrder(sortOrder);
    Detection().Initialize();
    Detection().RequestRedetectionState();
  }

  // Configured {part id, position on part} of every mover, in registry order.
  std::vector<std::pair<uint32_t, double>> Configured() {
    std::vector<std::pair<uint32_t, double>> out;
    for (Mover* m : movers) out.push_back({m->GetConfiguredPartId(), m->GetConfiguredPartPosition()});
    return out;
  }
  uint32_t Placed() {
    uint32_t n = 0;
    for (Mover* m : movers) n += m->PositionState()->valid ? 1 : 0;
    return n;
  }
  uint32_t Included() {
    uint32_t n = 0;
    for (Mover* m : movers) n += m->IsIncluded() ? 1 : 0;
    return n;
  }
  // The arguments of every report of that id.
  std::vector<std::vector<double>> ReportsOf(uint32_t id) {
    std::vector<std::vector<double>> out;
    for (const coretest::Report& r : logger.reports)
      if (r.id == id) out.push_back(r.numbers);
    return out;
  }

  topologytest::PartBuilder parts;
  std::vector<std::unique_ptr<TrackTopology>> topologies;
  std::vector<Core::Part*> placedParts;
};

}  // namespace placementtest
