/*
 * Finds movers by scoring the fit error of a mover at each row, once as is and once mirrored, and
 * keeping the strongest peaks. SetLimits and then Configure have to run before Detect, since the
 * module length and the margin size the vectors and set the scanned stretch. Detect empties the
 * results and lets FindMovers pass two sample vectors through average, deviation, edge gain,
 * convolution, peak search and peak selection, each step reading what an earlier one left in the
 * member vectors. CollectDetections then turns the results of the last pass into position records.
 */
#include "signals/HallNuvEvaluation.h"

#include <cmath>
#include <numbers>

#include "core/TrackRecords.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallSensorEvaluation.h"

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
// Counted in rows, so 25 mm to either side at two rows per mm.
constexpr int32_t kPeakSelectRows = 50;
// Values the fit reads: three components of 45 sensors.
constexpr uint32_t kFitValues = 135;

// Sized to n without shrinking its block; no allocation once it has held n.
void SizeTo(SdkVector<double>* v, uint64_t n) {
  v->Resize(n, 0.0);
  for (double& x : *v) x = 0.0;
}

// The raw model pointer holds only as long as the shared handle that FitSideOf fills beside it.
struct FitSide {
  const HallFitModel* model = nullptr;
  const double* values = nullptr;
};

// The fit model and values of a 45-coil evaluation; empty for any other or
// before its values are bound.
FitSide FitSideOf(HallEvaluationSetup* evaluation, SharedPtr<HallFitModel>* hold) {
  if (!evaluation) return {};
  *hold = evaluation->GetFitModel();
  const double* values = nullptr;
  uint32_t count = 0;
  evaluation->GetCorrectedView(&values, &count);
  // The fit reads 135 values, so a shorter view counts as no side at all.
  if (!hold->Get() || !values || count < kFitValues) return {};
  return {hold->Get(), values};
}

}  // namespace

// --- the steps -----------------------------------------------------------------------------------

void ConvolutionStep::Apply(const SdkVector<double>& x, SdkVector<double>* y) const {
  // x and y have to be different vectors, because y is written while x is still read. Products
  // outside x are dropped without rescaling, so sums near the ends use fewer taps: with centre 10,
  // row 3 starts at tap 7.
  const int64_t n = int64_t(x.Size());
  const int64_t taps = int64_t(kernel.Size());
  y->Resize(uint64_t(n), 0.0);
  for (int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int64_t k = 0; k < taps; ++k) {
      const int64_t at = i + k - centre;
      if (at >= 0 && at < n) sum += x[uint64_t(at)] * kernel[uint64_t(k)];
    }
    (*y)[uint64_t(i)] = sum;
  }
}

// Each sample in range counts on its own, so the divisor shrinks at the ends: with half width 10
// and two equally long vectors, an inner row averages 42 values and row 0 only 22.
void WindowAverageStep::Apply(const SdkVector<double>& a, const SdkVector<double>& b,
                              SdkVector<double>* average) const {
  const int64_t n = int64_t(a.Size() > b.Size() ? a.Size() : b.Size());
  average->Resize(uint64_t(n), 0.0);
  for (int64_t i = 0; i < n; ++i) {
    double sum = 0.0;
    uint64_t count = 0;
    for (int64_t t = -halfWidth; t <= halfWidth; ++t) {
      const int64_t at = i + t;
      if (at < 0) continue;
      if (at < int64_t(a.Size())) sum += a[uint64_t(at)], ++count;
      if (at < int64_t(b.Size())) sum += b[uint64_t(at)], ++count;
    }
    (*average)[uint64_t(i)] = count ? sum / double(count) : 0.0;
  }
}

void DeviationStep::Apply(const SdkVector<double>& x, const SdkVector<double>& average,
                          SdkVector<double>* deviation) const {
  // The empty result carries through: PeakFindStep takes the shorter of its two inputs, so a
  // length mismatch ends in no peaks.
  if (x.Size() != average.Size()) {
    deviation->Clear();
    return;
  }
  deviation->Resize(x.Size(), 0.0);
  for (uint64_t i = 0; i < x.Size(); ++i) (*deviation)[i] = x[i] - average[i];
}

// The factor falls linearly from the gain at rows[0] to 1.0 at rows[1], stays there up to rows[2]
// and climbs back until rows[3]. With gain 1.5 and rows 100 and 110, row 105 gets 1 + 0.5 x 5 / 10
// = 1.25. The rows have to ascend, as their differences are unsigned.
double EdgeGainStep::FactorAt(uint32_t row) const {
  if (row <= rows[0]) return gain;
  if (row < rows[1]) return 1.0 + (gain - 1.0) * double(rows[1] - row) / double(rows[1] - rows[0]);
  if (row <= rows[2]) return 1.0;
  if (row < rows[3]) return 1.0 + (gain - 1.0) * double(row - rows[2]) / double(rows[3] - rows[2]);
  return gain;
}

void EdgeGainStep::Apply(SdkVector<double>* x) const {
  for (uint64_t i = 0; i < x->Size(); ++i) (*x)[i] *= FactorAt(uint32_t(i));
}

