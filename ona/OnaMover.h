// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::OnaMover": a mover that
// runs on the newer module generation, and OnaMoverCommon, what it shares
// with its legacy twin (ona/OnaMoverLegacy.h).
//
// An Ona mover is a mover base object whose live data is its MoverTable row
// like every mover's; what finds its modules is the Ona mover system
// (ona/OnaMoverSystem.h), which holds its entry: its settings once bound
// (until then the OnaMoverSettings record the constructor makes) and its
// OnaTarget, the modules it covers. It registers with its processing unit
// as an Ona mover (refused while the newer generation is not enabled).
//
// Concurrency: CycleUpdate and SendCurrentsToModules run in the output call
// of the mover's line, Supervise, ApplyTrackChange and the target's updates
// in the mover system's cycle; parameters in the configuration context.
// The track-change mailbox is the only value both sides write and is
// exchanged atomically; the other columns the configuration writes are
// single aligned values the cycle reads whole. Nothing in the cycle
// allocates or locks.
#pragma once

#include <cstdint>

#include "track/Mover.h"

namespace QbIoKyr {
class OnaMoverSystemCommon;
class OnaMoverSystem;
class OnaModuleDrive;
struct MoverSystemHandle;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_OnaMover = QbMakeGuid("{9B4B27F5-4E94-4A23-93DB-68F1C8ABB7D3}");

// The Ona mover parameters.
namespace OnaMoverPid {
inline constexpr uint32_t LinkedMoverObjectId = 0x0308034B;  // u32, written before binding only
inline constexpr uint32_t SecondValue = 0x0308034C;          // u32, written before binding only
inline constexpr uint32_t StartPosition = 0x03080370;        // f32
inline constexpr uint32_t Include = 0x0308036F;              // u8, written before binding only
inline constexpr uint32_t FreeRunning = 0x0308050B;          // u8
inline constexpr uint32_t ActiveModuleCount = 0x03080207;    // u32, read only, bound
inline constexpr uint32_t ActiveModuleIds = 0x03080208;      // u32[n], read only, bound
}  // namespace OnaMoverPid

// The configuration of an Ona mover until the mover system binds it.
struct OnaMoverSettings {
  uint8_t include = 1;      // the mover system places the mover at start-up
  uint8_t freeRunning = 0;  // moved by its own set values, not by module readings
  uint32_t linkedMoverObjectId = 0;
  // OnaMover: stored and reported; OnaMoverLegacy: the f32 position offset
  // to the linked mover, kept as its four bytes.
  uint32_t secondValue = 0;
  float startPosition = 0.0f;  // mm on the track
};
static_assert(sizeof(OnaMoverSettings) == 16);

// The sign of a mover's current: +1 when its reversed flag equals its
// Mover 1 flag, else -1.
float OnaCurrentSign(uint16_t moverFlags);

class OnaMoverCommon : public MoverBase {
 public:
  // Kind 2: the mover-system handle; other kinds as the base.
  MoverHandle* GetRowHandle(uint32_t kind) override;
  // Kind 2 (the mover system's set-up): the handle names an entry of a
  // system of this mover's variant; the settings go into its columns and
  // are freed; true. Other kinds as the base.
  bool BindRowVirtual(uint32_t kind, MoverHandle* handle) override;
  // Leave the mover-system entry (see Unbind), then the base's work.
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // The entry's values go back into a new settings record and the handle
  // goes, so that the next start-up binds the mover again; a system that
  // is destroyed calls it for every mover still bound.
  void Unbind();

  MoverSystemHandle* SystemHandle() const { return systemHandle_; }
  OnaMoverSettings* Settings() const { return settings_; }
  bool IsBound() const { return systemHandle_ != nullptr; }
  // The one-time clear of the first cycle update of the variant's movers
  // since the module was loaded: true once, then false.
  virtual bool TakeOneTimeClear() = 0;

 protected:
  explicit OnaMoverCommon(const QbGuid& classId);
  ~OnaMoverCommon();

  // The variant's settings into the entry's columns and back.
  virtual bool IsOwnSystem(OnaMoverSystemCommon* system) const = 0;
  virtual void CopySettingsIntoSystem() = 0;
  virtual void CopySystemIntoSettings(OnaMoverSettings& settings) = 0;

  // Shared parameters: linked mover object id and second value (written
  // before binding only).
  QbResult ReadLinkValue(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteLinkValue(uint32_t pid, uint32_t size, const void* data);
  // The output step on the drive states: steps 1-6 of the cycle update for
  // the given module drive records (null entries count as state 0).
  void UpdateDriveStatus(OnaModuleDrive* const* drives, uint32_t count, StateCounter6* counters);

  OnaMoverSettings* settings_ = nullptr;
  MoverSystemHandle* systemHandle_ = nullptr;
};

class OnaMover final : public OnaMoverCommon {
 public:
  OnaMover();
  ~OnaMover();
  void Destroy(uint32_t flags) override;

  // --- the mover operations (slots 33-50)
  QbResult RequestTrackChange(uint32_t size, const void* data) override;
  double GetTypeFactor() override;
  double GetDriveLinkValueB() override;
  double GetDriveLinkValueA() override;
  void SetFreeRunning(bool freeRunning) override;
  bool IsFreeRunning() override;
  OnaTarget* GetTarget() override;
  void SetTarget(OnaTarget* target) override;
  void SendCurrentsToModules() override;
  QbResult GetExtraParameter(uint32_t pid, uint32_t& size, void* data) override;
  QbResult SetExtraParameter(uint32_t pid, uint32_t size, const void* data) override;
  void ApplyTrackChange() override;
  void Supervise(ObjectLogger* logger) override;
  bool IsPositionValid() override;
  void CycleUpdate(StateCounter6* counters, ObjectLogger* logger) override;
  QbResult RequestDetection() override;

  bool TakeOneTimeClear() override;
  // The system and the entry index once bound, else null and 0xFFFF.
  OnaMoverSystem* System() const;
  uint32_t SystemIndex() const;

  // The module-wide one-time clear is armed again (what a new module load
  // does); for tests.
  static void ArmOneTimeClear();

 private:
  bool IsOwnSystem(OnaMoverSystemCommon* system) const override;
  void CopySettingsIntoSystem() override;
  void CopySystemIntoSettings(OnaMoverSettings& settings) override;
  // Sum over the active modules of the weight of the converted position,
  // times the module's value (or 1).
  template <typename ModuleValue>
  double WeightedSum(ModuleValue value);
};

}  // namespace QbIoKyr::Core::QbCom
