// What the dump writer reads of a processing unit, made up: the unit's
// access interface with its lists, names, configuration and corrected-encoder
// block, and movers that have rows of a mover table.
#pragma once

#include <string>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/MoverTable.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "core/fakes/FakeMotorModule.h"
#include "framework/util/SdkVector.h"
#include "framework/util/StreamWriter.h"

namespace coretest {

using namespace QbIoKyr;

// The unit's access interface with the lists the sizing counts.
class CountingAccess final : public ProcessingUnitAccess {
 public:
  // Fills the lists with null entries, as the sizing needs their number and not their content. A
  // test with real movers passes 0 and pushes them, otherwise the nulls would stand in front; a
  // test with a real track overwrites an entry instead.
  CountingAccess(uint64_t modules, uint64_t movers, uint64_t tracks) {
    moduleList.Resize(modules, nullptr);
    moverList.Resize(movers, nullptr);
    trackList.Resize(tracks, nullptr);
  }
  // Does nothing, because the tests keep the access on the stack and own it.
  void Destroy(uint32_t) override {}
  ModuleDataStore* GetModuleDataStore() override { return nullptr; }
  RepositoryObjectTable* GetObjectTable() override { return nullptr; }
  // Null unless a test sets a config, so the writer also has to produce a complete dump without
  // one.
  KyrConfigBlock* GetConfig() override { return config; }
  const KyrConfigBlock* GetConfigConst() override { return config; }
  NoiseRecord* GetNoiseRecord() override { return nullptr; }
  MoverDetectionInterface* GetMoverDetection() override { return nullptr; }
  SignalChainCacheInterface* GetSignalChainCache() override { return nullptr; }
  uint32_t GetObjectId() override { return objectId; }
  uint32_t GetParentId() override { return parentId; }
  uint32_t Reserved10() override { return 0; }
  // Points into the name member, so the pointer holds until the name is changed or the access is
  // gone.
  const char* GetName() override { return name.c_str(); }
  uint32_t GetMagnetPlateType() override { return 0; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  MoverIdDetectionInterface* GetMoverIdDetection() override { return nullptr; }
  // As many zero ids as the list has entries: 2 movers give 4 + 2 x 4 = 12 bytes. This is the part
  // of the unit's record that grows with the counts.
  void WriteMoverIds(StreamWriter* stream) override { WriteZeros(stream, moverList.Size()); }
  SdkVector<IMotorModule*>* GetModuleList() override { return &moduleList; }
  SdkVector<MoverInterface*>* GetRegistryMoverList() override { return &moverList; }
  MoverTable* GetMoverTable() override { return table; }
  uint32_t GetMoverType() override { return 0; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  uint32_t GetOperationMode() override { return 0; }
  QbResult SetOperationMode(uint32_t) override { return 0; }
  SdkVector<ProcessingLineInterface*>* GetLineList() override { return nullptr; }
  // Writes a count of 0 even if partList has entries, so PartObjectIds in the unit's record stays
  // empty while the part records themselves are dumped.
  void WritePartIds(StreamWriter* stream) override { WriteZeros(stream, 0); }
  SdkVector<PartInterface*>* GetRegistryPartList() override { return &partList; }
  uint32_t GetMoverSortOrder() override { return 0; }
  void WriteLineTaskIds(StreamWriter* stream) override { WriteZeros(stream, 0); }
  uint32_t GetTeachingFileNumber() override { return 0; }
  TrackTopologyInterface* FindTrack(uint32_t) override { return nullptr; }
  SdkVector<TrackTopologyInterface*>* GetRegistryTrackList() override { return &trackList; }
  void WriteTrackIds(StreamWriter* stream) override { WriteZeros(stream, trackList.Size()); }
  void SetDriverOwned(bool) override {}
  bool IsDriverOwned() override { return false; }
  void ResizeCorrectedEncoderImage(uint32_t) override {}
  SdkVector<uint64_t>* GetCorrectedEncoderImageVector() override { return nullptr; }
  // The size is in bytes, not in words: two words give 16.
  uint32_t GetCorrectedEncoderImageSize() override { return uint32_t(correctedEncoder.size() * 8); }
  // Null for an empty block, because data() of an empty vector need not be null.
  uint64_t* GetCorrectedEncoderImage() override { return correctedEncoder.empty() ? nullptr : correctedEncoder.data(); }
  IDumpTrigger* GetDumpTrigger() override { return nullptr; }
  bool IsInControlArea(uint32_t, double, Core::ControlArea**) override { return false; }
  QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return 0; }

  // A list as the unit writes it: the count, then one id per entry.
  static void WriteZeros(StreamWriter* stream, uint64_t n) {
    // The count goes out as 32 bits, so an empty list still takes 4 bytes.
    stream->WriteU32(uint32_t(n));
    for (uint64_t i = 0; i < n; ++i) stream->WriteU32(0);
  }

  // The default name that the tests expect in the unit's record. Its length counts in the record's
  // size, one byte per character.
  std::string name = "Kyr1";
  uint32_t objectId = 0;
  uint32_t parentId = 0;
  // Config and table belong to the test. They must outlive the dump, as the access keeps plain
  // pointers.
  KyrConfigBlock* config = nullptr;
  MoverTable* table = nullptr;
  std::vector<uint64_t> correctedEncoder;
  // Starts empty whatever the constructor is given; a test pushes its parts.
  SdkVector<PartInterface*> partList;
  SdkVector<IMotorModule*> moduleList;
  SdkVector<MoverInterface*> moverList;
  SdkVector<TrackTopologyInterface*> trackList;
};

// Movers with rows of a mover table, as the unit's registry lists them.
class RowMover final : public MoverInterface {
 public:
  RowMover(uint32_t id, uint32_t parent, std::string moverName) : objectId(id), parentId(parent), name(std::move(moverName)) {}
  // A fixed task id for every row mover, which the mover record test compares with.
  uint32_t GetTaskObjectId() override { return 0x02010010; }
  uint32_t GetDetectedId() override { return 0; }
  // Keeps the row handle it is given; the pointer is not owned.
  void BindRow(MoverHandle* h) override { handle = h; }
  uint32_t GetObjectId() override { return objectId; }
  double GetActPosition() override { return 0.0; }
  MoverPositionState* GetPositionState() override { return nullptr; }
  uint32_t GetParentId() override { return parentId; }
  const char* GetName() override { return name.c_str(); }
  // Null by default, which is the case of a mover without a target.
  OnaTarget* GetOnaTarget() override { return target; }

