/*
 * Gathers the parts of all processing units and lets the registered blocks pick their own from
 * them. SetObjStatePS drives this: CollectParts fills a working list, records the part ids and
 * detaches the parts from their blocks, then ResolveBlocks hands each block its own copy of the
 * list. The working list lives only for the transition, while the ids and the resolved flag stay
 * behind for the parameter reads. The flag gates both id lists, so tools get them only after a
 * transition that went through.
 */
#include "track/PartBlockManager.h"

#include <cstring>

#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "framework/util/StreamWriter.h"
#include "track/PartBlock.h"
#include "track/RecordList.h"
#include "track/ServerTrace.h"

namespace QbIoKyr::Core::QbCom {

namespace {

constinit ModuleSingleton g_instance;

inline constexpr uint32_t kTraceLevelSummary = 0;

// The block behind a registered entry; null for an entry that is no block.
PartBlock* BlockOf(IBaseInterface* entry) {
  if (!entry) return nullptr;
  void* found = nullptr;
  if (QbFailed(entry->QueryInterface(IID_IPartBlock, &found)) || !found) return nullptr;
  auto* block = static_cast<IPartBlock*>(found);
  PartBlock* object = nullptr;
  if (QbFailed(block->GetObject(&object))) object = nullptr;
  // The query's reference is given back here, so the caller receives a plain pointer with nothing
  // to release; it must not outlive the registered entry.
  block->Release();
  return object;
}

}  // namespace

ModuleSingleton& PartBlockManager::ModuleInstance() { return g_instance; }

PartBlockManager::PartBlockManager() : ObjectBase(CLSID_PartBlockManager) {}

PartBlockManager::~PartBlockManager() { g_instance.Clear(this); }

void PartBlockManager::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult PartBlockManager::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IPartBlockRegistry) return AnswerInterface(&registryInterface_, out);
  if (iid == IID_IIdEnumerator) return AnswerInterface(&enumeratorInterface_, out);
  return QB_DEV_NOIFACE;
}

QbResult PartBlockManager::EnumerateIds(uint32_t* cookie, uint32_t* id) {
  if (!cookie || !id) return QB_E_POINTER;
  if (*cookie != 0) return QB_S_IGNORED;
  *id = kEnumeratedId;
  *cookie = 1;
  return QB_OK;
}

// --- parameters -------------------------------------------------------------------------------

QbResult PartBlockManager::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidContextValue:
      return ReadParameterValue(contextValue_, size, data);
    case kPidPartBlockEntryCount: {
      // The size must match exactly: a buffer of 8 bytes is turned down just as one of 2 is, with
      // size set to 4 for the next try.
      if (size != sizeof(uint32_t)) {
        size = sizeof(uint32_t);
        return QB_DEV_SIZE;
      }
      const uint32_t count = blocks_.EntryCount();
      return ReadParameterValue(count, size, data);
    }
    case kPidPartBlockIds:
      // The flag is lowered only when the next PREOP->SAFEOP begins, so the list stays readable
      // after a return to PREOP.
      if (!PartsResolved()) return QB_DEV_INVALIDSTATE;
      return blocks_.ReadObjectIds(size, data);
    case kPidCollectedPartCount: {
      // Unlike the id list, the count does not depend on the flag: it is 0 before the first
      // collection, and after a failed resolve the number of parts collected.
      const uint32_t count = static_cast<uint32_t>(partIds_.Size());
      return ReadParameterValue(count, size, data);
    }
    case kPidCollectedPartIds:
      if (!PartsResolved()) return QB_DEV_INVALIDSTATE;
      return ReadPartIds(size, data);
    case kPidLayoutRecords:
      return ReadRecords(layoutRecords_, size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult PartBlockManager::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidContextValue:
      return WriteParameterValue(contextValue_, size, data);
    case kPidLayoutRecords:
      return WriteLayoutRecords(size, data);
    default:
      return UnknownParameterWrite(pid);
  }
}

QbResult PartBlockManager::ReadPartIds(uint32_t& size, void* data) const {
  StreamWriter stream(data, size);
  for (uint32_t id : partIds_) stream.WriteU32(id);
  // The total also counts ids that did not fit: 3 ids need 12 bytes, so a buffer of 8 gets size 12
  // and QB_DEV_SIZE.
  const uint32_t needed = static_cast<uint32_t>(stream.GetTotal());
  if (needed > size) {
    size = needed;
    return QB_DEV_SIZE;
  }
  size = needed;
  return QB_OK;
}

QbResult PartBlockManager::WriteLayoutRecords(uint32_t size, const void* data) {
  // Only whole records are taken: 48 bytes make 2 records, 50 are refused, and 0 empties the list.
  if (size % sizeof(LayoutRecord) != 0) return QB_DEV_SIZE;
  if (size > 0 && !data) return QB_E_POINTER;
  try {
    layoutRecords_.Resize(size / sizeof(LayoutRecord));
  } catch (const RuntimeException&) {
    return QB_DEV_NOMEMORY;
  }
  // For an empty list data may be null, which memcpy does not allow even for 0 bytes.
  if (size > 0) std::memcpy(layoutRecords_.Data(), data, size);
  return QB_OK;
}

// --- PREOP->SAFEOP ----------------------------------------------------------------------------

// A repeated start (after SAFEOP->PREOP) collects and resolves from
// scratch: the list is emptied first and every part collected forgets its
// block, so no part is counted twice and no block meets its own parts as
// those of another.
QbResult PartBlockManager::SetObjStatePS(const void*) {
  // Lowered before anything is collected, so a failed resolve leaves the id lists refused rather
  // than showing those of a start that did not complete.
  partsResolved_ = 0;
  SdkVector<PartInterface*> parts;
  CollectParts(parts);
  TraceFormatted(ObjectServer(), kTraceLevelSummary, "%s: System has %u parts.", GetNamePointer(),
                 static_cast<uint32_t>(parts.Size()));
  const QbResult r = ResolveBlocks(parts);
  if (QbFailed(r)) return r;
  partsResolved_ = 1;
  return QB_OK;
}

void PartBlockManager::CollectParts(SdkVector<PartInterface*>& parts) {
  partIds_.Clear();
  ProcessingUnitRegistry* units = ProcessingUnitRegistry::Get();
  if (!units) return;
  for (ProcessingUnitAccess* unit : units->Accesses()) {
    SdkVector<PartInterface*>* list = unit ? unit->GetRegistryPartList() : nullptr;
    if (!list) continue;
    for (PartInterface* part : *list) {
      if (part) parts.PushBack(part);
    }
  }
  partIds_.Reserve(parts.Size());
  // All parts are detached before the first block resolves; doing it block by block would undo
  // what earlier blocks had just claimed.
  for (PartInterface* part : parts) {
    partIds_.PushBack(part->GetPartId());
    if (PartBlockMember* member = PartBlockMemberOf(part)) member->SetPartBlock(nullptr);
  }
}

QbResult PartBlockManager::ResolveBlocks(const SdkVector<PartInterface*>& collected) {
  for (const InfoProviderEntry& entry : blocks_.Entries()) {
    PartBlock* block = BlockOf(entry.provider);
    if (!block) continue;
    // Each block gets a copy of the list, which it empties.
    SdkVector<PartInterface*> parts;
    parts.Reserve(collected.Size());
    for (PartInterface* part : collected) parts.PushBack(part);
    const QbResult r = block->ResolveParts(parts);
    // Nothing is undone here for the blocks already resolved; the next CollectParts detaches their
    // parts.
    if (QbFailed(r)) return r;
  }
  return QB_OK;
}

}  // namespace QbIoKyr::Core::QbCom
