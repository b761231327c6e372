// The runtime class "QbIoKyr!QbIoKyr::KyrIoDriver".
#pragma once

#include "core/SharedValueTable.h"
#include "framework/object/ObjectBase.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrIoDriver = QbMakeGuid("{92F862A6-DEC9-462A-8185-7056CE5FF6EE}");

// Placeholder: the processing core fills this class in. It already holds
// its share of the module-wide value table, as every driver does.
class KyrIoDriver final : public ObjectBase {
 public:
  KyrIoDriver();
  ~KyrIoDriver();
  void Destroy(uint32_t flags) override;

 private:
  SharedPtr<SharedValueTable> sharedValues_;
};

}  // namespace QbIoKyr
