/*
 * Keeps one registry per module, built in QbMemAllocate memory and reached through a single
 * pointer that is null before Create and after Destroy. Units sit in two lists of bare pointers
 * that own nothing, so an entry must be removed before its object dies. The teaching check asks
 * the listed units for their configuration at each call and stores no file numbers itself.
 */
#include "core/ProcessingUnitRegistry.h"

#include <new>

#include "core/KyrConfigBlock.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/util/RuntimeException.h"
#include "qb/QbOsSys.h"

namespace QbIoKyr {

namespace {

constinit ProcessingUnitRegistry* g_registry = nullptr;
constinit uint32_t g_parameter41 = 0;

inline constexpr uint32_t kMessageTeachingFileNumberInUse = 9050;

// Compacts in place: kept never passes i, so no unread element is overwritten. Removing A from [A,
// B, A, C] leaves [B, C] with kept at 2; an absent item changes nothing.
template <typename T>
void RemoveFrom(SdkVector<T*>& list, T* item) {
  uint64_t kept = 0;
  for (uint64_t i = 0; i < list.Size(); ++i) {
    if (list[i] != item) list[kept++] = list[i];
  }
  list.Resize(kept);
  // The last unit gone, the list's storage goes too.
  if (kept == 0) list = SdkVector<T*>();
}

}  // namespace

void ProcessingUnitRegistry::Create() {
  if (g_registry) return;
  void* block = QbMemAllocate(sizeof(ProcessingUnitRegistry), nullptr, 0);
  if (!block) return;
  g_registry = new (block) ProcessingUnitRegistry();
}

void ProcessingUnitRegistry::Destroy() {
  ProcessingUnitRegistry* registry = g_registry;
  if (!registry) return;
  // Cleared first, so Get already answers null while the destructor runs.
  g_registry = nullptr;
  registry->~ProcessingUnitRegistry();
  QbMemFree(registry);
}

ProcessingUnitRegistry* ProcessingUnitRegistry::Get() { return g_registry; }

void ProcessingUnitRegistry::AddUnit(ProcessingUnitEntry* entry) {
  if (entry) entries_.PushBack(entry);
}

void ProcessingUnitRegistry::AddAccess(ProcessingUnitAccess* access) {
  if (access) accesses_.PushBack(access);
}

void ProcessingUnitRegistry::RemoveUnit(ProcessingUnitEntry* entry) { RemoveFrom(entries_, entry); }

void ProcessingUnitRegistry::RemoveAccess(ProcessingUnitAccess* access) { RemoveFrom(accesses_, access); }

QbResult ProcessingUnitRegistry::CheckTeachingFileNumber(ProcessingUnitEntry* caller) const {
  if (!caller) return QB_E_POINTER;
  const KyrConfigBlock* own = caller->GetConfig();
  // A missing configuration counts as teaching switched off.
  if (!own || !own->TeachingEnabled) return QB_OK;
  const uint32_t number = own->TeachingFileNumber;
  for (ProcessingUnitEntry* other : entries_) {
    if (other == caller) continue;
    const KyrConfigBlock* config = other->GetConfig();
    if (!config || !config->TeachingEnabled || config->TeachingFileNumber != number) continue;
    ReportMessage(caller->GetLogger(), kMessageTeachingFileNumberInUse, MessageKind::Error, number,
                  other->GetName());
    // The first match in registration order ends the search, so a call reports at most one
    // conflict.
    return QB_DEV_INVALIDSTATE;
  }
  return QB_OK;
}

uint32_t& ModuleWideParameter41() { return g_parameter41; }

}  // namespace QbIoKyr
