// The runtime class "QbIoKyr!DataRecorder".
#pragma once

#include "framework/object/ObjectBase.h"

inline constexpr QbGuid CLSID_DataRecorder = QbMakeGuid("{BA24FD15-E17D-4BB2-8557-951D93F40330}");

// Placeholder: the diagnostics recording fills this class in.
class DataRecorder final : public QbIoKyr::ObjectBase {
 public:
  DataRecorder();
  ~DataRecorder();
  void Destroy(uint32_t flags) override;
};
