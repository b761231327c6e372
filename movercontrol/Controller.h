// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::Controller":
// puts one mover under the closed-loop control of the controller core. The
// mover attaches itself to its controller; the controller joins the
// controller manager, which gives it a mover slot in the group of its
// mover's task, and binds to its parent (the motion-control object that sends
// it setpoints: an axis, a velocity converter or an object that accepts
// attachments) and to its parameter-set container.
//
// Towards the runtime it is a drive: IDriveLink, IDriveExchange, IAdiImage,
// IParameterPointer, IMoverController and IServolinTuning, in this order
// behind the primary interface. Transitions, parameters and the tuning
// interface run in the configuration context; the drive exchange in the
// motion-control object's task.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/SharedPtr.h"
#include "movercontrol/ControllerInterfaces.h"
#include "movercontrol/ControllerRecords.h"
#include "track/MoverControllerInterface.h"
#include "track/OwnedInterface.h"
#include "qb/QbMotion.h"

namespace QbIoKyr::Core {
class MoverBase;
}  // namespace QbIoKyr::Core

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_Controller = QbMakeGuid("{168BD96C-155E-4474-9DAD-83ECB801D40D}");

inline constexpr uint32_t kPidParameterSetId = 0x3080401;
inline constexpr uint32_t kPidCoupledControllerId = 0x3080407;
inline constexpr uint32_t kPidCoupledInverted = 0x308040A;
inline constexpr uint32_t kPidSwitchTime = 0x308040C;
inline constexpr uint32_t kPidAreaSelectionOff = 0x308040F;
inline constexpr uint32_t kPidAreaSetIndex = 0x3080410;
inline constexpr uint32_t kPidTimeBase = 0x5100001;
inline constexpr uint32_t kPidAttachedMoverId = 0x5100408;

class ControllerManager;
class ControllerGroup;
class ParameterSet;

