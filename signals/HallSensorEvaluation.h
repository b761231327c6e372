// HallSensorEvaluation: the sensor evaluation of a hall module, one class
// per hall type code. Its decoder turns the drive terminal's multiplexed,
// delta-coded "Compressed Encoder Values" record into the module's raw
// values, which it multiplies by the taught factors into the corrected
// values; it keeps the raw values' extremes for its channel monitor.
//
// The 15-coil types (257-260) decode 54 values, of which the first N (the
// type's value count) are corrected and taught; the 45-coil types (513 and
// 514) decode 135 and hold the module's fit model instead of a current
// table.
//
// Contexts: set-up in the configuration context or the identity step;
// ProcessSensors in the module's line; DetectMover in the mover
// detection's step; teaching and the restarts on the master line between
// the barriers. None of them runs at the same time as another on one
// module, which is why the evaluation keeps no lock of its own beyond the
// candidate list's. Nothing in ProcessSensors allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "framework/sync/SpinLock.h"
#include "framework/util/ChannelMonitor.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"
#include "signals/CurrentTable.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallFitModel.h"
#include "signals/SensorStep.h"

namespace QbIoKyr {

// What differs between the hall types.
struct HallTypeTraits {
  uint32_t fullCount;      // values decoded and kept
  uint32_t valueCount;     // of those, values corrected and taught
  uint32_t recordSize;     // bytes of the compressed record
  uint32_t unpackedCount;  // absolute values per record
  uint32_t codesOffset;    // byte of the first delta code
  bool fortyFiveCoils;
};

constexpr HallTypeTraits HallTraitsOf(uint32_t code) {
  switch (code) {
    case 257: return {54, 54, 64, 6, 10, false};
    case 258: return {54, 48, 58, 6, 10, false};
    case 259: return {54, 46, 56, 6, 10, false};
    case 260: return {54, 50, 60, 6, 10, false};
    case 513:
    case 514: return {135, 135, 158, 15, 23, true};
    default: return {};
  }
}

enum HallEvaluationState : uint32_t {
  kHallConstructed = 0,
  kHallInitialised = 1,
  kHallCollecting = 2,
  kHallSnapshotHeld = 3,
  kHallRunning = 4,
  kHallTeaching = 5,
};

// Decoder modes.
inline constexpr uint32_t kDecoderCollecting = 2;
inline constexpr uint32_t kDecoderHeld = 3;
inline constexpr uint32_t kDecoderRunning = 4;

// The change a delta code stands for, read as a signed 8-bit value.
double HallDeltaOf(uint8_t code);

// The decoding record inside the evaluation. Full values are decoded and
// kept, of which the first Corrected are delta-coded and multiplied into
// the corrected values; Unpacked absolute values arrive per record.
template <uint32_t Full, uint32_t Unpacked>
struct HallDecoder {
  // Multiplex slots that exist; a record naming another slot carries no
  // absolute values that have a place.
  static constexpr uint32_t kSlots = 9;

  uint32_t mode = 0;
  double* correctedFirst = nullptr;
  double* correctedLast = nullptr;
  double* rawFirst = nullptr;
  double* rawLast = nullptr;
  const uint8_t* input = nullptr;
  const uint8_t* codes = nullptr;
  uint64_t valueOffset = 0;
  double deltaTable[256] = {};
  int16_t unpacked[Unpacked] = {};
  uint8_t filled[Full] = {};
  double factors[Full] = {};

  void InitDeltaTable() {
    for (uint32_t code = 0; code < 256; ++code) deltaTable[code] = HallDeltaOf(uint8_t(code));
  }
  // The absolute values of the record at input.
  void Unpack();
  // value[i] += the change of delta code i, for the corrected values.
  void ApplyDeltas(uint32_t corrected);
  // One cycle (hold: stop decoding once the collection is complete).
  void Decode(uint8_t hold, uint32_t corrected);
  void Restart() {
    for (uint8_t& flag : filled) flag = 0;
    mode = 2;
  }

