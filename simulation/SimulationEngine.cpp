/*
 * Estimates the current each simulated mover would draw and passes the simulated coils' load
 * percent to the processing core's value store. The set-up calls fill lists that refer to one
 * another by index: drives become movers, loads become records, and the registry's modules get
 * simulated I/O objects on records of one store. Drives must be listed before SetupMovers runs,
 * which turns list positions into mover indices. Step then joins these lists: it maps loads when
 * due, runs StepMover for every mover and copies the coil bytes last. A set-up call forces that
 * mapping through the shared firstCycle_ flag.
 */
#include "simulation/SimulationEngine.h"

#include <cmath>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "core/DataKinds.h"
#include "core/ModuleDataStore.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/object/ObjectMemory.h"
#include "framework/sync/SharedWord.h"
#include "modules/ModuleInterfaces.h"
#include "signals/CompiledCurves.h"
#include "signals/ModuleDrive.h"
#include "simulation/IoModuleSimulation.h"
#include "simulation/KyrSimulation.h"
#include "simulation/LoadingSimulation.h"

namespace QbIoKyr::Core::Simulation {

// The initialisers follow the order of the struct's members: current first, end second. The end
// does nothing because a simulated mover is plain data and owns nothing.
const SimulatedMoverOperations SimulatedMover::kOperations{
    [](const SimulatedMover& mover) { return mover.current; }, [](SimulatedMover&) {}};

SimulationEngine::SimulationEngine() = default;

SimulationEngine::~SimulationEngine() {
  // The loads are unbound while loadRecords_ still exists, since they are bound to records inside
  // that vector.
  for (SimulatedMover& mover : movers_) mover.operations->destroy(mover);
  UnbindLoads();
  ForgetRegistry();
  ReleaseModules();
}

void SimulationEngine::ForgetRegistry() {
  if (!registry_) return;
  // SetupModules overwrites these pointers without asking, so another engine may stand there by
  // now. Each is cleared only while it still refers to this one.
  if (registry_->engine == this) registry_->engine = nullptr;
  if (registry_->simulatedIo == &store_) registry_->simulatedIo = nullptr;
  store_.registry = nullptr;
  registry_ = nullptr;
}

void SimulationEngine::ReleaseModules() {
  for (IoModuleSimulation* module : simulatedModules_)
    if (module) module->Release();
  simulatedModules_.Clear();
  // A locally made object is in both lists and holds one reference for each, so it is released
  // once per loop.
  for (IoModuleSimulation* module : localModules_)
    if (module) module->Release();
  localModules_.Clear();
}

bool SimulationEngine::SetupModules(ObjectRegistry* registry, KyrSimulation* simulation) {
  if (!registry) return false;
  // 1.
  registry_ = registry;
  registry->engine = this;
  // 2. A second start-up begins with empty lists.
  ReleaseModules();
  const uint32_t n = uint32_t(registry->modules.Size());
  simulatedModules_.Reserve(n);
  localModules_.Reserve(n);
  // 3. The store over the modules in registry order.
  SdkVector<uint16_t> coils;
  SdkVector<DriveRecord*> drives;
  coils.Reserve(n);
  drives.Reserve(n);
  const CoilCurrentPattern* pattern = nullptr;
  for (IMotorModule* module : registry->modules) {
    // A null module still takes a place, with 0 coils and no drive record, so that store indices
    // stay equal to registry indices.
    coils.PushBack(uint16_t(module ? module->GetCoilCount() : 0));
    ModuleDrive* drive = module ? module->GetDrive() : nullptr;
    drives.PushBack(drive ? drive->GetDriveRecord() : nullptr);
    // One pattern serves the whole coil model: the first one that a drive's owner supplies, in
    // registry order.
    if (!pattern && drive && drive->Owner()) pattern = drive->Owner()->GetCoilPattern();
  }
  coilModel_.SetPattern(pattern);
  const KyrConfigBlock* config = registry->config;
  const uint32_t cycleTimeUs = config ? config->CycleTime : kDefaultCycleTimeUs;
  const float frequency = config ? config->CyclesPerSecond : 0.0f;
  if (!InitialiseSimulatedModuleIo(store_, registry, n, coils.Data(), drives.Data(), cycleTimeUs, frequency,
                                   &coilModel_))
    return false;
  // Published only after the store was laid out, so a failed set-up does not enter its store in
  // the registry.
  registry->simulatedIo = &store_;
  loadPercentCopy_.Resize(store_.CoilCount(), uint8_t{0});
  // This keeps a raw pointer into loadPercentCopy_, so it has to be rebuilt whenever that vector
  // is resized.
  dataCopy_ = SimulatedDataCopy{&valueSource_, loadPercentCopy_.Data(), uint32_t(loadPercentCopy_.Size())};
  // 4.
  const bool moduleCurves = config && config->CorrectionCurveMode < kModuleCurveModeLimit;
  const uint32_t plateType = config ? config->MagnetPlateType : 0;
  // 5.
  for (uint32_t i = 0; i < n; ++i) {
    IMotorModule* module = registry->modules[i];
    if (!module) continue;
    // The simulation's own object is preferred. Only when it has none is a local one made, which
    // then needs its coil count set here.
    IoModuleSimulation* object = simulation ? simulation->CreateModuleSimulation(module) : nullptr;
    if (object) {
      object->AddRef();
    } else {
      object = NewComponentObject<IoModuleSimulation>();
      object->AddRef();
      object->SetCoilCount(module->GetCoilCount());
      object->AddRef();
      localModules_.PushBack(object);
    }
    // Null modules were skipped above, so this list can be shorter than the registry's, while the
    // store record below is found by registry index i.
    simulatedModules_.PushBack(object);
    ModuleSimRecord* record = store_.ModuleIoRecord(i);
    object->SetModuleRecord(record);
    if (moduleCurves && record) record->moduleCurve = CreateModuleCurve(module->GetTypeCode(), plateType, 0.0);
    // Attached last, so that the module receives an object that already has its record and, where
    // used, its curve.
    module->AttachSimulatedModule(object);
  }
  firstCycle_ = 1;
  return true;
}

void SimulationEngine::RefreshCycleTime() {
  const KyrConfigBlock* config = registry_ ? registry_->config : nullptr;
  if (!config) return;
  // The period lives in this engine's store, whereas SetCycleTime is a static member and so is not
  // tied to this engine's coilModel_.
  store_.period = SimulatedModuleIo::PeriodFor(config->CycleTime);
  CoilLoadModel::SetCycleTime(config->CyclesPerSecond);
}

// --- movers, loads and parameters ---------------------------------------------

void SimulationEngine::ReserveDrives(uint32_t movers) {
  drives_.Clear();
  drives_.Reserve(movers);
}

void SimulationEngine::AddDrive(uint32_t driveObjectId, uint32_t row) {
  drives_.PushBack(SimulatedDrive{driveObjectId, row});
}

// Takes the drive list as it stands, so ReserveDrives and AddDrive come first. Entry k becomes
// mover k. Without a mover table, or with a row beyond it, the mover gets no images and StepMover
// leaves it alone.
void SimulationEngine::SetupMovers(ObjectRegistry* registry) {
  MoverTable* table = registry ? registry->moverTable : nullptr;
  const uint32_t n = uint32_t(drives_.Size());
  for (SimulatedMover& mover : movers_) mover.operations->destroy(mover);
  movers_.Clear();
  moverLoadIndex_.Clear();
  driveMap_.Clear();
  movers_.Resize(n);
  moverLoadIndex_.Resize(n, 0u);
  for (uint32_t k = 0; k < n; ++k) {
    SimulatedMover& mover = movers_[k];
    mover.engine = this;
    mover.row = drives_[k].row;
    if (table && mover.row < table->RowCount()) {
      const MoverHandle& h = *table->Handle(mover.row);
      mover.input = table->ServolinInput(h);
      mover.output = table->ServolinOutput(h);
    }
    driveMap_.Insert(drives_[k].driveObjectId).node->value = k;
  }
  // A new set of movers maps its loads in the next step.
  firstCycle_ = 1;
}

void SimulationEngine::UnbindLoads() {
  for (LoadingSimulation* load : boundLoads_)
    if (load) load->Unbind();
  boundLoads_.Clear();
}

void SimulationEngine::ForgetLoad(LoadingSimulation* load) {
  if (!load) return;
  for (LoadingSimulation*& bound : boundLoads_) {
    if (bound != load) continue;
    load->Unbind();
    // The slot is emptied rather than removed, which keeps the loop's iteration valid. UnbindLoads
    // skips such slots.
    bound = nullptr;
  }
}

void SimulationEngine::SetupLoads(LoadingSimulation* const* loads, uint32_t count) {
  // The records are about to be rebuilt: nothing may stay bound to them.
  UnbindLoads();
  loadRecords_.Clear();
  loadMap_.Clear();
  // Sized once, before any load is bound, so the records do not move while loads refer to them.
  // With 3 loads there are 4 records, and load 0 uses record 1.
  loadRecords_.Resize(uint64_t(count) + 1);
  boundLoads_.Reserve(count);
  for (LoadRecord& record : loadRecords_) record.engine = this;
  loadRecords_[0].index = 0;
  // Load id 0 leads to record 0, which StepMover treats as no load.
  loadMap_.Insert(0).node->value = 0;
  for (uint32_t j = 0; j < count; ++j) {
    LoadRecord& record = loadRecords_[j + 1];
    record.index = j + 1;
    LoadingSimulation* load = loads ? loads[j] : nullptr;
    if (!load) continue;
    load->CopyInto(record);
    boundLoads_.PushBack(load);
    uint32_t loadId = 0;
    load->GetObjectId(&loadId);
    loadMap_.Insert(loadId).node->value = j + 1;
  }
  firstCycle_ = 1;
}

void SimulationEngine::SetupParameters(uint32_t moverType, uint32_t magnetPlateType) {
  // Build leaves mass, inertia and lever untouched for an unknown mover type. Starting from a new
  // object gives the defaults then, not the values of the type set before.
  SimulationParameters built;
  built.Build(moverType, magnetPlateType);
  parameters_.CopyFrom(built);
}

// Only raises a flag, and the mapping itself runs in Step. Several requests before one step lead
// to a single mapping.
void SimulationEngine::RequestMoverMapping() { mappingRequested_.store(1, std::memory_order_release); }

// Walks the table's rows, not the movers, and finds both sides by object id. An unknown load id
// maps to record 0, and a row whose drive has no simulated mover is passed over.
void SimulationEngine::MapLoads() {
  MoverTable* table = registry_ ? registry_->moverTable : nullptr;
  if (!table) return;
  const uint32_t rows = table->RowCount();
  for (uint32_t row = 0; row < rows; ++row) {
    const MoverHandle& h = *table->Handle(row);
    const uint32_t loadId = LoadShared(*table->Pid30802DBValue(h));
    const auto load = loadMap_.Find(loadId);
    const uint32_t index = load.IsEnd() ? 0 : load->value;
    const auto mover = driveMap_.Find(*table->Pid3080289Value(h));
    if (!mover.IsEnd() && mover->value < moverLoadIndex_.Size()) moverLoadIndex_[mover->value] = index;
  }
}

// --- the dynamics ----------------------------------------------------------------

namespace {

constexpr uint32_t kStraightRecordType = 2;
constexpr uint32_t kCurveEntryType = 4;
constexpr uint32_t kCurveExitType = 5;
constexpr double kCurveModuleLength = 250.0;
constexpr double kBlendStart = 15.0;
constexpr double kBlendEnd = 55.0;
// The reciprocal of the blend length, 1 / (55 - 15). It must change with the two limits, or the
// blend no longer reaches exactly 1 at its end.
constexpr double kBlendSlope = 0.025;

bool IsCurve(uint32_t t) { return t == kCurveEntryType || t == kCurveExitType; }

}  // namespace

// Chooses the friction and force values for a place on the track. Type codes without a record,
// including 0 for no module, use the straight record. Curve modules change over from straight to
// curve values between 15 and 55 mm from their straight end. NaN would fail both range tests and
// reach the blend, so it is sorted out before them.
SimulationParameterRecord SimulationEngine::ParameterRecordFor(uint32_t t, double x) const {
  static constexpr SimulationParameterRecord kZero{};
  const SimulationParameterRecord* straight = parameters_.Find(kStraightRecordType);
  const SimulationParameterRecord* own = parameters_.Find(t);
  if (!own) return straight ? *straight : kZero;
  if (!IsCurve(t)) return *own;
  // A position that is not finite counts as straight.
  if (!std::isfinite(x)) return straight ? *straight : kZero;
  // An exit module is an entry module run backwards: 215 mm on it is treated as 35 mm from the
  // straight end.
  if (t == kCurveExitType) x = kCurveModuleLength - x;
  if (x > kBlendEnd) return *own;
  if (!straight) return kZero;
  if (x <= kBlendStart) return *straight;
  const double s = (x - kBlendStart) * kBlendSlope;
  const SimulationParameterRecord& a = *own;
  const SimulationParameterRecord& b = *straight;
  SimulationParameterRecord p{};
  // At x = 25, s is 0.25, so curve friction 1.0 and straight friction 0.7 give 0.775. Entries 1
  // and 5 are left out because a blend of reciprocals is not the reciprocal of the blend.
  for (uint32_t i : {0u, 2u, 3u, 4u}) p.p[i] = s * a.p[i] + (1.0 - s) * b.p[i];
  p.p[1] = 1.0 / p.p[0];
  // A force constant of 0 (a plate outside the table) has no reciprocal.
  p.p[5] = p.p[4] == 0.0 ? SimulationParameters::kNoForceReciprocal : 1.0 / p.p[4];
  return p;
}

double SimulationEngine::PathRadius(uint32_t t, double x) const {
  if (t == kCurveEntryType) return radii_.Interpolate(x);
  // The table starts at the straight end, so 240 mm on an exit module reads the radius at 10 mm.
  if (t == kCurveExitType) return radii_.Interpolate(kCurveModuleLength - x);
  return CurveRadiusTable::kLargest;
}

// Builds the current from friction, then the change of energy over the set distance, then the
// module curve. It keeps its state between steps in the mover's energy fields, so it should run
// once per step and mover.
void SimulationEngine::StepMover(uint32_t k) {
  SimulatedMover& mover = movers_[k];
  MoverTable* table = registry_ ? registry_->moverTable : nullptr;
  // A mover that cannot be stepped keeps its last current and energy.
  if (!mover.output || !table || mover.row >= table->RowCount()) return;
  const MoverHandle& h = *table->Handle(mover.row);
  // The module under the mover and the mover's position on it.
  IMotorModule* module = table->DriveLinks(h)->module;
  const uint32_t t = module ? module->GetTypeCode() : 0;
  const double x = table->PositionState(h)->current.position;
  // 1. The drive's set velocity, as it wrote it into the row.
  const double v = mover.output->SetVelocity;
  // 2.
  const SimulationParameterRecord record = ParameterRecordFor(t, x);
  const double* P = record.p;
  // 3. Friction.
  double F;
  // Friction rises linearly up to the threshold P[0], then viscously, and both parts meet there.
  // With threshold 10, friction 0.7 and factor 0.0006, v = 5 gives 0.35, v = 110 gives 0.76 and v
  // = -110 gives -0.76.
  if (v >= 0.0)
    F = v <= P[0] ? v * P[1] * P[2] : (v - P[0]) * P[3] + P[2];
  else
    F = v >= -P[0] ? v * P[1] * P[2] : (P[0] + v) * P[3] - P[2];
  // 4. - 7. Kinetic energy, and rotational energy on curve modules.
  mover.previousEnergy = mover.energy;
  const uint32_t loadIndex = k < moverLoadIndex_.Size() ? moverLoadIndex_[k] : 0;
  const LoadRecord* load = loadIndex != 0 && loadIndex < loadRecords_.Size() ? &loadRecords_[loadIndex] : nullptr;
  // Mass and offset are read one by one, so they are not guaranteed to stem from the same update
  // of the load.
  const double mL = load ? LoadRelaxed(load->mass) : 0.0;
  const double mass = parameters_.moverMass;
  double E = (mass + mL) * 0.5 * v * v;
  if (IsCurve(t)) {
    const double lever = parameters_.lever;
    const double a = lever + (load ? LoadRelaxed(load->offset[1]) : 0.0);
    const double R = PathRadius(t, x);
    const double w = v / R;
    // Parallel-axis sum: the load at distance a, the mover at its lever, plus the mover's own
    // inertia. For mass 0.414, lever 26.442, inertia 371.964 and no load, J is about 661.4.
    const double J = mL * a * a + (lever * mass * lever + parameters_.moverInertia);
    E = E + J * 0.5 * w * w;
  }
  mover.energy = E;
  // 8. - 9. The energy term over the set position's change.
  const double held = *table->HeldSetPosition(h);
  // A held set position of 0 counts as none yet. A change of 0 skips the energy term, which would
  // otherwise divide by zero.
  const double ds = held == 0.0 ? 0.0 : mover.output->SetPosition - held;
  // An energy rise of 15400 over a change of 2 with force constant 7700 adds 15400 / 2 / 7700 =
  // 1.0.
  if (ds != 0.0) F = F + (E - mover.previousEnergy) / ds * P[5];
  // 10. The module curve, unless the module's drive holds a correction
  // curve of its own.
  if (module) {
    const ModuleDrive* drive = module->GetDrive();
    const ModuleSimRecord* simRecord = drive ? store_.ModuleIoRecord(drive->ModuleIndex()) : nullptr;
    if (drive && !drive->SetValueCurve() && simRecord && simRecord->moduleCurve)
      F = simRecord->moduleCurve->Evaluate(x, F);
  }
  // 11.
  mover.current = F;
}

void SimulationEngine::Step() {
  // 1. Loads to movers: in the first step, and after a mover's link changed.
  const bool requested = mappingRequested_.exchange(0, std::memory_order_acquire) != 0;
  // The request was taken before this test, so the first step uses up a pending one too and does
  // not map again in the next.
  if (firstCycle_ || requested) MapLoads();
  firstCycle_ = 0;
  // 2.
  const uint32_t movers = uint32_t(movers_.Size());
  for (uint32_t k = 0; k < movers; ++k) StepMover(k);
  // 3. Other lines' module passes may still write the load percent: each
  // byte is read on its own, and the core copies the engine's block.
  const uint32_t coils = uint32_t(loadPercentCopy_.Size());
  // Without coils or a laid-out store there is nothing to hand over, but the movers above have
  // been stepped.
  if (coils == 0 || !store_.loadPercent) return;
  uint8_t* copy = loadPercentCopy_.Data();
  for (uint32_t c = 0; c < coils; ++c) copy[c] = LoadRelaxed(store_.loadPercent[c]);
  CopySimulatedModuleData(&dataCopy_);
}

namespace {

ModuleDataStore* ValueStoreOf(ObjectRegistry* registry) {
  return registry && registry->access ? registry->access->GetModuleDataStore() : nullptr;
}

}  // namespace

const SimulatedDataInfo* SimulationEngine::ValueStoreSource::GetCurrentInfo() {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  // Worked out anew at each call, because the registry can be forgotten or its store can lack the
  // kind. Kind 0 then reports that no such data is present.
  info_.kind = store && store->GetKindBase(kSimulatedDataKind) ? kSimulatedDataCopyKind : 0;
  return &info_;
}

SimulatedDataView* SimulationEngine::ValueStoreSource::GetView(const SimulatedDataInfo* info) {
  // Matched by address: only the record handed out by GetCurrentInfo gets the view.
  return info == &info_ ? this : nullptr;
}

uint32_t SimulationEngine::ValueStoreSource::GetKindSize(uint16_t kind) {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  // A size in bytes, count times element size, and 0 whenever GetKindData would return null.
  return store && store->GetKindBase(kind) ? store->GetKindCount(kind) * GetDataTypeSize(kind) : 0;
}

uint8_t* SimulationEngine::ValueStoreSource::GetKindData(uint16_t kind) {
  ModuleDataStore* store = ValueStoreOf(engine_.registry_);
  return store ? store->GetKindBase(kind) : nullptr;
}

}  // namespace QbIoKyr::Core::Simulation
