/*
 * Turns a module's raw sensor values into corrected ones and answers position and detection
 * questions from them. A state value gates the work: SetChannelCount sizes the arrays, BindImage
 * then accepts the raw range, and StartTeaching and CompleteTeaching switch between bound and
 * teaching. While bound, Accumulate writes through the pointer from SetCorrectedOutput, and the
 * extremes, the peak search and the detection chain read the same slice through correctedView_.
 * Table and chain arrive through HoldTableAndChain; until then a peak search ends with an empty
 * list and a detection step answers zero movers. Detection progress is kept in detection_ between
 * calls.
 */
#include "signals/EncoderEvaluation.h"

#include "core/TrackRecords.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/ByteStreamWriter.h"
#include "signals/CompiledCurves.h"
#include "signals/SensorStep.h"
#include "signals/ModuleDrive.h"

namespace QbIoKyr {

namespace {

// How many candidates a search may write beyond its start: the integer part
// of reach / step.
uint64_t WalkLimit(double step) {
  // A step of 0.25 mm gives 40 and a step of 3 mm gives 3. The bound below is the largest double
  // under 2^64; converting a greater quotient to uint64_t would be undefined, so a tiny step
  // saturates instead.
  const double quotient = EncoderEvaluation::kSearchReach / step;
  return quotient < 18446744073709549568.0 ? uint64_t(quotient) : UINT64_MAX;
}

bool InScaledZone(double position) {
  for (const auto& zone : EncoderEvaluation::kScaledZones)
    if (zone[0] <= position && position <= zone[1]) return true;
  return false;
}

}  // namespace

EncoderEvaluationSetup* EncoderEvaluation::Create() { return NewComponentObject<EncoderEvaluation>(); }

EncoderEvaluation::EncoderEvaluation() { lock_.Init(); }

EncoderEvaluation::~EncoderEvaluation() { lock_.Delete(); }

void EncoderEvaluation::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

// last points at the final value, not past it: 32 channels need last == first + 31.
void EncoderEvaluation::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  if ((last - first) + 1 == int64_t(ChannelCount())) {
    correctedFirst_ = first;
    correctedLast_ = last;
    correctedBytes_ = ChannelCount() * sizeof(double);
  }
  correctedView_ = {correctedFirst_, correctedFirst_ ? uint32_t((correctedLast_ - correctedFirst_) + 1) : 0u};
}

void EncoderEvaluation::UpdateExtremes() {
  if (!correctedView_.values) return;
  // The monitor and the bound slice are sized by separate calls, so the smaller count keeps both
  // accesses in range.
  const uint32_t channels = monitor_.ChannelCount() < correctedView_.count ? monitor_.ChannelCount()
                                                                            : correctedView_.count;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, correctedView_.values[i]);
}

uint32_t EncoderEvaluation::SetChannelCount(uint32_t count) {
  if (State() != kConstructed) return QB_OK;
  sums_.Resize(count, 0);
  references_.Resize(count, 0);
  monitor_.SetChannelCount(count);
  monitor_.SetLimits(monitorMinMaxLimit_, monitorNoiseLimit_, monitorSpreadLimit_);
  // The release store pairs with the acquire load in State(): a task that sees the new state also
  // sees the arrays sized before it.
  state_.store(kSized, std::memory_order_release);
  return QB_OK;
}

uint32_t EncoderEvaluation::BindImage(const int16_t* first, const int16_t* last) {
  if (State() != kSized) return uint32_t(QB_DEV_INVALIDSTATE);
  if (!first || !last || (last - first) + 1 != int64_t(ChannelCount())) return uint32_t(QB_DEV_SIZE);
  rawFirst_ = first;
  // The caller passes an inclusive last; storing one past it makes rawEnd_ - rawFirst_ the channel
  // count directly.
  rawEnd_ = last + 1;
  state_.store(kBound, std::memory_order_release);
  return QB_OK;
}

void EncoderEvaluation::HoldTableAndChain(const SharedPtr<CurrentTable>& table, const SharedPtr<SignalChain>& chain) {
  // A detection in progress belongs to the chain held before: the next one
  // starts afresh on the new chain.
  if (chain.Get() != chain_.Get()) detection_ = {0, -1};
  table_ = table;
  chain_ = chain;
}

// --- the cycle -----------------------------------------------------------------------------