class Controller final : public DataAreaObjectBase, public MoverControllerInterface {
 public:
  Controller();
  ~Controller();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and the six interfaces; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  // Area 30: 80 zero bytes; area 32: the slot's output row (0x80004003
  // before OP).
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out, uint32_t flags) override;

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // --- MoverControllerInterface (the mover's calls)
  QbResult AttachMover(IMover* mover, uint32_t value) override;
  uint16_t GetEventCode() override;
  double GetPositionError() override;

  // --- IDriveExchange (the motion-control object's task): kind 1 id 0x5100202
  // and kind 5 id 0x5100207 read actual values, kind 0 id 0x5100201 and kind 4
  // id 0x5100206 write setpoints; another id of these kinds 0x98110706,
  // another kind 0x98110709; outside OP 0x98110712.
  QbResult ReadDriveData(uint32_t time, uint32_t id, void* data, void* caller, uint32_t kind);
  QbResult WriteDriveData(uint32_t time, uint32_t id, void* data, void* caller, uint32_t kind);

  // --- IServolinTuning (the tuning client, configuration context)
  // Values of the mover's records by id (0, 4, 10, 11, 13, 20, 100, 101, 110,
  // 135; others 0x98110704; 0x98110712 without a slot).
  QbResult GetTuningValue(uint8_t id, double* out);
  // 200 the requested index (at or above the group's index count refused,
  // 0x98110706), 201 AreaSelectionOff, 202 SwitchTime; others change nothing.
  QbResult SetTuningValue(uint8_t id, double value);
  QbResult GetCycleTime(double* seconds);
  QbResult GetOperationModeByte(uint8_t* out);
  QbResult PrepareBodePlot(ITuningClient* client, int32_t kind);
  QbResult StartBodePlot(ITuningClient* client, IBodeData* sink);
  QbResult EndBodePlot(ITuningClient* client);
  // Copies every record of one index to another inside the group.
  void CopyRecords(uint32_t from, uint32_t to);

  // --- calls from other objects
  void SetPulseHook(PulseHook* hook);
  // The group key: the mover's task object id, read once.
  QbResult GetGroupId(uint32_t* out);

  // --- per-controller work of the manager
  QbResult CheckParameterSet();
  // The slot the manager gives at PREOP->SAFEOP, with its group.
  void AssignSlot(const SharedPtr<ControllerGroup>& group, uint16_t slot);
  // The slot's mover state; the controller's TimeBase is copied into it.
  void TakeMoverState();
  QbResult EnterOp();
  QbResult LeaveOp();
  // At SAFEOP->PREOP: gives up the mover, the unit access and the group.
  QbResult ReleaseSlot();
  // After a failed start: the group and the slot only.
  void DropGroup();
  QbResult BindParameterSet(uint32_t id);
  QbResult LinkCoupledController();

  uint16_t MoverSlot() const { return moverSlot_; }
  ControllerMoverState* MoverState() const { return moverState_; }
  Core::MoverBase* Mover() const { return mover_; }
  ParameterSet* BoundContainer() const { return container_; }
  uint32_t LinkedAxisId() const { return linkedAxisId_; }
  uint32_t AxisNumber() const { return axisNumber_; }
  bool IsStateDriver() const { return stateDriver_; }
  const SharedPtr<ControllerGroup>& Group() const { return group_; }

 private:
  QbResult LinkToParent();
  // The parameters read in OP only: outside OP the size and 0x98110712.
  QbResult ReadOpValue(uint32_t pid, uint32_t& size, void* data);
  QbResult DriveManagerState(uint32_t target);
  void ReportNamed(uint32_t id, uint32_t kind);
  void DropManager();

  class TuningImpl final : public OwnedInterface<IServolinTuning, Controller> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetTuningValue(uint8_t id, double* out) override { return owner_.GetTuningValue(id, out); }
    QbResult SetTuningValue(uint8_t id, double value) override { return owner_.SetTuningValue(id, value); }
    QbResult Reserved5() override { return QB_E_NOTIMPL; }
    QbResult GetCycleTime(double* seconds) override { return owner_.GetCycleTime(seconds); }
    QbResult GetOperationModeByte(uint8_t* out) override { return owner_.GetOperationModeByte(out); }
    QbResult SetOperationModeByte(uint8_t) override { return QB_OK; }
    QbResult PrepareBodePlot(ITuningClient* client, int32_t kind) override {
      return owner_.PrepareBodePlot(client, kind);
    }
    QbResult StartBodePlot(ITuningClient* client, IBodeData* sink) override {
      return owner_.StartBodePlot(client, sink);
    }
    QbResult EndBodePlot(ITuningClient* client) override { return owner_.EndBodePlot(client); }
  };
  class MoverControllerImpl final : public OwnedInterface<IMoverController, Controller> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(MoverControllerInterface** out) override;
  };
  class DriveLinkImpl final : public OwnedInterface<IDriveLink, Controller> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult Reserved3() override { return QB_OK; }
    QbResult GetObject(IComponentObject** out) override;
  };
  class DriveExchangeImpl final : public OwnedInterface<IDriveExchange, Controller> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult ReadData(uint32_t time, uint32_t id, void* data, void* caller, uint32_t kind) override {
      return owner_.ReadDriveData(time, id, data, caller, kind);
    }
    QbResult WriteData(uint32_t time, uint32_t id, void* data, void* caller, uint32_t kind) override {
      return owner_.WriteDriveData(time, id, data, caller, kind);
    }
    QbResult Execute(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_E_NOTIMPL; }
  };

  // Fields in the order the controller keeps them.
  uint32_t parameterSetId_ = 0;
  IParameterSet* containerInterface_ = nullptr;  // one reference
  ParameterSet* container_ = nullptr;
  std::atomic<PulseHook*> pulseHook_{nullptr};
  IMover* moverInterface_ = nullptr;  // one reference
  uint32_t moverValue_ = 0;
  Core::MoverBase* mover_ = nullptr;
  uint32_t taskObjectId_ = 0;
  uint32_t coupledControllerId_ = 0;
  uint8_t coupledInverted_ = 0;
  double switchTime_ = 0.0;
  uint16_t areaSetIndex_ = 0;
  IObjectAttach* attach_ = nullptr;  // one reference
  uint32_t attachParentId_ = 0;
  uint32_t linkedAxisId_ = 0;
  uint32_t axisNumber_ = 0;
  uint32_t areaSelectionOff_ = 0;
  SharedPtr<ObjectLogger> logger_;
  ControllerManager* manager_ = nullptr;  // one reference
  uint16_t moverSlot_ = 0xFFFF;
  TimeBase timeBase_{};
  ControllerMoverState* moverState_ = nullptr;
  ControllerOutputRow* outputRow_ = nullptr;
  ProcessingUnitAccess* unitAccess_ = nullptr;
  SharedPtr<ControllerGroup> group_;
  uint8_t dataArea30_[80] = {};
  uint8_t testRunning_ = 0;
  bool stateDriver_ = false;

  // The slot's state for the drive exchange: set entering OP, null outside.
  std::atomic<ControllerMoverState*> exchangeState_{nullptr};

  ITuningClient* tuningClient_ = nullptr;  // one reference from the start to the end of a plot

  DriveLinkImpl driveLink_{*this};
  TuningImpl tuning_{*this};
  DriveExchangeImpl driveExchange_{*this};
  MoverControllerImpl moverController_{*this};
  AdiImageAdapter<Controller> adiImage_{*this};
  ParameterPointerAdapter<Controller> parameterPointer_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
