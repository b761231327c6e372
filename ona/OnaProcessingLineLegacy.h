// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaProcessingLineLegacy":
// the Ona processing line of a system of legacy Ona modules (the processing
// unit's legacy-variant flag). It works as OnaProcessingLine
// (ona/OnaProcessingLine.h) with the legacy drive and mover systems, runs its
// drive passes and the data-pointer counts in every operating mode, leaves
// the required-pointer check out and only links the modules' drive
// terminals at SAFEOP->OP.
#pragma once

#include "ona/OnaProcessingLine.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaProcessingLineLegacy = QbMakeGuid("{1E214A28-1E7A-43BD-893F-3FC40F01A6C0}");

class OnaProcessingLineLegacy final : public OnaProcessingLineCommon {
 public:
  OnaProcessingLineLegacy();
  ~OnaProcessingLineLegacy();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core::QbCom
