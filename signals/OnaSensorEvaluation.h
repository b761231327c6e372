// OnaSensorEvaluation: the sensor evaluation of a newer-generation module
// (code 1025). It reads the 18 values of the module's "HallSensors" record
// directly (it never collects), multiplies them by the taught factors into
// the corrected values and keeps their extremes for its channel monitor.
//
// The sensor step runs in the module's line and allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/sync/SpinLock.h"
#include "framework/util/ChannelMonitor.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/SensorStep.h"

namespace QbIoKyr {

class OnaSensorEvaluation final : public HallEvaluationSetup {
 public:
  static constexpr uint32_t kKind = 1;
  static constexpr uint32_t kValues = 18;
  static constexpr uint32_t kMonitorMinMaxLimit = 25000;
  static constexpr uint32_t kMonitorNoiseLimit = 80;
  static constexpr uint32_t kMonitorSpreadLimit = 60;
  static constexpr uint32_t kCandidateCapacity = 200;

  // The creator: null when the object cannot be had.
  static HallEvaluationSetup* Create();

  // May raise QB_EXC_OUTOFMEMORY (the candidate list).
  OnaSensorEvaluation() { lock_.Init(); }
  ~OnaSensorEvaluation() { lock_.Delete(); }
  OnaSensorEvaluation(const OnaSensorEvaluation&) = delete;
  OnaSensorEvaluation& operator=(const OnaSensorEvaluation&) = delete;

  // --- ISensorEvaluation -----------------------------------------------------------------
  void Destroy(uint32_t flags) override;
  uint32_t GetKind() override { return kKind; }
  // A slice of 18 values is taken; any other leaves the one taken before.
  void SetCorrectedOutput(double* first, double* last) override;
  void ResetMonitor() override { monitor_.Reset(); }
  void UpdateExtremes() override;
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    return monitor_.Report(logger, terminalName);
  }

  // --- set-up -----------------------------------------------------------------------------
  uint32_t GetState() override { return state_; }
  void SetScoreFloor(double floor) override { scoreFloor_ = floor; }
  void SetTeachingTargets(double threshold, double even, double odd) override;
  // In state 0 only: factors 1.0, decoder running, monitor sized; state 1.
  uint32_t Initialize() override;
  // From state 1 straight to running; the decoder reads the record.
  void StartDecoding(const uint8_t* record) override;
  void BindRawValues(double* first, double* last) override;
  void HoldTable(const SharedPtr<CurrentTable>& table) override { table_ = table; }
  void RefreshFitModel() override {}
  SharedPtr<HallFitModel> GetFitModel() override { return {}; }

  // --- the module's operations that are the evaluation's work ------------------------------
  // The values and products, the teaching step and, while monitoring is
  // enabled and the evaluation runs, the extremes. The Ona lines decode the
  // drive status themselves.
  void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) override;
  // The newer generation finds its movers otherwise.
  uint32_t DetectMover(IMotorModule*, const ModuleKindLimits*, const ModuleNeighbourhood*, uint32_t,
                       ModuleDetections*) override {
    return 0xFFFFFFFFu;
  }
  // The newer generation hands no movers over between modules.
  void HandOverMover(IMotorModule*, MoverPositionState*, TrackTopologyInterface*) override {}
  void EvaluateMoverPosition(IMotorModule*, MoverPositionState*) override {}
  // The Ona mover system's position step (signals/OnaHandOver.cpp): a
  // position on the module not known yet starts from the mapped input
  // position; in states 2 and 3 it stands, in states 4 to 7 it is searched
  // under the evaluation's lock; a mover not found (or any other state)
  // marks the input position with the float maximum.
  void PreparePositionRecord(IMotorModule* module, OnaPositionRecord* record) override;
  // No joint searches on the newer generation.
  bool FindPositionWithNeighbour(PositionReading*, double, HallEvaluationSetup*) override { return false; }
  bool FindFitPositionWithNeighbour(FitProbe*, HallEvaluationSetup*) override { return false; }
  // The candidate list around the position, under the lock held by the
  // caller; cleared when the search has no start.
  void SearchPeak(double position);
  // Not taught by the module operations: answers as a module without
  // teaching data.
  uint32_t GetTeachingDataSize() override { return 0; }
  void StartTeaching() override {}
  void FinishTeaching() override {}
  bool SetTeachingData(const void*, uint32_t) override { return false; }
  void ExportTeachingData(ByteStreamWriter*) override {}
  void ResetTeachingData() override {}
  bool CheckTeachingValues(const TeachingRange&, const char*, ObjectLogger*) override { return true; }
  void RestartCollection(uint8_t) override {}
  void GetCorrectedView(const double** values, uint32_t* count) override {
    *values = correctedView_.values;
    *count = correctedView_.values ? correctedView_.count : 0;
  }
  const CurrentTable* GetTable() override { return table_.Get(); }

  // The teaching step of one cycle (state 5), by triples.
  void TeachStep();
  // Enters state 5 for a teaching run from state 4 (the module operations
  // never do); back to 4 without taking the factors.
  void EnterTeaching() {
    if (state_ == kHallRunning) state_ = kHallTeaching;
  }
  void LeaveTeaching() {
    if (state_ == kHallTeaching) state_ = kHallRunning;
  }

  uint64_t SampleCount() const { return sampleCount_; }
  double NominalValue(uint32_t i) const { return nominal_[i]; }
  const ValueView& CorrectedView() const { return correctedView_; }
  const ValueView& RawView() const { return rawView_; }
  double ScoreFloor() const { return scoreFloor_; }
  double TeachingFactor(uint32_t i) const { return factors_[i]; }
  double DecoderFactor(uint32_t i) const { return decoderFactors_[i]; }
  uint32_t DecoderMode() const { return decoderMode_; }
  const int16_t* DecoderInput() const { return decoderInput_; }
  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const CandidateList& Candidates() const { return candidates_; }
  const ChannelMonitor& Monitor() const { return monitor_; }

 private:
  ValueView correctedView_{nullptr, 0};
  SharedPtr<CurrentTable> table_;
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  // Read by the Ona mover system's cycle while the teaching procedure may
  // change it on the master line.
  std::atomic<uint32_t> state_{kHallConstructed};
  CandidateList candidates_{kCandidateCapacity};
  double scoreFloor_ = 0.0;
  SpinLock lock_;
  uint32_t monitorMinMaxLimit_ = kMonitorMinMaxLimit;
  uint32_t monitorNoiseLimit_ = kMonitorNoiseLimit;
  uint32_t monitorSpreadLimit_ = kMonitorSpreadLimit;
  double teachingMinima_[kValues] = {};
  double teachingMaxima_[kValues] = {};
  double factors_[kValues] = {};
  ValueView rawView_{nullptr, 0};
  uint64_t sampleCount_ = 0;
  double teachingThreshold_ = 0.0;
  double nominal_[3] = {0.0, 0.0, 0.0};
  [[maybe_unused]] uint8_t runOn_ = 1;
  // The decoder over the module's 18 signed 16-bit sensor values.
  uint32_t decoderMode_ = 0;
  const int16_t* decoderInput_ = nullptr;
  double decoderFactors_[kValues] = {};
  ChannelMonitor monitor_;
};

}  // namespace QbIoKyr
