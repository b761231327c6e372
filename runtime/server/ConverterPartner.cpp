/*
 * Answers interface queries and parameter reads for two scriptable objects. ConverterPartner keeps
 * its target and failure code under a mutex, but writes its input block with atomic stores,
 * because the reader works on the block's raw address and takes no lock. McTrackObject holds its
 * script in atomics alone, so ConvertPosition does not block.
 */
#include "server/ConverterPartner.h"

#include <cstring>

namespace qbstandin {

namespace {

bool IsObjectId(const QbGuid& iid) {
  return iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject;
}

}  // namespace

// --- ConverterPartner --------------------------------------------------------------------

ConverterPartner::ConverterPartner(uint32_t objectId, const char* name) : name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

QbResult ConverterPartner::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsObjectId(iid)) return Answer(static_cast<IComponentObject*>(this), out);
  // The partner interface is answered by the facet member, not by this object's own base.
  if (iid == IID_IConverterPartner) return Answer(&partner_, out);
  return QB_DEV_NOIFACE;
}

QbResult ConverterPartner::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid != kPidConverterPartnerTarget) return QB_DEV_UNKNOWNPARA;
  // Counted before the size check, so a size probe followed by the real read counts as two.
  targetReads_.fetch_add(1, std::memory_order_acq_rel);
  if (size != sizeof(ConverterPartnerTarget)) {
    size = sizeof(ConverterPartnerTarget);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked after size and pointer, so a scripted failure shows only to a caller whose request is
  // well formed.
  if (QbFailed(targetFailure_)) return targetFailure_;
  std::memcpy(data, &target_, sizeof target_);
  return QB_OK;
}

void ConverterPartner::SetControlWord(uint16_t controlWord) {
  __atomic_store_n(&input_.ControlWord, controlWord, __ATOMIC_RELAXED);
}

// The release store publishes earlier writes to a reader that loads the counter with acquire. Set
// the control word first, then step the counter.
void ConverterPartner::SetCommandCounter(uint64_t counter) {
  __atomic_store_n(&input_.CommandCounter, counter, __ATOMIC_RELEASE);
}

// A load and then a store, not one atomic add, so it relies on a single writer.
void ConverterPartner::NextCommand() { SetCommandCounter(CommandCounter() + 1); }

uint64_t ConverterPartner::CommandCounter() const {
  return __atomic_load_n(&input_.CommandCounter, __ATOMIC_ACQUIRE);
}

void ConverterPartner::SetTarget(const ConverterPartnerTarget& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

void ConverterPartner::SetTargetFailure(QbResult failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetFailure_ = failure;
}

// A plain copy without lock or atomics; taken during a converter write it could mix old and new
// bytes.
ConverterOutputBlock ConverterPartner::Output() const {
  ConverterOutputBlock copy;
  std::memcpy(&copy, &output_, sizeof copy);
  return copy;
}

void ConverterPartner::FillOutput(uint8_t value) { std::memset(&output_, value, sizeof output_); }

// --- McTrackObject -----------------------------------------------------------------------

McTrackObject::McTrackObject(uint32_t objectId, const char* name) : name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

QbResult McTrackObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2) return Answer(static_cast<IComponentObject*>(this), out);
  // With its flag off, a query falls through to QB_DEV_NOIFACE, while the two base ids above are
  // still answered.
  if (iid == IID_IComponentObject && answersObject) return Answer(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IMcTrack && answersConversion) return Answer(&conversion_, out);
  return QB_DEV_NOIFACE;
}

QbResult McTrackObject::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid != kPidMcTrackConversionState) return QB_DEV_UNKNOWNPARA;
  if (size != sizeof(uint16_t)) {
    size = sizeof(uint16_t);
    return QB_DEV_SIZE;
  }
  if (!data) return QB_E_POINTER;
  const uint16_t state = conversionState_.load(std::memory_order_acquire);
  std::memcpy(data, &state, sizeof state);
  return QB_OK;
}

void McTrackObject::SetConversion(double a, double b, double c, double d) {
  a_.store(a, std::memory_order_relaxed);
  b_.store(b, std::memory_order_relaxed);
  c_.store(c, std::memory_order_relaxed);
  // Stored last with release order, and loaded first by ConvertPosition: a call that sees this d
  // also sees the a, b and c stored before it.
  d_.store(d, std::memory_order_release);
}

QbResult McTrackObject::Conversion::ConvertPosition(double position, double* value1, double* value2, double* value3,
                                                    void* scratch) {
  // With a = 2, b = 1, c = 3, d = 5, position 10 gives value1 = 21, value2 = 30 and value3 = 5.
  McTrackObject& track = *owner();
  if (!value1 || !value2 || !value3) return QB_E_POINTER;
  // The scratch block is the caller's: its last byte written, so that a
  // short one shows under the address sanitizer.
  if (scratch) static_cast<uint8_t*>(scratch)[kMcTrackScratchSize - 1] = 0x5A;
  const double d = track.d_.load(std::memory_order_acquire);
  *value1 = track.a_.load(std::memory_order_relaxed) * position + track.b_.load(std::memory_order_relaxed);
  *value2 = track.c_.load(std::memory_order_relaxed) * position;
  *value3 = d;
  // Stored before the count, so whoever sees the new count through Conversions does not read an
  // older position.
  track.lastPosition_.store(position, std::memory_order_relaxed);
  // One caller at a time (the converter's task): no read-modify-write.
  track.conversions_.store(track.conversions_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return QB_OK;
}

}  // namespace qbstandin
