// The drive's cycle (CycleUpdate with its own four steps) and the derivation
// of the values it uses (ApplyParameters). The cycle runs in the drive's
// task: no allocation, no lock, every looked-up interface released in the
// same cycle. ApplyParameters runs in the configuration context; what the
// cycle reads of it are relaxed atomics.
#include <cmath>
#include <cstring>

#include "core/ProcessingUnitInterfaces.h"
#include "core/ServolinImages.h"
#include "drive/CQbServolin.h"
#include "framework/messages/ObjectLogger.h"
#include "track/TrackInterfaces.h"

using namespace QbIoKyr;

namespace {

constexpr double kDefaultTelegramCurrentLimit = 13.0;
constexpr double kNoTelegramCurrentLimit = 13.0;
constexpr uint32_t kEventEmergencyDeviation = 5026;
constexpr uint32_t kEventEmergencyTimeout = 9016;
constexpr double kEmergencyDeviationLimit = 250.0;
constexpr double kStandstillVelocity = 0.01;
constexpr double kLoadWindow = 500.0;

// A low nibble is 8 or more exactly when its bit 3 is set: 0x0F passes, 0x07 does not. Any error
// flag overrides it.
bool Enabled(const DriveDataBlock& b) { return (b.ControlWord & 0xF) >= 8 && b.ErrorFlags == 0; }

// A value truncated into a field of `limit` magnitude, or no value when the
// product is outside (the field is then left as it is).
template <typename T>
bool Truncated(double value, double limit, T* out) {
  // The negated inside check also refuses NaN, which fails both comparisons. The limits themselves
  // are refused too. The cast cuts toward zero, so 3.9 becomes 3 and -3.9 becomes -3.
  if (!(value > -limit && value < limit)) return false;
  *out = static_cast<T>(value);
  return true;
}

}  // namespace

