/*
 * Turns the cyclic sensor records of a hall module into raw and corrected values, teaches the
 * correction factors and supplies the snapshot that mover detection reads. ProcessSensors advances
 * a state machine: a collection fills the raw values slot by slot, after which the decoder either
 * holds them or runs on with deltas. Initialize, StartDecoding and BindRawValues have to come
 * first, since decoding needs its factors, its record and its target. DetectMover restarts the
 * collection with hold set, answers not yet until a snapshot stands, and then passes the
 * neighbourhood to the detection it is given.
 */
#include "signals/HallSensorEvaluation.h"

#include <cstring>

#include "core/ModuleTable.h"
#include "core/TrackRecords.h"
#include "framework/object/ObjectMemory.h"
#include "signals/HallModuleEvaluation.h"
#include "signals/HallNuvEvaluation.h"
#include "signals/ModuleDrive.h"

namespace QbIoKyr {

namespace {

// f(k) for the magnitude k of a delta code: fine steps near zero, coarser
// ones further out.
double DeltaMagnitude(int32_t k) {
  // The steps are 4, 16 and 64 wide: k = 109 gives 435, k = 110 gives 445, k = 126 gives 631 + 64
  // x 6 = 1015, and 127 ends at 1047.
  if (k == 0) return 0.0;
  if (k <= 109) return 4.0 * k - 1.0;
  if (k <= 119) return 445.0 + 16.0 * (k - 110);
  if (k <= 126) return 631.0 + 64.0 * (k - 120);
  return 1047.0;
}

}  // namespace

// The code is read as a signed byte: 255 is -1 and gives -3.0, 130 is -126 and gives -1015.0. Code
// 128 is -128, which has no positive counterpart in a byte, and shares its end value with -127.
double HallDeltaOf(uint8_t code) {
  const int32_t s = static_cast<int8_t>(code);
  if (s == -128) return -1047.0;
  return s < 0 ? -DeltaMagnitude(-s) : DeltaMagnitude(s);
}

// --- decoder ---------------------------------------------------------------------------------

namespace {

// A 12-bit two's-complement value.
int16_t Signed12(uint32_t bits) { return int16_t(bits > 2047 ? int32_t(bits) - 4096 : int32_t(bits)); }

}  // namespace

template <uint32_t Full, uint32_t Unpacked>
void HallDecoder<Full, Unpacked>::Unpack() {
  if (!input) return;
  const uint8_t* b = input;
  if constexpr (Unpacked == 6) {
    // Three packed pairs at bytes 1, 4 and 7.
    for (uint32_t g = 0; g < 3; ++g) {
      // The middle byte is shared: its low nibble tops the first value, its high nibble starts the
      // second. Bytes 0x34, 0xF2, 0xFF give 0x234 = 564 and 0xFFF = -1.
      const uint8_t* pair = b + 1 + 3 * g;
      unpacked[2 * g] = Signed12(pair[0] + 256u * (pair[1] & 0x0Fu));
      unpacked[2 * g + 1] = Signed12((pair[1] >> 4) + 16u * pair[2]);
    }
  } else {
    // Fifteen values packed without gaps behind the slot nibble.
    for (uint32_t k = 0; 2 * k < Unpacked; ++k) {
      // Two values take three bytes, shifted by the nibble in the low half of byte 0. The
      // fifteenth value ends in byte 22 and has no partner, hence the check before the second
      // write.
      unpacked[2 * k] = Signed12((b[3 * k] >> 4) + 16u * b[3 * k + 1]);
      if (2 * k + 1 < Unpacked) unpacked[2 * k + 1] = Signed12(b[3 * k + 2] + 256u * (b[3 * k + 3] & 0x0Fu));
    }
  }
}

// Spreads nine slots over the values without gaps or overlaps. The last place of each layout comes
// from slot 8: u = 5 gives 36 + 16 + 1 = 53 of 54 values, u = 14 gives 108 + 24 + 2 = 134 of 135.
template <uint32_t Full, uint32_t Unpacked>
uint64_t HallDecoder<Full, Unpacked>::PlaceOf(uint32_t u, uint32_t slot) {
  if constexpr (Unpacked == 6) {
    return 18u * (u / 2) + 2u * slot + (u % 2);  // group u / 2, pair member u % 2
  } else {
    return 27u * (u / 3) + 3u * slot + (u % 3);  // sensor group u / 3, component u % 3
  }
}

// Deltas add to the values of the cycle before and so need a filled base; Decode applies them only
// in running mode.
template <uint32_t Full, uint32_t Unpacked>
void HallDecoder<Full, Unpacked>::ApplyDeltas(uint32_t corrected) {
  if (!codes || !rawFirst) return;
  for (uint32_t i = 0; i < corrected; ++i) rawFirst[i] += deltaTable[codes[i]];
}

// Slots 9 to 15 name places beyond the values (and their flags): such a
// record places nothing, and its deltas and products apply as in any other.
template <uint32_t Full, uint32_t Unpacked>
void HallDecoder<Full, Unpacked>::Place(uint32_t slot, bool markFilled) {
  if (slot >= kSlots) return;
  for (uint32_t u = 0; u < Unpacked; ++u) {
    const uint64_t at = PlaceOf(u, slot);
    rawFirst[at] = double(unpacked[u]);
    if (markFilled) filled[at] = 1;
  }
}

// Collecting takes full values only and ends once slots 0 to 8 have each arrived, so after nine
// records at the earliest. In held mode the raw values stay as they are, while the products are
// still formed from them.
template <uint32_t Full, uint32_t Unpacked>
void HallDecoder<Full, Unpacked>::Decode(uint8_t hold, uint32_t corrected) {
  if (!rawFirst || !input) return;
  const uint32_t slot = Slot();
  valueOffset = uint64_t(slot) * (Unpacked == 6 ? 2u : 3u);
  if (mode == kDecoderRunning) {
    Unpack();
    // Deltas go first and the full values over them, else a place would get its delta on top of
    // its new absolute value. Each full value also replaces whatever error the deltas have summed
    // up there.
    ApplyDeltas(corrected);
    Place(slot, false);
  } else if (mode == kDecoderCollecting) {
    Unpack();
    Place(slot, true);
    bool complete = true;
    for (uint8_t flag : filled) complete = complete && flag;
    if (complete) mode = hold ? kDecoderHeld : kDecoderRunning;
  }
  if (!correctedFirst) return;
  for (uint32_t i = 0; i < corrected; ++i) correctedFirst[i] = rawFirst[i] * factors[i];
}

// The members are defined in this source, so each layout used elsewhere needs its instantiation
// here.
template struct HallDecoder<54, 6>;
template struct HallDecoder<135, 15>;

// --- shared with the neighbours -----------------------------------------------------------------

double HallBlendedScore(const CurrentTable* table, uint32_t r, const ValueVector& values,
                        const CurrentTable* neighbourTable, uint32_t rn, const ValueVector& neighbourValues) {
  const double w = table ? table->RowWeight(r) : 0.0;
  const double wn = neighbourTable ? neighbourTable->RowWeight(rn) : 0.0;
  // With no weight on either side there is nothing to compare, and returning here avoids a
  // division by zero.
  if (w + wn == 0.0) return 0.0;
  const double d = table ? table->RowSquaredDistance(r, values) : 0.0;
  const double dn = neighbourTable ? neighbourTable->RowSquaredDistance(rn, neighbourValues) : 0.0;
  // The weighted mean of the squared distances, negated so that a closer match scores higher: d =
  // 100 with w = 1 and dn = 400 with wn = 3 give -(1200 + 100) / 4 = -325.
  return -(dn * wn + d * w) / (w + wn);
}

HallEvaluationSetup* HallEvaluationOf(ISensorEvaluation* evaluation) {
  // Kind 1 is answered by the hall and newer-generation evaluations only,
  // which are all HallEvaluationSetup.
  if (!evaluation || evaluation->GetKind() != 1) return nullptr;
  return static_cast<HallEvaluationSetup*>(evaluation);
}

// --- the evaluation ------------------------------------------------------------------------------

template <uint32_t TypeCode>
HallSensorEvaluation<TypeCode>::HallSensorEvaluation() {
  lock_.Init();
  // Only the 45-coil types build a fit model here; the others wait for the table that HoldTable
  // hands over.
  if constexpr (kTraits.fortyFiveCoils) {
    model_ = MakeShared<HallFitModel>();
    model_->LoadCurves();
    model_->BuildGrid();
  }
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::Destroy(uint32_t flags) {
  DestroyComponentObject(this, flags);
}

// last points at the last element, not one past it. Exactly kFull values become the decoder's
// target. Another length of at least kValues leaves the bound pointers alone and only renews the
// view, and a shorter one changes nothing. The view spans kValues even when more are bound.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SetCorrectedOutput(double* first, double* last) {
  if (!first || !last) return;
  const int64_t n = (last - first) + 1;
  if (n == int64_t(kFull)) {
    correctedFirst_ = first;
    correctedLast_ = last;
  } else if (n < int64_t(kValues)) {
    return;
  }
  if (correctedFirst_) {
    correctedView_ = {correctedFirst_, kValues};
    correctedBytes_ = kValues * sizeof(double);
  }
  if (n == int64_t(kFull)) {
    decoder_.correctedFirst = first;
    decoder_.correctedLast = last;
  }
}

// Takes the smaller of the two channel counts, so neither the monitor nor the view is indexed past
// its end.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::UpdateExtremes() {
  if (!rawView_.values) return;
  const uint32_t channels = monitor_.ChannelCount() < rawView_.count ? monitor_.ChannelCount() : rawView_.count;
  for (uint32_t i = 0; i < channels; ++i) monitor_.Update(i, rawView_.values[i]);
}

