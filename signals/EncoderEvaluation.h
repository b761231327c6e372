// EncoderEvaluation: the sensor evaluation of a standard (encoder) module.
// Each cycle it turns the module's 32 raw "Encoder Values" into the
// corrected values by subtracting the taught references, or sums the raw
// values while the module is taught. It answers the peak fit around a
// mover's rough position over the module's current table, the scaled score
// of a reading, and, during mover detection, the movers the module's signal
// chain finds; and it keeps the corrected values' extremes for its channel
// monitor.
//
// Contexts: sizing and binding run in the configuration context or, for the
// identity step, in the module's task before its first sensor step;
// Accumulate and UpdateExtremes in the module's sensor step; teaching in
// the teaching procedure's step on the master line; EvaluatePosition and
// ScaledScore in the movers' hand-over, from any task, EvaluatePosition
// under the evaluation's lock since the candidate list is its only scratch
// space; the detection steps in the mover detection's step. Nothing of the
// cycle allocates; only CollectDetections grows the caller's array.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/sync/SpinLock.h"
#include "framework/util/ChannelMonitor.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"
#include "signals/SignalChain.h"

namespace QbIoKyr {

class ModuleDrive;

// A run of f64 values that another object reads.
struct ValueView {
  double* values;
  uint32_t count;
};

class EncoderEvaluation final : public EncoderEvaluationSetup {
 public:
  static constexpr uint32_t kKind = 2;
  static constexpr uint32_t kMonitorMinMaxLimit = 25000;
  static constexpr uint32_t kMonitorNoiseLimit = 250;
  static constexpr uint32_t kMonitorSpreadLimit = 200;
  static constexpr uint32_t kCandidateCapacity = 100;
  // A search walks at most this far (mm) from its start on either side.
  static constexpr double kSearchReach = 10.0;
  // Where on the module a score is scaled (mm, bounds included).
  static constexpr double kScaledZones[2][2] = {{30.0, 100.0}, {150.0, 220.0}};
  // What DetectStep answers while the detection runs.
  static constexpr uint32_t kDetectionPending = 0xFFFFFFFF;
  // Module status bits the standard family's steps read.
  static constexpr uint16_t kStatusIdentityApplied = 0x10;
  static constexpr uint16_t kStatusMonitoringEnabled = 0x100;

  enum State : uint32_t { kConstructed = 0, kSized = 1, kBound = 2, kTeaching = 3 };

  // The creator: null when the object cannot be had.
  static EncoderEvaluationSetup* Create();

  // May raise QB_EXC_OUTOFMEMORY (the candidate list).
  EncoderEvaluation();
  ~EncoderEvaluation();
  EncoderEvaluation(const EncoderEvaluation&) = delete;
  EncoderEvaluation& operator=(const EncoderEvaluation&) = delete;

  // --- ISensorEvaluation -----------------------------------------------------------------
  void Destroy(uint32_t flags) override;
  uint32_t GetKind() override { return kKind; }
  // A slice of the channel count is bound; any other keeps the slice bound
  // before, from which the view is taken again. Null does nothing.
  void SetCorrectedOutput(double* first, double* last) override;
  void ResetMonitor() override { monitor_.Reset(); }
  void UpdateExtremes() override;
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    return monitor_.Report(logger, terminalName);
  }

  // --- set-up -----------------------------------------------------------------------------
  // In state 0 only (else 0 and nothing): sums and references for count
  // channels, the monitor sized with the evaluation's limits; state 1.
  uint32_t SetChannelCount(uint32_t count) override;
  // In state 1 only (else 0x98110712), and only for exactly the channel
  // count (else 0x98110705): binds the raw values; state 2.
  uint32_t BindImage(const int16_t* first, const int16_t* last) override;
  void HoldTableAndChain(const SharedPtr<CurrentTable>& table, const SharedPtr<SignalChain>& chain) override;

  // --- the cycle ----------------------------------------------------------------------------
  // State 2: corrected[i] = raw[i] - reference[i], subtracted in 32 bits.
  // State 3: sums[i] += raw[i] and one more sample. Else nothing.
  void Accumulate();
  // The end of the standard sensor step (operation 86), after the module's
  // drive status was decoded: with status bit 0x100 (monitoring enabled) the
  // corrected values' extremes, then the drive's coil current extremes.
  void UpdateMonitors(ModuleDrive* drive, uint16_t statusWord);

  // --- teaching -----------------------------------------------------------------------------
  // State 2 only: sums and samples cleared, state 3.
  void StartTeaching() override;
  // State 3 only (else false, nothing changed): with samples, every
  // reference := its mean, truncated toward zero; state 2 either way.
  // Answers whether there were samples.
  bool CompleteTeaching();
  // The references as 2 bytes per channel: taken only at exactly that size.
  bool ImportReferences(const void* data, uint32_t size);
  // 2 x channel count raw bytes through the writer's byte operation.
  void ExportReferences(ByteStreamWriter* writer);
  void ClearReferences();