// The steps hand values on through block_: set values and inputs fill it, the modules work on it,
// the outputs are taken from it. EndOfCycle comes last because its copies are the previous values
// from which the next cycle's edge detection and ramp start.
QbResult CQbServolin::CycleUpdate(ITaskCycleInfo* task, ICyclicCaller*, void*) {
  // Busy before the bode flag is read (both seq_cst): see EndBodePlot.
  cycleBusy_.store(1, std::memory_order_seq_cst);
  DriveDataBlock& b = block_;
  // 1. The task's stamp (100-ns ticks) in ns.
  int64_t ticks = 0;
  if (task) task->GetTimeStamp(&ticks);
  const uint64_t stampNs = static_cast<uint64_t>(ticks) * 100u;
  b.TimeStamp = static_cast<uint32_t>(stampNs);

  // 2. Set values.
  SetPointRecord setPoint{};
  const bool bode = bodeActive_.load(std::memory_order_seq_cst) != 0;
  IBodeData* bodeData = bode ? bodeData_.load(std::memory_order_acquire) : nullptr;
  QbResult result = QB_OK;
  if (bodeData) {
    // Repeating the last cycle's word makes ApplyControlWord see no change, so a measurement
    // raises no edge. Mode 0 lies outside 8 to 11 and leaves the operation mode alone.
    setPoint.ControlWord = b.PreviousControlWord;
    setPoint.OperationMode = 0;
    BodeSample sample{b.FilteredPosition, 0.0, 0.0};
    bodeData->TakeSample(&sample);
    setPoint.SetPosition = sample.Position;
    setPoint.SetVelocity = sample.Velocity;
    // A current base of 0 ("none") counts as factor 1, as the current scales do.
    const double base = currentBase_ != 0.0 ? currentBase_ / 1000.0 : 1.0;
    // scaling_ is multiplied in because ApplyControlWord multiplies by its inverse. With a current
    // base of 2000 the factor is 2, so an excitation of 50 reaches AdditionalNcValue as 100,
    // provided the drive is enabled and scaling_ is not 0.
    setPoint.AdditionalValue = sample.Excitation * base * scaling_;
  } else if (IDriveExchange* interpolator = places_[kInterpolator].exchange) {
    result = interpolator->ReadData(b.TimeStamp, kExchangeSetPoint, &setPoint, this, 2);
    // A failed read ends the cycle here: the outputs, the sample ring and the previous values stay
    // as they were. The busy flag has to be dropped on this way out too.
    if (QbFailed(result)) {
      cycleBusy_.store(0, std::memory_order_release);
      return result;
    }
  }

  // 3. Input image and the unit's lookups.
  ServolinInput* in = static_cast<ServolinInput*>(input_.image);
  if (in) {
    b.ActualPosition = b.ActualPositionCopy = in->ActPosition;
    b.StatusWord = in->Status;
    b.StatusWord2 = in->Status2;
    b.ActualAmplitude = in->ActAmplitude;
    if (in->ActPartLength != 0.0) b.PartLength = in->ActPartLength;
    b.PartObjectId = in->ActPartObjectId;
    b.PartClosed = in->ActPartIsClosed;
    b.TrackPosition = in->ActTrackPosition;
    // Cleared first so that a failed lookup leaves object id 0, which is the sign for
    // UpdateWeights to use the drive's own areas.
    b.ControlAreaObjectId = 0;
    b.AreaWeight = 0.0;
    if (unitLookup_) {
      IControlArea* area = nullptr;
      if (QbSucceeded(unitLookup_->FindControlArea(in->ActPartObjectId, in->ActPosition, &area)) && area) {
        void* object = nullptr;
        if (QbSucceeded(area->QueryInterface(IID_IComponentObject, &object)) && object) {
          static_cast<IComponentObject*>(object)->GetObjectId(&b.ControlAreaObjectId);
          static_cast<IComponentObject*>(object)->Release();
        }
        double weight = 0.0;
        if (QbSucceeded(area->GetWeight(in->ActPosition, &weight))) b.AreaWeight = weight;
        area->Release();
      }
    }
    if (trackLookup_) {
      TrackSummary track{};
      if (QbSucceeded(trackLookup_->GetTrackInfo(in->ActTrackObjectId, &track))) {
        b.TrackFlag = track.closed;
        if (track.length != 0.0) b.TrackLength = track.length;
      }
    }
  }

  // 4. Modulo lengths.
  if (b.PartObjectId == 0) {
    b.PreviousModuloLength = b.ModuloLength = modulo_;
    b.HalfModuloLength = modulo_ / 2.0;
  } else {
    // PreviousPartLength is what EndOfCycle saved, so a cycle in which the part length changes has
    // two lengths at once. The half length follows the shorter one: 1000 before and 600 now give
    // 300.
    b.PreviousModuloLength = b.PreviousPartLength;
    b.ModuloLength = b.PartLength;
    b.HalfModuloLength = (b.PreviousPartLength < b.PartLength ? b.PreviousPartLength : b.PartLength) / 2.0;
  }

  // 5. Command telegram.
  QbIoKyr::CommandTelegram command;
  std::memcpy(&command, command_, sizeof command);
  if (command.ControlWord == 0) {
    b.TelegramCurrent = 0.0;
    b.TelegramControlWord = 0;
    b.TelegramCurrentLimit = kNoTelegramCurrentLimit;
  } else {
    b.TelegramControlWord = command.ControlWord;
    const uint32_t mode = command.ControlWord & 0xFF;
    if (mode != 0 && mode != b.OperationMode && mode >= 8 && mode <= 11) {
      b.OperationMode = mode;
      b.ModeChangeFlag = 1;
    }
    // Bit 0x0200 replaces the position and wins over 0x0800, which adds to it. With a scale of
    // 1e-4 and an offset of 5, a telegram position of 1230000 becomes 123 - 5 = 118; the added
    // share takes no offset.
    if (command.ControlWord & 0x0200) {
      b.ActualPosition = b.ActualPositionCopy = command.Position * positionScale_ - positionOffset_;
    } else if (command.ControlWord & 0x0800) {
      b.ActualPosition += command.Position * positionScale_;
    }
    b.TelegramCurrent = (command.ControlWord & 0x1400) ? command.Current * telegramCurrentScale_ : 0.0;
    b.TelegramCurrentLimit =
        (command.ControlWord & 0x0100) ? command.CurrentLimit * currentLimitScale_ : kDefaultTelegramCurrentLimit;
  }

  // 6.-7.
  if (b.ErrorFlags != 0) b.StatusWord = 8;
  ApplyControlWord(setPoint);
  b.AdditionalValueCopy = b.AdditionalNcValue;

  // 8.-9. The modules on the block.
  auto execute = [&](uint32_t place) {
    if (IDriveExchange* m = places_[place].exchange) m->Execute(b.TimeStamp, kExchangeDataBlock, &b, this, 0);
  };
  execute(kEncoder);
  // The ramp must come before the weights: it can change SetVelocity, and UpdateWeights decides on
  // standstill by that value.
  if (installed_[0].load(std::memory_order_relaxed)) EmergencyStopRamp(&b);
  if (installed_[1].load(std::memory_order_relaxed)) UpdateWeights(&b);
  execute(kTuningAssistant);
  for (uint32_t place : {kPositionControl, kVelocityControl, kFilter1, kFilter2, kFeedForward}) execute(place);

  // 10.-11. Output image, and the actual position back in feedback mode 3.
  const bool enabled = Enabled(b);
  if (ServolinOutput* out = static_cast<ServolinOutput*>(output_.image)) {
    if (b.ControlWord >= 1 && b.ControlWord <= 0xFFFE) out->Control = static_cast<uint16_t>(b.ControlWord);
    if (b.SecondControlWord < 0xFFFF) out->Control2 = static_cast<uint16_t>(b.SecondControlWord);
    out->SetComPosition = b.CommutationPosition;
    out->SetPosition = b.SetPosition;
    out->SetVelocity = b.SetVelocity;
    out->SetMultiplex2 = b.SetAcceleration;
    out->SetCurrent = enabled ? b.CurrentCommand : 0.0;
  }
  if (in && encoderFeedbackMode_ == 3) in->ActPosition = b.ActualPosition;

  // 12.
  if (installed_[2].load(std::memory_order_relaxed)) LoadMeasurement(&b);
  if (installed_[3].load(std::memory_order_relaxed)) EstimatePower(&b);

  // 13. Actual values to the interpolator.
  const double force = enabled ? scaling_ * b.CurrentCommand : 0.0;
  if (IDriveExchange* interpolator = places_[kInterpolator].exchange) {
    ActualValueRecord actual{b.PartObjectId, b.OperationMode, 0, b.StatusWord, b.ActualPosition,
                             b.VelocityEstimate1, b.FilteredPositionError, force, b.FilteredPosition,
                             enabled ? b.CurrentCommand : 0.0, 0.0, 0.0};
    result = interpolator->WriteData(b.TimeStamp, kExchangeActualValues, &actual, this, 3);
  }

  // 14. The sample ring: the next entry filled whole, then the counter
  // (release) publishes it.
  const uint32_t counter = ringCounter_.load(std::memory_order_relaxed);
  // Four entries are used in turn: with the counter at 5 the cycle fills entry 2, while readers
  // still take entry 5 % 4 = 1. The counter may overflow, because 2^32 is a multiple of 4.
  SampleEntry& entry = ring_[(counter + 1) % 4];
  entry.TimeStamp = stampNs;
  entry.ActualPosition = b.ActualPosition;
  entry.VelocityEstimate1 = b.VelocityEstimate1;
  entry.Zero = 0.0;
  entry.Force = force;
  entry.PartObjectId = b.PartObjectId;
  ringCounter_.store(counter + 1, std::memory_order_release);

  // 15.-16.
  WriteStatusTelegram();
  if (b.SetVelocity == 0.0) {
    b.LoadSumCurrent = 0.0;
    b.LoadSumPositionError = 0.0;
  } else {
    b.LoadSumCurrent += b.CurrentCommand * b.CurrentCommand * 1.3 * 1.8 * cycleTime_;
    b.LoadSumPositionError += std::fabs(b.FilteredPositionError);
  }

  // 17. Bode report.
  if (bodeData) {
    if (uint16_t* cell = bodeData->GetStatusCell()) *cell = static_cast<uint16_t>(b.StatusWord);
    const double base = currentBase_ != 0.0 ? currentBase_.Load() : 1.0;
    const BodeReport report{b.FilteredPosition, b.VelocityEstimate1, b.VelocityEstimate2,
                            static_cast<double>(static_cast<float>(b.CurrentCommand * 1000.0 / base))};
    bodeData->Report(&report);
    result = QB_OK;
  }

  // 18.-19.
  WriteMonitorRecord();
  EndOfCycle();
  cycleBusy_.store(0, std::memory_order_release);
  return result;
}

