// The module file QbIoKyr: its control object with the class factory of its
// 62 classes, its module start and stop work, and its load-time initialisers.
#pragma once

#include <cstdint>

#include "framework/module/ClassTable.h"
#include "framework/module/ModuleControl.h"
#include "framework/module/StaticObjectRegistry.h"

namespace QbIoKyr {

inline constexpr const char* kQbIoKyrModuleName = "QbIoKyr.qmx";
inline constexpr ModuleVersion kQbIoKyrVersion{{4, 0, 98, 0}};

// The classes in the order the enumeration hands them out.
const ClassTable& QbIoKyrClassTable();

// What DllMain(attach) runs, in this order.
const StaticInitialiserTable& QbIoKyrInitialisers();

class QbIoKyrModuleControl final : public ModuleControl {
 public:
  QbIoKyrModuleControl();
  ~QbIoKyrModuleControl();

  void Destroy(uint32_t flags) override;
  // The CoE dictionary store, the processing-unit registry and the
  // current-table store, in this order; the result of the last.
  QbResult OnModuleStart() override;
  // The stores in the opposite order, then the class factory's reference on
  // the controller manager.
  QbResult OnModuleStop() override;
  QbResult ClassFactoryRequest(uint32_t operation, uint32_t index, QbGuid* clsid, const QbGuid* iid,
                               void** out, const char** name) override;
};

}  // namespace QbIoKyr