// Entry 0 is left as it is. TeachStep reads entries 1 and 2 for even and odd channels of 15-coil
// modules, and entries 0 to 2 by component for 45-coil ones.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::SetTeachingTargets(double threshold, double even, double odd) {
  teachingThreshold_ = threshold;
  nominal_[1] = even;
  nominal_[2] = odd;
}

// Works once; later calls return QB_OK and leave taught factors alone. Factors of 1.0 make the
// corrected values equal the raw ones until a teaching run ends.
template <uint32_t TypeCode>
uint32_t HallSensorEvaluation<TypeCode>::Initialize() {
  if (state_ != kHallConstructed) return QB_OK;
  for (double& factor : teachingFactors_) factor = 1.0;
  decoder_.InitDeltaTable();
  std::memcpy(decoder_.factors, teachingFactors_, sizeof teachingFactors_);
  decoder_.mode = kDecoderCollecting;
  decoder_.input = input_;
  decoder_.codes = input_ + kTraits.codesOffset;
  monitor_.SetChannelCount(kFull);
  monitor_.SetLimits(monitorMinMaxLimit_, monitorNoiseLimit_, monitorSpreadLimit_);
  state_ = kHallInitialised;
  return QB_OK;
}

// The first call after Initialize opens a collection with no place filled; later ones only swap
// the record. The record is read in place, so it has to stay valid while decoding goes on. Null
// keeps the former one.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::StartDecoding(const uint8_t* record) {
  if (state_ == kHallInitialised) {
    state_ = kHallCollecting;
    decoder_.mode = kDecoderCollecting;
    std::memset(decoder_.filled, 0, sizeof decoder_.filled);
  }
  if (!record) return;
  decoder_.input = record;
  decoder_.codes = record + kTraits.codesOffset;
}

