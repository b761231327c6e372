// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::VelocityControllerParameterSet":
// the gains of the velocity loop for motion and standstill, its velocity
// limit, loop type and integrator options.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_VelocityControllerParameterSet = QbMakeGuid("{E9D8B517-6857-41D8-A4A3-60C89603D74A}");

inline constexpr uint32_t kPidVelocityKp = 0x308043A;
inline constexpr uint32_t kPidVelocityKpStandstill = 0x308043B;
inline constexpr uint32_t kPidVelocityTn = 0x3080432;
inline constexpr uint32_t kPidVelocityTnStandstill = 0x3080433;
inline constexpr uint32_t kPidVelocityKd = 0x3080434;
inline constexpr uint32_t kPidVelocityKdStandstill = 0x3080435;
inline constexpr uint32_t kPidMaxVelocity = 0x3080439;
inline constexpr uint32_t kPidVelocityControlType = 0x3080431;
inline constexpr uint32_t kPidIntegratorOption1 = 0x3080436;
inline constexpr uint32_t kPidIntegratorOption2 = 0x3080437;
inline constexpr uint32_t kPidIntegratorOption3 = 0x3080438;

class VelocityControllerParameterSet final : public MemberParameterSet {
 public:
  VelocityControllerParameterSet();
  ~VelocityControllerParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IVelocityControllerParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged.
  QbResult FillRecord(VelocityParameterRecord& record, uint64_t cycleTime_ns) const;
  void ApplyInOp() override;

  const VelocityParameters& Values() const { return values_; }
  IVelocityControllerParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;

  class Kind final : public OwnedInterface<IVelocityControllerParameterSet, VelocityControllerParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(VelocityControllerParameterSet** out) override;
  };

  VelocityParameters values_;
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
