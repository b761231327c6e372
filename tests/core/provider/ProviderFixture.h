// What the module data provider is tested against: fake modules with a
// dictionary of their own, value slots laid out as the module data store
// gives them (between guard bytes), a unit that hands out its module list
// and line, and the stand-in EtherCAT master on the line's task, whose
// content and scripts answer the provider's reads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ModuleDataProvider.h"
#include "core/ProcessingLineInterfaces.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/FakeProcessingLine.h"
#include "server/EtherCatMaster.h"
#include "server/ObjectServer.h"
#include "server/Task.h"

namespace providertest {

using namespace QbIoKyr;

constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kDeviceId = 0x03010001;
constexpr std::array<uint8_t, 6> kNetId{5, 1, 2, 3, 1, 1};

inline DataDescriptorEntry Entry(uint8_t readType, uint8_t storedType, uint16_t subIndex, uint16_t kind,
                                 uint16_t byteOffset, uint16_t bitNumber = 0) {
  DataDescriptorEntry entry{};
  entry.readType = readType;
  entry.storedType = storedType;
  entry.subIndex = subIndex;
  entry.kind = kind;
  entry.byteOffset = byteOffset;
  entry.bitNumber = bitNumber;
  return entry;
}

template <typename T>
DataDescriptorEntry Scaled(DataDescriptorEntry entry, T factor) {
  entry.flags |= kDescriptorScaled;
  std::memcpy(entry.factor.bytes, &factor, sizeof factor);
  return entry;
}

// Descriptor objects as a dictionary lays them out: the 16-byte header
// directly followed by its entries, filed under their ordinal.
class TestDictionary {
 public:
  DataDescriptorTable* Add(uint16_t ordinal, uint16_t objectIndex, const std::vector<DataDescriptorEntry>& entries) {
    const size_t words = (sizeof(DataDescriptorTable) + entries.size() * sizeof(DataDescriptorEntry)) / 8;
    blocks_.push_back(std::make_unique<uint64_t[]>(words));
    auto* table = reinterpret_cast<DataDescriptorTable*>(blocks_.back().get());
    table->objectIndex = objectIndex;
    table->ordinal = ordinal;
    table->entryCount = uint32_t(entries.size());
    table->entries = entries.empty() ? nullptr : reinterpret_cast<DataDescriptorEntry*>(table + 1);
    if (!entries.empty()) std::memcpy(table->entries, entries.data(), entries.size() * sizeof(DataDescriptorEntry));
    slots_[ordinal] = table;
    return table;
  }
  DataDescriptorTable* const* Slots() const { return slots_; }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  DataDescriptorTable* slots_[kDictionarySlotCount] = {};
};

// Each kind's items between guard bytes; untouched bytes read 0xCC.
class ValueSlots {
 public:
  static constexpr uint8_t kUntouched = 0xCC;
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr uint32_t kGuardSize = 16;

  ValueSlots() { std::memset(memory_, kGuard, sizeof memory_); }

  uint8_t* Give(ModuleDataRecord& record, uint16_t kind, uint32_t items = 1) {
    const uint32_t bytes = GetDataTypeSize(kind) * items;
    used_ += kGuardSize;
    uint8_t* region = memory_ + used_;
    std::memset(region, kUntouched, bytes);
    used_ += bytes;
    regions_.push_back({region, bytes});
    record.data[kind] = region;
    EXPECT_LE(used_ + kGuardSize, sizeof memory_);
    return region;
  }

  // Every byte outside the given regions still holds the guard.
  bool GuardsIntact() const {
    const uint8_t* p = memory_;
    for (const Region& region : regions_) {
      for (; p < region.start; ++p)
        if (*p != kGuard) return false;
      p = region.start + region.size;
    }
    for (; p < memory_ + sizeof memory_; ++p)
      if (*p != kGuard) return false;
    return true;
  }

  static bool Untouched(const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
      if (bytes[i] != kUntouched) return false;
    return true;
  }

 private:
  struct Region {
    const uint8_t* start;
    uint32_t size;
  };
  alignas(8) uint8_t memory_[2048];
  uint32_t used_ = 0;
  std::vector<Region> regions_;
};

template <typename T>
T ValueAt(const uint8_t* bytes, uint32_t element = 0) {
  T value;
  std::memcpy(&value, bytes + element * sizeof(T), sizeof value);
  return value;
}

// A module of the unit: its drive terminal under a port of the device, its
// own record, and the calls that say its module data is in.
class DataModule : public coretest::FakeMotorModule {
 public:
  DataModule(uint16_t terminalPort, DataDescriptorTable* const* slots) : port(terminalPort) {
    moduleInfo = &record;
    record.module = this;
    dictionary = slots;
  }
  DataModule(uint16_t terminalPort, const TestDictionary& ownDictionary)
      : DataModule(terminalPort, ownDictionary.Slots()) {}
  uint8_t* GetDriveNetworkId() override { return netId.data(); }
  uint16_t* GetDriveStationAddress() override { return &port; }
  void SetModuleDataReceived(bool received) override {
    ++receivedCalls;
    lastReceived = received;
    if (onReceived) onReceived();
  }

