/*
 * Keeps the fixed data of the module types in one module-wide table, with a shared record per type
 * code. Build turns the rows of kTypeRows into records, gives each its default revision and, for
 * some sets, a keyed one, and publishes the table in g_table only once it is complete. Callers
 * take a handle with Instance, look a code up with Find and choose the values for their key with
 * SelectRevision. The handles are counted, so a table or record taken earlier lives on after
 * Release while its handle is kept. The slot has no lock, so Build and Release must not overlap
 * with other use.
 */
#include "modules/ModuleTypeTable.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "framework/module/StaticObjectRegistry.h"
#include "framework/util/ContainerMemory.h"
#include "framework/util/RuntimeException.h"

namespace QbIoKyr::Core {

namespace {

// The module-wide handle of the table. Module files run no C++ static
// constructors or destructors, so the handle lives in plain storage: Build
// places it there and the registered static destructor takes it out again.
class TableSlot {
 public:
  constexpr TableSlot() = default;

  // Before Build and after Drop this answers an empty handle, so callers have to test the result.
  SharedPtr<ModuleTypeTable> Copy() const { return held_ ? Handle() : SharedPtr<ModuleTypeTable>(); }
  bool Held() const { return held_; }

  // The slot must be empty here: placement new runs no destructor, so a handle already in the
  // storage would be overwritten and its reference lost. Build ensures this with its Held check.
  void Hold(SharedPtr<ModuleTypeTable>&& table) {
    ::new (static_cast<void*>(storage_)) SharedPtr<ModuleTypeTable>(std::move(table));
    held_ = true;
  }

  // The slot is empty before the table's last module-wide reference goes,
  // so nothing that the release runs can see a half-released table.
  void Drop() {
    if (!held_) return;
    SharedPtr<ModuleTypeTable> last(std::move(Handle()));
    // The moved-from handle is still a constructed object, and since placement new made it,
    // nothing else would end its lifetime.
    Handle().~SharedPtr();
    held_ = false;
  }

 private:
  // Valid only while held_ is true, since otherwise no handle exists in the bytes. The storage is
  // mutable so that the const Copy can reach it too.
  SharedPtr<ModuleTypeTable>& Handle() const {
    return *std::launder(reinterpret_cast<SharedPtr<ModuleTypeTable>*>(storage_));
  }

