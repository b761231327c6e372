/*
 * Gives every mover of the registry an entry at its MoverTable row and keeps track of the motor
 * modules it covers. Initialize lays out the columns, binds the movers and resolves the linked
 * ones; until it succeeds, Cycle returns at once. The first cycles place the movers, and regular
 * work starts once no placement is outstanding. OnaMoverSystem then takes positions from the
 * modules or advances them by set values and hands modules over at the target's edges;
 * OnaMoverSystemLegacy copies the linked mover's position plus an offset and lists the modules in
 * range. Movers are unbound before the columns go, because unbinding reads them.
 */
#include "ona/OnaMoverSystem.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/KyrConfigBlock.h"
#include "core/ModuleTable.h"
#include "core/MoverTable.h"
#include "core/NoiseRecord.h"
#include "framework/sync/SharedWord.h"
#include "ona/OnaCommutationTables.h"
#include "core/ObjectRegistry.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/ObjectMemory.h"
#include "modules/ModuleInterfaces.h"
#include "ona/LypSystems.h"
#include "ona/OnaMover.h"
#include "qb/QbOsSys.h"
#include "track/Mover.h"
#include "track/MoverControllerInterface.h"
#include "track/ServerTrace.h"
#include "track/TrackInterfaces.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kTraceLevel = 0;
constexpr uint32_t kMessageParameterNotSet = 9052;  // "The parameter '%s' is not set to a valid value (%s)."
constexpr uint32_t kDetectionPlacedState = 10;
// The hysteresis of the module hand-over: let go 12 mm past, take in 10 mm inside.
constexpr float kLetGo_mm = 12.0f;
constexpr float kTakeIn_mm = 10.0f;

// FollowModules hands a target's ModulePosition to the modules as an OnaPositionRecord by
// reinterpret_cast, so a field moved in only one of the two types has to stop the build here.
static_assert(sizeof(OnaTarget::ModulePosition) == sizeof(OnaPositionRecord));
static_assert(offsetof(OnaPositionRecord, inputPosition) == offsetof(OnaTarget::ModulePosition, converted));
static_assert(offsetof(OnaPositionRecord, modulePosition) == offsetof(OnaTarget::ModulePosition, reading));
static_assert(offsetof(OnaPositionRecord, score) == offsetof(OnaTarget::ModulePosition, third));

template <typename T>
OnaMoverSystemInterface* MakeSystem() {
  // The block comes from QbMemAllocate and not from plain new, so a system is ended through its
  // Destroy, not through delete. A failed allocation answers null.
  void* block = QbMemAllocate(sizeof(T), nullptr, 0);
  return block ? new (block) T() : nullptr;
}

// The trapezoid at tenths of a millimetre from -330 mm: sample i lies at
// (-3300 + i) / 10 mm. Rising over 170 mm from -300 mm, falling over 170 mm
// from 300 mm, 30 between.
constexpr double WeightAt(int32_t tenths) {
  if (tenths <= -3000) return 0.0;
  // The ramps join the plateau without a jump: -215 mm is -2150 tenths and gives 30 * 850 / 1700 =
  // 15, -130 mm is already 30, and 385 mm gives 30 * (4700 - 3850) / 1700 = 15 again.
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
  // The mask drops bit 4 and everything from bit 7 up, so 0x1237 becomes 0x27 and counts as
  // enabled. Bits 3 and 6 are kept and must be 0; bit 2 may be either, which is why two values
  // pass.
  const uint16_t by6F = status & 0x6F;
  return by6F == 0x23 || by6F == 0x27;
}

}  // namespace

// --- the shared set-up ---------------------------------------------------------------

void OnaMoverSystemCommon::UnbindMovers() {
  // Before the first allocation and after a failed one there are no entries, and the loop does
  // nothing.
  for (uint32_t k = 0; k < count_ && bound_; ++k)
    if (Core::QbCom::OnaMoverCommon* mover = bound_[k]) mover->Unbind();
}

