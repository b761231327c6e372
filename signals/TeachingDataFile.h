// The teaching data file of a processing unit: keeps the modules' teaching
// data across restarts in the file "QbIoKyr.TeachingData.%u". This is the
// part the processing unit reaches: its binding to the system, whether a
// file was loaded (completely), and the digest of the modules' data. Load,
// apply, save and the digests themselves are filled in by the teaching
// code.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"

namespace QbIoKyr {

class TeachingDataFile final : public TeachingDataFileInterface {
 public:
  TeachingDataFile() = default;
  TeachingDataFile(const TeachingDataFile&) = delete;
  TeachingDataFile& operator=(const TeachingDataFile&) = delete;
  ~TeachingDataFile() = default;

  static TeachingDataFileInterface* Create();

  void Destroy(uint32_t flags) override;
  QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) override;
  bool IsLoaded() override { return loaded_; }
  bool IsLoadedComplete() override { return loaded_ && complete_; }
  uint8_t* ComputedDigest() override { return computedDigest_; }

  ObjectRegistry* Registry() const { return registry_; }
  FileSystemAccess* Files() const { return files_; }
  ObjectLogger* Logger() const { return logger_; }

 private:
  ObjectRegistry* registry_ = nullptr;
  ObjectLogger* logger_ = nullptr;
  FileSystemAccess* files_ = nullptr;
  uint8_t computedDigest_[16] = {};
  bool loaded_ = false;
  bool complete_ = false;
};

}  // namespace QbIoKyr
