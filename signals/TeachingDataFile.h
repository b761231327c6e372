// The teaching data file of a processing unit: keeps the modules' teaching
// data across restarts in the file "QbIoKyr.TeachingData.%u", hands each
// record back to its module at start-up, and takes MD5 digests so that the
// configuration can fix the teaching a project was commissioned with.
//
// Init, Load and Save run in the unit's state transitions. Apply,
// VerifyDigest and ComputeDigest run in the master line's system step while
// no module's sensor step runs; they allocate nothing (the digest buffer and
// the match counters are sized at Init). The object takes no lock.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/util/Md5.h"
#include "framework/util/SdkVector.h"
#include "signals/TeachingFileFormat.h"

namespace QbIoKyr {

class KyrConfigBlock;

class TeachingDataFile final : public TeachingDataFileInterface {
 public:
  static constexpr uint32_t kFileNameCapacity = 256;

  TeachingDataFile() = default;
  TeachingDataFile(const TeachingDataFile&) = delete;
  TeachingDataFile& operator=(const TeachingDataFile&) = delete;
  ~TeachingDataFile() = default;

  static TeachingDataFileInterface* Create();

  void Destroy(uint32_t flags) override;
  const char* GetFileName() override;
  FileSystemAccess* GetFileAccess() override { return files_; }
  uint8_t* FileDigest() override { return fileDigest_; }
  uint8_t* ComputedDigest() override { return computedDigest_; }
  uint32_t ErrorCount() override { return errorCount_; }
  uint32_t WarningCount() override { return warningCount_; }
  ObjectLogger* GetLogger() override { return logger_; }
  bool IsLoadedComplete() override { return content_.IsComplete(); }
  bool IsLoaded() override { return content_.loaded; }
  QbResult Load() override;
  QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) override;
  QbResult Apply() override;
  QbResult Save() override;
  void ComputeDigest() override;
  bool VerifyDigest() override;

  // Matches every record to a module by its vtn and identity tag, or by its
  // object id when it has no valid vtn, and applies it; then warns for
  // every module that did not get exactly one record.
  void ApplyByIdentity();
  // Warns for a type or identity that differs (the data is applied all the
  // same) and hands the data to the module.
  void ApplyRecord(const TeachingRecord& record, IMotorModule& module);

  ObjectRegistry* Registry() const { return registry_; }
  const TeachingFileContent& Content() const { return content_; }
  // Tests and the fuzz target read a file's bytes without a file service.
  TeachingFileContent& MutableContent() { return content_; }

 private:
  IMotorModule* MatchByIdentity(const TeachingRecord& record, uint64_t* position);
  IMotorModule* MatchByObjectId(const TeachingRecord& record, bool fileComplete, uint64_t* position);
  void CountMatch(uint64_t position);
  void WarnUnmatchedModules();
  void Warn() { ++warningCount_; }
  const KyrConfigBlock* Config() const;

  ObjectRegistry* registry_ = nullptr;
  ObjectLogger* logger_ = nullptr;
  FileSystemAccess* files_ = nullptr;
  char fileName_[kFileNameCapacity] = {};
  SdkVector<uint8_t> digestBuffer_;
  SdkVector<uint8_t> matchCounters_;
  Md5 md5_;
  uint8_t fileDigest_[Md5::kDigestSize] = {};
  uint8_t computedDigest_[Md5::kDigestSize] = {};
  TeachingFileContent content_;
  uint32_t errorCount_ = 0;
  uint32_t warningCount_ = 0;
};

}  // namespace QbIoKyr
