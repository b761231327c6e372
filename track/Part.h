// The runtime class "QbIoKyr!QbIoKyr::Core::Part": a part, one ordered
// chain of motor modules that a track places after its other parts.
//
// Modules register with it (IPart::AddModule); at start-up the processing
// unit sorts them by their position index and requires consecutive indices.
// Its length is its two extensions plus every module's offset and length.
// It keeps the control areas configured under it and finds the first one at
// a position, folds the drive states its modules count on the processing
// lines into one part state every cycle, and takes part-reset requests that
// the module passes see while they last. The Ona part derives from it with
// a class id of its own.
//
// Threads: the lists, the modules vector, the state sources and the
// extensions are written in the configuration context only and read without
// locks in OP. The state sources are written by the lines' module passes and
// folded by UpdateState on the master line, the cycle's barriers keeping the
// two apart. Reset requests arrive in the parameter context while the
// master line steps them, so the pending count is atomic; so is the part
// state, which the parameter context reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/ProcessingUnitInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "core/TrackRecords.h"
#include "framework/messages/MessageLogging.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/SdkVector.h"
#include "modules/ModuleInterfaces.h"
#include "qb/QbMotion.h"
#include "track/PartBlock.h"
#include "track/TrackInterfaces.h"

namespace QbIoKyr {
class ByteStreamWriter;
struct StateCounter8;
}  // namespace QbIoKyr

namespace QbIoKyr::Core {

inline constexpr QbGuid CLSID_Part = QbMakeGuid("{4B52C4EC-39EA-4401-8F36-6D5F1E88E04E}");

// What a part of the newer generation keeps about the motion-control track
// object it belongs to: the object's id, which is the part's secondary key
// (GetSecondaryKey points at it, so the registry reads the key and the
// velocity converter the whole record), its conversion interface and its
// runtime object interface (for its parameter reads). A key of 0 means none.
struct SecondaryKeyRecord {
  uint32_t key;
  IMcTrack* conversion;
  IComponentObject* object;
};
static_assert(offsetof(SecondaryKeyRecord, key) == 0);

// The record behind a part's secondary key, or null when it has none.
inline const SecondaryKeyRecord* SecondaryKeyRecordOf(const uint32_t* key) {
  return reinterpret_cast<const SecondaryKeyRecord*>(key);
}

// The part's parameters.
inline constexpr uint32_t kPidPartTaskObjectId = 0x03002060;      // u32
inline constexpr uint32_t kPidPartOffset = 0x03080202;            // 8 bytes, stored only
inline constexpr uint32_t kPidPartLength = 0x03080206;            // f64, read only
inline constexpr uint32_t kPidPartModuleCount = 0x03080207;       // u32, read only
inline constexpr uint32_t kPidPartModuleObjectIds = 0x03080208;   // u32 list, read in OP only
inline constexpr uint32_t kPidPartIsClosed = 0x0308021D;          // u8
inline constexpr uint32_t kPidPartGlobalNumber = 0x03080227;      // u32, read only
inline constexpr uint32_t kPidPartAreaCount = 0x03080234;         // u32, read only
inline constexpr uint32_t kPidPartAreaObjectIds = 0x03080235;     // u32 list, read in OP only
inline constexpr uint32_t kPidPartOriginTransform = 0x03080260;   // 12 bytes, stored only
inline constexpr uint32_t kPidPartModuleSide = 0x03080262;        // u32, stored only
inline constexpr uint32_t kPidPartReset = 0x030802EB;             // write only
inline constexpr uint32_t kPidPartStartExtension = 0x0308039A;    // f32, written in INIT only
inline constexpr uint32_t kPidPartEndExtension = 0x0308039B;      // f32, written in INIT only
inline constexpr uint32_t kPidPartState = 0x000000A0;             // u32, read only

class Part : public ObjectBase, public IPart, public PartInterface, public QbCom::PartBlockMember {
 public:
  Part();
  // The Ona part's constructor: the same part under another class.
  explicit Part(const QbGuid& classId);
  ~Part();
  void Destroy(uint32_t flags) override;

