// The module-wide table of f64 values that every processing unit publishes
// as its data area 17. One table per loaded module, shared by reference:
// every unit and I/O driver holds a reference while it exists, and the
// module-wide reference is given up only when the last of them lets go, so
// that no unit ever finds the table emptied or replaced under it.
//
// Made, filled and dropped in the configuration context only; the values
// are read through the units' data areas.
#pragma once

#include <cstdint>

#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

class SharedValueTable {
 public:
  // A table of n zero entries (none when n < 1).
  explicit SharedValueTable(uint32_t n);
  ~SharedValueTable();
  SharedValueTable(const SharedValueTable&) = delete;
  SharedValueTable& operator=(const SharedValueTable&) = delete;

  // When the module holds no table, or one that has fewer than n entries
  // and nobody else holds, makes a table of n entries and keeps it.
  static void Ensure(uint32_t n);
  // A new reference to the module's table; without one an empty table is
  // made and kept first.
  static SharedPtr<SharedValueTable> Get();
  // A holder's destructor: drops its reference and, when only the module's
  // own reference is left, that one too, so the table is destroyed.
  static void Reset(SharedPtr<SharedValueTable>& holder);
  // The static destructor registered at load: drops the module's reference
  // whoever else still holds the table.
  static void DestroyModuleReference();
  // Whether the module holds a table (for tests and the unload path).
  static bool ModuleHoldsTable();

  uint32_t Count() const { return count_; }
  // Entry i, or null beyond the table: nothing reads or writes an entry the
  // table lacks.
  double* Entry(uint32_t i) { return i < count_ ? values_ + i : nullptr; }
  double* Values() { return values_; }
  uint32_t SizeInBytes() const { return count_ * static_cast<uint32_t>(sizeof(double)); }

 private:
  double* values_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace QbIoKyr
