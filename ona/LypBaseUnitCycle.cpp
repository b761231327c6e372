// The base-unit cycle: every unit of the line's ranges is located on the
// modules under its mover, gets its window, its nearby units, its status
// word and timed value, runs its actions, and hands its requests to the
// request queues of the LYP modules around it. Nothing here allocates or
// blocks; the mover lists are copied under their own spin locks.
#include <cstring>

#include "core/MoverTable.h"
#include "core/ObjectRegistry.h"
#include "core/ServolinImages.h"
#include "core/TrackRecords.h"
#include "framework/sync/SharedWord.h"
#include "framework/task/TaskInfo.h"
#include "modules/EncoderModule.h"
#include "modules/LypModuleRecord.h"
#include "modules/ModuleInterfaces.h"
#include "ona/LypFrameLayer.h"
#include "ona/LypNodeRequests.h"
#include "ona/LypRegisterDatabase.h"
#include "ona/LypSystems.h"
#include "ona/LypUnitGeometry.h"
#include "signals/MoverList.h"
#include "track/TrackTopology.h"

namespace QbIoKyr {

namespace {

// Sizes both the context's nearby array and the priority array of UnitMaySend; further movers in
// the window are left out.
constexpr uint32_t kMaxNearby = 8;
// The most movers of one module's list looked at.
constexpr uint32_t kListRoom = 32;
constexpr double kHalfModule_mm = 125.0;

// What one unit works with in one cycle, built anew for every unit.
struct LypUnitContext {
  const LypSettings* settings;
  const TaskInfo* task;
  LypBaseUnitSystem* system;
  LypNode* node;
  MoverHandle* mover;
  uint16_t nearby[kMaxNearby];
  uint32_t nearbyCount;
  // Null unless that module exists and is a LYP module of this system.
  LypModuleInternal* current;
  LypModuleInternal* previous;
  LypModuleInternal* next;
  uint32_t modulesPresent;  // of the three, LYP or not
  double windowStart;
  double windowEnd;
  uint32_t row;
  uint32_t currentIndex;
  uint32_t previousIndex;
  uint32_t nextIndex;
  // Request A goes to the module under the mover and request B to a neighbour, each with the
  // position in that module's own coordinates.
  LypRequest requestA;
  LypRequest requestB;
  // The cycle's own.
  TrackTopology* topology;
  IMotorModule* currentModule;
  double position_mm;  // p, on the module under the mover
  double trackPosition;
  uint8_t nodeAddress;
};

// What the whole pass shares.
struct CyclePass {
  LypSettings settings;
  const TaskInfo* task;
  LypBaseUnitSystem* system;
  MoverTable* table;
  LypModuleSystem* modules;
  const LypRegisterDatabase* database;
  ObjectLogger* logger;
  uint32_t rowCount;
};

// The module's record when it is one of this system's LYP modules with its
// two antennas.
LypModuleInternal* LypRecordOf(const CyclePass& pass, IMotorModule* module) {
  if (!module) return nullptr;
  auto* record = static_cast<LypModuleInternal*>(module->GetLink(Core::QbCom::kLypRecordKind));
  // An index at or past the module count means the record is not one of this system's;
  // PushRequests later uses the index for the queue without a further test.
  if (!record || pass.modules->IndexOf(record) >= pass.modules->ModuleCount()) return nullptr;
  // ComputeUnitWindow reads antennas 0 and 1 of a record that passes here, with no test of its
  // own.
  if (!record->antennas || record->antennaCount < 2) return nullptr;
  return record;
}

// False leaves the unit out of this cycle: its row is outside the pass or its track has no
// topology.
bool BuildContext(const CyclePass& pass, uint32_t unit, LypUnitContext& c) {
  // The context comes in uninitialised, and the cleared nearbyCount and requests are relied on
  // below.
  std::memset(&c, 0, sizeof c);
  c.settings = &pass.settings;
  c.task = pass.task;
  c.system = pass.system;
  c.node = pass.system->Node(unit);
  c.row = c.node->moverRow;
  if (c.row >= pass.rowCount) return false;
  c.mover = pass.table->Handle(c.row);
  c.topology = TrackTopology::FromView(*pass.table->TrackTopology(*c.mover));
  if (!c.topology) return false;
  const ModuleNeighbourhood& links = *pass.table->DriveLinks(*c.mover);
  c.currentModule = links.module;
  c.currentIndex = links.index;
  c.previousIndex = links.previousIndex;
  c.nextIndex = links.nextIndex;
  c.modulesPresent = (links.module ? 1u : 0u) + (links.previousModule ? 1u : 0u) + (links.nextModule ? 1u : 0u);
  c.current = LypRecordOf(pass, links.module);
  c.previous = LypRecordOf(pass, links.previousModule);
  c.next = LypRecordOf(pass, links.nextModule);
  // Stays in place when there is no register database or it has no such row; the window and the
  // status word then take the address as unset.
  c.nodeAddress = kLypAnyNode;
  if (pass.database && c.row < pass.database->RowCount())
    c.nodeAddress = LoadRelaxed(*pass.database->Entry(kLypNodeAddressKind, c.row).data);
  c.requestA.unitIndex = static_cast<uint16_t>(unit);
  c.requestB.unitIndex = static_cast<uint16_t>(unit);
  return true;
}

bool LocateOnModules(const CyclePass& pass, LypUnitContext& c) {
  if (!c.current) return false;
  // Loaded once, so that the positions on the current and the neighbouring module stem from the
  // same sample.
  c.trackPosition = LoadShared(pass.table->ServolinInput(*c.mover)->ActTrackPosition);
  c.position_mm = c.topology->TrackToModulePosition(c.currentIndex, c.trackPosition);
  c.requestA.position_mm = static_cast<float>(c.position_mm);
  // At 100 mm request B is expressed on the previous module, at 150 mm on the next; at 100 mm
  // without a previous module it falls to the next one as well.
  if (c.previous && c.position_mm <= kHalfModule_mm)
    c.requestB.position_mm = static_cast<float>(c.topology->TrackToModulePosition(c.previousIndex, c.trackPosition));
  else if (c.next)
    c.requestB.position_mm = static_cast<float>(c.topology->TrackToModulePosition(c.nextIndex, c.trackPosition));
  return true;
}

// Needs c.current, which LocateOnModules has tested. Besides the module's own antenna pair only
// the facing antennas count: the second of the previous module and the first of the next.
void ComputeUnitWindow(LypUnitContext& c) {
  const LypAntenna* own = c.current->antennas;
  LypWindowInputs in{};
  in.position_mm = c.position_mm;
  in.firstStart_mm = own[0].start_mm;
  in.firstEnd_mm = own[0].end_mm;
  in.firstStartOnTrack = c.topology->ModuleToTrackPosition(c.currentIndex, own[0].start_mm);
  in.secondEndOnTrack = c.topology->ModuleToTrackPosition(c.currentIndex, own[1].end_mm);
  in.hasPrevious = c.previous != nullptr;
  if (c.previous)
    in.previousSecondStartOnTrack = c.topology->ModuleToTrackPosition(c.previousIndex, c.previous->antennas[1].start_mm);
  in.hasNext = c.next != nullptr;
  if (c.next) in.nextFirstEndOnTrack = c.topology->ModuleToTrackPosition(c.nextIndex, c.next->antennas[0].end_mm);
  in.addressUnset = c.nodeAddress == kLypAnyNode;
  const LypWindow w = ComputeWindow(in);
  c.windowStart = w.start;
  c.windowEnd = w.end;
}

// On a closed track a window across the wrap has its start behind its end.
bool InWindow(const LypUnitContext& c, double t) {
  if (c.windowStart <= c.windowEnd) return t >= c.windowStart && t <= c.windowEnd;
  // With start 9800 and end 200, the positions 9900 and 100 lie inside and 5000 outside.
  return t >= c.windowStart || t <= c.windowEnd;
}

// Walks the previous, current and next module in this order, so when the eight places run out it
// is the later modules' movers that are missing. Needs the window from ComputeUnitWindow.
void CollectNearbyUnits(const CyclePass& pass, LypUnitContext& c) {
  const LypModuleInternal* walked[3] = {c.previous, c.current, c.next};
  MoverInterface* listed[kListRoom];
  for (const LypModuleInternal* record : walked) {
    if (!record || c.nearbyCount >= kMaxNearby) continue;
    MoverList* list = record->module ? record->module->GetMoverList() : nullptr;
    if (!list) continue;
    uint32_t n = list->CopyEntries(listed, kListRoom);
    if (n > kListRoom) n = kListRoom;
    for (uint32_t i = 0; i < n && c.nearbyCount < kMaxNearby; ++i) {
      if (!listed[i]) continue;
      const uint32_t row = pass.table->FindRowByMoverId(listed[i]->GetObjectId());
      // The row indexes the inputs here and the mover records in UnitMaySend, so it must lie in
      // both tables.
      if (row >= pass.rowCount) continue;
      const double t = LoadShared(pass.table->ServolinInputs()[row].ActTrackPosition);
      if (InWindow(c, t)) c.nearby[c.nearbyCount++] = static_cast<uint16_t>(row);
    }
  }
  // The count is at most 8 and so fits the byte; the unit's parameter reads take it from this
  // record.
  StoreRelaxed(pass.system->NodeRecord(c.requestA.unitIndex)->nearbyCount, static_cast<uint8_t>(c.nearbyCount));
}

bool LypReady(const LypModuleInternal* r) { return r && r->status && (LoadRelaxed(*r->status) & 0x1); }
// Either bit 0 or bit 2 is enough: 0x4 counts as on, 0x2 does not.
bool AntennaOn(const LypModuleInternal* r) { return r && r->control && (LoadRelaxed(*r->control) & 0x5); }

// A module that exists but is no LYP module has a null record here, which LypReady answers with
// false, so it alone keeps allPresentLypReady off; a neighbour that does not exist has no such
// effect.
void UpdateUnitStatusWord(const CyclePass& pass, LypUnitContext& c, const ModuleNeighbourhood& links) {
  LypStatusInputs in{};
  in.modulesPresent = c.modulesPresent;
  // Every module that exists must be a ready LYP module.
  in.allPresentLypReady = c.modulesPresent > 0 && (!links.module || LypReady(c.current)) &&
                          (!links.previousModule || LypReady(c.previous)) && (!links.nextModule || LypReady(c.next));
  in.anyAntennaCurrent = AntennaOn(c.current) || AntennaOn(c.previous) || AntennaOn(c.next);
  // The mover's own test of its position, on its row.
  const MoverPositionState* state = pass.table->PositionState(*c.mover);
  const uint16_t flags = LoadShared(*pass.table->Flags(*c.mover));
  // Both sources must agree: a set state->valid is overruled by the PositionNotValid flag, and a
  // null state counts as not valid.
  in.positionValid = state && LoadShared(state->valid) && !(flags & MoverFlags::PositionNotValid);
  in.addressSet = c.nodeAddress != kLypAnyNode;
  in.nearbyCount = c.nearbyCount;
  LypNodeRecord& record = *pass.system->NodeRecord(c.requestA.unitIndex);
  // The new word is built from the old one by a separate load and store, so the cycle must stay
  // its only writer.
  StoreRelaxed(record.statusWord, UpdateStatusWord(LoadRelaxed(record.statusWord), in));
}

bool UnitMaySend(const CyclePass& pass, const LypUnitContext& c) {
  uint16_t priorities[kMaxNearby];
  for (uint32_t i = 0; i < c.nearbyCount; ++i) priorities[i] = pass.system->MoverRecord(c.nearby[i])->priority;
  return MaySend(pass.system->MoverRecord(c.row)->priority, priorities, c.nearbyCount);
}

void PushRequests(const CyclePass& pass, LypUnitContext& c) {
  PushRequest(*pass.modules->Queue(pass.modules->IndexOf(c.current)), c.requestA);
  const float length = static_cast<float>(c.currentModule->GetLength());
  switch (ChooseNeighbourQueue(static_cast<float>(c.position_mm), pass.settings.NeighbourReach, length,
                               c.previous != nullptr, c.next != nullptr)) {
    case LypNeighbour::Previous:
      PushRequest(*pass.modules->Queue(pass.modules->IndexOf(c.previous)), c.requestB);
      break;
    case LypNeighbour::Next:
      PushRequest(*pass.modules->Queue(pass.modules->IndexOf(c.next)), c.requestB);
      break;
    case LypNeighbour::None:
      break;
  }
}

// The order matters: the window decides who is nearby, the nearby units feed the status word and
// the right to send, and the timed value must be in both requests before they are queued. After an
// early return nothing is stored, so the unit's nearby count, status word and timed value stay as
// they were.
void CycleUnit(const CyclePass& pass, uint32_t unit) {
  LypUnitContext c;
  if (!BuildContext(pass, unit, c)) return;
  if (!LocateOnModules(pass, c)) return;
  ComputeUnitWindow(c);
  CollectNearbyUnits(pass, c);
  UpdateUnitStatusWord(pass, c, *pass.table->DriveLinks(*c.mover));
  const float value =
      StepTimedValue(*pass.system->TimedValue(unit), static_cast<float>(pass.task->cycleTimeUs) * 1e-6f);
  c.requestA.timedValue = value;
  c.requestB.timedValue = value;
  SendFrameAcyclicWrite(*pass.system, unit, pass.settings, *pass.task, UnitMaySend(pass, c), c.requestA,
                        pass.database, pass.logger);
  PushRequests(pass, c);
}

}  // namespace

// Runs the ranges only when this system, the mover table and the module system are all ready;
// otherwise the pass is skipped whole and no record changes.
void LypBaseUnitSystem::CycleRanges(const TaskInfo* task, const SdkVector<ProcessingRange>* ranges) {
  if (!ready_ || !task || !ranges || !registry_) return;
  MoverTable* table = registry_->moverTable;
  auto* modules = static_cast<LypModuleSystem*>(registry_->moduleSystem);
  if (!table || !table->IsInitialized() || !modules || !modules->IsReady()) return;
  CyclePass pass{};
  pass.settings = LypSettingsOf(registry_);
  pass.task = task;
  pass.system = this;
  pass.table = table;
  pass.modules = modules;
  pass.database = registry_->registerDatabase;
  if (pass.database && !pass.database->IsInitialized()) pass.database = nullptr;
  pass.logger = registry_->logger;
  // Rows index both the unit system's and the mover table's records, so the smaller count bounds
  // them: 64 and 48 give 48.
  pass.rowCount = rowCount_ < table->RowCount() ? rowCount_ : table->RowCount();
  // The last row belongs to the range: 4 to 7 with six units runs units 4 and 5.
  for (ProcessingRange range : *ranges)
    for (uint32_t u = FirstRowOf(range); u <= LastRowOf(range) && u < unitCount_; ++u) CycleUnit(pass, u);
}

}  // namespace QbIoKyr
