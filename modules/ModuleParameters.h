// The parameters of a motor module by id: what GetObjPara, SetObjPara,
// GetRawParameter, SetRawParameter and the parameter-pointer access answer,
// as tables per level (drive level, encoder level) and per class family.
// The module layers call these with what they hold; the values themselves
// are read through IMotorModule where it offers them, so a value has one
// source whichever way it is asked for.
//
// Rules every operation here keeps:
// - a fixed-size id wants exactly its size, neither less nor more; any
//   other size is written back with the needed one and answered 0x98110705
//   before anything else is looked at;
// - a value that only the module-table row holds answers 0x98110712 before
//   the row exists, a record-only write 0x98110712 after it;
// - nothing is written into the caller's buffer on a failure (except the
//   size where said), and a null data pointer with a nonzero size answers
//   0x80004003;
// - sizes are never added in 32 bits where they could wrap: the data-area
//   read stands on the framework's DataAreaPointer (size > A - offset), and
//   the LYP counts are multiplied in 64 bits.
//
// All of this runs in the configuration context (parameter requests, init
// lists); values that the cycle changes are read one at a time, unlocked,
// except the mover list, whose entries are copied under its own lock.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/object/ObjectBase.h"
#include "modules/LypModuleRecord.h"
#include "modules/ModuleInterfaces.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"

