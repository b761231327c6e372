// A processing line for tests of the processing core: every operation
// answers a neutral value; the task object id comes from the field.
#pragma once

#include <cstdint>

#include "core/ProcessingLineInterfaces.h"

namespace coretest {

using namespace QbIoKyr;

// Satisfies the line interface with constants, so code that needs a line to exist can run without
// tasks, modules or movers. The two public fields are the only state: a test writes them directly
// and the matching getters read them back. Setters, steps and timing calls leave the object
// unchanged, and the state transitions and the binding answer 0.
class FakeProcessingLine final : public ProcessingLineInterface {
 public:
  uint32_t taskObjectId = 0;
  // Written by the test alone: SetLineIndex leaves it as it is, so GetLineIndex keeps the test's
  // value whatever index it is given.
  uint32_t lineIndex = 0;

  void Destroy(uint32_t flags) override {}
  uint32_t GetCpuId() override { return 0; }
  uint32_t GetCycleTimeUs() override { return 0; }
  uint32_t GetModuleCount() override { return 0; }
  uint32_t GetMoverCount() override { return 0; }
  void* GetMoverRecord() override { return nullptr; }
  void SetLogger(ObjectLogger* logger) override {}
  uint32_t GetLineIndex() override { return lineIndex; }
  void SetLineIndex(uint32_t index) override {}
  SdkVector<uint32_t>* GetMoverRanges() override { return nullptr; }
  MoverProcessingInterface* GetMoverProcessingInterface() override { return nullptr; }
  IoProcessingInterface* GetIoProcessingInterface() override { return nullptr; }
  const char* GetTaskName() override { return nullptr; }
  uint32_t GetTaskObjectId() override { return taskObjectId; }
  // The parameter hides the field of the same name and nothing is stored: with the field at 5,
  // SetTaskObjectId(9) still leaves GetTaskObjectId() at 5.
  void SetTaskObjectId(uint32_t taskObjectId) override {}
  void SetRegistry(ObjectRegistry* registry) override {}
  void SetRepository(RepositoryInterface* repository) override {}
  void SetAuxiliary(bool auxiliary) override {}
  bool IsAuxiliary() override { return false; }
  void SetMaster(bool master) override {}
  bool IsMaster() override { return false; }
  void SetBarrierCompanion(bool companion) override {}
  bool IsBarrierCompanion() override { return false; }
  bool AddModule(IMotorModule* module) override { return false; }
  bool RemoveModule(IMotorModule* module) override { return false; }
  bool AddMover(MoverInterface* mover) override { return false; }
  bool RemoveMover(MoverInterface* mover) override { return false; }
  void AttachMoverDetection(MoverDetectionInterface* detection) override {}
  QbResult ConfigureIndexRanges() override { return 0; }
  QbResult BindTask() override { return 0; }
  void InputStep() override {}
  void MoverStep() override {}
  void OutputStep() override {}
  void SecondOutputStep() override {}
  QbResult SetPreop() override { return 0; }
  QbResult SetSafeop() override { return 0; }
  QbResult SetOp() override { return 0; }
  void MarkInputEnd() override {}
  void MarkOutputStep() override {}
  // The buffer is not written, so the caller reads back what it put there itself.
  void CopyTimings(double* out) override {}
};

}  // namespace coretest
