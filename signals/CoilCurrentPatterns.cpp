#include "signals/CoilCurrentPatterns.h"

#include "framework/util/RuntimeException.h"

namespace QbIoKyr {

namespace {

template <typename Pattern>
SharedPtr<CoilCurrentPatternInterface> Make(const CoilCurrentPatternParameters& parameters) {
  return MakeShared<Pattern>(parameters);
}

}  // namespace

SharedPtr<CoilCurrentPatternInterface> CoilCurrentPattern::Create(CoilCurrentPatternKind kind,
                                                                  const CoilCurrentPatternParameters& parameters) {
  try {
    switch (kind) {
      case CoilCurrentPatternKind::Standard: return Make<CoilCurrentPatternStandard>(parameters);
      case CoilCurrentPatternKind::Type1: return Make<CoilCurrentPatternType1>(parameters);
      case CoilCurrentPatternKind::P6263: return Make<CoilCurrentPattern6263>(parameters);
      case CoilCurrentPatternKind::P6264: return Make<CoilCurrentPattern6264>(parameters);
      case CoilCurrentPatternKind::P6265: return Make<CoilCurrentPattern6265>(parameters);
    }
  } catch (const RuntimeException&) {
  }
  return {};
}

}  // namespace QbIoKyr