namespace QbIoKyr::Core::QbCom {

// The module's parameter ids.
namespace ModulePid {
inline constexpr uint32_t PositionIndex = 6;
inline constexpr uint32_t Offset = 7;
inline constexpr uint32_t Scaling = 8;
inline constexpr uint32_t DriveObjectId = 9;
inline constexpr uint32_t EncoderObjectId = 10;
inline constexpr uint32_t DriveConfigIdentity = 98;
inline constexpr uint32_t DriveOnlineIdentity = 99;
inline constexpr uint32_t EncoderConfigIdentity = 100;
inline constexpr uint32_t EncoderOnlineIdentity = 101;
inline constexpr uint32_t TypeLength = 130;
inline constexpr uint32_t CurveAngle = 131;
inline constexpr uint32_t DriveStationAddress = 132;
inline constexpr uint32_t SensorStationAddress = 133;
inline constexpr uint32_t DriveNetworkId = 134;
inline constexpr uint32_t CorrectedValues = 147;
inline constexpr uint32_t ConstantZero = 158;
inline constexpr uint32_t DriveState = 160;
inline constexpr uint32_t SensorRecordLinks = 162;
inline constexpr uint32_t TaskObjectId = 0x3002060;
inline constexpr uint32_t ContextValue = 0x3002090;
inline constexpr uint32_t LypTerminalObjectId = 0x308000A;
inline constexpr uint32_t OnaPolarity = 0x3080201;
inline constexpr uint32_t OnaStartPosition = 0x3080221;
inline constexpr uint32_t ModuleNumber = 0x3080227;
inline constexpr uint32_t Column16 = 0x308028B;
inline constexpr uint32_t VersionText = 0x3080287;
inline constexpr uint32_t TypeCode = 0x3080308;
inline constexpr uint32_t DriveControlWord = 0x3080331;
inline constexpr uint32_t DriveStatusWord = 0x3080332;
inline constexpr uint32_t MoverIds = 0x3080338;
inline constexpr uint32_t SimulatedSecondValue = 0x3080339;
inline constexpr uint32_t SimulatedFirstValue = 0x308033A;
inline constexpr uint32_t GroupLeaderBit = 0x308033B;
inline constexpr uint32_t GroupStartBit = 0x308033C;
inline constexpr uint32_t SortOrder = 0x3080346;
inline constexpr uint32_t LypValueList = 0x3080361;
// The receive log on codes 16 and 17, the option byte on code 1025.
inline constexpr uint32_t LypLogOrOnaOption = 0x3080519;
inline constexpr uint32_t OnaFactor = 0x308039C;
inline constexpr uint32_t OnaStored16 = 0x308039D;
inline constexpr uint32_t OnaStoredWordA = 0x308039E;
inline constexpr uint32_t OnaStoredWordB = 0x308039F;
inline constexpr uint32_t OnaStored24 = 0x3080490;
inline constexpr uint32_t Version = 0x3080510;
}  // namespace ModulePid

// How the parameters reach the simulated module store, which the
// simulation owns. The module file installs them at module start; without
// them (or without the entry) a drive-level id whose value lies behind them
// answers 0x98110712, as when the link itself is missing. The decoded drive
// state (160) is the drive record's own answer (its drive link, slot 7 or
// 2), reached through the module's member creators.
struct ModuleParameterLinks {
  // The addresses of the module's first and second 8-byte values in the
  // simulated module store (GetStatisticA and GetStatisticB of its drive
  // record); null when the store has none for it.
  const void* (*statisticA)(ModuleDrive* drive, Simulation::IoModuleSimulation* simulated);
  const void* (*statisticB)(ModuleDrive* drive, Simulation::IoModuleSimulation* simulated);
};
// Written at module start and stop in the configuration context.
void InstallModuleParameterLinks(const ModuleParameterLinks* links);
const ModuleParameterLinks* InstalledModuleParameterLinks();

// What the encoder-level operations need of the module beyond IMotorModule;
// the encoder layer fills it at every call.
struct ModuleParameterSubject {
  IMotorModule* motor;
  uint32_t objectState;
  uint32_t imageSize;                  // A: bytes of image area 20
  double* correctedValues;             // the corrected-value buffer, null before it is taken
  char* versionText;                   // the object base's 48-byte field
  ObjectVersion* version;
  ModuleMoverList* movers;
  const ModuleTypeRecord* typeRecord;  // the module's own, empty on code 514
  uint32_t* constantZero;              // id 158
  // What the pointer access hands out for id 6: the module's copy of its
  // row index, refreshed at every request, so that a write through the
  // pointer moves none of the module's row accesses.
  uint32_t* rowIndexCopy;
};

// The drive level of the drive-layer classes (160, 0x3080331, 0x3080332,
// 0x3080339, 0x308033A); nullopt for every other id.
std::optional<QbResult> ReadDriveLevelParameter(IMotorModule& motor, ModuleDrive* drive,
                                                Simulation::IoModuleSimulation* simulated, uint32_t id,
                                                uint32_t& size, void* data);
// The newer generation's own short drive level (160 on its OnaModuleDrive,
// 0x3080331, 0x3080332); nullopt for every other id.
std::optional<QbResult> ReadOnaDriveLevelParameter(IMotorModule& motor, OnaModuleDrive* drive, uint32_t id,
                                                   uint32_t& size, void* data);

// The encoder level: the explicit ids, the data-area read, the CoE read and
// the mover-id read; nullopt for an id that the module's GetRawParameter
// is to answer.
std::optional<QbResult> ReadEncoderLevelParameter(const ModuleParameterSubject& subject, uint32_t id,
                                                  uint32_t& size, void* data);
// SetObjPara's own part: the record-only ids and the data-area list by id;
// nullopt for an id that the module's SetRawParameter is to answer.
std::optional<QbResult> WriteEncoderLevelParameter(const ModuleParameterSubject& subject, uint32_t id,
                                                   uint32_t size, const void* data);
// What SetObjPara answers with SetRawParameter's result: an id with bit
// 0x8000 that the class does not know is ignored (1), as every class of the
// system answers such an id, so that an init list carrying an optional id
// configures every module.
QbResult AnswerOfRawWrite(uint32_t id, QbResult raw);

// The pointer access (IParameterPointer 3 and 6): the pointer rule over the
// data area, the row-backed ids, the module members, the identification
// record's flags and the CoE values; 0x98110703 for any other id.
QbResult ModuleParameterPointer(const ModuleParameterSubject& subject, uint32_t id, uint32_t& size, void** out);

// --- GetRawParameter and SetRawParameter by class ------------------------------------------

// Id 147 (codes 2-18, hall, 45-coil hall): the corrected-value buffer, its
// exact byte length; 0x98110703 for any other id.
QbResult ReadCorrectedValuesRaw(IMotorModule& motor, uint32_t id, uint32_t* size, void* data);
// Codes 16 and 17: id 147, and through the LYP-module link the value list
// (0x3080361) and the receive log (0x3080519).
QbResult ReadLypRaw(IMotorModule& motor, LypModuleInternal* lypModule, uint32_t id, uint32_t* size, void* data);
// Codes 16 and 17: 0x308000A into the record.
QbResult WriteLypRaw(IMotorModule& motor, uint32_t id, uint32_t size, const void* data);
// The hall classes: id 162 sets the links of their area with that id.
QbResult WriteSensorRecordLinksRaw(DataArea& area, uint32_t id, uint32_t size, const void* data);

// The values only code 1025 keeps and answers back.
struct OnaStoredValues {
  uint8_t value39D[16] = {};
  uint16_t value39E = 0;
  uint16_t value39F = 0;
  uint8_t value490[24] = {};  // 16 bytes, then an f64
};
// What an Ona module's raw parameters read and write.
struct OnaParameterSubject {
  IMotorModule* motor;
  uint32_t* polarity;
  uint8_t* optionByte;
  float* startPosition;  // until the row holds it in column 15
  OnaStoredValues* stored;
  DataArea* hallSensors;
};
QbResult ReadOnaRaw(const OnaParameterSubject& subject, uint32_t id, uint32_t* size, void* data);
QbResult WriteOnaRaw(const OnaParameterSubject& subject, uint32_t id, uint32_t size, const void* data);

}  // namespace QbIoKyr::Core::QbCom
