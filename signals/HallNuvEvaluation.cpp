#include "signals/HallNuvEvaluation.h"

#include <cmath>
#include <numbers>

namespace QbIoKyr {

namespace {

constexpr double kEdgeGain = 1.5;
constexpr double kEdgePositions[4] = {0.0, 5.0, 728.0, 739.0};  // mm on the module
constexpr double kPositionOffset = 50.0;                        // mm before the module's row 0
constexpr double kRowsPerMm = 2.0;
constexpr double kWindowAverageHalfWidth = 5.0;  // mm
constexpr uint32_t kKernelLength = 21;
constexpr int32_t kKernelCentre = 10;
constexpr uint32_t kExtraSampleRows = 100;
constexpr double kPeakFindMinimum = 1000000.0;
constexpr double kPeakSelectMinimum = 10000000.0;
constexpr int32_t kPeakSelectRows = 50;

}  // namespace

SharedPtr<HallNuvDetectionSetup> HallNuvEvaluation::MakeShared() { return QbIoKyr::MakeShared<HallNuvEvaluation>(); }

void HallNuvEvaluation::SetLimits(float acceptanceLimit, float peakLimit, float moduleLength) {
  acceptanceLimit_ = acceptanceLimit;
  peakLimit_ = peakLimit;
  moduleLength_ = moduleLength;
}

void HallNuvEvaluation::Configure(const SharedPtr<HallFitModel>& model, double margin) {
  const double rowStep = model ? model->RowStep() : 0.5;
  margin_ = margin;
  const uint64_t rows = uint64_t((moduleLength_ + 2.0 * margin) / rowStep) + kExtraSampleRows;
  samplesA_.Resize(rows, 0.0);
  samplesB_.Resize(rows, 0.0);
  const int32_t halfWidth = int32_t(kWindowAverageHalfWidth / rowStep);
  windowAverage_.halfWidth = halfWidth < 1 ? 1 : halfWidth;
  edgeGain_.gain = kEdgeGain;
  for (uint32_t i = 0; i < 4; ++i) edgeGain_.rows[i] = uint32_t((kPositionOffset + kEdgePositions[i]) * kRowsPerMm);
  convolution_.kernel.Resize(kKernelLength, 0.0);
  // A half sine over the 21 rows; taken as the cosine about the centre, so
  // that both ends come out alike (6.123233995736766e-17) rather than 0 and
  // twice that.
  for (uint32_t k = 0; k < kKernelLength; ++k)
    convolution_.kernel[k] = std::cos((int32_t(k) - kKernelCentre) * std::numbers::pi / 20.0);
  convolution_.centre = kKernelCentre;
  peakFind_.minimumFallCount = 2;
  peakFind_.minimumValue = kPeakFindMinimum;
  peakSelect_.minimumValue = kPeakSelectMinimum;
  peakSelect_.neighbourhoodRows = kPeakSelectRows;
}

void HallNuvEvaluation::SetSharedValues(const double* values, uint32_t count) {
  view_ = {const_cast<double*>(values), count};
}

}  // namespace QbIoKyr