  // --- position and detection ---------------------------------------------------------------
  // State 2 only: a peak search over the table rows around the reading's
  // position, then the parabola vertex of an interior peak: true with the
  // fitted position and its score, else false and the reading unchanged.
  bool EvaluatePosition(PositionReading* reading);
  // The score scaled by the inverse squared norm of the row at the
  // position; -1.0 outside the two scaling zones or the table.
  double ScaledScore(PositionReading reading) const;
  // One call of the mover detection: no chain, 0 at once; else starts an
  // evaluation when none runs (with the default limits when none are given)
  // and advances it by one step. The number of movers found, or
  // kDetectionPending while the evaluation runs.
  uint32_t DetectStep(const ModuleKindLimits* limits);
  // Appends one record per mover found by the last finished detection.
  void CollectDetections(SdkVector<MoverPositionState>* records) const;
  // The standard family's detection (operation 85) over the module's status
  // word, detection records and found count: nothing before status bit 0x10
  // (identity applied); once an answer is known the records are replaced by
  // the movers found and the count by their number.
  uint32_t RunDetection(uint16_t statusWord, const ModuleKindLimits* limits, SdkVector<MoverPositionState>* records,
                        uint32_t* foundCount);

  uint32_t State() const { return state_.load(std::memory_order_acquire); }
  // --- the module's operations that are the evaluation's work ------------------------------
  // The standard sensor step: Accumulate, the drive's status, then the
  // monitors as the module's status word allows.
  void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) override;
  // RunDetection over the module's status word and detections.
  uint32_t DetectMover(IMotorModule* module, const ModuleKindLimits* limits, const ModuleNeighbourhood*, uint32_t,
                       ModuleDetections* detections) override;
  // The mover's position on the module (pair 2), the hand-over code and,
  // near either end, the hand-in at the neighbour in its coordinates (this
  // module's length, or the previous module's, apart); the own score scaled
  // while the module's status word has bit 0x200. A mover not found only
  // clears the state's valid flag.
  void HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) override;
  // The neighbour's side of a hand-over: pair 3 evaluated (neighbour found,
  // or pair 3 zeroed), and unless the scores are scaled the neighbour score.
  void EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) override;
  // One 16-bit reference per channel.
  uint32_t GetTeachingDataSize() override { return ChannelCount() * uint32_t(sizeof(int16_t)); }
  void FinishTeaching() override { CompleteTeaching(); }
  bool SetTeachingData(const void* data, uint32_t size) override { return ImportReferences(data, size); }
  void ExportTeachingData(ByteStreamWriter* writer) override { ExportReferences(writer); }
  void ResetTeachingData() override { ClearReferences(); }
  // CheckTeachingValuesU16 over the references (ModuleTeaching.cpp).
  bool CheckTeachingValues(const TeachingRange& range, const char* moduleName, ObjectLogger* logger) override;

  uint32_t ChannelCount() const { return static_cast<uint32_t>(references_.Size()); }
  const int16_t* RawFirst() const { return rawFirst_; }
  const int16_t* RawEnd() const { return rawEnd_; }
  double* CorrectedFirst() const { return correctedFirst_; }
  double* CorrectedLast() const { return correctedLast_; }
  uint32_t CorrectedByteSize() const { return correctedBytes_; }
  const ValueView& CorrectedView() const { return correctedView_; }
  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const SharedPtr<SignalChain>& Chain() const { return chain_; }
  const SignalChainRunState& Detection() const { return detection_; }
  int32_t DetectionResult() const { return detection_.count; }
  const CandidateList& Candidates() const { return candidates_; }
  const ChannelMonitor& Monitor() const { return monitor_; }
  const SdkVector<int16_t>& References() const { return references_; }
  const SdkVector<int64_t>& Sums() const { return sums_; }
  uint64_t SampleCount() const { return sampleCount_; }

 private:
  // Fills the candidate list around the row of the position; an empty list
  // when there is no such row.
  void SearchPeak(double position);

  uint32_t monitorMinMaxLimit_ = kMonitorMinMaxLimit;
  uint32_t monitorNoiseLimit_ = kMonitorNoiseLimit;
  uint32_t monitorSpreadLimit_ = kMonitorSpreadLimit;
  const int16_t* rawFirst_ = nullptr;
  const int16_t* rawEnd_ = nullptr;  // one past the last raw value
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  uint32_t correctedBytes_ = 0;
  SdkVector<int16_t> references_;
  // 64 bits: a movement run lasts until it is stopped, and 32-bit sums of
  // 16-bit values overflow after 65536 samples.
  SdkVector<int64_t> sums_;
  uint64_t sampleCount_ = 0;
  // Read by the hand-over in the movers' tasks while the teaching procedure
  // may change it on the master line.
  std::atomic<uint32_t> state_{kConstructed};
  ValueView correctedView_{nullptr, 0};
  SharedPtr<CurrentTable> table_;
  SharedPtr<SignalChain> chain_;
  SignalChainRunState detection_{0, -1};
  CandidateList candidates_{kCandidateCapacity};
  SpinLock lock_;
  ChannelMonitor monitor_;
};

}  // namespace QbIoKyr
