// What the tests of the track model's runtime objects share: a stand-in
// runtime whose object creator makes the classes under test, and helpers to
// read and write their parameters, look at their reports and count what
// they hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/fakes/ClassTableFactory.h"
#include "framework/module/ClassTable.h"
#include "framework/object/InitListBuilder.h"
#include "movercontrol/ParameterSet.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"
#include "track/ControlArea.h"
#include "track/InfoServer.h"
#include "track/PartBlock.h"
#include "track/PartBlockManager.h"
#include "track/StationInfo.h"

namespace tracktest {

using namespace QbIoKyr;
using objtest::InitListBuilder;

inline constexpr ClassTableRow kTrackClasses[] = {
    {Core::CLSID_ControlArea, "QbIoKyr!QbIoKyr::Core::ControlArea", &CreateComponent<Core::ControlArea>},
    {Core::QbCom::CLSID_PartBlock, "QbIoKyr!QbIoKyr::Core::QbCom::PartBlock",
     &CreateComponent<Core::QbCom::PartBlock>},
    {Core::QbCom::CLSID_PartBlockManager, "QbIoKyr!QbIoKyr::Core::QbCom::PartBlockManager",
     &CreateComponent<Core::QbCom::PartBlockManager>},
    {Core::CLSID_InfoServer, "QbIoKyr!QbIoKyr::Core::InfoServer", &CreateComponent<Core::InfoServer>},
    {Core::CLSID_StationInfo, "QbIoKyr!QbIoKyr::Core::StationInfo", &CreateComponent<Core::StationInfo>},
    {MoverControllerCore::QbCom::CLSID_ParameterSet, "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::ParameterSet",
     &CreateComponent<MoverControllerCore::QbCom::ParameterSet>},
};

// The classes under test as the module's factory hands them to the runtime.
using TrackClassFactory = coretest::ClassTableFactory<kTrackClasses, std::size(kTrackClasses)>;

inline int64_t LiveBlocks() {
  QbMemStats stats{};
  QbStandInGetMemStats(&stats);
  return stats.liveBlocks;
}

// The reference count of an object, read without changing it.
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

template <typename T>
QbResult WritePara(IComponentObject* object, uint32_t pid, const T& value) {
  return object->SetObjPara(pid, sizeof(T), &value, 0);
}

inline QbResult WriteU32List(IComponentObject* object, uint32_t pid, const std::vector<uint32_t>& ids) {
  return object->SetObjPara(pid, static_cast<uint32_t>(ids.size() * 4), ids.data(), 0);
}

// A read with a buffer of `capacity` bytes: the answer, the size given back
// and the bytes.
struct ReadResult {
  QbResult result;
  uint32_t size;
  std::vector<uint8_t> bytes;

  std::vector<uint32_t> U32s() const {
    std::vector<uint32_t> values(std::min<size_t>(size, bytes.size()) / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  }
};

inline ReadResult ReadBytes(IComponentObject* object, uint32_t pid, uint32_t capacity) {
  ReadResult read{QB_OK, capacity, std::vector<uint8_t>(capacity, 0xCD)};
  void* data = read.bytes.data();
  read.result = object->GetObjPara(pid, read.size, data, 0);
  return read;
}

class TrackObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const ClassTableRow& row : kTrackClasses) ASSERT_EQ(runtime.server.RegisterClass(row.classId, &factory), QB_OK);
    ASSERT_EQ(runtime.server.QueryInterface(IID_IObjectCreator, reinterpret_cast<void**>(&creator)), QB_OK);
  }
  void TearDown() override {
    if (creator) creator->Release();
    for (const ClassTableRow& row : kTrackClasses) runtime.server.UnregisterClass(row.classId);
  }

  // Made through the object creator; null (and the creator's answer in
  // *result) when the creation or the transition to `state` fails.
  IComponentObject* Create(const QbGuid& clsid, uint32_t objectId, uint32_t parentId, const char* name,
                           uint32_t state = QB_STATE_INIT, const void* initList = nullptr,
                           QbResult* result = nullptr) {
    IComponentObject* object = nullptr;
    const QbResult r = creator->Create(clsid, IID_IComponentObject, reinterpret_cast<void**>(&object), objectId,
                                       parentId, name, state, initList);
    if (result) *result = r;
    return QbSucceeded(r) ? object : nullptr;
  }

  QbResult MoveTo(IComponentObject* object, uint32_t state) {
    return object->SetObjState(state, &runtime.server, nullptr);
  }

  // Down to INIT (out of OP by SAFEOP), then the last reference.
  void Finish(IComponentObject*& object) {
    if (!object) return;
    uint32_t state = 0;
    object->GetObjState(&state);
    if (state == QB_STATE_OP) {
      EXPECT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
    }
    EXPECT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
    object->Release();
    object = nullptr;
  }

  std::vector<uint32_t> EventIds() const {
    std::vector<uint32_t> ids;
    for (const auto& event : runtime.eventLogger.events.Snapshot()) ids.push_back(event.id);
    return ids;
  }
  std::vector<std::string> EventArguments(size_t index) const {
    const auto events = runtime.eventLogger.events.Snapshot();
    return index < events.size() ? events[index].arguments : std::vector<std::string>{};
  }
  std::vector<std::string> TracesAt(uint32_t level) const {
    std::vector<std::string> texts;
    for (const auto& trace : runtime.server.traces.Snapshot())
      if (trace.level == level) texts.push_back(trace.text);
    return texts;
  }

  qbstandin::Runtime runtime;
  TrackClassFactory factory;
  IObjectCreator* creator = nullptr;
};

}  // namespace tracktest