  ModuleDataRecord record;
  std::array<uint8_t, 6> netId = kNetId;
  uint16_t port;
  uint32_t receivedCalls = 0;
  bool lastReceived = false;
  std::function<void()> onReceived;
};

class FakeUnit : public IoProcessingInterface {
 public:
  FakeUnit() { line.taskObjectId = kTaskId; }
  void Destroy(uint32_t) override {}
  ProcessImageRegistry* GetProcessImageRegistry() override { return nullptr; }
  bool AreModulesReady() override { return true; }
  ObjectLogger* GetLogger() override { return nullptr; }
  void SetLogger(ObjectLogger*) override {}
  SdkVector<IMotorModule*>* GetModuleList() override { return &modules; }
  ObjectRegistry* GetRegistry() override { return nullptr; }
  void SetRegistry(ObjectRegistry*) override {}
  ProcessingLineInterface* GetLine() override { return withLine ? &line : nullptr; }
  void SetLine(ProcessingLineInterface*) override {}
  void AddModule(IMotorModule* module) override { modules.PushBack(module); }
  bool RemoveModule(IMotorModule*) override { return false; }
  void CycleInput(uint16_t, const SdkVector<uint32_t>*) override {}
  void CycleOutput(uint16_t, const SdkVector<uint32_t>*) override {}
  void ClearModules() override {}

  SdkVector<IMotorModule*> modules;
  coretest::FakeProcessingLine line;
  bool withLine = true;
};

inline const uint16_t kFirstList[] = {13, 1, 2, 3, 4, 9, 8, 10, 11};
inline const uint16_t kSecondList[] = {8, 10, 11};

// The plant: a task with the stand-in master's ADS access, one EtherCAT
// device whose terminals answer under their ports, and a provider of a
// unit on that task, with the unit's callback in every module's record.
class ProviderPlant : public ::testing::Test {
 protected:
  ProviderPlant() {
    server.AddObject(kTaskId, static_cast<IComponentObject*>(&task));
    master.AttachTo(task);
    master.AddDevice({kDeviceId, "Coupler 1", kNetId});
  }
  ~ProviderPlant() override { server.RemoveObject(kTaskId); }

  DataModule& AddModule(uint16_t port, const TestDictionary& dictionary) { return AddModule(port, dictionary.Slots()); }
  DataModule& AddModule(uint16_t port, DataDescriptorTable* const* dictionary) {
    modules.push_back(std::make_unique<DataModule>(port, dictionary));
    DataModule& module = *modules.back();
    module.record.callback = &callback;
    unit.AddModule(&module);
    return module;
  }

  // Init and the unit's lists; the second list as given.
  void Start(const uint16_t* second = kSecondList, uint32_t secondCount = 3) {
    ASSERT_EQ(provider.Init(&server, 0, &unit), QB_OK);
    ASSERT_TRUE(provider.SetFirstList(kFirstList, 9));
    ASSERT_TRUE(provider.SetSecondList(second, secondCount));
  }

  void Run(uint32_t cycles) {
    for (uint32_t i = 0; i < cycles; ++i) {
      ++cycle;
      provider.Cycle();
    }
  }
  // Cycles until every module has heard that its data is in; false when
  // that takes more than `limit` cycles.
  bool RunUntilReceived(uint32_t limit = 400) {
    for (uint32_t i = 0; i < limit; ++i) {
      bool all = true;
      for (auto& module : modules) all = all && module->receivedCalls > 0;
      if (all) return true;
      Run(1);
    }
    return false;
  }

  // The provider's reads, in the order sent.
  std::vector<qbstandin::AdsRequestRecord> Reads() const {
    std::vector<qbstandin::AdsRequestRecord> reads;
    for (const auto& record : master.Requests())
      if (!record.write) reads.push_back(record);
    return reads;
  }

  void SetObject(uint16_t port, uint32_t indexOffset, std::vector<uint8_t> bytes) {
    master.SetContent(kDeviceId, port, QB_ADSIGRP_COE_SDO, indexOffset, std::move(bytes));
  }

  qbstandin::ObjectServer server;
  qbstandin::TaskObject task{qbstandin::TaskSettings{kTaskId, "Task 1"}, 0};
  qbstandin::EtherCatMaster master{server};
  FakeUnit unit;
  ModuleDataCallback callback;
  std::vector<std::unique_ptr<DataModule>> modules;
  ModuleDataProvider provider;
  uint32_t cycle = 0;
};

// Little-endian bytes of the values, in order.
class AnswerBytes {
 public:
  template <typename T>
  AnswerBytes& Put(T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return *this;
  }
  AnswerBytes& PadTo(size_t size, uint8_t fill = 0) {
    if (bytes.size() < size) bytes.resize(size, fill);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace providertest
