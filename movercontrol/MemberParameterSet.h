// What the six member parameter sets of the controller core share: a table of
// parameters with fixed ranges, the parameter operations over it, the link
// to the controller manager and its shared event logger, the registration at
// the parent container, and the record index list (the indices in every
// controller group at which the set's records live).
//
// A write is checked against its range; a refused value is not stored, is
// reported (5031, 5032, 5033 or 5054, kind warning, object name and parameter
// name first) and answered 0x706, which does not stop an init-parameter
// list. An accepted write in OP recomputes the set's records in every group
// at once (ApplyInOp). Non-finite values are out of every range.
//
// Everything here runs in the configuration context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/util/SdkVector.h"
#include "framework/util/SharedPtrVector.h"
#include "framework/util/SharedPtr.h"
#include "movercontrol/ControllerGroup.h"
#include "movercontrol/ControllerInterfaces.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

class ControllerManager;

// The bare answer to a refused value: non-negative, so an init-parameter
// list goes on.
inline constexpr QbResult kRefusedValue = 0x706;

enum class ParameterType : uint8_t { F64, U32, U8 };
enum class RangeRule : uint8_t {
  Any,          // every value of the type
  Closed,       // Lower <= v <= Upper
  NotNegative,  // v >= 0 (and finite)
};

struct ParameterSpec {
  uint32_t id;
  const char* name;  // as the events name it
  ParameterType type;
  uint32_t offset;  // of the value in the set's parameter record
  RangeRule rule;
  double lower;  // tested bounds
  double upper;
  uint32_t event;       // 5031, 5032, 5033 or 5054; 0 for Any
  double eventLower;    // bounds the event reports
  double eventUpper;
};

constexpr uint32_t SizeOf(ParameterType type) {
  return type == ParameterType::F64 ? 8 : type == ParameterType::U32 ? 4 : 1;
}

// True when `value` (of spec.type, read from `data`) lies in spec's range.
bool InRange(const ParameterSpec& spec, const void* data);

class MemberParameterSet : public DataAreaObjectBase {
 public:
  // --- parameters (selector 0 only) -----------------------------------------------
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  // The version text (48 bytes) and numbers (16 bytes); data-area ids to the
  // data-area operation.
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePI() override;

  // --- record index list (appended by the controller manager) ------------------------
  // False when there is no room.
  bool AppendRecordIndex(uint16_t index);
  void ClearRecordIndices() { recordIndices_.Clear(); }
  const SdkVector<uint16_t>& RecordIndices() const { return recordIndices_; }

  ControllerManager* Manager() const { return manager_; }
  ObjectLogger* Logger() const { return logger_.Get(); }

 protected:
  MemberParameterSet(const QbGuid& classId, const QbGuid& kindId, const ParameterSpec* specs, size_t specCount,
                     void* values, bool dataAreaIdsToArea);
  ~MemberParameterSet();

  // The kind interface id and interface; QueryInterface answers them.
  QbResult AnswerQuery(const QbGuid& iid, void** out, IBaseInterface* kind);

  // Recomputes the set's records at every index of the list in every group
  // whose cycle time is known.
  virtual void ApplyInOp() = 0;
  virtual QbResult RegisterAtContainer(IParameterSet* container) = 0;
  virtual void UnregisterAtContainer(IParameterSet* container) = 0;
  // A write the set handles itself after the size and range tests: answers
  // true with *result set, or false for the common rule.
  virtual bool WriteParticular(const ParameterSpec& spec, const void* data, QbResult* result);

  // For every group with a cycle time and every index of the list: the
  // record at that index, changed by change(record, cycle time ns) and put
  // back whole.
  template <typename Record, typename Change>
  void ForEachRecord(Change&& change) {
    for (const SharedPtr<ControllerGroup>& group : GroupsOfManager()) {
      if (!group) continue;
      const uint64_t ns = group->CycleTimeNs();
      if (ns == 0) continue;
      for (uint16_t index : recordIndices_) {
        Record record;
        if (!group->LoadRecord(index, record)) continue;
        change(record, ns);
        group->StoreRecord(index, record);
      }
    }
  }

  // Asks every group to set up the given stages (StageSetup bits) of the
  // movers on this set's record indices in its next cycle.
  void RequestStageSetups(uint8_t what) {
    for (const SharedPtr<ControllerGroup>& group : GroupsOfManager())
      if (group)
        for (uint16_t index : recordIndices_) group->RequestStageSetupOfIndex(index, what);
  }

  // Stores the value of `spec` (as the write does, no test).
  void StoreValue(const ParameterSpec& spec, const void* data);
  void* ValueOf(const ParameterSpec& spec) { return static_cast<uint8_t*>(values_) + spec.offset; }

  // Event `id` of kind error with the object name and `objectId` in hex.
  void ReportObjectError(uint32_t id, uint32_t objectId);

 private:
  const SharedPtrVector<ControllerGroup>& GroupsOfManager() const;
  const ParameterSpec* Find(uint32_t pid) const;
  void ReportRefused(const ParameterSpec& spec);
  void DropManager();

  QbGuid kindId_;
  const ParameterSpec* specs_;
  size_t specCount_;
  void* values_;
  bool dataAreaIdsToArea_;
  ControllerManager* manager_ = nullptr;
  SharedPtr<ObjectLogger> logger_;
  SdkVector<uint16_t> recordIndices_;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
