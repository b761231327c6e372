// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::LypController": the LYP
// settings of one processing unit and the registry of its base-unit
// interfaces.
//
// A child of the processing unit: in INIT->PREOP it registers with the unit
// (ProcessingUnitRegistration, RegisterLypController), which then sets up the
// LYP systems at its start-up and points its registry at the settings block
// and at the controller's LypControllerInterface. The base-unit interfaces,
// its own children, register with it in their INIT->PREOP and unregister in
// their PREOP->INIT.
//
// Everything runs in the configuration context. The settings may be written
// in any state; the cycle copies them field by field (LypSettingsAccess),
// so a write takes effect in the next cycle and never races the copy. The
// registration list is read by the unit only in its start-up.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "ona/LypSettings.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_LypController = QbMakeGuid("{84D25779-3B1F-4388-8FF9-DD7741B13FB1}");

inline constexpr uint32_t kPidControllerContextValue = 0x03002090;        // u16, INIT only
inline constexpr uint32_t kPidControllerTaskObjectId = 0x03002060;        // u32, INIT only
inline constexpr uint32_t kPidBaseUnitSlotCount = 0x03080506;   // u32, read only
inline constexpr uint32_t kPidBaseUnitIds = 0x03080507;         // u32 list, read in OP
inline constexpr uint32_t kPidLypDeviceType = 0x0308038B;          // u8, 0 or 1

class LypController final : public ObjectBase, public ILypBaseUnitRegistry, public LypControllerInterface {
 public:
  LypController();
  ~LypController();
  void Destroy(uint32_t flags) override;

  // The primary ids and ILypBaseUnitRegistry; anything else 0x9811071A.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- ILypBaseUnitRegistry
  QbResult GetObject(LypControllerInterface** out) override;
  // Appends the interface with a reference of its own and traces
  // "%s BaseUnitInterface is registered"; null 0x80004003.
  QbResult Register(IBaseInterface* baseUnit) override;
  // Empties the first slot that names the same object (its {00000001}
  // identity); none 0x9811070C; null 0x80004003.
  QbResult Unregister(IBaseInterface* baseUnit) override;

  // --- LypControllerInterface
  InterfaceList<>* GetBaseUnitEntries() override { return &baseUnits_; }
  // Processing-unit parameter 0x3080505: no setting of the controller.
  uint32_t GetSetting() override { return 0; }
  // The frame-log pool that the unit's ADS index group 5 reads: readable
  // while frame logging is on, send-log then receive-log records per unit.
  uint8_t GetEnableByte() override { return LypSettingsAccess::Load(settings_.FrameLogging); }
  uint32_t GetRegisterCountA() override { return LypSettingsAccess::Load(settings_.SendLogDepth); }
  uint32_t GetRegisterCountB() override { return LypSettingsAccess::Load(settings_.ReceiveLogDepth); }
  LypSettings* GetSettings() override { return &settings_; }

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // Parameter 0x3080507: the object ids of the registered interfaces in
  // registration order, empty slots skipped; only in OP.
  QbResult BaseUnitInterfaceIds(uint32_t& size, void* data);
  ObjectLogger* Logger() { return logging_.logger.Get(); }

 private:
  uint16_t contextValue_ = 0;
  uint32_t taskObjectId_ = 0;
  LypSettings settings_;
  ObjectLoggerMembers logging_;
  InterfaceEntry<ProcessingUnitRegistration> unit_;
  InterfaceList<> baseUnits_;
};

}  // namespace QbIoKyr::Core::QbCom
