// HallModuleEvaluation: the mover detection of a 15-coil hall module, one
// per module, held by a shared handle that the module's family
// initialisation makes. It compares the module's corrected values with the
// rows of the module's current table, looking across into hall neighbours,
// and reports the peaks of the match as movers.
//
// It runs only in the mover detection's step, on a snapshot the module's
// evaluation holds; the sample vector is sized at construction, and only
// the peak and result vectors grow during a pass.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/CandidateList.h"
#include "signals/CurrentTable.h"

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

  // Empties both lists; the height and threshold stay.
  void Clear();
  void AddCandidate(const RowScore& candidate) { candidates_.PushBack(candidate); }
  // b is a local maximum above the threshold: b > c, b >= a, b > threshold.
  bool IsLocalMax(double a, double b, double c) const { return b > c && b >= a && b > threshold_; }
  // The candidates at least the minimum height high that stand above their
  // neighbours in the candidate list (a single candidate only needs the
  // height).
  void FindPeaks();
  // Peaks on rows below row score minimum height - 1.0.
  void InvalidateBefore(int32_t row);
  int32_t PeakRow(uint64_t i) const { return int32_t(peaks_[i].row); }
  double PeakScore(uint64_t i) const { return peaks_[i].score; }

  void SetMinimumHeight(double height) { minimumHeight_ = height; }
  void SetThreshold(double threshold) { threshold_ = threshold; }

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

// What the detections read of a module's neighbourhood. The current module
// is the record's, or the given one when the record names none.
class ModuleLink {
 public:
  ModuleLink(const ModuleNeighbourhood* neighbourhood, IMotorModule* fallback = nullptr);

  ISensorEvaluation* CurrentEvaluation() const;
  ISensorEvaluation* PreviousEvaluation() const;
  ISensorEvaluation* NextEvaluation() const;
  // The neighbour's evaluation when it is of kind 1 (hall), else null.
  ISensorEvaluation* PreviousHallEvaluation() const;
  ISensorEvaluation* NextHallEvaluation() const;
  // From the lower margin with a neighbour that senses as this module does,
  // else from minus the lower position tolerance; the upper limit alike
  // from the module's length.
  double LowerSearchLimit() const;
  double UpperSearchLimit() const;

  IMotorModule* Current() const { return current_; }
  IMotorModule* Previous() const { return previous_; }
  IMotorModule* Next() const { return next_; }

 private:
  bool SameKind(IMotorModule* neighbour) const;

  IMotorModule* current_;
  IMotorModule* previous_;
  IMotorModule* next_;
};

// A detected position with its score.
struct HallDetection {
  double position;
  double score;
};

class HallModuleEvaluation final : public HallDetectionSetup {
 public:
  // One sample per table row.
  static constexpr uint64_t kSampleRows = 3500;
  // Where the neighbour's rows start to count (mm), and the span of one
  // module (mm) that separates their rows.
  static constexpr double kBlendFrom = 125.0;
  static constexpr double kModuleSpan = 250.0;
  // Added to a peak near an open end of the hall stretch, where no
  // neighbour confirms it.
  static constexpr double kOpenEndBonus = 1000000000.0;

  // The maker the module file installs; raises QB_EXC_OUTOFMEMORY.
  static SharedPtr<HallDetectionSetup> MakeShared();

  // May raise QB_EXC_OUTOFMEMORY (the peak list, the samples).
  HallModuleEvaluation();
  HallModuleEvaluation(const HallModuleEvaluation&) = delete;
  HallModuleEvaluation& operator=(const HallModuleEvaluation&) = delete;

  void SetLimits(double acceptanceLimit, double peakLimit) override;
  void HoldTable(const SharedPtr<CurrentTable>& table) override { table_ = table; }
  void SetSharedValues(const double* values, uint32_t count) override;
  // Results emptied, then the search between the neighbourhood's limits.
  uint32_t Detect(const ModuleNeighbourhood* neighbourhood) override;
  // One record per result, as found on the module at moduleIndex.
  void CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) override;

  // The search over the table rows between lower and upper (mm). Rows
  // outside the table or the sample vector are never scored: the limits
  // are clamped to the last row of both, and a neighbour's row beyond its
  // own table counts as no neighbour.
  void FindMovers(double lower, double upper, HallEvaluationSetup* own, HallEvaluationSetup* previous,
                  HallEvaluationSetup* next);

  const SharedPtr<CurrentTable>& Table() const { return table_; }
  const SharedPtr<PeakList>& Peaks() const { return peaks_; }
  const SdkVector<double>& Samples() const { return samples_; }
  double AcceptanceLimit() const { return acceptanceLimit_; }
  double PeakLimit() const { return peakLimit_; }
  const SdkVector<HallDetection>& Results() const { return results_; }
  const double* SharedValues() const { return sharedValues_; }
  uint32_t SharedValueCount() const { return sharedValueCount_; }

 private:
  SharedPtr<CurrentTable> table_;
  SharedPtr<PeakList> peaks_;
  SdkVector<double> samples_;
  double acceptanceLimit_ = 0.0;
  double peakLimit_ = 0.0;
  SdkVector<HallDetection> results_;
  // The module's values that the detection reads beside the corrected ones.
  const double* sharedValues_ = nullptr;
  uint32_t sharedValueCount_ = 0;
};

// The record of a mover found on a module: every position pair at the
// detection, the module-side values -1.0, this module handing over.
MoverPositionState DetectionRecordOf(double position, double score, uint32_t moduleIndex);

}  // namespace QbIoKyr
