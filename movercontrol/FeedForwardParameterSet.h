// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FeedForwardParameterSet":
// what the controller adds to or wraps around the closed loops: acceleration
// feed-forward, friction compensation, open-loop move current, commutation
// phase advance and filter, the mover-1 detection, and the optional
// feed-forward extension object the output path consults.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_FeedForwardParameterSet = QbMakeGuid("{7E8B155E-1E66-48E1-9D28-0607FA48FC11}");

inline constexpr uint32_t kPidKpAccFFT = 0x3080442;
inline constexpr uint32_t kPidFrictionCompensation = 0x3080443;
inline constexpr uint32_t kPidMover1MinMovement = 0x3080444;
inline constexpr uint32_t kPidMover1Filter = 0x3080445;
inline constexpr uint32_t kPidMover1ForceRamp = 0x3080446;
inline constexpr uint32_t kPidMover1MaxForceLimitFactor = 0x3080447;
inline constexpr uint32_t kPidMover1StandstillVelocityLimit = 0x3080448;
inline constexpr uint32_t kPidMover1StandstillSwitchTime = 0x3080449;
inline constexpr uint32_t kPidMover1Timeout = 0x308044A;
inline constexpr uint32_t kPidOpenLoopMoveCurrent = 0x308044C;
inline constexpr uint32_t kPidPhaseAdvance = 0x3080450;
inline constexpr uint32_t kPidCommutationFilter = 0x308044D;
inline constexpr uint32_t kPidFeedForwardType = 0x3080441;
inline constexpr uint32_t kPidMover1DetectionFlag = 0x308044B;
inline constexpr uint32_t kPidFeedForwardObjectId = 0x308044F;

class FeedForwardParameterSet final : public MemberParameterSet {
 public:
  FeedForwardParameterSet();
  ~FeedForwardParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IFeedForwardParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // SAFEOP->OP binds the feed-forward object (its failure fails the
  // transition); OP->SAFEOP releases it and publishes null.
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStatePI() override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged.
  QbResult FillRecord(FeedForwardParameterRecord& record, uint64_t cycleTime_ns) const;
  void ApplyInOp() override;

  // Releases the bound object and looks FeedForwardObjectId up again (none
  // for id 0); publishes what it holds. 9039 and the failure when not found.
  QbResult BindFeedForwardObject();
  void PublishFeedForwardObject();

  const FeedForwardParameters& Values() const { return values_; }
  IFeedForwardExtension* BoundObject() const { return bound_; }
  IFeedForwardParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;
  bool WriteParticular(const ParameterSpec& spec, const void* data, QbResult* result) override;
  void ReleaseBound();

  class Kind final : public OwnedInterface<IFeedForwardParameterSet, FeedForwardParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(FeedForwardParameterSet** out) override;
  };

  FeedForwardParameters values_;
  IFeedForwardExtension* bound_ = nullptr;  // one reference, the set's
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
