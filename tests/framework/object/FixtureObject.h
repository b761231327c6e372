// A small component class for the object base tests: two data areas (area 1
// of 8 bytes, area 2 of 32 bytes that can be unbound), one u32 parameter with
// storage, a parameter whose write answers the value written as its result,
// IAdiImage and IParameterPointer, and transition handlers that record their
// calls and answer configured results.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectMemory.h"

namespace objtest {

using namespace QbIoKyr;

inline constexpr QbGuid kFixtureClass = QbMakeGuid("{5B0E1C2D-3A4F-4E6B-8C7D-9E0F1A2B3C4D}");
inline constexpr uint32_t kPidValue = 0x00000100u;   // u32, with storage
inline constexpr uint32_t kPidResult = 0x00000200u;  // write: the u32 written is the result
inline constexpr uint32_t kArea1Size = 8;
inline constexpr uint32_t kArea2Size = 32;

enum class Handler { IP, PS, SO, OS, SP, PI, LeaveLocked, Count };

class FixtureObject final : public DataAreaObjectBase {
 public:
  FixtureObject();
  ~FixtureObject();

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }

  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override;

  QbResult OnLeaveOpLocked(uint32_t target, IObjectServer* server, const void* initList) override;
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // --- for the tests -----------------------------------------------------------
  // Result a handler answers (IP: after the base steps succeeded, as a class's
  // own binding would).
  void SetResult(Handler h, QbResult r) { results_[int(h)] = r; }
  // Handlers called since the last ClearCalls, as "IP PS".
  std::string Calls() const;
  void ClearCalls();
  int CallCount(Handler h) const { return counts_[int(h)].load(); }
  // The object's state while the handler last ran.
  uint32_t StateSeenBy(Handler h) const { return statesSeen_[int(h)].load(); }

  using ComponentObjectCore::DeferredState;
  using ComponentObjectCore::OpLockCount;
  using ComponentObjectCore::State;
  uint32_t RefCount() const { return refCount_.load(); }

  uint8_t* area1 = nullptr;
  uint8_t* area2 = nullptr;
  bool area2Bound = true;
  uint32_t value = 0;
  const void* listSeenByPS = nullptr;
  uint32_t targetSeenByHook = 0;
  std::function<void()> duringSO;
  std::function<void()> duringOS;
  std::function<void()> duringLeaveLocked;

  AdiImageAdapter<FixtureObject> adiImage{*this};
  ParameterPointerAdapter<FixtureObject> parameterPointer{*this};

 private:
  QbResult Record(Handler h);

  QbResult results_[int(Handler::Count)] = {};
  std::atomic<int> counts_[int(Handler::Count)] = {};
  std::atomic<uint32_t> statesSeen_[int(Handler::Count)] = {};
  mutable std::mutex callsMutex_;
  std::string calls_;
};

// Releases the test's reference when it goes.
struct FixtureRelease {
  void operator()(FixtureObject* object) const { object->Release(); }
};
using FixturePtr = std::unique_ptr<FixtureObject, FixtureRelease>;

// A fixture with one reference held by the test, named "Fixture".
FixturePtr MakeFixture(uint32_t objectId = 0x0A000001u);

}  // namespace objtest
