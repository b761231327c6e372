// DriveModule<T>: the drive layer of every class but the two newer-
// generation ones: the links to the simulated module and to the module's
// ModuleDrive record (both set during start-up, neither owned), and the
// four drive areas through which the drive terminal exchanges its CiA 402
// words and one current per coil.
//
// The drive's own work (fault simulation, the monitor) goes through the
// record's ModuleDriveLink; an attached simulated module is ticked through
// the installed simulation step.
#pragma once

#include "modules/EncoderModule.h"

namespace QbIoKyr::Core::QbCom {

// Ids and names of the drive areas, shared with the newer generation's two
// word areas.
inline constexpr uint32_t kDriveControlAreaId = 5;
inline constexpr uint32_t kDriveStatusAreaId = 4;
inline constexpr uint32_t kDriveActualCurrentsAreaId = 1;
inline constexpr uint32_t kDriveSetCurrentsAreaId = 2;
inline constexpr const char* kDriveControlAreaName = "Drive Control";
inline constexpr const char* kDriveStatusAreaName = "Drive Status";
inline constexpr const char* kDriveActualCurrentsAreaName = "Drive Actual Currents";
inline constexpr const char* kDriveSetCurrentsAreaName = "Drive Set Currents";

// The u16 of a word area, 0 while the area is not bound.
inline uint16_t BoundWordOf(U16BlockArea& area) {
  const void* data = area.GetData();
  if (!data) return 0;
  uint16_t word = 0;
  std::memcpy(&word, data, sizeof word);
  return word;
}

template <typename T>
class DriveModule : public EncoderModule<T> {
  using Base = EncoderModule<T>;

 public:
  // The drive level first (160, 0x3080331, 0x3080332, 0x3080339,
  // 0x308033A), then the encoder level's read.
  QbResult GetObjPara(uint32_t id, uint32_t& size, void*& data, uint32_t selector) override {
    if (selector != 0) return QB_DEV_SELECTOR;
    if (std::optional<QbResult> answered = ReadDriveLevelParameter(*this, drive_, simulatedModule_, id, size, data))
      return *answered;
    return Base::GetObjPara(id, size, data, selector);
  }

  ModuleDrive* GetDrive() override { return drive_; }  // 10: null until attached
  uint16_t GetDriveControlWord() override { return BoundWordOf(driveControl_); }  // 17
  uint16_t GetDriveStatusWord() override { return BoundWordOf(driveStatus_); }    // 18

  // Kind 1: the module's ModuleDrive, owned by the module position tables;
  // null lets go of it (the record forgets the module, bit 0x8 goes).
  bool AttachRecord(uint32_t kind, void* record) override {                     // 25
    if (kind != kDriveRecordKind) return Base::AttachRecord(kind, record);
    if (!record) {
      LetGoOfDrive();
      Base::ChangeStatusBits(ModuleStatus::DriveLinked, false);
      return true;
    }
    drive_ = static_cast<ModuleDrive*>(record);
    return true;
  }
  void* GetLink(uint32_t kind) override {                                       // 24
    return kind == kDriveRecordKind ? drive_ : Base::GetLink(kind);
  }

  // The drive record pointed at the four drive areas and the drive attached
  // with the line index. Before its record (kind 1) the module keeps the
  // identity and word and stays unlinked.
  void LinkDriveTerminal(const ModuleIdentity* identity, uint16_t word) override {  // 79
    Base::StoreDriveTerminal(identity, word);
    ModuleDriveLink* link = DriveLink();
    DriveRecord* record = link ? link->GetDriveRecord() : nullptr;
    if (!record) return;
    FillDriveRecord(*record, uint16_t(Base::kConstants.coilCount), driveStatus_, actualCurrents_, driveControl_,
                    setCurrents_);
    link->Attach(this, this->GetTaskOrdinal());
    Base::ChangeStatusBits(ModuleStatus::DriveLinked, true);
  }
  // The simulated module's store fills the drive record; the drive reports
  // operation enabled from now on. Without a record: kept, not linked.
  void AttachSimulatedModule(Core::Simulation::IoModuleSimulation* simulated) override {  // 80
    simulatedModule_ = simulated;
    ModuleDriveLink* link = DriveLink();
    if (!link) return;
    link->Attach(this, this->GetTaskOrdinal());
    link->ForceOperationEnabled();
    Base::ChangeStatusBits(ModuleStatus::DriveLinked, true);
  }

  void SimulateDriveFault() override {                                          // 100
    if (!simulatedModule_) return;
    if (ModuleDriveLink* link = DriveLink()) link->SimulateDriveFault();
  }
  void StepSimulation() override { CountSimulatedStartDelay(simulatedModule_); }  // 101
  void EnableEvaluation() override { Base::EnableEvaluationOf(this->GetEvaluation(), DriveLink()); }  // 104
  bool ReportChannelMonitors(ObjectLogger* logger) override {                   // 106
    return Base::ReportMonitorsOf(this->GetEvaluation(), DriveLink(), logger);
  }

  // The record's drive interface; null until the record is attached.
  ModuleDriveLink* DriveLink() const { return DriveLinkOf(drive_); }
  Core::Simulation::IoModuleSimulation* SimulatedModule() const { return simulatedModule_; }

  U16BlockArea& DriveControlArea() { return driveControl_; }
  U16BlockArea& DriveStatusArea() { return driveStatus_; }
  U16ElementArea& ActualCurrentsArea() { return actualCurrents_; }
  U16ElementArea& SetCurrentsArea() { return setCurrents_; }

 protected:
  DriveModule() {
    Base::AppendArea(driveControl_);
    Base::AppendArea(driveStatus_);
    Base::AppendArea(actualCurrents_);
    Base::AppendArea(setCurrents_);
  }
  // The records' owners take their records back before the records go, and
  // a module lets go of its record at PREOP->INIT: nothing to do here.
  ~DriveModule() = default;

 private:
  void LetGoOfDrive() {
    if (ModuleDriveLink* link = DriveLink()) link->Attach(nullptr, this->GetTaskOrdinal());
    drive_ = nullptr;
  }

  Core::Simulation::IoModuleSimulation* simulatedModule_ = nullptr;
  ModuleDrive* drive_ = nullptr;
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16ElementArea actualCurrents_{kDriveActualCurrentsAreaId, kAreaFlagsChecked, kDriveActualCurrentsAreaName,
                                 Base::kConstants.coilCount};
  U16ElementArea setCurrents_{kDriveSetCurrentsAreaId, kAreaFlagsChecked, kDriveSetCurrentsAreaName,
                              Base::kConstants.coilCount};
};

}  // namespace QbIoKyr::Core::QbCom
