// Interfaces of the software drive module and the records they carry: the
// drive as its manager sees it, the module registry through which the
// control modules link to their drive, the manager, the parameter set and a
// filter module's stage; the drive context and its motor data; the filter
// settings block and the stage handle of the group filter bank.
//
// Declaration order is slot order (slot 0 first); no virtual destructor.
// Every interface begins with the three reference-counting slots. The tuning
// interface keeps its one slot declaration (movercontrol/ControllerInterfaces.h,
// shared with the mover controller); the drive answers it under its own id,
// IID_IServolinDriveTuning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movercontrol/ControllerInterfaces.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

class FilterBank;
struct IServolinFilterStage;
struct IServolinParameterSet;

inline constexpr QbGuid IID_IServolinDrive = QbMakeGuid("{C99783D1-0D01-4A4D-91E4-77A8C1EE63AD}");
inline constexpr QbGuid IID_IServolinModuleRegistry = QbMakeGuid("{B3D820F5-E9B5-4668-8B8A-A26A0AB5B0EE}");
inline constexpr QbGuid IID_IServolinManager = QbMakeGuid("{E87142AC-BC46-431B-AD09-994BD7575A40}");
inline constexpr QbGuid IID_IServolinParameterSet = QbMakeGuid("{79592B15-D75A-4459-AC0D-85842905E0F6}");
inline constexpr QbGuid IID_IServolinFilterStage = QbRuntimeGuid(0x05100011);
// The drive's id of IServolinTuning; the mover controller answers
// IID_IServolinTuning with the same slots.
inline constexpr QbGuid IID_IServolinDriveTuning = QbMakeGuid("{17D14581-4989-4189-8209-5816582CA1E9}");

// Motor data: the value of drive parameter 0x5100104 and the MotorData of the
// drive context, 72 bytes. The motor type selects the modules' units (1 or 2:
// 1/1000, else 1/10000); the current base is in mA, 0 meaning none; m2 is
// also the winding resistance of the power estimate.
struct MotorData {
  uint32_t MotorType;
  uint32_t PoleCount;
  double Scaling;      // S, the motor constant
  double Constant;     // C
  double CurrentBase;  // mA
  double Reserved[2];  // stored and handed on, not read by the drive
  double M1;
  double M2;
  double M3;
};
static_assert(sizeof(MotorData) == 72);
static_assert(offsetof(MotorData, MotorType) == 0 && offsetof(MotorData, PoleCount) == 4);
static_assert(offsetof(MotorData, Scaling) == 8 && offsetof(MotorData, Constant) == 16);
static_assert(offsetof(MotorData, CurrentBase) == 24 && offsetof(MotorData, Reserved) == 32);
static_assert(offsetof(MotorData, M1) == 48 && offsetof(MotorData, M2) == 56 && offsetof(MotorData, M3) == 64);

// The drive context: what the drive hands to its manager and to position
// control, and what the group key is formed from (CycleTimeNs and the 72
// motor-data bytes). A new context holds the defaults below; GroupIndex is
// written when the manager files the drive.
struct ServolinContext {
  uint32_t CycleTimeNs = 25000;
  double CycleTime = 2.5e-5;        // s
  double CycleFrequency = 40000.0;  // Hz
  uint32_t GroupIndex = 0;
  MotorData Motor = {};
};
static_assert(sizeof(ServolinContext) == 104);
static_assert(offsetof(ServolinContext, CycleTimeNs) == 0 && offsetof(ServolinContext, CycleTime) == 8);
static_assert(offsetof(ServolinContext, CycleFrequency) == 16 && offsetof(ServolinContext, GroupIndex) == 24);
static_assert(offsetof(ServolinContext, Motor) == 32);

// A filter module's settings (its parameter 0x510010B), 40 bytes: the input
// of the stage design. Filter type 0-7, usage 0-2, frequencies in Hz.
struct FilterSettingsBlock {
  uint32_t FilterType;
  uint32_t Usage;
  double LowPassFrequency;
  double LowPassDamping;
  double HighPassFrequency;
  double HighPassDamping;
};
static_assert(sizeof(FilterSettingsBlock) == 40);
static_assert(offsetof(FilterSettingsBlock, Usage) == 4 && offsetof(FilterSettingsBlock, LowPassFrequency) == 8);
static_assert(offsetof(FilterSettingsBlock, HighPassDamping) == 32);

// A stage of the group filter bank as a filter module reaches it: the bank
// stage index and the bank. A module's own handle, before the bank attaches
// it, is {0, none}.
struct FilterStageHandle {
  uint64_t Index;
  FilterBank* Bank;
};
static_assert(sizeof(FilterStageHandle) == 16 && offsetof(FilterStageHandle, Bank) == 8);

