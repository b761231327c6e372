// HallModuleEvaluation: the mover detection of a 15-coil hall module, one
// per module, held by a shared handle that the module's family
// initialisation makes. It compares the module's corrected values with the
// rows of the module's current table, looking across into hall neighbours.
//
// This is the object with its start values and its set-up (limits, table,
// the module's shared values); the detection pass comes with the hall
// mover detection.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"

namespace QbIoKyr {

// Row and score of a candidate or a peak of a detection pass.
struct RowScore {
  double row;
  double score;
};

class PeakList {
 public:
  PeakList() = default;
  PeakList(const PeakList&) = delete;
  PeakList& operator=(const PeakList&) = delete;

  const SdkVector<RowScore>& Candidates() const { return candidates_; }
  const SdkVector<RowScore>& Peaks() const { return peaks_; }
  double MinimumHeight() const { return minimumHeight_; }
  double Threshold() const { return threshold_; }

 private:
  SdkVector<RowScore> candidates_;
  SdkVector<RowScore> peaks_;
  double minimumHeight_ = 0.0;
  double threshold_ = 0.0;
};

class HallModuleEvaluation final : public HallDetectionSetup {
 public:
  // One sample per table row.
  static constexpr uint64_t kSampleRows = 3500;

  // The maker the module file installs; raises QB_EXC_OUTOFMEMORY.
  static SharedPtr<HallDetectionSetup> MakeShared();

  // May raise QB_EXC_OUTOFMEMORY (the peak list, the samples).
  HallModuleEvaluation();
  HallModuleEvaluation(const HallModuleEvaluation&) = delete;
  HallModuleEvaluation& operator=(const HallModuleEvaluation&) = delete;

  void SetLimits(double acceptanceLimit, double peakLimit) override;
  void HoldTable(const SharedPtr<CurrentTable>& table) override { table_ = table; }
  void SetSharedValues(const double* values, uint32_t count) override;

  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const SharedPtr<PeakList>& Peaks() const { return peaks_; }
  const SdkVector<double>& Samples() const { return samples_; }
  double AcceptanceLimit() const { return acceptanceLimit_; }
  double PeakLimit() const { return peakLimit_; }
  const SdkVector<Candidate>& Results() const { return results_; }
  const double* SharedValues() const { return sharedValues_; }
  uint32_t SharedValueCount() const { return sharedValueCount_; }

 private:
  SharedPtr<CurrentTable> table_;
  SharedPtr<PeakList> peaks_;
  SdkVector<double> samples_;
  double acceptanceLimit_ = 0.0;
  double peakLimit_ = 0.0;
  SdkVector<Candidate> results_;
  // The module's values that the detection reads beside the corrected ones.
  const double* sharedValues_ = nullptr;
  uint32_t sharedValueCount_ = 0;
};

}  // namespace QbIoKyr