// Edges are judged against PreviousControlWord, the word with which the last cycle ended.
// EmergencyStopRamp may have put the running nibble back into that word, and then the same stop
// request counts as a new change in the next cycle.
void CQbServolin::ApplyControlWord(const SetPointRecord& setPoint) {
  DriveDataBlock& b = block_;
  const uint32_t w = setPoint.ControlWord & 0xFFFF;
  if (w == b.ControlWord) {
    if (b.ControlWord & 0x80) b.ErrorFlags = 0;
  } else {
    b.ControlWord = w;
    const uint32_t n = w & 0xF, p = b.PreviousControlWord & 0xF;
    // From 7 to 15 sets the enable edge, from 15 to 6 or from 7 to 0 the disable edge, and from 0
    // to 7 the switch-on edge. From 15 to 7 sets none of them.
    if (n >= 8 && p <= 7) {
      b.EnableEdge = 1;
    } else {
      if (n < 7 && p > 6) b.DisableEdge = 1;
      if (n == 7 && p < 7) b.SwitchOnEdge = 1;
    }
    // On a change, the reset acts only if the previous word had some bit besides 0x80. Coming from
    // 0, the word 0x80 resets one cycle later, through the branch for an unchanged word.
    if ((w & 0x80) && (b.PreviousControlWord & ~0x80u) != 0) b.ErrorFlags = 0;
  }
  if (b.ErrorFlags == 0) emergencyReported_ = 0;
  b.AdditionalWord = setPoint.AdditionalWord;
  // Comparing with the interpolator's own last mode lets a mode from the telegram stand: while the
  // interpolator keeps sending 8, a telegram's 10 is not overwritten.
  if (setPoint.OperationMode != b.LastNcMode) {
    if (setPoint.OperationMode >= 8 && setPoint.OperationMode <= 11) {
      b.OperationMode = setPoint.OperationMode;
      b.ModeChangeFlag = 1;
    }
    b.LastNcMode = setPoint.OperationMode;
  }
  if ((b.ControlWord & 0xF) >= 8) {
    b.SetPosition = setPoint.SetPosition;
    b.SetVelocity = setPoint.SetVelocity;
    b.SetAcceleration = setPoint.SetAcceleration;
    b.InterpolatorLastValue = setPoint.AdditionalSetValue;
    b.AdditionalNcValue = setPoint.AdditionalValue * inverseScaling_;
  } else {
    b.SetVelocity = 0.0;
    b.SetAcceleration = 0.0;
    b.InterpolatorLastValue = 0.0;
    b.StatusWord &= 0x2FFF;
    // Below 7 the set position follows the filtered position, so a later start begins without a
    // step. At 7 the last set position is held.
    if ((b.ControlWord & 0xF) < 7) b.SetPosition = b.FilteredPosition;
    b.AdditionalNcValue = 0.0;
  }
}

