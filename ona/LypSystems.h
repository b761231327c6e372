// The LYP module system and the LYP base-unit system: the LYP stages that
// every processing line runs in its cycle over its ranges of LYP modules
// and base units.
//
// This is the part the processing core drives: the set-up, the ready flags,
// the {task object id, range} lists the lines take their ranges from, the
// stage entry points and the register database records. The frame layer
// behind the stages, the ranges of the systems and the database contents
// are filled in by the newer module generation; until then both systems
// list no ranges and their stages do nothing.
#pragma once

#include <cstdint>

#include "core/NeighbourViews.h"
#include "framework/util/SdkVector.h"

namespace QbIoKyr {

class LypModuleSystem final : public LypModuleSystemInterface {
 public:
  LypModuleSystem() = default;
  LypModuleSystem(const LypModuleSystem&) = delete;
  LypModuleSystem& operator=(const LypModuleSystem&) = delete;
  ~LypModuleSystem() = default;

  // The creator the module file installs.
  static LypModuleSystemInterface* Create();

  void Destroy(uint32_t flags) override;
  // Without a registry 0x80004003; else stores itself there and is ready.
  QbResult Initialize(ObjectRegistry* registry) override;
  bool IsReady() override { return ready_; }
  const SdkVector<TaskRange>* GetRanges() override { return &ranges_; }
  void ClearReceiveFlags(uint16_t, const SdkVector<ProcessingRange>*) override {}
  void ReceiveRanges(const TaskInfo*, const SdkVector<ProcessingRange>*) override {}
  void SendRanges(const TaskInfo*, const SdkVector<ProcessingRange>*) override {}

 private:
  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  SdkVector<TaskRange> ranges_;
};

class LypBaseUnitSystem final : public LypBaseUnitSystemInterface {
 public:
  LypBaseUnitSystem() = default;
  LypBaseUnitSystem(const LypBaseUnitSystem&) = delete;
  LypBaseUnitSystem& operator=(const LypBaseUnitSystem&) = delete;
  ~LypBaseUnitSystem() = default;

  static LypBaseUnitSystemInterface* Create();

  void Destroy(uint32_t flags) override;
  // Without a registry 0x80004003; without a ready Ona mover system in the
  // registry 0x98110712; else stores itself there and is ready.
  QbResult Initialize(ObjectRegistry* registry) override;
  bool IsReady() override { return ready_; }
  const SdkVector<TaskRange>* GetRanges() override { return &ranges_; }
  void CycleRanges(const TaskInfo*, const SdkVector<ProcessingRange>*) override {}
  const LypRegisterRecord* GetRegisterRecords() override { return records_.Data(); }
  uint32_t GetRegisterRecordCount() override { return static_cast<uint32_t>(records_.Size()); }

 private:
  ObjectRegistry* registry_ = nullptr;
  bool ready_ = false;
  SdkVector<TaskRange> ranges_;
  SdkVector<LypRegisterRecord> records_;
};

}  // namespace QbIoKyr
