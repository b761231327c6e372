/*
 * Follows module, row handle and table in turn to the status word; a missing step yields 0.
 */
#include "signals/SensorStep.h"

#include "core/ModuleTable.h"

namespace QbIoKyr {

uint16_t ModuleStatusWordOf(IMotorModule* module) {
  if (!module) return 0;
  const auto* handle = static_cast<const ModuleHandle*>(module->GetLink(kModuleRowLinkKind));
  if (!handle || !handle->table) return 0;
  return handle->table->ReadStatusWord(*handle);
}

}  // namespace QbIoKyr
