// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ControllerManager".
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_ControllerManager = QbMakeGuid("{2D9A3745-A482-4F70-89D2-EC5CF43FC207}");

// Placeholder: the mover controller core fills this class in. What stands
// here is the shared instance that the class factory relies on.
class ControllerManager final : public ObjectBase {
 public:
  ControllerManager();
  ~ControllerManager();
  void Destroy(uint32_t flags) override;

  // The module-wide manager with one reference added for the caller, made on
  // first use with the object name "KYR Controller Manager"; null when it
  // cannot be made. True also sets the created-by-factory flag.
  static ControllerManager* GetInstance(bool createdByFactory);

  bool IsCreatedByFactory() const { return createdByFactory_; }
  void SetCreatedByFactory() { createdByFactory_ = true; }

 private:
  bool createdByFactory_ = false;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
