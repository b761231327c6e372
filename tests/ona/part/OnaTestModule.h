// A module of an Ona part: its handle is the module itself; it answers its
// start in the part, its length, id and name, keeps the gap before it and
// the position index it is given (each refusable), and the logger it got.
#pragma once

#include <string>

#include "core/fakes/FakeMotorModule.h"

namespace onatest {

using namespace QbIoKyr;

inline constexpr uint32_t kOnaModuleTypeCode = 1025;

// One object serves as both motor module and handle, so one reference count covers both roles. The
// three result fields make a call fail on demand without changing the stored values.
class OnaTestModule final : public coretest::FakeMotorModule, public IModuleHandle {
 public:
  // The name uses only the low byte of the id: 0x00000102 gives "Module2", the same as id 2.
  OnaTestModule(uint32_t id, float startInPart, double moduleLength, uint32_t task = 0x02010010)
      : start(startInPart), length(moduleLength), name("Module" + std::to_string(id & 0xFF)) {
    objectId = id;
    taskObjectId = task;
  }
  uint32_t AddRef() override { return ++refs; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IModuleHandle) {
      // The reference is counted before the pointer goes out, so each successful query needs its
      // own Release.
      AddRef();
      *out = static_cast<IModuleHandle*>(this);
      return QB_OK;
    }
    return QB_E_NOINTERFACE;
  }
  // Reaching 0 deletes nothing; the object's lifetime stays with whoever created it.
  uint32_t Release() override { return --refs; }
  // Hands out the pointer without adding a reference, and null when motorResult is a failure.
  QbResult GetMotorModule(IMotorModule** out) override {
    *out = QbSucceeded(motorResult) ? this : nullptr;
    return motorResult;
  }
  QbResult QueryPositionIndex(uint32_t* out) override {
    *out = positionIndex;
    return QB_OK;
  }
  QbResult QueryTaskObjectId(uint32_t* out) override {
    *out = taskObjectId;
    return QB_OK;
  }
  QbResult QueryDriveObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult QueryEncoderObjectId(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult LinkPart(IPart*) override { return QB_OK; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }

  float GetColumn15() override { return start; }
  double GetLength() override { return length; }
  double GetColumn16() override { return offset; }
  QbResult SetColumn16(double value) override {
    // A refused write leaves both the offset and the write count as they were.
    if (QbFailed(offsetResult)) return offsetResult;
    offset = value;
    ++offsetWrites;
    return QB_OK;
  }
  QbResult SetPositionIndex(uint32_t index) override {
    // On refusal the earlier index stays, so a preset such as 99 shows whether numbering reached
    // this module.
    if (QbFailed(indexResult)) return indexResult;
    positionIndex = index;
    return QB_OK;
  }
  void SetReportLogger(ObjectLogger* logger) override {
    reportLogger = logger;
    // Counts every call, including one with a null or repeated logger.
    ++loggerHandOvers;
  }
  const char* GetObjectName() override { return name.c_str(); }
  uint32_t GetTypeCode() override { return kOnaModuleTypeCode; }

  // Starts at 1 for the creator; a part that lists the module brings it to 2.
  uint32_t refs = 1;
  float start;
  double length;
  double offset = 0.0;
  uint32_t offsetWrites = 0;
  QbResult offsetResult = QB_OK;   // 0x98110712: settings bound
  QbResult indexResult = QB_OK;
  QbResult motorResult = QB_OK;
  ObjectLogger* reportLogger = nullptr;
  uint32_t loggerHandOvers = 0;
  std::string name;
};

}  // namespace onatest
