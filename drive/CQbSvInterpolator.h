// The runtime class "QbServolin!CQbSvInterpolator": the drive's interpolator between the NC set points and the drive cycle (place 0).
// It stands on the control-module frame (drive/ServolinModule.h).
//
// The NC writes set points and reads actual values in its own task; the
// drive reads one set point and writes its actual values every cycle of its
// task. Each of the three four-entry rings has one writer, which fills the
// entry after the newest and then advances the ring's index (release);
// readers take the entry under the index (acquire). Everything a reader
// needs of a set point (its period and cubic coefficients too) lives in the
// entry, so a reader never pairs one segment's entry with another's
// coefficients.
#pragma once

#include <atomic>
#include <cstdint>

#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvInterpolator = QbMakeGuid("{13ED0DF8-3244-45E9-B3BA-89C339E4DFF3}");

namespace QbIoKyr {

inline constexpr uint32_t kPidInterpolatorType = 0x05100115u;
inline constexpr uint32_t kPidInterpolatorTypeUnchecked = 0x05100101u;
inline constexpr uint32_t kPidInterpolatorOffsets = 0x05100001u;

inline constexpr uint32_t kExchangeNcShortSetValues = 0x05100201u;
inline constexpr uint32_t kExchangeNcShortActualValues = 0x05100202u;
inline constexpr uint32_t kExchangeNcLongSetValues = 0x05100206u;
inline constexpr uint32_t kExchangeNcLongActualValues = 0x05100207u;

// Access kinds of the interpolator's exchange calls.
inline constexpr uint32_t kAccessNcShortWrite = 0;
inline constexpr uint32_t kAccessNcShortRead = 1;
inline constexpr uint32_t kAccessDriveRead = 2;
inline constexpr uint32_t kAccessDriveWrite = 3;
inline constexpr uint32_t kAccessNcLongWrite = 4;
inline constexpr uint32_t kAccessNcLongRead = 5;

inline constexpr QbResult kInterpolatorWrongAccess = QbDeviceError(0x09);
inline constexpr QbResult kInterpolatorWrongId = QbDeviceError(0x06);

// NC short set values (id 0x5100201).
struct NcShortSetValues {
  uint32_t Reserved0, Reserved4;
  uint32_t ControlWord;
  uint32_t Reserved12;
  double SetPosition;
  double SetVelocity;
  double SetAcceleration;
  double AdditionalSetValue;
};
static_assert(sizeof(NcShortSetValues) == 48 && offsetof(NcShortSetValues, SetPosition) == 16);

// NC long set values (id 0x5100206).
struct NcLongSetValues {
  uint32_t Reserved0;
  uint32_t OperationMode;
  uint32_t Reserved8, Reserved12;
  uint32_t ControlWord;
  uint32_t AdditionalWord;
  double SetPosition;  // within the modulo length
  double SetVelocity;
  double SetAcceleration;
  double AdditionalValue;
  double ModuloLength;
};
static_assert(sizeof(NcLongSetValues) == 64 && offsetof(NcLongSetValues, ControlWord) == 16 &&
              offsetof(NcLongSetValues, SetPosition) == 24 && offsetof(NcLongSetValues, ModuloLength) == 56);

// NC short actual values (id 0x5100202).
struct NcShortActualValues {
  uint32_t Reserved0, Reserved4;
  uint32_t Status;
  uint32_t Reserved12;
  double Position;
  double Velocity;
  double FollowingError;
  double CurrentCommand;
};
static_assert(sizeof(NcShortActualValues) == 48 && offsetof(NcShortActualValues, Position) == 16);

// NC long actual values (id 0x5100207).
struct NcLongActualValues {
  uint32_t PartObjectId;
  uint32_t OperationMode;
  uint32_t Reserved8;
  uint32_t Status;
  double ActualPosition;
  double Velocity;
  double FollowingError;
  double ScaledCurrent;
};
static_assert(sizeof(NcLongActualValues) == 48 && offsetof(NcLongActualValues, Status) == 12);

// Time offsets in ns added to the stamps, in the order of id 0x5100001.
struct InterpolatorOffsets {
  int32_t NcWrite;
  int32_t NcShortRead;
  int32_t DriveRead;
  int32_t DriveWrite;
};
static_assert(sizeof(InterpolatorOffsets) == 16);

}  // namespace QbIoKyr