  // --- the primary interface's own operations, slots 31 to 37 in this order
  // The part has no data areas.
  virtual QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                      uint32_t flags);                     // 31
  // Pointers to the values of the parameters the part keeps in storage of
  // its own; the counts and the length through a mirror refreshed here.
  virtual QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out);  // 32
  // A second key under which the processing unit also files the part; the
  // part has none (null).
  const uint32_t* GetSecondaryKey() override;                              // 33
  // The extensions plus every sorted module's offset and length.
  virtual double GetLength();                                              // 34
  // 0x80004001: only the newer generation's part numbers its modules.
  QbResult AssignModuleIndices() override;                                 // 35
  // INIT->PREOP after the base step: the parent must be a processing unit
  // of this version that takes the part.
  virtual QbResult CheckParent();                                          // 36
  // Leaves the processing unit and lets go of it.
  virtual QbResult Unregister();                                           // 37

  // The view the module file installs for IMotorModule::GetPart's answers.
  static PartInterface* ViewOf(Part* part) { return part; }

  // --- the reference operations, shared by all interfaces
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  // The framework's identities, IPart and the parameter-pointer interface;
  // anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  // --- IPart
  QbResult GetObject(PartInterface** out) override;
  // The module of list entry `index`, with a reference added; an entry
  // whose module was removed answers null.
  QbResult GetModule(uint32_t index, IModuleHandle** out) override;
  // The number of list entries, emptied ones included.
  QbResult GetModuleCount(uint32_t* out) override;
  // The first area, in registration order, whose stretch contains the
  // position, with a reference added; 1 and null when none does,
  // 0x98110712 when an area could not be examined.
  QbResult FindControlArea(double position, IControlArea** out) override;
  QbResult AddControlArea(IControlArea* area) override;
  // Lists the module with a reference of its own and, when it answers its
  // IMotorModule, gives it the part's logger and takes it into the modules
  // vector. A module already listed is not listed twice; one that comes
  // back takes the first emptied entry.
  QbResult AddModule(IModuleHandle* module) override;
  // Releases the first entry of the area or module (by identity) and
  // leaves the entry empty, so later entries keep their index; a module
  // also leaves the modules vector. 0x9811070C when it is not listed.
  QbResult RemoveControlArea(IControlArea* area) override;
  QbResult RemoveModule(IModuleHandle* module) override;

  // --- PartInterface
  uint32_t GetPartId() override { return ObjectId(); }
  void SetGlobalNumber(uint32_t number) override { globalNumber_ = number; }
  uint32_t GetGlobalNumber() override { return globalNumber_; }
  bool GetDumpValues(PartDumpValues& out) override;
  // Start-up: the 12 bytes of parameter 0x3080260 move into the record and
  // are kept there from then on.
  void BindRecord(PartRecord* record) override;
  // The unit's logger while the part is registered with it, null after.
  void SetMessageLogger(ObjectLogger* logger) override { messageLogger_ = logger; }
  // Through the unit's registry the part reaches its configuration.
  void SetRegistry(ObjectRegistry* registry) override { registry_ = registry; }
  // The I/O processing units hand the part their state records at
  // start-up; a null record is ignored.
  void AddStateSource(StateCounter8* record) override;
  float GetStartGap() override { return startExtension_; }
  float GetEndGap() override { return endExtension_; }
  // Ascending by position index (the order of equal indices is not defined).
  void SortModules() override;
  // True with at most one module, or when the i-th module's position index
  // is the first one's + i.
  bool CheckModuleOrder() override;
  // Each cycle on the master line: a pending reset lasts into the second
  // step after its request, then ends.
  void StepResetRequest() override;
  // Each cycle on the master line: the lowest drive state any module of the
  // part counted since the last call (0 when none), the sources cleared.
  void UpdateState() override;

  // --- PartBlockMember: the block the part was resolved into, null until then.
  QbCom::PartBlock* GetPartBlock() override { return partBlock_; }
  void SetPartBlock(QbCom::PartBlock* block) override { partBlock_ = block; }

  // --- what the track model, the modules and the dump writer read
  // {IsClosed, object id, GetLength}; a derived class's length counts.
  PartInfo GetPartInfo();
  const SdkVector<IMotorModule*>& Modules() const { return moduleVector_; }
  const SdkVector<StateCounter8*>& StateSources() const { return stateSources_; }
  float StartExtension() const { return startExtension_; }
  float EndExtension() const { return endExtension_; }
  bool IsClosedPart() const { return isClosed_ != 0; }
  uint32_t PartState() const { return partState_.load(std::memory_order_relaxed); }
  // Part-reset requests not yet finished (0 or 1): the module passes read a
  // count above 0 as the part's reset signal.
  uint32_t ResetPending() const { return resetPending_.load(std::memory_order_acquire); }
  // The module count, then each module's object id (u32 each).
  void WriteModuleIds(ByteStreamWriter* stream);

  // --- transitions
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStatePI() override;

  ObjectLogger* OwnLogger() { return ownLogging_.logger.Get(); }
  // The unit's logger once the unit has handed it over, else the part's own.
  ObjectLogger* MessageLogger() { return messageLogger_ ? messageLogger_ : OwnLogger(); }
  ObjectRegistry* Registry() const { return registry_; }

 protected:
  // What the Ona part places and numbers itself: the module list and the
  // sorted modules vector, the extensions it derives, and the unit it
  // registered with.
  InterfaceList<IModuleHandle>& ModuleListField() { return modules_; }
  SdkVector<IMotorModule*>& ModuleVectorField() { return moduleVector_; }
  float& StartExtensionField() { return startExtension_; }
  float& EndExtensionField() { return endExtension_; }
  ProcessingUnitRegistration* ParentRegistration() { return parent_.Interface(); }

 private:
  // Refreshed whenever a pointer to one of its values is handed out.
  struct ParameterMirror {
    uint32_t moduleCount;
    uint32_t controlAreaCount;
    double length;
  };

  template <typename I>
  QbResult ReadListIds(InterfaceList<I>& list, uint32_t& size, void* data);
  QbResult WriteExtension(float& extension, uint32_t size, const void* data);
  QbResult RequestReset();
  uint8_t* OriginTransform();
  // The order key of a list entry; entries without a module sort last.
  static uint64_t OrderKeyOf(const InterfaceEntry<IModuleHandle>& entry);
  // The list index of the entry of that object, or the list size.
  template <typename I>
  static uint64_t FindEntry(InterfaceList<I>& list, I* object);
  void TakeIntoModuleVector(IModuleHandle* module);
  void DropFromModuleVector(IModuleHandle* module);

  ParameterPointerAdapter<Part> parameterPointer_{*this};
  uint32_t taskObjectId_ = 0;
  InterfaceEntry<ProcessingUnitRegistration> parent_;
  InterfaceList<IModuleHandle> modules_;
  InterfaceList<IControlArea> controlAreas_;
  ParameterMirror mirror_{};
  ObjectLoggerMembers ownLogging_;
  ObjectRegistry* registry_ = nullptr;
  ObjectLogger* messageLogger_ = nullptr;
  SdkVector<IMotorModule*> moduleVector_;
  SdkVector<StateCounter8*> stateSources_;
  uint8_t offset_[8] = {};
  float startExtension_ = 0.0f;
  float endExtension_ = 0.0f;
  uint8_t originTransform_[12] = {};
  // Once bound, the part keeps its 12-byte parameter in the unit's record.
  PartRecord* record_ = nullptr;
  uint32_t moduleSide_ = 1;
  uint8_t isClosed_ = 0;
  uint8_t resetStep_ = 0;
  uint32_t globalNumber_ = 0;
  std::atomic<uint32_t> resetPending_{0};
  std::atomic<uint32_t> partState_{0};
  QbCom::PartBlock* partBlock_ = nullptr;
};

}  // namespace QbIoKyr::Core
