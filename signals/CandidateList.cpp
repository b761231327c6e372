#include "signals/CandidateList.h"

namespace QbIoKyr {

CandidateList::CandidateList(uint32_t capacity) { entries_.Resize(capacity, Candidate{0.0, 0.0}); }

}  // namespace QbIoKyr
