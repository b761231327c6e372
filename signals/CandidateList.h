// CandidateList: a fixed number of (position, score) candidates that a peak
// search writes outward from a centre slot, keeping the slot of the best
// score. One per evaluation, sized at construction; a search that runs out
// of room on a side drops what does not fit, so nothing here allocates
// after construction.
//
// Not locked itself: the evaluation that owns the list holds its lock for a
// whole search.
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

  // A new search: c in the centre slot (capacity / 2) and the best so far,
  // the count 1.
  void StartAt(const Candidate& c);
  // The next slot to the left (right) of the written stretch; a candidate
  // with no slot left on its side is dropped. A later candidate becomes the
  // best only with a strictly higher score, so ties keep the earlier one.
  // Both answer whether c was written.
  bool AddLeft(const Candidate& c);
  bool AddRight(const Candidate& c);

  // No slot left on that side: a search gains nothing by walking on.
  bool LeftFull() const { return nextLeft_ < 0; }
  bool RightFull() const { return nextRight_ >= int32_t(entries_.Size()); }

  const Candidate& Best() const { return entries_[uint64_t(best_)]; }
  // Entries written since the last start.
  uint64_t Count() const { return count_; }
  // The best entry has a written neighbour on each side and stands above
  // at least one of them.
  bool HasInteriorPeak() const;
  // The vertex of the parabola through the best entry and its two
  // neighbours, with the best entry's own score. Meaningful only when
  // HasInteriorPeak answers true.
  Candidate ParabolaVertex() const;
  // Empties the written stretch; best and count keep their values, and
  // HasInteriorPeak answers false until the next start.
  void Clear();

  uint64_t Capacity() const { return entries_.Size(); }
  const Candidate& Entry(uint64_t slot) const { return entries_[slot]; }
  int32_t NextRight() const { return nextRight_; }
  int32_t NextLeft() const { return nextLeft_; }
  int32_t Centre() const { return centre_; }
  int32_t BestSlot() const { return best_; }

 private:
  void Take(int32_t slot, const Candidate& c);

  SdkVector<Candidate> entries_;
  int32_t nextRight_ = 0;
  int32_t nextLeft_ = 0;
  int32_t centre_ = 0;
  int32_t best_ = 0;
  uint64_t count_ = 0;
};

}  // namespace QbIoKyr
