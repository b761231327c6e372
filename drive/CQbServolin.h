// The runtime class "QbServolin!CQbServolin".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

namespace QbIoKyr {
class CQbServolinManager;
}
using QbIoKyr::CQbServolinManager;

inline constexpr QbGuid CLSID_CQbServolin = QbMakeGuid("{272A98C0-4C87-4243-BED6-3BB69E29F02C}");

// Placeholder: the software drive module fills this class in.
class CQbServolin final : public QbIoKyr::ObjectBase {
 public:
  CQbServolin();
  ~CQbServolin();
  void Destroy(uint32_t flags) override;

  // Keeps the manager, with the reference the caller took for the drive; the
  // drive gives it back when it goes.
  void AdoptManager(CQbServolinManager* manager);
  CQbServolinManager* Manager() const { return manager_; }

 private:
  CQbServolinManager* manager_ = nullptr;
};
