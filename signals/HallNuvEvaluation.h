// HallNuvEvaluation: the mover detection of a 45-coil hall module, one per
// module, held by a shared handle that the module's family initialisation
// makes: a fixed chain of array steps over the fit errors of two polarity
// channels. Configure sizes the chain for the module whenever its identity
// is applied.
//
// This is the object with its steps' settings, its limits and its
// configuration; the steps' work and the detection pass come with the
// 45-coil mover detection.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/ModuleMembers.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallFitModel.h"

namespace QbIoKyr {

// The settings of the six steps of a detection pass; each step also names
// the two vectors of a list it works on (the last and the one before).
struct HallStepLists {
  int32_t last = -1;
  int32_t beforeLast = 0;
};
struct ConvolutionStep : HallStepLists {
  SdkVector<double> kernel;
  int32_t centre = 0;
};
struct WindowAverageStep : HallStepLists {
  int32_t halfWidth = 1;
};
struct DeviationStep : HallStepLists {};
struct EdgeGainStep : HallStepLists {
  double gain = 1.0;
  uint32_t rows[4] = {};  // rows of 0 mm, 5 mm, 728 mm and 739 mm
};
struct PeakFindStep : HallStepLists {
  uint32_t minimumFallCount = 2;
  double minimumValue = 0.0;
};
struct PeakSelectStep : HallStepLists {
  double minimumValue = 0.0;
  int32_t neighbourhoodRows = 0;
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

  const ConvolutionStep& Convolution() const { return convolution_; }
  const WindowAverageStep& WindowAverage() const { return windowAverage_; }
  const EdgeGainStep& EdgeGain() const { return edgeGain_; }
  const PeakFindStep& PeakFind() const { return peakFind_; }
  const PeakSelectStep& PeakSelect() const { return peakSelect_; }
  const SdkVector<double>& SamplesA() const { return samplesA_; }
  const SdkVector<double>& SamplesB() const { return samplesB_; }
  const ValueView& View() const { return view_; }
  double Margin() const { return margin_; }
  float AcceptanceLimit() const { return acceptanceLimit_; }
  float PeakLimit() const { return peakLimit_; }
  float ModuleLength() const { return moduleLength_; }

 private:
  ConvolutionStep convolution_;
  WindowAverageStep windowAverage_;
  [[maybe_unused]] DeviationStep deviation_;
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
};

}  // namespace QbIoKyr
