// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::LypController": the LYP
// settings of one processing unit and the registry of its base-unit
// interfaces.
//
// This is the part the processing core reads: the registry interface through
// which the unit reaches the controller, the registered base units, the
// settings block and the values of the register database read. The
// controller's parameters and its own registration with the processing unit
// are filled in by the newer module generation.
#pragma once

#include "core/NeighbourViews.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "ona/LypSettings.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_LypController = QbMakeGuid("{84D25779-3B1F-4388-8FF9-DD7741B13FB1}");

class LypController final : public ObjectBase, public ILypBaseUnitRegistry, public LypControllerInterface {
 public:
  LypController();
  ~LypController();
  void Destroy(uint32_t flags) override;

  // The primary ids and ILypBaseUnitRegistry.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // --- ILypBaseUnitRegistry
  QbResult GetObject(LypControllerInterface** out) override;
  // Appends the interface with a reference of its own.
  QbResult Register(IBaseInterface* baseUnit) override;
  // Empties the first slot that names the same object; 0x9811070C without one.
  QbResult Unregister(IBaseInterface* baseUnit) override;

  // --- LypControllerInterface
  InterfaceList<>* GetBaseUnitEntries() override { return &baseUnits_; }
  uint32_t GetSetting() override { return setting_; }
  uint8_t GetEnableByte() override { return registerReadEnabled_; }
  uint32_t GetRegisterCountA() override { return registerCountA_; }
  uint32_t GetRegisterCountB() override { return registerCountB_; }
  LypSettings* GetSettings() override { return &settings_; }

 private:
  uint32_t setting_ = 0;
  uint8_t registerReadEnabled_ = 0;
  uint32_t registerCountA_ = 0;
  uint32_t registerCountB_ = 0;
  LypSettings settings_;
  InterfaceList<> baseUnits_;
};

}  // namespace QbIoKyr::Core::QbCom