void CQbServolin::GrowRamp() {
  if (rampStep_ < rampLimit_) rampStep_ = rampStep_ + rampIncrement_;
}

// The report goes first, because it is suppressed once error bit 0 or emergencyReported_ is set,
// and both are set here. Clearing EmergencyRampActive makes the end of EmergencyStopRamp reset the
// timeout counter and the ramp step.
void CQbServolin::StopAtOnce(uint32_t event) {
  DriveDataBlock& b = block_;
  if (!(b.ErrorFlags & 1) && !emergencyReported_) {
    ReportMessage(reporter_.Get(), event, event == kEventEmergencyDeviation ? MessageKind::Warning : MessageKind::Error,
                  GetNamePointer());
    emergencyReported_ = 1;
  }
  b.SetVelocity = 0.0;
  b.ErrorFlags |= 1;
  b.SetPosition = b.FilteredPosition;
  b.SetAcceleration = 0.0;
  b.EmergencyRampActive = 0;
}

// Brakes the set velocity in growing steps after a disable edge or while an error stands. After a
// disable, ApplyControlWord has already zeroed SetVelocity, so the last cycle's value gives the
// direction and the starting point.
QbResult CQbServolin::EmergencyStopRamp(DriveDataBlock* block) {
  DriveDataBlock& b = *block;
  b.EmergencyRampActive = 0;
  if (b.DisableEdge || b.ErrorFlags) {
    if (b.SetVelocity > 0.0 || b.PreviousSetVelocity > 0.0) {
      GrowRamp();
      // With a previous velocity of 1000, a step of 0.1 and a 1 ms cycle, the velocity becomes
      // 999.9, the acceleration -0.1 × 1000 = -100, and the position moves on by 0.9999.
      b.SetVelocity = b.PreviousSetVelocity - rampStep_;
      b.SetAcceleration = -rampStep_ * cycleFrequency_;
      b.SetPosition = b.SetVelocity * cycleTime_ + b.PreviousSetPosition;
      // A step to or past zero ends the ramp at the filtered position. This also holds a drive
      // with a standing error: a new set velocity of 500 after a previous 0 gives minus one step
      // and so ends at 0.
      if (b.SetVelocity > 0.0) {
        b.EmergencyRampActive = 1;
      } else {
        b.SetPosition = b.FilteredPosition;
        b.SetVelocity = b.SetAcceleration = 0.0;
      }
    }
    if (b.SetVelocity < 0.0 || b.PreviousSetVelocity < 0.0) {
      GrowRamp();
      b.SetVelocity = b.PreviousSetVelocity + rampStep_;
      b.SetAcceleration = rampStep_ * cycleFrequency_;
      b.SetPosition = b.SetVelocity * cycleTime_ + b.PreviousSetPosition;
      if (b.SetVelocity < 0.0) {
        b.EmergencyRampActive = 1;
      } else {
        b.SetPosition = b.FilteredPosition;
        b.SetVelocity = b.SetAcceleration = 0.0;
      }
    }
  }
  if (b.EmergencyRampActive) {
    if (std::fabs(b.SetVelocity - b.VelocityEstimate1) > kEmergencyDeviationLimit) {
      StopAtOnce(kEventEmergencyDeviation);
    } else if (timeoutCounter_ < timeoutCycles_) {
      timeoutCounter_ = timeoutCounter_ + 1.0;
      b.StatusWord &= 0x2FFF;
      // Putting the previous nibble back keeps the ramp going: if the interpolator sends 0 after
      // 0x0F, the word becomes 0x0F again here, EndOfCycle stores it, and in the next cycle the 0
      // raises DisableEdge anew. While no error flag stands, Enabled also stays true, so current
      // is still put out during braking.
      b.ControlWord = (b.ControlWord & ~0xFu) | (b.PreviousControlWord & 0xF);
    } else {
      StopAtOnce(kEventEmergencyTimeout);
    }
  }
  if (!b.EmergencyRampActive) {
    timeoutCounter_ = 0.0;
    rampStep_ = 0.0;
  }
  return QB_OK;
}

