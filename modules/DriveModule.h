// DriveModule<T>: the drive layer of every class but the two newer-
// generation ones: the links to the simulated module and to the module's
// ModuleDrive record (both set during start-up, neither owned), and the
// four drive areas through which the drive terminal exchanges its CiA 402
// words and one current per coil.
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

template <typename T>
class DriveModule : public EncoderModule<T> {
  using Base = EncoderModule<T>;

 public:
  ModuleDrive* GetDrive() override { return drive_; }  // 10: null until attached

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
  ~DriveModule() = default;

 private:
  [[maybe_unused]] Core::Simulation::IoModuleSimulation* simulatedModule_ = nullptr;
  ModuleDrive* drive_ = nullptr;
  U16BlockArea driveControl_{kDriveControlAreaId, kAreaFlagsChecked, kDriveControlAreaName};
  U16BlockArea driveStatus_{kDriveStatusAreaId, kAreaFlagsChecked, kDriveStatusAreaName};
  U16ElementArea actualCurrents_{kDriveActualCurrentsAreaId, kAreaFlagsChecked, kDriveActualCurrentsAreaName,
                                 Base::kConstants.coilCount};
  U16ElementArea setCurrents_{kDriveSetCurrentsAreaId, kAreaFlagsChecked, kDriveSetCurrentsAreaName,
                              Base::kConstants.coilCount};
};

}  // namespace QbIoKyr::Core::QbCom
