// An image-area source for tests of the process image registry: records,
// flags and name as set up, every SetArea kept, and, when the owner enters
// OP, one data pointer per record taken through the registry (given back
// when it leaves), as a module's data-area group does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ProcessImageRegistry.h"

namespace imagetest {

using namespace QbIoKyr;

class ImageSourceFake final : public ImageAreaSource {
 public:
  ImageSourceFake(uint32_t sourceFlags, std::vector<AreaRecord> areaRecords, const char* ownName = "")
      : flags(sourceFlags), records(std::move(areaRecords)), name(ownName) {
    pointers.assign(records.size(), nullptr);
  }

  uint32_t GetAreaCount() override { return uint32_t(records.size()); }
  uint32_t GetFlags() override {
    const uint32_t read = flagReads++;
    return flagSequence.empty() ? flags : flagSequence[read % flagSequence.size()];
  }
  AreaRecord GetArea(uint32_t index) override { return records[index]; }
  void SetArea(uint32_t index, const AreaRecord& record) override {
    records[index] = record;
    told.push_back({index, record});
  }
  const char* GetName() override { return name.c_str(); }
  void SetName(const char* newName) override { name = newName; }
  QbResult OnStarted(ProcessImageRegistry* registry) override {
    if (log) log->push_back("started " + name);
    for (size_t i = 0; i < records.size(); ++i) pointers[i] = registry->AcquireAreaPointer(records[i]);
    return startResult;
  }
  QbResult OnStopped(ProcessImageRegistry* registry) override {
    if (log) log->push_back("stopped " + name);
    for (size_t i = 0; i < records.size(); ++i) registry->ReleaseAreaPointer(records[i], &pointers[i]);
    return startResult;
  }
  bool HasValidDataPointers() override {
    for (void* pointer : pointers)
      if (!pointer) return false;
    return true;
  }

  struct Told {
    uint32_t index;
    AreaRecord record;
  };

  uint32_t flags;
  std::vector<uint32_t> flagSequence;  // when set, answered in turn in place of flags
  std::vector<AreaRecord> records;
  std::string name;
  std::vector<Told> told;
  std::vector<void*> pointers;
  uint32_t flagReads = 0;
  QbResult startResult = QB_OK;
  std::vector<std::string>* log = nullptr;
};

}  // namespace imagetest
