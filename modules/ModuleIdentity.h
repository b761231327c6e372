// The identity step of the motor modules (IMotorModule::ApplyIdentity): what
// a module derives from the identity of the terminal that delivers its
// sensor data. The encoder layer runs the part every class shares (the
// identity into the row, the correction curve, status bits 0x200 and 0x10);
// each family's layer then runs its own part, one function here over the
// members the layer hands in.
//
// The step runs at start-up, either in the configuration context (the I/O
// processing unit's SAFEOP->OP with the configured identity) or in the
// cyclic input call of the module's line before any module step of that
// line runs. It may allocate (a correction curve, a signal chain) and takes
// no lock. It may run again with another identity: every run replaces what
// the previous one derived, and the evaluations change their state only
// from their initialised state, so a second run changes none.
//
// Nothing here reads through an empty handle or an unbound area: what a
// step cannot reach (no type record, a member the family initialisation has
// not made, an unbound area) it leaves as it was and goes on.
#pragma once

#include <cstdint>

#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"
#include "modules/DataArea.h"
#include "modules/ModuleInterfaces.h"
#include "modules/ModuleMembers.h"
#include "modules/ModuleTypeTable.h"

namespace QbIoKyr::Core::QbCom {

// From this revision key on a standard module is of the newer revision
// (status bit 0x800).
inline constexpr uint32_t kRevisionKey18 = 18;

// The raw values a family's evaluation binds, exactly this many or none.
inline constexpr uint32_t kHallRawValueCount = 54;
inline constexpr uint32_t kHallNuvRawValueCount = 135;
inline constexpr uint32_t kOnaRawValueCount = 18;

// What the 45-coil detection's margin adds to the type's upper hand-over
// margin, mm.
inline constexpr double kHallNuvMarginAddition = 1.0;

// The key that selects revision records: the revision number's upper half.
constexpr uint32_t RevisionKeyOf(const ModuleIdentity& identity) { return identity.revision >> 16; }

// What the step reads of the processing unit through the module's registry
// link: the configured mover kind (parameter 0x90), whether scores are
// scaled (parameter 0x30802B1) and the Repository's signal-chain cache.
// Without a registry, or without the processing unit behind it: kind 0, no
// scaling, no cache.
struct IdentitySettings {
  uint32_t moverKind = 0;
  bool scoreScaling = false;
  SignalChainCacheInterface* chainCache = nullptr;
};
IdentitySettings IdentitySettingsOf(ObjectRegistry* registry);

// The look-ups of the signal processing, through the installed creators;
// empty handles when none is installed.
SharedPtr<SampledCurve> CorrectionCurveFor(uint32_t typeCode, uint32_t revision, uint32_t moverKind);
SharedPtr<CurrentTable> CurrentTableFor(uint32_t typeCode, uint32_t revision);
SharedPtr<SignalChain> SignalChainFor(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                      const SignalChainParameters& block, uint32_t moverKind);

// Standard modules (codes 2-18), after bit 0x800: the chain of the
// revision's block over the revision's table, the evaluation bound to the
// 32 raw "Encoder Values" (a second binding it refuses itself) and holding
// table and chain.
void ApplyStandardIdentity(uint32_t typeCode, const ModuleIdentity& identity, const IdentitySettings& settings,
                           const ModuleTypeRecord* record, U16ElementArea& encoderValues,
                           EncoderEvaluationSetup& evaluation);

// 15-coil hall modules (codes 257-260), after bit 0x800: decoding from the
// "Compressed Encoder Values" record, the raw values bound when there are
// exactly 54, and the table held by the evaluation and the detection
// object, which also gets the shared values.
void ApplyHallIdentity(uint32_t typeCode, const ModuleIdentity& identity, const uint8_t* compressedRecord,
                       SdkVector<double>& rawValues, const SdkVector<double>& sharedValues,
                       HallEvaluationSetup& evaluation, HallDetectionSetup* detection);

// 45-coil hall modules (codes 513, 514), after bit 0x800: the table looked
// up (so that the store has it) and let go, decoding from the compressed
// record, the raw values bound when there are exactly 135, the fit model's
// derived fields, and the detection object configured with the fit model
// and the type's upper margin + 1.0 (not without a type record) and given
// the shared values.
void ApplyHallNuvIdentity(uint32_t typeCode, const ModuleIdentity& identity, const ModuleTypeRecord* record,
                          const uint8_t* compressedRecord, SdkVector<double>& rawValues,
                          const SdkVector<double>& sharedValues, HallEvaluationSetup& evaluation,
                          HallNuvDetectionSetup* detection);

// The newer generation's module (code 1025), after bit 0x800: decoding from
// the "HallSensors" record, the raw values bound when there are exactly 18,
// and the table held by the evaluation.
void ApplyOnaIdentity(uint32_t typeCode, const ModuleIdentity& identity, const uint8_t* hallSensorsRecord,
                      SdkVector<double>& rawValues, HallEvaluationSetup& evaluation);

}  // namespace QbIoKyr::Core::QbCom