QbResult OnaMoverSystemCommon::Initialize(ObjectRegistry* registry, IObjectServer* server) {
  if (!registry) return QB_E_POINTER;
  // registry_ is set first because the legacy PrepareCurve reads the configuration through it. The
  // system is entered in the registry before the steps below can fail, so it can be found there
  // while initialized_ is still 0.
  registry_ = registry;
  EnterIntoRegistry(registry);
  PrepareCurve();
  MoverTable* table = registry->moverTable;
  if (!table || !table->IsInitialized()) return QB_DEV_INVALIDSTATE;
  // Set up once per system; a repeated call starts from an empty block.
  UnbindMovers();
  // Stays 0 on each error return below, which keeps Cycle away from columns that are only partly
  // set up.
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
  // The layout runs twice: before Commit the calls add up the space, after it the same calls give
  // the real addresses. Both passes must therefore place the same types and counts in the same
  // order.
  auto layOut = [&] {
    handles_ = Place<MoverSystemHandle>(n);
    LayOutColumns(n);
    bound_ = Place<Core::QbCom::OnaMoverCommon*>(n);
  };
  arena_.Init();
  // Stays 0 until the addresses are final, so that after a failed allocation the loops over the
  // entries do nothing.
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
    // A missing mover counts as row -1 and fails the set-up. The row must also stay below
    // kUnbound, since the handle stores it in 16 bits and that value means no entry.
    if (row < 0 || static_cast<uint32_t>(row) >= count_ || row >= MoverSystemHandle::kUnbound) return false;
    const uint32_t k = static_cast<uint32_t>(row);
    // The handle is filled before the bind call, because the mover finds its system and index
    // through it. A refusal clears this handle only; movers bound earlier stay bound until the
    // next UnbindMovers.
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
    // A query that succeeds with a null pointer becomes an error here, before the pointer is used.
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
    // The interface is released on success and failure alike. linkedMovers_ then holds a plain
    // pointer without a reference, so the entry does not keep the linked mover alive.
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
  // Unbinding copies the entries back into the movers' own settings, so it must come before the
  // object and its columns go.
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
      // Only the pass after Commit has memory behind targets_; the first one must not write
      // through it.
      new (&targets_[k]) OnaTarget();
      targets_[k].Clear();
    }
}

// --- the cycle ------------------------------------------------------------------------

void OnaMoverSystem::Cycle() {
  if (!initialized_ || !registry_) return;
  const uint32_t mode = registry_->config ? registry_->config->OperationMode : 0;
  // While a single mover still waits for its place no mover is followed: the cycle ends after the
  // attempt.
  if (!placed_) {
    PlaceMovers(mode);
    return;
  }
  // Entry k is MoverTable row k, the row of registry mover k: the entries
  // in order are the registry's movers in order, each bound one found
  // without a look-up.
  for (uint32_t k = 0; k < count_; ++k) {
    if (!bound_[k]) continue;
    // The cast needs no check, since binding refuses a mover of the other variant.
    auto& mover = static_cast<Core::QbCom::OnaMover&>(*bound_[k]);
    if (!mover.IsIncluded()) continue;
    const bool freeRunning = freeRunning_[k] != 0;
    // Positions are read from the modules only in mode 0 and only for a mover that is not
    // free-running; the other cases move by set values. A missing configuration counts as mode 0.
    if (mode == 0 && !freeRunning) {
      FollowModules(mover, k);
    } else {
      AdvanceFreeRunning(mover, freeRunning);
    }
  }
}

void OnaMoverSystem::PlaceMovers(uint32_t mode) {
  // Taken as done until a mover proves otherwise. One that cannot be placed sets the flag back to
  // 0, and the next cycle goes through all entries again, including those placed this time.
  placed_ = 1;
  const float distance = registry_->config ? registry_->config->Commutation.Setting6 : 0.0f;
  for (uint32_t j = 0; j < count_; ++j) {
    if (!bound_[j]) continue;
    Core::MoverBase& mover = *bound_[j];
    if (mode != 0) {
      if (!mover.IsIncluded()) {
        placed_ = 0;
        continue;
      }
      if (!include_[j]) {
        mover.ResetData();
        continue;
      }
    } else if (!include_[j]) {
      continue;
    }
    float position = startPositions_[j];
    if (linkedIds_[j] != 0) {
      Core::MoverBase* linked = linkedMovers_[j];
      // The linked mover places this one once it has a position itself.
      if (!linked || !linked->IsPositionValid() || !linked->Input()) {
        placed_ = 0;
        continue;
      }
      // A linked mover does not use its start position: a linked position of 1200 mm and a
      // Setting6 of 50 place it at 1250 mm.
      position = static_cast<float>(LoadShared(linked->Input()->ActPosition)) + distance;
    }
    if (QbFailed(PlaceMover(mover, position))) placed_ = 0;
  }
}

