#include "signals/CandidateList.h"

namespace QbIoKyr {

CandidateList::CandidateList(uint32_t capacity) { entries_.Resize(capacity, Candidate{0.0, 0.0}); }

void CandidateList::StartAt(const Candidate& c) {
  // A list without room has no centre to start at.
  if (entries_.Size() == 0) return;
  centre_ = int32_t(entries_.Size() / 2);
  nextRight_ = centre_ + 1;
  nextLeft_ = centre_ - 1;
  entries_[uint64_t(centre_)] = c;
  best_ = centre_;
  count_ = 1;
}

void CandidateList::Take(int32_t slot, const Candidate& c) {
  entries_[uint64_t(slot)] = c;
  if (c.score > entries_[uint64_t(best_)].score) best_ = slot;
  ++count_;
}

bool CandidateList::AddRight(const Candidate& c) {
  if (RightFull()) return false;
  Take(nextRight_, c);
  ++nextRight_;
  return true;
}

bool CandidateList::AddLeft(const Candidate& c) {
  if (LeftFull()) return false;
  Take(nextLeft_, c);
  --nextLeft_;
  return true;
}

bool CandidateList::HasInteriorPeak() const {
  if (!(best_ > nextLeft_ + 1 && best_ < nextRight_ - 1)) return false;
  const double score = entries_[uint64_t(best_)].score;
  return score > entries_[uint64_t(best_ + 1)].score || score > entries_[uint64_t(best_ - 1)].score;
}

Candidate CandidateList::ParabolaVertex() const {
  // Without a neighbour on each side there is no parabola; the best entry
  // stands for itself.
  if (best_ < 1 || uint64_t(best_) + 1 >= entries_.Size()) return entries_.Size() ? Best() : Candidate{0.0, 0.0};
  const Candidate& left = entries_[uint64_t(best_ - 1)];
  const Candidate& best = entries_[uint64_t(best_)];
  const Candidate& right = entries_[uint64_t(best_ + 1)];
  const double d = best.position - left.position;
  const double slope = (right.score - left.score) / (2.0 * d);
  const double curvature = (left.score - 2.0 * best.score + right.score) / (d * d);
  // An interior peak stands above a neighbour, so the curvature is below 0;
  // a flat stretch has no vertex.
  if (!(curvature < 0.0 || curvature > 0.0)) return best;
  return {best.position - slope / curvature, best.score};
}

void CandidateList::Clear() {
  nextRight_ = 0;
  nextLeft_ = 0;
  centre_ = 0;
}

}  // namespace QbIoKyr
