// Movers with rows under a processing unit, each with its ID-detection
// client, a mover-ID detection of the unit's registry and a test drive side
// that answers every mover's request (Status2 bit 0x2) in Control2 after a
// set number of cycles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestDrives.h"
#include "core/MoverRecords.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/fakes/CapturingLogger.h"
#include "track/IdDetectionClient.h"
#include "track/MoverIdDetection.h"
#include "track/mover/MoverWorld.h"

namespace iddetectiontest {

using namespace QbIoKyr;
using Core::Mover;
using movertest::MoverWorld;

struct DumpCounter final : IDumpTrigger {
  void Destroy(uint32_t) override {}
  void RequestDump(uint32_t reason) override { reasons.push_back(reason); }
  std::vector<uint32_t> reasons;
};

class IdDetectionWorld : public MoverWorld {
 protected:
  void SetUp() override {
    MoverWorld::SetUp();
    topology.closed = false;
    logger.reports.reserve(256);
  }
  void TearDown() override {
    detection.reset();
    clients.clear();
    MoverWorld::TearDown();
  }

  ObjectRegistry& Registry() { return *access->GetRegistry(); }

  // n movers bound to rows, each with its client, placed on the test track
  // at the given part positions; the detection initialised.
  void MakeMovers(const std::vector<double>& positions) {
    for (size_t i = 0; i < positions.size(); ++i) {
      const std::string name = "Carrier" + std::to_string(i + 1);
      mine.push_back(MakeMover(0x03070001 + uint32_t(i), name.c_str()));
    }
    BindRows();
    detection = std::make_unique<MoverIdDetection>(&Registry());
    detection->SetLogger(&logger);
    detection->SetDumpTrigger(&dumps);
    for (size_t i = 0; i < mine.size(); ++i) {
      SharedPtr<MoverCompanion> client = IdDetectionClient::Create(mine[i]->CoreView(), detection.get());
      mine[i]->AttachCompanion(client.Get());
      Registry().AddCompanion(client.Get());
      clients.push_back(client);
      Place(i, positions[i]);
    }
    detection->Initialize();
    drives.Resize(mine.size());
  }
  void Place(size_t i, double position, coretest::FakeTrackTopology* track = nullptr) {
    const uint32_t module = position < 500.0 ? uint32_t(position / movertest::kModuleLength) : 2;
    MoverPositionState state = movertest::StateAt(module, position);
    coretest::FakeTrackTopology& t = track ? *track : topology;
    state.trackId = t.trackId;
    mine[i]->PlaceOnTrack(&t, state);
  }
  IdDetectionClient& Client(size_t i) { return *static_cast<IdDetectionClient*>(clients[i].Get()); }
  MoverIdDiagData& Diag(size_t i) { return *Table().IdDetectionRecord(*mine[i]->Row()); }
  uint16_t Status2(size_t i) { return mine[i]->Input()->Status2; }

  // One cycle: the drives answer what they saw, the master line runs the
  // detection, the movers' supervision runs their clients.
  void RunCycle() {
    for (size_t i = 0; i < mine.size(); ++i) drives.Step(i, *mine[i], Client(i).Active());
    detection->Cycle();
    for (Mover* mover : mine) mover->Supervise(&quiet);
  }
  // Cycles until the detection has ended (result 3) or the limit is reached.
  uint32_t RunToEnd(uint32_t limit = 20000) {
    uint32_t cycles = 0;
    while (detection->Result() != MoverIdDetection::kEnded && cycles < limit) {
      RunCycle();
      ++cycles;
    }
    return cycles;
  }
  size_t Count(uint32_t id) const {
    size_t n = 0;
    for (const coretest::Report& r : logger.reports) n += r.id == id ? 1 : 0;
    return n;
  }
  const coretest::Report* Find(uint32_t id) const {
    for (const coretest::Report& r : logger.reports)
      if (r.id == id) return &r;
    return nullptr;
  }
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (Mover* mover : mine) ids.push_back(mover->GetDetectedId());
    return ids;
  }

  std::vector<Mover*> mine;
  std::vector<SharedPtr<MoverCompanion>> clients;
  std::unique_ptr<MoverIdDetection> detection;
  TestDrives drives;
  DumpCounter dumps;
  coretest::CapturingLogger logger;
  NullObjectLogger quiet;
};

}  // namespace iddetectiontest
