// The runtime class "QbIoKyr!QbIoKyr::Core::Mover" and its base MoverBase,
// which the two newer-generation mover classes share.
//
// A mover is one carriage. The runtime creates it, writes its configuration
// and moves it through the states; in INIT->PREOP it registers with its
// parent (the I/O driver or the processing unit) and attaches itself to its
// controller. In the processing unit's PREOP->SAFEOP the mover table gives
// it a row (BindRow): from then on every live value lives in that row and
// the object holds only its identity, its interfaces and the row's handle.
// Until then the configuration waits in the MoverSettings record.
//
// The row holds the mover's two images, ServolinInput (data area 1) and
// ServolinOutput (data area 2), through which the controller core or the
// software drive drives the mover.
//
// Concurrency: parameters are read and written in the configuration context
// while the processing lines run, without a lock. What would disturb the
// cycle is refused in OP or passes through the row's atomic mailbox words;
// the flag word is changed with atomic bit operations, as the cycle may
// change other bits of it at the same time. The module mover lists take
// their own spin locks. Placement (PlaceOnTrack, ResetData,
// CopyPositionState) runs in the cycle of mover detection and allocates
// nothing.
#pragma once

#include <cstdint>

#include "core/IoDriverInterfaces.h"
#include "core/MoverTable.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/util/InterfaceList.h"
#include "track/MoverControllerInterface.h"
#include "track/OwnedInterface.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr {
struct OnaTarget;
struct StateCounter6;
struct FrozenSupervisionSettings;
class MoverCompanion;
class IdDetectionClient;
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Mover = QbMakeGuid("{0DA6877C-6A68-48EE-8003-C0A2209CEB78}");

// The mover's parameters.
namespace MoverPid {
inline constexpr uint32_t TaskObjectId = 0x03002060;          // u32
inline constexpr uint32_t ContextValue = 0x03002090;          // u16
inline constexpr uint32_t Reversed = 0x03080200;              // u8
inline constexpr uint32_t CurrentTrackId = 0x03080209;        // u32; a write asks for a track change
inline constexpr uint32_t DefaultTrackId = 0x030802F0;        // u32
inline constexpr uint32_t ConfiguredPartId = 0x03080278;      // u32
inline constexpr uint32_t ConfiguredPartPosition = 0x03080279;  // f64
inline constexpr uint32_t SimulatedMoverId = 0x0308027E;      // u32
inline constexpr uint32_t ControllerValue = 0x03080288;       // u32, not written in OP
inline constexpr uint32_t DriveObjectId = 0x03080289;         // u32, not written in OP
inline constexpr uint32_t ParameterSetValue = 0x0308028A;     // u32, not written in OP
inline constexpr uint32_t SimulationLinkId = 0x030802DB;      // u32
inline constexpr uint32_t ControllerObjectId = 0x0308050F;    // u32, written in INIT only
inline constexpr uint32_t ControllerEventCode = 0x03080408;   // u16, read only
inline constexpr uint32_t DetectedId = 0x03080266;            // u32, read only
inline constexpr uint32_t SimulatedMoverIdRead = 338;         // u32, read only
inline constexpr uint32_t Included = 0x030802B6;              // u8, read only
inline constexpr uint32_t DriveFault = 104;                   // u32, read only
inline constexpr uint32_t PositionNotValid = 105;             // u32, read only
inline constexpr uint32_t ActPositions = 0x03080286;          // 24 bytes, read only
inline constexpr uint32_t DistanceMm = 80;                    // f64, read only
inline constexpr uint32_t DistanceKm = 81;                    // f64, read only
inline constexpr uint32_t DriveStateNumber = 0x03080452;      // u32, read only
inline constexpr uint32_t StatusWord = 0x03080453;            // u16, read only
inline constexpr uint32_t ControlWord = 0x03080454;           // u16, read only
inline constexpr uint32_t RequestDetection = 0x030802EE;      // write in OP
inline constexpr uint32_t RequestRelease = 0x030802EF;        // write in OP
inline constexpr uint32_t SpareValue = 0x03080326;            // 8 bytes, write only
}  // namespace MoverPid

