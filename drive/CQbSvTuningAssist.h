// The runtime class "QbServolin!CQbSvTuningAssist": the drive's tuning assistant (place 6).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// Measures the mechanics of the drive's mover with a current-pulse test:
// started by writing "Tuning Process" 1 in OP, its cycle step switches the
// drive to torque mode (10) and writes a pulse, a pause, a counter-pulse of
// -0.6666 A and a second pause into the telegram current of the drive data
// block (the feed-forward adds it to the current command), and records the
// measured value, its velocity and acceleration every cycle. Reading the
// parameters afterwards runs the evaluation step by step: the amplitude
// spectrum of the response (data area 1), the resonance analysis with a
// filter proposal, the mass and friction identification and two proposals.
//
// Threads: the cycle step runs in the drive's task; parameters, hand-overs,
// the tables and the evaluation run in the configuration context. The two
// share the process state (an atomic: the cycle's store of state 4 releases
// the recorded samples, the evaluation reads them only after an acquire load
// of 4 or later, when the cycle no longer writes them), the schedule values
// the cycle reads (relaxed atomics) and nothing else. The sample store, the
// tables and every work array are part of the object, zero after creation;
// nothing allocates after creation.
#pragma once

#include <atomic>
#include <cstdint>

#include "drive/RelaxedValue.h"
#include "drive/ResonanceAnalysis.h"
#include "drive/ServolinModule.h"
#include "drive/TuningMaths.h"

inline constexpr QbGuid CLSID_CQbSvTuningAssist = QbMakeGuid("{32A62D3B-9C78-4CFC-8DE5-A2AB37595D8D}");

namespace QbIoKyr {

inline constexpr uint32_t kPidTuningType = 0x0510013Cu;
inline constexpr uint32_t kPidTuningProcess = 0x0510013Du;
inline constexpr uint32_t kPidTuningReserved1 = 0x0510013Eu;
inline constexpr uint32_t kPidTuningReserved2 = 0x0510013Fu;
inline constexpr uint32_t kPidTuningProposal1 = 0x05100140u;
inline constexpr uint32_t kPidTuningProposal2 = 0x05100141u;
inline constexpr uint32_t kPidTuningFilterProposal = 0x05100142u;
inline constexpr uint32_t kPidCurrentPulseTime = 0x05100143u;
inline constexpr uint32_t kPidTuningFriction = 0x05100144u;

inline constexpr uint32_t kSpectrumAreaSize = kSpectrumEntries * 8;  // data area 1, 440 bytes
inline constexpr uint32_t kEventIdentificationFailed = 5014;        // code 1-7
inline constexpr uint32_t kTorqueMode = 10;

// Process states of the test and its evaluation.
enum TuningProcessState : uint32_t {
  kTuningIdle = 0,
  kTuningStart = 1,
  kTuningProposalFailed = 2,
  kTuningRunning = 3,
  kTuningRecorded = 4,
  kTuningFirstWindow = 5,
  kTuningSecondWindow = 6,
  kTuningEvaluated = 7,
  kTuningFilterProposed = 8,
  kTuningIdentified = 9,
  kTuningIdentificationFailed = 10,
};

}  // namespace QbIoKyr

class CQbSvTuningAssist final : public QbIoKyr::ServolinModule<CQbSvTuningAssist> {
 public:
  static constexpr const char* kClassName = "CQbSvTuningAssist";
  static constexpr uint32_t kRegistrySlot = 9;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvTuningAssist() : ServolinModule(CLSID_CQbSvTuningAssist) {}

  // Data area 1: the result spectrum (55 f64, 440 bytes).
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override;                               // 32
  // The class's own slots.
  virtual QbResult Reserved33();                                                       // 33: answers 0
  virtual QbResult BuildPulseSchedule();                                               // 34
  virtual QbResult BuildTables();                                                      // 35
  virtual QbResult RunSpectrumStep(uint32_t processState);                             // 36: state 5 or 6
  virtual QbResult RunResonanceAnalysis();                                             // 37
  virtual QbResult RunMassIdentification();                                            // 38
  virtual QbResult ProposeLowPass(double x);                                           // 39
  virtual QbResult ProposeTwoPass(double x, double y);                                 // 40
  virtual QbResult Reserved41();                                                       // 41: answers 0

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  void OnHandOver(uint32_t id);
  QbResult OnEnterOp();
  QbResult ExecuteStep(QbIoKyr::DriveDataBlock* b);

