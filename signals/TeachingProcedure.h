// The processing unit's teaching coordinator: the start-up gate (whether
// the modules' teaching lets the system start) and the teaching runs that
// parameter writes request. This is the part the processing unit reaches:
// the binding to the system, the gate, the four requests and the values it
// publishes. The state machine of the runs is filled in by the teaching
// code.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "framework/messages/ObjectLogger.h"

namespace QbIoKyr {

class TeachingProcedure final : public TeachingProcedureInterface {
 public:
  // Modes of a run.
  static constexpr uint32_t kMovement = 1;
  static constexpr uint32_t kStandstill = 2;
  // States.
  static constexpr uint32_t kStateIdle = 2;
  static constexpr uint32_t kStateWaitingForModules = 3;
  static constexpr uint32_t kStateRunning = 7;
  // A request is {u32 option, 1024-byte selection text}.
  static constexpr uint32_t kRequestSize = 1028;
  // Cycles of a Standstill run.
  static constexpr uint32_t kTimeOut = 4000;

  TeachingProcedure(TeachingDataFileInterface* file, ObjectRegistry* registry);
  TeachingProcedure(const TeachingProcedure&) = delete;
  TeachingProcedure& operator=(const TeachingProcedure&) = delete;
  ~TeachingProcedure() = default;

  static TeachingProcedureInterface* Create(TeachingDataFileInterface* file, ObjectRegistry* registry);

  void Destroy(uint32_t flags) override;
  QbResult Init(ObjectRegistry* registry, FileSystemAccess* files, ObjectLogger* logger) override;
  bool IsReady() override;
  bool AllModulesHaveDefaults() override;
  void MarkReady() override { ready_ = 1; }
  QbResult StartMovement(uint32_t size, const void* request) override { return Write(size, request, kMovement); }
  QbResult StartStandstill(uint32_t size, const void* request) override {
    return Write(size, request, kStandstill);
  }
  QbResult Stop() override;
  QbResult RequestSave() override;
  uint8_t* GetSaveFlag() override { return &saveFlag_; }
  uint32_t* GetState() override { return &state_; }
  TeachingDataFileInterface* GetDataFile() override { return file_; }
  // The state machine of the runs is the teaching code's; nothing steps yet.
  void RunCycle() override {}
  // A requested save writes the file once (its result is the answer).
  QbResult SaveIfRequested() override;

  // A start request; the module selection is checked by the teaching code.
  QbResult Write(uint32_t size, const void* request, uint32_t mode);
  uint32_t Mode() const { return mode_; }
  uint32_t Limit() const { return limit_; }
  uint32_t PendingRequests() const { return requestCounter_.load(); }
  // Set by Init: {1, number of registry modules}, and the started flag.
  const uint32_t* Progress() const { return progress_; }
  bool IsStarted() const { return started_ != 0; }
  void SetStateForTest(uint32_t state) { state_ = state; }

 private:
  uint32_t state_ = 0;
  uint32_t mode_ = 0;
  NullObjectLogger nullLogger_;
  ObjectLogger* logger_ = &nullLogger_;
  ObjectRegistry* registry_;
  TeachingDataFileInterface* file_;
  uint8_t saveFlag_ = 0;
  uint8_t ready_ = 0;
  std::atomic<uint32_t> requestCounter_{0};
  uint32_t defaultCount_ = 0;
  uint32_t cycleCounter_ = 0;
  uint32_t timeOut_ = kTimeOut;
  uint32_t limit_ = 0;
  uint32_t progress_[2] = {0, 0};
  uint8_t started_ = 0;
};

}  // namespace QbIoKyr
