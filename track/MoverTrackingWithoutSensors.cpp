// The tracking step of placed movers without module sensors (operating
// modes 1 and 2): no module reports where a mover stands, so its track
// position is carried forward by its own set position, with a symmetric
// jitter in operating mode 1. Runs on every processing line for the
// included movers of that line, concurrently with the other lines and with
// the detection's cycle; the counters and the release requests change only
// by atomic read-modify-write, and nothing allocates.
#include <atomic>
#include <cmath>

#include "core/MoverTable.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "track/MoverDetection.h"
#include "track/Mover.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kOperationModeNoModuleIo = 1;

bool IsDriveEnabled(uint16_t status) {
  const uint16_t state = status & 0x6F;
  return state == 0x23 || state == 0x27;
}

// On a closed track any step, however long, lands on the track: a single
// correction by the length would leave a step of more than one length
// outside it, where no module lies. An open track keeps x for its range
// test.
double WrapOntoTrack(const TrackTopology& topology, double x) {
  const double length = topology.Length();
  if (!topology.Closed() || !(length > 0.0) || (x >= 0.0 && x <= length)) return topology.Wrap(x);
  const double wrapped = std::fmod(x, length);
  return wrapped < 0.0 ? wrapped + length : wrapped;
}

}  // namespace

void MoverDetection::TrackMoverWithoutSensors(Core::MoverBase* mover) {
  MoverHandle* row = mover ? mover->Row() : nullptr;
  if (!row) return;
  MoverTable& table = *row->table;
  // A release asked for by the detection or the mover's parameter is this
  // line's to perform, as with module sensors.
  std::atomic<uint32_t>& release = table.TrackChangeMailbox(*row)->releaseRequest;
  if (release.load(std::memory_order_acquire) != 0) {
    // Counted by the position state, as the success step counts it.
    ReleaseOnOwnLine(mover, release, table.PositionState(*row)->valid != 0);
    return;
  }
  mover->ApplyTrackChange();
  MoverPositionState& s = *table.PositionState(*row);
  if (!s.valid) return;
  TrackTopologyInterface* view = *table.TrackTopology(*row);
  TrackTopology* topology = TopologyOf(view);
  if (topology) {
    double x = s.trackPosition;
    if (OperationMode() == kOperationModeNoModuleIo) {
      NoiseRecord* noise = Noise();
      const double jitter = noise ? noise->SampleSymmetric() : 0.0;
      // Each cycle's jitter replaces the one before, so it never adds up.
      x += jitter - s.jitter;
      s.jitter = jitter;
    }
    const double lastSetPosition = *table.HeldSetPosition(*row);
    if (IsDriveEnabled(table.ServolinInput(*row)->Status) && lastSetPosition != 0.0)
      x += table.ServolinOutput(*row)->SetPosition - lastSetPosition;
    x = WrapOntoTrack(*topology, x);
    const uint32_t k = topology->ModuleIndexAt(x);
    // Off an open track (or at a position that is no number) the mover is
    // lost where it stood.
    if (k >= topology->ModuleCount()) {
      s.valid = 0;
    } else {
      s.currentModuleIndex = k;
      s.current.position = topology->TrackToModulePosition(k, x);
      topology->UpdateFromCurrentModulePosition(&s);
      mover->LinkToModule(topology->Neighbourhood(k));
    }
  }
  mover->Supervise(logger_);
}

}  // namespace QbIoKyr
