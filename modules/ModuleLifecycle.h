// The start-up operations of the module families that do not depend on the
// class template: the family initialisations of INIT->PREOP and the drive
// links of the drive terminal and the simulated module. The class
// templates hand them their members; everything here runs in the
// configuration context, or for the drive links in the start-up phase of
// the module's own line, before any module step of it.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/DataArea.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"

namespace QbIoKyr {
class ObjectLogger;
}  // namespace QbIoKyr

namespace QbIoKyr::Core::QbCom {

// Message 9065 "Could not initialize %s (Error = 0x%08X).".
inline constexpr uint32_t kMessageCouldNotInitialize = 9065;
// The score floor of the 15-coil hall evaluation.
inline constexpr double kHallScoreFloor = -2000000.0;

// Who the family initialisation reports for.
struct FamilyReporter {
  ObjectLogger* logger;
  const char* moduleName;
};

// Codes 257-260: a new detection object with the revision block's limits
// -C and -B, the evaluation's floor and teaching targets, the raw values
// sized to the record's value capacity (new ones 0.0), and the evaluation's
// first-run set-up. Without a type record: 9065 and 0x98110701, nothing
// changed.
QbResult InitializeHallFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                              HallEvaluationSetup& evaluation, SharedPtr<HallDetectionSetup>& detection,
                              SdkVector<double>& rawValues);
// Codes 513 and 514: the same for the 45-coil members; the evaluation's
// floor is C, its set-up's result the answer. Code 514 has no type record
// and is refused as above.
QbResult InitializeHallNuvFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                                 double moduleLength, HallEvaluationSetup& evaluation,
                                 SharedPtr<HallNuvDetectionSetup>& detection, SdkVector<double>& rawValues);
// Code 1025: floor C, both value vectors sized to the record's value count,
// the second one handed to the evaluation as its corrected output, the
// teaching targets and the first-run set-up.
QbResult InitializeOnaFamily(const ModuleTypeRecord* record, const FamilyReporter& reporter,
                             HallEvaluationSetup& evaluation, SdkVector<double>& rawValues,
                             SdkVector<double>& correctedValues);

// The drive record filled from the module's four drive areas.
void FillDriveRecord(DriveRecord& record, uint16_t coilCount, DataArea& status, DataArea& actualCurrents,
                     DataArea& control, DataArea& setCurrents);

// Binds an area to a place of the module's own instead of the process image.
void PointAreaAt(DataArea& area, void* data);

// The newer generation's drive: its four words' places, then attached with
// the module and its line index. False without a drive record.
bool AttachOnaDrive(OnaModuleDrive* drive, IMotorModule& module, uint32_t lineIndex, DataArea& status,
                    DataArea& control, DataArea& angle, DataArea& torque);

}  // namespace QbIoKyr::Core::QbCom
