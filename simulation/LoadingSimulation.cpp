/*
 * Holds the thirteen numbers of one mover load and serves them as object parameters. The numbers
 * live in values_ until CopyInto hands them to a LoadRecord; from then on ReadValue and WriteValue
 * go to that record, and values_ stays stale until Unbind copies the numbers back. On the way from
 * INIT to PREOP the object registers with its parent through loading_, and on the way back it
 * withdraws. Values and parameters carry the mass in grams, the record in kilograms, so each
 * crossing between them converts.
 */
#include "simulation/LoadingSimulation.h"

#include <cmath>
#include <cstring>

#include "core/SimulatedModuleIo.h"
#include "framework/object/ObjectMemory.h"

namespace QbIoKyr::Core::Simulation {

namespace {

constexpr ExpectedParent kExpectedParent{IID_ISimulationChildRegistry, "parent - KyrMoverLoadingSimulation is expected",
                                         "KyrSimulation"};

// The first value and the count of each value group.
struct ValueGroup {
  uint32_t first;
  uint32_t count;
};

// Maps a parameter id to its slice of the flat value array and leaves group untouched for other
// ids. For example, kPidOffset gives {1, 3}: values 1 to 3, 24 bytes on the wire.
bool GroupOf(uint32_t pid, ValueGroup& group) {
  switch (pid) {
    case LoadingSimulation::kPidMass: group = {0, 1}; return true;
    case LoadingSimulation::kPidOffset: group = {1, 3}; return true;
    case LoadingSimulation::kPidValues: group = {4, 9}; return true;
    default: return false;
  }
}

constexpr double kGramsPerKilogram = 1000.0;

}  // namespace

LoadingSimulation::LoadingSimulation() : DataAreaObjectBase(CLSID_LoadingSimulation) {}

LoadingSimulation::~LoadingSimulation() {
  // Does nothing if no record is bound.
  Unbind();
  // The logger was set up with the event map, so it is let go before the map.
  logging_.logger.Release();
  logging_.eventLogger.Reset();
  eventMap_.Release();
  parent_.Reset();
}

void LoadingSimulation::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }

QbResult LoadingSimulation::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
  // loading_ forwards its own queries to this method, so a caller gets the same answer for an id
  // from either side.
  if (iid == IID_ILoadingSimulation) return AnswerInterface(&loading_, out);
  if (iid == IID_IAdiImage) return AnswerInterface(&adiImage_, out);
  if (iid == IID_IParameterPointer) return AnswerInterface(&parameterPointer_, out);
  return QB_DEV_NOIFACE;
}

// --- values --------------------------------------------------------------------

double LoadingSimulation::ReadValue(uint32_t i) const {
  // Unbound, index i is used as it stands; bound, it splits over the record's fields: i = 2 reads
  // offset[1], i = 5 reads values[1].
  if (!record_) return values_[i];
  if (i == 0) return LoadRelaxed(record_->mass) * kGramsPerKilogram;
  if (i < 4) return LoadRelaxed(record_->offset[i - 1]);
  return LoadRelaxed(record_->values[i - 4]);
}

void LoadingSimulation::WriteValue(uint32_t i, double value) {
  if (!record_) {
    values_[i] = value;
    return;
  }
  // The engine's step reads the record meanwhile: one whole double each,
  // relaxed. Nothing orders the values of a load against each other, and
  // nothing needs to: the step takes each as it finds it.
  if (i == 0)
    StoreRelaxed(record_->mass, value / kGramsPerKilogram);
  else if (i < 4)
    StoreRelaxed(record_->offset[i - 1], value);
  else
    StoreRelaxed(record_->values[i - 4], value);
}

void LoadingSimulation::CopyInto(LoadRecord& record) {
  // Must come first: if an earlier record is still bound, its run-time changes are fetched into
  // values_ before they are copied on.
  Unbind();
  // 250 g in values_[0] becomes 0.25 kg in the record.
  record.mass = values_[0] * 0.001;
  for (uint32_t i = 0; i < 3; ++i) record.offset[i] = values_[1 + i];
  for (uint32_t i = 0; i < 9; ++i) record.values[i] = values_[4 + i];
  record_ = &record;
}

void LoadingSimulation::Unbind() {
  // record_ must stay set until the copy is done, because ReadValue picks its source by it; the
  // mass comes back in grams.
  if (!record_) return;
  // A later set-up copies the values as they were while bound.
  for (uint32_t i = 0; i < kValueCount; ++i) values_[i] = ReadValue(i);
  record_ = nullptr;
}

// --- parameters ------------------------------------------------------------------

