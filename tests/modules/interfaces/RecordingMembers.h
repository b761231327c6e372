// Evaluations and a drive link that record what the module classes hand
// them, installed through the module member creators in place of the
// signal processing's, so that a test sees which member operation a module
// operation reaches, with what, and what the module does around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/object/ObjectMemory.h"
#include "modules/support/ModuleRowSupport.h"

namespace moduletest {

// Every call, in order, by name; and the values an operation answers.
struct CallLog {
  // Names only, in call order. The arguments go to the fields below, where a later call overwrites
  // an earlier one.
  std::vector<std::string> calls;
  IMotorModule* module = nullptr;
  IDumpTrigger* dumpTrigger = nullptr;
  const ModuleKindLimits* limits = nullptr;
  const ModuleNeighbourhood* neighbourhood = nullptr;
  uint32_t passNumber = 0;
  // Held by value, so a test can still look at it after the caller's own detections are gone. The
  // pointer fields around it are only good for comparing addresses once their targets have ended.
  ModuleDetections detections{};
  MoverPositionState* state = nullptr;
  TrackTopologyInterface* topology = nullptr;
  OnaPositionRecord* onaRecord = nullptr;
  const void* teachingData = nullptr;
  uint32_t teachingSize = 0;
  ByteStreamWriter* writer = nullptr;
  TeachingRange range{0.0, 0.0};
  std::string moduleName;
  ObjectLogger* logger = nullptr;
  const char* terminalName = nullptr;
  // Starts at 0xFF so that a recorded 0 or 1 can be told from no call at all.
  uint8_t runOn = 0xFF;
  uint32_t state_ = 0;  // the evaluation state GetState answers

  // What the recorded operations answer or do.
  uint32_t detectAnswer = 3;
  // With the underscore this is the size the evaluation answers; teachingSize without it is the
  // size a caller passed in.
  uint32_t teachingSize_ = 64;
  bool takeTeachingData = true;
  bool checkAnswer = true;
  bool reportAnswer = true;
  // Written by the position steps, so the compositions can be followed.
  PositionReading handOverResult{0.0, 0.0};
  PositionReading evaluateResult{0.0, 0.0};
  float preparedPosition = 0.0f;

  // Joins the names with single spaces, so the calls ResetMonitor and UpdateExtremes read
  // "ResetMonitor UpdateExtremes". With no calls the text is empty, which lets one string
  // comparison check both the set and the order.
  std::string Joined() const {
    std::string text;
    for (const std::string& call : calls) text += (text.empty() ? "" : " ") + call;
    return text;
  }
  // Forgets the names only; recorded arguments and configured answers keep their values.
  void Clear() { calls.clear(); }
};

// The operations both evaluation interfaces share, recorded into a log.
template <typename Interface>
class RecordingEvaluation : public Interface {
 public:
  // The log is held by reference and must outlive the evaluation.
  explicit RecordingEvaluation(CallLog& log) : log_(log) {}

  uint32_t GetKind() override { return kind; }
  void SetCorrectedOutput(double*, double*) override { Record("SetCorrectedOutput"); }
  void ResetMonitor() override { Record("ResetMonitor"); }
  void UpdateExtremes() override { Record("UpdateExtremes"); }
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    Record("ReportMonitor");
    log_.logger = logger;
    log_.terminalName = terminalName;
    return log_.reportAnswer;
  }

