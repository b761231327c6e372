// The sixteen elementary datatype descriptors, BIT to WORD, on module-wide
// storage. The module's load-time initialisers construct them
// (ConstructElementaryTypeDescs, in the order of AdsElementaryType) and
// register each destructor with the module's static destructor registry, so
// they are destroyed, last first, when the module is unloaded. Between the
// two they are only read, from any context.
#pragma once

#include <cstdint>

#include "ads/AdsTypeDesc.h"

namespace QbIoKyr {

enum class AdsElementaryType : uint32_t {
  Bit,
  Bool,
  Byte,
  Dint,
  Dword,
  Int,
  Lint,
  Lreal,
  Lword,
  Real,
  Sint,
  Udint,
  Uint,
  Ulint,
  Usint,
  Word,
};
inline constexpr uint32_t kAdsElementaryTypeCount = 16;

// Constructs the sixteen descriptors and registers their destructors. A
// second call while they exist changes nothing.
void ConstructElementaryTypeDescs();

// The descriptor, or none before ConstructElementaryTypeDescs (and after
// unloading).
const CAdsBasicTypeDesc* ElementaryTypeDesc(AdsElementaryType type);

}  // namespace QbIoKyr
