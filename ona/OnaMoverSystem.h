// The mover systems of the newer generation: OnaMoverSystem follows the
// OnaMover objects along the track, OnaMoverSystemLegacy the OnaMoverLegacy
// ones. Each keeps the per-mover settings that the movers hand over when
// they are bound (its columns, one entry per MoverTable row), the movers'
// links to the movers whose position places them and, for OnaMover, one
// OnaTarget per mover and the weight curve of the type factor.
//
// The Repository's mover-table step makes one afresh per start-up (through
// the creators the module file installs) and destroys it with the next
// start-up or when the unit is cleared; Initialize runs in the configuration
// context after the MoverTable has bound its rows. Everything per mover lies
// in one zeroed arena block sized at Initialize; nothing grows afterwards.
// The movers read and write their columns through their MoverSystemHandle
// (this system and their row index) without locks: the configuration
// context writes only the values the cycle reads as a whole (a byte, an
// aligned word).
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/Arena.h"
#include "framework/util/SharedPtr.h"
#include "signals/SampledCurve.h"
#include "track/OnaTarget.h"

namespace QbIoKyr {

class ObjectRegistry;
class OnaMoverSystemCommon;
class TrackTopology;

namespace Core {
class MoverBase;
namespace QbCom {
class OnaMoverCommon;
class OnaMover;
}  // namespace QbCom
}  // namespace Core

// A mover's entry in its mover system; index 0xFFFF while unbound.
struct MoverSystemHandle {
  static constexpr uint16_t kUnbound = 0xFFFF;
  OnaMoverSystemCommon* system = nullptr;
  uint16_t index = kUnbound;
};

// The row-handle kind under which a mover takes its mover-system handle
// (Mover::GetRowHandle, Mover::BindRowVirtual).
inline constexpr uint32_t kMoverSystemHandleKind = 2;

// The columns and the set-up both systems share.
class OnaMoverSystemCommon : public OnaMoverSystemInterface {
 public:
  OnaMoverSystemCommon(const OnaMoverSystemCommon&) = delete;
  OnaMoverSystemCommon& operator=(const OnaMoverSystemCommon&) = delete;

  // --- OnaMoverSystemInterface
  QbResult Initialize(ObjectRegistry* registry, IObjectServer* server) override;
  bool IsReady() override { return initialized_ != 0; }

  virtual bool IsLegacy() const = 0;

  uint32_t MoverCount() const { return count_; }
  ObjectRegistry* Registry() const { return registry_; }
  bool IsPlaced() const { return placed_ != 0; }
  // Column entries of mover index k; k must be below MoverCount.
  MoverSystemHandle* Handle(uint32_t k) { return &handles_[k]; }
  uint32_t* LinkedMoverId(uint32_t k) { return &linkedIds_[k]; }
  uint32_t* SecondValue(uint32_t k) { return &secondValues_[k]; }
  Core::MoverBase** LinkedMover(uint32_t k) { return &linkedMovers_[k]; }
  // The mover bound at index k (null where none is); the movers enter
  // and leave themselves.
  Core::QbCom::OnaMoverCommon* BoundMover(uint32_t k) const { return bound_[k]; }
  void SetBoundMover(uint32_t k, Core::QbCom::OnaMoverCommon* mover) {
    if (k < count_) bound_[k] = mover;
  }

 protected:
  OnaMoverSystemCommon() = default;
  ~OnaMoverSystemCommon() = default;
  // Unbinds every mover still bound: none may keep a handle into the block.
  // The variants' Destroy runs it before the object goes.
  void UnbindMovers();

  // Registry back-pointer of the variant.
  virtual void EnterIntoRegistry(ObjectRegistry* registry) = 0;
  // The weight curve (OnaMoverSystem only).
  virtual void PrepareCurve() {}
  // The variant's own columns, laid out in the arena after the shared ones
  // (both passes).
  virtual void LayOutColumns(uint64_t n) = 0;
  // Whether mover k needs its linked mover looked up.
  virtual bool NeedsLinkedMover(uint32_t k) = 0;

  template <typename T>
  T* Place(uint64_t n) {
    if (n == 0) return nullptr;
    return static_cast<T*>(arena_.Allocate(n * sizeof(T), alignof(T)));
  }

  ObjectRegistry* registry_ = nullptr;
  Arena arena_;
  uint32_t count_ = 0;
  MoverSystemHandle* handles_ = nullptr;
  uint32_t* linkedIds_ = nullptr;
  uint32_t* secondValues_ = nullptr;
  Core::MoverBase** linkedMovers_ = nullptr;
  Core::QbCom::OnaMoverCommon** bound_ = nullptr;
  uint8_t initialized_ = 0;
  uint8_t placed_ = 0;

 private:
  QbResult AllocateResources(uint64_t n);
  void InitializeColumns();
  bool BindMovers();
  QbResult ConnectLinkedMovers(IObjectServer* server);
};

class OnaMoverSystem final : public OnaMoverSystemCommon {
 public:
  // The weight curve: 8301 samples every 0.1 mm from -330 mm.
  static constexpr int32_t kWeightSampleCount = 8301;
  static constexpr double kWeightStep_mm = 0.1;
  static constexpr double kWeightStart_mm = -330.0;