// Reports a top once enough falls have followed it, then stays disarmed until the next rise, so
// one long slope gives one index. Equal neighbours neither count as a fall nor reset the count.
// For 3, 5, 4, 2 and two needed falls, the second fall comes at i = 3, and 3 - 2 gives index 1.
void PeakFindStep::FindFallingPeaks(const SdkVector<double>& x, SdkVector<uint32_t>* indexes) const {
  indexes->Clear();
  const uint32_t needed = minimumFallCount > 0 ? minimumFallCount : 1;
  // Armed from the start, so a vector that falls from its first element on reports index 0.
  bool armed = true;
  uint32_t falls = 0;
  for (uint64_t i = 1; i < x.Size(); ++i) {
    if (x[i] > x[i - 1]) {
      armed = true;
      falls = 0;
    } else if (x[i] < x[i - 1] && armed) {
      ++falls;
      if (falls >= needed) {
        indexes->PushBack(uint32_t(i - falls));
        armed = false;
      }
    }
  }
  // With a fall count of 0, a rise that lasts to the end counts too, as no fall can follow the
  // last element.
  if (minimumFallCount == 0 && armed && x.Size() > 0) indexes->PushBack(uint32_t(x.Size() - 1));
}

void PeakFindStep::Apply(const SdkVector<double>& a, const SdkVector<double>& b, SdkVector<double>* envelope,
                         SdkVector<uint32_t>* indexes, SdkVector<NuvPeak>* peaks) const {
  peaks->Clear();
  const uint64_t n = a.Size() < b.Size() ? a.Size() : b.Size();
  envelope->Resize(n, 0.0);
  for (uint64_t i = 0; i < n; ++i) (*envelope)[i] = b[i] > a[i] ? b[i] : a[i];
  FindFallingPeaks(*envelope, indexes);
  for (uint32_t i : *indexes) {
    const double value = (*envelope)[i];
    // Channel 1 needs the strictly larger value; a tie goes to channel 0, as in the envelope.
    if (value > minimumValue) peaks->PushBack({value, i, uint8_t(b[i] > a[i] ? 1 : 0)});
  }
}

// Each peak is compared with all others, not just with survivors, so a peak can fall to one that
// itself falls to a larger one. With 50 rows, values of 30, 40 and 50 million at rows 100, 140 and
// 180 leave only the last. Equal peaks do not remove each other.
void PeakSelectStep::Apply(const SdkVector<NuvPeak>& peaks, SdkVector<NuvPeak>* survivors) const {
  survivors->Clear();
  for (uint64_t i = 0; i < peaks.Size(); ++i) {
    const NuvPeak& peak = peaks[i];
    if (!(peak.value > minimumValue)) continue;
    bool largest = true;
    for (uint64_t j = 0; j < peaks.Size() && largest; ++j) {
      if (j == i) continue;
      const int64_t distance = int64_t(peaks[j].row) - int64_t(peak.row);
      if (distance >= -neighbourhoodRows && distance <= neighbourhoodRows && peaks[j].value > peak.value)
        largest = false;
    }
    if (largest) survivors->PushBack(peak);
  }
}

// --- the evaluation ------------------------------------------------------------------------------

SharedPtr<HallNuvDetectionSetup> HallNuvEvaluation::MakeShared() { return QbIoKyr::MakeShared<HallNuvEvaluation>(); }

void HallNuvEvaluation::SetLimits(float acceptanceLimit, float peakLimit, float moduleLength) {
  acceptanceLimit_ = acceptanceLimit;
  peakLimit_ = peakLimit;
  moduleLength_ = moduleLength;
}

void HallNuvEvaluation::Configure(const SharedPtr<HallFitModel>& model, double margin) {
  const double rowStep = model ? model->RowStep() : 0.5;
  margin_ = margin;
  // A length of 750 mm with a margin of 50 mm at 0.5 mm per row gives 850 / 0.5 + 100 = 1800 rows.
  const double span = (moduleLength_ + 2.0 * margin) / rowStep;
  const uint64_t rows = (span > 0.0 ? uint64_t(span) : 0) + kExtraSampleRows;
  SizeTo(&samplesA_, rows);
  SizeTo(&samplesB_, rows);
  for (SdkVector<double>* v : {&average_, &deviationA_, &deviationB_, &convolvedA_, &convolvedB_, &envelope_})
    SizeTo(v, rows);
  fallingPeaks_.Reserve(rows);
  // 5 mm at 0.5 mm per row is 10 rows; a coarse row step still leaves a window of one row to
  // either side.
  const int32_t halfWidth = int32_t(kWindowAverageHalfWidth / rowStep);
  windowAverage_.halfWidth = halfWidth < 1 ? 1 : halfWidth;
  edgeGain_.gain = kEdgeGain;
  // Gives rows 100, 110, 1556 and 1578, for example (50 + 728) x 2 = 1556.
  for (uint32_t i = 0; i < 4; ++i) edgeGain_.rows[i] = uint32_t((kPositionOffset + kEdgePositions[i]) * kRowsPerMm);
  convolution_.kernel.Resize(kKernelLength, 0.0);
  // A half cosine over the 21 rows about the centre, both ends the same
  // (6.123233995736766e-17).
  for (uint32_t k = 0; k < kKernelLength; ++k)
    convolution_.kernel[k] = std::cos((int32_t(k) - kKernelCentre) * std::numbers::pi / 20.0);
  convolution_.centre = kKernelCentre;
  peakFind_.minimumFallCount = 2;
  peakFind_.minimumValue = kPeakFindMinimum;
  peakSelect_.minimumValue = kPeakSelectMinimum;
  peakSelect_.neighbourhoodRows = kPeakSelectRows;
}

