#include "signals/ModuleDrive.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QbIoKyr {

bool ModuleDrive::Attach(IMotorModule* module, uint32_t taskOrdinal) {
  // No module: the one that held the record lets go of it.
  if (!module) holder_ = nullptr;
  module_ = module;
  taskOrdinal_ = taskOrdinal;
  monitor_.SetLimits(kMonitorMinMaxLimit, kMonitorNoiseLimit, kMonitorSpreadLimit);
  return true;
}

void ModuleDrive::ClearSetValues() {
  if (record_ && record_->setValues) std::memset(record_->setValues, 0, sizeof(uint16_t) * record_->coilCount);
}

// The simulated module's drive is always enabled: the word it would report
// is written here, and the settled count makes the state hold while the
// next status updates see the word change.
void ModuleDrive::ForceOperationEnabled() {
  ClearSetValues();
  if (record_ && record_->statusWord) {
    lastStatus_ = *record_->statusWord;
    *record_->statusWord = kDriveStatusOperationEnabled;
  }
  stability_ = kSettledCount;
  driveState_ = kDriveStateOperationEnabled;
}

// A status word that keeps changing leaves the state at its last settled
// value, and that value is still counted every cycle.
void ModuleDrive::UpdateStatus(IDumpTrigger* dumpTrigger) {
  if (!IsLinked()) return;
  const uint16_t status = *record_->statusWord;
  if (TrackStatusWord(status, lastStatus_, stability_)) {
    HandleStatusEdges(status, faultLatched_, warningLatched_, dumpTrigger);
    driveState_ = DecodeDriveState(status);
  }
  if (owner_) owner_->CountState(taskOrdinal_, driveState_);
  if (uint32_t* partCounters = module_->GetStateCounterRecord()) ++partCounters[driveState_];
  ClearSetValues();
}

void ModuleDrive::SimulateDriveFault() {
  if (record_ && record_->statusWord) *record_->statusWord |= kStatusFaultBit;
}

void ModuleDrive::SetControlWord(uint32_t commandIndex) {
  if (!IsLinked()) return;
  *record_->controlWord = ControlWordOf(commandIndex);
}

bool ModuleDrive::PushMoverRequest(MoverRequest& request, float directionSign) {
  if (!queue_) return false;
  MoverRequest* slot = queue_->Reserve();
  if (!slot) return false;
  if (factorCurve_) {
    const double factor = factorCurve_->Evaluate(request.position, 0.0);
    if (factor != 0.0) request.setValue = static_cast<float>(request.setValue * factor);
  }
  if (setValueCurve_) request.setValue = static_cast<float>(setValueCurve_->Evaluate(request.position, request.setValue));
  *slot = MoverRequest{request.moverType, request.position, request.positionChange, request.setValue * directionSign};
  return true;
}

int32_t ModuleDrive::CoilIndexAt(double x, const CoilCurrentPattern& pattern) {
  const double pitches = (x - pattern.Origin()) * kCoilPitchReciprocal;
  if (!(pitches > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (pitches >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(pitches);
}

double ModuleDrive::PositionInCoil(double x, const CoilCurrentPattern& pattern, int32_t& index) {
  double inCoil = x - (double(index) * kCoilPitch + pattern.Origin());
  if (inCoil < 0.0 && index > std::numeric_limits<int32_t>::min()) {
    --index;
    inCoil = x - (double(index) * kCoilPitch + pattern.Origin());
  }
  return inCoil;
}

uint16_t ModuleDrive::CoilWord(const PatternCell& cell) {
  // The pattern's currents stay within its range of 13 A, so the counts of
  // any current written fit the word.
  const int32_t counts =
      std::fabs(cell.current) <= kLargestCoilCurrent ? static_cast<int32_t>(cell.current * kCountsPerAmpere) : 0;
  const uint16_t word = static_cast<uint16_t>(counts);
  return cell.weight > kEnableWeight ? uint16_t(word | 1u) : uint16_t(word & ~1u);
}

// The coil index is taken wide: held to 16 bits, a position far beyond the
// module would wrap onto coils of this module that no mover is over. Every
// coil outside the module is skipped, and a position or set value that is
// not finite writes nothing.
void ModuleDrive::WriteCoilSetpoints(const MoverRequest& request) {
  if (!IsLinked() || !owner_) return;
  const CoilCurrentPattern* pattern = owner_->GetCoilPattern();
  if (!pattern) return;
  const double x = double(request.position) + pattern->PositionOffset();
  const float setCurrent = request.setValue * sign_;
  if (!std::isfinite(x) || !std::isfinite(setCurrent)) return;

  int32_t index = CoilIndexAt(x, *pattern);
  const double inCoil = PositionInCoil(x, *pattern, index);
  const PatternCellSpan cells = pattern->Lookup(inCoil, setCurrent);
  const int64_t firstCoil = int64_t(index) - int64_t(pattern->CoilsBefore());
  const int64_t coilCount = record_->coilCount;
  for (uint32_t j = 0; j < cells.count; ++j) {
    const int64_t coil = firstCoil + j;
    if (coil < 0 || coil >= coilCount) continue;
    const uint16_t word = CoilWord(cells.cells[j]);
    // A zero word leaves what an earlier request of the cycle wrote.
    if (word != 0) record_->setValues[coil] = word;
  }
}

namespace {

bool InStore(const SimulatedIoLink* simulated) {
  return simulated && simulated->store && simulated->moduleIndex < simulated->store->ModuleCount();
}

}  // namespace

// The processing unit answers the same two parameter ids with the whole
// arrays: 0x3080339 the modules' power, 0x308033A the sums of their groups.
// A module's parameter is its element of the same array.
double* ModuleDrive::GetStatisticA(const SimulatedIoLink* simulated) {
  if (!InStore(simulated) || !simulated->store->groupPower) return nullptr;
  return &simulated->store->groupPower[simulated->moduleIndex];
}

double* ModuleDrive::GetStatisticB(const SimulatedIoLink* simulated) {
  if (!InStore(simulated) || !simulated->store->modulePower) return nullptr;
  return &simulated->store->modulePower[simulated->moduleIndex];
}

}  // namespace QbIoKyr
