// The runtime class "QbIoKyr!QbIoKyr::KConverterCore::KConverter": the
// velocity converter. It couples one controlled mover to an outside motion
// object, its parent (the partner), which commands the mover through a
// target parameter and a CiA 402 control word in a block of its own.
//
// The controller that names the converter as its parent binds itself here
// (IControllerHost). Every cycle, on the mover's task right after the
// controller group (sort value 21), the converter converts the mover's
// newest actual values into the partner's units through the part's
// motion-control track object, derives two velocities over the task's time
// stamps, reports the controller's event code and status word into the
// partner's output block and, on a new command of the partner, writes the
// partner's target into the controller's setpoint ring.
//
// Threads: transitions and parameters run in the configuration context; the
// cycle on the mover's task. The block addresses (areas 23 and 24) are
// read-only in OP, so the cycle never meets a half-written one; the cycle
// allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "movercontrol/ControllerInterfaces.h"
#include "qb/QbMotion.h"
#include "qb/QbTasks.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr {
class ObjectRegistry;
namespace Core {
class Part;
struct SecondaryKeyRecord;
}  // namespace Core
namespace MoverControllerCore {
struct ControllerMoverState;
struct ExtendedActualValues;
namespace QbCom {
class Controller;
}  // namespace QbCom
}  // namespace MoverControllerCore
}  // namespace QbIoKyr

namespace QbIoKyr::KConverterCore {

inline constexpr QbGuid CLSID_KConverter = QbMakeGuid("{6062013C-3891-4684-B42A-D35750682B9C}");

inline constexpr uint32_t kPidConverterTaskObjectId = 0x3002060;
inline constexpr uint32_t kConverterAreaFollow = 3;   // 80 bytes
inline constexpr uint32_t kConverterAreaInput = 23;   // 8 bytes: the input block's address
inline constexpr uint32_t kConverterAreaOutput = 24;  // 8 bytes: the output block's address
inline constexpr uint32_t kConverterSortValue = 21;

// Data area 3.
struct ConverterFollow {
  double FollowingDifference;
  double CommandedPosition;
  uint8_t NotWritten[64];
};
static_assert(sizeof(ConverterFollow) == 80);

class KConverter final : public DataAreaObjectBase {
 public:
  KConverter();
  ~KConverter();
  void Destroy(uint32_t flags) override;

  // The three runtime ids, IControllerHost, IAdiImage, IParameterPointer
  // and ICyclic; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  // Areas 3, 23 and 24; others 0x9811070B. In OP areas 23 and 24 are
  // read-only: a write or a pointer to them 0x98110712.
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStatePI() override;

  // --- IControllerHost
  // 0x9811070F with a controller bound; the reference that comes with the
  // binding is kept on success and released otherwise.
  QbResult BindController(ControllerBinding binding);

  // One cycle at task time t (ns).
  QbResult Cycle(uint64_t t);
  // What SAFEOP->OP gives the cycle: the bound controller's slot state and
  // the registry of its mover's processing unit; the cycle starts afresh.
  void TakeSlot(MoverControllerCore::ControllerMoverState* state, ObjectRegistry* registry);

  MoverControllerCore::QbCom::Controller* BoundController() const { return controller_; }
  uint64_t BindValue() const { return bindValue_; }
  const ConverterFollow& Follow() const { return follow_; }
  uint8_t Latched() const { return latched_; }
  uint32_t LatchedPartId() const { return latchedPartId_; }
  double LatchedLength() const { return latchedLength_; }
  double LatchedPosition() const { return latchedPosition_; }
  const Core::SecondaryKeyRecord* KeyRecord() const { return keyRecord_; }
  uint32_t LastPartId() const { return lastPartId_; }

 private:
  class HostImpl final : public OwnedInterface<IControllerHost, KConverter> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(KConverter** out) override;
    QbResult BindController(ControllerBinding binding) override { return owner_.BindController(binding); }
  };
  class CyclicImpl final : public OwnedInterface<ICyclic, KConverter> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override;
  };

  void TakePart(uint32_t partId);
  void Convert(uint8_t* out, double position, double dt);
  QbResult WriteCommand(uint16_t controlWord, const MoverControllerCore::ExtendedActualValues& v, uint32_t time);
  void ResetCycleState();
  void ReleasePartner();
  void ReleaseController();

  // Fields in the order the converter keeps them.
  ObjectRegistry* registry_ = nullptr;
  IMoverController* controllerInterface_ = nullptr;  // one reference
  uint64_t bindValue_ = 0;
  MoverControllerCore::QbCom::Controller* controller_ = nullptr;
  ICyclicCaller* cyclicCaller_ = nullptr;  // one reference while in OP
  uint32_t taskObjectId_ = 0;
  uint64_t cyclicCookie_ = 0;
  double previousValues_[6] = {};
  uint64_t lastTime_ = 0;
  uint64_t previousCommandCounter_ = 0;
  IComponentObject* partnerObject_ = nullptr;  // one reference
  IBaseInterface* partnerInterface_ = nullptr;  // one reference
  const Core::SecondaryKeyRecord* keyRecord_ = nullptr;
  uint32_t lastPartId_ = 0;
  Core::Part* currentPart_ = nullptr;
  uint8_t* inputBlock_ = nullptr;   // area 23
  uint8_t* outputBlock_ = nullptr;  // area 24
  ConverterFollow follow_{};        // area 3
  uint8_t latched_ = 0;
  uint32_t latchedPartId_ = 0;
  double latchedLength_ = 0.0;
  double latchedPosition_ = 0.0;

  // The bound controller's slot state, taken at SAFEOP->OP.
  MoverControllerCore::ControllerMoverState* moverState_ = nullptr;

  HostImpl host_{*this};
  AdiImageAdapter<KConverter> adiImage_{*this};
  ParameterPointerAdapter<KConverter> parameterPointer_{*this};
  CyclicImpl cyclic_{*this};
};

}  // namespace QbIoKyr::KConverterCore
