// The module type table: one fixed description per motor module type code
// (geometry, hand-over margins, position tolerances, hall teaching constants,
// value counts and the revision records with their teaching ranges and
// signal-chain parameters), and the small functions that classify type codes.
//
// The table is built once while the module file is loaded, before any object
// exists, and is only read afterwards, from every task and without locks.
// Module objects keep a shared handle to their type's record for their whole
// life, so a record outlives the table as long as a module holds it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

// A plausibility range of teaching values.
struct TeachingRange {
  double min;
  double max;
};

}  // namespace QbIoKyr

namespace QbIoKyr::Core {

struct SignalProfilePoint {
  double position;  // mm
  double threshold;
};

// The threshold curve of a signal chain's peak selector, in ascending
// position. One instance is shared by every revision record that has one.
struct SignalProfile {
  SdkVector<SignalProfilePoint> points;
};

// Handed as one unit to the module's signal chain, which gives the values
// their meaning.
struct SignalChainParameters {
  double thresholdA = 0.0;
  double thresholdB = 0.0;
  double thresholdC = 0.0;
  double windowLow = 0.0;
  double windowHigh = 1.0;
  SharedPtr<SignalProfile> profile;  // may be empty
};

// What applies to a module type from one terminal revision key on (the upper
// 16 bits of the terminal's revision number). Copied by value; the profile
// stays shared.
struct ModuleTypeRevision {
  static constexpr uint32_t kRangeCount = 4;

  uint32_t key = 0;
  // Range 0 is (0, 1) in every record.
  TeachingRange teachingRanges[kRangeCount] = {{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}};
  SignalChainParameters signalChain;
};

}  // namespace QbIoKyr::Core

namespace QbIoKyr {
template <>
struct SdkRelocatable<Core::ModuleTypeRevision> : std::true_type {};
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

class ModuleTypeRecord {
 public:
  ModuleTypeRecord() = default;
  ModuleTypeRecord(const ModuleTypeRecord&) = delete;
  ModuleTypeRecord& operator=(const ModuleTypeRecord&) = delete;

  // Stores a copy of the revision under the given key: a record with that key
  // is overwritten in place, else the copy joins the list, which stays sorted
  // by descending key. May raise QB_EXC_OUTOFMEMORY.
  void AddRevision(uint32_t key, const ModuleTypeRevision& revision);

  // The first revision, in descending key order, whose key is not above the
  // given key; the default revision when none is.
  const ModuleTypeRevision& SelectRevision(uint32_t key) const;

  const SdkVector<ModuleTypeRevision>& Revisions() const { return revisions_; }

  double curveAngle = 0.0;  // degrees, signed; 0 on straight modules
  double length = 0.0;      // mm
  double lowerMargin = 4.0;  // hand-over margins, mm
  double upperMargin = 4.0;
  double lowerTolerance = 4.0;  // position tolerances, mm
  double upperTolerance = 4.0;
  double hallTeachingThreshold = 0.0;  // raw sensor units
  double hallNominalEven = 0.0;
  double hallNominalOdd = 0.0;
  uint32_t valueCount = 0;
  uint32_t valueCapacity = 0;
  ModuleTypeRevision defaultRevision;

 private:
  SdkVector<ModuleTypeRevision> revisions_;
};

class ModuleTypeTable {
 public:
  struct Entry {
    uint32_t code;
    SharedPtr<ModuleTypeRecord> record;
  };

  static constexpr uint32_t kFirstCapacity = 10;

  // An empty table with room for kFirstCapacity entries. May raise
  // QB_EXC_OUTOFMEMORY.
  ModuleTypeTable();
  ~ModuleTypeTable();
  ModuleTypeTable(const ModuleTypeTable&) = delete;
  ModuleTypeTable& operator=(const ModuleTypeTable&) = delete;

  // The static initialiser of module load: builds the table with every
  // record, keeps it module-wide and registers Release as its static
  // destructor. Does nothing when the table exists. A failed allocation
  // raises QB_EXC_OUTOFMEMORY and leaves no table and nothing allocated.
  static void Build();
  // The static destructor: drops the module-wide table's handle.
  static void Release();
  // A new reference to the module-wide table; empty before the build.
  static SharedPtr<ModuleTypeTable> Instance();

  // The record of the code, or a copy of the (empty) default handle.
  SharedPtr<ModuleTypeRecord> Find(uint32_t code) const;
  // Appends {code, record} unless the code has an entry already. May raise
  // QB_EXC_OUTOFMEMORY, leaving the table unchanged.
  void Insert(uint32_t code, const SharedPtr<ModuleTypeRecord>& record);
  // Drops every entry's reference and frees the index.
  void ReleaseRecords();

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const Entry* Entries() const { return entries_; }

 private:
  void Grow();

  SharedPtr<ModuleTypeRecord> defaultRecord_;
  Entry* entries_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
};

// "MT0002" ... for the codes with a module class; "Invalid ModuleType" for
// every other code.
const char* GetModuleTypeName(uint32_t code);

bool IsNotHallNuvModuleType(uint32_t code);  // every code but 513 and 514
bool IsLypModuleType(uint32_t code);         // 16, 17
bool IsHallModuleType(uint32_t code);        // 257-260
bool IsHallNuvModuleType(uint32_t code);     // 513, 514
bool IsAnyHallModuleType(uint32_t code);     // 257-260, 513, 514
bool IsOnaTestModuleType(uint32_t code);     // 1026
bool IsOnaModuleType(uint32_t code);         // 1025, 1026

}  // namespace QbIoKyr::Core
