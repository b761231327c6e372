/*
 * Keeps the directory of one processing unit: each add appends a raw pointer to a list and, for
 * modules, parts and tracks, also files it in a map by id. Lookups by id go through the maps,
 * while those by identity or task walk a list and take the first match. Removal has to treat list
 * and maps alike, or a lookup would still return an object that has left its list. The sorts at
 * the end use none of this state; they rearrange the caller's array of module pointers by position
 * index.
 */
#include "core/ObjectRegistry.h"

#include <algorithm>
#include <utility>

#include "core/ProcessingLineInterfaces.h"

namespace QbIoKyr {

namespace {

// Null covers two cases, a key never filed and an entry whose object was removed, so callers need
// only one check. Value has to be a pointer type.
template <typename Value>
Value FindIn(const OrderedMap<uint32_t, Value>& map, uint32_t key) {
  auto found = map.Find(key);
  return found.IsEnd() ? nullptr : found->value;
}

// Asked anew at nearly every comparison, so a module's position index must hold still while a sort
// runs.
uint32_t KeyOf(IMotorModule* module) { return module->GetPositionIndex(); }

void Swap(IMotorModule*& a, IMotorModule*& b) { std::swap(a, b); }

// Moves each element left past the neighbours with a larger key; equal keys
// keep their order.
void InsertionSort(IMotorModule** a, int64_t first, int64_t last) {
  for (int64_t k = first + 1; k <= last; ++k) {
    IMotorModule* moving = a[k];
    const uint32_t key = KeyOf(moving);
    int64_t at = k;
    // The bound is tested first, so a[at - 1] is never read below `first`. Keys 10, 30, 20: 20 is
    // lifted out, 30 moves right, 10 is not larger, and 20 lands between them.
    while (at > first && key < KeyOf(a[at - 1])) {
      a[at] = a[at - 1];
      --at;
    }
    a[at] = moving;
  }
}

// Orders first, middle and last so that the median ends at `last`, which
// becomes the pivot.
void MedianOfThreeToLast(IMotorModule** a, int64_t f, int64_t l) {
  // Keys 9, 5, 1 at f, m, l: the first swap gives 1, 5, 9, the second 1, 9, 5, and the third finds
  // nothing to do, leaving the median 5 at l.
  const int64_t m = f + (l - f) / 2;
  if (KeyOf(a[l]) < KeyOf(a[f])) Swap(a[f], a[l]);
  if (KeyOf(a[m]) < KeyOf(a[l])) Swap(a[m], a[l]);
  if (KeyOf(a[l]) < KeyOf(a[f])) Swap(a[f], a[l]);
}

// Partitions [f, l] around the pivot at l and answers its final place.
int64_t Partition(IMotorModule** a, int64_t f, int64_t l) {
  // Both scans stop at keys equal to the pivot, so a run of equal keys still splits near its
  // middle. Keys 2, 7, 1, 5 with pivot 5: 7 and 1 change places, the scans cross at index 2, and
  // the last swap gives 2, 1, 5, 7 with 2 returned.
  const uint32_t pivot = KeyOf(a[l]);
  int64_t i = f - 1;
  int64_t j = l;
  for (;;) {
    if (i < l) {
      ++i;
      while (KeyOf(a[i]) < pivot && i < l) ++i;
    }
    if (j > f) {
      --j;
      while (pivot < KeyOf(a[j]) && j > f) --j;
    }
    if (i >= j) break;
    Swap(a[i], a[j]);
  }
  // Here a[i] is not less than the pivot, so it may go to the right end.
  Swap(a[i], a[l]);
  return i;
}

// Compared with last minus first, which is one less than the element count: 17 elements are
// partitioned, 16 are not.
constexpr int64_t kLargestUnpartitioned = 16;

}  // namespace

void ObjectRegistry::AddModule(IMotorModule* module) {
  modules.PushBack(module);
  // The module must not be null, since its id is asked for here.
  moduleMap.Insert(module->GetObjectId()).node->value = module;
}

void ObjectRegistry::AddMover(MoverInterface* mover) { movers.PushBack(mover); }

void ObjectRegistry::AddBaseUnit(ILypBaseUnit* baseUnit) { baseUnits.PushBack(baseUnit); }

void ObjectRegistry::AddCompanion(MoverCompanion* companion) { companions.PushBack(companion); }

void ObjectRegistry::AddPart(PartInterface* part) {
  parts.PushBack(part);
  partMap.Insert(part->GetPartId()).node->value = part;
  // Taken after the append, so the first part gets 1.
  part->SetGlobalNumber(static_cast<uint32_t>(parts.Size()));
  // A null pointer and a key of 0 both mean that the part has no secondary key.
  const uint32_t* secondId = part->GetSecondaryKey();
  if (!secondId || *secondId == 0) return;
  // A key that is some part's own id keeps pointing at that part only.
  if (!partMap.Find(*secondId).IsEnd()) return;
  partSecondIdMap.Insert(*secondId).node->value = part;
}

void ObjectRegistry::AddTrack(TrackTopologyInterface* track) {
  tracks.PushBack(track);
  trackMap.Insert(track->GetTrackId()).node->value = track;
}

void ObjectRegistry::AddProcessingLine(ProcessingLineInterface* line) { lines.PushBack(line); }

void ObjectRegistry::AddIoProcessingUnit(IoProcessingInterface* unit) { ioUnits.PushBack(unit); }

namespace {

template <typename T>
void EraseEvery(SdkVector<T*>& list, T* object) {
  // Compacts in place: `kept` never passes `i`, so no element is overwritten before it has been
  // read.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < list.Size(); ++i)
    if (list[i] != object) list[kept++] = list[i];
  list.Resize(kept);
}

template <typename T>
void EmptyEntriesNaming(OrderedMap<uint32_t, T*>& map, T* object) {
  // The node stays and only its value becomes null, so the map keeps its shape during the walk.
  for (auto it = map.begin(); !it.IsEnd(); ++it)
    if (it->value == object) it->value = nullptr;
}

}  // namespace

void ObjectRegistry::RemoveMover(MoverInterface* mover) {
  if (mover) EraseEvery(movers, mover);
}

void ObjectRegistry::RemovePart(PartInterface* part) {
  if (!part) return;
  EraseEvery(parts, part);
  EmptyEntriesNaming(partMap, part);
  EmptyEntriesNaming(partSecondIdMap, part);
}

void ObjectRegistry::RemoveTrack(TrackTopologyInterface* track) {
  if (!track) return;
  EraseEvery(tracks, track);
  EmptyEntriesNaming(trackMap, track);
}

IMotorModule* ObjectRegistry::FindModuleById(uint32_t objectId) const { return FindIn(moduleMap, objectId); }

IMotorModule* ObjectRegistry::ModuleAt(uint64_t index) const {
  return index < modules.Size() ? modules[index] : nullptr;
}

IMotorModule* ObjectRegistry::FindModuleByIdentity(const uint64_t identity[2]) const {
  for (IMotorModule* module : modules) {
    // Zeroed afresh for each module, so no half of the previous module's key can carry over into
    // the comparison.
    uint64_t key[2] = {0, 0};
    module->GetIdentityKey(key);
    if (key[0] == identity[0] && key[1] == identity[1]) return module;
  }
  return nullptr;
}

PartInterface* ObjectRegistry::FindPartById(uint32_t partId) const { return FindIn(partMap, partId); }

PartInterface* ObjectRegistry::FindPartBySecondId(uint32_t secondId) const {
  return FindIn(partSecondIdMap, secondId);
}

TrackTopologyInterface* ObjectRegistry::FindTrackById(uint32_t trackId) const { return FindIn(trackMap, trackId); }

ProcessingLineInterface* ObjectRegistry::FindProcessingLineByTask(uint32_t taskObjectId) const {
  for (ProcessingLineInterface* line : lines) {
    if (line->GetTaskObjectId() == taskObjectId) return line;
  }
  return nullptr;
}

// The fallback keeps `logger` from becoming null here.
void ObjectRegistry::SetLogger(ObjectLogger* sink) { logger = sink ? sink : &nullLogger_; }

void ObjectRegistry::Clear() {
  modules.Clear();
  moduleMap.Clear();
  movers.Clear();
  baseUnits.Clear();
  companions.Clear();
  parts.Clear();
  partMap.Clear();
  partSecondIdMap.Clear();
  lines.Clear();
  tracks.Clear();
  trackMap.Clear();
  ioUnits.Clear();
  positionTables = nullptr;
  commutation = nullptr;
  commutationLegacy = nullptr;
  simulatedIo = nullptr;
  moduleTable = nullptr;
  moverTable = nullptr;
  moverSystem = nullptr;
  moverSystemLegacy = nullptr;
  antennaSystem = nullptr;
  baseUnitSystem = nullptr;
  blockGroupSystem = nullptr;
  commandSystem = nullptr;
  moduleSystem = nullptr;
  registerDatabase = nullptr;
  lypController = nullptr;
  lypSettings = nullptr;
  simulation = nullptr;
  engine = nullptr;
}

// Swaps only neighbours, and only on a strictly smaller key, so equal keys keep their order. Keys
// 3, 1, 2 become 1, 3, 2 and then 1, 2, 3.
void ObjectRegistry::SortThree(IMotorModule** e) {
  if (KeyOf(e[1]) < KeyOf(e[0])) Swap(e[0], e[1]);
  if (KeyOf(e[2]) < KeyOf(e[1])) Swap(e[1], e[2]);
  if (KeyOf(e[1]) < KeyOf(e[0])) Swap(e[0], e[1]);
}

void ObjectRegistry::SortByOrderKey(IMotorModule** first, IMotorModule** last, uint64_t countMinusOne) {
  if (!first || !last || last < first) return;
  IMotorModule** a = first;
  // Pending ranges as {first, last} index pairs; the larger side of every
  // partition waits here, so the stack stays logarithmic in depth.
  SdkVector<int64_t> pending;
  int64_t f = 0;
  int64_t l = last - first;
  // Sized from the count the caller gives, but never beyond the range itself.
  pending.Reserve(2 * std::min<uint64_t>(countMinusOne, static_cast<uint64_t>(l)));
  for (;;) {
    while (l - f >= kLargestUnpartitioned) {
      MedianOfThreeToLast(a, f, l);
      const int64_t p = Partition(a, f, l);
      // The pivot at p belongs to neither side, so every pass shrinks the range. With f = 0, l =
      // 99 and p = 70 the left side is larger: 0 to 69 waits and the loop goes on with 71 to 99.
      if (p - f > l - p) {
        pending.PushBack(f);
        pending.PushBack(p - 1);
        f = p + 1;
      } else {
        pending.PushBack(p + 1);
        pending.PushBack(l);
        l = p - 1;
      }
    }
    // The side carried on may be empty or a single element, which needs no sorting.
    if (f < l) InsertionSort(a, f, l);
    if (pending.Empty()) break;
    // Popped in reverse of the push, last index before first.
    l = pending.Back();
    pending.Resize(pending.Size() - 1);
    f = pending.Back();
    pending.Resize(pending.Size() - 1);
  }
}

void ObjectRegistry::SortModules(IMotorModule** modules, uint64_t count) {
  // Also keeps count - 1 below from wrapping at 0.
  if (count < 2) return;
  if (count == 2) {
    if (KeyOf(modules[1]) < KeyOf(modules[0])) Swap(modules[0], modules[1]);
  } else if (count == 3) {
    SortThree(modules);
  } else if (count <= 15) {
    InsertionSort(modules, 0, static_cast<int64_t>(count) - 1);
  } else {
    SortByOrderKey(modules, modules + count - 1, count - 1);
  }
}

}  // namespace QbIoKyr
