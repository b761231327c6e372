// HallNuvEvaluation: the mover detection of a 45-coil hall module, one per
// module, held by a shared handle that the module's family initialisation
// makes: a fixed chain of array steps over the fit errors of two polarity
// channels (a mover seen as is, and seen mirrored). Configure sizes the
// chain for the module whenever its identity is applied.
//
// It runs only in the mover detection's step, on a snapshot the module's
// evaluation holds. Configure sizes every intermediate vector, so a pass
// grows only its peak and result vectors.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallFitModel.h"

namespace QbIoKyr {

// A peak of a detection pass: its value, its row and the channel that gave
// it.
struct NuvPeak {
  double value;
  uint32_t row;
  uint8_t channel;
};

// The settings of the six steps of a detection pass; each step also names
// the two vectors of a list it works on (the last and the one before).
struct HallStepLists {
  int32_t last = -1;
  int32_t beforeLast = 0;
};
struct ConvolutionStep : HallStepLists {
  SdkVector<double> kernel;
  int32_t centre = 0;
  // y[i] = sum over k of x[i + k - centre] x kernel[k], outside skipped.
  void Apply(const SdkVector<double>& x, SdkVector<double>* y) const;
};
struct WindowAverageStep : HallStepLists {
  int32_t halfWidth = 1;
  // The mean of a and b over the window around each index, counting only
  // indexes inside the vectors.
  void Apply(const SdkVector<double>& a, const SdkVector<double>& b, SdkVector<double>* average) const;
};
struct DeviationStep : HallStepLists {
  // x - average element by element; empty when the lengths differ.
  void Apply(const SdkVector<double>& x, const SdkVector<double>& average, SdkVector<double>* deviation) const;
};
struct EdgeGainStep : HallStepLists {
  double gain = 1.0;
  uint32_t rows[4] = {};  // rows of 0 mm, 5 mm, 728 mm and 739 mm
  double FactorAt(uint32_t row) const;
  void Apply(SdkVector<double>* x) const;
};
struct PeakFindStep : HallStepLists {
  uint32_t minimumFallCount = 2;
  double minimumValue = 0.0;
  // The indexes at which x starts to fall at least the minimum fall count
  // times in a row (equal neighbours change nothing).
  void FindFallingPeaks(const SdkVector<double>& x, SdkVector<uint32_t>* indexes) const;
  // The falling peaks of the larger of a and b above the minimum value.
  void Apply(const SdkVector<double>& a, const SdkVector<double>& b, SdkVector<double>* envelope,
             SdkVector<uint32_t>* indexes, SdkVector<NuvPeak>* peaks) const;
};
struct PeakSelectStep : HallStepLists {
  double minimumValue = 0.0;
  int32_t neighbourhoodRows = 0;
  // Peaks above the minimum value with no larger one within the
  // neighbourhood, in order.
  void Apply(const SdkVector<NuvPeak>& peaks, SdkVector<NuvPeak>* survivors) const;
};

struct NuvDetection {
  double score;
  double position;
  uint8_t channel;
};

class HallNuvEvaluation final : public HallNuvDetectionSetup {
 public:
  // The maker the module file installs; raises QB_EXC_OUTOFMEMORY.
  static SharedPtr<HallNuvDetectionSetup> MakeShared();

  HallNuvEvaluation() = default;
  HallNuvEvaluation(const HallNuvEvaluation&) = delete;
  HallNuvEvaluation& operator=(const HallNuvEvaluation&) = delete;

  void SetLimits(float acceptanceLimit, float peakLimit, float moduleLength) override;
  // Sizes the sample vectors for the module and its margin on either side
  // and sets the steps; may raise QB_EXC_OUTOFMEMORY.
  void Configure(const SharedPtr<HallFitModel>& model, double margin) override;
  void SetSharedValues(const double* values, uint32_t count) override;
  uint32_t Detect(const ModuleNeighbourhood* neighbourhood) override;
  // One record per result, the channel in its flag byte.
  void CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) override;

  // The six steps over the module (and the next 45-coil module), keeping
  // the peaks between lower and upper (mm).
  void FindMovers(double lower, double upper, HallEvaluationSetup* own, HallEvaluationSetup* next);
  // Minus the fit error of a mover at every row from start to end (mm),
  // seen on channel 0 (as is) or 1 (mirrored), into out; rows outside out
  // are not written.
  void Samples(double start, double end, HallEvaluationSetup* own, HallEvaluationSetup* next, uint8_t channel,
               SdkVector<double>* out) const;

  const ConvolutionStep& Convolution() const { return convolution_; }
  const WindowAverageStep& WindowAverage() const { return windowAverage_; }
  const EdgeGainStep& EdgeGain() const { return edgeGain_; }
  const PeakFindStep& PeakFind() const { return peakFind_; }
  const PeakSelectStep& PeakSelect() const { return peakSelect_; }
  const SdkVector<double>& SamplesA() const { return samplesA_; }
  const SdkVector<double>& SamplesB() const { return samplesB_; }
  const SdkVector<NuvDetection>& Results() const { return results_; }
  const ValueView& View() const { return view_; }
  double Margin() const { return margin_; }
  float AcceptanceLimit() const { return acceptanceLimit_; }
  float PeakLimit() const { return peakLimit_; }
  float ModuleLength() const { return moduleLength_; }

 private:
  ConvolutionStep convolution_;
  WindowAverageStep windowAverage_;
  DeviationStep deviation_;
  EdgeGainStep edgeGain_;
  PeakFindStep peakFind_;
  PeakSelectStep peakSelect_;
  SdkVector<double> samplesA_;
  SdkVector<double> samplesB_;
  SdkVector<NuvDetection> results_;
  ValueView view_{nullptr, 0};
  double margin_ = 0.0;
  float acceptanceLimit_ = 0.0f;
  float peakLimit_ = 0.0f;
  float moduleLength_ = 0.0f;
  // The intermediate vectors of a pass, sized by Configure.
  SdkVector<double> average_;
  SdkVector<double> deviationA_;
  SdkVector<double> deviationB_;
  SdkVector<double> convolvedA_;
  SdkVector<double> convolvedB_;
  SdkVector<double> envelope_;
  SdkVector<uint32_t> fallingPeaks_;
  SdkVector<NuvPeak> peaks_;
  SdkVector<NuvPeak> survivors_;
};

}  // namespace QbIoKyr