// Keeps the pointer and no copy, so the values have to outlive the view.
void HallNuvEvaluation::SetSharedValues(const double* values, uint32_t count) {
  view_ = {const_cast<double*>(values), count};
}

uint32_t HallNuvEvaluation::Detect(const ModuleNeighbourhood* neighbourhood) {
  results_.Clear();
  const ModuleLink link(neighbourhood);
  HallEvaluationSetup* own = HallEvaluationOf(link.CurrentEvaluation());
  HallEvaluationSetup* next = HallEvaluationOf(link.NextEvaluation());
  // Without a neighbour the search stops at the module's own edge.
  const double lower = link.Previous() ? link.LowerSearchLimit() : 0.0;
  const double upper = link.Next() ? link.UpperSearchLimit() : double(moduleLength_);
  FindMovers(lower, upper, own, next);
  return uint32_t(results_.Size());
}

void HallNuvEvaluation::Samples(double start, double end, HallEvaluationSetup* own, HallEvaluationSetup* next,
                                uint8_t channel, SdkVector<double>* out) const {
  // The holds keep both models alive for the whole scan.
  SharedPtr<HallFitModel> ownHold;
  SharedPtr<HallFitModel> nextHold;
  const FitSide mine = FitSideOf(own, &ownHold);
  const FitSide theirs = FitSideOf(next, &nextHold);
  // Without an own model nothing is written, and out keeps the zeros that FindMovers put there.
  if (!mine.model || !out) return;
  const HallFitModel& model = *mine.model;
  FitProbe probe{};
  probe.shift = model.ModuleLength();
  probe.mirrored = channel;
  const int64_t shiftRows = int64_t(probe.shift / model.RowStep());
  const uint32_t first = model.RowOf(start);
  const uint32_t last = model.RowOf(end);
  for (uint64_t u = first; u <= last && u < out->Size(); ++u) {
    probe.position = model.PositionOfRow(uint32_t(u));
    // The errors of both modules add up and are stored negated, so the best fit is the largest
    // sample and the later steps can look for maxima.
    double error = model.FitError(int32_t(u), probe, mine.values);
    if (theirs.model) {
      // Rows below the shift stand before the next module's row 0; their
      // signed row keeps the curves' reach onto its first sensors.
      FitProbe shifted = probe;
      shifted.position -= probe.shift;
      error += theirs.model->FitError(int32_t(int64_t(u) - shiftRows), shifted, theirs.values);
    }
    (*out)[u] = -error;
  }
}

// Appends to the results without emptying them; Detect does that beforehand.
void HallNuvEvaluation::FindMovers(double lower, double upper, HallEvaluationSetup* own, HallEvaluationSetup* next) {
  const double length = moduleLength_;
  // Samples may leave rows unwritten, and values of an earlier pass left there could show up as
  // peaks.
  for (double& x : samplesA_) x = 0.0;
  for (double& x : samplesB_) x = 0.0;
  Samples(-margin_, length + margin_, own, next, 0, &samplesA_);
  Samples(-margin_, length + margin_, own, next, 1, &samplesB_);
  // One average over both channels: subtracting it takes out the local level they share and leaves
  // what sets them apart.
  windowAverage_.Apply(samplesA_, samplesB_, &average_);
  deviation_.Apply(samplesA_, average_, &deviationA_);
  deviation_.Apply(samplesB_, average_, &deviationB_);
  edgeGain_.Apply(&deviationA_);
  edgeGain_.Apply(&deviationB_);
  convolution_.Apply(deviationA_, &convolvedA_);
  convolution_.Apply(deviationB_, &convolvedB_);
  peakFind_.Apply(convolvedA_, convolvedB_, &envelope_, &fallingPeaks_, &peaks_);
  peakSelect_.Apply(peaks_, &survivors_);
  for (const NuvPeak& peak : survivors_) {
    // Undoes the row offset and scale: row 700 is 700 / 2 - 50 = 300 mm. Peaks exactly on a limit
    // are kept.
    const double position = double(peak.row) / kRowsPerMm - kPositionOffset;
    if (lower <= position && position <= upper) results_.PushBack({peak.value, position, peak.channel});
  }
}

// Appends to the records; DetectMover clears them before the call.
void HallNuvEvaluation::CollectDetections(SdkVector<MoverPositionState>* records, uint32_t moduleIndex) {
  if (!records) return;
  for (const NuvDetection& found : results_) {
    MoverPositionState state = DetectionRecordOf(found.position, found.score, moduleIndex);
    state.SetFlag(found.channel);
    records->PushBack(state);
  }
}

}  // namespace QbIoKyr
