// The drive module's events: their class, the event map through which the
// manager's ServolinEventReporter raises them, and the table of every event
// the module reports with its kind and argument types. The events have no
// catalogue texts; the runtime's event logger shows them by class and id.
//
// Whoever adds a report site adds it to kServolinReportSites; a test checks
// each site against kServolinEvents.
#pragma once

#include <cstdint>

#include "framework/messages/MessageCatalogue.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

inline constexpr QbGuid kServolinEventClass = QbMakeGuid("{557F00A9-CD3F-4C60-40D3-89615F586D30}");

inline constexpr uint32_t kEventVersionBanner = 0;
inline constexpr uint32_t kEventLinkFailed = 9000;
inline constexpr uint32_t kEventVersionMismatch = 9001;

// Severity of an event id: 0-13 1, 5000-5030 2, 9000-9016 3, 15000 0.
struct ServolinEventRange {
  uint32_t first;
  uint32_t last;
  uint32_t severity;
};
inline constexpr ServolinEventRange kServolinEventRanges[] = {
    {0, 13, 1}, {5000, 5030, 2}, {9000, 9016, 3}, {15000, 15000, 0}};

// Every id of the ranges above mapped to the event of the same number in
// kServolinEventClass. Raises QB_EXC_OUTOFMEMORY when memory runs out.
SharedPtr<MessageEventMap> BuildServolinEventMap();

struct ServolinEvent {
  uint32_t id;
  uint32_t kind;      // MessageKind
  const char* types;  // the argument type string; the first argument is the reporting object's name
};

// The events of the drive, its manager, the parameter set and the control
// modules as far as they are built.
inline constexpr ServolinEvent kServolinEvents[] = {
    {0, 0, "%s%s%s"},        // version text, build date, build time
    {5000, 1, "%s%X%X"},     // module name, module object id, result
    {5001, 1, "%s%s%s%u%u"}, // drive, module, parameter name, bounds
    {5002, 1, "%s%s%u%u"},   // drive, parameter name, bounds
    {5003, 1, "%s%s%s%f%f"}, // drive, module, parameter name, bounds
    {5004, 1, "%s%s%s%u"},   // drive, module, parameter name, lower bound
    {5005, 1, "%s%s%u"},     // drive, parameter name, lower bound
    {5022, 1, "%s%s%s"},     // drive, module (or empty), parameter name
    // The feed-forward's mover-1 detection.
    {4, 0, "%s"},            // the direction found
    {5015, 1, "%s"},         // mover-1 detection asked while the drive was enabling
    {5016, 1, "%s"},         // mover-1 detection: fault or drive not enabled
    {5017, 1, "%s"},         // mover-1 detection: no consistent movement
    {5018, 1, "%s"},         // mover-1 detection: timeout
    {5019, 1, "%s"},         // the timeout while enabling
    {5020, 1, "%s"},         // the timeout while waiting for standstill
    {5021, 1, "%s"},         // the timeout during a current pulse
    {5023, 1, "%s%s%f"},     // drive, module, limit
    {5024, 1, "%s"},         // input image not mapped
    {5025, 1, "%s"},         // output image not mapped
    {5026, 1, "%s"},         // emergency ramp
    {5027, 1, "%s%u"},       // drive, area entry count
    {5028, 1, "%s%u"},       // drive, area index: start after end
    {5029, 1, "%s%u"},       // start below 0
    {5030, 1, "%s%u"},       // end past the modulo
    {9000, 2, "%s%X%s"},     // object name, object id, what it links to
    {9001, 2, "%s%s%s%s"},   // own name, own version, linked name, linked version
    {9002, 2, "%s%s"},       // drive, module: direction watch
    {9003, 2, "%s"},         // re-reference
    {9004, 2, "%s%X%s%X"},   // drive, drive id, mover name, mover id
    {9005, 2, "%s"},         // no task
    {9006, 2, "%s"},         // no interpolator
    {9007, 2, "%s"},         // no position control
    {9008, 2, "%s"},         // no velocity control
    {9009, 2, "%s"},         // no encoder
    {9010, 2, "%s"},         // no filter 1
    {9011, 2, "%s"},         // no feed-forward
    {9012, 2, "%s%X"},       // telegram object not moved to OP
    {9013, 2, "%s%X"},       // telegram object below SAFEOP
    {9014, 2, "%s%X"},       // telegram object's state not read
    {9015, 2, "%s"},         // telegram area not mapped
    {9016, 2, "%s"},         // emergency timeout
    // The tuning assistant and its resonance analysis.
    {1, 0, "%s%s%u"},        // drive, module, number of resonance regions
    {2, 0, "%s%s%u"},        // drive, module, the filter decision's code
    {5, 0, "%s%f"},          // module, pulse acceleration
    {6, 0, "%s%f"},          // module, scaling value S
    {7, 0, "%s%f"},          // module, mass
    {8, 0, "%s%f"},          // module, friction current
    {9, 0, "%s%f"},          // module, peak index x 10
    {10, 0, "%s%f"},         // module, peak amplitude
    {11, 0, "%s%f"},         // module, spectrum sum
    {12, 0, "%s%f"},         // module, pulse time
    {5006, 1, "%s%f"},       // module, frequency: no low-pass
    {5007, 1, "%s%f"},       // module, frequency: no low-pass of a two-pass proposal
    {5008, 1, "%s%f"},       // module, frequency: no high-pass of a two-pass proposal
    {5009, 1, "%s%s"},       // drive, module: spectrum too weak
    {5010, 1, "%s%s"},       // drive, module: more than 14 regions
    {5011, 1, "%s%s"},       // drive, module: no region after the peak region
    {5012, 1, "%s%s"},       // drive, module: no region
    {5013, 1, "%s%s"},       // drive, module: the analysis failed
    {5014, 1, "%s%s%u"},     // drive, module, code 1-7: mass identification failed
};

