/*
 * Holds a configured list of part entries and, on request, turns their object ids into part
 * pointers that are marked as belonging to this block. The entries and the position values arrive
 * through SetObjPara. The INIT to PREOP transition then checks the positions and registers the
 * block with its manager. ResolveParts needs the entries in place: it looks each one up in the
 * parts the caller passes in, claims the part through PartBlockMember and records it in resolved_.
 * The way back to INIT unregisters the block and drops the resolved list, while the configured
 * entries stay.
 */
#include "track/PartBlock.h"

#include <cstring>

#include "framework/binding/ParentBinding.h"
#include "framework/object/ObjectMemory.h"
#include "framework/util/RuntimeException.h"
#include "track/RecordList.h"
#include "track/ServerTrace.h"

namespace QbIoKyr::Core::QbCom {

namespace {

inline constexpr uint32_t kTraceLevelConfiguration = 20;

const ExpectedParent kExpectedManager{IID_IPartBlockRegistry, "parent - PartBlockManager is expected",
                                      "PartBlockManager"};

// Linear search that skips null slots. The first part with the id wins, and null means that no
// part has it.
PartInterface* FindPart(const SdkVector<PartInterface*>& parts, uint32_t partObjectId) {
  for (PartInterface* part : parts) {
    if (part && part->GetPartId() == partObjectId) return part;
  }
  return nullptr;
}

}  // namespace

// Parts list in the processing unit's registry by the core's view; a part
// carries its block on its own side, which not every class that answers
// the core's view has.
PartBlockMember* PartBlockMemberOf(PartInterface* part) { return dynamic_cast<PartBlockMember*>(part); }

PartBlock::PartBlock() : ObjectBase(CLSID_PartBlock) {}

PartBlock::~PartBlock() = default;

void PartBlock::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult PartBlock::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  if (iid == IID_IPartBlock) return AnswerInterface(&blockInterface_, out);
  return QB_DEV_NOIFACE;
}

QbResult PartBlock::BlockInterface::GetObject(PartBlock** out) {
  // The pointer is handed out as it is, without a reference added here.
  if (!out) return QB_E_POINTER;
  *out = &owner_;
  return QB_OK;
}

// --- parameters -------------------------------------------------------------------------------

QbResult PartBlock::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidContextValue:
      return ReadParameterValue(contextValue_, size, data);
    case kPidActivePosition:
      return ReadParameterValue(activePosition_, size, data);
    case kPidPositionCount:
      return ReadParameterValue(positionCount_, size, data);
    case kPidPartBlockEntries:
      return ReadRecords(entries_, size, data);
    default:
      return GetVersionPara(pid, size, data);
  }
}

QbResult PartBlock::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  switch (pid) {
    case kPidContextValue:
      return WriteParameterValue(contextValue_, size, data);
    case kPidActivePosition:
      return WriteParameterValue(activePosition_, size, data);
    case kPidPositionCount:
      return WriteParameterValue(positionCount_, size, data);
    case kPidPartBlockEntries:
      return WriteEntries(size, data);
    default:
      return UnknownParameterWrite(pid);
  }
}

// The list is written whole: it takes the written number of entries.
QbResult PartBlock::WriteEntries(uint32_t size, const void* data) {
  // Only whole entries are accepted. A size of 0 passes and empties the list, which ResolveParts
  // later answers with QB_DEV_INVALIDVALUE.
  if (size % sizeof(PartBlockEntry) != 0) return QB_DEV_SIZE;
  if (size > 0 && !data) return QB_E_POINTER;
  try {
    // The resize comes first so that the copy below has room for all bytes. Its exception is
    // turned into a result code here and does not reach the caller of SetObjPara.
    entries_.Resize(size / sizeof(PartBlockEntry));
  } catch (const RuntimeException&) {
    return QB_DEV_NOMEMORY;
  }
  if (size > 0) std::memcpy(entries_.Data(), data, size);
  return QB_OK;
}

// --- transitions -------------------------------------------------------------------------------

