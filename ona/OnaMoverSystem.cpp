#include "ona/OnaMoverSystem.h"

#include <array>
#include <cstring>
#include <new>

#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "ona/LypSystems.h"
#include "ona/OnaMover.h"
#include "qb/QbOsSys.h"
#include "track/Mover.h"
#include "track/ServerTrace.h"
#include "track/TrackInterfaces.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kTraceLevel = 0;
constexpr uint32_t kMessageParameterNotSet = 9052;  // "The parameter '%s' is not set to a valid value (%s)."
constexpr uint32_t kDetectionPlacedState = 10;

template <typename T>
OnaMoverSystemInterface* MakeSystem() {
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  return block ? new (block) T() : nullptr;
}

// The trapezoid at tenths of a millimetre from -330 mm: sample i lies at
// (-3300 + i) / 10 mm. Rising over 170 mm from -300 mm, falling over 170 mm
// from 300 mm, 30 between.
constexpr double WeightAt(int32_t tenths) {
  if (tenths <= -3000) return 0.0;
  if (tenths < -1300) return 30.0 * (tenths + 3000) / 1700.0;
  if (tenths <= 3000) return 30.0;
  if (tenths < 4700) return 30.0 * (4700 - tenths) / 1700.0;
  return 0.0;
}

constexpr std::array<double, OnaMoverSystem::kWeightSampleCount> MakeWeightSamples() {
  std::array<double, OnaMoverSystem::kWeightSampleCount> samples{};
  for (int32_t i = 0; i < OnaMoverSystem::kWeightSampleCount; ++i) samples[i] = WeightAt(-3300 + i);
  return samples;
}

constexpr std::array<double, OnaMoverSystem::kWeightSampleCount> kWeightSamples = MakeWeightSamples();

bool DriveEnabledStatus(uint16_t status) {
  const uint16_t by6F = status & 0x6F;
  return by6F == 0x23 || by6F == 0x27;
}

}  // namespace

// --- the shared set-up ---------------------------------------------------------------

void OnaMoverSystemCommon::UnbindMovers() {
  for (uint32_t k = 0; k < count_ && bound_; ++k)
    if (Core::QbCom::OnaMoverCommon* mover = bound_[k]) mover->Unbind();
}

QbResult OnaMoverSystemCommon::Initialize(ObjectRegistry* registry, IObjectServer* server) {
  if (!registry) return QB_E_POINTER;
  registry_ = registry;
  EnterIntoRegistry(registry);
  PrepareCurve();
  MoverTable* table = registry->moverTable;
  if (!table || !table->IsInitialized()) return QB_DEV_INVALIDSTATE;
  // Set up once per system; a repeated call starts from an empty block.
  UnbindMovers();
  initialized_ = 0;
  QbResult r = AllocateResources(table->RowCount());
  if (QbFailed(r)) {
    LypDebug(registry, "Mover System: Allocation of resources failed!");
    return r;
  }
  if (!BindMovers()) {
    LypDebug(registry, "Mover System: Configuration of internal movers failed!");
    return QB_DEV_ERROR;
  }
  r = ConnectLinkedMovers(server);
  if (QbFailed(r)) {
    LypDebug(registry, "Mover System: Connect to linked movers failed!");
    return r;
  }
  initialized_ = 1;
  LypDebug(registry, "Mover System initialized!");
  return QB_OK;
}

QbResult OnaMoverSystemCommon::AllocateResources(uint64_t n) {
  auto layOut = [&] {
    handles_ = Place<MoverSystemHandle>(n);
    LayOutColumns(n);
    bound_ = Place<Core::QbCom::OnaMoverCommon*>(n);
  };
  arena_.Init();
  count_ = 0;
  layOut();
  if (!arena_.Commit() || !arena_.IsCommitted()) {
    arena_.Free();
    handles_ = nullptr;
    bound_ = nullptr;
    return QB_DEV_NOMEMORY;
  }
  layOut();
  count_ = static_cast<uint32_t>(n);
  InitializeColumns();
  return QB_OK;
}

void OnaMoverSystemCommon::InitializeColumns() {
  for (uint32_t k = 0; k < count_; ++k) handles_[k] = MoverSystemHandle{};
}