// Until a range of exactly kFull values is bound, Decode returns at once and a collection cannot
// complete.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::BindRawValues(double* first, double* last) {
  if (!first || !last || (last - first) + 1 != int64_t(kFull)) return;
  rawFirst_ = first;
  rawLast_ = last;
  rawView_ = {first, kFull};
  decoder_.rawFirst = first;
  decoder_.rawLast = last;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::HoldTable(const SharedPtr<CurrentTable>& table) {
  if constexpr (!kTraits.fortyFiveCoils) model_ = table;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::RefreshFitModel() {
  if constexpr (kTraits.fortyFiveCoils) {
    if (model_) model_->RecomputeDerived(false);
  }
}

template <uint32_t TypeCode>
SharedPtr<HallFitModel> HallSensorEvaluation<TypeCode>::GetFitModel() {
  if constexpr (kTraits.fortyFiveCoils) {
    return model_;
  } else {
    return {};
  }
}

// Decode runs before TeachStep so that teaching sees this cycle's values. A held snapshot is not
// decoded, so its values stay still for the detection. At the end of a collection the decoder's
// mode becomes the state, so the two sets of numbers have to agree.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) {
  const uint32_t state = state_;
  if (state == kHallCollecting || state == kHallRunning || state == kHallTeaching)
    decoder_.Decode(runOn_ == 0, kValues);
  // Leaves state 2 in the cycle that completes the collection.
  if (state == kHallCollecting) state_ = decoder_.mode;
  if (state_ == kHallTeaching) TeachStep();
  ModuleDrive* drive = module ? module->GetDrive() : nullptr;
  DecodeDriveStatus(drive, dumpTrigger);
  // Keeps the values of a part-filled collection, a held snapshot or a teaching run out of the
  // extremes.
  if (state_ != kHallRunning || !(ModuleStatusWordOf(module) & ModuleStatus::EvaluationEnabled)) return;
  UpdateExtremes();
  if (drive) drive->UpdateCurrentExtremes();
}

