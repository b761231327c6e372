/*
 * Implements a component whose behaviour the tests can steer and observe. Parameter, area and
 * interface requests are answered from its own members when they match and otherwise passed to
 * DataAreaObjectBase. The transition handlers meet in Record, which notes the call and the state
 * at that moment and answers the result configured for that handler. Callbacks set by a test run
 * inside some handlers, before the call is recorded.
 */
#include "FixtureObject.h"

#include <cstring>

#include "qb/QbOsSys.h"

namespace objtest {

namespace {
// Indexed by the Handler value, so the order must follow the enum.
const char* const kHandlerNames[] = {"IP", "PS", "SO", "OS", "SP", "PI", "LeaveLocked"};
}

FixtureObject::FixtureObject() : DataAreaObjectBase(kFixtureClass) {
  // Exactly sized blocks, so that an access past an area's end is caught.
  area1 = static_cast<uint8_t*>(QbMemAllocate(kArea1Size, nullptr, 0));
  area2 = static_cast<uint8_t*>(QbMemAllocate(kArea2Size, nullptr, 0));
  std::memset(area1, 0, kArea1Size);
  std::memset(area2, 0, kArea2Size);
}

FixtureObject::~FixtureObject() {
  QbMemFree(area1);
  QbMemFree(area2);
}

QbResult FixtureObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer, out);
  return DataAreaObjectBase::QueryInterface(iid, out);
}

QbResult FixtureObject::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  // Only selector 0 reaches the fixture's own parameters; the same pid with another selector goes
  // to the base class.
  if (selector == 0 && pid == kPidValue) return ReadParameterValue(value, size, data);
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult FixtureObject::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector == 0 && pid == kPidValue) return WriteParameterValue(value, size, data);
  if (selector == 0 && pid == kPidResult) {
    // A refused write answers its own error. Otherwise the number written becomes the result, so
    // writing 0x80004003 makes the call fail with that code, while 2 counts as success.
    uint32_t result = 0;
    QbResult r = WriteParameterValue(result, size, data);
    return QbFailed(r) ? r : static_cast<QbResult>(result);
  }
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

QbResult FixtureObject::GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) {
  if (pid == kPidValue) return ParameterStoragePointer(&value, sizeof value, size, out);
  return DataAreaObjectBase::GetObjParaPtr(pid, size, out);
}

QbResult FixtureObject::GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                                           uint32_t flags) {
  if (area == 1) return DataAreaPointer(area1, kArea1Size, offset, size, out, flags);
  // While unbound, area 2 is passed on as a null base with its normal size, and the block itself
  // stays allocated until the destructor.
  if (area == 2) return DataAreaPointer(area2Bound ? area2 : nullptr, kArea2Size, offset, size, out, flags);
  return DataAreaObjectBase::GetDataAreaPointer(area, offset, size, out, flags);
}

QbResult FixtureObject::OnLeaveOpLocked(uint32_t target, IObjectServer*, const void*) {
  // Stored before the callback runs, so the callback can already read the target.
  targetSeenByHook = target;
  if (duringLeaveLocked) duringLeaveLocked();
  return Record(Handler::LeaveLocked);
}

QbResult FixtureObject::SetObjStateIP(IObjectServer* server, const void* initList) {
  // The base steps come first, and the call is recorded even if they fail. The configured result
  // counts only after they succeeded, so it cannot hide a base error.
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  Record(Handler::IP);
  if (QbFailed(r)) return r;
  return results_[int(Handler::IP)];
}

QbResult FixtureObject::SetObjStatePS(const void* initList) {
  // Only the address is kept, for comparison; the list belongs to the caller.
  listSeenByPS = initList;
  return Record(Handler::PS);
}

QbResult FixtureObject::SetObjStateSO() {
  if (duringSO) duringSO();
  return Record(Handler::SO);
}

QbResult FixtureObject::SetObjStateOS() {
  if (duringOS) duringOS();
  return Record(Handler::OS);
}
QbResult FixtureObject::SetObjStateSP() { return Record(Handler::SP); }

QbResult FixtureObject::SetObjStatePI() {
  // The reverse order of SetObjStateIP: a configured failure returns before the base class has
  // undone anything.
  QbResult r = Record(Handler::PI);
  if (QbFailed(r)) return r;
  return DataAreaObjectBase::SetObjStatePI();
}

// Counters and states are atomics that can be read without the lock; the mutex guards only the
// text. ClearCalls empties that text but leaves the counters, so CallCount covers the object's
// whole life.
QbResult FixtureObject::Record(Handler h) {
  counts_[int(h)].fetch_add(1);
  statesSeen_[int(h)].store(State());
  std::lock_guard<std::mutex> lock(callsMutex_);
  if (!calls_.empty()) calls_ += ' ';
  calls_ += kHandlerNames[int(h)];
  return results_[int(h)];
}

std::string FixtureObject::Calls() const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return calls_;
}

void FixtureObject::ClearCalls() {
  std::lock_guard<std::mutex> lock(callsMutex_);
  calls_.clear();
}

FixturePtr MakeFixture(uint32_t objectId) {
  FixtureObject* object = NewComponentObject<FixtureObject>();
  // This is the reference that FixtureRelease gives back when the FixturePtr goes.
  object->AddRef();
  object->SetObjectId(objectId);
  object->SetObjectName("Fixture");
  return FixturePtr(object);
}

}  // namespace objtest
