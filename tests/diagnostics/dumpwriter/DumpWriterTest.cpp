// The dump writer's buffer: sized at start-up from the system's counts,
// grown by the fallback resize, and what the file job is handed.
#include <gtest/gtest.h>

#include "core/ProcessingUnitInterfaces.h"
#include "diagnostics/DumpWriter.h"
#include "framework/util/SdkVector.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

using namespace QbIoKyr;

// The unit's access interface with the three lists the sizing counts.
class CountingAccess final : public ProcessingUnitAccess {
 public:
  CountingAccess(uint64_t modules, uint64_t movers, uint64_t tracks) {
    moduleList.Resize(modules, nullptr);
    moverList.Resize(movers, nullptr);
    trackList.Resize(tracks, nullptr);
  }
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
  const char* GetName() override { return "Kyr1"; }
  uint32_t GetMagnetPlateType() override { return 0; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  MoverIdDetectionInterface* GetMoverIdDetection() override { return nullptr; }
  void WriteMoverIds(StreamWriter*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return &moduleList; }
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return &moverList; }
  MoverTable* GetMoverTable() override { return nullptr; }
  uint32_t GetMoverType() override { return 0; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  uint32_t GetOperationMode() override { return 0; }
  QbResult SetOperationMode(uint32_t) override { return 0; }
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return nullptr; }
  void WritePartIds(StreamWriter*) override {}
  SdkVector<PartInterface*>* GetRegistryPartList() override { return nullptr; }
  uint32_t GetMoverSortOrder() override { return 0; }
  void WriteLineTaskIds(StreamWriter*) override {}
  uint32_t GetTeachingFileNumber() override { return 0; }
  TrackTopologyInterface* FindTrack(uint32_t) override { return nullptr; }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return &trackList; }
  void WriteTrackIds(StreamWriter*) override {}
  void SetDriverOwned(bool) override {}
  bool IsDriverOwned() override { return false; }
  void ResizeCorrectedEncoderImage(uint32_t) override {}
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return nullptr; }
  uint32_t GetCorrectedEncoderImageSize() override { return 0; }
  uint64_t* GetCorrectedEncoderImage() override { return nullptr; }
  IDumpTrigger* GetDumpTrigger() override { return nullptr; }
  bool IsInControlArea(uint32_t, double, Core::ControlArea**) override { return false; }
  QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return 0; }

  SdkVector<IMotorModule*> moduleList;
  SdkVector<MoverInterface*> moverList;
  SdkVector<TrackTopologyInterface*> trackList;
};

TEST(DumpWriter, StartUpSizesTheBufferFromTheSystemsCounts) {
  struct Case {
    uint64_t modules, movers, tracks;
    uint32_t capacity;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 0, 1, 0},
      {10, 0, 1, 5632},             // 10 x 512 x 1.1
      {10, 4, 3, 5733},             // (5120 + 80 + 4 + 8) x 1.1, truncated
      {1, 1, 1, static_cast<uint32_t>((512 + 20 + 4) * 1.1)},
  };
  for (const Case& c : cases) {
    DumpWriterInterface* writer = DumpWriter::Create();
    ASSERT_NE(writer, nullptr);
    CountingAccess access(c.modules, c.movers, c.tracks);
    EXPECT_EQ(writer->Initialize(&access), QB_OK);
    EXPECT_EQ(static_cast<DumpWriter*>(writer)->Capacity(), c.capacity) << c.modules << " " << c.movers;
    writer->Destroy(1);
  }
  DumpWriterInterface* writer = DumpWriter::Create();
  EXPECT_EQ(writer->Initialize(nullptr), QB_E_POINTER);
  writer->Destroy(1);
}

TEST(DumpWriter, AnEmptySnapshotFitsAndWritingItAllocatesNothing) {
  DumpWriterInterface* writer = DumpWriter::Create();
  CountingAccess access(2, 2, 1);
  writer->Initialize(&access);
  qbstandin::AllocationScope scope;
  writer->WriteDump(&access);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_TRUE(writer->IsComplete());
  EXPECT_EQ(writer->GetSize(), 0u);
  EXPECT_NE(writer->GetBuffer(), nullptr);
  writer->Destroy(1);
}

TEST(DumpWriter, TheFallbackResizeGrowsToTheNeedPlusExtraWithHeadroom) {
  DumpWriterInterface* writer = DumpWriter::Create();
  writer->Resize(1000);
  EXPECT_EQ(static_cast<DumpWriter*>(writer)->Capacity(), 1100u);
  EXPECT_TRUE(writer->IsComplete());
  EXPECT_EQ(writer->GetSize(), 0u);
  writer->Destroy(1);
}

}  // namespace
}  // namespace coretest