QbResult PartBlock::SetObjStateIP(IObjectServer* server, const void* initList) {
  const QbResult r = ObjectBase::SetObjStateIP(server, initList);
  // Runs before the base result is checked, so the logger is set up even when the base step
  // failed.
  SetUpObjectLogger(logging_, server, static_cast<IComponentObject*>(this));
  if (QbFailed(r)) return r;
  // The two values are compared here and not when written, so they can be set in either order.
  // With a count of 4, an active position of 4 passes and 5 is refused.
  if (activePosition_ > positionCount_) {
    TraceFormatted(ObjectServer(), kTraceLevelConfiguration,
                   "% s: Active position must be smaller or equal to the position count.", GetNamePointer());
    return QB_DEV_INVALIDVALUE;
  }
  // Registration is the last step, so a block with refused positions never reaches the manager.
  return BindParent(parent_, kExpectedManager, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                    OwnLogger(), [this](IPartBlockRegistry* manager) {
                      return manager->Register(&blockInterface_);
                    });
}

// The parts resolved into the block are forgotten here but not touched:
// they may be gone already. Their block is reset when the manager next
// collects the parts.
QbResult PartBlock::SetObjStatePI() {
  // Null when no manager is bound. Unregister has to come before the reset, which lets go of the
  // binding the manager was reached through.
  if (IPartBlockRegistry* manager = parent_.Interface()) {
    manager->Unregister(&blockInterface_);
    parent_.Reset();
  }
  resolved_ = SdkVector<ResolvedPartEntry>();
  const QbResult r = ObjectBase::SetObjStatePI();
  logging_.logger = {};
  logging_.eventLogger.Reset();
  logging_.counter = {};
  return r;
}

// --- resolution -------------------------------------------------------------------------------

QbResult PartBlock::ResolveParts(SdkVector<PartInterface*>& parts) {
  QbResult result = QB_OK;
  if (entries_.Empty()) {
    result = QB_DEV_INVALIDVALUE;
  } else {
    // Each start resolves the block anew.
    resolved_.Clear();
    resolved_.Reserve(entries_.Size());
    for (const PartBlockEntry& entry : entries_) {
      result = ResolveEntry(entry, parts);
      // The first failing entry ends the loop. If the second of three fails, resolved_ holds one
      // entry and the third is not looked up.
      if (QbFailed(result)) break;
    }
  }
  // The caller's list is emptied on success and failure alike, so it must be filled again before
  // another call can find parts in it.
  parts.Clear();
  return result;
}

QbResult PartBlock::ResolveEntry(const PartBlockEntry& entry, const SdkVector<PartInterface*>& parts) {
  PartInterface* part = FindPart(parts, entry.partObjectId);
  // An unknown id and a part without the PartBlockMember side both end up null here and get the
  // same error.
  PartBlockMember* member = part ? PartBlockMemberOf(part) : nullptr;
  if (!member) {
    TraceFormatted(ObjectServer(), kTraceLevelConfiguration,
                   "%s: Could not resolve part with object ID 0x%X. Please make sure that the object ID is "
                   "valid part.",
                   GetNamePointer(), entry.partObjectId);
    return QB_DEV_INVALIDOID;
  }
  PartBlock* owner = member->GetPartBlock();
  // A part already claimed by this block passes, which lets a later start resolve it again. An id
  // listed twice therefore gives two resolved entries.
  if (owner && owner != this) {
    TraceFormatted(ObjectServer(), kTraceLevelConfiguration,
                   "%s: Part with object ID 0x%X is already added to a PartBlock. Please make sure that the "
                   "part is only added to one part block.",
                   GetNamePointer(), entry.partObjectId);
    return QB_DEV_INVALIDVALUE;
  }
  // From here on another block that lists this part is refused by the owner check above.
  member->SetPartBlock(this);
  resolved_.PushBack(ResolvedPartEntry{part, entry.firstValue, entry.secondValue});
  return QB_OK;
}

}  // namespace QbIoKyr::Core::QbCom