// The configuration of a mover until its row is bound; each field but the
// current track id and the controller object id is copied into the row
// column of the same meaning.
struct MoverSettings {
  uint8_t reversed = 0;
  uint16_t contextValue = 0;
  uint32_t controllerValue = 0;
  uint32_t simulatedMoverId = 0;
  uint32_t currentTrackId = 0;
  uint32_t parameterSetValue = 0;
  uint32_t defaultTrackId = 0;
  uint32_t simulationLinkId = 0;
  uint32_t configuredPartId = 0;
  uint32_t driveObjectId = 0;
  uint32_t taskObjectId = 0;
  uint32_t controllerObjectId = 0;
  double configuredPartPosition = 0.0;
  MoverControllerInterface* controller = nullptr;  // bound in INIT->PREOP
};

class MoverBase : public DataAreaObjectBase {
 public:
  // --- IComponentObject operations the mover replaces
  // The three framework identities give the object, {03000012} its
  // IAdiImage, {03000018} its IParameterPointer and IMover its IMover;
  // anything else 0x9811071A and no reference.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // Registration with the parent and the controller binding.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  // Leaves the parent, the row and the module under the mover.
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;
  // Pointers into the row; needs the row and the processing unit's pointer
  // flag (0x98110712 without either).
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;                 // 31
  // Area 1 ServolinInput (104 bytes), area 2 ServolinOutput (96 bytes).
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override;                                    // 32

  // --- operations the other subsystems call on any mover (slots 33-50) ----
  // Parameter 0x3080209: asks the tracking to move the mover to another
  // track, in OP only.
  virtual QbResult RequestTrackChange(uint32_t size, const void* data);                    // 33
  // The force constant of the configured magnet plate type.
  virtual double GetTypeFactor();                                                          // 34
  // The type factor times the module under the mover's per-type values:
  // rated force (B) and maximum force (A). 0 without a module.
  virtual double GetDriveLinkValueB();                                                     // 35
  virtual double GetDriveLinkValueA();                                                     // 36
  virtual void SetFreeRunning(bool freeRunning);                                           // 37
  virtual bool IsFreeRunning();                                                            // 38
  // Kind 1: the row's handle (null while unbound); other kinds null.
  virtual MoverHandle* GetRowHandle(uint32_t kind);                                        // 39
  // Kind 1 binds the row as BindRow does; other kinds change nothing.
  virtual bool BindRowVirtual(uint32_t kind, MoverHandle* handle);                         // 40
  virtual OnaTarget* GetTarget();                                                          // 41
  virtual void SetTarget(OnaTarget* target);                                               // 42
  // The output step's current requests to the modules under the mover.
  virtual void SendCurrentsToModules();                                                    // 43
  // Ids that GetObjPara and SetObjPara do not know; 0x98110703 here.
  virtual QbResult GetExtraParameter(uint32_t pid, uint32_t& size, void* data);            // 44
  virtual QbResult SetExtraParameter(uint32_t pid, uint32_t size, const void* data);       // 45
  // The input step's tracking: a pending track change, supervision.
  virtual void ApplyTrackChange();                                                         // 46
  virtual void Supervise(ObjectLogger* logger);                                            // 47
  // Bound, the position state valid and flag 0x80 clear.
  virtual bool IsPositionValid();                                                          // 48
  // The output step's drive state machine.
  virtual void CycleUpdate(StateCounter6* counters, ObjectLogger* logger);                 // 49
  // An arrive request for this mover at the processing unit's mover
  // detection (parameter 0x30802EE).
  virtual QbResult RequestDetection();                                                     // 50

  // --- the row ---------------------------------------------------------------
  // Once per start-up from the mover table: copies the settings into the
  // row, keeps the handle, frees the settings; flag 0x80, flag 0x4 when
  // reversed and flag 0x100 in operating modes 0 and 2.
  void BindRow(MoverHandle* handle);
  // -1 while unbound.
  int32_t GetRowIndex() const;
  MoverHandle* Row() const { return row_; }
  // The row's images and records; null while unbound.
  ServolinInput* Input() const;
  ServolinOutput* Output() const;
  MoverPositionState* PositionState() const;
  ModuleNeighbourhood* Links() const;
  uint16_t GetFlags() const;

  // --- flags (no effect while unbound) --------------------------------------
  // Stores the id; flag 0x8 when it is "1" or "A", else cleared.
  void SetDetectedId(uint32_t id);
  uint32_t GetDetectedId() const;
  void SetMover1(bool on);
  bool IsMover1() const;
  // Flag 0x4; before binding the settings value.
  bool IsReversed() const;
  void SetFlagIncluded(bool on);
  bool IsIncluded() const;
  // Flag 0x80 (position not valid).
  void SetFlagActive(bool on);
  bool IsFlagActive() const;
  bool IsDriveFault() const;

