// Every place in the code base that reports a catalogue message, with the
// type string of the message it builds. A test checks each entry against the
// catalogue text, so a report whose arguments would not fit its text is
// caught before it ships. Whoever adds a report site adds its line here.
#pragma once

#include <cstdint>

namespace QbIoKyr {

// One message as its call site builds it, cut down to what the fit check needs plus a label. The
// message kind is left out because MessageTypesFitText looks only at the text and the type string,
// so a site that changes just its kind needs no edit here. The struct owns neither string; the
// entries below point at literals, which live as long as the program. Entries are filled by
// position and both strings have the same type, so swapping them still compiles, but a label in
// the place of the types fits no text, as it does not start with '%'.
struct ReportSite {
  // Not a unique key: an id stands once for each place that reports it, as 9029 does for
  // BindParent, LoadingSimulation and MotorModuleBase. A look-up by id yields one text, so all
  // entries of an id have to fit that same text. The repeated ids below therefore carry the same
  // type string each time; every 15000 entry, for example, has "%s%f%f%f". Changing the arguments
  // at one of these sites means changing the text and the other sites with it, or taking a new id.
  // 0 is a real id here (VersionBanner::Show), so it cannot serve as a mark for "no entry".
  uint32_t id;
  // Lists the arguments in the order they are passed. The check compares classes: "%s%d%X" of id
  // 9049 is Text, Integer, Integer, so it fits a text with "%s", "%u" and "%08X" in that order,
  // but not one that starts with a number. It does not tell 'd', 'u' and 'X' apart, so the exact
  // letter has to be copied with care from the message. An empty string fits a text with "%%" but
  // not one with "%u", where End meets Integer. Use "" and not null, so that code reading the
  // field directly needs no null check.
  const char* types;  // "" for a message without arguments
  // For the reader who has to find the call behind an entry that fails. It is free text: many
  // entries give a method and, behind a colon, the case, but some name several methods or only an
  // area, so code should not parse it or use it as a key. It can be the only difference between
  // two entries, as with the two 9053 lines of IoProcessingUnit, so keep it specific enough to
  // tell them apart. Renaming a method does not touch this literal and the compiler will not point
  // it out; the label has to be changed by hand.
  const char* where;
};

// Grouped by area and not sorted by id (it starts 0, 9029, 9074, 5034), so a search by id must go
// through the whole table and may hit several entries. The size comes from the initializer and
// there is no closing entry, so loop over the array's bounds. Being inline, it is one array for
// all the sources that include it. MessageTypesFitText is not constexpr, so the entries cannot be
// checked by a static_assert; the check has to run. The longest type string, that of 9072, passes
// seven arguments: three texts, each followed by an integer, then a double.
inline constexpr ReportSite kReportSites[] = {
    // framework/messages
    {0, "%s%s%s", "VersionBanner::Show"},
    // framework/binding
    {9029, "%s", "BindParent: parent look-up and registration"},
    {9074, "%s%s%s%s", "CheckVersionCompatibility"},
    // framework/util
    {5034, "%s%s", "ChannelMonitor::Report: channels out of range"},
    {5036, "%s%s", "ChannelMonitor::Report: noisy channels, or all channels together"},
    // core
    {9050, "%u%s", "ProcessingUnitRegistry::CheckTeachingFileNumber"},
    {15000, "%s%f%f%f", "ProcessingUnitParameters: a command outside OP"},
    {15000, "%s%f%f%f", "KyrIoDriver::IgnoreWrite"},
    {9034, "%s%X", "KyrProcessingUnit: a mover's registration failed"},
    // track
    {38, "", "MoverDetection::RequestRedetection"},
    {5012, "", "MoverDetection::ForwardArrive"},
    {24, "%s", "MoverIdDetection::SetMode"},
    {5011, "", "MoverIdDetection::Start: already running"},
    {5014, "", "MoverIdDetection::SetDelayBetweenMoverPacks: out of range"},
    {5015, "", "MoverIdDetection::SetDelayBetweenMoverPacks: while running"},
    {5016, "", "MoverIdDetection::SetDelayBetweenMoversInPack: out of range"},
    {5017, "", "MoverIdDetection::SetDelayBetweenMoversInPack: while running"},
    {5018, "", "MoverIdDetection::SetGapToDefineMoverPack: out of range"},
    {5019, "", "MoverIdDetection::SetGapToDefineMoverPack: while running"},
    {5020, "", "MoverIdDetection::SetMoverIdPositionAssignment: while running"},
    {9017, "", "MoverIdDetection::SetMode: a run interrupted"},
    {9019, "", "MoverIdDetection::Start: Standard mode"},
    {25, "", "MoverIdDetection::Start: triggered"},
    {9018, "", "MoverIdDetection::Start: no included track"},
    {5012, "", "MoverIdDetection::CollectAnswer: a mover without a valid position"},
    {9012, "%s%u", "MoverIdDetection::CollectAnswer: a failed mover"},
    {9013, "%u%s", "MoverIdDetection::CollectAnswer: a drive that does not answer"},
    {9016, "%s", "MoverIdDetection::WaitForStart: an enabled mover"},
    {5013, "", "MoverIdDetection::WaitForStart: at the wait limit"},
    {22, "", "MoverIdDetectionMover1: Mover 1 found"},
    {9014, "", "MoverIdDetectionMover1::Evaluate: no Mover 1"},
    {9015, "%u", "MoverIdDetectionMover1::Evaluate: more than one Mover 1"},
    {39, "%u%s%u%s", "MoverIdDetectionMultipleMover1: counts of both ids"},
    {9026, "", "MoverIdDetectionMultipleMover1::Prepare: counts do not match the movers"},
    {9027, "%s%u%u", "MoverIdDetectionMultipleMover1::Evaluate: a wrong count"},
    {9028, "", "MoverIdDetectionMultipleMover1::Prepare: invalid notation"},
    {9075, "%s", "ControlArea::SetObjStatePS: no parameter set configured"},
    {9076, "%s%u%u", "ControlArea::ResolveParameterSet: a parameter set that cannot be found"},
    {9051, "%s%u", "Part::SetObjStatePS: a part without modules"},
    {9067, "", "Part::RequestReset: part-based handling not active"},
    {9046, "%u", "KyrTrack::BuildTopology: a part that cannot be placed"},
    {9077, "%s%X", "MoverBase::BindController: the controller does not answer IMoverController"},
    {9003, "%s%s", "MoverBase::ReportDriveFault"},
    {9072, "%s%X%s%X%s%X%f", "MoverBase::ReportLost"},
    {9049, "%s%d%X", "MoverBase::CheckFrozen: as error"},
    {5033, "%s%d%X", "MoverBase::CheckFrozen: warning"},
    // core/ tables
    {9071, "", "MoverTable::ReportDriveErrors"},
    // core/ processing line
    {15000, "%s%f%f%f", "KyrProcessingLine::ConfigureIndexRanges: each stage"},
    {5051, "", "KyrProcessingLine::ConfigureIndexRanges: split mover ranges"},
    {9041, "%X%X", "KyrProcessingLine::BindTask: no task"},
    {9042, "%u%X", "KyrProcessingLine::BindTask: no real-time interfaces"},
    {9031, "%s", "KyrProcessingLine: a unit or the line not in PRE-OP"},
    {9032, "%s", "KyrProcessingLine: a unit or the line not in SAFE-OP"},
    {9033, "%s", "KyrProcessingLine: a unit or the line not in OP"},
    // core/ processing unit start-up, stop and cycle
    {1, "%u", "KyrProcessingUnit::ReportCounts: modules of the parts"},
    {2, "%u", "KyrProcessingUnit::ReportCounts: registered movers"},
    {4, "%f", "KyrProcessingUnit::ReportCounts: path length"},
    {5024, "", "KyrProcessingUnit::AssignPartModules: a part without modules"},
    {9035, "%s", "KyrProcessingUnit::AssignPartModules: order keys not consecutive"},
    {9039, "%u%u", "KyrProcessingUnit::AssignPartModules: modules not taken by their lines"},
    {15000, "%s%f%f%f", "KyrProcessingUnit::RunSystemSteps: the LYP systems follow"},
    {9001, "%u", "KyrProcessingUnit::CheckCycleTimeRange: out of range"},
    {5032, "%s%u", "KyrProcessingUnit::CheckCycleTimeRange: 375 or 500 us"},
    {9047, "%u%s%s%u", "KyrProcessingUnit::CheckCycleTimesEqual"},
    {9048, "%u%u", "KyrProcessingUnit::CheckCpus"},
    {9073, "%s", "KyrProcessingUnit::CheckContextTask"},
    {9066, "%u%u", "KyrProcessingUnit::CheckAuxiliaryLine"},
    {5023, "%s%X", "KyrProcessingUnit: the file access object refused PS or SO"},
    {26, "%u", "KyrProcessingUnit::BindBarriers"},
    {27, "%X", "KyrProcessingUnit::AddTasksToBarriers: added"},
    {9037, "%X", "KyrProcessingUnit::AddTasksToBarriers: refused"},
    {9036, "%X", "KyrProcessingUnit::RegisterAtTasks"},
    {28, "", "KyrProcessingUnit::SetObjStateSO"},
    {29, "", "KyrProcessingUnit::OpenWindow"},
    {30, "", "KyrProcessingUnit::WindowClosed: disable time passed"},
    {19, "%s", "KyrProcessingUnit::WriteDumpFile"},
    {5041, "", "KyrProcessingUnit::WriteDumpFile: buffer too small"},
    {9054, "", "KyrProcessingUnit::WriteDumpFile: no fallback"},
    {42, "", "KyrProcessingUnit::WriteDumpFile: fallback"},
    // simulation
    {9029, "%s", "LoadingSimulation::SetObjStateIP: no simulation parent, or its registration refused"},
    {9074, "%s%s%s%s", "LoadingSimulation::SetObjStateIP: version of the simulation parent"},
    // diagnostics
    {33, "%s", "DataRecorder::WriteRecordFile"},
    // core/ Repository start-up steps
    {15000, "%s%f%f%f", "Repository: Ona rule, Ona drive system, LYP steps"},
    {9030, "%s", "Repository::InitializeProcessingLines: a line's task binding failed"},
    {9040, "", "Repository::InitializeModulePositionTables: no coil-current pattern"},
    // core/ I/O processing unit
    {9043, "%X", "IoProcessingUnit::SetObjStatePS: information service"},
    {9065, "%s%X", "IoProcessingUnit::SetObjStatePS: module data provider"},
    {9045, "", "IoProcessingUnit::LinkTerminals: no modules"},
    {32, "%u", "IoProcessingUnit::LinkTerminals: module count"},
    {9052, "%s%s", "IoProcessingUnit::LinkTerminals: a terminal object id of 0"},
    {31, "%u", "IoProcessingUnit::SetObjStateSO: pointers granted"},
    {9044, "%u", "IoProcessingUnit::SetObjStateSO: pointers refused"},
    {9053, "%s", "IoProcessingUnit::SetObjStateSO: required data pointers not valid"},
    {9053, "%s", "IoProcessingUnit DecideModuleIo: a line without a bound image"},
    {18, "%u%u", "IoProcessingUnit::WaitForEtherCat: devices ready"},
    {5009, "%X%s%X", "IoProcessingUnit::WaitForEtherCat: a device not operational"},
    // signals
    {9011, "%s", "CurrentTableStore::Preload: a table that cannot be loaded"},
    // signals: teaching procedure
    {9, "%u", "TeachingProcedure::StartRequestedRun"},
    {10, "%u", "TeachingProcedure::FinishRun"},
    {12, "%s", "TeachingProcedure::Decide: hardware defaults; ReportResult: file applied"},
    {36, "", "TeachingProcedure::CheckPlausibility: passed"},
    {43, "%s%u", "TeachingProcedure::ReportResult: applied with warnings"},
    {44, "%u%u", "TeachingProcedure::CheckPlausibility: failures ignored"},
    {5047, "%u", "TeachingProcedure::Decide, CheckPlausibility: modules without teaching"},
    {9009, "%s", "TeachingProcedure::SaveIfRequested: run aborted, or file not yet applied"},
    {9020, "", "TeachingProcedure::Write: invalid selection"},
    {9057, "%s%u", "TeachingProcedure::ReportResult: apply failed or had errors"},
    {9058, "%s%u", "TeachingProcedure::ReportResult: warnings abort"},
    {9059, "%s%s%X", "TeachingProcedure::Write: mode not supported by a module"},
    {9061, "%u%u", "TeachingProcedure::CheckPlausibility: failures abort"},
    // signals/ teaching data file
    {13, "%s", "TeachingDataFile::Save"},
    {37, "", "TeachingDataFile::VerifyDigest: digests agree"},
    {5003, "%s", "TeachingDataFile::Load: no file"},
    {5042, "%s", "TeachingDataFile::ApplyByIdentity: no module with the record's vtn"},
    {5043, "%X", "TeachingDataFile::ApplyByIdentity: no module with the record's object id"},
    {5044, "%s%X%s%s", "TeachingDataFile::ApplyRecord: drive identity"},
    {5045, "%s%X%s%s", "TeachingDataFile::ApplyRecord: encoder identity"},
    {5046, "%s%X%s%s", "TeachingDataFile::ApplyRecord: module type"},
    {5048, "%s%X", "TeachingDataFile::ApplyByIdentity: a module without one record, no vtn"},
    {5049, "%s%X%s", "TeachingDataFile::ApplyByIdentity: a module without one record, with vtn"},
    {5050, "%s%X", "TeachingDataFile::ApplyByIdentity: a record without vtn for a module with one"},
    {9007, "%s", "TeachingFileContent::Read: corrupt header or record"},
    {9008, "%s", "TeachingDataFile::ApplyRecord: data refused"},
    {9009, "%s", "TeachingDataFile::Save: not opened or not written whole"},
    {9023, "%s", "TeachingFileContent::Read: version"},
    {9056, "%u%u", "TeachingDataFile::Apply: by order, counts differ"},
    {9060, "", "TeachingDataFile::VerifyDigest: digests differ"},
    // signals/ module teaching checks
    {5005, "%s", "CheckTeachingValuesU16, CheckTeachingValuesF64: all values zero"},
    {5008, "%s%f%f", "CheckTeachingValuesU16, CheckTeachingValuesF64: values outside the range"},
    {5030, "%s", "CheckTeachingValuesAllOne"},
    // modules/ lifecycle
    {9029, "%s", "MotorModuleBase::FindParent: no parent, or the registration refused"},
    {9065, "%s%X", "InitializeHallFamily and the other families: no type record"},
    {15000, "%s%f%f%f", "LypModuleLayer::InitializeInternalDataPointers"},
    // ona: the LYP systems' start-up steps and DispatchCommand
    {15000, "%s%f%f%f", "LypDebug: the LYP systems' progress and failures"},
    {9072, "%s%X%s%X%s%X%f", "OnaMover::Supervise: a lost mover"},
    {9052, "%s%s", "OnaMoverSystem::CollectTargetModules: a closed track held everywhere"},
    {15000, "%s%f%f%f", "OnaProcessingLine: ranges, PREOP->SAFEOP unconfigured"},
    {9041, "%X%X", "OnaProcessingLine::BindTask: no task"},
    {9042, "%u%X", "OnaProcessingLine::BindTask: no real-time interfaces"},
    {9031, "%s", "OnaProcessingLine::SetPreop"},
    {9032, "%s", "OnaProcessingLine::SetSafeop"},
    {9033, "%s", "OnaProcessingLine::SetOp"},
    {31, "%u", "OnaProcessingLine::SetObjStateSO: pointers granted"},
    {9044, "%u", "OnaProcessingLine::SetObjStateSO: pointers refused"},
    {9053, "%s", "OnaProcessingLine::SetObjStateSO through IoProcessingUnit::ReportInvalidRequiredPointers"},
};

}  // namespace QbIoKyr
