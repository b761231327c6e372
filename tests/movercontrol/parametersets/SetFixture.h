// What the tests of the member parameter sets share: a stand-in runtime whose
// object creator makes the six set classes, helpers to read and write their
// parameters, and the events the runtime event logger recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/fakes/ClassTableFactory.h"
#include "framework/module/ClassTable.h"
#include "framework/object/InitListBuilder.h"
#include "movercontrol/ControllerEvents.h"
#include "movercontrol/ControllerManager.h"
#include "movercontrol/EncoderParameterSet.h"
#include "movercontrol/FeedForwardParameterSet.h"
#include "movercontrol/FilterParameterSet.h"
#include "movercontrol/GeneralParameterSet.h"
#include "movercontrol/ParameterSet.h"
#include "movercontrol/PositionControllerParameterSet.h"
#include "movercontrol/VelocityControllerParameterSet.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace settest {

using namespace QbIoKyr;
using namespace QbIoKyr::MoverControllerCore;
using namespace QbIoKyr::MoverControllerCore::QbCom;
using objtest::InitListBuilder;

// Rows pair a class id with its registered name and the function that creates the object. SetTest
// registers and unregisters by walking this table, so a new set class needs just a row here,
// provided its header is included.
inline constexpr ClassTableRow kSetClasses[] = {
    {CLSID_GeneralParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::GeneralParameterSet",
     &CreateComponent<GeneralParameterSet>},
    {CLSID_EncoderParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::EncoderParameterSet",
     &CreateComponent<EncoderParameterSet>},
    {CLSID_PositionControllerParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::PositionControllerParameterSet",
     &CreateComponent<PositionControllerParameterSet>},
    {CLSID_VelocityControllerParameterSet,
     "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::VelocityControllerParameterSet",
     &CreateComponent<VelocityControllerParameterSet>},
    {CLSID_FilterParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FilterParameterSet",
     &CreateComponent<FilterParameterSet>},
    {CLSID_FeedForwardParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FeedForwardParameterSet",
     &CreateComponent<FeedForwardParameterSet>},
};
// Kept apart from the member sets because each factory type is bound to one table at compile time;
// the fixture registers this id with its own factory.
inline constexpr ClassTableRow kContainerClass[] = {
    {CLSID_ParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet",
     &CreateComponent<ParameterSet>},
};
using ContainerClassFactory = coretest::ClassTableFactory<kContainerClass, std::size(kContainerClass)>;
using SetClassFactory = coretest::ClassTableFactory<kSetClasses, std::size(kSetClasses)>;

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// AddRef answers the count including the new reference, so one is subtracted to get the count
// before the call. The object must be alive and unshared with other threads for the number to mean
// anything.
inline uint32_t RefsOf(IBaseInterface* object) {
  const uint32_t count = object->AddRef() - 1;
  object->Release();
  return count;
}

template <typename T>
QbResult ReadPara(IComponentObject* object, uint32_t pid, T& value, uint32_t size = sizeof(T)) {
  void* data = &value;
  return object->GetObjPara(pid, size, data, 0);
}

// The size sent is that of T, and the object checks it. Callers name uint32_t explicitly for
// integer literals so that the width follows the parameter and not the literal.
template <typename T>
QbResult WritePara(IComponentObject* object, uint32_t pid, const T& value) {
  return object->SetObjPara(pid, sizeof(T), &value, 0);
}

// The object behind a set's primary interface.
template <typename Set>
Set* SetOf(IComponentObject* object) {
  // The cast goes down through ObjectBase, the class that supplies the primary interface. Nothing
  // is checked at run time, so Set must be the object's real class or one of its bases.
  return static_cast<Set*>(static_cast<ObjectBase*>(object));
}

class SetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the classes are registered and the creator is fetched, so blocks from those
    // steps count as leaks if TearDown does not return them.
    blocksAtStart = LiveBlocks();
    for (const ClassTableRow& row : kSetClasses) ASSERT_EQ(runtime.server.RegisterClass(row.classId, &factory), QB_OK);
    ASSERT_EQ(runtime.server.RegisterClass(CLSID_ParameterSet, &containerFactory), QB_OK);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  void TearDown() override {
    // SetUp may have stopped at a failed assertion before the creator was fetched, so it can still
    // be null here.
    if (creator) creator->Release();
    for (const ClassTableRow& row : kSetClasses) runtime.server.UnregisterClass(row.classId);
    runtime.server.UnregisterClass(CLSID_ParameterSet);
  }

  // Made through the object creator; null (and the answer in *result) when
  // the creation or the transition to `state` fails.
  IComponentObject* Create(const QbGuid& clsid, uint32_t objectId, uint32_t parentId, const char* name,
                           uint32_t state = QB_STATE_INIT, const void* initList = nullptr,
                           QbResult* result = nullptr) {
    IComponentObject* object = nullptr;
    // Creation goes no further than SAFEOP; when OP is asked for, the last step is a separate
    // transition. Should that step fail, Finish takes the object back to INIT and releases it, so
    // the caller has nothing to clean up after a null result.
    const uint32_t first = state == QB_STATE_OP ? QB_STATE_SAFEOP : state;
    QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), objectId, parentId,
                                 name, first, initList);
    if (QbSucceeded(r) && state != first) {
      r = MoveTo(object, state);
      if (QbFailed(r)) Finish(object);
    }
    if (result) *result = r;
    return QbSucceeded(r) ? object : nullptr;
  }
  // OP is entered from SAFEOP: a move to OP from below goes there first.
  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    uint32_t now = 0;
    object->GetObjState(&now);
    // Both directions across SAFEOP take two steps: PREOP to OP runs PREOP, SAFEOP, OP, and OP to
    // INIT runs OP, SAFEOP, INIT. If the first step fails, its result is returned and the second
    // is not tried.
    if ((state == QB_STATE_OP && now < QB_STATE_SAFEOP) || (now == QB_STATE_OP && state < QB_STATE_SAFEOP)) {
      const QbResult r = object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr);
      if (QbFailed(r)) return r;
    }
    return object->SetObjState(state, &runtime.server, nullptr);
  }
  // Back to INIT and the last reference dropped.
  void Finish(IComponentObject*& object) {
    // Null is accepted, so a failed Create needs no guard. The pointer is taken by reference and
    // cleared, which keeps the caller from using the released object.
    if (!object) return;
    EXPECT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
    object->Release();
    object = nullptr;
  }

  std::vector<qbstandin::EventRecord> Events() const { return runtime.eventLogger.events.Snapshot(); }
  // Filters a snapshot and keeps the recorded order, so tests can count one message without caring
  // about others logged in between.
  std::vector<qbstandin::EventRecord> EventsWithId(uint32_t id) const {
    std::vector<qbstandin::EventRecord> found;
    for (const auto& e : Events())
      if (e.id == id) found.push_back(e);
    return found;
  }
  void ClearEvents() { runtime.eventLogger.events.Clear(); }

  int64_t blocksAtStart = 0;
  qbstandin::Runtime runtime;
  SetClassFactory factory;
  ContainerClassFactory containerFactory;
  IObjectCreator* creator = nullptr;
};

}  // namespace settest
