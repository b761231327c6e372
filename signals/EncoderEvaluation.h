// EncoderEvaluation: the sensor evaluation of a standard (encoder) module.
// It turns the module's 32 raw "Encoder Values" into the corrected values by
// subtracting the taught references, keeps the corrected values' extremes
// for its channel monitor, and answers the peak fit and the detection step
// over the module's current table and signal chain.
//
// This is the evaluation with its start values, its sizing and binding and
// the monitor; the per-cycle conversion, teaching, the peak fit and the
// detection step are the evaluation's cycle work and come with the standard
// sensor step.
//
// The sizing and binding run in the configuration context or, for the
// identity step, in the module's task before its first sensor step; the
// monitor's extremes are updated in the module's sensor step and reported
// in the mover detection's step.
#pragma once

#include <cstdint>

#include "framework/sync/SpinLock.h"
#include "framework/util/ChannelMonitor.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"

namespace QbIoKyr {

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

  uint32_t State() const { return state_; }
  uint32_t ChannelCount() const { return static_cast<uint32_t>(references_.Size()); }
  const int16_t* RawFirst() const { return rawFirst_; }
  const int16_t* RawEnd() const { return rawEnd_; }
  double* CorrectedFirst() const { return correctedFirst_; }
  double* CorrectedLast() const { return correctedLast_; }
  uint32_t CorrectedByteSize() const { return correctedBytes_; }
  const ValueView& CorrectedView() const { return correctedView_; }
  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const SharedPtr<SignalChain>& Chain() const { return chain_; }
  int32_t DetectionResult() const { return detectionResult_; }
  const CandidateList& Candidates() const { return candidates_; }
  const ChannelMonitor& Monitor() const { return monitor_; }

 private:
  uint32_t monitorMinMaxLimit_ = kMonitorMinMaxLimit;
  uint32_t monitorNoiseLimit_ = kMonitorNoiseLimit;
  uint32_t monitorSpreadLimit_ = kMonitorSpreadLimit;
  const int16_t* rawFirst_ = nullptr;
  const int16_t* rawEnd_ = nullptr;  // one past the last raw value
  double* correctedFirst_ = nullptr;
  double* correctedLast_ = nullptr;
  uint32_t correctedBytes_ = 0;
  SdkVector<int16_t> references_;
  SdkVector<int32_t> sums_;
  [[maybe_unused]] uint64_t sampleCount_ = 0;
  uint32_t state_ = kConstructed;
  ValueView correctedView_{nullptr, 0};
  SharedPtr<CurrentTable> table_;
  SharedPtr<SignalChain> chain_;
  [[maybe_unused]] uint32_t detectionRunning_ = 0;
  int32_t detectionResult_ = -1;
  CandidateList candidates_{kCandidateCapacity};
  SpinLock lock_;
  ChannelMonitor monitor_;
};

}  // namespace QbIoKyr
