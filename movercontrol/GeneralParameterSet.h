// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::GeneralParameterSet":
// emergency stop, standstill switching, force limit, setpoint interpolation
// and mode of operation of the movers whose container names the set.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_GeneralParameterSet = QbMakeGuid("{98BEC76D-D436-4208-9F8B-486BE57865BD}");

inline constexpr uint32_t kPidForceLimit = 0x308041A;
inline constexpr uint32_t kPidEmergencyRamp = 0x308041B;
inline constexpr uint32_t kPidEmergencyTimeout = 0x308041C;
inline constexpr uint32_t kPidStandstillSwitchTime = 0x308041D;
inline constexpr uint32_t kPidDiDtPerCycle = 0x308044E;
inline constexpr uint32_t kPidStandstillSwitchMode = 0x308041E;
inline constexpr uint32_t kPidInterpolatorType = 0x308041F;
inline constexpr uint32_t kPidOperationMode = 0x3080419;
inline constexpr uint32_t kPidForceLimitEnable = 0x3080421;

class GeneralParameterSet final : public MemberParameterSet {
 public:
  GeneralParameterSet();
  ~GeneralParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IGeneralParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged.
  QbResult FillRecord(GeneralParameterRecord& record, uint64_t cycleTime_ns) const;
  void ApplyInOp() override;

  const GeneralParameters& Values() const { return values_; }
  IGeneralParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;

  class Kind final : public OwnedInterface<IGeneralParameterSet, GeneralParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(GeneralParameterSet** out) override;
  };

  GeneralParameters values_;
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
