// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom", the
// force-pulse identification object. Its C++ name differs from the factory
// name because MoverControllerCore::QbCom is the namespace of the other
// controller classes.
//
// Bound to one controller, it takes the mover's force over a test through
// the pulse hook of the group's standstill blend: a pulse, a pause, a
// negative pulse of two thirds, a pause, one sample of position, velocity
// and acceleration per cycle. The call service it names then runs Evaluate
// outside the real-time tasks: two spectra of the responses, the peak
// analysis that chooses a filter design against resonances, the friction
// and the mass estimates. The results are parameters, and on command are
// written into the member sets of a bound container.
//
// Threads: State is written by the start (configuration context, 2), the
// pulse step (the group's task, 3 to 5) and Evaluate (the service's thread,
// 5 to 11); the samples are written before state 5 is published (release)
// and read after it (acquire). The schedule and the tables are rewritten
// only while no test runs (states 0, 1, 10, 11). All storage is part of the
// object: nothing is allocated for a test.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SharedPtr.h"
#include "movercontrol/ControllerRecords.h"
#include "movercontrol/DiscreteFilter.h"
#include "movercontrol/FilterDesign.h"
#include "qb/QbMotion.h"
#include "track/MoverControllerInterface.h"
#include "track/OwnedInterface.h"
#include "track/ParameterSetInterface.h"

namespace QbIoKyr::MoverControllerCore {

namespace QbCom {
class Controller;
class ControllerManager;
class ParameterSet;
}  // namespace QbCom

inline constexpr QbGuid CLSID_ForcePulseIdentification = QbMakeGuid("{1522C133-64A8-4559-A6A5-DFE986444982}");
inline constexpr QbGuid IID_IForcePulseIdentification = QbMakeGuid("{2C15F441-013B-4852-A2D7-A0B96552E2D9}");

class ForcePulseIdentification;
// The object's kind interface.
struct IForcePulseIdentification : IBaseInterface {
  virtual QbResult GetObject(ForcePulseIdentification** out) = 0;  // 3
};

inline constexpr uint32_t kPidIdentState = 0x3080455;          // u32, read
inline constexpr uint32_t kPidIdentController = 0x3080456;     // u32: bind
inline constexpr uint32_t kPidIdentStart = 0x3080457;          // any: start a test
inline constexpr uint32_t kPidIdentParameterSet = 0x3080458;   // u32: bind a container
inline constexpr uint32_t kPidIdentApply = 0x3080459;          // any: write the results
inline constexpr uint32_t kPidIdentMass = 0x308045A;           // f64, read
inline constexpr uint32_t kPidIdentBandwidth = 0x308045B;      // f64, read
inline constexpr uint32_t kPidIdentFriction = 0x308045C;       // f64, read
inline constexpr uint32_t kPidIdentPulseTime = 0x308045D;      // f64, 0.01 to 0.025
inline constexpr uint32_t kPidIdentFilterResult = 0x308045E;   // FilterDesignInput, read
inline constexpr uint32_t kPidIdentCallService = 0x308045F;    // u32, INIT only

inline constexpr uint32_t kIdentSampleCount = 4904;
inline constexpr uint32_t kIdentTableRows = 1000;
inline constexpr uint32_t kIdentBins = 55;  // 60, 70, ... 600 Hz
inline constexpr uint32_t kIdentGroups = 15;

// States of a test.
namespace IdentState {
inline constexpr uint32_t Idle = 0;
inline constexpr uint32_t Failed = 1;
inline constexpr uint32_t StartRequested = 2;
inline constexpr uint32_t PulseRunning = 3;
inline constexpr uint32_t PulseFinished = 4;
inline constexpr uint32_t FirstResponse = 5;
inline constexpr uint32_t SecondResponse = 6;
inline constexpr uint32_t PeakAnalysis = 7;
inline constexpr uint32_t FrictionEstimate = 8;
inline constexpr uint32_t FrictionFailed = 10;
inline constexpr uint32_t Finished = 11;
}  // namespace IdentState

struct IdentificationSample {
  double Position;
  double Velocity;
  double Acceleration;
  double Spare;
};

struct PeakGroup {
  uint32_t Kind;  // 1 closed before the maximum, 2 open at or before it, 3 after it
  uint32_t Count;
  double StartFrequency;
  double EndFrequency;
  double MaxAmplitude;
  double SumAmplitude;
};

// The test's cycles, all 0 when it does not fit the object's arrays.
struct IdentificationSchedule {
  uint32_t PulseEnd = 0;          // t1
  uint32_t SecondPulseStart = 0;  // t2
  uint32_t SecondPulseEnd = 0;    // t3
  uint32_t RecordCount = 0;
  uint32_t TestEnd = 0;           // t4
  uint32_t PulseCycles = 0;
  uint32_t WindowLength = 0;      // N
  uint32_t SettleCycles = 0;
  uint32_t DecayCycles = 0;
};

// The schedule of a test at a cycle time and pulse time; false (and all 0)
// for a cycle time of 0, or when the recording (RecordCount above 4903) or
// the tables (N above 1000) would not hold it.
bool ComputeIdentificationSchedule(uint32_t cycleNs, double pulseTime, IdentificationSchedule& out);

// The peak analysis on a spectrum of 55 amplitudes: the groups (record 0
// stays empty), the filter design and bandwidth it chooses, the events it
// reports (name first). True with the case (0 to 10) when a design was
// found; false with `design` cleared otherwise.
struct PeakAnalysisResult {
  bool found = false;
  uint32_t caseNumber = 0;
  uint32_t groups = 0;
};
PeakAnalysisResult AnalysePeaks(const double* spectrum, PeakGroup* groups, FilterDesignInput& design,
                                double& bandwidth, ObjectLogger* logger, const char* name);

// The friction estimate from the recorded positions: 0 on success with the
// friction force in `friction`, else the 5063 detail (1 to 7; reported), or
// 8 without force constant (not reported). `friction` is 1.1 / force constant
// whenever there is one.
uint32_t EstimateFriction(const IdentificationSample* samples, const IdentificationSchedule& schedule,
                          double cycleFrequency, double forceConstant, double pulseForce, double& friction,
                          ObjectLogger* logger, const char* name);

class ForcePulseIdentification final : public DataAreaObjectBase, public PulseHook {
 public:
  ForcePulseIdentification();
  ~ForcePulseIdentification();
  void Destroy(uint32_t flags) override;

