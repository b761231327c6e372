// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaMoverLegacy": the
// mover of the legacy variant of the newer generation, followed by
// OnaMoverSystemLegacy. It has no target: the legacy mover system lists the
// modules within the legacy commutation range of its position every cycle
// (its module list), and the cycle update drives those modules. Its type
// factor and drive-link values are constants.
//
// Concurrency as OnaMover's (ona/OnaMover.h).
#pragma once

#include "ona/OnaMover.h"

namespace QbIoKyr {
class OnaMoverSystemLegacy;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaMoverLegacy = QbMakeGuid("{520E1322-F200-4A2E-8453-01166D0316C3}");

class OnaMoverLegacy final : public OnaMoverCommon {
 public:
  static constexpr double kTypeFactor = 30.0;
  static constexpr double kDriveLinkValueB = 90.0;
  static constexpr double kDriveLinkValueA = 300.0;

  OnaMoverLegacy();
  ~OnaMoverLegacy();
  void Destroy(uint32_t flags) override;

  double GetTypeFactor() override { return kTypeFactor; }
  double GetDriveLinkValueB() override { return kDriveLinkValueB; }
  double GetDriveLinkValueA() override { return kDriveLinkValueA; }
  void SetFreeRunning(bool) override {}
  bool IsFreeRunning() override { return false; }
  OnaTarget* GetTarget() override { return nullptr; }
  void SetTarget(OnaTarget*) override {}
  // Requests to the modules of the module list, in module coordinates by
  // each module's start position (ModuleTable column 15).
  void SendCurrentsToModules() override;
  QbResult GetExtraParameter(uint32_t pid, uint32_t& size, void* data) override;
  QbResult SetExtraParameter(uint32_t pid, uint32_t size, const void* data) override;
  // The cycle update of OnaMover over the modules of the module list.
  void CycleUpdate(StateCounter6* counters, ObjectLogger* logger) override;

  bool TakeOneTimeClear() override;
  OnaMoverSystemLegacy* System() const;
  uint32_t SystemIndex() const;
  static void ArmOneTimeClear();

 private:
  bool IsOwnSystem(OnaMoverSystemCommon* system) const override;
  void CopySettingsIntoSystem() override;
  void CopySystemIntoSettings(OnaMoverSettings& settings) override;
  // The drive records of the listed modules (null where a module has none);
  // answers their count.
  uint32_t ListedDrives(OnaModuleDrive** drives, IMotorModule** modules);
};

}  // namespace QbIoKyr::Core::QbCom
