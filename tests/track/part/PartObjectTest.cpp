// The part as a runtime object under a processing unit: its parameters and
// parameter pointers, its slots and interfaces, its modules and their
// order, its state from its modules' counts, its reset requests, its
// control areas, and its way through the states.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/VtableSlot.h"
#include "core/StateCounter8.h"
#include "framework/util/StreamWriter.h"
#include "track/part/TrackModelWorld.h"

namespace trackmodeltest {
namespace {

constexpr uint32_t kPartId = 0x05000001;

TEST(PartSlots, OwnOperationsFollowTheObjectBaseInTheirOrder) {
  using Core::Part;
  testslots::ExpectSlots({SLOT(Part, GetDataAreaPointer, 31), SLOT(Part, GetObjParaPtr, 32),
                          SLOT(Part, GetSecondaryKey, 33), SLOT(Part, GetLength, 34),
                          SLOT(Part, AssignModuleIndices, 35), SLOT(Part, CheckParent, 36),
                          SLOT(Part, Unregister, 37)});
  EXPECT_EQ(testslots::AdjustmentOf(&Part::GetSecondaryKey), 0u);
  EXPECT_EQ(testslots::AdjustmentOf(&Part::GetLength), 0u);
  EXPECT_EQ(testslots::AdjustmentOf(&Part::AssignModuleIndices), 0u);
  using Core::KyrTrack;
  testslots::ExpectSlots({SLOT(KyrTrack, GetDataAreaPointer, 31), SLOT(KyrTrack, GetObjParaPtr, 32)});
  testslots::ExpectSlots({SLOT(PartInterface, AddStateSource, 7), SLOT(PartInterface, GetStartGap, 8),
                          SLOT(PartInterface, GetEndGap, 9), SLOT(PartInterface, SortModules, 10),
                          SLOT(PartInterface, CheckModuleOrder, 11), SLOT(PartInterface, StepResetRequest, 12),
                          SLOT(PartInterface, UpdateState, 13), SLOT(PartInterface, AssignModuleIndices, 15),
                          SLOT(MoverInterface, GetPositionState, 5)});
}

class PartObject : public TrackModelWorld {
 protected:
  Core::Part* MakePart(const void* initList = nullptr) {
    part = CreatePart(kPartId, "Part1", initList);
    return part;
  }
  // Up to OP, with the given modules (lengths 250) already registered.
  void MakePartInOp(uint32_t moduleCount) {
    ASSERT_NE(MakePart(), nullptr);
    for (uint32_t i = 0; i < moduleCount; ++i) AddModule(part, 250.0, 0.0, i);
    ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
    ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  }
  PartInterface* View() { return Core::Part::ViewOf(part); }