  void ProcessSensors(IMotorModule* module, IDumpTrigger* dumpTrigger) override {
    Record("ProcessSensors", module);
    log_.dumpTrigger = dumpTrigger;
  }
  uint32_t DetectMover(IMotorModule* module, const ModuleKindLimits* limits, const ModuleNeighbourhood* neighbourhood,
                       uint32_t passNumber, ModuleDetections* detections) override {
    // Copied before anything else happens to it; a null pointer is recorded as empty detections.
    log_.detections = detections ? *detections : ModuleDetections{};
    Record("DetectMover", module);
    log_.limits = limits;
    log_.neighbourhood = neighbourhood;
    log_.passNumber = passNumber;
    return log_.detectAnswer;
  }
  void HandOverMover(IMotorModule* module, MoverPositionState* state, TrackTopologyInterface* topology) override {
    Record("HandOverMover", module);
    log_.state = state;
    log_.topology = topology;
    // Overwrites the state's current reading with the configured one, so a test can follow that
    // value into whatever the module does next. The state must not be null.
    state->currentHandOver = log_.handOverResult;
  }
  // Adds the incoming neighbour position to the configured result and writes the sum back, which
  // shows both what the module put in and that the evaluation ran after it. With a configured
  // position of 2.0 and an incoming 10.0, the state ends at 12.0. The sum also stays in the log,
  // so a second call starts from 12.0 unless the test sets evaluateResult again.
  void EvaluateMoverPosition(IMotorModule* module, MoverPositionState* state) override {
    Record("EvaluateMoverPosition", module);
    log_.state = state;
    // Pair 3 as the module set it, then evaluated.
    log_.evaluateResult.position += state->neighbourHandOver.position;
    state->neighbourHandOver = log_.evaluateResult;
  }
  uint32_t GetTeachingDataSize() override { return log_.teachingSize_; }
  void StartTeaching() override { Record("StartTeaching"); }
  void FinishTeaching() override { Record("FinishTeaching"); }
  bool SetTeachingData(const void* data, uint32_t size) override {
    Record("SetTeachingData");
    log_.teachingData = data;
    log_.teachingSize = size;
    return log_.takeTeachingData;
  }
  void ExportTeachingData(ByteStreamWriter* writer) override {
    Record("ExportTeachingData");
    log_.writer = writer;
  }
  void ResetTeachingData() override { Record("ResetTeachingData"); }
  bool CheckTeachingValues(const TeachingRange& range, const char* moduleName, ObjectLogger* logger) override {
    Record("CheckTeachingValues");
    log_.range = range;
    // A std::string must not be built from a null pointer, so a missing name is recorded as
    // readable text.
    log_.moduleName = moduleName ? moduleName : "(null)";
    log_.logger = logger;
    return log_.checkAnswer;
  }

  uint32_t kind = 0;

 protected:
  // Operations that receive no module leave the last recorded module in place, so that field may
  // come from an earlier call than the last name in the list.
  void Record(const char* name, IMotorModule* module = nullptr) {
    log_.calls.push_back(name);
    if (module) log_.module = module;
  }
  CallLog& log_;
};

class RecordingEncoderEvaluation final : public RecordingEvaluation<EncoderEvaluationSetup> {
 public:
  // Set in the body because kind belongs to the base class; the encoder evaluation answers 2 and
  // the Hall one 1.
  explicit RecordingEncoderEvaluation(CallLog& log) : RecordingEvaluation(log) { kind = 2; }
  // Counterpart of NewComponentObject in the factories below; it needs the final type, so each
  // concrete class has its own.
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  // Set-up calls are accepted but not logged, which keeps the making of a module out of the
  // expected call lists.
  uint32_t SetChannelCount(uint32_t) override { return 0; }
  uint32_t BindImage(const int16_t*, const int16_t*) override { return 0; }
  void HoldTableAndChain(const SharedPtr<CurrentTable>&, const SharedPtr<SignalChain>&) override {}
};

class RecordingHallEvaluation final : public RecordingEvaluation<HallEvaluationSetup> {
 public:
  explicit RecordingHallEvaluation(CallLog& log) : RecordingEvaluation(log) { kind = 1; }
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  uint32_t GetState() override { return log_.state_; }
  void SetScoreFloor(double) override {}
  void SetTeachingTargets(double, double, double) override {}
  uint32_t Initialize() override { return 0; }
  void StartDecoding(const uint8_t*) override {}
  void BindRawValues(double*, double*) override {}
  void HoldTable(const SharedPtr<CurrentTable>&) override {}
  void RefreshFitModel() override {}
  SharedPtr<HallFitModel> GetFitModel() override { return {}; }
  void PreparePositionRecord(IMotorModule* module, OnaPositionRecord* record) override {
    Record("PreparePositionRecord", module);
    log_.onaRecord = record;
    // Puts the configured position into the caller's record, so a test can see what the module
    // makes of it. The record must not be null.
    record->modulePosition = log_.preparedPosition;
  }
  void RestartCollection(uint8_t runOn) override {
    Record("RestartCollection");
    log_.runOn = runOn;
  }
  void GetCorrectedView(const double** values, uint32_t* count) override {
    *values = nullptr;
    *count = 0;
  }
  const CurrentTable* GetTable() override { return nullptr; }
  bool FindPositionWithNeighbour(PositionReading*, double, HallEvaluationSetup*) override { return false; }
  bool FindFitPositionWithNeighbour(FitProbe*, HallEvaluationSetup*) override { return false; }
};

