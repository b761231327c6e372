// What the drive manager files and attaches, for its tests: a drive that
// answers IServolinDrive and IComponentObject from fields and records the
// slots it is told, and filter modules' stages that record their attaches.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/ServolinInterfaces.h"

namespace drivetest {

using namespace QbIoKyr;

// The order in which stages were attached, across drives: "<stage name>".
using AttachJournal = std::vector<std::string>;

// A stage with its own settings block and handle, which a successful AttachBuffers swaps for those
// it is given. Tests read the current pointers through `settings` and `handle`, while `own` keeps
// the values the stage started with for comparison.
class FakeFilterStage final : public IServolinFilterStage {
 public:
  explicit FakeFilterStage(std::string stageName, AttachJournal* log = nullptr)
      : name(std::move(stageName)), journal(log) {}

  // Starts at 1 for the test that made the stage. Release just counts down and deletes nothing, so
  // a stage can live on the test's stack.
  std::atomic<int> refs{1};
  std::string name;
  AttachJournal* journal;
  FilterSettingsBlock own{};
  FilterStageHandle ownHandle{0, nullptr};
  // Both pointers refer to the stage's own members until an attach succeeds, so a stage moved or
  // copied by value would point into the old object; the atomic count rules both out.
  FilterSettingsBlock* settings = &own;
  FilterStageHandle* handle = &ownHandle;
  QbResult attachResult = QB_OK;
  int attaches = 0;

  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override { return uint32_t(--refs); }
  // Clears the output before checking the id, so a refused query leaves null behind. A granted one
  // adds a reference that the caller has to release.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid != IID_IBaseInterface && iid != IID_IServolinFilterStage) return QB_DEV_NOIFACE;
    *out = static_cast<IServolinFilterStage*>(this);
    AddRef();
    return QB_OK;
  }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult GetSettingsBlock(FilterSettingsBlock** out) override {
    *out = settings;
    return QB_OK;
  }
  QbResult GetStageHandle(FilterStageHandle** out) override {
    *out = handle;
    return QB_OK;
  }
  // The journal entry and the count come before any check, so an attach that is told to fail still
  // shows up in both. The two pointers change together and just on success; after a failure the
  // stage keeps the buffers it had.
  QbResult AttachBuffers(FilterSettingsBlock* s, FilterStageHandle* h) override {
    if (journal) journal->push_back(name);
    ++attaches;
    if (QbFailed(attachResult)) return attachResult;
    if (!s || !h) return QB_E_POINTER;
    settings = s;
    handle = h;
    return QB_OK;
  }
  // Compares addresses, not contents: the answer is 1 until an attach replaces the settings
  // pointer, even if the new block holds equal values.
  QbResult OwnsBuffers(uint8_t* out) override {
    *out = settings == &own ? 1 : 0;
    return QB_OK;
  }
};

// A drive whose answers come from public fields, so a test can set its task, context, filters or a
// failure before registering it. Its reference count starts at 1 and never deletes the drive,
// which makes `refs` a direct measure of who still holds it.
class FakeDrive final : public IServolinDrive {
 public:
  // Derives the three cycle fields from one number so that they agree: 250000 ns gives a CycleTime
  // of 0.00025 s and a CycleFrequency of 4000 Hz. Pole count and cycle time are the arguments with
  // which tests make contexts differ.
  explicit FakeDrive(uint32_t taskId, uint32_t poles = 4, uint32_t cycleNs = 250000) : task(taskId) {
    context.CycleTimeNs = cycleNs;
    context.CycleTime = cycleNs / 1e9;
    context.CycleFrequency = 1e9 / cycleNs;
    context.Motor.MotorType = 1;
    context.Motor.PoleCount = poles;
  }