// A pending detection resets the mover and ends its step: a reset mover is
// not followed (nor supervised) again until it is placed.
void OnaMoverSystem::FollowModules(Core::QbCom::OnaMover& mover, uint32_t k) {
  MoverHandle* row = mover.Row();
  if (!row) return;
  std::atomic<uint32_t>& pending = row->table->TrackChangeMailbox(*row)->releaseRequest;
  if (pending.load(std::memory_order_acquire) != 0) {
    // One request is taken per cycle, so two pending ones reset the mover in two cycles.
    // Subtracting, instead of storing 0, keeps a request that arrives between the load and this
    // line.
    pending.fetch_sub(1, std::memory_order_acq_rel);
    mover.ResetData();
    return;
  }
  // Comes before the topology is read, so that a track changed here is the one the rest of the
  // step works on.
  mover.ApplyTrackChange();
  OnaTarget& target = targets_[k];
  TrackTopology* topology = TrackTopology::FromView(*row->table->TrackTopology(*row));
  if (!target.present || !topology) return;
  const uint32_t count = target.moduleCount < OnaTarget::kMaxModules ? target.moduleCount : OnaTarget::kMaxModules;
  // A target without modules has none that could miss the mover. It goes on, so that it can still
  // take in a neighbour.
  bool found = count == 0;
  for (uint32_t i = 0; i < count; ++i) {
    IMotorModule* module = target.modules[i];
    if (!module) continue;
    module->ProcessSensors(nullptr);
    module->PrepareAndConvert(reinterpret_cast<OnaPositionRecord*>(&target.modulePositions[i]));
    found = found || target.modulePositions[i].converted != kOnaPositionUnknown;
  }
  // A module that did not find the mover keeps the unknown mark, which
  // weighs nothing in the track position. When none found it, the mark is
  // no position: the target keeps its last position and modules this cycle.
  if (found) {
    topology->UpdateTargetPosition(target);
    UpdateTargetModules(target, *topology, false);
  }
  mover.Supervise(registry_->logger);
}

void OnaMoverSystem::UpdateTargetModules(OnaTarget& target, TrackTopology& topology, bool stayPresent) {
  // On a module that accepts 0 to 250 mm, the right neighbour is taken in from -10 mm on and let
  // go below -12 mm; the left one is taken in up to 260 mm and let go above 262 mm. The 2 mm
  // between the limits keep a mover standing at an edge from changing modules every cycle.
  const double x = target.trackPosition;
  const uint32_t n = topology.ModuleCount();
  auto positionOn = [&](uint32_t index) { return static_cast<float>(topology.TrackToModulePosition(index, x)); };
  if (target.moduleCount > 0) {
    const uint32_t first = target.FirstModuleIndex();
    IMotorModule* firstModule = target.FirstModule();
    const float p = first < n && firstModule ? positionOn(first) : 0.0f;
    // The comparison with 12 mm picks the end: past either end the module refuses the position,
    // but only a large value means that the mover left it to the right. The last module is looked
    // at only when the first one stays, so at most one leaves per call.
    if (first < n && firstModule && !firstModule->IsPositionOnModule(p - kLetGo_mm) && p > kLetGo_mm) {
      target.RemoveFirstModule(stayPresent);
    } else {
      const uint32_t last = target.LastModuleIndex();
      IMotorModule* lastModule = target.LastModule();
      const float q = last < n && lastModule ? positionOn(last) : 0.0f;
      if (last < n && lastModule && !lastModule->IsPositionOnModule(q + kLetGo_mm) && q < kLetGo_mm)
        target.RemoveLastModule(stayPresent);
    }
  }
  if (target.rightNeighbour && target.rightNeighbourIndex < n) {
    const float p = positionOn(target.rightNeighbourIndex);
    if (target.rightNeighbour->IsPositionOnModule(p + kTakeIn_mm) && p < kTakeIn_mm) {
      target.AppendRightNeighbour(topology, p);
      // At most one module joins per call; the left side has to wait for a later cycle.
      return;
    }
  }
  if (target.leftNeighbour && target.leftNeighbourIndex < n) {
    const float p = positionOn(target.leftNeighbourIndex);
    if (target.leftNeighbour->IsPositionOnModule(p - kTakeIn_mm) && p > kTakeIn_mm)
      target.PrependLeftNeighbour(topology, p);
  }
}

