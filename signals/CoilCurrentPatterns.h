// The five coil-current patterns, one per magnet plate family, each built
// from its record of six parameters. The module passes turn a mover's
// current request into coil set values through the pattern; those passes
// belong to the signal processing, so a pattern here keeps its parameters
// and its kind.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"

namespace QbIoKyr {

class CoilCurrentPattern : public CoilCurrentPatternInterface {
 public:
  CoilCurrentPatternKind GetKind() override { return kind_; }
  const CoilCurrentPatternParameters* GetParameters() override { return &parameters_; }

  // The creator the module file installs: the pattern of that kind, or an
  // empty pointer when memory runs out.
  static SharedPtr<CoilCurrentPatternInterface> Create(CoilCurrentPatternKind kind,
                                                       const CoilCurrentPatternParameters& parameters);

 protected:
  CoilCurrentPattern(CoilCurrentPatternKind kind, const CoilCurrentPatternParameters& parameters)
      : kind_(kind), parameters_(parameters) {}
  ~CoilCurrentPattern() = default;

 private:
  CoilCurrentPatternKind kind_;
  CoilCurrentPatternParameters parameters_;
};

class CoilCurrentPatternStandard final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPatternStandard(const CoilCurrentPatternParameters& p)
      : CoilCurrentPattern(CoilCurrentPatternKind::Standard, p) {}
};

class CoilCurrentPatternType1 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPatternType1(const CoilCurrentPatternParameters& p)
      : CoilCurrentPattern(CoilCurrentPatternKind::Type1, p) {}
};

class CoilCurrentPattern6263 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6263(const CoilCurrentPatternParameters& p)
      : CoilCurrentPattern(CoilCurrentPatternKind::P6263, p) {}
};

class CoilCurrentPattern6264 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6264(const CoilCurrentPatternParameters& p)
      : CoilCurrentPattern(CoilCurrentPatternKind::P6264, p) {}
};

class CoilCurrentPattern6265 final : public CoilCurrentPattern {
 public:
  explicit CoilCurrentPattern6265(const CoilCurrentPatternParameters& p)
      : CoilCurrentPattern(CoilCurrentPatternKind::P6265, p) {}
};

}  // namespace QbIoKyr
