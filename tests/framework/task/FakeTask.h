// An ITaskObject whose answers a test sets, including failing reads.
#pragma once

#include "qb/QbTasks.h"

namespace qbtest {

// Each answered getter has a value field and a result field that a test sets independently, so one
// read can fail while the others succeed. Getters without such fields return QB_E_NOTIMPL and
// leave the output untouched.
class FakeTask final : public ITaskObject {
 public:
  uint64_t valueA = 0, valueB = 0;
  // The default cycle time of 250000 ns is 250 µs, so a test that does not care about it gets a
  // valid one.
  uint32_t cycleTimeNs = 250000, valueC = 0, cpuId = 0, barrierValue = 0;
  QbResult valueAResult = QB_OK, valueBResult = QB_OK, cycleTimeResult = QB_OK,
           valueCResult = QB_OK, cpuIdResult = QB_OK, barrierValueResult = QB_OK;
  // Only a count: Release never deletes, so a fake can live on the stack.
  int refs = 0;

  uint32_t AddRef() override { return uint32_t(++refs); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (iid == IID_ITaskObject || iid == IID_IBaseInterface) {
      // The caller receives its own reference and has to release it; a refused query adds none and
      // sets the pointer to null.
      AddRef();
      *out = static_cast<ITaskObject*>(this);
      return QB_OK;
    }
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return uint32_t(--refs); }
  // The getters go through Answer, which writes the output on success and on failure alike, so the
  // pointer must not be null.
  QbResult GetValueA(uint64_t* v) override { return Answer(v, valueA, valueAResult); }
  QbResult GetCycleTime(uint32_t* v) override { return Answer(v, cycleTimeNs, cycleTimeResult); }
  QbResult GetValueC(uint32_t* v) override { return Answer(v, valueC, valueCResult); }
  QbResult GetValueB(uint64_t* v) override { return Answer(v, valueB, valueBResult); }
  QbResult GetPriority(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult GetCycleCount(uint64_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult Reserved10() override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }
  QbResult GetBarrierValue(uint32_t* v) override { return Answer(v, barrierValue, barrierValueResult); }
  QbResult GetTimeStamp32(uint32_t*) override { return QB_E_NOTIMPL; }
  QbResult Reserved14() override { return QB_E_NOTIMPL; }
  QbResult GetCpuId(uint32_t* v) override { return Answer(v, cpuId, cpuIdResult); }

 private:
  // A failing read writes garbage, as a careless runtime might.
  template <typename T>
  static QbResult Answer(T* out, T value, QbResult result) {
    *out = QbSucceeded(result) ? value : T(0xDEAD);
    // The output already holds 0xDEAD on failure, so a caller that stores it before checking the
    // result is found out.
    return result;
  }
};

}  // namespace qbtest
