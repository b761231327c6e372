// The runtime class "QbIoKyr!QbIoKyr::KyrProcessingUnit".
//
// So far the unit carries its configuration, its parameter table, its
// entry in the module-wide unit registry and its share of the module-wide
// value table (data area 17). The Repository, the lines, the registration
// interfaces and the cycle come with the rest of the processing core; until
// then the unit holds the registry, the noise record and its detection and
// teaching objects itself.
#pragma once

#include <atomic>

#include "core/KyrConfigBlock.h"
#include "core/NeighbourInterfaces.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitParameters.h"
#include "core/SharedValueTable.h"
#include "framework/object/DataAreaObjectBase.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_KyrProcessingUnit = QbMakeGuid("{61827435-7B03-4734-A344-F5A75F8060C8}");

// The data area that publishes the module-wide value table.
inline constexpr uint32_t kSharedValueArea = 17;
inline constexpr uint32_t kSharedValueCount = 10;

class KyrProcessingUnit final : public DataAreaObjectBase, public ProcessingUnitEntry {
 public:
  KyrProcessingUnit();
  ~KyrProcessingUnit();
  // Slot 14 of the primary interface and slot 0 of ProcessingUnitEntry.
  void Destroy(uint32_t flags) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  // Area 17: entry offset / 8 of the module-wide value table. Offsets at or
  // past the table's end are refused; an empty table has no area.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  // --- ProcessingUnitEntry
  KyrConfigBlock* GetConfig() override { return &config_; }
  bool IsDriverOwned() override { return driverOwned_; }
  ObjectLogger* GetLogger() override { return logger_; }
  const char* GetName() override { return GetNamePointer(); }
  uint32_t GetObjectId() override { return ObjectId(); }
  using DataAreaObjectBase::GetObjectId;

  void SetDriverOwned(bool owned) { driverOwned_ = owned; }
  // The sink the unit reports through; also where ignored commands go.
  void SetLogger(ObjectLogger* logger);
  ProcessingUnitParameters& Parameters() { return parameters_; }
  ObjectRegistry& Registry() { return registry_; }
  NoiseRecord& Noise() { return noise_; }
  uint32_t StartUpCount() const { return startUpCounter_.load(); }
  bool IsDumpRequested() const { return dumpRequest_.load() != 0; }

 private:
  void MakeNeighbours();
  void DestroyNeighbours();

  ObjectRegistry registry_;
  KyrConfigBlock config_;
  NoiseRecord noise_;
  std::atomic<uint32_t> startUpCounter_{0};
  std::atomic<uint8_t> dumpRequest_{0};
  ProcessingUnitParameters parameters_;
  SharedPtr<SharedValueTable> sharedValues_;
  MoverDetectionInterface* moverDetection_ = nullptr;
  MoverIdDetectionInterface* moverIdDetection_ = nullptr;
  TeachingDataFileInterface* teachingFile_ = nullptr;
  TeachingProcedureInterface* teaching_ = nullptr;
  ObjectLogger* logger_ = nullptr;
  bool driverOwned_ = false;
  bool registered_ = false;
};

}  // namespace QbIoKyr
