// The runtime class "QbServolin!CQbServolinManager": the one drive manager of
// a loaded module (a singleton, see GetInstance).
//
// It hands every drive, control module and parameter set a share of the
// module's ServolinEventReporter; files each drive that has its mandatory
// modules, groups drives of equal context (cycle time and motor data) and
// keeps the drives of one task in one consecutive run of slots; owns the
// group filter bank whose stages the drives' filter modules step; and keeps
// the registered parameter sets by their two keys.
//
// Everything here runs in the configuration context (transitions, filings,
// parameter access); the drives' cycles reach only the filter bank, whose
// publication rules are those of drive/FilterBank.h. No lock is taken.
#pragma once

#include <cstdint>
#include <cstring>

#include "drive/FilterBank.h"
#include "drive/ServolinInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/util/InterfaceList.h"
#include "framework/util/OrderedMap.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtr.h"

namespace QbIoKyr {

inline constexpr QbGuid CLSID_CQbServolinManager = QbMakeGuid("{2D545BDC-DB00-4E80-8DCC-CA12CF474933}");

// The 16-byte group key, ordered bytewise.
struct ContextKey {
  uint8_t bytes[16];
  bool operator<(const ContextKey& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) < 0; }
  bool operator==(const ContextKey& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }
};

// MD5 of CycleTimeNs (4 bytes, little-endian) followed by the 72 motor-data
// bytes.
ContextKey ComputeContextKey(const ServolinContext& context);

// Parameters of the manager.
inline constexpr uint32_t kPidParameterSetCount = 0x05100200u;
inline constexpr uint32_t kPidParameterSetIds = 0x05100201u;
inline constexpr uint32_t kPidDriveSlotCount = 0x05100202u;
inline constexpr uint32_t kPidGroupCount = 0x05100204u;
// The parameter set keys of the registry's table: key 1 below this.
inline constexpr uint32_t kParameterSetRows = 512;

class CQbServolinManager final : public DataAreaObjectBase {
 public:
  CQbServolinManager();
  ~CQbServolinManager();
  void Destroy(uint32_t flags) override;

  // The process-wide manager with one reference added for the caller, made on
  // first use and named "QbServolinManager"; null when it cannot be made.
  // mark true sets the Managed mark, false leaves it as it is.
  static CQbServolinManager* GetInstance(bool mark);

  bool IsManaged() const { return managed_ != 0; }
  void SetManaged() { managed_ = 1; }
  void ClearManaged() { managed_ = 0; }

  // A new share of the module's event reporter, made on the first call over
  // the runtime event logger (object 0x01000070) that `server` answers.
  // Without a server or logger the reporter still exists and drops events.
  SharedPtr<ObjectLogger> GetEventReporter(IObjectServer* server);

  // --- IComponentObject ------------------------------------------------------
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // --- IServolinManager ------------------------------------------------------
  QbResult AddParameterSet(IServolinParameterSet* set);
  QbResult RegisterDrive(IServolinDrive* drive, uint32_t* groupIndex);
  QbResult RemoveParameterSet(IServolinParameterSet* set);
  QbResult UnlinkDrive(IServolinDrive* drive);
  QbResult GetParameterSet(uint32_t key1, uint32_t key2, IServolinParameterSet** out);
  QbResult SetObjectServer(IObjectServer* server);
  QbResult GetManaged(uint8_t* out);
  QbResult UpdateGroupFilters(uint32_t slot);

  // For tests and diagnosis.
  uint64_t DriveSlotCount() const { return drives_.Size(); }
  uint64_t GroupCount() const { return groups_.Size(); }
  uint8_t ModuleFilterSwitch() const { return moduleFilterSwitch_; }
  GroupFilterBank& FilterBankOf() { return bank_; }

 private:
  class ManagerInterface final : public IServolinManager {
   public:
    explicit ManagerInterface(CQbServolinManager& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult AddParameterSet(IServolinParameterSet* set) override { return owner_.AddParameterSet(set); }
    QbResult RegisterDrive(IServolinDrive* drive, uint32_t* groupIndex) override {
      return owner_.RegisterDrive(drive, groupIndex);
    }
    QbResult RemoveParameterSet(IServolinParameterSet* set) override { return owner_.RemoveParameterSet(set); }
    QbResult UnlinkDrive(IServolinDrive* drive) override { return owner_.UnlinkDrive(drive); }
    QbResult Reserved7() override { return QB_E_NOTIMPL; }
    QbResult GetParameterSet(uint32_t key1, uint32_t key2, IServolinParameterSet** out) override {
      return owner_.GetParameterSet(key1, key2, out);
    }
    QbResult SetObjectServer(IObjectServer* server) override { return owner_.SetObjectServer(server); }
    QbResult IsManaged(uint8_t* out) override { return owner_.GetManaged(out); }
    QbResult UpdateGroupFilters(uint32_t slot) override { return owner_.UpdateGroupFilters(slot); }

   private:
    CQbServolinManager& owner_;
  };

  struct TaskEntry {
    uint32_t task;
    int16_t firstSlot;
    int16_t lastSlot;
  };
  // A filed drive: its interface (one reference) and its identity (the
  // {00000001} answer, kept without a reference) by which it is found again.
  // A cleared entry (unlinked) keeps its slot.
  struct DriveEntry {
    IServolinDrive* drive;
    IBaseInterface* identity;
  };

  static uint64_t RegistryKey(uint32_t key1, uint32_t key2) { return (uint64_t{key1} << 32) | key2; }
  int64_t FindDriveSlot(IBaseInterface* identity) const;
  QbResult AttachSlot(uint64_t slot);
  QbResult AttachAll();
  QbResult ReadDriveFilters(IServolinDrive* drive, uint8_t* count, FilterSettingsBlock* settings);
  void TraceLine(uint32_t level, const char* format, ...);

  ManagerInterface managerInterface_{*this};
  uint8_t managed_ = 0;
  uint8_t moduleFilterSwitch_ = 1;

  // Parameter sets: (key 1, key 2) -> interface with one reference; and the
  // same interfaces in the order they were added.
  OrderedMap<uint64_t, IServolinParameterSet*> parameterSets_;
  SdkVector<IServolinParameterSet*> parameterSetOrder_;

  GroupFilterBank bank_;
  SdkVector<TaskEntry> tasks_;
  SdkVector<DriveEntry> drives_;
  OrderedMap<ContextKey, ServolinContext> groupMap_;
  SdkVector<ServolinContext> groups_;

  IObjectServer* handedServer_ = nullptr;  // slot 9, one reference
  SharedPtr<MessageEventMap> eventMap_;
  InterfaceEntry<IRuntimeEventLogger> eventLogger_;
  SharedPtr<ObjectLogger> reporter_;    // the module's reporter
  SharedPtr<ObjectLogger> ownHandle_;   // the manager's own share, from INIT->PREOP
};

}  // namespace QbIoKyr