  std::atomic<int> refs{1};
  uint32_t objectId = 0;
  uint32_t task;
  bool taskReadable = true;
  ServolinContext context;
  QbResult contextResult = QB_OK;
  std::vector<FakeFilterStage*> filters;
  // The start value lies outside the slots used in the tests, so a drive that was not told a slot
  // can be told from one in slot 0. `toldSlots` keeps the whole history, which also shows moves
  // and needless repeats.
  uint32_t slot = 0xFFFFFFFFu;
  std::vector<uint32_t> toldSlots;

  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override { return uint32_t(--refs); }
  // IComponentObject is answered by a member object, so its address differs from the drive's. Both
  // share the count in `refs`, and the component forwards its queries here, so IBaseInterface
  // yields the same pointer from either side and can serve as the drive's identity.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IServolinDrive)
      *out = static_cast<IServolinDrive*>(this);
    else if (iid == IID_IComponentObject)
      *out = static_cast<IComponentObject*>(&component_);
    else
      return QB_DEV_NOIFACE;
    AddRef();
    return QB_OK;
  }
  // The caller's GroupIndex is saved before the copy and put back after it, so the whole struct
  // can be assigned without overwriting that one field. It is read from `out`, which must
  // therefore be an initialised context. A failing result leaves `out` untouched.
  QbResult GetContext(ServolinContext* out) override {
    if (QbFailed(contextResult)) return contextResult;
    const uint32_t groupIndex = out->GroupIndex;
    *out = context;
    out->GroupIndex = groupIndex;
    return QB_OK;
  }
  // Two limits apply: the index must lie within `filters` and must not exceed 1, so a third filter
  // is refused even if the test supplied it. The stage handed out carries a reference for the
  // caller.
  QbResult GetFilterStage(uint32_t index, IServolinFilterStage** out) override {
    if (index >= filters.size() || index > 1) return QbCode(0x98110706);
    filters[index]->AddRef();
    *out = filters[index];
    return QB_OK;
  }
  QbResult GetFilterBankSlot(uint32_t* out) override {
    *out = slot;
    return QB_OK;
  }
  QbResult SetFilterBankSlot(uint32_t s) override {
    slot = s;
    toldSlots.push_back(s);
    return QB_OK;
  }
  QbResult GetFilterCount(uint8_t* out) override {
    *out = static_cast<uint8_t>(filters.size());
    return QB_OK;
  }

 private:
  // The drive's object interface: its id and its task (0x3002060).
  class Component final : public IComponentObject {
   public:
    explicit Component(FakeDrive& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
    QbResult GetObjectId(uint32_t* out) override {
      *out = owner_.objectId;
      return QB_OK;
    }
    QbResult GetObjectName(char*, uint32_t) override { return QB_E_NOTIMPL; }
    QbResult SetObjectId(uint32_t) override { return QB_E_NOTIMPL; }
    QbResult SetObjectName(const char*) override { return QB_E_NOTIMPL; }
    QbResult SetObjState(uint32_t, IObjectServer*, const void*) override { return QB_E_NOTIMPL; }
    QbResult GetObjState(uint32_t*) override { return QB_E_NOTIMPL; }
    // Answers one parameter, the task id. The id and selector are checked before the size, so a
    // wrong pid with a short buffer reports an unknown parameter. `size` goes both ways: the
    // caller passes its capacity, at least 4, and gets 4 back.
    QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override {
      if (pid != 0x03002060u || selector != 0 || !owner_.taskReadable) return QB_DEV_UNKNOWNPARA;
      if (size < 4) return QB_DEV_SIZE;
      *static_cast<uint32_t*>(data) = owner_.task;
      size = 4;
      return QB_OK;
    }
    QbResult SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QB_DEV_UNKNOWNPARA; }
    QbResult GetParentId(uint32_t*) override { return QB_E_NOTIMPL; }
    QbResult SetParentId(uint32_t) override { return QB_E_NOTIMPL; }
    void Destroy(uint32_t) override {}

   private:
    FakeDrive& owner_;
  };
  Component component_{*this};
};

// Settings blocks for the fakes' own buffers.
inline FilterSettingsBlock LowPassSettings(double hz) { return FilterSettingsBlock{1, 0, hz, 0.0, 0.0, 0.0}; }

}  // namespace drivetest