  uint32_t objectId;
  uint32_t parentId;
  std::string name;
  MoverHandle* handle = nullptr;
  OnaTarget* target = nullptr;
};

// A module with the values a ModuleStructure record carries.
class DumpModule final : public FakeMotorModule {
 public:
  // These values start as zero or empty, so a test sets just the ones it checks. The object id is
  // not among them; it comes from the base class.
  uint32_t typeCode = 0;
  std::string name;
  ModuleIdentity driveIdentity{};
  uint32_t driveObjectId = 0;
  uint32_t GetTypeCode() override { return typeCode; }
  const char* GetObjectName() override { return name.c_str(); }
  // Hands out the member itself, like the drive object id below, so the module must stay alive
  // while the dump is written.
  ModuleIdentity* GetDriveConfigIdentity() override { return &driveIdentity; }
  uint32_t* GetDriveObjectId() override { return &driveObjectId; }
};

// A part view with dump values.
class DumpPart final : public PartInterface {
 public:
  // The values a test fills in. The part's id and global number are read from here too, so the
  // view and its dump values cannot disagree.
  PartDumpValues values;
  SdkVector<IMotorModule*> modules;
  uint32_t GetPartId() override { return values.objectId; }
  const uint32_t* GetSecondaryKey() override { return nullptr; }
  void SetGlobalNumber(uint32_t) override {}
  uint32_t GetGlobalNumber() override { return values.globalNumber; }
  void BindRecord(PartRecord*) override {}
  void SetMessageLogger(ObjectLogger*) override {}
  void SetRegistry(ObjectRegistry*) override {}
  void AddStateSource(StateCounter8*) override {}
  float GetStartGap() override { return 0; }
  float GetEndGap() override { return 0; }
  void SortModules() override {}
  bool CheckModuleOrder() override { return true; }
  void StepResetRequest() override {}
  void UpdateState() override {}
  // Copies the values and then points the module list at this part's own modules, which replaces
  // whatever a test put into values.modules. The list is not copied, so the part must outlive the
  // use of the result.
  bool GetDumpValues(PartDumpValues& out) override {
    out = values;
    out.modules = &modules;
    return true;
  }
};

}  // namespace coretest