QbResult LoadingSimulation::GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidContextValue || pid == kPidTaskObjectId) {
    const uint32_t needed = pid == kPidContextValue ? 2 : 4;
    // size is both input and output: the caller's room is saved before the needed size overwrites
    // it, so a failed call still reports the size. A larger buffer is accepted here.
    const uint32_t room = size;
    size = needed;
    if (room < needed || !data) return QB_DEV_SIZE;
    if (pid == kPidContextValue)
      std::memcpy(data, &contextValue_, 2);
    else
      std::memcpy(data, &taskObjectId_, 4);
    return QB_OK;
  }
  ValueGroup group{};
  if (GroupOf(pid, group)) {
    const uint32_t needed = group.count * uint32_t(sizeof(double));
    // Unlike the two ids above, a group wants the exact size: kPidValues takes 72 bytes, and 80 is
    // refused with size set to 72.
    if (size != needed) {
      size = needed;
      return QB_DEV_SIZE;
    }
    if (!data) return QB_E_POINTER;
    for (uint32_t i = 0; i < group.count; ++i) {
      const double value = ReadValue(group.first + i);
      // Copied bytewise, so the caller's buffer need not be aligned for doubles.
      std::memcpy(static_cast<uint8_t*>(data) + i * sizeof(double), &value, sizeof value);
    }
    return QB_OK;
  }
  return DataAreaObjectBase::GetObjPara(pid, size, data, selector);
}

QbResult LoadingSimulation::SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) {
  if (selector != 0) return QB_DEV_SELECTOR;
  if (pid == kPidContextValue || pid == kPidTaskObjectId) {
    const uint32_t needed = pid == kPidContextValue ? 2 : 4;
    if (size != needed) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    // These two can change only in INIT; the value groups below have no such check and can be
    // written in any state.
    if (State() != QB_STATE_INIT) return QB_DEV_INVALIDSTATE;
    if (pid == kPidContextValue)
      std::memcpy(&contextValue_, data, 2);
    else
      std::memcpy(&taskObjectId_, data, 4);
    return QB_OK;
  }
  ValueGroup group{};
  if (GroupOf(pid, group)) {
    if (size != group.count * sizeof(double)) return QB_DEV_SIZE;
    if (!data) return QB_E_POINTER;
    // The values feed the movers' energies: a value that is not finite
    // would make every current of the mover NaN. Nothing is taken then.
    for (uint32_t i = 0; i < group.count; ++i) {
      double value = 0.0;
      std::memcpy(&value, static_cast<const uint8_t*>(data) + i * sizeof(double), sizeof value);
      if (!std::isfinite(value)) return QB_DEV_INVALIDVALUE;
    }
    // A second pass, so that an offset whose third number is NaN leaves the first two unchanged as
    // well.
    for (uint32_t i = 0; i < group.count; ++i) {
      double value = 0.0;
      std::memcpy(&value, static_cast<const uint8_t*>(data) + i * sizeof(double), sizeof value);
      WriteValue(group.first + i, value);
    }
    return QB_OK;
  }
  return DataAreaObjectBase::SetObjPara(pid, size, data, selector);
}

// --- transitions -------------------------------------------------------------------

QbResult LoadingSimulation::SetObjStateIP(IObjectServer* server, const void* initList) {
  // 1.
  QbResult r = DataAreaObjectBase::SetObjStateIP(server, initList);
  // Nothing of this class has been set up yet, so there is nothing to undo.
  if (QbFailed(r)) return r;
  // 2.
  eventMap_ = BuildMessageEventMap();
  // Needs the map built just before, which it dereferences.
  SetUpObjectLogger(logging_, server, static_cast<IComponentObject*>(this), *eventMap_);
  // 3. - 5. The parent's child registry (9029), the versions (9074), the
  // registration (9029).
  r = BindParent(parent_, kExpectedParent, ObjectServer(), parentId_, static_cast<IComponentObject*>(this),
                 logging_.logger.Get(), [this](ISimulationChildRegistry* parent) {
                   // The parent calls back into loading_ for the object behind it and files that
                   // as a load, so this object must be able to answer by now.
                   return parent->RegisterChild(&loading_);
                 });
  return r;
}

QbResult LoadingSimulation::SetObjStatePI() {
  // Done while parent_ still holds the interface; the parent then drops its entry and has the
  // engine forget this load. The test skips an object that has no parent bound.
  if (ISimulationChildRegistry* parent = parent_.Interface()) parent->UnregisterChild(&loading_);
  parent_.Reset();
  return DataAreaObjectBase::SetObjStatePI();
}

}  // namespace QbIoKyr::Core::Simulation