void OnaMoverSystem::AdvanceFreeRunning(Core::QbCom::OnaMover& mover, bool freeRunning) {
  MoverHandle* row = mover.Row();
  OnaTarget* target = mover.GetTarget();
  if (!row || !target) return;
  MoverTable& table = *row->table;
  std::atomic<uint32_t>& pending = table.TrackChangeMailbox(*row)->releaseRequest;
  if (pending.load(std::memory_order_acquire) != 0) {
    pending.fetch_sub(1, std::memory_order_acq_rel);
    mover.ResetData();
    return;
  }
  mover.ApplyTrackChange();
  TrackTopology* topology = TrackTopology::FromView(*table.TrackTopology(*row));
  if (!target->present || !topology) return;
  // The jitter replaces the previous one instead of adding up.
  const float jitter = registry_->noise ? static_cast<float>(registry_->noise->SampleSymmetric()) : 0.0f;
  // With 0.3 mm last time and 0.1 mm now the step is -0.2 mm, which leaves just the 0.1 mm in the
  // position.
  float delta = jitter - target->lastJitter;
  target->lastJitter = jitter;
  const ServolinOutput& output = *mover.Output();
  // Without an enabled drive only the jitter moves the mover. A controller's position error goes
  // before the held set position, and a held value of exactly 0.0 counts as none. Held at 100 mm,
  // a set position of 100.5 mm adds 0.5 mm.
  if (DriveEnabledStatus(mover.Input()->Status)) {
    if (MoverControllerInterface* controller = mover.GetController()) {
      delta += static_cast<float>(controller->GetPositionError());
    } else if (const double held = *table.HeldSetPosition(*row); held != 0.0) {
      delta += static_cast<float>(output.SetPosition - held);
    }
  }
  // Without modules there is no converted position to shift, so the track position itself moves.
  // Otherwise the step goes into every module's value, and UpdateTargetPosition brings the track
  // position after them.
  if (freeRunning && target->moduleCount == 0) {
    target->UpdatePosition(target->trackPosition + delta);
  } else {
    for (uint32_t i = 0; i < target->moduleCount && i < OnaTarget::kMaxModules; ++i)
      target->modulePositions[i].converted += delta;
  }
  topology->UpdateTargetPosition(*target);
  UpdateTargetModules(*target, *topology, freeRunning);
  // Only an open track has ends to run off. A target beyond them with no module left is marked as
  // not present, and the next cycle returns before moving it.
  if (target->moduleCount == 0 && !topology->Closed() &&
      (target->trackPosition < 0.0f || target->trackPosition > topology->Length()))
    target->present = 0;
  mover.Supervise(registry_->logger);
}

QbResult OnaMoverSystem::PlaceAtStartPosition(Core::MoverBase& mover, uint32_t k) {
  if (k >= count_) return QB_DEV_INVALIDSTATE;
  const ServolinInput* input = mover.Input();
  // Placing makes the position jump, so it is refused while the drive is enabled, and also when
  // there is no input to tell.
  if (!input || DriveEnabledStatus(input->Status)) return QB_DEV_INVALIDSTATE;
  return PlaceMover(mover, startPositions_[k]);
}

QbResult OnaMoverSystem::PlaceMover(Core::MoverBase& mover, float position) {
  TrackTopology* topology =
      registry_ ? TrackTopology::FromView(registry_->FindTrackById(mover.GetDefaultTrackId())) : nullptr;
  OnaTarget* target = mover.GetTarget();
  if (!topology || !target || !mover.Row()) {
    // Sends the next cycle back to PlaceMovers, also when the call came from PlaceAtStartPosition.
    placed_ = 0;
    return QB_DEV_NODATAAREA;
  }
  // The position has to be in the target before the modules are collected, because
  // CollectTargetModules reads it from there.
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
  // Set once the target is complete, since Cycle works only on included movers.
  mover.SetFlagIncluded(true);
  return r;
}