// A nominal value of 0 would make the factor 0, and the module blind once
// the factors go into use: such a channel keeps its factor, and the check
// after the run finds it untaught.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::TeachStep() {
  const double* raw = rawFirst_;
  if (raw) {
    const double threshold = teachingThreshold_;
    if constexpr (kTraits.fortyFiveCoils) {
      for (uint32_t i = 0; i < kValues; ++i) {
        const double x = raw[i];
        const uint32_t component = i % 3;
        // Components 0 and 1 are taught at their lowest value, component 2 at its highest; the
        // threshold keeps small readings out.
        const bool extreme = component < 2 ? (x < teachingExtremes_[i] && x < -threshold)
                                           : (x > teachingExtremes_[i] && x > threshold);
        if (!extreme) continue;
        teachingExtremes_[i] = x;
        if (nominal_[component] != 0.0) teachingFactors_[i] = nominal_[component] / x;
      }
    } else {
      for (uint32_t i = 0; i < kValues; ++i) {
        const double x = raw[i];
        // Only maxima count here, on even and odd channels alike: x = 800 against a nominal 1000
        // gives the factor 1.25, and 800 x 1.25 is 1000 again.
        if (!(x > teachingExtremes_[i] && x > threshold)) continue;
        teachingExtremes_[i] = x;
        const double nominal = i % 2 == 0 ? nominal_[1] : nominal_[2];
        if (nominal != 0.0) teachingFactors_[i] = nominal / x;
      }
    }
  }
  // Counts the cycle even without raw values; FinishTeaching only tests whether the count has
  // moved.
  ++sampleCount_;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::StartTeaching() {
  if (state_ != kHallRunning) return;
  runStartSamples_ = sampleCount_;
  state_ = kHallTeaching;
}

// The taught factors go into use only here, so corrected values during the run still rest on the
// old ones. A run without a cycle takes over nothing. A channel that reached no new extreme keeps
// its former factor.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::FinishTeaching() {
  if (state_ != kHallTeaching) return;
  if (sampleCount_ != runStartSamples_) {
    std::memcpy(decoder_.factors, teachingFactors_, sizeof teachingFactors_);
    for (double& extreme : teachingExtremes_) extreme = 0.0;
  }
  state_ = kHallRunning;
}

// runOn settles how the collection ends: 0 holds the snapshot, any other value lets the decoder
// run on.
template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::Restart(uint8_t runOn) {
  decoder_.Restart();
  runOn_ = runOn;
  state_ = kHallCollecting;
}

template <uint32_t TypeCode>
void HallSensorEvaluation<TypeCode>::RestartCollection(uint8_t runOn) {
  Restart(runOn);
  if constexpr (kTraits.fortyFiveCoils) {
    if (model_) model_->RecomputeDerived(runOn == 1);
  }
}

