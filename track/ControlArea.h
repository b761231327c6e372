// The runtime class "QbIoKyr!QbIoKyr::Core::ControlArea": a stretch
// [start, end] of its parent part, in the part's coordinates, with a ramp-in
// and a ramp-out, and the parameter-set containers that the mover controller
// core uses while a mover is inside it.
//
// The area registers with its part in INIT->PREOP and resolves its
// parameter sets by object id in PREOP->SAFEOP. In OP the part and the
// controller groups call Contains, Weight and GetParameterSet from their
// tasks while start, end and the ramps may still be written from the
// parameter context: those values are relaxed atomics, so a reader sees
// each value whole but possibly a mix of old and new ones during a write;
// the weight is kept within [0, 1] even then.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "track/FixedCountList.h"
#include "track/ParameterSetInterface.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_ControlArea = QbMakeGuid("{142A3233-DEDF-4E68-BCE7-AA35792CB14F}");

// The area's parameters.
inline constexpr uint32_t kPidAreaStart = 0x03080236;           // f64
inline constexpr uint32_t kPidAreaEnd = 0x03080237;             // f64
inline constexpr uint32_t kPidAreaLength = 0x03080238;          // f64, end - start, read only
inline constexpr uint32_t kPidAreaBlockA = 0x03080239;          // 1024 bytes
inline constexpr uint32_t kPidAreaBlockB = 0x0308023A;          // 1024 bytes
inline constexpr uint32_t kPidAreaFlag = 0x0308023C;            // u8
inline constexpr uint32_t kPidAreaValid = 0x0308023D;           // u8, read only
inline constexpr uint32_t kPidAreaRampIn = 0x0308023E;          // f64
inline constexpr uint32_t kPidAreaRampOut = 0x0308023F;         // f64
inline constexpr uint32_t kPidAreaParameterSetIds = 0x03080401;  // u32 list
inline constexpr uint32_t kPidAreaLastWrittenCount = 0x03080345;  // u16, read only

inline constexpr uint32_t kAreaBlockSize = 1024;

class ControlArea final : public ObjectBase {
 public:
  ControlArea();
  ~ControlArea();
  void Destroy(uint32_t flags) override;

  // The framework's identities give the primary interface, IControlArea
  // gives IControlArea; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStatePI() override;

  // start <= position <= end, whether or not the ramps fit.
  bool Contains(double position) const;
  // The trapezoid weight: 0 outside and while the ramps do not fit, rising
  // over the ramp-in, 1 in the middle, falling over the ramp-out.
  double Weight(double position) const;
  // The container of parameter-set entry index. A null out, an index past
  // the entries, an entry for id 0 or one whose version did not match:
  // 0x80004003 (the caller keeps its default set).
  QbResult GetParameterSet(uint16_t index, MoverControllerCore::QbCom::ParameterSet** out) const;

  bool IsValid() const { return valid_.load(std::memory_order_relaxed) != 0; }
  ObjectLogger* OwnLogger() { return logging_.logger.Get(); }
  // The interface the area registers with its part (no reference added).
  IControlArea* AreaInterface() { return &areaInterface_; }

 private:
  class AreaInterfaceImpl final : public OwnedInterface<IControlArea, ControlArea> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(ControlArea** out) override;
    QbResult GetWeight(double position, double* out) override;          // Weight
    QbResult GetResidualWeight(double position, double* out) override;  // 1 - Weight
  };

  // After every write of start, end or a ramp: valid only when end > start,
  // the ramps are positive and fit the stretch with room to spare; only a
  // valid stretch renews the derived values.
  void Validate();
  QbResult WriteParameterSetIds(uint32_t size, const void* data);
  QbResult RegisterWithPart();
  // Entry index for one parameter-set id: empty for id 0; a failed look-up
  // reports 9076 and is answered with its code; a version mismatch leaves
  // the entry empty and is given back through versionCheck.
  QbResult ResolveParameterSet(uint32_t index, uint32_t id, QbResult& versionCheck);
  void ReleaseParameterSets();

  static double Load(const std::atomic<double>& value) { return value.load(std::memory_order_relaxed); }

  AreaInterfaceImpl areaInterface_{*this};
  ObjectLoggerMembers logging_;
  InterfaceEntry<IPart> parent_;
  FixedCountList<4> parameterSetIds_;
  uint16_t lastWrittenCount_ = 0;
  InterfaceList<IParameterSet> parameterSetList_;
  SdkVector<MoverControllerCore::QbCom::ParameterSet*> parameterSets_;
  uint8_t blockA_[kAreaBlockSize] = {};
  uint8_t blockB_[kAreaBlockSize] = {};
  uint8_t flag_ = 0;
  std::atomic<uint8_t> valid_{0};
  std::atomic<double> start_{0.0};
  std::atomic<double> end_{5.0};
  std::atomic<double> rampIn_{1.0};
  std::atomic<double> rampOut_{1.0};
  std::atomic<double> rampInEnd_{0.0};
  std::atomic<double> rampOutStart_{0.0};
  std::atomic<double> rampInSlope_{0.0};
  std::atomic<double> rampOutSlope_{0.0};
};

}  // namespace QbIoKyr::Core