  Core::Part* part = nullptr;
};

TEST_F(PartObject, RegistersWithTheUnitUnderItsIdAndWithItsPlaceInTheList) {
  ASSERT_NE(MakePart(), nullptr);
  EXPECT_EQ(unit->Registry().FindPartById(kPartId), View());
  EXPECT_EQ(View()->GetGlobalNumber(), 1u);
  EXPECT_EQ(part->Registry(), &unit->Registry());
  EXPECT_EQ(ReadValue<uint32_t>(part, Core::kPidPartGlobalNumber), 1u);
  Core::Part* second = CreatePart(kPartId + 1, "Part2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetGlobalNumber(), 2u);
  // Back in INIT the part has left the unit.
  ASSERT_EQ(MoveTo(second, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(unit->Registry().FindPartById(kPartId + 1), nullptr);
  EXPECT_EQ(second->Registry(), nullptr);
}

// (id, state, size) -> (result, size, bytes) over a part with extensions
// 10 and 5, three modules of 250 with gaps 0, 2, 3, and stored values.
struct ReadCase {
  const char* what;
  uint32_t pid;
  bool inOp;
  uint32_t capacity;
  QbResult result;
  uint32_t size;
  std::vector<uint8_t> bytes;  // empty: not looked at
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    const auto b = BytesOf(v);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

class PartParameterRead : public PartObject, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PartParameterRead, AnswersWithItsSizeRules) {
  const ReadCase& c = GetParam();
  InitListBuilder list;
  const float start = 10.0f, end = 5.0f;
  const double offset = 1.5;
  list.Add(Core::kPidPartStartExtension, &start, 4).Add(Core::kPidPartEndExtension, &end, 4);
  list.AddU32(Core::kPidPartTaskObjectId, 0x02010010).Add(Core::kPidPartOffset, &offset, 8);
  const uint8_t closed = 1;
  list.Add(Core::kPidPartIsClosed, &closed, 1);
  ASSERT_NE(MakePart(list.Data()), nullptr);
  AddModule(part, 250.0, 0.0, 0);
  AddModule(part, 250.0, 2.0, 1);
  AddModule(part, 250.0, 3.0, 2);
  if (c.inOp) {
    ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
    ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  }
  const ReadResult read = Read(part, c.pid, c.capacity);
  EXPECT_EQ(read.result, c.result);
  EXPECT_EQ(read.size, c.size);
  if (!c.bytes.empty()) {
    ASSERT_GE(read.bytes.size(), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(read.bytes.begin(), read.bytes.begin() + c.bytes.size()), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartParameterRead,
    ::testing::Values(
        ReadCase{"TaskObjectId", 0x03002060, false, 4, QB_OK, 4, U32s({0x02010010})},
        ReadCase{"TaskObjectIdInALargerBuffer", 0x03002060, false, 8, QB_OK, 4, U32s({0x02010010})},
        ReadCase{"TaskObjectIdTooSmall", 0x03002060, false, 2, QB_DEV_SIZE, 4, {}},
        ReadCase{"Offset", 0x03080202, false, 8, QB_OK, 8, BytesOf(1.5)},
        ReadCase{"Length", 0x03080206, false, 8, QB_OK, 8, BytesOf(10.0 + 5.0 + 750.0 + 5.0)},
        ReadCase{"LengthExactly8", 0x03080206, false, 16, QB_DEV_SIZE, 8, {}},
        ReadCase{"ModuleCount", 0x03080207, false, 4, QB_OK, 4, U32s({3})},
        ReadCase{"ModuleCountExactly4", 0x03080207, false, 8, QB_DEV_SIZE, 4, {}},
        ReadCase{"ModuleIdsOutsideOp", 0x03080208, false, 12, QB_DEV_INVALIDSTATE, 12, {}},
        ReadCase{"ModuleIdsTooSmall", 0x03080208, true, 4, QB_DEV_SIZE, 12, {}},
        ReadCase{"ModuleIds", 0x03080208, true, 16, QB_OK, 12, U32s({0x05010001, 0x05010002, 0x05010003})},
        ReadCase{"IsClosed", 0x0308021D, false, 4, QB_OK, 1, {1}},
        ReadCase{"GlobalNumber", 0x03080227, false, 4, QB_OK, 4, U32s({1})},
        ReadCase{"AreaCount", 0x03080234, false, 4, QB_OK, 4, U32s({0})},
        ReadCase{"AreaIdsOutsideOp", 0x03080235, false, 4, QB_DEV_INVALIDSTATE, 4, {}},
        ReadCase{"AreaIdsWithoutAreas", 0x03080235, true, 4, QB_OK, 0, {}},
        ReadCase{"OriginTransformOfAnotherSize", 0x03080260, false, 16, QB_DEV_SIZE, 16, {}},
        ReadCase{"OriginTransform", 0x03080260, false, 12, QB_OK, 12, std::vector<uint8_t>(12, 0)},
        ReadCase{"ModuleSide", 0x03080262, false, 4, QB_OK, 4, U32s({1})},
        ReadCase{"StartExtension", 0x0308039A, false, 4, QB_OK, 4, BytesOf(10.0f)},
        ReadCase{"EndExtension", 0x0308039B, false, 4, QB_OK, 4, BytesOf(5.0f)},
        ReadCase{"PartState", 0xA0, true, 4, QB_OK, 4, U32s({0})},
        ReadCase{"ResetIsWriteOnly", 0x030802EB, true, 4, QB_DEV_UNKNOWNPARA, 4, {}},
        ReadCase{"VersionText", 0x03080287, false, 48, QB_OK, 48, {'4', '.', '0', '.', '9', '8', '.', '0', 0}},
        ReadCase{"Version", 0x03080510, false, 16, QB_OK, 16, U32s({4, 0, 98, 0})},
        ReadCase{"DataArea", 0x81000000, false, 4, QB_DEV_NODATAAREA, 4, {}},
        ReadCase{"Unknown", 0x03080999, false, 4, QB_DEV_UNKNOWNPARA, 4, {}}),
    [](const auto& info) { return std::string(info.param.what); });

struct WriteCase {
  const char* what;
  uint32_t pid;
  uint32_t state;
  std::vector<uint8_t> data;
  QbResult result;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class PartParameterWrite : public PartObject, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PartParameterWrite, IsTakenOrRefused) {
  const WriteCase& c = GetParam();
  IComponentObject* object = Create(Core::CLSID_Part, kPartId, "Part1", QB_STATE_INIT);
  ASSERT_NE(object, nullptr);
  part = static_cast<Core::Part*>(object);
  if (c.state != QB_STATE_INIT) {
    AddModule(part, 250.0);
    for (uint32_t state : {QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
      ASSERT_EQ(MoveTo(part, state), QB_OK);
      if (state == c.state) break;
    }
  }
  EXPECT_EQ(part->SetObjPara(c.pid, static_cast<uint32_t>(c.data.size()), c.data.data(), 0), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartParameterWrite,
    ::testing::Values(
        WriteCase{"StartExtensionInInit", 0x0308039A, QB_STATE_INIT, BytesOf(10.0f), QB_OK},
        WriteCase{"StartExtensionOf8Bytes", 0x0308039A, QB_STATE_INIT, BytesOf(10.0), QB_DEV_SIZE},
        WriteCase{"StartExtensionInPreop", 0x0308039A, QB_STATE_PREOP, BytesOf(10.0f), QB_DEV_INVALIDSTATE},
        WriteCase{"EndExtensionInOp", 0x0308039B, QB_STATE_OP, BytesOf(10.0f), QB_DEV_INVALIDSTATE},
        WriteCase{"TaskObjectIdExactly4", 0x03002060, QB_STATE_PREOP, BytesOf(uint64_t{1}), QB_DEV_SIZE},
        WriteCase{"OffsetInOp", 0x03080202, QB_STATE_OP, BytesOf(2.5), QB_OK},
        WriteCase{"IsClosedExactly1", 0x0308021D, QB_STATE_INIT, {1, 0}, QB_DEV_SIZE},
        WriteCase{"OriginTransform", 0x03080260, QB_STATE_PREOP, std::vector<uint8_t>(12, 7), QB_OK},
        WriteCase{"OriginTransformOf8Bytes", 0x03080260, QB_STATE_PREOP, std::vector<uint8_t>(8, 7), QB_DEV_SIZE},
        WriteCase{"ModuleSide", 0x03080262, QB_STATE_SAFEOP, U32s({2}), QB_OK},
        WriteCase{"LengthIsReadOnly", 0x03080206, QB_STATE_PREOP, BytesOf(1.0), QB_DEV_UNKNOWNPARA},
        WriteCase{"ResetOutsideOpIsForgotten", 0x030802EB, QB_STATE_SAFEOP, {}, QB_OK},
        WriteCase{"UnknownMayBeIgnored", 0x03089234, QB_STATE_PREOP, {1}, QB_S_IGNORED},
        WriteCase{"Unknown", 0x03080999, QB_STATE_PREOP, {1}, QB_DEV_UNKNOWNPARA}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PartObject, ASelectorIsRefused) {
  ASSERT_NE(MakePart(), nullptr);
  EXPECT_EQ(Read(part, 0x03080207, 4, 1).result, QB_DEV_SELECTOR);
  const uint32_t value = 0;
  EXPECT_EQ(part->SetObjPara(0x03080262, 4, &value, 1), QB_DEV_SELECTOR);
}

// The framework's pointer protocol over the parameter-pointer interface.
TEST_F(PartObject, ParameterPointersReachTheStoredValuesAndARefreshedMirror) {
  ASSERT_NE(MakePart(), nullptr);
  AddModule(part, 250.0, 4.0);
  void* found = nullptr;
  ASSERT_EQ(part->QueryInterface(IID_IParameterPointer, &found), QB_OK);
  auto* pointers = static_cast<IParameterPointer*>(found);

  struct Case {
    const char* what;
    uint32_t pid;
    uint32_t size;
    bool withOut;
    QbResult result;
    uint32_t sizeAfter;
  };
  const Case cases[] = {
      {"global number", 0x03080227, 4, true, QB_OK, 4},
      {"size asked", 0x03080260, 0, false, QB_OK, 12},
      {"zero size with a buffer", 0x03080260, 0, true, QB_DEV_NODATAAREA, 0},
      {"missing buffer", 0x03080227, 4, false, QB_E_POINTER, 4},
      {"above the value's size", 0x0308021D, 2, true, QB_DEV_SIZE, 2},
      {"part of the value", 0x03080202, 4, true, QB_OK, 4},
      {"version text", 0x03080287, 48, true, QB_OK, 48},
      {"data area", 0x81000004, 4, true, QB_DEV_NODATAAREA, 4},
      {"not handed out", 0x0308039A, 4, true, QB_DEV_UNKNOWNPARA, 4},
  };
  for (const Case& c : cases) {
    uint32_t size = c.size;
    void* at = nullptr;
    EXPECT_EQ(pointers->GetParaPtr(c.pid, &size, c.withOut ? &at : nullptr), c.result) << c.what;
    EXPECT_EQ(size, c.sizeAfter) << c.what;
  }

  uint32_t size = 4;
  void* at = nullptr;
  ASSERT_EQ(pointers->GetParaPtr(0x03080262, &size, &at), QB_OK);
  *static_cast<uint32_t*>(at) = 3;
  EXPECT_EQ(ReadValue<uint32_t>(part, 0x03080262), 3u);
  // The mirror is refreshed when the pointer is handed out.
  size = 8;
  ASSERT_EQ(pointers->GetParaPtr(0x03080206, &size, &at), QB_OK);
  EXPECT_DOUBLE_EQ(*static_cast<double*>(at), 254.0);
  AddModule(part, 100.0);
  size = 4;
  ASSERT_EQ(pointers->GetParaPtr(0x03080207, &size, &at), QB_OK);
  EXPECT_EQ(*static_cast<uint32_t*>(at), 2u);
  EXPECT_EQ(pointers->CheckParaPtr(0x03080234, 4), QB_OK);
  pointers->Release();
}

TEST_F(PartObject, InterfacesItAnswers) {
  ASSERT_NE(MakePart(), nullptr);
  void* out = nullptr;
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IComponentObject}) {
    ASSERT_EQ(part->QueryInterface(iid, &out), QB_OK);
    EXPECT_EQ(out, static_cast<IComponentObject*>(part));
    part->Release();
  }
  ASSERT_EQ(part->QueryInterface(IID_IPart, &out), QB_OK);
  EXPECT_EQ(out, static_cast<IPart*>(part));
  part->Release();
  ASSERT_EQ(part->QueryInterface(IID_IParameterPointer, &out), QB_OK);
  static_cast<IBaseInterface*>(out)->Release();
  EXPECT_EQ(part->QueryInterface(IID_ITrack, &out), QB_DEV_NOIFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(part->GetSecondaryKey(), nullptr);
  EXPECT_EQ(part->AssignModuleIndices(), QB_E_NOTIMPL);
  uint32_t size = 4;
  EXPECT_EQ(part->GetDataAreaPointer(0, 0, size, &out, 0), QB_DEV_NODATAAREA);
}

TEST_F(PartObject, APartWithoutModulesDoesNotStart) {
  ASSERT_NE(MakePart(), nullptr);
  EXPECT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_DEV_INVALIDSTATE);
  uint32_t state = 0;
  part->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_PREOP);
  const std::vector<Reported> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().id, 9051u);
  EXPECT_EQ(messages.back().arguments.size(), 2u);
  EXPECT_EQ(messages.back().arguments[0], "Part1");
  // A module registered later lets it start.
  AddModule(part, 250.0);
  EXPECT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
}

// Modules register through IPart; the part keeps them once, gives them its
// logger, and a module that left is no longer reachable from the part.
TEST_F(PartObject, ModulesAreKeptOnceAndLeaveTheModuleVectorWithTheList) {
  ASSERT_NE(MakePart(), nullptr);
  TrackModule& first = AddModule(part, 250.0, 0.0, 4);
  TrackModule& second = AddModule(part, 250.0, 0.0, 3);
  EXPECT_EQ(first.reportLogger, part->MessageLogger());
  EXPECT_NE(first.reportLogger, nullptr);
  TrackModuleHandle* secondHandle = handles[1].get();
  // Registered twice: listed once.
  EXPECT_EQ(part->AddModule(secondHandle), QB_OK);
  EXPECT_EQ(part->Modules().Size(), 2u);
  EXPECT_EQ(secondHandle->refs, 2u);

  ASSERT_EQ(part->RemoveModule(secondHandle), QB_OK);
  EXPECT_EQ(secondHandle->refs, 1u);
  ASSERT_EQ(part->Modules().Size(), 1u);
  EXPECT_EQ(part->Modules()[0], &first);
  EXPECT_DOUBLE_EQ(part->GetLength(), 250.0);
  // It comes back: listed once again, and the order check sees no double.
  EXPECT_EQ(part->AddModule(secondHandle), QB_OK);
  EXPECT_EQ(part->Modules().Size(), 2u);
  uint32_t count = 0;
  part->GetModuleCount(&count);
  EXPECT_EQ(count, 2u);
  View()->SortModules();
  EXPECT_EQ(part->Modules()[0], &second);
  EXPECT_TRUE(View()->CheckModuleOrder());

  // A module without its motor module is listed but is not one of the
  // part's modules.
  TrackModuleHandle bare(nullptr);
  EXPECT_EQ(part->AddModule(&bare), QB_OK);
  part->GetModuleCount(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(part->Modules().Size(), 2u);
  EXPECT_EQ(part->RemoveModule(&bare), QB_OK);
  EXPECT_EQ(part->AddModule(nullptr), QB_E_POINTER);
  EXPECT_EQ(part->RemoveModule(nullptr), QB_E_POINTER);
  EXPECT_EQ(part->RemoveModule(&bare), QB_DEV_NONAME);
}

struct OrderCase {
  const char* what;
  std::vector<uint32_t> indices;  // in registration order
  bool consistent;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class ModuleOrder : public PartObject, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ModuleOrder, SortedByPositionIndexAndCheckedForGaps) {
  const OrderCase& c = GetParam();
  ASSERT_NE(MakePart(), nullptr);
  for (uint32_t index : c.indices) AddModule(part, 250.0, 0.0, index);
  View()->SortModules();
  for (uint64_t i = 1; i < part->Modules().Size(); ++i)
    EXPECT_LE(part->Modules()[i - 1]->GetPositionIndex(), part->Modules()[i]->GetPositionIndex());
  EXPECT_EQ(View()->CheckModuleOrder(), c.consistent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleOrder,
    ::testing::Values(OrderCase{"Consecutive", {3, 4, 5}, true}, OrderCase{"ConsecutiveInAnyOrder", {5, 3, 4}, true},
                      OrderCase{"AGap", {3, 5, 6}, false}, OrderCase{"ADouble", {2, 2}, false},
                      OrderCase{"One", {7}, true}, OrderCase{"None", {}, true},
                      OrderCase{"SeventeenReversed", {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, true},
                      OrderCase{"SeventeenWithAGap", {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 18}, false}),
    [](const auto& info) { return std::string(info.param.what); });

struct StateCase {
  const char* what;
  std::vector<std::vector<uint32_t>> sources;  // counters 0 to 7 per source
  uint32_t partState;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.what; }

class PartState : public PartObject, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PartState, IsTheLowestStateAnyModuleCounted) {
  const StateCase& c = GetParam();
  MakePartInOp(1);
  std::vector<StateCounter8> records(c.sources.size());
  for (size_t s = 0; s < c.sources.size(); ++s) {
    for (size_t k = 0; k < c.sources[s].size(); ++k) records[s].counts[k] = c.sources[s][k];
    View()->AddStateSource(&records[s]);
  }
  View()->AddStateSource(nullptr);
  View()->UpdateState();
  EXPECT_EQ(ReadValue<uint32_t>(part, Core::kPidPartState), c.partState);
  EXPECT_EQ(part->PartState(), c.partState);
  for (const StateCounter8& record : records)
    for (uint32_t count : record.counts) EXPECT_EQ(count, 0u);
  // The next cycle without counts folds to 0.
  View()->UpdateState();
  EXPECT_EQ(part->PartState(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, PartState,
                         ::testing::Values(StateCase{"NoSources", {}, 0},
                                           StateCase{"AllZero", {{0, 0, 0, 0, 0, 0, 0, 0}}, 0},
                                           StateCase{"States5And3", {{0, 0, 0, 1, 0, 1, 0, 0}}, 3},
                                           StateCase{"TwoLines", {{0, 0, 0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 2, 0, 0}}, 5},
                                           StateCase{"StateZeroCounts", {{3, 0, 0, 0, 0, 0, 0, 1}}, 0}),
                         [](const auto& info) { return std::string(info.param.what); });

class PartReset : public PartObject {
 protected:
  QbResult RequestReset() { return part->SetObjPara(Core::kPidPartReset, 0, nullptr, 0); }
};

TEST_F(PartReset, LastsIntoTheSecondStepAndOneAtATime) {
  MakePartInOp(1);
  unit->GetConfig()->PartResetEnabled = 1;
  EXPECT_EQ(RequestReset(), QB_OK);
  EXPECT_EQ(part->ResetPending(), 1u);
  EXPECT_EQ(RequestReset(), QB_DEV_BUSY);
  View()->StepResetRequest();
  EXPECT_EQ(part->ResetPending(), 1u);
  EXPECT_EQ(RequestReset(), QB_DEV_BUSY);
  View()->StepResetRequest();
  EXPECT_EQ(part->ResetPending(), 0u);
  View()->StepResetRequest();
  EXPECT_EQ(part->ResetPending(), 0u);
  // Then a new request is taken.
  EXPECT_EQ(RequestReset(), QB_OK);
  EXPECT_EQ(part->ResetPending(), 1u);
}

TEST_F(PartReset, OutsideOpNothingHappens) {
  ASSERT_NE(MakePart(), nullptr);
  AddModule(part, 250.0);
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  unit->GetConfig()->PartResetEnabled = 1;
  const uint8_t anything[3] = {1, 2, 3};
  EXPECT_EQ(part->SetObjPara(Core::kPidPartReset, 3, anything, 0), QB_OK);
  EXPECT_EQ(part->ResetPending(), 0u);
}

TEST_F(PartReset, WithoutPartBasedHandlingItIsRefusedWith9067) {
  MakePartInOp(1);
  const size_t before = Messages().size();
  EXPECT_EQ(RequestReset(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(part->ResetPending(), 0u);
  const std::vector<Reported> messages = Messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back(), (Reported{9067, {}}));
}

TEST_F(PartReset, WithoutTheUnitsRegistryItIsRefused) {
  MakePartInOp(1);
  unit->GetConfig()->PartResetEnabled = 1;
  View()->SetRegistry(nullptr);
  EXPECT_EQ(RequestReset(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(part->ResetPending(), 0u);
  View()->SetRegistry(&unit->Registry());
}

// Control areas under a real part, found by the part and through the
// processing unit that holds it.
TEST_F(PartObject, ControlAreasAreFoundInRegistrationOrderAlsoThroughTheUnit) {
  MakePartInOp(2);
  std::vector<IComponentObject*> areas;
  uint32_t id = 0x05060001;
  for (const auto& [start, end] : {std::pair{0.0, 100.0}, std::pair{50.0, 150.0}}) {
    InitListBuilder list;
    list.Add(Core::kPidAreaStart, &start, 8).Add(Core::kPidAreaEnd, &end, 8);
    IComponentObject* area = Create(Core::CLSID_ControlArea, id++, "Area", QB_STATE_PREOP, list.Data(), nullptr, kPartId);
    ASSERT_NE(area, nullptr);
    areas.push_back(area);
  }
  auto found = [&](double position, QbResult expected) -> IComponentObject* {
    IControlArea* area = reinterpret_cast<IControlArea*>(1);
    EXPECT_EQ(part->FindControlArea(position, &area), expected) << position;
    if (!area) return nullptr;
    Core::ControlArea* object = nullptr;
    area->GetObject(&object);
    area->Release();
    return object;
  };
  EXPECT_EQ(found(75.0, QB_OK), areas[0]);
  EXPECT_EQ(found(120.0, QB_OK), areas[1]);
  EXPECT_EQ(found(200.0, QB_S_IGNORED), nullptr);
  EXPECT_EQ(ReadValue<uint32_t>(part, Core::kPidPartAreaCount), 2u);
  const ReadResult ids = Read(part, Core::kPidPartAreaObjectIds, 8);
  EXPECT_EQ(ids.result, QB_OK);
  EXPECT_EQ(ids.bytes, U32s({0x05060001, 0x05060002}));

  Core::ControlArea* area = nullptr;
  EXPECT_TRUE(unit->IsInControlArea(kPartId, 75.0, &area));
  EXPECT_EQ(static_cast<IComponentObject*>(area), areas[0]);
  EXPECT_TRUE(unit->IsInControlArea(kPartId, 140.0, &area));
  EXPECT_EQ(static_cast<IComponentObject*>(area), areas[1]);
  area = nullptr;
  EXPECT_FALSE(unit->IsInControlArea(kPartId, 200.0, &area));
  EXPECT_EQ(area, nullptr);
  EXPECT_FALSE(unit->IsInControlArea(0x05009999, 75.0, &area));

  // The first area leaves; the second one is found where both were.
  ASSERT_EQ(MoveTo(areas[0], QB_STATE_INIT), QB_OK);
  EXPECT_TRUE(unit->IsInControlArea(kPartId, 75.0, &area));
  EXPECT_EQ(static_cast<IComponentObject*>(area), areas[1]);
  EXPECT_EQ(Read(part, Core::kPidPartAreaObjectIds, 8).size, 4u);
}

TEST_F(PartObject, PartInfoLengthAndModuleIdsForTheTrackAndTheDumpWriter) {
  InitListBuilder list;
  const float start = 10.0f, end = 5.0f;
  const uint8_t closed = 1;
  list.Add(Core::kPidPartStartExtension, &start, 4).Add(Core::kPidPartEndExtension, &end, 4);
  list.Add(Core::kPidPartIsClosed, &closed, 1);
  ASSERT_NE(MakePart(list.Data()), nullptr);
  AddModule(part, 250.0, 0.0, 1);
  AddModule(part, 250.0, 2.0, 0);
  const PartInfo info = part->GetPartInfo();
  EXPECT_EQ(info.isClosed, 1);
  EXPECT_EQ(info.partObjectId, kPartId);
  EXPECT_DOUBLE_EQ(info.partLength, 517.0);
  EXPECT_FLOAT_EQ(View()->GetStartGap(), 10.0f);
  EXPECT_FLOAT_EQ(View()->GetEndGap(), 5.0f);

  View()->SortModules();
  uint8_t buffer[12] = {};
  StreamWriter stream(buffer, sizeof buffer);
  part->WriteModuleIds(&stream);
  EXPECT_EQ(stream.GetTotal(), 12u);
  uint32_t words[3];
  std::memcpy(words, buffer, sizeof words);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 3), (std::vector<uint32_t>{2, 0x05010002, 0x05010001}));
  part->WriteModuleIds(nullptr);
}

TEST_F(PartObject, GoesToOpAndBackAndKeepsNothingOfTheStart) {
  ASSERT_NE(MakePart(), nullptr);
  StateCounter8 record;
  AddModule(part, 250.0);
  View()->AddStateSource(&record);
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_OP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_PREOP), QB_OK);
  ASSERT_EQ(MoveTo(part, QB_STATE_INIT), QB_OK);
  EXPECT_TRUE(part->Modules().Empty());
  EXPECT_TRUE(part->StateSources().Empty());
  EXPECT_EQ(handles[0]->refs, 1u);
  EXPECT_EQ(unit->Registry().FindPartById(kPartId), nullptr);
  EXPECT_FALSE(runtime.server.IsRegistered(kPartId));
  // And up again: it registers anew.
  ASSERT_EQ(MoveTo(part, QB_STATE_PREOP), QB_OK);
  EXPECT_EQ(unit->Registry().FindPartById(kPartId), View());
}

}  // namespace
}  // namespace trackmodeltest