  OnaMoverSystem() = default;
  ~OnaMoverSystem() = default;
  static OnaMoverSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  bool IsLegacy() const override { return false; }

  // The trapezoid over the position on a module: 0 up to -300 mm, rising to
  // 30 at -130 mm, 30 up to 300 mm, falling to 0 at 470 mm; 0 outside
  // -330 to 500 mm.
  static SharedPtr<SampledCurve> CreateWeightCurve();
  // The weight of a converted position (0 without a curve).
  double Weight(float position) const;
  const SampledCurve* WeightCurve() const { return weightCurve_.Get(); }

  // Once per cycle (one caller, never concurrently with itself): while not
  // placed, the placement of every mover (and nothing else); afterwards
  // every included mover by its module readings (operating mode 0, not
  // free running) or by its own set values.
  void Cycle();
  // Lets go of at most one module (12 mm past its extended range) and takes
  // in at most one neighbour (10 mm inside its extended range): a hysteresis
  // of 2 mm at every boundary. Flag 1 keeps an emptied target present.
  void UpdateTargetModules(OnaTarget& target, TrackTopology& topology, bool stayPresent);
  // Operating modes 1 and 2 and free-running movers: the target moves by
  // the jitter's change and the drive's set-position change.
  void AdvanceFreeRunning(Core::QbCom::OnaMover& mover, bool freeRunning);

  // A mover whose drive is enabled is refused (0x98110712); otherwise it
  // is placed at the start position of entry k.
  QbResult PlaceAtStartPosition(Core::MoverBase& mover, uint32_t k);
  // Places the mover's target at track position p on its default track:
  // the modules whose extended range holds p become its active modules.
  // No default track: 0x9811070B (and placed cleared).
  QbResult PlaceMover(Core::MoverBase& mover, float position);
  // The modules around the target's track position taken in; a closed
  // track whose every module holds it: message 9052 and 0x9811070B.
  QbResult CollectTargetModules(OnaTarget& target, TrackTopology& topology, bool freeRunning);
  bool TryAddModule(OnaTarget& target, TrackTopology& topology, uint32_t index);

  uint8_t* IncludeFlag(uint32_t k) { return &include_[k]; }
  uint8_t* FreeRunningFlag(uint32_t k) { return &freeRunning_[k]; }
  float* StartPosition(uint32_t k) { return &startPositions_[k]; }
  OnaTarget* Target(uint32_t k) { return &targets_[k]; }

 private:
  // One placement pass; placed stays set only when every mover is placed.
  void PlaceMovers(uint32_t mode);
  void FollowModules(Core::QbCom::OnaMover& mover, uint32_t k);
  void EnterIntoRegistry(ObjectRegistry* registry) override;
  void PrepareCurve() override;
  void LayOutColumns(uint64_t n) override;
  bool NeedsLinkedMover(uint32_t k) override { return linkedIds_[k] != 0; }

  uint8_t* include_ = nullptr;
  uint8_t* freeRunning_ = nullptr;
  float* startPositions_ = nullptr;
  OnaTarget* targets_ = nullptr;
  SharedPtr<SampledCurve> weightCurve_;
};

// The legacy module list of a mover: the module-table indices of the modules
// in the legacy commutation range, at most seven.
struct OnaModuleList {
  static constexpr uint32_t kMaxModules = 7;
  uint32_t count;
  uint32_t modules[kMaxModules];
};
static_assert(sizeof(OnaModuleList) == 32);

class OnaMoverSystemLegacy final : public OnaMoverSystemCommon {
 public:
  OnaMoverSystemLegacy() = default;
  ~OnaMoverSystemLegacy() = default;
  static OnaMoverSystemInterface* Create();
  void Destroy(uint32_t flags) override;
  bool IsLegacy() const override { return true; }

  // The second value read as the f32 position offset to the linked mover.
  float PositionOffset(uint32_t k) const;
  // While not placed: every mover whose linked mover has a valid position
  // is included (and nothing else happens). Afterwards every mover takes
  // its linked mover's position plus its offset, and its module list the
  // modules whose legacy commutation range holds it (at most seven).
  void Cycle();
  OnaModuleList* ModuleList(uint32_t k) { return &moduleLists_[k]; }

 private:
  void EnterIntoRegistry(ObjectRegistry* registry) override;
  // The legacy commutation range over the configuration's record.
  void PrepareCurve() override;
  void LayOutColumns(uint64_t n) override;
  // Every legacy mover is placed by its linked mover, also one with id 0.
  bool NeedsLinkedMover(uint32_t) override { return true; }

  OnaModuleList* moduleLists_ = nullptr;
  float rangeBegin_ = 0.0f;
  float rangeEnd_ = 0.0f;
  bool rangeUsable_ = false;
};

}  // namespace QbIoKyr