QbResult OnaMoverSystem::CollectTargetModules(OnaTarget& target, TrackTopology& topology, bool freeRunning) {
  const uint32_t n = topology.ModuleCount();
  const uint32_t i0 = topology.ModuleIndexAt(target.trackPosition);
  // The search goes outwards from the module at the position, first back and then forward, and
  // each side ends at the first module that refuses. When i0 itself refuses, neither side is
  // tried.
  if (TryAddModule(target, topology, i0)) {
    for (uint32_t i = topology.PreviousModuleIndex(i0);; i = topology.PreviousModuleIndex(i)) {
      // Coming back to i0 means that every module on the way round took the position in, so the
      // covered stretch has no left end. This is reported and fails the placement.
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
    // Between modules with known neighbours, and on the track: a free-running
    // mover is moved by its set values from here on.
    target.present = 1;
    // A position of 255 mm on a module that ends at 250 mm lies behind it, so i0 is the left
    // neighbour and the next module the right one. At -5 mm the mover stands before i0, and the
    // sides change.
    if (topology.TrackToModulePosition(i0, target.trackPosition) >= 0.0) {
      target.SetLeftNeighbour(i0, topology);
      target.SetRightNeighbour(topology.NextModuleIndex(i0), topology);
    } else {
      target.SetRightNeighbour(i0, topology);
      target.SetLeftNeighbour(topology.PreviousModuleIndex(i0), topology);
    }
  }
  // Finding no module is not a failure: the caller gets QB_OK with an empty target.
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
  // The larger coordinate belongs to the module further left: track position 500 mm is 260 mm on a
  // module starting at 240 mm and 20 mm on one starting at 480 mm. Equal coordinates give no side,
  // and the module is refused. Neither call is given the index; both use the neighbour the target
  // holds, so modules must be offered one step at a time.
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

// Every mover follows its own linked mover (the set-up gave each one).
void OnaMoverSystemLegacy::Cycle() {
  if (!initialized_ || !registry_) return;
  // Placing only sets flags here; the position comes from the linked mover in later cycles. One
  // entry whose linked mover has no valid position holds back all the others.
  if (!placed_) {
    placed_ = 1;
    for (uint32_t k = 0; k < count_; ++k) {
      Core::QbCom::OnaMoverCommon* mover = bound_[k];
      if (!mover) continue;
      Core::MoverBase* linked = linkedMovers_[k];
      if (linked && linked->IsPositionValid()) {
        mover->SetFlagActive(false);
        mover->SetFlagIncluded(true);
      } else {
        placed_ = 0;
      }
    }
    return;
  }
  const float distance = registry_->config ? registry_->config->Commutation.Setting6 : 0.0f;
  ModuleTable* modules = registry_->moduleTable;
  for (uint32_t k = 0; k < count_; ++k) {
    Core::QbCom::OnaMoverCommon* mover = bound_[k];
    Core::MoverBase* linked = linkedMovers_[k];
    if (!mover || !linked || !mover->Input() || !linked->Input()) continue;
    const double position = LoadShared(linked->Input()->ActPosition) + PositionOffset(k);
    StoreShared(mover->Input()->ActPosition, position);
    OnaModuleList& list = moduleLists_[k];
    // Emptied before the checks, so that without a module table or a usable range the mover still
    // gets its position but drives no module.
    list.count = 0;
    if (!modules || !rangeUsable_) continue;
    const uint32_t rows = modules->RowCount();
    for (uint32_t m = 0; m < rows && list.count < OnaModuleList::kMaxModules; ++m) {
      const float x = static_cast<float>(position) + distance - *modules->Pid3080221(*modules->Handle(m));
      // A position of 1000 mm, a distance of 50 and a module start of 960 mm give x = 90, listed
      // when it lies within the range, ends included. Once the list is full the remaining rows are
      // left out, so low rows go first.
      if (x >= rangeBegin_ && x <= rangeEnd_) list.modules[list.count++] = m;
    }
  }
}

float OnaMoverSystemLegacy::PositionOffset(uint32_t k) const {
  float offset = 0.0f;
  // The column holds the bytes of a float: 0x41200000 reads as 10.0 mm, while a conversion by
  // value would give about 1.09 billion.
  std::memcpy(&offset, &secondValues_[k], sizeof offset);
  return offset;
}

void OnaMoverSystemLegacy::PrepareCurve() {
  // The tables object only works out the range and is gone at the end of the method; the two ends
  // and the result of SetRange are kept. A changed configuration reaches them at the next
  // Initialize.
  OnaCommutationTables tables(OnaCommutationTables::Kind::Legacy);
  rangeUsable_ = tables.SetRange(registry_ && registry_->config ? registry_->config->Commutation
                                                                : OnaCommutationConfig{});
  rangeBegin_ = tables.RangeBegin();
  rangeEnd_ = tables.RangeEnd();
}

void OnaMoverSystemLegacy::LayOutColumns(uint64_t n) {
  // The zeroed block leaves every module list at count 0, so the lists need no construction here,
  // unlike the targets of OnaMoverSystem.
  linkedIds_ = Place<uint32_t>(n);
  secondValues_ = Place<uint32_t>(n);
  linkedMovers_ = Place<Core::MoverBase*>(n);
  moduleLists_ = Place<OnaModuleList>(n);
}

}  // namespace QbIoKyr