  alignas(SharedPtr<ModuleTypeTable>) mutable unsigned char storage_[sizeof(SharedPtr<ModuleTypeTable>)]{};
  bool held_ = false;
};

// constinit makes the build fail if this ever needed a constructor run at module start, which
// module files do not get.
constinit TableSlot g_table;

// S has early values by default and profiled ones from key 18. T has profiled values for every
// key, with the row's own window end. H and N carry a default revision only.
enum class RevisionSet { S, T, H, N };

// The rows are filled by position and many neighbours are doubles, so a member moved here without
// its column would still compile and put values into the wrong fields.
struct TypeRow {
  uint32_t code;
  double curveAngle;
  double length;
  double lowerMargin;
  double upperMargin;
  double lowerTolerance;
  double upperTolerance;
  double hallTeachingThreshold;
  double hallNominalEven;
  double hallNominalOdd;
  // Times eight bytes this equals the image size of ModuleConstantsOf: 48 values of code 258 make
  // 384 bytes, 46 of code 259 make 368. The capacity beside it equals correctedCount there, 54 for
  // both.
  uint32_t valueCount;
  uint32_t valueCapacity;
  RevisionSet revisionSet;
  // In the T rows this is length plus upper margin, for example 233.3 + 4.0 = 237.3 for code 12.
  // The other sets leave it 0.0 and do not read it.
  double windowHigh;  // of set T only
};

// In build order, which fixes how the index grows.
constexpr TypeRow kTypeRows[] = {
    {2, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {3, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {14, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {4, 90.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {5, 90.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {6, 22.5, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {7, -22.5, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {8, 45.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {9, 22.5, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {10, -22.5, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {11, 45.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {15, 45.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {12, 0.0, 233.3, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::T, 237.3},
    {18, 0.0, 249.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::T, 253.0},
    {13, 0.0, 249.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::T, 253.0},
    {16, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {17, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 32, 32, RevisionSet::S, 0.0},
    {513, 0.0, 750.0, 45.0, 45.0, 4.0, 4.0, 0.0, 0.0, 0.0, 135, 135, RevisionSet::N, 0.0},
    {258, 90.0, 250.0, 30.0, 30.0, 4.0, 4.0, 300.0, 800.0, 850.0, 48, 54, RevisionSet::H, 0.0},
    {259, 90.0, 250.0, 30.0, 30.0, 4.0, 4.0, 300.0, 800.0, 850.0, 46, 54, RevisionSet::H, 0.0},
    {257, 0.0, 250.0, 30.0, 30.0, 4.0, 4.0, 300.0, 800.0, 850.0, 54, 54, RevisionSet::H, 0.0},
    {260, 45.0, 250.0, 30.0, 30.0, 4.0, 4.0, 0.0, 0.0, 0.0, 50, 54, RevisionSet::H, 0.0},
    // The newer-generation module scales length and margins by its own
    // factor; the record's values stand as they are.
    {1025, 0.0, 170.0, 275.0, 275.0, 4.0, 4.0, 0.0, 0.0, 0.0, 18, 18, RevisionSet::S, 0.0},
    {1026, 0.0, 250.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0, 0, 0, RevisionSet::S, 0.0},
};

constexpr SignalProfilePoint kProfilePoints[] = {
    {0.0, 35000000.0},   {20.0, 67800000.0},  {105.0, 67000000.0}, {122.0, 45800000.0},
    {145.0, 67000000.0}, {230.0, 67000000.0}, {250.0, 35000000.0},
};

// The key from which the newer terminal revisions apply.
constexpr uint32_t kRevision18 = 18;

SharedPtr<SignalProfile> MakeProfile() {
  // One profile is made per table and shared by handle among all profiled revisions, so a change
  // to its points would show in every type that uses it.
  SharedPtr<SignalProfile> profile = MakeShared<SignalProfile>();
  profile->points.Reserve(sizeof kProfilePoints / sizeof kProfilePoints[0]);
  for (const SignalProfilePoint& point : kProfilePoints) profile->points.PushBack(point);
  return profile;
}

// Ranges are stored under 1 to 3, and element 0 keeps its default. The key is not set here either;
// AddRevision assigns it for keyed revisions.
ModuleTypeRevision MakeRevision(TeachingRange range1, TeachingRange range2, TeachingRange range3,
                                SignalChainParameters signalChain) {
  ModuleTypeRevision revision;
  revision.teachingRanges[1] = range1;
  revision.teachingRanges[2] = range2;
  revision.teachingRanges[3] = range3;
  revision.signalChain = std::move(signalChain);
  return revision;
}

ModuleTypeRevision EarlyStandardRevision() {
  return MakeRevision({-3200.0, 3200.0}, {-3200.0, 3200.0}, {-3200.0, 3200.0},
                      {1000000.0, 2000000.0, 9000000.0, -4.0, 254.0, nullptr});
}

ModuleTypeRevision ProfiledStandardRevision(double windowHigh, const SharedPtr<SignalProfile>& profile) {
  return MakeRevision({-100.0, 100.0}, {-400.0, 400.0}, {-600.0, 600.0},
                      {2000000.0, 10000000.0, 85000000.0, -4.0, windowHigh, profile});
}

ModuleTypeRevision HallRevision() {
  return MakeRevision({0.2, 2.0}, {0.2, 2.0}, {0.2, 2.0}, {0.0, -5000000.0, -2200000.0, 0.0, 1.0, nullptr});
}

ModuleTypeRevision HallNuvRevision() {
  return MakeRevision({0.1, 3.0}, {0.1, 3.0}, {0.1, 3.0}, {0.0, -2000000.0, -250000.0, 0.0, 1.0, nullptr});
}

// Gives the record its revisions by set. For code 2, key 17 selects the early values and key 18 or
// 25 the profiled ones.
void AddRevisionSet(ModuleTypeRecord& record, const TypeRow& row, const SharedPtr<SignalProfile>& profile) {
  constexpr double kStandardWindowHigh = 254.0;
  switch (row.revisionSet) {
    case RevisionSet::S:
      record.defaultRevision = EarlyStandardRevision();
      record.AddRevision(kRevision18, ProfiledStandardRevision(kStandardWindowHigh, profile));
      break;
    case RevisionSet::T:
      record.defaultRevision = ProfiledStandardRevision(row.windowHigh, profile);
      // Both revisions hold the same values, so for this set the key makes no difference to the
      // values selected.
      record.AddRevision(kRevision18, record.defaultRevision);
      break;
    case RevisionSet::H:
      record.defaultRevision = HallRevision();
      break;
    case RevisionSet::N:
      record.defaultRevision = HallNuvRevision();
      break;
  }
}

SharedPtr<ModuleTypeRecord> MakeRecord(const TypeRow& row, const SharedPtr<SignalProfile>& profile) {
  SharedPtr<ModuleTypeRecord> record = MakeShared<ModuleTypeRecord>();
  record->curveAngle = row.curveAngle;
  record->length = row.length;
  record->lowerMargin = row.lowerMargin;
  record->upperMargin = row.upperMargin;
  record->lowerTolerance = row.lowerTolerance;
  record->upperTolerance = row.upperTolerance;
  record->hallTeachingThreshold = row.hallTeachingThreshold;
  record->hallNominalEven = row.hallNominalEven;
  record->hallNominalOdd = row.hallNominalOdd;
  record->valueCount = row.valueCount;
  record->valueCapacity = row.valueCapacity;
  AddRevisionSet(*record, row, profile);
  return record;
}

}  // namespace

// --- ModuleTypeRecord ----------------------------------------------------------------------

void ModuleTypeRecord::AddRevision(uint32_t key, const ModuleTypeRevision& revision) {
  for (ModuleTypeRevision& present : revisions_) {
    if (present.key != key) continue;
    // The assignment also copies the source's key, so the key has to be set again afterwards. The
    // order stays valid because the key in this place does not change.
    present = revision;
    present.key = key;
    return;
  }
  // Copied before PushBack, so the source may even be an element of revisions_ that growing the
  // list would move.
  ModuleTypeRevision copy = revision;
  copy.key = key;
  revisions_.PushBack(std::move(copy));
  // Descending order is what SelectRevision relies on. Keys are unique after the loop above, so no
  // two elements compare equal.
  std::sort(revisions_.begin(), revisions_.end(),
            [](const ModuleTypeRevision& a, const ModuleTypeRevision& b) { return a.key > b.key; });
}

// Answers the revision with the highest key not above the asked one: with keys 30 and 18, key 25
// gets 18 and key 17 the default. The reference points into the record, so the record's handle
// must be kept while it is used, and AddRevision may invalidate it.
const ModuleTypeRevision& ModuleTypeRecord::SelectRevision(uint32_t key) const {
  for (const ModuleTypeRevision& revision : revisions_)
    if (revision.key <= key) return revision;
  return defaultRevision;
}

// --- ModuleTypeTable -----------------------------------------------------------------------

ModuleTypeTable::ModuleTypeTable() { Grow(); }

ModuleTypeTable::~ModuleTypeTable() { ReleaseRecords(); }

void ModuleTypeTable::Build() {
  // A repeated call keeps the existing table and registers no second destructor.
  if (g_table.Held()) return;
  // Everything is built on local handles first: should an allocation fail,
  // unwinding frees what was made and no table is left behind.
  SharedPtr<ModuleTypeTable> table = MakeShared<ModuleTypeTable>();
  SharedPtr<SignalProfile> profile = MakeProfile();
  for (const TypeRow& row : kTypeRows) table->Insert(row.code, MakeRecord(row, profile));
  g_table.Hold(std::move(table));
  RegisterStaticDestructor(&ModuleTypeTable::Release);
}

void ModuleTypeTable::Release() { g_table.Drop(); }

SharedPtr<ModuleTypeTable> ModuleTypeTable::Instance() { return g_table.Copy(); }

// A code without a row, such as 514, gets defaultRecord_ instead of an error. The scan is linear
// over the 24 rows that Build inserts.
SharedPtr<ModuleTypeRecord> ModuleTypeTable::Find(uint32_t code) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (entries_[i].code == code) return entries_[i].record;
  return defaultRecord_;
}

// The first record for a code stays; a later one with the same code is ignored without notice.
void ModuleTypeTable::Insert(uint32_t code, const SharedPtr<ModuleTypeRecord>& record) {
  for (uint32_t i = 0; i < count_; ++i)
    if (entries_[i].code == code) return;
  if (count_ == capacity_) Grow();
  ::new (static_cast<void*>(entries_ + count_)) Entry{code, record};
  // Counted only after the entry is constructed, so count_ never covers raw memory that
  // ReleaseRecords would destroy.
  ++count_;
}

// The index starts with room for ten and then grows by half its capacity.
void ModuleTypeTable::Grow() {
  // Keeps count_ + 1 below from wrapping to zero.
  if (count_ == UINT32_MAX) QbRaise(QB_EXC_OUTOFMEMORY);
  const uint32_t grown = capacity_ == 0 ? kFirstCapacity : capacity_ + capacity_ / 2;
  // The larger value guarantees room for one more entry even if adding half the capacity wraps.
  // From ten the steps are 15, 22 and 33, so the 24 rows end in a block for 33.
  const uint32_t capacity = std::max(grown, count_ + 1);
  auto* entries = static_cast<Entry*>(AllocateArrayOrRaise(capacity, sizeof(Entry)));
  // Entries hold shared handles, which move as plain bytes.
  if (count_ > 0) std::memcpy(static_cast<void*>(entries), static_cast<const void*>(entries_), count_ * sizeof(Entry));
  // The old block is freed without running the entries' destructors, because the copied bytes now
  // own those references; destroying both would release each record twice.
  FreeBlock(entries_);
  entries_ = entries;
  capacity_ = capacity;
}

// The members are cleared before any record is released, so the table already reads as empty while
// the entries are destroyed, and a second call finds nothing to release twice.
void ModuleTypeTable::ReleaseRecords() {
  Entry* entries = entries_;
  const uint32_t count = count_;
  entries_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  for (uint32_t i = 0; i < count; ++i) entries[i].~Entry();
  FreeBlock(entries);
  defaultRecord_.Release();
}

// --- type codes ----------------------------------------------------------------------------

const char* GetModuleTypeName(uint32_t code) {
  static constexpr const char* kStandardNames[] = {
      "MT0002", "MT0003", "MT0004", "MT0005", "MT0006", "MT0007", "MT0008", "MT0009", "MT0010",
      "MT0011", "MT0012", "MT0013", "MT0014", "MT0015", "MT0016", "MT0017", "MT0018",
  };
  static constexpr const char* kHallNames[] = {"MT0257", "MT0258", "MT0259", "MT0260"};
  if (code >= 2 && code <= 18) return kStandardNames[code - 2];
  if (code >= 257 && code <= 260) return kHallNames[code - 257];
  switch (code) {
    case 513:
      return "MT0513";
    case 514:
      return "MT0514";
    case 1025:
      return "MT1025";
    case 1026:
      return "Ona_legacy";
    default:
      return "Invalid ModuleType";
  }
}

// True for every code other than 513 and 514, including codes that name no module type.
bool IsNotHallNuvModuleType(uint32_t code) { return !IsHallNuvModuleType(code); }
bool IsLypModuleType(uint32_t code) { return code == 16 || code == 17; }
// Covers the 15-coil codes only; a check meant for the 45-coil types as well needs
// IsAnyHallModuleType.
bool IsHallModuleType(uint32_t code) { return code >= 257 && code <= 260; }
bool IsHallNuvModuleType(uint32_t code) { return code == 513 || code == 514; }
bool IsAnyHallModuleType(uint32_t code) { return IsHallModuleType(code) || IsHallNuvModuleType(code); }
bool IsOnaTestModuleType(uint32_t code) { return code == 1026; }
// Includes the test module 1026, so code that must tell the two apart has to ask
// IsOnaTestModuleType as well.
bool IsOnaModuleType(uint32_t code) { return code == 1025 || code == 1026; }

}  // namespace QbIoKyr::Core
