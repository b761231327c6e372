#include "signals/TeachingDataFile.h"

#include <new>

#include "qb/QbOsSys.h"

namespace QbIoKyr {

TeachingDataFileInterface* TeachingDataFile::Create() {
  void* block = QbMemAllocate(sizeof(TeachingDataFile), nullptr, 0);
  return block ? new (block) TeachingDataFile() : nullptr;
}

void TeachingDataFile::Destroy(uint32_t flags) {
  this->~TeachingDataFile();
  if (flags & 1) QbMemFree(this);
}

QbResult TeachingDataFile::Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) {
  registry_ = registry;
  files_ = files;
  logger_ = logger;
  return QB_OK;
}

}  // namespace QbIoKyr