  // --- what tests look at
  uint32_t ProcessState() const { return processState_.load(std::memory_order_acquire); }
  uint32_t PublishedState() const { return published_.load(std::memory_order_acquire); }
  uint32_t StepCounter() const { return k_.Load(); }
  const QbIoKyr::PulseSchedule& Schedule() const { return schedule_; }
  uint32_t TablesCycleTimeNs() const { return tablesCycleNs_; }
  // The recorded samples; read them only from state 4 on.
  const QbIoKyr::TuningSample* Samples() const { return store_; }
  const double* Spectrum() const { return spectrum_; }
  const double* Window() const { return window_; }
  const double* SineTable() const { return sine_; }
  const double* CosineTable() const { return cosine_; }
  const QbIoKyr::ResonanceReport& LastAnalysis() const { return analysis_; }
  double MeanPulseAcceleration() const { return meanPulseAcceleration_; }
  double SpectrumRatio() const { return ratio_; }
  double FirstSum() const { return firstSum_; }
  double SecondSum() const { return secondSum_; }
  // Whether every array of the object is zero (as after creation).
  bool ArraysAreZero() const;

 private:
  bool InOp() const { return State() == QB_STATE_OP; }
  bool Fits() const { return QbIoKyr::ScheduleFits(schedule_); }
  void ReportAnalysisEvents();
  void ReportIdentification(const QbIoKyr::MassIdentification& m);
  QbResult ReadTuningProcess(uint32_t& size, void* data);
  QbResult ReadFilterProposal(uint32_t& size, void* data);
  QbResult ReadFriction(uint32_t& size, void* data);
  QbResult ReadProposal1(uint32_t& size, void* data);
  QbResult ReadProposal2(uint32_t& size, void* data);

  // Parameters.
  uint32_t type_ = 0;
  int32_t reserved1_ = 0;
  int32_t reserved2_ = 0;
  double pulseTime_ = 0.0;
  double proposal1_ = 0.0;
  double proposal2_ = 0.0;
  QbIoKyr::FilterSettingsBlock filterProposal_{};
  double friction_ = 0.0;
  // "Tuning Process": the published state.
  std::atomic<uint32_t> published_{0};

  // Working block. The schedule is the configuration context's; the values
  // the cycle step reads are copied into relaxed atomics of their own.
  std::atomic<uint32_t> processState_{0};
  QbIoKyr::PulseSchedule schedule_{};
  QbIoKyr::Relaxed<uint32_t> measureAmplitude_ = 0;  // types 1 and 3
  QbIoKyr::Relaxed<uint32_t> c1_ = 0, c3_ = 0, c4_ = 0, c5_ = 0, c6_ = 0;
  QbIoKyr::Relaxed<double> amplitude_ = 0.0;
  QbIoKyr::Relaxed<double> fc_ = 0.0;
  QbIoKyr::Relaxed<uint32_t> k_ = 0;  // the cycle's step counter
  double scaling_ = 0.0;              // S of the record's motor data
  uint32_t tablesCycleNs_ = 0;        // N and M the tables were built for
  uint32_t tablesWindow_ = 0;
  double meanPulseAcceleration_ = 0.0;
  double firstSum_ = 0.0, secondSum_ = 0.0, ratio_ = 0.0;
  double peakIndex_ = 0.0, peakAmplitude_ = 0.0, spectrumTotal_ = 0.0;
  double bandwidth_ = 0.0;
  QbIoKyr::FilterSettingsBlock proposal_{};
  QbIoKyr::ResonanceReport analysis_{};
  QbIoKyr::MassIdentification identification_{};

  // Arrays of the object.
  QbIoKyr::TuningSample store_[QbIoKyr::kTuningStoreSamples] = {};
  double sine_[QbIoKyr::kTuningWindowSamples * QbIoKyr::kTuningFrequencies] = {};
  double cosine_[QbIoKyr::kTuningWindowSamples * QbIoKyr::kTuningFrequencies] = {};
  double window_[QbIoKyr::kTuningWindowSamples] = {};
  QbIoKyr::ResponseWork work_[QbIoKyr::kTuningWindowSamples] = {};
  double sineSums_[QbIoKyr::kTuningFrequencies] = {};
  double cosineSums_[QbIoKyr::kTuningFrequencies] = {};
  double amplitudes_[QbIoKyr::kTuningFrequencies] = {};
  double spectrum_[QbIoKyr::kSpectrumEntries] = {};
};
