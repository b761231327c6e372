#include "modules/ModuleIdentity.h"

#include "core/KyrConfigBlock.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitInterfaces.h"
#include "modules/EncoderModule.h"

namespace QbIoKyr::Core::QbCom {

namespace {

// The first and the last element of an element area, null while the area
// is not bound element by element.
const int16_t* ElementOf(U16ElementArea& area, uint64_t index) {
  const SdkVector<void*>& pointers = area.Pointers();
  if (pointers.Size() != area.GetElementCount() || index >= pointers.Size()) return nullptr;
  return static_cast<const int16_t*>(pointers[index]);
}

// The raw-value vector is the evaluation's raw view only while it holds the
// family's full count; another length keeps the binding held before.
void BindRawValuesOfCount(HallEvaluationSetup& evaluation, SdkVector<double>& rawValues, uint32_t count) {
  if (rawValues.Size() != count) return;
  evaluation.BindRawValues(rawValues.Data(), rawValues.Data() + (count - 1));
}

void HandSharedValues(const SdkVector<double>& sharedValues, auto& detection) {
  detection.SetSharedValues(sharedValues.Data(), uint32_t(sharedValues.Size()));
}

}  // namespace

IdentitySettings IdentitySettingsOf(ObjectRegistry* registry) {
  IdentitySettings settings;
  if (const KyrConfigBlock* config = ConfigurationOf(registry)) {
    settings.moverKind = config->MoverType;
    settings.scoreScaling = config->Pid30802B1 != 0;
  }
  if (registry && registry->access) settings.chainCache = registry->access->GetSignalChainCache();
  return settings;
}

SharedPtr<SampledCurve> CorrectionCurveFor(uint32_t typeCode, uint32_t revision, uint32_t moverKind) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (!creators || !creators->createCorrectionCurve) return {};
  return creators->createCorrectionCurve(typeCode, revision, moverKind);
}

SharedPtr<CurrentTable> CurrentTableFor(uint32_t typeCode, uint32_t revision) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (!creators || !creators->currentTableOf) return {};
  return creators->currentTableOf(typeCode, revision);
}

SharedPtr<SignalChain> SignalChainFor(SignalChainCacheInterface* cache, const SharedPtr<CurrentTable>& table,
                                      const SignalChainParameters& block, uint32_t moverKind) {
  const ModuleMemberCreators* creators = InstalledModuleMemberCreators();
  if (!creators || !creators->signalChainOf) return {};
  return creators->signalChainOf(cache, table, block, moverKind);
}

void ApplyStandardIdentity(uint32_t typeCode, const ModuleIdentity& identity, const IdentitySettings& settings,
                           const ModuleTypeRecord* record, U16ElementArea& encoderValues,
                           EncoderEvaluationSetup& evaluation) {
  // Every standard code has a record; the default block stands in for a
  // record that is missing all the same.
  const SignalChainParameters noRecord{};
  const SignalChainParameters& block =
      record ? record->SelectRevision(RevisionKeyOf(identity)).signalChain : noRecord;
  // An empty table goes on unchanged: the chain is then empty too.
  const SharedPtr<CurrentTable> table = CurrentTableFor(typeCode, identity.revision);
  const SharedPtr<SignalChain> chain = SignalChainFor(settings.chainCache, table, block, settings.moverKind);
  // A second binding, or a range of another length, is refused by the
  // evaluation, and the binding held before stays.
  const uint64_t last = encoderValues.GetElementCount() - 1;
  evaluation.BindImage(ElementOf(encoderValues, 0), ElementOf(encoderValues, last));
  evaluation.HoldTableAndChain(table, chain);
}

void ApplyHallIdentity(uint32_t typeCode, const ModuleIdentity& identity, const uint8_t* compressedRecord,
                       SdkVector<double>& rawValues, const SdkVector<double>& sharedValues,
                       HallEvaluationSetup& evaluation, HallDetectionSetup* detection) {
  const SharedPtr<CurrentTable> table = CurrentTableFor(typeCode, identity.revision);
  evaluation.StartDecoding(compressedRecord);
  BindRawValuesOfCount(evaluation, rawValues, kHallRawValueCount);
  evaluation.HoldTable(table);
  if (!detection) return;
  detection->HoldTable(table);
  HandSharedValues(sharedValues, *detection);
}

void ApplyHallNuvIdentity(uint32_t typeCode, const ModuleIdentity& identity, const ModuleTypeRecord* record,
                          const uint8_t* compressedRecord, SdkVector<double>& rawValues,
                          const SdkVector<double>& sharedValues, HallEvaluationSetup& evaluation,
                          HallNuvDetectionSetup* detection) {
  // The 45-coil classes keep no table; the look-up only brings it into the
  // store while loading is allowed.
  CurrentTableFor(typeCode, identity.revision).Release();
  evaluation.StartDecoding(compressedRecord);
  BindRawValuesOfCount(evaluation, rawValues, kHallNuvRawValueCount);
  evaluation.RefreshFitModel();
  if (!detection) return;
  if (record) detection->Configure(evaluation.GetFitModel(), record->upperMargin + kHallNuvMarginAddition);
  HandSharedValues(sharedValues, *detection);
}

void ApplyOnaIdentity(uint32_t typeCode, const ModuleIdentity& identity, const uint8_t* hallSensorsRecord,
                      SdkVector<double>& rawValues, HallEvaluationSetup& evaluation) {
  const SharedPtr<CurrentTable> table = CurrentTableFor(typeCode, identity.revision);
  evaluation.StartDecoding(hallSensorsRecord);
  BindRawValuesOfCount(evaluation, rawValues, kOnaRawValueCount);
  evaluation.HoldTable(table);
}

}  // namespace QbIoKyr::Core::QbCom