template <uint32_t TypeCode>
const CurrentTable* HallSensorEvaluation<TypeCode>::GetTable() {
  if constexpr (kTraits.fortyFiveCoils) {
    return nullptr;
  } else {
    return model_.Get();
  }
}

// Has to be called again with the same pass number until it returns something other than
// 0xFFFFFFFF, with ProcessSensors running in between. With storedPass_ at 4 and a snapshot held,
// the first call for pass 5 stores 5 and restarts, calls during the collection answer not yet, and
// once held again 5 > 5 fails and the detection runs.
template <uint32_t TypeCode>
uint32_t HallSensorEvaluation<TypeCode>::DetectMover(IMotorModule* module, const ModuleKindLimits*,
                                                     const ModuleNeighbourhood* neighbourhood, uint32_t passNumber,
                                                     ModuleDetections* detections) {
  constexpr uint32_t kNotYet = 0xFFFFFFFFu;
  if (state_ == kHallSnapshotHeld && passNumber > storedPass_) {
    // A snapshot of an earlier pass: collect this pass's own.
    storedPass_ = passNumber;
    Restart(0);
    return kNotYet;
  }
  if (state_ == kHallSnapshotHeld) {
    uint32_t count = kNotYet;
    ModuleNeighbourhood own;
    // Without a neighbourhood the module is searched on its own.
    if (!neighbourhood) own.module = module;
    const ModuleNeighbourhood* around = neighbourhood ? neighbourhood : &own;
    if constexpr (kTraits.fortyFiveCoils) {
      HallNuvDetectionSetup* detection = detections ? detections->nuvDetection : nullptr;
      if (detection) count = detection->Detect(around);
      // A count other than kNotYet can only come from the detection, so both pointers are set
      // here. Clearing first leaves just this search's finds in the records.
      if (count != kNotYet && detections->records) {
        detections->records->Clear();
        detection->CollectDetections(detections->records, around->index);
      }
    } else {
      HallDetectionSetup* detection = detections ? detections->hallDetection : nullptr;
      if (detection) count = detection->Detect(around);
      if (count != kNotYet && detections->records) {
        detections->records->Clear();
        detection->CollectDetections(detections->records, around->index);
      }
    }
    // Without a detection the count stays at not yet and the caller's outputs are not touched.
    if (count != kNotYet && detections->foundCount) *detections->foundCount = count;
    return count;
  }
  if (state_ == kHallRunning) {
    // A running module first takes a snapshot with hold set, and so does
    // the next one, which the detection looks into.
    if constexpr (kTraits.fortyFiveCoils) {
      if (module) {
        module->RestartCollection();
      } else {
        RestartCollection(0);
      }
    } else {
      Restart(0);
    }
    if (neighbourhood && neighbourhood->nextModule) neighbourhood->nextModule->RestartCollection();
  }
  return kNotYet;
}

// A new type code needs its instantiation here as well as its case in CreateHallSensorEvaluation.
template class HallSensorEvaluation<257>;
template class HallSensorEvaluation<258>;
template class HallSensorEvaluation<259>;
template class HallSensorEvaluation<260>;
template class HallSensorEvaluation<513>;
template class HallSensorEvaluation<514>;

// A type code without a case gives null, which the caller has to check. Objects made here are
// released through Destroy.
HallEvaluationSetup* CreateHallSensorEvaluation(uint32_t typeCode) {
  switch (typeCode) {
    case 257: return NewComponentObject<HallSensorEvaluation<257>>();
    case 258: return NewComponentObject<HallSensorEvaluation<258>>();
    case 259: return NewComponentObject<HallSensorEvaluation<259>>();
    case 260: return NewComponentObject<HallSensorEvaluation<260>>();
    case 513: return NewComponentObject<HallSensorEvaluation<513>>();
    case 514: return NewComponentObject<HallSensorEvaluation<514>>();
    default: return nullptr;
  }
}

}  // namespace QbIoKyr