// A drive link over which the modules reach their ModuleDrive.
class RecordingDriveLink final : public ModuleDriveLink {
 public:
  explicit RecordingDriveLink(CallLog& log) : log_(log) {}
  DriveRecord* GetDriveRecord() override { return nullptr; }
  bool Attach(IMotorModule*, uint32_t) override { return true; }
  void ForceOperationEnabled() override {}
  // The drive shares its log with the evaluations, so names that both have carry the prefix Drive
  // here.
  void ResetMonitor() override { log_.calls.push_back("DriveResetMonitor"); }
  bool ReportMonitor(ObjectLogger* logger, const char* terminalName) override {
    log_.calls.push_back("DriveReportMonitor");
    log_.logger = logger;
    log_.terminalName = terminalName;
    // Separate from the log's reportAnswer, so a test can let the evaluation and the drive answer
    // differently.
    return driveReportAnswer;
  }
  void SimulateDriveFault() override { log_.calls.push_back("SimulateDriveFault"); }
  void UpdateStatus(IDumpTrigger*) override { log_.calls.push_back("DriveUpdateStatus"); }
  uint32_t GetDriveState() override { return 0; }
  double* GetStatisticA(const SimulatedIoLink*) override { return nullptr; }
  double* GetStatisticB(const SimulatedIoLink*) override { return nullptr; }

  // The record a module is handed: the link itself, seen as a ModuleDrive.
  ModuleDrive* AsRecord() { return reinterpret_cast<ModuleDrive*>(this); }

  bool driveReportAnswer = true;

 private:
  CallLog& log_;
};

// The log the recording members of the next module write to.
inline CallLog*& CurrentLog() {
  // A static inside an inline function is one object for the whole program, even when several test
  // files include this header. Returning a reference lets the fixture assign it.
  static CallLog* log = nullptr;
  return log;
}

// The creators are plain function pointers and carry no context, so the log comes from CurrentLog,
// which must be set before a module is made.
inline EncoderEvaluationSetup* MakeRecordingEncoder() {
  return NewComponentObject<RecordingEncoderEvaluation>(*CurrentLog());
}
// The argument is ignored: each Hall module gets the same kind of recorder.
inline HallEvaluationSetup* MakeRecordingHall(uint32_t) {
  return NewComponentObject<RecordingHallEvaluation>(*CurrentLog());
}
inline HallEvaluationSetup* MakeRecordingOna() { return NewComponentObject<RecordingHallEvaluation>(*CurrentLog()); }
// Undoes AsRecord. The cast goes to exactly the type that AsRecord started from, and only then
// converts to the interface.
inline ModuleDriveLink* RecordingLinkOf(ModuleDrive* drive) { return reinterpret_cast<RecordingDriveLink*>(drive); }

// Modules made while it is set up carry recording members.
class RecordingMembersTest : public ModuleTest {
 protected:
  void SetUp() override {
    // Keeps the default creators for whatever is not replaced in the following lines.
    creators_ = kMemberCreators;
    creators_.createEncoderEvaluation = &MakeRecordingEncoder;
    creators_.createHallSensorEvaluation = &MakeRecordingHall;
    creators_.createOnaSensorEvaluation = &MakeRecordingOna;
    creators_.driveLinkOf = &RecordingLinkOf;
    CurrentLog() = &log_;
    InstallModuleMemberCreators(&creators_);
  }
  void TearDown() override {
    // The base class tears down first, while the log can still be reached; only then is the
    // pointer to this fixture's log dropped.
    ModuleTest::TearDown();
    CurrentLog() = nullptr;
  }

  CallLog log_;
  ModuleMemberCreators creators_{};
};

}  // namespace moduletest