  // The runtime ids, the kind interface, IParameterPointer and the
  // evaluation callback; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // Every read id but the call service's; data-area ids and the versions.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  // Area 1: the 55 spectrum amplitudes (440 bytes).
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStatePI() override;

  // The pulse hook: one step of a running test (the bound mover's group cycle).
  void PulseStep(MoverControlRecord& record) override;
  // The evaluation callback (the call service's thread).
  QbResult Evaluate();

  uint32_t TestState() const { return state_.load(std::memory_order_acquire); }
  const IdentificationSchedule& Schedule() const { return schedule_; }
  const double* Spectrum() const { return spectrum_; }
  const PeakGroup* Groups() const { return groups_; }
  const IdentificationSample* Samples() const { return samples_; }
  const FilterDesignInput& Design() const { return design_; }
  double Mass() const { return mass_; }
  double Bandwidth() const { return bandwidth_; }
  double Friction() const { return friction_; }
  double TestPulseForce() const { return testPulseForce_; }
  double PulseAcceleration() const { return pulseAcceleration_; }
  double CycleFrequency() const { return cycleFrequency_; }
  QbCom::Controller* BoundController() const { return controller_.load(std::memory_order_acquire); }
  double SineTable(uint32_t i, uint32_t k) const { return sine_[i][k]; }
  double CosineTable(uint32_t i, uint32_t k) const { return cosine_[i][k]; }
  double Window(uint32_t i) const { return window_[i]; }

  // The spectral step on the N samples from `start` (acceleration): the 55
  // amplitudes into `amplitudes`, their total answered. Tables and filter
  // from the last schedule.
  double SpectralStep(uint32_t start, double* amplitudes);

 private:
  class Kind final : public OwnedInterface<IForcePulseIdentification, ForcePulseIdentification> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(ForcePulseIdentification** out) override;
  };
  class Callback final : public OwnedInterface<IEvaluationCallback, ForcePulseIdentification> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult Evaluate() override { return owner_.Evaluate(); }
  };

  QbResult BindController(uint32_t id);
  // Clears the bound controller's hook and waits until its group's cycle
  // can no longer be inside this object's pulse step.
  void Unhook();
  QbResult BindContainer(uint32_t id);
  QbResult Start();
  QbResult Apply();
  QbResult WritePulseTime(uint32_t size, const void* data);
  // The schedule, the evaluation filter, the tables and the window, from the
  // bound controller's group cycle time (all 0 without one or when the test
  // would not fit).
  void RecomputeSchedule();
  bool TestRunning() const;
  void ReleaseAll();
  void DropManager();

  Kind kind_{*this};
  Callback callback_{*this};
  ParameterPointerAdapter<ForcePulseIdentification> pointer_{*this};

  std::atomic<QbCom::Controller*> controller_{nullptr};
  IMoverController* controllerInterface_ = nullptr;
  uint32_t controllerId_ = 0;
  QbCom::ParameterSet* container_ = nullptr;
  IParameterSet* containerInterface_ = nullptr;
  uint32_t parameterSetId_ = 0;
  ICallService* callService_ = nullptr;
  uint32_t callServiceId_ = 0;
  uint64_t callHandle_ = 0;
  bool callbackRegistered_ = false;
  QbCom::ControllerManager* manager_ = nullptr;
  SharedPtr<ObjectLogger> logger_;

  DiscreteFilter evaluationFilterState_;
  FilterCoefficients evaluationFilter_{};
  IdentificationSample samples_[kIdentSampleCount] = {};
  double forward_[kIdentSampleCount] = {};
  double backward_[kIdentSampleCount + 1] = {};
  double residual_[kIdentSampleCount] = {};
  double sine_[kIdentTableRows][kIdentBins] = {};
  double cosine_[kIdentTableRows][kIdentBins] = {};
  double window_[kIdentTableRows] = {};
  double spectrum_[kIdentBins] = {};
  double amplitudes_[kIdentBins] = {};
  PeakGroup groups_[kIdentGroups] = {};
  FilterDesignInput design_{0.0, 0.0, 0.0, 0.0, 4};
  double pulseTime_ = 0.01;
  double pulseForceFactor_ = 0.6;
  double mass_ = 0.0;
  double bandwidth_ = 0.0;
  double friction_ = 0.0;
  double testPulseForce_ = 0.0;
  double forceConstant_ = 0.0;
  double pulseAcceleration_ = 0.0;
  double firstTotal_ = 0.0;
  uint32_t cycleNs_ = 0;
  double cycleFrequency_ = 0.0;
  double scale_ = 0.0;
  IdentificationSchedule schedule_;
  uint32_t sampleIndex_ = 0;
  std::atomic<uint32_t> state_{IdentState::Idle};
  uint32_t startIndex_[2] = {};
  uint16_t savedOperationMode_ = 0;
};

}  // namespace QbIoKyr::MoverControllerCore
