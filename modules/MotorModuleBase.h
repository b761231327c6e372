// MotorModuleBase: the component object base of every motor module class,
// and the interfaces every module object carries in this order: the primary
// interface (the object base's operations followed by the module operations
// 31 to 42), IModuleHandle and IMotorModule. IAdiImage and IParameterPointer
// are members of the encoder layer, which fills in all of them.
//
// One reference count serves every interface of the object; IMotorModule
// carries none and is handed out only through IModuleHandle operation 3.
//
// The state handlers are shared by every class (modules/ModuleLifecycle.cpp):
// INIT->PREOP makes the logger, applies the init parameters, registers the
// module with its part or the I/O driver and initialises its family;
// SAFEOP->OP reads the names, station addresses and configured identities of
// its terminals; PREOP->INIT unregisters and releases. What belongs to the
// layers above (their lists, the type record) they empty and take again
// through ModuleLayerState.
#pragma once

#include <cstdint>

#include "core/IoDriverInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "modules/ModuleInterfaces.h"
#include "modules/ModuleTypeInfo.h"

namespace QbIoKyr::Core::QbCom {

// Fixed texts of the terminal names.
inline constexpr uint32_t kTerminalNameSize = 256;

// What the shared state handlers ask of the layer that holds the module's
// lists and its type record. Slot order; no virtual destructor.
struct ModuleLayerState {
  // PREOP->INIT: the data-area list, the two hall arrays and the detection
  // records emptied (their storage stays), the type record and the
  // correction curve released.
  virtual void EmptyLayerState() = 0;  // 0
  // INIT->PREOP: whatever an earlier PREOP->INIT emptied, taken again (the
  // areas in construction order, the type record of the class's code).
  virtual void RestoreLayerState() = 0;  // 1

 protected:
  ~ModuleLayerState() = default;
};

// Where one terminal's values land; a null slot is not written.
struct TerminalSlots {
  char* name;                 // kTerminalNameSize bytes
  uint16_t* stationAddress;
  ModuleIdentity* identity;
  uint8_t* networkId;         // six bytes; null: the parent device is not asked
};

class MotorModuleBase : public ModulePrimaryOperations<ObjectBase>, public IModuleHandle, public IMotorModule {
 public:
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return ObjectBase::QueryInterface(iid, out); }

  // The OP holds on the object: its own while it is in OP, and one for every
  // image pointer handed out. Read by diagnosis.
  using ComponentObjectCore::OpLockCount;

  // The object-base operations share their names with module operations of
  // other signatures; both stay callable on the object.
  using ComponentObjectCore::GetObjectId;
  using ComponentObjectCore::GetObjectName;
  using ComponentObjectCore::GetParentId;

  // --- state handlers shared by every class ---------------------------------------------
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;  // 25
  QbResult SetObjStateSO() override;                                             // 27: always 0
  QbResult SetObjStatePI() override;                                             // 30

  // The parent look-up and registration of INIT->PREOP.
  QbResult FindParent();
  // One terminal: its name, then through IIoDeviceIdentity its station
  // address and configured identity, then (with a network-id slot) the
  // NetId of its parent device. A failing step ends it; what was written
  // before stays. A null identity pointer: 0x98110700.
  QbResult ResolveTerminal(uint32_t objectId, const TerminalSlots& slots);

  // --- for diagnosis and the layers -------------------------------------------------------
  ObjectLogger* Logger() const { return loggerMembers_.logger.Get(); }
  const ObjectLoggerMembers& LoggerMembers() const { return loggerMembers_; }
  MessageCounter* Counter() const { return loggerMembers_.counter.Get(); }
  IRuntimeEventLogger* EventLogger() const { return loggerMembers_.eventLogger.Interface(); }
  IPart* PartInterfaceHeld() const { return partInterface_.Interface(); }
  IoDriverRegistration* DriverInterfaceHeld() const { return driverInterface_.Interface(); }

 protected:
  explicit MotorModuleBase(const QbGuid& classId) : ModulePrimaryOperations<ObjectBase>(classId) {}
  ~MotorModuleBase() = default;

  // The layer that holds the lists; set by the encoder layer's constructor.
  void SetLayerState(ModuleLayerState* layers) { layers_ = layers; }

  // Lifecycle slots: the counter, the runtime event logger and the logger
  // (made at INIT->PREOP, the counter and logger dropped at PREOP->INIT), the
  // report logger, the parent's interface and the terminal names.
  ObjectLoggerMembers loggerMembers_;
  ObjectLogger* reportLogger_ = nullptr;
  InterfaceEntry<IPart> partInterface_;
  InterfaceEntry<IoDriverRegistration> driverInterface_;
  char driveName_[kTerminalNameSize] = {};
  char encoderName_[kTerminalNameSize] = {};

  // The six interface ids of a module object: the primary ids, IModuleHandle
  // and the two data interfaces given. Any other id: 0x9811071A and null.
  QbResult AnswerModuleInterface(const QbGuid& iid, void** out, IAdiImage* image,
                                 IParameterPointer* parameters);

 private:
  QbResult RegisterWithPart(IPart* part);
  QbResult RegisterWithDriver();
  // Undoes FindParent's registration.
  void UnregisterFromParent();

  ModuleLayerState* layers_ = nullptr;
};

}  // namespace QbIoKyr::Core::QbCom