QbResult CQbServolin::UpdateWeights(DriveDataBlock* block) {
  DriveDataBlock& b = *block;
  // 1. Standstill weight.
  const uint32_t n = standstillCycles_;
  double s = b.StandstillWeight;
  if (std::fabs(b.SetVelocity) > kStandstillVelocity) {
    b.StandstillCounter = 0;
    s = 0.0;
  } else {
    switch (standstillMode_.Load()) {
      case 0:
        if (b.StandstillCounter < n) {
          ++b.StandstillCounter;
          s = 0.0;
        }
        if (b.StandstillCounter >= n) s = 1.0;
        break;
      case 1:
        if (b.StandstillCounter < n) {
          ++b.StandstillCounter;
          s = b.StandstillCounter * standstillInverse_;
        }
        if (b.StandstillCounter >= n) s = 1.0;
        break;
      case 2:
        // Mode 2 waits n cycles and then ramps over another n, so the counter runs to 2n: with n =
        // 100, cycle 150 gives 0.5. Mode 1 ramps from the first cycle, mode 0 jumps to 1 at cycle
        // n.
        if (b.StandstillCounter < 2 * n) ++b.StandstillCounter;
        if (b.StandstillCounter >= n) s = (b.StandstillCounter - n) * standstillInverse_;
        break;
      default:
        break;
    }
  }
  b.StandstillWeight = s;

  // 2. Area weight from the drive's own areas when the part gave none. The
  // plateau is b + r <= p < e - r, so no position inside an area falls
  // between the rules.
  double a = b.AreaWeight;
  if (b.ControlAreaObjectId == 0) {
    a = 0.0;
    const double p = b.ActualPosition;
    for (int i = 0; i < 32; ++i) {
      if (!areaEnable_[i]) continue;
      const double start = areaStart_[i], end = areaEnd_[i], ramp = areaRamp_[i];
      // For an area from 100 to 200 with a ramp of 10, position 105 gives 0.5, 150 gives 1, and
      // 195 gives 1 - 5 × 0.1 = 0.5. Where areas overlap, the higher index wins.
      if (p >= start + ramp && p < end - ramp)
        a = 1.0;
      else if (p > start && p < start + ramp)
        a = (p - start) * areaInverseRamp_[i];
      else if (p >= end - ramp && p < end)
        a = 1.0 - (p - (end - ramp)) * areaInverseRamp_[i];
    }
    b.AreaWeight = a;
  }

  // 3. The four weights.
  double normal = 1.0, standstill = 0.0, area = 0.0, areaStandstill = 0.0;
  // Values outside 0 to 1, NaN included, leave the full weight on normal. Otherwise the four add
  // up to 1: a = 0.25 and s = 0.5 give 0.375, 0.375, 0.125 and 0.125.
  if (a >= 0.0 && a <= 1.0 && s >= 0.0 && s <= 1.0) {
    normal = (1.0 - a) * (1.0 - s);
    standstill = (1.0 - a) * s;
    area = a * (1.0 - s);
    areaStandstill = a * s;
  }
  b.PositionWeights[0] = normal;
  b.PositionWeights[1] = standstill;
  b.PositionWeights[2] = area;
  b.PositionWeights[3] = areaStandstill;
  b.VelocityWeights[0] = area;
  b.VelocityWeights[1] = normal;
  b.VelocityWeights[2] = areaStandstill;
  b.VelocityWeights[3] = standstill;
  return QB_OK;
}