void EncoderEvaluation::Accumulate() {
  // The state is read once, so a whole pass either sums or corrects even if teaching starts or
  // ends meanwhile. During teaching the corrected slice keeps the values of the last bound cycle.
  const uint32_t state = State();
  const int16_t* raw = rawFirst_;
  // The raw range, the references, the sums and the corrected slice all
  // hold the channel count (BindImage and SetCorrectedOutput see to that).
  const uint64_t channels = uint64_t(rawEnd_ - rawFirst_);
  if (state == kTeaching) {
    int64_t* sums = sums_.Data();
    for (uint64_t i = 0; i < channels; ++i) sums[i] += raw[i];
    ++sampleCount_;
  } else if (state == kBound && correctedFirst_) {
    const int16_t* references = references_.Data();
    double* corrected = correctedFirst_;
    // The widest difference, 32767 - (-32768) = 65535, does not fit 16 bits, hence the subtraction
    // in 32.
    for (uint64_t i = 0; i < channels; ++i) corrected[i] = double(int32_t(raw[i]) - int32_t(references[i]));
  }
}

void EncoderEvaluation::UpdateMonitors(ModuleDrive* drive, uint16_t statusWord) {
  if (!(statusWord & kStatusMonitoringEnabled)) return;
  UpdateExtremes();
  if (drive) drive->UpdateCurrentExtremes();
}

void EncoderEvaluation::ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) {
  // Accumulate comes first so that the extremes taken at the end belong to this cycle's corrected
  // values.
  Accumulate();
  ModuleDrive* drive = module ? module->GetDrive() : nullptr;
  DecodeDriveStatus(drive, dumpTrigger);
  UpdateMonitors(drive, ModuleStatusWordOf(module));
}

uint32_t EncoderEvaluation::DetectMover(IMotorModule* module, const ModuleKindLimits* limits,
                                        const ModuleNeighbourhood*, uint32_t, ModuleDetections* detections) {
  return RunDetection(ModuleStatusWordOf(module), limits, detections ? detections->records : nullptr,
                      detections ? detections->foundCount : nullptr);
}

// --- teaching ------------------------------------------------------------------------------

void EncoderEvaluation::StartTeaching() {
  if (State() != kBound) return;
  // The sums and the sample count must be zero before the state changes, because Accumulate starts
  // adding as soon as it reads kTeaching.
  for (int64_t& sum : sums_) sum = 0;
  sampleCount_ = 0;
  state_.store(kTeaching, std::memory_order_release);
}

bool EncoderEvaluation::CompleteTeaching() {
  if (State() != kTeaching) return false;
  const bool sampled = sampleCount_ != 0;
  // Without samples there is no mean to divide out, and the references taught before stay in
  // force.
  if (sampled) {
    // Signed division truncates toward zero; the mean of 16-bit values is
    // a 16-bit value.
    const int64_t samples = int64_t(sampleCount_);
    // The divisor is signed on purpose: an unsigned one would turn a negative sum into a huge
    // positive number. A sum of -7 over 2 samples gives -3.
    for (uint64_t i = 0; i < references_.Size(); ++i) references_[i] = int16_t(sums_[i] / samples);
  }
  state_.store(kBound, std::memory_order_release);
  return sampled;
}

bool EncoderEvaluation::ImportReferences(const void* data, uint32_t size) {
  const uint64_t bytes = references_.Size() * sizeof(int16_t);
  // The size must match exactly, 64 bytes for 32 channels. With no channels a size of 0 is
  // accepted even with null data, and the copy is skipped.
  if (uint64_t(size) != bytes || (bytes != 0 && !data)) return false;
  if (bytes != 0) std::memcpy(references_.Data(), data, bytes);
  return true;
}

void EncoderEvaluation::ExportReferences(ByteStreamWriter* writer) {
  if (!writer) return;
  writer->WriteBytes(references_.Data(), int32_t(references_.Size() * sizeof(int16_t)));
}

void EncoderEvaluation::ClearReferences() {
  for (int16_t& reference : references_) reference = 0;
}

// --- position ------------------------------------------------------------------------------