// The event of an id in kServolinEvents, or null.
const ServolinEvent* FindServolinEvent(uint32_t id);

struct ServolinReportSite {
  uint32_t id;
  uint32_t kind;
  const char* types;
  const char* where;
};

// Every place in drive/ that reports an event.
inline constexpr ServolinReportSite kServolinReportSites[] = {
    {0, 0, "%s%s%s", "CQbServolinManager::SetObjStateIP: the version banner"},
    {9000, 2, "%s%X%s", "CQbSvParameterSet::SetObjStateIP: no manager, version or registration"},
    {9001, 2, "%s%s%s%s", "CompareVersions"},
    {9004, 2, "%s%X%s%X", "CQbServolin::SetObjStatePS: the mover runs in another task"},
    {9005, 2, "%s", "CQbServolin::GetContext, SetObjStatePS, AddModuleToCaller, SetObjStateSO: no task"},
    {9006, 2, "%s", "CQbServolin::SetObjStateSO: no interpolator"},
    {9007, 2, "%s", "CQbServolin::SetObjStateSO: no position control"},
    {9008, 2, "%s", "CQbServolin::SetObjStateSO: no velocity control"},
    {9009, 2, "%s", "CQbServolin::SetObjStateSO: no encoder"},
    {9010, 2, "%s", "CQbServolin::SetObjStateSO: no filter 1"},
    {9011, 2, "%s", "CQbServolin::SetObjStateSO: no feed-forward"},
    {9012, 2, "%s%X", "CQbServolin::MapTelegram: the NC object not moved to OP"},
    {9013, 2, "%s%X", "CQbServolin::MapTelegram: the NC object below SAFEOP"},
    {9014, 2, "%s%X", "CQbServolin::MapTelegram: the NC object's state not read"},
    {9015, 2, "%s", "CQbServolin::MapTelegram: a telegram area not mapped"},
    {5024, 1, "%s", "CQbServolin::SetObjStateSO: input image not mapped"},
    {5025, 1, "%s", "CQbServolin::SetObjStateSO: output image not mapped"},
    {5002, 1, "%s%s%u%u", "CQbServolin::CheckRange: a value outside its bounds"},
    {5005, 1, "%s%s%u", "CQbServolin::CheckRange: a value below its lower bound"},
    {5022, 1, "%s%s%s", "CQbServolin::WriteDriveParameter: HardwareModulo written in OP"},
    {5026, 1, "%s", "CQbServolin::EmergencyStopRamp: the ramp left the actual velocity"},
    {9016, 2, "%s", "CQbServolin::EmergencyStopRamp: the ramp's timeout ran out"},
    {5027, 1, "%s%u", "CQbServolin::ApplyParameters: more than 32 area entries"},
    {5028, 1, "%s%u", "CQbServolin::ApplyParameters: an area entry ends before it starts"},
    {5029, 1, "%s%u", "CQbServolin::ApplyParameters: an area entry starts below 0"},
    {5030, 1, "%s%u", "CQbServolin::ApplyParameters: an area entry ends past the modulo"},
    {5001, 1, "%s%s%s%u%u", "CQbSvFeedForward::WriteOwnParameter: a value outside its integer bounds"},
    {5003, 1, "%s%s%s%f%f", "CQbSvFeedForward::WriteOwnParameter: a value outside its bounds"},
    {5004, 1, "%s%s%s%u", "CQbSvFeedForward::WriteOwnParameter: a value below its lower bound"},
    {4, 0, "%s", "Mover1Detection::Step: a direction found, with 0x5100159 set"},
    {5015, 1, "%s", "Mover1Detection::Step: the request came while the control word enabled"},
    {5016, 1, "%s", "Mover1Detection::Step: a fault or the drive not enabled during the pulses"},
    {5017, 1, "%s", "Mover1Detection::Step: the two pulses moved the mover the same way"},
    {5018, 1, "%s", "Mover1Detection::Step: the timeout ran out"},
    {5019, 1, "%s", "Mover1Detection::Step: the timeout ran out while enabling"},
    {5020, 1, "%s", "Mover1Detection::Step: the timeout ran out waiting for standstill"},
    {5021, 1, "%s", "Mover1Detection::Step: the timeout ran out during a current pulse"},
    {5000, 1, "%s%X%X", "ServolinModule::LinkToDrive: the drive's name not read"},
    {9000, 2, "%s%X%s", "ServolinModule::LinkToDrive: drive, version or registration"},
    {1, 0, "%s%s%u", "CQbSvTuningAssist::ReportAnalysisEvents: the number of regions"},
    {2, 0, "%s%s%u", "CQbSvTuningAssist::ReportAnalysisEvents: the decision's code"},
    {5006, 1, "%s%f", "CQbSvTuningAssist::ReportAnalysisEvents, ProposeLowPass: low-pass refused"},
    {5007, 1, "%s%f", "CQbSvTuningAssist::ReportAnalysisEvents, ProposeTwoPass: low-pass refused"},
    {5008, 1, "%s%f", "CQbSvTuningAssist::ReportAnalysisEvents, ProposeTwoPass: high-pass refused"},
    {5009, 1, "%s%s", "CQbSvTuningAssist::ReportAnalysisEvents: spectrum too weak"},
    {5010, 1, "%s%s", "CQbSvTuningAssist::ReportAnalysisEvents: a 15th region"},
    {5011, 1, "%s%s", "CQbSvTuningAssist::ReportAnalysisEvents: no region after region 13"},
    {5012, 1, "%s%s", "CQbSvTuningAssist::ReportAnalysisEvents: no region"},
    {5013, 1, "%s%s", "CQbSvTuningAssist::ReportAnalysisEvents: the analysis failed"},
    {5014, 1, "%s%s%u", "CQbSvTuningAssist::ReportIdentification: a failure code"},
    {5, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: pulse acceleration"},
    {6, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: scaling value"},
    {7, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: mass"},
    {8, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: friction current"},
    {9, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: peak index x 10"},
    {10, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: peak amplitude"},
    {11, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: spectrum sum"},
    {12, 0, "%s%f", "CQbSvTuningAssist::ReportIdentification: pulse time"},
    {5001, 1, "%s%s%s%u%u", "CQbSvTuningAssist::WriteOwnParameter: a value outside its bounds"},
    {5003, 1, "%s%s%s%f%f", "CQbSvTuningAssist::WriteOwnParameter: current pulse time outside its bounds"},
};

}  // namespace QbIoKyr