  // --- values: the row's column once bound, else the settings ---------------
  uint32_t GetCurrentTrackId() const;
  uint32_t GetDefaultTrackId() const;
  uint32_t GetTaskObjectId() const;
  MoverControllerInterface* GetController() const;
  uint32_t GetSimulatedMoverId() const;
  uint32_t GetConfiguredPartId() const;
  double GetConfiguredPartPosition() const;
  // 0x98110712 when there is neither row nor settings.
  QbResult SetConfiguredPartId(uint32_t id);
  QbResult SetConfiguredPartPosition(double position);
  QbResult SetControllerSlot(uint32_t value);
  QbResult SetParameterSetSlot(uint32_t value);

  // --- placement (need the row) ---------------------------------------------
  // Takes the mover off its track: flag 0x2 cleared, images, position state
  // and last position zeroed, no track, out of the module's mover list,
  // module links reset.
  void ResetData();
  // Puts the mover on a track (null: on none) at the given state: its
  // module's mover list holds it at its place by position.
  void PlaceOnTrack(TrackTopologyInterface* topology, const MoverPositionState& state);
  // The newer generation's variant: the target names the mover and gives
  // the position the odometer is re-based at.
  void SetTrackFromSystem(TrackTopologyInterface* topology, OnaTarget* target);
  // Exchanges the places and detected ids of this mover and other.
  void CopyPositionState(MoverBase& other);
  // The record's mover becomes this mover; the row keeps the record.
  void AttachCompanion(MoverCompanion* record);
  // The last position := ActPosition, ActPartObjectId, ActTrackObjectId.
  void StoreTrackPosition();

  // --- the cycle (need the row) ---------------------------------------------
  // The mover's CiA 402 state machine on its status word, driven by the low
  // byte of its control word and gated by the combined drive state of the
  // modules under it; counts the command asked for. The newer-generation
  // movers run it too.
  static void EvaluateDriveStatus(uint32_t combinedState, uint16_t control, uint16_t& status, bool positionValid,
                                  StateCounter6* counters);
  // The input step's standstill check: warning 5033, or error 9049 with a
  // fault, once per standstill.
  void CheckFrozen(const FrozenSupervisionSettings& settings, ObjectLogger* logger);
  // Re-links the mover to the neighbourhood's module: out of the old
  // module's mover list, into the new one at its place by position.
  void LinkToModule(const ModuleNeighbourhood& neighbourhood);
  // Re-links the mover to a neighbour module it has crossed into: onto the
  // front of the new list when it entered at the module's start, else onto
  // the back.
  void MoveToNeighbourModule(const ModuleNeighbourhood& neighbourhood, bool enteredAtStart);

  // --- interfaces and views --------------------------------------------------
  IMover* MoverInterfacePointer() { return &mover_; }
  // The processing core's view of this mover, which the registry, the
  // module mover lists and IMover::GetOwner hand around.
  MoverInterface* CoreView() { return &coreView_; }
  // The mover whose core view this is; only for views of movers.
  static MoverBase* OfCoreView(MoverInterface* view);
  // The same for any view: null when the view is not a mover's.
  static MoverBase* FromCoreView(MoverInterface* view);
  // The mover's own logger over the runtime event logger, from INIT->PREOP.
  ObjectLogger* OwnLogger() { return logging_.logger.Get(); }
  uint64_t SpareValue() const { return spareValue_; }

 protected:
  explicit MoverBase(const QbGuid& classId);
  ~MoverBase();
  // The newer generation's movers register with a processing unit as Ona
  // movers (AddOnaMover, RemoveOnaMover); set by their constructors.
  void RegisterAsOnaMover() { onaRegistration_ = true; }
  // Sets or clears one bit of the row's flag word atomically (no effect
  // while unbound).
  void ChangeFlag(uint16_t bit, bool on);