// Every mover's entry is its MoverTable row, the index that the placement
// reads the entries at.
bool OnaMoverSystemCommon::BindMovers() {
  for (MoverInterface* view : registry_->movers) {
    Core::MoverBase* mover = Core::MoverBase::FromCoreView(view);
    const int32_t row = mover ? mover->GetRowIndex() : -1;
    if (row < 0 || static_cast<uint32_t>(row) >= count_ || row >= MoverSystemHandle::kUnbound) return false;
    const uint32_t k = static_cast<uint32_t>(row);
    handles_[k] = MoverSystemHandle{this, static_cast<uint16_t>(k)};
    if (!mover->BindRowVirtual(kMoverSystemHandleKind, reinterpret_cast<MoverHandle*>(&handles_[k]))) {
      handles_[k] = MoverSystemHandle{};
      return false;
    }
  }
  return true;
}

QbResult OnaMoverSystemCommon::ConnectLinkedMovers(IObjectServer* server) {
  if (!server) return QB_DEV_ERROR;
  for (uint32_t k = 0; k < count_; ++k) {
    if (!bound_[k] || !NeedsLinkedMover(k)) continue;
    const uint32_t id = linkedIds_[k];
    TraceFormatted(server, kTraceLevel, "Query Interface %X - %X", id, IID_IMover.data1);
    void* found = nullptr;
    QbResult r = server->GetObjectInterface(id, IID_IMover, &found);
    if (QbSucceeded(r) && !found) r = QB_DEV_NOIFACE;
    if (QbFailed(r)) {
      TraceFormatted(server, kTraceLevel, "Failed mover interface.. %X", static_cast<uint32_t>(r));
      return r;
    }
    auto* linked = static_cast<IMover*>(found);
    MoverInterface* owner = nullptr;
    r = linked->GetOwner(&owner);
    Core::MoverBase* mover = QbSucceeded(r) ? Core::MoverBase::FromCoreView(owner) : nullptr;
    if (QbSucceeded(r) && !mover) r = QB_DEV_NOIFACE;
    linked->Release();
    if (QbFailed(r)) {
      TraceFormatted(server, kTraceLevel, "Failed mover internal interface.. %X", static_cast<uint32_t>(r));
      return r;
    }
    linkedMovers_[k] = mover;
  }
  return QB_OK;
}

// --- OnaMoverSystem -------------------------------------------------------------------

OnaMoverSystemInterface* OnaMoverSystem::Create() { return MakeSystem<OnaMoverSystem>(); }

void OnaMoverSystem::Destroy(uint32_t flags) {
  UnbindMovers();
  DestroyComponentObject(this, flags);
}

void OnaMoverSystem::EnterIntoRegistry(ObjectRegistry* registry) { registry->moverSystem = this; }

SharedPtr<SampledCurve> OnaMoverSystem::CreateWeightCurve() {
  SharedPtr<SampledCurve> curve =
      MakeSharedSampledCurve(kWeightSamples.data(), kWeightSampleCount, kWeightStep_mm, SampledCurve::kModeLinear);
  curve->SetOffset(kWeightStart_mm);
  return curve;
}

void OnaMoverSystem::PrepareCurve() { weightCurve_ = CreateWeightCurve(); }

double OnaMoverSystem::Weight(float position) const {
  // Outside the curve Evaluate answers the 0 it is given.
  return weightCurve_ ? weightCurve_->Evaluate(position, 0.0) : 0.0;
}

void OnaMoverSystem::LayOutColumns(uint64_t n) {
  include_ = Place<uint8_t>(n);
  freeRunning_ = Place<uint8_t>(n);
  linkedIds_ = Place<uint32_t>(n);
  secondValues_ = Place<uint32_t>(n);
  linkedMovers_ = Place<Core::MoverBase*>(n);
  startPositions_ = Place<float>(n);
  targets_ = Place<OnaTarget>(n);
  // The block is zeroed; a target starts as Clear leaves one, its entries
  // without a module.
  if (targets_ && arena_.IsCommitted())
    for (uint64_t k = 0; k < n; ++k) {
      new (&targets_[k]) OnaTarget();
      targets_[k].Clear();
    }
}

QbResult OnaMoverSystem::PlaceAtStartPosition(Core::MoverBase& mover, uint32_t k) {
  if (k >= count_) return QB_DEV_INVALIDSTATE;
  const ServolinInput* input = mover.Input();
  if (!input || DriveEnabledStatus(input->Status)) return QB_DEV_INVALIDSTATE;
  return PlaceMover(mover, startPositions_[k]);
}