// The counter runs from 1 (a start in OP, which clears the bins) to 100 and
// stays there; bins are written only below 100.
QbResult CQbServolin::LoadMeasurement(DriveDataBlock* block) {
  DriveDataBlock& b = *block;
  // Acquire pairs with the release store in ApplyParameters, so a cycle that sees a fresh 1 also
  // sees the cleared bins.
  const uint32_t counter = loadCounter_.load(std::memory_order_acquire);
  if (counter == 0 || counter >= 100) return QB_OK;
  const double start = loadWindowStart_;
  const double p = b.ActualPosition;
  if (p > start && p < start + kLoadWindow) {
    // Two bins per position unit spread the window of 500 over 1000 bins: 12.7 past the start
    // gives 25.4 and so bin 25.
    const double at = (p - start) * 2.0;
    const uint32_t k = (at > 0.0 && at < 4294967295.0) ? static_cast<uint32_t>(at) : 0u;
    if (k <= 999) {
      LoadBin& bin = loadBins_[k];
      const double amplitude = b.ActualAmplitude;
      const double error = std::fabs(b.PositionError);
      if (amplitude > bin.amplitudeMax) bin.amplitudeMax = amplitude;
      if (bin.amplitudeMin == 0.0 || amplitude < bin.amplitudeMin) bin.amplitudeMin = amplitude;
      if (error > bin.errorMax) bin.errorMax = error;
      if (bin.errorMin == 0.0 || error < bin.errorMin) bin.errorMin = error;
    }
  }
  // Cycles whose previous position lay outside the window move the counter on; 99 of them take it
  // from 1 to 100 and end the measurement.
  if (b.PreviousActualPosition < start || b.PreviousActualPosition > start + kLoadWindow)
    loadCounter_.store(counter + 1, std::memory_order_release);
  return QB_OK;
}

QbResult CQbServolin::EstimatePower(DriveDataBlock* block) {
  const DriveDataBlock& b = *block;
  const double m = b.CurrentCommand * b.VelocityEstimate1 * powerK_;
  const double q = b.CurrentCommand * b.CurrentCommand * powerR_;
  // A negative m counts only while the set acceleration is not 0. With q = 20 and m = -50,
  // constant speed gives 20 and a speed change gives -30.
  power_ = (m >= 0.0 || b.SetAcceleration != 0.0) ? q + m : q;
  return QB_OK;
}

void CQbServolin::WriteStatusTelegram() {
  const DriveDataBlock& b = block_;
  QbIoKyr::StatusTelegram status;
  // The old telegram is read first because a value that Truncated refuses leaves its field alone,
  // and that field then goes out with its last content.
  std::memcpy(&status, status_, sizeof status);
  if ((b.ControlWord & 0xF) < 8 || b.ErrorFlags != 0)
    status.Current = 0;
  else
    Truncated(statusCurrentScale_ * b.CurrentCommand, 32767.0, &status.Current);
  Truncated(power_.Load(), 32767.0, &status.Power);
  // The value checked is the value written: 10000 × the actual position.
  Truncated(statusPositionScale_ * b.ActualPosition, 2147483647.0, &status.Position);
  Truncated(10000.0 * b.FilteredPositionError, 2147483647.0, &status.FilteredPositionError);
  status.PositionError = b.PositionError;
  status.ActualAmplitude = b.ActualAmplitude;
  std::memcpy(status_, &status, sizeof status);
}

void CQbServolin::WriteMonitorRecord() {
  const DriveDataBlock& b = block_;
  const MonitorRecord m{b.FilteredPosition,
                        b.VelocityEstimate1,
                        b.AfterAccelerationDifference,
                        b.ActualPosition,
                        b.CommutationPosition,
                        b.FilteredPositionError,
                        b.VelocityError,
                        b.VelocityCommand,
                        b.SetPosition,
                        b.SetVelocity,
                        b.SetAcceleration,
                        b.InterpolatorLastValue,
                        Enabled(b) ? b.CurrentCommand : 0.0,
                        b.AccelerationFeedForwardShare,
                        b.AfterFeedForwardShare,
                        b.LoadSumCurrent,
                        b.LoadSumPositionError,
                        b.AdditionalValueCopy,
                        b.VelocityIntegrator,
                        b.ControlWord,
                        b.StatusWord,
                        b.ErrorFlags,
                        b.MonitorWord};
  std::memcpy(monitor_, &m, sizeof m);
}

