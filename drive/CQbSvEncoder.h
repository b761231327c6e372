// The runtime class "QbServolin!CQbSvEncoder": the drive's encoder evaluation (place 1).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// First module of every drive cycle: from the actual position it builds the
// control position, a filtered position, two velocity estimates (a filter
// or an observer fed with the current) and an acceleration estimate; it
// unwraps positions across the end of a closed part, re-references when the
// position source is reset, can simulate a position sensor with noise, and
// watches for a velocity against the set direction.
//
// Parameters and hand-overs run in the configuration context and may derive
// while the cycle runs: every field they share with the cycle is a relaxed
// atomic of its own.
#pragma once

#include <cstdint>

#include "drive/ControlElements.h"
#include "drive/RelaxedValue.h"
#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvEncoder = QbMakeGuid("{8D695A14-7DB9-4D35-A64A-30D334B5E2D3}");

namespace QbIoKyr {

inline constexpr uint32_t kPidEncoderGroup = 0x05100109u;
inline constexpr uint32_t kPidEncoderSpareGroup = 0x0510010Au;
inline constexpr uint32_t kPidVelocityFeedbackMode = 0x0510011Au;
inline constexpr uint32_t kPidPositionFeedbackMode = 0x0510011Bu;
inline constexpr uint32_t kPidPositionLowPassFilter = 0x0510011Cu;
inline constexpr uint32_t kPidVelocityFilterBandwidth = 0x0510011Du;
inline constexpr uint32_t kPidCorrectionFactor = 0x0510011Eu;
inline constexpr uint32_t kPidSimulatedStartPosition = 0x0510011Fu;
inline constexpr uint32_t kPidDirectionThreshold = 0x05100139u;
inline constexpr uint32_t kPidRandomScale = 0x05100158u;
inline constexpr uint32_t kPidUsePositionAtStart = 0x05100162u;

// The group 0x5100109.
struct EncoderSettings {
  uint32_t VelocityFeedbackMode;
  uint32_t PositionFeedbackMode;
  double PositionLowPassFilter;
  double VelocityFilterBandwidth;
  double CorrectionFactor;
  double SimulatedStartPosition;
};
static_assert(sizeof(EncoderSettings) == 40);

}  // namespace QbIoKyr

class CQbSvEncoder final : public QbIoKyr::ServolinModule<CQbSvEncoder> {
 public:
  static constexpr const char* kClassName = "CQbSvEncoder";
  static constexpr uint32_t kRegistrySlot = 6;
  static constexpr bool kTracesTransitions = true;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvEncoder() : ServolinModule(CLSID_CQbSvEncoder) {}

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  void OnHandOver(uint32_t id);
  QbResult OnEnterOp();
  QbResult ExecuteStep(QbIoKyr::DriveDataBlock* b);

  enum class SourceStep : uint32_t { Direct, None, Increment, StartFromTrack, StartWithLength, ReReference };

  // --- what tests look at
  double VelocityFilterBandwidth() const { return settings_.VelocityFilterBandwidth.Load(); }
  double ObserverK() const { return k_.Load(); }
  double ObserverL1() const { return l1_.Load(); }
  double ObserverL2() const { return l2_.Load(); }
  double ObserverPosition() const { return observerPosition_.Load(); }
  SourceStep Step() const { return static_cast<SourceStep>(step_.Load()); }
  uint32_t ActivePositionMode() const { return positionMode_.Load(); }
  uint32_t ActiveVelocityMode() const { return velocityMode_.Load(); }
  uint32_t Seed() const { return seed_.Load(); }
  uint32_t DirectionCycleLimit() const { return cycleLimit_.Load(); }

 private:
  struct Settings {
    QbIoKyr::Relaxed<uint32_t> VelocityFeedbackMode = 0;
    QbIoKyr::Relaxed<uint32_t> PositionFeedbackMode = 0;
    QbIoKyr::Relaxed<double> PositionLowPassFilter = 0.0;
    QbIoKyr::Relaxed<double> VelocityFilterBandwidth = 0.0;
    QbIoKyr::Relaxed<double> CorrectionFactor = 0.0;
    QbIoKyr::Relaxed<double> SimulatedStartPosition = 0.0;
  };

  // The checks of the single ids; a group write runs them all first.
  QbResult CheckVelocityMode(uint32_t value);
  QbResult CheckPositionMode(uint32_t value);
  QbResult CheckFrequency(double value, const char* name);
  QbResult CheckCorrection(double value);
  QbResult RefuseInOp(const char* name);
  bool InOp() const { return State() == QB_STATE_OP; }
  void Derive(bool inOp);
  void SetSampleTimes(double ts);

  double RunSourceStep(QbIoKyr::DriveDataBlock& b, SourceStep step);
  void ReReference(QbIoKyr::DriveDataBlock& b);
  void Simulate(QbIoKyr::DriveDataBlock& b);
  void EstimateVelocity(QbIoKyr::DriveDataBlock& b);
  void WatchDirection(QbIoKyr::DriveDataBlock& b);

  Settings settings_;
  double spare_[5] = {};
  QbIoKyr::Relaxed<double> directionThreshold_ = 0.0;
  QbIoKyr::Relaxed<double> randomScale_ = 0.001;
  QbIoKyr::Relaxed<uint32_t> usePositionAtStart_ = 0;

  // The working block.
  QbIoKyr::Relaxed<double> ts_ = 0.0, inverseTs_ = 0.0;
  QbIoKyr::Relaxed<uint32_t> positionMode_ = 0, velocityMode_ = 0;
  QbIoKyr::Relaxed<uint32_t> step_ = 0;
  QbIoKyr::Relaxed<uint32_t> startFlag_ = 0;
  QbIoKyr::Relaxed<uint32_t> seed_ = 0;
  QbIoKyr::Relaxed<double> startPosition_ = 0.0, noiseAmplitude_ = 0.0;
  QbIoKyr::Relaxed<double> k_ = 0.0, l1_ = 0.0, l2_ = 0.0, gain_ = 0.0, inverseGain_ = 0.0;
  QbIoKyr::Relaxed<double> observerPosition_ = 0.0, observerVelocity_ = 0.0;
  QbIoKyr::Relaxed<double> currentInput_ = 0.0, observerTerm_ = 0.0;
  QbIoKyr::Relaxed<double> threshold_ = 0.0;
  QbIoKyr::Relaxed<uint32_t> cycleLimit_ = 0, counter_ = 0;
  QbIoKyr::Relaxed<uint32_t> useAtStart_ = 0;

  QbIoKyr::FilterElement positionLowPass_;
  QbIoKyr::FilterElement velocityFilter_;
  QbIoKyr::FilterElement currentLowPass_;
  QbIoKyr::FilterElement currentRamp_;
  QbIoKyr::FilterElement currentHighPass_;
};
