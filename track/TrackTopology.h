// The flattened view of one track that movers, mover detection and the
// module hand-over read: the track's id and settings, its parts and their
// modules in track order.
//
// Each KyrTrack owns one and hands it out as the processing core's view of
// the track (ITrack::GetTopology). So far it holds the owning track's id,
// its closed and detection flags, the stored polarity, offset and length
// and its copy of the configured part list; it places no part and no
// module yet, so it has no modules and every neighbour index is the module
// count (0).
//
// Written in the configuration context only (the track's parameters and
// transitions); read without locks afterwards.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

// One configured part of a track: the part's object id and its polarity,
// which is stored and reported but does not change positions.
struct PartConfig {
  uint32_t ObjectId;
  uint32_t Polarity;
};
static_assert(sizeof(PartConfig) == 8);

class TrackTopology final : public TrackTopologyInterface {
 public:
  TrackTopology() = default;
  TrackTopology(const TrackTopology&) = delete;
  TrackTopology& operator=(const TrackTopology&) = delete;
  ~TrackTopology() = default;

  // --- TrackTopologyInterface
  uint32_t GetTrackId() override { return trackId_; }
  double GetOffset() override { return offset_; }
  double GetLength() override { return length_; }
  uint32_t GetPolarity() override { return polarity_; }
  bool IsClosed() override { return closed_ != 0; }
  void ReserveDetectionCandidates(uint32_t capacity, uint32_t value) override;
  uint32_t GetModuleCount() override { return 0; }
  IMotorModule* ModuleAt(uint32_t) override { return nullptr; }
  uint32_t PreviousModuleIndex(uint32_t) override { return GetModuleCount(); }
  uint32_t NextModuleIndex(uint32_t) override { return GetModuleCount(); }

  // --- the owning track's side
  // INIT->PREOP of the track: the topology answers under the track's id.
  void SetTrackId(uint32_t trackId) { trackId_ = trackId; }
  // The storage of the track's closed and detection parameters.
  uint8_t& ClosedFlag() { return closed_; }
  uint8_t& IncludedInDetectionFlag() { return includedInDetection_; }
  bool IsIncludedInDetection() const { return includedInDetection_ != 0; }
  // Appends one entry to the copy of the track's part list (no checks).
  void AddPartConfig(const PartConfig& entry) { partConfigs_.PushBack(entry); }
  void ClearPartConfigs() { partConfigs_.Clear(); }
  const SdkVector<PartConfig>& PartConfigs() const { return partConfigs_; }
  // What mover detection handed in with its reservation.
  uint32_t DetectionValue() const { return detectionValue_; }
  uint32_t ReservedCandidates() const { return reservedCandidates_; }

 private:
  uint32_t trackId_ = 0;
  uint8_t closed_ = 0;
  uint8_t includedInDetection_ = 0;
  uint32_t polarity_ = 1;
  double length_ = 0.0;
  double offset_ = 0.0;
  SdkVector<PartConfig> partConfigs_;
  uint32_t reservedCandidates_ = 0;
  uint32_t detectionValue_ = 1;
};

}  // namespace QbIoKyr
