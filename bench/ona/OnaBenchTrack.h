// The track the Ona benchmarks run on: a closed track of one part of n
// modules of the benchmark's own kind (object ids from 0x03050001), and m
// plain Ona movers (ids from 0x03070001) spread evenly along it from
// 100 mm, all filed in one registry with a stand-in runtime beside it. No
// processing unit: a benchmark makes its tables and systems over the
// registry itself and lets the movers and the part go (ReleaseObjects)
// once its systems are gone.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "ona/OnaMover.h"
#include "server/Runtime.h"
#include "tests/track/topology/TrackModules.h"
#include "track/TrackTopology.h"

namespace onabench {

using namespace QbIoKyr;
using Core::QbCom::OnaMover;

inline constexpr uint32_t kTrackId = 0x03040001;

template <class Module>
class OnaBenchTrack {
 public:
  OnaBenchTrack(uint32_t n, uint32_t m) : modules(n) {
    registry.config = &config;
    for (Module& module : modules) {
      module.objectId = 0x03050001 + uint32_t(handles.size());
      registry.AddModule(&module);
      handles.emplace_back(&module);
    }
    part = NewComponentObject<Core::Part>();
    part->AddRef();
    part->SetObjectId(0x03030001);
    part->SetObjectName("Part");
    for (topologytest::TrackModuleHandle& handle : handles) part->AddModule(&handle);
    topology.SetTrackId(kTrackId);
    topology.ClosedFlag() = 1;
    topology.AddPart(part);
    registry.AddTrack(&topology);
    const double spacing = topology.Length() / m;
    for (uint32_t i = 0; i < m; ++i) {
      OnaMover* mover = NewComponentObject<OnaMover>();
      mover->AddRef();
      mover->SetObjectId(0x03070001 + i);
      const uint32_t track = kTrackId;
      mover->SetObjPara(Core::MoverPid::DefaultTrackId, 4, &track, 0);
      const float start = float(spacing * i + 100.0);
      mover->SetObjPara(Core::QbCom::OnaMoverPid::StartPosition, 4, &start, 0);
      movers.push_back(mover);
      registry.AddMover(mover->CoreView());
    }
  }
  OnaBenchTrack(const OnaBenchTrack&) = delete;
  OnaBenchTrack& operator=(const OnaBenchTrack&) = delete;
  ~OnaBenchTrack() { ReleaseObjects(); }

  // The movers, then the part; once.
  void ReleaseObjects() {
    for (OnaMover* mover : movers) mover->Release();
    movers.clear();
    if (part) part->Release();
    part = nullptr;
  }

  qbstandin::Runtime runtime;
  KyrConfigBlock config{};
  ObjectRegistry registry;
  std::deque<Module> modules;
  std::deque<topologytest::TrackModuleHandle> handles;
  Core::Part* part = nullptr;
  TrackTopology topology;
  std::vector<OnaMover*> movers;
};

}  // namespace onabench
