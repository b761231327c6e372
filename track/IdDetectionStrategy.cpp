/*
 * Turns plate answers, or made-up ids when nothing is measured, into mover ids and judges whether
 * the ids of a run fit together. A run starts with Prepare, which in the two detecting modes
 * zeroes the counters and takes the mover count from the owner. MapResult or GenerateResult then
 * hands out one id per call and counts it. EarlyResult and Evaluate look only at those counters,
 * so a mover asked twice within a run would be counted twice.
 */
#include "track/IdDetectionStrategy.h"

#include "core/NoiseRecord.h"
#include "track/Mover.h"
#include "track/MoverIdDetection.h"

namespace QbIoKyr {

namespace {

inline constexpr uint32_t kMessageDetected = 22;
inline constexpr uint32_t kMessageDetectedCounts = 39;
inline constexpr uint32_t kMessageNoMover1 = 9014;
inline constexpr uint32_t kMessageTooManyMover1 = 9015;
inline constexpr uint32_t kMessageStandardMode = 9019;
inline constexpr uint32_t kMessageCountMismatch = 9026;
inline constexpr uint32_t kMessageWrongCount = 9027;
inline constexpr uint32_t kMessageInvalidNotation = 9028;

// An id character as the text the messages show.
struct IdText {
  // The text lives inside the object, so a temporary passed to a message stays valid until that
  // call's full expression ends. Id 0 gives an empty text.
  explicit IdText(uint32_t id) : text{static_cast<char>(id), 0} {}
  char text[2];
};

}  // namespace

uint32_t IdDetectionStrategyBase::GenerationMode() const {
  // The fallback matches none of the generation modes, so without settings the callers take their
  // default branch and return kIdNone.
  return settings_ ? settings_->IdGenerationMode : 0xFFFFFFFF;
}

// Each call advances the generator held in the settings, although the method is const.
uint32_t IdDetectionStrategyBase::Draw() const { return settings_ ? settings_->Generator.Next15() : 0; }

uint32_t IdDetectionStrategyBase::SimulatedId() const {
  const Core::MoverBase* mover = owner_ ? owner_->GenerationMover() : nullptr;
  return mover ? mover->GetSimulatedMoverId() : 0;
}

uint32_t IdDetectionStrategyBase::OwnerMoverCount() const { return owner_ ? owner_->MoverCount() : 0; }

// --- Standard --------------------------------------------------------------------------

bool MoverIdDetectionStandard::Prepare() {
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageStandardMode, MessageKind::Error);
  return false;
}

// --- Mover1 ----------------------------------------------------------------------------

bool MoverIdDetectionMover1::Prepare() {
  count1_ = 0;
  count0_ = 0;
  movers_ = OwnerMoverCount();
  return true;
}

// Movers without the plate are counted too, but only the count of "1" decides the result.
uint32_t MoverIdDetectionMover1::MapResult(bool plateFound) {
  if (plateFound) {
    ++count1_;
    return kIdMover1;
  }
  ++count0_;
  return kIdNone;
}

uint32_t MoverIdDetectionMover1::GenerateResult() {
  switch (GenerationMode()) {
    case kGenerateRandom: {
      // At least 2, so that n / 2 is never zero as a divisor.
      const uint32_t n = movers_ < 2 ? 2 : movers_;
      // With 8 movers one draw in four hits on average. If the first seven all miss, count0_ is 7,
      // which equals n - 1, and the eighth mover gets "1" regardless of its draw. Once a "1" is
      // given, the rest get none.
      const bool drawn = Draw() % (n / 2) == 0;
      if (count1_ == 0 && (drawn || count0_ == n - 1)) {
        ++count1_;
        return kIdMover1;
      }
      ++count0_;
      return kIdNone;
    }
    case kGenerateSimulated: {
      const uint32_t id = SimulatedId();
      if (id == kIdMover1) {
        ++count1_;
        return kIdMover1;
      }
      // A simulated id other than "1" or none also yields none, but enters neither counter.
      if (id == kIdNone) ++count0_;
      return kIdNone;
    }
    case kGenerateFixedOrder:
      if (count1_ == 0 && count0_ == 0) {
        ++count1_;
        return kIdMover1;
      }
      ++count0_;
      return kIdNone;
    default:
      return kIdNone;
  }
}

bool MoverIdDetectionMover1::EarlyResult() {
  // Exactly one is required: a second "1" makes this false again, and Evaluate then reports too
  // many.
  if (count1_ != 1) return false;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageDetected, MessageKind::Info);
  return true;
}

bool MoverIdDetectionMover1::Evaluate() {
  if (count1_ == 1) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageDetected, MessageKind::Info);
    return true;
  }
  if (count1_ == 0) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageNoMover1, MessageKind::Error);
  } else {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageTooManyMover1, MessageKind::Error, count1_);
  }
  return false;
}

// --- MultipleMover1 --------------------------------------------------------------------