QbResult OnaMoverSystem::PlaceMover(Core::MoverBase& mover, float position) {
  TrackTopology* topology =
      registry_ ? TrackTopology::FromView(registry_->FindTrackById(mover.GetDefaultTrackId())) : nullptr;
  OnaTarget* target = mover.GetTarget();
  if (!topology || !target || !mover.Row()) {
    placed_ = 0;
    return QB_DEV_NODATAAREA;
  }
  target->Clear();
  target->UpdatePosition(position);
  mover.SetTrackFromSystem(topology, target);
  const QbResult r = CollectTargetModules(*target, *topology, mover.IsFreeRunning());
  if (QbFailed(r)) {
    target->Clear();
    mover.ResetData();
    return r;
  }
  mover.SetFlagActive(false);
  mover.Row()->table->SetDetectionState(*mover.Row(), kDetectionPlacedState);
  mover.SetFlagIncluded(true);
  return r;
}

QbResult OnaMoverSystem::CollectTargetModules(OnaTarget& target, TrackTopology& topology, bool freeRunning) {
  const uint32_t n = topology.ModuleCount();
  const uint32_t i0 = topology.ModuleIndexAt(target.trackPosition);
  if (TryAddModule(target, topology, i0)) {
    for (uint32_t i = topology.PreviousModuleIndex(i0);; i = topology.PreviousModuleIndex(i)) {
      if (i == i0) {
        const char* name = topology.Name() ? topology.Name() : "";
        // Report site: listed in ReportSites.h.
        ReportMessage(registry_ ? registry_->logger : nullptr, kMessageParameterNotSet, MessageKind::Error,
                      "isClosed", name);
        return QB_DEV_NODATAAREA;
      }
      if (!TryAddModule(target, topology, i)) break;
    }
    // Every step takes a module in or ends: at most seven fit.
    for (uint32_t i = topology.NextModuleIndex(i0); i != i0 && TryAddModule(target, topology, i);
         i = topology.NextModuleIndex(i)) {
    }
  }
  if (target.moduleCount == 0 && freeRunning && i0 < n) {
    if (topology.TrackToModulePosition(i0, target.trackPosition) >= 0.0) {
      target.SetLeftNeighbour(i0, topology);
      target.SetRightNeighbour(topology.NextModuleIndex(i0), topology);
    } else {
      target.SetRightNeighbour(i0, topology);
      target.SetLeftNeighbour(topology.PreviousModuleIndex(i0), topology);
    }
  }
  return QB_OK;
}

bool OnaMoverSystem::TryAddModule(OnaTarget& target, TrackTopology& topology, uint32_t index) {
  IMotorModule* module = topology.ModuleAt(index);
  if (!module) return false;
  const float p = static_cast<float>(topology.TrackToModulePosition(index, target.trackPosition));
  if (!module->IsPositionOnModule(p)) return false;
  if (target.moduleCount == 0) {
    target.ResetToModule(index, p, topology);
    return true;
  }
  // A full target takes nothing more in.
  if (target.moduleCount >= OnaTarget::kMaxModules) return false;
  const float p0 = target.modulePositions[0].converted;
  if (p > p0) {
    target.PrependLeftNeighbour(topology, p);
    return true;
  }
  if (p < p0) {
    target.AppendRightNeighbour(topology, p);
    return true;
  }
  return false;
}

// --- OnaMoverSystemLegacy -------------------------------------------------------------

OnaMoverSystemInterface* OnaMoverSystemLegacy::Create() { return MakeSystem<OnaMoverSystemLegacy>(); }

void OnaMoverSystemLegacy::Destroy(uint32_t flags) {
  UnbindMovers();
  DestroyComponentObject(this, flags);
}

void OnaMoverSystemLegacy::EnterIntoRegistry(ObjectRegistry* registry) { registry->moverSystemLegacy = this; }

float OnaMoverSystemLegacy::PositionOffset(uint32_t k) const {
  float offset = 0.0f;
  std::memcpy(&offset, &secondValues_[k], sizeof offset);
  return offset;
}

void OnaMoverSystemLegacy::LayOutColumns(uint64_t n) {
  linkedIds_ = Place<uint32_t>(n);
  secondValues_ = Place<uint32_t>(n);
  linkedMovers_ = Place<Core::MoverBase*>(n);
  moduleLists_ = Place<OnaModuleList>(n);
}

}  // namespace QbIoKyr
