#include "core/SharedValueTable.h"

#include <new>

#include "framework/util/ContainerMemory.h"

namespace QbIoKyr {

namespace {

// The module's reference. A module constructs no global object with a
// destructor (its static destructors run from the module's own registry),
// so the reference lives in raw storage, made on first use and ended by
// DestroyModuleReference.
alignas(SharedPtr<SharedValueTable>) constinit unsigned char g_storage[sizeof(SharedPtr<SharedValueTable>)] = {};
constinit bool g_constructed = false;

SharedPtr<SharedValueTable>& ModuleReference() {
  if (!g_constructed) {
    ::new (static_cast<void*>(g_storage)) SharedPtr<SharedValueTable>();
    g_constructed = true;
  }
  return *std::launder(reinterpret_cast<SharedPtr<SharedValueTable>*>(g_storage));
}

}  // namespace

SharedValueTable::SharedValueTable(uint32_t n) {
  if (n < 1) return;
  values_ = static_cast<double*>(AllocateArrayOrRaise(n, sizeof(double)));
  count_ = n;
  for (uint32_t i = 0; i < n; ++i) values_[i] = 0.0;
}

SharedValueTable::~SharedValueTable() { FreeBlock(values_); }

void SharedValueTable::Ensure(uint32_t n) {
  SharedPtr<SharedValueTable>& module = ModuleReference();
  if (module && (module->Count() >= n || module.UseCount() > 1)) return;
  module = MakeShared<SharedValueTable>(n);
}

SharedPtr<SharedValueTable> SharedValueTable::Get() {
  SharedPtr<SharedValueTable>& module = ModuleReference();
  if (!module) module = MakeShared<SharedValueTable>(0);
  return module;
}

void SharedValueTable::Reset(SharedPtr<SharedValueTable>& holder) {
  holder.Release();
  SharedPtr<SharedValueTable>& module = ModuleReference();
  if (module && module.UseCount() == 1) module.Release();
}

void SharedValueTable::DestroyModuleReference() {
  if (!g_constructed) return;
  ModuleReference().~SharedPtr<SharedValueTable>();
  g_constructed = false;
}

bool SharedValueTable::ModuleHoldsTable() { return g_constructed && static_cast<bool>(ModuleReference()); }

}  // namespace QbIoKyr
