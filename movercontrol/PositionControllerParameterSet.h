// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::PositionControllerParameterSet":
// the gains of the position loop, its filter and the standstill controller
// of loop type 4.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_PositionControllerParameterSet = QbMakeGuid("{57584E44-D085-4D23-86E4-3BE2859F4EC5}");

inline constexpr uint32_t kPidPositionKp = 0x3080429;
inline constexpr uint32_t kPidPositionKpStandstill = 0x308042A;
inline constexpr uint32_t kPidStandstillControlKp = 0x308042B;
inline constexpr uint32_t kPidStandstillControlKd = 0x308042C;
inline constexpr uint32_t kPidStandstillControlM = 0x308042D;
inline constexpr uint32_t kPidSwitchingBoundary = 0x308042E;
inline constexpr uint32_t kPidPosLoopFilter = 0x308042F;
inline constexpr uint32_t kPidInpositionTn = 0x3080430;
inline constexpr uint32_t kPidPositionControlType = 0x3080428;

class PositionControllerParameterSet final : public MemberParameterSet {
 public:
  PositionControllerParameterSet();
  ~PositionControllerParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IPositionControllerParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged.
  QbResult FillRecord(PositionParameterRecord& record, uint64_t cycleTime_ns) const;
  void ApplyInOp() override;

  const PositionParameters& Values() const { return values_; }
  IPositionControllerParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;

  class Kind final : public OwnedInterface<IPositionControllerParameterSet, PositionControllerParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(PositionControllerParameterSet** out) override;
  };

  PositionParameters values_;
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
