// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::EncoderParameterSet":
// how the encoder stage forms position and velocity (feedback modes, filters,
// observer gains, commutation-error threshold), and the optional encoder
// extension object that supplies the position instead of the sensor.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_EncoderParameterSet = QbMakeGuid("{2A657C12-787C-40C0-8E6C-D68FB6D58760}");

inline constexpr uint32_t kPidPositionLowPassFilter = 0x3080424;
inline constexpr uint32_t kPidVelocityFilterBandwidth = 0x3080425;
inline constexpr uint32_t kPidCorrectionFactor = 0x3080426;
inline constexpr uint32_t kPidCommutationErrorVelocity = 0x3080427;
inline constexpr uint32_t kPidVelocityFeedbackMode = 0x3080422;
inline constexpr uint32_t kPidPositionFeedbackMode = 0x3080423;
inline constexpr uint32_t kPidEncoderObjectId = 0x3080409;

class EncoderParameterSet final : public MemberParameterSet {
 public:
  EncoderParameterSet();
  ~EncoderParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IEncoderParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // SAFEOP->OP binds the encoder object (its failure fails the transition);
  // OP->SAFEOP releases it and publishes null.
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStatePI() override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged. In
  // velocity feedback modes 2 and 3 a bandwidth above 1 / (2 pi T) lowers the
  // set's own "VelocityFilterBandwidth" to that limit (event 5047).
  QbResult FillRecord(EncoderParameterRecord& record, uint64_t cycleTime_ns);
  void ApplyInOp() override;

  // Releases the bound object and looks EncoderObjectId up again (none for
  // id 0); publishes what it holds. 9038 and the failure when not found.
  QbResult BindEncoderObject();
  // Writes the bound object (or null) into every record of the set.
  void PublishEncoderObject();

  const EncoderParameters& Values() const { return values_; }
  IEncoderExtension* BoundObject() const { return bound_; }
  IEncoderParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;
  bool WriteParticular(const ParameterSpec& spec, const void* data, QbResult* result) override;
  void ReleaseBound();

  class Kind final : public OwnedInterface<IEncoderParameterSet, EncoderParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(EncoderParameterSet** out) override;
  };

  EncoderParameters values_;
  IEncoderExtension* bound_ = nullptr;  // one reference, the set's
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