// The parameter set's block of drive parameters, 80 bytes. A block whose
// foreign mark is not 0 belongs to another object and is never freed by
// the set that holds it.
struct ServolinParameterBlock {
  uint8_t Value5100242;
  uint8_t Reserved1[3];
  uint32_t Key1;  // 0x5100240
  uint32_t Key2;  // 0x5100241
  uint32_t Reserved12;
  uint64_t ForeignMark;
  double Value5100174;  // default 13.0
  double Value5100175;  // default 0
  double Value5100176;  // default 1.0
  double Value5100172;  // default 0.03
  double Value5100173;  // default 75.0
  double Value5100170;  // default 0.05
  double Value5100171;  // default 0.05
};
static_assert(sizeof(ServolinParameterBlock) == 80);
static_assert(offsetof(ServolinParameterBlock, Key1) == 4 && offsetof(ServolinParameterBlock, Key2) == 8);
static_assert(offsetof(ServolinParameterBlock, ForeignMark) == 16);
static_assert(offsetof(ServolinParameterBlock, Value5100174) == 24);
static_assert(offsetof(ServolinParameterBlock, Value5100171) == 72);

// The drive as its manager sees it.
struct IServolinDrive : IBaseInterface {
  virtual QbResult GetContext(ServolinContext* out) = 0;                               // 3
  // 0 filter 1, 1 filter 2; not below the filter count, or above 1: 0x98110706.
  virtual QbResult GetFilterStage(uint32_t index, IServolinFilterStage** out) = 0;     // 4
  virtual QbResult GetFilterBankSlot(uint32_t* out) = 0;                               // 5
  virtual QbResult SetFilterBankSlot(uint32_t slot) = 0;                               // 6
  virtual QbResult GetFilterCount(uint8_t* out) = 0;                                   // 7
};

// The drive's registry of its control modules; a module passes any of its
// interfaces.
struct IServolinModuleRegistry : IBaseInterface {
  virtual QbResult RegisterInterpolator(IBaseInterface* module) = 0;      // 3, place 0
  virtual QbResult RegisterPositionControl(IBaseInterface* module) = 0;   // 4, place 2
  virtual QbResult RegisterVelocityControl(IBaseInterface* module) = 0;   // 5, place 3
  virtual QbResult RegisterEncoder(IBaseInterface* module) = 0;           // 6, place 1
  virtual QbResult RegisterFilter(IBaseInterface* module) = 0;            // 7, place 4 (filter 1, then 2)
  virtual QbResult RegisterFeedForward(IBaseInterface* module) = 0;       // 8, place 5
  virtual QbResult RegisterTuningAssistant(IBaseInterface* module) = 0;   // 9, place 6
  virtual QbResult UpdateGroupFilters() = 0;                              // 10
};

// The drive manager's second interface.
struct IServolinManager : IBaseInterface {
  virtual QbResult AddParameterSet(IServolinParameterSet* set) = 0;                         // 3
  virtual QbResult RegisterDrive(IServolinDrive* drive, uint32_t* groupIndex) = 0;          // 4
  virtual QbResult RemoveParameterSet(IServolinParameterSet* set) = 0;                      // 5
  virtual QbResult UnlinkDrive(IServolinDrive* drive) = 0;                                  // 6
  virtual QbResult Reserved7() = 0;                                                         // 7: 0x80004001
  virtual QbResult GetParameterSet(uint32_t key1, uint32_t key2, IServolinParameterSet** out) = 0;  // 8
  virtual QbResult SetObjectServer(IObjectServer* server) = 0;                              // 9
  virtual QbResult IsManaged(uint8_t* out) = 0;                                             // 10
  virtual QbResult UpdateGroupFilters(uint32_t slot) = 0;                                   // 11
};

// A parameter set: its two keys and its block.
struct IServolinParameterSet : IBaseInterface {
  virtual QbResult GetKey1(uint32_t* out) = 0;                        // 3
  virtual QbResult GetKey2(uint32_t* out) = 0;                        // 4
  virtual QbResult GetBlock(ServolinParameterBlock** out) = 0;        // 5
  virtual QbResult ReplaceBlock(ServolinParameterBlock* block) = 0;   // 6
  virtual QbResult Reserved7() = 0;                                   // 7: 0x80004001
};

// A filter module's stage: its settings block and stage handle, its own
// until the group filter bank attaches the bank's.
struct IServolinFilterStage : IBaseInterface {
  virtual QbResult Reserved3() = 0;                                                            // 3: 0x80004001
  virtual QbResult GetSettingsBlock(FilterSettingsBlock** out) = 0;                            // 4
  virtual QbResult GetStageHandle(FilterStageHandle** out) = 0;                                // 5
  virtual QbResult AttachBuffers(FilterSettingsBlock* settings, FilterStageHandle* handle) = 0;  // 6
  virtual QbResult OwnsBuffers(uint8_t* out) = 0;                                              // 7
};

}  // namespace QbIoKyr
