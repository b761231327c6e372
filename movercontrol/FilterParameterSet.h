// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FilterParameterSet".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_FilterParameterSet = QbMakeGuid("{FAEB97D8-ED6E-4986-8449-630C65D48156}");

// Placeholder: the mover controller core fills this class in.
class FilterParameterSet final : public ObjectBase {
 public:
  FilterParameterSet();
  ~FilterParameterSet();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
