// What the part-block tests stand on: parts that carry a block, and
// processing units that answer only their part lists, listed in the
// module-wide processing-unit registry.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/util/SdkVector.h"
#include "track/PartBlock.h"

namespace tracktest {

using namespace QbIoKyr;
using Core::QbCom::PartBlock;
using Core::QbCom::PartBlockMember;

class FakeBlockPart final : public PartInterface, public PartBlockMember {
 public:
  explicit FakeBlockPart(uint32_t id) : partId(id) {}

  uint32_t GetPartId() override { return partId; }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t) override {}
  uint32_t GetGlobalNumber() override { return 0; }
  void BindRecord(PartRecord*) override {}
  void SetMessageLogger(ObjectLogger*) override {}
  void SetRegistry(ObjectRegistry*) override {}
  void AddStateSource(StateCounter8*) override {}
  float GetStartGap() override { return 0.0f; }
  float GetEndGap() override { return 0.0f; }
  void SortModules() override {}
  bool CheckModuleOrder() override { return true; }
  void StepResetRequest() override {}
  void UpdateState() override {}

  PartBlock* GetPartBlock() override { return block; }
  void SetPartBlock(PartBlock* b) override { block = b; }

  uint32_t partId;
  PartBlock* block = nullptr;
};

// A part of a class that keeps no block.
class PlainPart final : public PartInterface {
 public:
  explicit PlainPart(uint32_t id) : partId(id) {}
  uint32_t GetPartId() override { return partId; }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t) override {}
  uint32_t GetGlobalNumber() override { return 0; }
  void BindRecord(PartRecord*) override {}
  void SetMessageLogger(ObjectLogger*) override {}
  void SetRegistry(ObjectRegistry*) override {}
  void AddStateSource(StateCounter8*) override {}
  float GetStartGap() override { return 0.0f; }
  float GetEndGap() override { return 0.0f; }
  void SortModules() override {}
  bool CheckModuleOrder() override { return true; }
  void StepResetRequest() override {}
  void UpdateState() override {}

  uint32_t partId;
};

// A processing unit as the part block manager sees it: its part list.
class FakeUnitAccess final : public ProcessingUnitAccess {
 public:
  void Add(PartInterface* part) { parts.PushBack(part); }

  void Destroy(uint32_t) override {}
  ModuleDataStore* GetModuleDataStore() override { return nullptr; }
  RepositoryObjectTable* GetObjectTable() override { return nullptr; }
  KyrConfigBlock* GetConfig() override { return nullptr; }
  const KyrConfigBlock* GetConfigConst() override { return nullptr; }
  NoiseRecord* GetNoiseRecord() override { return nullptr; }
  MoverDetectionInterface* GetMoverDetection() override { return nullptr; }
  SignalChainCacheInterface* GetSignalChainCache() override { return nullptr; }
  uint32_t GetObjectId() override { return 0; }
  uint32_t GetParentId() override { return 0; }
  uint32_t Reserved10() override { return 0; }
  const char* GetName() override { return "Unit"; }
  uint32_t GetMagnetPlateType() override { return 0; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  MoverIdDetectionInterface* GetMoverIdDetection() override { return nullptr; }
  void WriteMoverIds(StreamWriter*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return nullptr; }
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return nullptr; }
  MoverTable* GetMoverTable() override { return nullptr; }
  uint32_t GetMoverType() override { return 0; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  uint32_t GetOperationMode() override { return 0; }
  QbResult SetOperationMode(uint32_t) override { return QB_E_NOTIMPL; }
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return nullptr; }
  void WritePartIds(StreamWriter*) override {}
  SdkVector<PartInterface*>* GetRegistryPartList() override { return withoutList ? nullptr : &parts; }
  uint32_t GetMoverSortOrder() override { return 0; }
  void WriteLineTaskIds(StreamWriter*) override {}
  uint32_t GetTeachingFileNumber() override { return 0; }
  TrackTopologyInterface* FindTrack(uint32_t) override { return nullptr; }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return nullptr; }
  void WriteTrackIds(StreamWriter*) override {}
  void SetDriverOwned(bool) override {}
  bool IsDriverOwned() override { return false; }
  void ResizeCorrectedEncoderImage(uint32_t) override {}
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return nullptr; }
  uint32_t GetCorrectedEncoderImageSize() override { return 0; }
  uint64_t* GetCorrectedEncoderImage() override { return nullptr; }
  IDumpTrigger* GetDumpTrigger() override { return nullptr; }
  bool IsInControlArea(uint32_t, double, Core::ControlArea**) override { return false; }
  QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return QB_E_NOTIMPL; }

  SdkVector<PartInterface*> parts;
  bool withoutList = false;
};

}  // namespace tracktest