// From the start row the search walks outward on either side, row 0 never
// scored, and stops a side after its first decrease (the lower point stays
// in the list), once the list holds more than the walk limit, or once that
// side of the list is full: a finer step than the list has room for would
// only score rows whose candidates it cannot keep.
void EncoderEvaluation::SearchPeak(double position) {
  const CurrentTable* table = table_.Get();
  const uint32_t rows = table ? table->GetRowCount() : 0;
  const uint32_t start = table ? table->RowOfPosition(position) : 0;
  const double step = table ? table->GetStep() : 0.0;
  // Row 0 cannot be a start, and the negated comparison also rejects a NaN step. Clearing the list
  // keeps the candidates of an earlier search from being fitted for this position.
  if (start >= rows || start == 0 || !(step > 0.0)) {
    candidates_.Clear();
    return;
  }
  const uint64_t limit = WalkLimit(step);
  const ValueVector x{correctedView_.values, correctedView_.count};
  // The start is moved onto the table's grid, so the candidates lie whole steps apart around the
  // row's position rather than around the requested one.
  const double startPosition = table->PositionOfRow(start);
  const double startScore = table->RowDot(start, x);
  candidates_.StartAt({startPosition, startScore});

  double at = startPosition;
  double previous = startScore;
  // start is at least 1 here, so start - 1 cannot wrap, and from start 1 this side is skipped.
  // With a start score of 5 followed by 7 and 6, the walk passes 7, keeps 6 as the point beyond
  // the peak and stops. Equal scores do not stop it.
  for (uint32_t r = start - 1; r >= 1; --r) {
    at -= step;
    const double score = table->RowDot(r, x);
    candidates_.AddLeft({at, score});
    if (score < previous || candidates_.Count() > limit || candidates_.LeftFull()) break;
    previous = score;
  }
  at = startPosition;
  // The right side compares with the start score again, not with the last score of the left side.
  previous = startScore;
  for (uint32_t r = start + 1; r < rows; ++r) {
    at += step;
    const double score = table->RowDot(r, x);
    candidates_.AddRight({at, score});
    if (score < previous || candidates_.Count() > limit || candidates_.RightFull()) break;
    previous = score;
  }
}

bool EncoderEvaluation::EvaluatePosition(PositionReading* reading) {
  if (!reading || State() != kBound) return false;
  // The lock covers both the search and the fit, since a second caller would refill the shared
  // candidate list between them.
  SpinLockScope scope(lock_);
  SearchPeak(reading->position);
  // A parabola needs a point on each side of the maximum; a best score at the edge of the list is
  // refused and the reading stays as it was.
  if (!candidates_.HasInteriorPeak()) return false;
  const Candidate vertex = candidates_.ParabolaVertex();
  *reading = {vertex.position, vertex.score};
  return true;
}

double EncoderEvaluation::ScaledScore(PositionReading reading) const {
  const CurrentTable* table = table_.Get();
  if (!table || !InScaledZone(reading.position)) return -1.0;
  // The row is looked up from the fitted position, which may lie in another row than the one the
  // search started from.
  const uint32_t row = table->RowOfPosition(reading.position);
  if (row >= table->GetRowCount()) return -1.0;
  return table->RowInverseSquaredNorm(row) * reading.score;
}

// --- detection -----------------------------------------------------------------------------

uint32_t EncoderEvaluation::DetectStep(const ModuleKindLimits* limits) {
  SignalChain* chain = chain_.Get();
  if (!chain) return 0;
  // The limits are read only when a run starts; those passed while it is under way have no effect
  // on it.
  if (!detection_.running) {
    const ModuleKindLimits defaults;
    detection_ = chain->Start({correctedView_.values, int32_t(correctedView_.count)}, limits ? *limits : defaults);
  }
  chain->Step(&detection_);
  // A negative count, -1 at first, means the run has no answer yet. Zero is a finished run without
  // movers.
  return detection_.count >= 0 ? uint32_t(detection_.count) : kDetectionPending;
}

void EncoderEvaluation::CollectDetections(SdkVector<MoverPositionState>* records) const {
  const SignalChain* chain = chain_.Get();
  if (!records || !chain) return;
  // An unfinished detection has a negative count, so the loop appends nothing.
  for (int32_t i = 0; i < detection_.count; ++i) {
    const ChainPair found = chain->Result(i);
    // A new state carries -1.0 in both module-side values and 1 as the
    // module-side count (this module); everything else is zero.
    MoverPositionState state;
    state.current = {found.position, found.value};
    state.currentHandOver = {found.position, found.value};
    state.valid = 1;
    records->PushBack(state);
  }
}

uint32_t EncoderEvaluation::RunDetection(uint16_t statusWord, const ModuleKindLimits* limits,
                                         SdkVector<MoverPositionState>* records, uint32_t* foundCount) {
  // Before the identity is applied the chain is not touched, so no run starts early; the caller
  // sees the same answer as for a running detection.
  if (!(statusWord & kStatusIdentityApplied)) return kDetectionPending;
  const uint32_t result = DetectStep(limits);
  if (result != kDetectionPending) {
    if (records) {
      // CollectDetections only appends, so the records of the previous detection must go first.
      records->Clear();
      CollectDetections(records);
    }
    if (foundCount) *foundCount = result;
  }
  return result;
}

}  // namespace QbIoKyr