 private:
  class MoverImpl final : public OwnedInterface<IMover, MoverBase> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetOwner(MoverInterface** out) override;
    QbResult GetActPosition(double* out) override;
    QbResult GetTaskObjectId(uint32_t* out) override;
    QbResult TryUse() override;
    QbResult EndUse() override;
    QbResult AttachClient(IBaseInterface* client) override;
    QbResult DetachClient(IBaseInterface* client) override;
    QbResult Reserved10() override;
  };

  class CoreViewImpl final : public MoverInterface {
   public:
    explicit CoreViewImpl(MoverBase& owner) : owner_(owner) {}
    CoreViewImpl(const CoreViewImpl&) = delete;
    CoreViewImpl& operator=(const CoreViewImpl&) = delete;
    uint32_t GetTaskObjectId() override { return owner_.GetTaskObjectId(); }
    uint32_t GetDetectedId() override { return owner_.GetDetectedId(); }
    // Through the mover's slot of kind 1, which the newer generation's
    // movers extend.
    void BindRow(MoverHandle* handle) override { owner_.BindRowVirtual(1, handle); }
    uint32_t GetObjectId() override { return owner_.ObjectId(); }
    double GetActPosition() override;
    // The position state in the mover's row; null until the row is bound.
    MoverPositionState* GetPositionState() override;
    uint32_t GetParentId() override { return owner_.parentId_; }
    const char* GetName() override {
      const char* name = owner_.GetNamePointer();
      return name ? name : "";
    }
    OnaTarget* GetOnaTarget() override { return owner_.GetTarget(); }
    MoverBase& Owner() { return owner_; }

   private:
    MoverBase& owner_;
  };

  // --- parameters
  QbResult ReadRowValue(uint32_t pid, uint32_t& size, void* data);
  QbResult ReadModuleValue(uint32_t pid, uint32_t needed, uint32_t& size, void* data);
  QbResult ModuleValuePointer(uint32_t pid, uint32_t& size, void** out);
  QbResult RowValuePointer(uint32_t pid, uint32_t& size, void** out);
  QbResult WriteReversed(uint32_t size, const void* data);
  QbResult WriteInOpRefused(uint32_t* slot, uint32_t size, const void* data);
  QbResult WriteControllerObjectId(uint32_t size, const void* data);
  QbResult ReadControllerObjectId(uint32_t& size, void* data);
  QbResult RequestRelease();
  bool PointersAllowed() const;
  // The row's column once bound, else the settings' field; null with neither.
  template <typename T>
  T* Slot(T MoverSettings::*field, T* (MoverTable::*column)(const MoverHandle&)) const {
    if (row_) return (row_->table->*column)(*row_);
    return settings_ ? &(settings_->*field) : nullptr;
  }

  // --- lifecycle
  QbResult RegisterWithParent();
  QbResult BindController();
  // Gives back the registration with the parent, if any.
  void Unregister();
  // Leaves the module's mover list and the row; the row's values go back
  // into a new settings record, so that the next start-up binds them again.
  void ReleaseRow();
  static void ClearInput(ServolinInput& input);
  void LeaveModuleList();
  void DropLogger();
  // The module links with the module under the mover stored atomically:
  // a track change request reads it from outside the cycle.
  void StoreLinks(const ModuleNeighbourhood& neighbourhood);
  // The combined drive state of the modules under the mover (steps of the
  // output step before the state machine); remembers a faulty module.
  uint32_t CombineDriveStates(ModuleNeighbourhood& links);
  void ReportDriveFault(ObjectLogger* logger, const ModuleNeighbourhood& links);
  void ReportLost(ObjectLogger* logger);
  IComponentObject* ModuleObject(QbResult& result) const;
  ObjectRegistry* Registry() const;

  InterfaceEntry<IoDriverRegistration> driverRegistration_;
  InterfaceEntry<ProcessingUnitRegistration> unitRegistration_;
  InterfaceEntry<> client_;
  MoverSettings* settings_ = nullptr;
  ObjectLoggerMembers logging_;
  MoverHandle* row_ = nullptr;
  // The companion of the row as last seen and its id-detection client
  // (null for another kind of companion), so that the cycle casts only when
  // the row's companion changes.
  MoverCompanion* companionSeen_ = nullptr;
  IdDetectionClient* idClient_ = nullptr;
  uint64_t spareValue_ = 0;
  bool onaRegistration_ = false;
  // The controller's interface, held while the mover points to the
  // controller (until PREOP->INIT); its id is the controller's object id.
  InterfaceEntry<IMoverController> controller_;

  MoverImpl mover_{*this};
  CoreViewImpl coreView_{*this};
  AdiImageAdapter<MoverBase> adiImage_{*this};
  ParameterPointerAdapter<MoverBase> parameterPointer_{*this};
};

// The standard mover: the mover base with its own class id.
class Mover final : public MoverBase {
 public:
  Mover();
  ~Mover();
  void Destroy(uint32_t flags) override;
};

}  // namespace QbIoKyr::Core
