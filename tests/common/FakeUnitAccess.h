// The processing unit's access interface as the tests' fakes answer it:
// every slot answers from a public field (empty by default: no store, no
// lists, no tracks), so a test sets only what its code under test reads.
// A test that must see a call (an operating-mode write, say) derives and
// overrides that slot.
#pragma once

#include <cstdint>

#include "core/KyrConfigBlock.h"
#include "core/ProcessingUnitInterfaces.h"
#include "framework/util/SdkVector.h"

namespace commontest {

using namespace QbIoKyr;

// Combines slots with fixed empty answers and slots backed by public fields that a test may change
// at any time. The configuration block is the main shared state: the operation mode is read from
// and written to it, and the mover type is read from it, so the code under test and the test see
// each other's changes. Without a block those getters answer 0. Pointers held in the fields are
// neither owned nor released here.
class FakeUnitAccess : public ProcessingUnitAccess {
 public:
  FakeUnitAccess() = default;
  // Keeps the address of the caller's block and makes no copy, so the block must outlive this
  // object.
  explicit FakeUnitAccess(KyrConfigBlock& block) : config(&block) {}

  // Does nothing, so an instance on the stack or inside a fixture survives a Destroy call; its
  // storage stays with whoever created it.
  void Destroy(uint32_t) override {}
  ModuleDataStore* GetModuleDataStore() override { return nullptr; }
  RepositoryObjectTable* GetObjectTable() override { return nullptr; }
  KyrConfigBlock* GetConfig() override { return config; }
  const KyrConfigBlock* GetConfigConst() override { return config; }
  NoiseRecord* GetNoiseRecord() override { return nullptr; }
  MoverDetectionInterface* GetMoverDetection() override { return nullptr; }
  SignalChainCacheInterface* GetSignalChainCache() override { return chainCache; }
  uint32_t GetObjectId() override { return objectId; }
  uint32_t GetParentId() override { return 0; }
  uint32_t Reserved10() override { return 0; }
  const char* GetName() override { return name; }
  uint32_t GetMagnetPlateType() override { return 0; }
  ObjectLogger* GetLogger() override { return logger; }
  void SetLogger(ObjectLogger* l) override { logger = l; }
  MoverIdDetectionInterface* GetMoverIdDetection() override { return nullptr; }
  void WriteMoverIds(StreamWriter*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return nullptr; }
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return nullptr; }
  MoverTable* GetMoverTable() override { return nullptr; }
  // Reads the block's MagnetPlateType, while GetMagnetPlateType stays at 0 whatever the block
  // holds. With a block value of 3, this slot answers 3 and that one 0.
  uint32_t GetMoverType() override { return config ? config->MagnetPlateType : 0; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  uint32_t GetOperationMode() override { return config ? config->OperationMode : 0; }
  // Stores the mode unchecked in the shared block, where GetOperationMode reads it back. With no
  // block there is nowhere to keep it, so the call fails and the mode still reads 0.
  QbResult SetOperationMode(uint32_t mode) override {
    if (!config) return QB_E_NOTIMPL;
    config->OperationMode = mode;
    return QB_OK;
  }
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return nullptr; }
  void WritePartIds(StreamWriter*) override {}
  SdkVector<PartInterface*>* GetRegistryPartList() override { return parts; }
  uint32_t GetMoverSortOrder() override { return 0; }
  void WriteLineTaskIds(StreamWriter*) override {}
  uint32_t GetTeachingFileNumber() override { return 0; }
  TrackTopologyInterface* FindTrack(uint32_t) override { return nullptr; }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return nullptr; }
  void WriteTrackIds(StreamWriter*) override {}
  void SetDriverOwned(bool owned) override { driverOwned = owned; }
  bool IsDriverOwned() override { return driverOwned; }
  void ResizeCorrectedEncoderImage(uint32_t) override {}
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return nullptr; }
  uint32_t GetCorrectedEncoderImageSize() override { return 0; }
  uint64_t* GetCorrectedEncoderImage() override { return nullptr; }
  IDumpTrigger* GetDumpTrigger() override { return dumpTrigger; }
  // Leaves the area pointer unwritten, so a caller may use it only after a true answer from an
  // override.
  bool IsInControlArea(uint32_t, double, Core::ControlArea**) override { return false; }
  // Only the result is scripted; the summary is not filled in, even when a test sets
  // trackInfoResult to QB_OK. A test that needs its contents overrides this slot.
  QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return trackInfoResult; }

  KyrConfigBlock* config = nullptr;
  SignalChainCacheInterface* chainCache = nullptr;
  ObjectLogger* logger = nullptr;
  IDumpTrigger* dumpTrigger = nullptr;
  // Null means there is no list at all, which differs from a list with no entries; point it at an
  // SdkVector to test the latter.
  SdkVector<PartInterface*>* parts = nullptr;
  bool driverOwned = false;
  uint32_t objectId = 0;
  const char* name = "Unit";
  QbResult trackInfoResult = QB_DEV_NOTFOUND;
};

}  // namespace commontest
