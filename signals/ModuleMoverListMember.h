// The MoverList of a motor module as the module holds it: made by the
// module's constructor through the creator the module file installs, and
// destroyed with the module.
#pragma once

#include <cstdint>

#include "modules/ModuleMembers.h"
#include "signals/MoverList.h"

namespace QbIoKyr {

class ModuleMoverListMember final : public ModuleMoverList {
 public:
  // The creator: null when the object or the list's room cannot be had, so
  // that a module never starts with a list that takes no mover.
  static ModuleMoverList* Create(uint32_t capacity);

  explicit ModuleMoverListMember(uint32_t capacity) : list_(capacity) {}
  ~ModuleMoverListMember() = default;

  void Destroy(uint32_t flags) override;
  MoverList* GetList() override { return &list_; }
  uint32_t CopyEntries(MoverInterface** out, uint32_t room) override { return list_.CopyEntries(out, room); }
  uint32_t CopyObjectIds(uint32_t* out, uint32_t room) override { return list_.CopyObjectIds(out, room); }

 private:
  MoverList list_;
};

}  // namespace QbIoKyr