 private:
  uint32_t Slot() const { return input ? uint32_t(input[0] & 0x0F) : 0; }
  // Where value u of the record belongs among the module's values.
  static uint64_t PlaceOf(uint32_t u, uint32_t slot);
  void Place(uint32_t slot, bool markFilled);
};

// The score of a row pair of two hall modules seen together (own row r of
// table, the neighbour's row rn of its table): minus the two squared
// distances of the rows from each module's corrected values, averaged with
// the rows' weights; 0.0 when the weights sum to 0. A missing table or a
// row beyond it counts with distance and weight 0.
double HallBlendedScore(const CurrentTable* table, uint32_t r, const ValueVector& values,
                        const CurrentTable* neighbourTable, uint32_t rn, const ValueVector& neighbourValues);

// A kind-1 evaluation as the hall member interface, null for any other.
HallEvaluationSetup* HallEvaluationOf(ISensorEvaluation* evaluation);

struct TrackTopologyInterface;

// The joint search of two adjacent hall modules for the mover of state on
// module (one of the two): always in the lower module's coordinates, by
// the lower evaluation under its lock, the upper one's coordinates
// beginning at the lower module's length, length value and Offset. Pair 2
// gets the result in the module's coordinates, pair 3 in the other's.
// PairFitPosition is the 45-coil form over a probe of that shift.
bool PairPosition(IMotorModule* module, HallEvaluationSetup* lower, HallEvaluationSetup* upper,
                  MoverPositionState* state, TrackTopologyInterface* topology, uint32_t lowerIndex,
                  uint32_t upperIndex);
bool PairFitPosition(IMotorModule* module, HallEvaluationSetup* lower, HallEvaluationSetup* upper,
                     MoverPositionState* state, TrackTopologyInterface* topology, uint32_t lowerIndex,
                     uint32_t upperIndex);

template <uint32_t TypeCode>
class HallSensorEvaluation final : public HallEvaluationSetup {
 public:
  static constexpr HallTypeTraits kTraits = HallTraitsOf(TypeCode);
  static_assert(kTraits.fullCount != 0, "a hall type code");
  static constexpr uint32_t kFull = kTraits.fullCount;
  static constexpr uint32_t kValues = kTraits.valueCount;
  static constexpr uint32_t kKind = 1;
  static constexpr uint32_t kMonitorMinMaxLimit = 2000;
  static constexpr uint32_t kMonitorNoiseLimit = 80;
  static constexpr uint32_t kMonitorSpreadLimit = 60;
  static constexpr uint32_t kCandidateCapacity = 100;

  // The 45-coil types hold their fit model, the 15-coil types the table.
  using SharedModel = std::conditional_t<kTraits.fortyFiveCoils, SharedPtr<HallFitModel>, SharedPtr<CurrentTable>>;

  // May raise QB_EXC_OUTOFMEMORY (the candidate list, the fit model).
  HallSensorEvaluation();
  ~HallSensorEvaluation() { lock_.Delete(); }
  HallSensorEvaluation(const HallSensorEvaluation&) = delete;
  HallSensorEvaluation& operator=(const HallSensorEvaluation&) = delete;

  // --- ISensorEvaluation -----------------------------------------------------------------
  void Destroy(uint32_t flags) override;
  uint32_t GetKind() override { return kKind; }
  // The full slice is taken (and becomes the decoder's output); a shorter
  // one of at least the value count keeps the slice taken before; the view
  // covers the first value-count values of the slice held.
  void SetCorrectedOutput(double* first, double* last) override;
  void ResetMonitor() override { monitor_.Reset(); }
  // Over the raw values.
  void UpdateExtremes() override;
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    return monitor_.Report(logger, terminalName);
  }