void CQbServolin::EndOfCycle() {
  DriveDataBlock& b = block_;
  b.PreviousSetPosition = b.SetPosition;
  b.PreviousFilteredPosition = b.FilteredPosition;
  b.PreviousActualPosition = b.ActualPosition;
  b.PreviousTrackPosition = b.TrackPosition;
  b.PreviousSetVelocity = b.SetVelocity;
  b.PreviousCurrentCommand = b.CurrentCommand;
  b.PreviousCommutationPosition = b.CommutationPosition;
  b.PreviousActualAmplitude = b.ActualAmplitude;
  b.PreviousStatusWord2 = b.StatusWord2;
  b.PreviousPartLength = b.PartLength;
  b.PreviousVelocityError = b.VelocityError;
  b.PreviousTelegramCurrentLimit = b.TelegramCurrentLimit;
  b.PreviousFilteredPositionError = b.FilteredPositionError;
  // Compared before PreviousMode is renewed, so the flag stays up through the cycle after a
  // change. It also catches a mode that ApplyParameters wrote without setting the flag.
  b.ModeChangeFlag = b.PreviousMode != b.OperationMode ? 1 : 0;
  b.PreviousMode = b.OperationMode;
  b.SwitchOnEdge = b.EnableEdge = b.DisableEdge = 0;
  b.PreviousControlWord = b.ControlWord;
  b.StatusWord &= ~0x800u;
}

// A reader held up while the writer comes round the ring copies again: the
// counter is read before and after the copy.
void CQbServolin::ReadSample(SampleEntry* out) const {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The counter names the entry finished last. The writer refills that entry once the counter
    // has reached before + 3, so a distance of 0 to 2 proves the copy whole. The unsigned
    // difference also holds across the wrap.
    const uint32_t before = ringCounter_.load(std::memory_order_acquire);
    std::memcpy(out, &ring_[before % 4], sizeof *out);
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint32_t after = ringCounter_.load(std::memory_order_relaxed);
    if (after - before < 3) return;
  }
}

// --- ApplyParameters --------------------------------------------------------------

