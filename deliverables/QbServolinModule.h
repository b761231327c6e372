// The module file QbServolin: its control object with the class factory of
// its ten classes and the factory's hold on the process-wide manager, and its
// load-time initialisers.
#pragma once

#include <cstdint>

#include "framework/module/ClassTable.h"
#include "framework/module/ModuleControl.h"
#include "framework/module/StaticObjectRegistry.h"

namespace QbIoKyr {

inline constexpr const char* kQbServolinModuleName = "QbServolin.qmx";
inline constexpr ModuleVersion kQbServolinVersion{{4, 0, 98, 0}};

const ClassTable& QbServolinClassTable();
const StaticInitialiserTable& QbServolinInitialisers();

class QbServolinModuleControl final : public ModuleControl {
 public:
  QbServolinModuleControl();
  ~QbServolinModuleControl();

  void Destroy(uint32_t flags) override;
  // Gives back the reference the class factory took on the manager.
  QbResult OnModuleStop() override;
  QbResult ClassFactoryRequest(uint32_t operation, uint32_t index, QbGuid* clsid, const QbGuid* iid,
                               void** out, const char** name) override;
};

}  // namespace QbIoKyr