  // --- set-up -----------------------------------------------------------------------------
  uint32_t GetState() override { return state_; }
  void SetScoreFloor(double floor) override { scoreFloor_ = floor; }
  void SetTeachingTargets(double threshold, double even, double odd) override;
  uint32_t Initialize() override;
  void StartDecoding(const uint8_t* record) override;
  void BindRawValues(double* first, double* last) override;
  void HoldTable(const SharedPtr<CurrentTable>& table) override;
  void RefreshFitModel() override;
  SharedPtr<HallFitModel> GetFitModel() override;

  // --- the module's operations that are the evaluation's work ------------------------------
  // Decoding, the teaching step, the drive's status and, while monitoring
  // is enabled and the evaluation runs, the extremes.
  void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) override;
  // On a held snapshot: the movers the module's detection object finds;
  // a running or stale snapshot is collected afresh first ("not yet").
  uint32_t DetectMover(IMotorModule* module, const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood,
                       uint32_t passNumber, ModuleDetections* detections) override;
  // The mover's position on the module (pair 2) from its expected one, the
  // hand-over code and, near either end, the joint search with a hall
  // neighbour or the hand-in at any other; a mover not found still hands
  // over and then clears the state's valid flag.
  void HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) override;
  // The neighbour's side of a hand-over: pair 3 searched (neighbour found,
  // or pair 3 zeroed).
  void EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) override;
  void PreparePositionRecord(IMotorModule*, OnaPositionRecord*) override {}

  // --- the position searches (signals/HallHandOver.cpp) ---------------------------------------
  // In states 2 and 3 the position stands and counts as found; in states 4
  // to 7 a search under the evaluation's lock; in any other state (no
  // table yet) not found. Found: the pair := the vertex of an interior peak
  // whose score reaches the score floor (the 15-coil types; the 45-coil
  // lookups need only the peak). Not found leaves the pair as it was.
  bool FindPosition(PositionReading* pair);
  bool FindPositionWithNeighbour(PositionReading* pair, double overlap, HallEvaluationSetup* neighbour) override;
  // The 45-coil lookups over the probe's pair.
  bool FindFitPosition(FitProbe* probe);
  bool FindFitPositionWithNeighbour(FitProbe* probe, HallEvaluationSetup* neighbour) override;
  // Own row r with the neighbour's row rn: the blended score; a row outside
  // the neighbour's table, or no neighbour table, scores with the own
  // table alone.
  double BlendedScore(uint32_t r, int64_t rn, const CurrentTable* neighbourTable,
                      const ValueVector& neighbourValues) const;
  // Minus the fit error at index i, with a neighbour model also minus the
  // neighbour's at i less the probe's shift in rows, on a copy of the
  // probe whose position is less its shift; an index before the
  // neighbour's grid scores with the own model alone.
  double BlendedFitScore(uint32_t i, const FitProbe& probe, const HallFitModel* neighbourModel,
                         const double* neighbourValues) const;
  // One f64 factor per taught value.
  uint32_t GetTeachingDataSize() override { return kValues * uint32_t(sizeof(double)); }
  // A run starts only from state 4 (running) and ends in it again; the
  // collected factors go into use only when the run saw a cycle.
  void StartTeaching() override;
  void FinishTeaching() override;
  // The teaching data (HallTeaching.cpp): exactly the type's factors are
  // taken, into the collected factors and the factors in use; the export
  // and the checks read the collected factors; a reset puts 1.0 into use
  // and keeps the collected factors.
  bool SetTeachingData(const void* data, uint32_t size) override;
  void ExportTeachingData(ByteStreamWriter* writer) override;
  void ResetTeachingData() override;
  // The all-one check first; only factors that were taught meet the range.
  bool CheckTeachingValues(const TeachingRange& range, const char* moduleName, ObjectLogger* logger) override;
  // Flags cleared, decoder collecting, state 2 from any state; the 45-coil
  // model takes the half window of the caller (runOn 1: the teaching
  // movement's).
  void RestartCollection(uint8_t runOn) override;
  void GetCorrectedView(const double** values, uint32_t* count) override {
    *values = correctedView_.values;
    *count = correctedView_.values ? correctedView_.count : 0;
  }
  const CurrentTable* GetTable() override;

  // The teaching step of one cycle (state 5).
  void TeachStep();

  const ValueView& CorrectedView() const { return correctedView_; }
  uint32_t CorrectedByteSize() const { return correctedBytes_; }
  double* CorrectedFirst() const { return correctedFirst_; }
  const ValueView& RawView() const { return rawView_; }
  double ScoreFloor() const { return scoreFloor_; }
  double TeachingThreshold() const { return teachingThreshold_; }
  double NominalValue(uint32_t i) const { return nominal_[i]; }
  double TeachingFactor(uint32_t i) const { return teachingFactors_[i]; }
  double TeachingExtreme(uint32_t i) const { return teachingExtremes_[i]; }
  uint64_t SampleCount() const { return sampleCount_; }
  uint8_t RunOnFlag() const { return runOn_; }
  uint32_t StoredPass() const { return storedPass_; }
  const HallDecoder<kFull, kTraits.unpackedCount>& Decoder() const { return decoder_; }
  const uint8_t* InputBuffer() const { return input_; }
  const SharedModel& Model() const { return model_; }
  const CandidateList& Candidates() const { return candidates_; }
  const ChannelMonitor& Monitor() const { return monitor_; }

 private:
  // Flags cleared, decoder collecting, the run-on flag, state 2.
  void Restart(uint8_t runOn);
  // The candidate list around the position, under the lock held by the
  // caller; cleared when the search has no start.
  void SearchPeak(double position, double overlap, HallEvaluationSetup* neighbour);
  void SearchFitPeak(FitProbe* probe, HallEvaluationSetup* neighbour);
  // The own lookup of the hand-over on pair 2.
  bool OwnLookup(MoverPositionState* state);

  ValueView correctedView_{nullptr, 0};
  SharedModel model_;
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  // Read by the hand-over in the movers' tasks while the teaching procedure
  // may change it on the master line.
  std::atomic<uint32_t> state_{kHallConstructed};
  CandidateList candidates_{kCandidateCapacity};
  double scoreFloor_ = 0.0;
  SpinLock lock_;
  uint32_t monitorMinMaxLimit_ = kMonitorMinMaxLimit;
  uint32_t monitorNoiseLimit_ = kMonitorNoiseLimit;
  uint32_t monitorSpreadLimit_ = kMonitorSpreadLimit;
  uint8_t input_[kTraits.recordSize] = {};
  // Maxima on the 15-coil types; per component the extreme that teaching
  // follows on the 45-coil types (minima for components 0 and 1).
  double teachingExtremes_[kValues] = {};
  double teachingFactors_[kValues] = {};
  double* rawFirst_ = nullptr;
  double* rawLast_ = nullptr;
  ValueView rawView_{nullptr, 0};
  uint32_t correctedBytes_ = 0;
  uint64_t sampleCount_ = 0;
  double teachingThreshold_ = 0.0;
  double nominal_[3] = {0.0, 0.0, 0.0};
  uint8_t runOn_ = 1;
  HallDecoder<kFull, kTraits.unpackedCount> decoder_;
  ChannelMonitor monitor_;
  // The detection pass whose snapshot is held, and the sample count at the
  // start of the teaching run.
  uint32_t storedPass_ = 0;
  uint64_t runStartSamples_ = 0;
};

// The creator the module file installs: the evaluation of a hall type code,
// null for any other code or when the object cannot be had.
HallEvaluationSetup* CreateHallSensorEvaluation(uint32_t typeCode);

extern template class HallSensorEvaluation<257>;
extern template class HallSensorEvaluation<258>;
extern template class HallSensorEvaluation<259>;
extern template class HallSensorEvaluation<260>;
extern template class HallSensorEvaluation<513>;
extern template class HallSensorEvaluation<514>;

}  // namespace QbIoKyr