QbResult CQbServolin::ApplyParameters(DriveParameterRecord* record, ServolinContext* context) {
  DriveParameterRecord& r = *record;
  // 1. Current limit.
  r.CurrentLimit = r.MaxCurrentOutput;
  // 2. Scaling value.
  double s = r.Motor.Scaling, c = 1.8;
  if (r.MotorTableSwitch != 0) {
    switch (magnetPlateType_) {
      case 1: s = 5.4; c = 1.57; break;
      case 2: s = 8.1; c = 1.8; break;
      case 6265: s = 10.0; c = 2.56; break;
      case 6264: s = 11.8; c = 2.81; break;
      case 6263: s = 16.0; c = 3.3; break;
      case 8192: s = 7.0; c = 1.8; break;
      default: s = 7.7; c = 1.8; break;
    }
    r.Motor.Scaling = s;
  }
  scaling_ = s;
  inverseScaling_ = s != 0.0 ? 1.0 / s : 0.0;
  powerFactor_ = c;
  currentBase_ = r.Motor.CurrentBase;
  // 3. Operation mode.
  if (r.OperationMode >= 8 && r.OperationMode <= 11) block_.OperationMode = r.OperationMode;
  // 4. Emergency ramp.
  const double frequency = context->CycleFrequency, period = context->CycleTime;
  timeoutCycles_ = r.EmergencyTimeout * frequency;
  if (State() != QB_STATE_OP) timeoutCounter_ = 0.0;
  rampLimit_ = period * r.EmergencyRamp;
  rampStep_ = 0.0;
  // At 1 ms and an EmergencyRamp of 10000 the limit is 10 per cycle and the increment 10000 × 10 ×
  // 0.001 × 0.001 = 0.1, so GrowRamp needs about 100 cycles to the full step. Other cycle times
  // also give about 0.1 s.
  rampIncrement_ = r.EmergencyRamp * 10.0 * period * period;
  cycleFrequency_ = frequency;
  cycleTime_ = period;
  installed_[0].store(rampLimit_ != 0.0 && timeoutCycles_ != 0.0, std::memory_order_relaxed);
  // 5. Current scales.
  double statusScale = 1.0, telegramScale = 1.0, limitScale = 1.0;
  const double base = r.Motor.CurrentBase;
  if (base != 0.0) {
    // The two scales are inverse to each other: a base of 2000 gives 0.5 for the status and 2 for
    // the telegram. An external scaling replaces both.
    statusScale = static_cast<float>(1000.0 / base);
    telegramScale = limitScale = static_cast<float>(base / 1000.0);
  }
  if (r.ExternalDriveScaling != 0.0) {
    statusScale = r.ExternalDriveScaling;
    telegramScale = limitScale = 1.0 / r.ExternalDriveScaling;
  }
  if (r.CurrentSignSwitch != 0) telegramScale = -telegramScale;
  statusCurrentScale_ = statusScale;
  telegramCurrentScale_ = telegramScale;
  currentLimitScale_ = limitScale;
  // 6. Position scaling.
  double scale = r.Scaling.Scale != 0.0 ? r.Scaling.Scale : 1e-4;
  if (r.Scaling.Direction == 1) scale = -scale;
  positionScale_ = scale;
  positionOffset_ = r.Scaling.Offset;
  statusPositionScale_ = 10000.0;
  // 7. Standstill.
  standstillMode_ = r.StandstillSwitchMode;
  const double cycles = r.StandstillSwitchTime * frequency;
  // The range check comes before the cast, as converting a double that does not fit is undefined.
  // A time of 0.25 at 4000 cycles per second gives n = 1000.
  const uint32_t n = (r.StandstillSwitchTime > 0.0 && r.CycleTimeNs != 0 && cycles > 0.0 && cycles < 4294967295.0)
                         ? static_cast<uint32_t>(cycles)
                         : 0u;
  standstillCycles_ = n;
  standstillInverse_ = n ? 1.0 / n : 0.0;
  // 8. Load measurement.
  const double windowStart = r.Load.WindowStart;
  // The whole window has to lie inside the modulo: a start of 300 needs more than 800. A start of
  // 0 switches the measurement off.
  if (r.Load.WindowStart == 0 || r.HardwareModulo <= windowStart + kLoadWindow) {
    installed_[2].store(0, std::memory_order_relaxed);
  } else {
    loadWindowStart_ = windowStart;
    if (State() == QB_STATE_OP) {
      if (r.Load.Start == 1) {
        loadCounter_.store(0, std::memory_order_seq_cst);  // the cycle stops writing bins
        std::memset(loadBins_, 0, sizeof loadBins_);
        r.Load.Start = 0;
        loadCounter_.store(1, std::memory_order_release);
      }
    } else {
      // Outside OP nothing starts: a measurement runs only from a start in OP.
      loadCounter_.store(0, std::memory_order_relaxed);
      installed_[2].store(1, std::memory_order_relaxed);
    }
  }
  // 9. Power estimate.
  if (context->Motor.MotorType == 0) {
    powerR_ = 0.0;
    powerK_ = 0.0;
    installed_[3].store(0, std::memory_order_relaxed);
  } else {
    powerR_ = context->Motor.M2 * c * 1.1;
    powerK_ = s / 1000.0;
    installed_[3].store(1, std::memory_order_relaxed);
  }
  // 10. Areas.
  DriveAreaRecord* areas = r.Areas;
  for (int i = 0; i < 32; ++i) areas[i].Enable = 0;
  if (r.TwoAreas.Enable == 1) {
    areas[1] = DriveAreaRecord{1, 0, r.TwoAreas.Start1, r.TwoAreas.End1, r.TwoAreas.Ramp1};
    areas[2] = DriveAreaRecord{1, 0, r.TwoAreas.Start2, r.TwoAreas.End2, r.TwoAreas.Ramp2};
  }
  if (areaList_) {
    if (areaListCount_ > 32) {
      ReportMessage(reporter_.Get(), 5027, MessageKind::Warning, GetNamePointer(), areaListCount_);
    } else {
      for (uint32_t i = 0; i < areaListCount_; ++i) {
        const DriveAreaRecord& e = areaList_[i];
        if (e.Enable != 1) continue;
        uint32_t event = 0;
        if (e.Start > e.End)
          event = 5028;
        else if (e.Start < 0.0)
          event = 5029;
        else if (e.End > r.HardwareModulo)
          event = 5030;
        // A refused entry leaves its slot as it was, so an area from TwoAreas can remain there.
        // The first failing test names the event.
        if (event) {
          ReportMessage(reporter_.Get(), event, MessageKind::Warning, GetNamePointer(), i);
          continue;
        }
        areas[i] = e;
      }
    }
  }
  for (int i = 0; i < 32; ++i) {
    const DriveAreaRecord& a = areas[i];
    const bool on = a.Enable == 1;
    areaEnable_[i] = on ? 1u : 0u;
    areaStart_[i] = on ? a.Start : 0.0;
    areaEnd_[i] = on ? a.End : 0.0;
    areaRamp_[i] = on ? a.RampLength : 1.0;
    // With a ramp of 0 the inverse is not used: both ramp branches in UpdateWeights are then empty
    // and the plateau covers the whole area.
    areaInverseRamp_[i] = (on && a.RampLength != 0.0) ? 1.0 / a.RampLength : 1.0;
  }
  // 11. Modulo; weights always.
  modulo_ = r.HardwareModulo;
  moduloCopy_ = r.HardwareModulo;
  halfModulo_ = r.HardwareModulo / 2.0;
  installed_[1].store(1, std::memory_order_relaxed);
  // 12.
  HandOver();
  return QB_OK;
}
