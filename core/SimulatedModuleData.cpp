/*
 * Passes one simulation step's bytes to the modules' data, writing nothing unless every check
 * holds.
 */
#include "core/SimulatedModuleData.h"

#include <cstring>

namespace QbIoKyr {

void CopySimulatedModuleData(const SimulatedDataCopy* record) {
  if (!record || !record->source || !record->block) return;
  const SimulatedDataInfo* info = record->source->GetCurrentInfo();
  if (!info || info->kind != kSimulatedDataCopyKind) return;
  SimulatedDataView* view = record->source->GetView(info);
  if (!view || view->GetKindSize(kSimulatedDataKind) != record->length) return;
  // The pointer is tested separately because a matching size does not prove there is data.
  uint8_t* data = view->GetKindData(kSimulatedDataKind);
  if (data && record->length != 0) std::memcpy(data, record->block, record->length);
}

}  // namespace QbIoKyr
