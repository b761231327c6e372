// What the parameter tests share: module objects of every family with the
// type table, the members' creators, the CoE dictionaries and parameter
// links of their own installed, reads and writes through the primary
// interface, and movers that only answer their object id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/TrackModelInterfaces.h"
#include "modules/CoeDictionary.h"
#include "modules/ModuleParameters.h"
#include "modules/support/ModuleRowSupport.h"

namespace moduletest {

inline constexpr ModuleParameterLinks kTestParameterLinks{nullptr, nullptr};

// Drive links that answer a drive state of the test's choosing, and note
// the record the module asked for its link. While installed, every module
// reaches its drive record through them.
struct StateDriveLink final : ModuleDriveLink {
  DriveRecord* GetDriveRecord() override { return nullptr; }
  bool Attach(IMotorModule*, uint32_t) override { return true; }
  void ForceOperationEnabled() override {}
  void ResetMonitor() override {}
  bool ReportMonitor(ObjectLogger*, const char*) override { return true; }
  void SimulateDriveFault() override {}
  void UpdateStatus(IDumpTrigger*) override {}
  uint32_t GetDriveState() override { return state; }
  double* GetStatisticA(const SimulatedIoLink*) override { return nullptr; }
  double* GetStatisticB(const SimulatedIoLink*) override { return nullptr; }

  uint32_t state = 0;
  ModuleDrive* askedFor = nullptr;
};
struct StateOnaDriveLink final : OnaDriveLink {
  void SetDataPointers(uint16_t*, uint16_t*, uint16_t*, uint16_t*) override {}
  bool Attach(IMotorModule*, uint32_t) override { return true; }
  uint32_t GetDriveState() override { return state; }

  uint32_t state = 0;
  OnaModuleDrive* askedFor = nullptr;
};

class StateDriveLinks {
 public:
  StateDriveLinks() {
    creators_ = kMemberCreators;
    creators_.driveLinkOf = [](ModuleDrive* drive) -> ModuleDriveLink* {
      installed_->drive.askedFor = drive;
      return &installed_->drive;
    };
    creators_.onaDriveLinkOf = [](OnaModuleDrive* drive) -> OnaDriveLink* {
      installed_->ona.askedFor = drive;
      return &installed_->ona;
    };
    installed_ = this;
    InstallModuleMemberCreators(&creators_);
  }
  ~StateDriveLinks() {
    InstallModuleMemberCreators(&kMemberCreators);
    installed_ = nullptr;
  }
  StateDriveLinks(const StateDriveLinks&) = delete;
  StateDriveLinks& operator=(const StateDriveLinks&) = delete;

  StateDriveLink drive;
  StateOnaDriveLink ona;

 private:
  static inline StateDriveLinks* installed_ = nullptr;
  ModuleMemberCreators creators_{};
};

class ParameterTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    InstallModuleParameterLinks(&kTestParameterLinks);
    CoeDictionaryStore::Create();
  }
  void TearDown() override {
    CoeDictionaryStore::Destroy();
    InstallModuleParameterLinks(nullptr);
    ModuleTest::TearDown();
  }
};

// The families' codes that the tables run over.
// The part the modules of the state tests register with.
inline constexpr uint32_t kTestPartId = 0x03040001;

inline constexpr uint32_t kFamilyCodes[] = {2, 16, 257, 513, 514, 1025, 1026};

struct ReadResult {
  QbResult result;
  uint32_t size;
  std::vector<uint8_t> bytes;  // the buffer after the call
};

// GetObjPara into a buffer of `room` bytes filled with 0xEE, telling it
// `size`.
inline ReadResult ReadPara(IComponentObject* object, uint32_t id, uint32_t size, uint32_t room,
                           uint32_t selector = 0) {
  ReadResult r{0, size, std::vector<uint8_t>(room, 0xEE)};
  void* data = r.bytes.data();
  r.result = object->GetObjPara(id, r.size, data, selector);
  return r;
}
inline ReadResult ReadPara(IComponentObject* object, uint32_t id, uint32_t size) {
  return ReadPara(object, id, size, size);
}

template <typename V>
QbResult WritePara(IComponentObject* object, uint32_t id, const V& value, uint32_t selector = 0) {
  return object->SetObjPara(id, sizeof value, &value, selector);
}

template <typename V>
std::vector<uint8_t> BytesOf(const V& value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

template <typename V>
V ValueIn(const ReadResult& r) {
  V value{};
  std::memcpy(&value, r.bytes.data(), sizeof value);
  return value;
}

// True when no byte of the buffer was touched.
inline bool Untouched(const ReadResult& r) {
  for (uint8_t byte : r.bytes) {
    if (byte != 0xEE) return false;
  }
  return true;
}

// The module's IParameterPointer.
inline IParameterPointer* PointerInterfaceOf(IComponentObject* object) {
  void* out = nullptr;
  if (QbFailed(object->QueryInterface(IID_IParameterPointer, &out))) return nullptr;
  auto* pointer = static_cast<IParameterPointer*>(out);
  pointer->Release();  // the test's module keeps its own reference
  return pointer;
}

class TestMover final : public MoverInterface {
 public:
  explicit TestMover(uint32_t id = 0, double position = 0.0) : objectId(id), position(position) {}
  uint32_t GetTaskObjectId() override { return 0; }
  uint32_t GetDetectedId() override { return 0; }
  void BindRow(MoverHandle*) override {}
  uint32_t GetObjectId() override { return objectId; }
  double GetActPosition() override { return position; }
  MoverPositionState* GetPositionState() override { return nullptr; }
  uint32_t GetParentId() override { return 0; }
  const char* GetName() override { return ""; }
  OnaTarget* GetOnaTarget() override { return nullptr; }

  uint32_t objectId;
  double position;
};

}  // namespace moduletest
