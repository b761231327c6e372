// CandidateList: a fixed number of (position, score) candidates that a peak
// search writes outward from a centre slot, keeping the slot of the best
// score. One per evaluation, sized at construction; the searches that fill
// it belong to the evaluations.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"

namespace QbIoKyr {

struct Candidate {
  double position;
  double score;
};

class CandidateList {
 public:
  // capacity entries, all {0, 0}; a failed allocation raises
  // QB_EXC_OUTOFMEMORY.
  explicit CandidateList(uint32_t capacity);
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  uint64_t Capacity() const { return entries_.Size(); }
  const Candidate& Entry(uint64_t slot) const { return entries_[slot]; }
  int32_t NextRight() const { return nextRight_; }
  int32_t NextLeft() const { return nextLeft_; }
  int32_t Centre() const { return centre_; }
  int32_t BestSlot() const { return best_; }
  // Entries written since the last start.
  uint64_t Count() const { return count_; }

 private:
  SdkVector<Candidate> entries_;
  int32_t nextRight_ = 0;
  int32_t nextLeft_ = 0;
  int32_t centre_ = 0;
  int32_t best_ = 0;
  uint64_t count_ = 0;
};

}  // namespace QbIoKyr
