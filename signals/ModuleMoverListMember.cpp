/*
 * Creates a mover list object and hands it out only with its full capacity.
 */
#include "signals/ModuleMoverListMember.h"

#include "framework/object/ObjectMemory.h"

namespace QbIoKyr {

ModuleMoverList* ModuleMoverListMember::Create(uint32_t capacity) {
  ModuleMoverListMember* member = NewComponentObject<ModuleMoverListMember>(capacity);
  // A failed array allocation leaves Capacity() at 0, so a request for 8 ends here.
  if (member && member->list_.Capacity() != capacity) {
    member->Destroy(kDestroyFreesMemory);
    return nullptr;
  }
  return member;
}

void ModuleMoverListMember::Destroy(uint32_t flags) { DestroyComponentObject(this, flags); }

}  // namespace QbIoKyr