class CQbSvInterpolator final : public QbIoKyr::ServolinModule<CQbSvInterpolator> {
 public:
  static constexpr const char* kClassName = "CQbSvInterpolator";
  static constexpr uint32_t kRegistrySlot = 3;
  static constexpr bool kTracesTransitions = false;
  static constexpr bool kHasTaskId = false;
  static constexpr bool kAnswersCyclic = false;
  static constexpr int32_t kInitialTraceLevel = 4;

  CQbSvInterpolator() : ServolinModule(CLSID_CQbSvInterpolator) {}

  // --- frame hooks
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  QbResult OnEnterOp();
  QbResult ReadDataOf(uint32_t stamp, uint32_t id, void* data, void* caller, uint32_t kind);
  QbResult WriteDataOf(uint32_t stamp, uint32_t id, void* data, void* caller, uint32_t kind);
  QbResult ExecuteOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }

  uint16_t ConfiguredType() const { return configuredType_; }
  uint16_t ActiveType() const { return activeType_.load(std::memory_order_relaxed); }
  bool LongFormat() const { return longFormat_.load(std::memory_order_relaxed) != 0; }

  // One set point as the NC wrote it, with the period and the cubic
  // coefficients of the segment that ends in it.
  struct SetEntry {
    uint32_t Time;
    uint32_t OperationMode;
    uint32_t ControlWord;
    uint32_t AdditionalWord;
    double Position;
    double Velocity;
    double Acceleration;
    double AdditionalValue;
    double AdditionalSetValue;
    double Period;  // s; 0 while the type is not cubic
    double C0, C1, C2, C3;
    bool CoefficientsValid;
  };
  struct ShortActualEntry {
    uint32_t Time;
    uint32_t Status;
    double Position;  // filtered
    double Velocity;
    double FollowingError;
    double CurrentCommand;
  };
  struct LongActualEntry {
    uint32_t Time;
    uint32_t PartObjectId;
    uint32_t OperationMode;
    uint32_t Status;
    double Position;
    double Velocity;
    double FollowingError;
    double ScaledCurrent;
  };

 private:
  template <typename Entry>
  struct Ring {
    Entry entries[4] = {};
    std::atomic<uint32_t> index{0};
    const Entry& Newest() const { return entries[index.load(std::memory_order_acquire) % 4]; }
    Entry& Next() { return entries[(index.load(std::memory_order_relaxed) + 1) % 4]; }
    void Advance() { index.fetch_add(1, std::memory_order_release); }
  };

  QbResult NcShortWrite(uint32_t stamp, const QbIoKyr::NcShortSetValues& in);
  QbResult NcLongWrite(uint32_t stamp, const QbIoKyr::NcLongSetValues& in);
  void NcShortRead(uint32_t stamp, QbIoKyr::NcShortActualValues& out);
  void NcLongRead(QbIoKyr::NcLongActualValues& out);
  void DriveRead(uint32_t stamp, QbIoKyr::SetPointRecord& out);
  void DriveWrite(uint32_t stamp, const QbIoKyr::ActualValueRecord& in);
  // The period from the newest entry to the new one and, when cubic, the
  // coefficients of the segment between them, into the new entry.
  void SetUpSegment(const SetEntry& start, SetEntry& end);
  QbResult WriteType(uint16_t value);

  uint16_t configuredType_ = 0;
  std::atomic<uint16_t> activeType_{0};
  // Written in the configuration context, read in the NC's and the drive's tasks.
  std::atomic<int32_t> offsets_[4] = {};
  std::atomic<uint8_t> longFormat_{0};

  Ring<SetEntry> setValues_;
  Ring<ShortActualEntry> shortActual_;
  Ring<LongActualEntry> longActual_;

  // The NC's own state of the long format (only the NC's task touches it).
  uint32_t lastControlWord_ = 0;
  double lastRawPosition_ = 0.0;
  double lastModuloLength_ = 0.0;
  double accumulatedPosition_ = 0.0;
  double positionStep_ = 0.0;
};