bool MoverIdDetectionMultipleMover1::ReadExpected(const SdkVector<ExpectedMoverId>& expected) {
  if (expected.Empty()) return true;
  const uint32_t first = expected[0].idCharacter;
  // The first entry fixes the notation for the whole list, so "1" followed by "B" is refused as
  // invalid. Lower-case letters are accepted, but the ids given out are upper case.
  letters_ = first == kIdOther || first == kIdMover1 ? 0 : 1;
  id1_ = letters_ ? kIdLetterA : kIdMover1;
  id2_ = letters_ ? kIdLetterB : kIdOther;
  for (const ExpectedMoverId& entry : expected) {
    const uint32_t c = entry.idCharacter;
    const bool first1 = letters_ ? c == 'A' || c == 'a' : c == kIdMover1;
    const bool second = letters_ ? c == 'B' || c == 'b' : c == kIdOther;
    if (first1) {
      expected1_ = entry.count;
    } else if (second) {
      expected2_ = entry.count;
    } else {
      // Report site: listed in ReportSites.h.
      ReportMessage(logger_, kMessageInvalidNotation, MessageKind::Error);
      return false;
    }
    expectedTotal_ += entry.count;
  }
  return true;
}

bool MoverIdDetectionMultipleMover1::Prepare() {
  count1_ = count2_ = 0;
  expected1_ = expected2_ = expectedTotal_ = 0;
  movers_ = OwnerMoverCount();
  if (!owner_) return false;
  // The run's own list: the parameter context may be writing a new one.
  const SdkVector<ExpectedMoverId>& expected = owner_->RunExpectedIds();
  if (!ReadExpected(expected)) return false;
  const uint64_t entries = expected.Size();
  if (entries == 1) {
    // A single entry leaves the other count to be derived, and this check keeps the subtractions
    // below from wrapping. With 6 movers, "1" expected twice gives 6 - 2 = 4 for "-".
    if (expectedTotal_ > movers_) {
      // Report site: listed in ReportSites.h.
      ReportMessage(logger_, kMessageCountMismatch, MessageKind::Error);
      return false;
    }
    if (expected1_ == 0 && expected2_ != 0) expected1_ = movers_ - expected2_;
    if (expected2_ == 0) expected2_ = movers_ - expected1_;
    return true;
  }
  if (entries == 2) {
    // With both counts given nothing is derived, so they must add up to the mover count exactly.
    if (expectedTotal_ != movers_) {
      // Report site: listed in ReportSites.h.
      ReportMessage(logger_, kMessageCountMismatch, MessageKind::Error);
      return false;
    }
    return true;
  }
  // An empty list or one with more than two entries refuses the start without a message from here.
  return false;
}

uint32_t MoverIdDetectionMultipleMover1::MapResult(bool plateFound) {
  if (plateFound) {
    ++count1_;
    return id1_;
  }
  ++count2_;
  return id2_;
}

// Without an expected first id no mover may draw it: a generated run would
// otherwise fail its own evaluation.
uint32_t MoverIdDetectionMultipleMover1::GenerateRandom() {
  const uint32_t e = expected1_;
  const uint32_t r = Draw();
  // The test for zero comes first because e is a divisor. With 6 movers and 2 expected the modulus
  // is 6 / 2 + 1 = 4, so about one draw in four gives the first id until its quota is full.
  if (e != 0 && r % (movers_ / e + 1) == 0 && count1_ < e) {
    ++count1_;
    return id1_;
  }
  // A missed draw takes the second id while its quota lasts; after that the remaining movers get
  // the first id, so that both expected counts are met.
  if (count2_ < expected2_ || e == 0) {
    ++count2_;
    return id2_;
  }
  ++count1_;
  return id1_;
}

uint32_t MoverIdDetectionMultipleMover1::GenerateResult() {
  switch (GenerationMode()) {
    case kGenerateRandom:
      return GenerateRandom();
    case kGenerateSimulated: {
      // The id is passed on unchanged even if it is neither of the two. It then enters no counter,
      // which leaves the counts short for Evaluate.
      const uint32_t id = SimulatedId();
      if (id == id1_) ++count1_;
      if (id == id2_) ++count2_;
      return id;
    }
    case kGenerateFixedOrder:
      // The ids alternate, beginning with the first: 5 movers get three of the first and two of
      // the second. The expected counts are not consulted here.
      if (count1_ <= count2_) {
        ++count1_;
        return id1_;
      }
      ++count2_;
      return id2_;
    default:
      return kIdNone;
  }
}

bool MoverIdDetectionMultipleMover1::EarlyResult() {
  // Movers still without an answer are taken to carry the second id, hence the message reports
  // movers_ - count1_ instead of count2_.
  if (count1_ != expected1_) return false;
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageDetectedCounts, MessageKind::Info, count1_, IdText(id1_).text, movers_ - count1_,
                IdText(id2_).text);
  return true;
}

// Both counts are checked separately, so a run wrong in both reports two errors, one for each id.
// Success needs both to match.
bool MoverIdDetectionMultipleMover1::Evaluate() {
  if (count1_ != expected1_) {
    // Report site: listed in ReportSites.h.
    ReportMessage(logger_, kMessageWrongCount, MessageKind::Error, IdText(id1_).text, expected1_, count1_);
  }
  if (count2_ == expected2_) {
    if (count1_ == expected1_) {
      // Report site: listed in ReportSites.h.
      ReportMessage(logger_, kMessageDetectedCounts, MessageKind::Info, count1_, IdText(id1_).text, count2_,
                    IdText(id2_).text);
    }
    return count1_ == expected1_;
  }
  // Report site: listed in ReportSites.h.
  ReportMessage(logger_, kMessageWrongCount, MessageKind::Error, IdText(id2_).text, expected2_, count2_);
  return false;
}

}  // namespace QbIoKyr
