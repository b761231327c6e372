// The runtime class "QbServolin!CQbServolinManager".
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_CQbServolinManager = QbMakeGuid("{2D545BDC-DB00-4E80-8DCC-CA12CF474933}");

// Placeholder: the software drive module fills this class in.
class CQbServolinManager final : public QbIoKyr::ObjectBase {
 public:
  CQbServolinManager();
  ~CQbServolinManager();
  void Destroy(uint32_t flags) override;

  // The process-wide manager with one reference added for the caller, made on
  // first use and named "QbServolinManager"; null when it cannot be made.
  // mark true sets the Managed mark, false leaves it as it is.
  static CQbServolinManager* GetInstance(bool mark);

  bool IsManaged() const { return managed_ != 0; }
  void SetManaged() { managed_ = 1; }

 private:
  uint8_t managed_ = 0;
};
