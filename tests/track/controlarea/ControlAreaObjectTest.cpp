// The control area as a runtime object: its parameters, the parameter-set
// id list, its binding to its part, the resolution of its parameter sets at
// PREOP->SAFEOP with messages 9075, 9076 and 9074, and its way from INIT to
// OP and back with everything it held given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VtableSlot.h"
#include "movercontrol/ControllerInterfaces.h"
#include "common/FakePart.h"
#include "track/runtimeobjects/TrackObjectFixture.h"

namespace tracktest {
namespace {

using Core::ControlArea;
using MoverControllerCore::QbCom::ParameterSet;

// SetUp registers the part under this id, and MakeArea uses it as the parent unless told
// otherwise.
constexpr uint32_t kPartId = 0x05010001;
constexpr uint32_t kAreaId = 0x05010101;
// No object is registered under this id, so a look-up of it fails with QB_DEV_INVALIDOID.
constexpr uint32_t kUnknownId = 0x77;
constexpr QbGuid kOtherVersionSetClass = QbMakeGuid("{5E6F7081-92A3-44B5-86C7-D8E9FA0B1C2D}");

// A parameter-set container of another version.
class OtherVersionSet final : public ObjectBase, public IParameterSet {
 public:
  OtherVersionSet() : ObjectBase(kOtherVersionSetClass, ObjectVersion{4, 0, 97, 0}) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
  // Reference counting is reachable through both bases; these two overrides lead either way to the
  // single count in ObjectBase.
  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  uint32_t Release() override { return ObjectBase::Release(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    // The out pointer is checked first and cleared next, so a refused interface id leaves null
    // behind and not the caller's old value.
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (IsPrimaryInterfaceId(iid)) return AnswerInterface(static_cast<IComponentObject*>(this), out);
    // The cast matters because the result leaves as void*: with two bases the IParameterSet part
    // need not lie at the address of the object, and a caller casts straight back to the interface
    // it asked for.
    if (iid == IID_IParameterSet) return AnswerInterface(static_cast<IParameterSet*>(this), out);
    return QB_DEV_NOIFACE;
  }
  // Counts the request and hands out nothing. The mismatch test expects the count to stay 0, which
  // means that the area judges the version before it asks for the object.
  QbResult GetObject(ParameterSet**) override {
    ++objectRequests;
    return QB_E_NOTIMPL;
  }
  // The registration operations all refuse with the same code; the tests use this object for its
  // interface, its name and its version.
  QbResult RegisterFeedForwardParameterSet(IFeedForwardParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult AddFilterParameterSet(IFilterParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult RegisterVelocityControllerParameterSet(IVelocityControllerParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult RegisterPositionControllerParameterSet(IPositionControllerParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult RegisterEncoderParameterSet(IEncoderParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult RegisterGeneralParameterSet(IGeneralParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterFeedForwardParameterSet(IFeedForwardParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult RemoveFilterParameterSet(IFilterParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterVelocityControllerParameterSet(IVelocityControllerParameterSet*) override {
    return QB_E_NOTIMPL;
  }
  QbResult UnregisterPositionControllerParameterSet(IPositionControllerParameterSet*) override {
    return QB_E_NOTIMPL;
  }
  QbResult UnregisterEncoderParameterSet(IEncoderParameterSet*) override { return QB_E_NOTIMPL; }
  QbResult UnregisterGeneralParameterSet(IGeneralParameterSet*) override { return QB_E_NOTIMPL; }

  int objectRequests = 0;
};

// Gives each test a part, two matching parameter sets with ids 7 and 9 and a set of another
// version with id 11, all known to the server. The area is made by the test itself, which also has
// to give it back before TearDown.
class ControlAreaTest : public TrackObjectTest {
 protected:
  void SetUp() override {
    TrackObjectTest::SetUp();
    part = NewComponentObject<FakePart>();
    // The test's own reference, besides the server's. It keeps the part alive after RemoveObject,
    // so TearDown can still ask it for its areas.
    part->AddRef();
    part->SetObjectName("Part1");
    ASSERT_EQ(runtime.server.AddObject(kPartId, static_cast<IComponentObject*>(part)), QB_OK);
    // The order fixes the indexes used throughout: sets[0] is id 7 and sets[1] is id 9.
    for (uint32_t id : {7u, 9u}) {
      IComponentObject* set = Create(MoverControllerCore::QbCom::CLSID_ParameterSet, id, 0,
                                     id == 7 ? "Set7" : "Set9", QB_STATE_PREOP);
      ASSERT_NE(set, nullptr);
      sets.push_back(set);
    }
    otherVersion = NewComponentObject<OtherVersionSet>();
    // Together with the server's reference this makes 2, the count the mismatch test expects once
    // the area has let go.
    otherVersion->AddRef();
    otherVersion->SetObjectName("SetOld");
    ASSERT_EQ(runtime.server.AddObject(11, static_cast<IComponentObject*>(otherVersion)), QB_OK);
  }
  // The objects leave the server before the test drops its own references to the part and the old
  // set.
  void TearDown() override {
    runtime.server.RemoveObject(11);
    otherVersion->Release();
    for (IComponentObject*& set : sets) Finish(set);
    runtime.server.RemoveObject(kPartId);
    // An area that is still held here was not taken back to INIT by its test. The part has left
    // the server but is alive through the test's reference.
    EXPECT_EQ(part->HeldAreas(), 0u);
    part->Release();
    TrackObjectTest::TearDown();
  }

  // An area under the part, in `state`, with the given parameter-set ids.
  IComponentObject* MakeArea(const std::vector<uint32_t>& ids, uint32_t state = QB_STATE_PREOP,
                             QbResult* result = nullptr, uint32_t parentId = kPartId) {
    // Starts from an empty list, so entries of an earlier call do not add up. The list is a member
    // because ToPreopWithList hands it over after MakeArea has returned.
    list = InitListBuilder();
    const double start = 0.0, end = 100.0, rampIn = 10.0, rampOut = 20.0;
    list.Add(Core::kPidAreaStart, &start, 8).Add(Core::kPidAreaEnd, &end, 8);
    list.Add(Core::kPidAreaRampIn, &rampIn, 8).Add(Core::kPidAreaRampOut, &rampOut, 8);
    // Without ids the entry is left out altogether, which is not the same as an entry of size 0.
    // The size is in bytes, 4 for each id: {7, 0, 9} gives 12.
    if (!ids.empty()) list.Add(Core::kPidAreaParameterSetIds, ids.data(), static_cast<uint32_t>(ids.size() * 4));
    // For an area made in INIT the list is not applied yet, and it reads as its defaults until
    // ToPreopWithList.
    return Create(Core::CLSID_ControlArea, kAreaId, parentId, "Area1", state, list.Data(), result);
  }
  // INIT->PREOP of an area made in INIT, with the list MakeArea built.
  QbResult ToPreopWithList(IComponentObject* object) {
    return object->SetObjState(QB_STATE_PREOP, &runtime.server, list.Data());
  }

  // Returns the implementation behind the interface without a reference for the caller: the one
  // from QueryInterface is released here and GetObject adds none. The pointer is good as long as
  // the test holds the object.
  static ControlArea* AreaObject(IComponentObject* object) {
    IControlArea* area = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IControlArea, reinterpret_cast<void**>(&area)), QB_OK);
    ControlArea* internal = nullptr;
    EXPECT_EQ(area->GetObject(&internal), QB_OK);
    area->Release();
    return internal;
  }
  // Takes an index into sets, not an id: 0 gives the object of id 7 and 1 that of id 9. Like
  // AreaObject it returns a pointer without a reference, so the counts the tests compare stay
  // undisturbed.
  ParameterSet* SetObject(size_t i) {
    void* out = nullptr;
    EXPECT_EQ(sets[i]->QueryInterface(IID_IParameterSet, &out), QB_OK);
    auto* iface = static_cast<IParameterSet*>(out);
    ParameterSet* object = nullptr;
    EXPECT_EQ(iface->GetObject(&object), QB_OK);
    iface->Release();
    return object;
  }

  InitListBuilder list;
  FakePart* part = nullptr;
  std::vector<IComponentObject*> sets;
  OtherVersionSet* otherVersion = nullptr;
};

// --- interfaces ---------------------------------------------------------------------------------

TEST_F(ControlAreaTest, AnswersItsTwoInterfacesAndNoOthers) {
  IComponentObject* object = MakeArea({7});
  ASSERT_NE(object, nullptr);
  // All three ids must lead to the same address, as the primary interface is the identity of the
  // object. Each successful query adds a reference, hence the Release in the loop.
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(iid, &out), QB_OK);
    EXPECT_EQ(out, object);
    object->Release();
  }
  void* out = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IControlArea, &out), QB_OK);
  auto* area = static_cast<IControlArea*>(out);
  ControlArea* internal = nullptr;
  EXPECT_EQ(area->GetObject(&internal), QB_OK);
  // The cast brings both pointers to the same base, without which their addresses could not be
  // compared.
  EXPECT_EQ(static_cast<IComponentObject*>(internal), object);
  EXPECT_EQ(area->GetObject(nullptr), QB_E_POINTER);
  double weight = 0.0;
  EXPECT_EQ(area->GetWeight(5.0, &weight), QB_OK);
  // 5 is halfway up the ramp in of 10 that MakeArea's list has set.
  EXPECT_DOUBLE_EQ(weight, 0.5);
  area->Release();
  for (const QbGuid& iid : {IID_IPart, IID_IParameterPointer, IID_IAdiImage}) {
    // Set to something other than null beforehand, so the check below proves that a refused query
    // clears it.
    out = object;
    EXPECT_EQ(object->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
  Finish(object);
}

// The area's own operations are plain calls: the primary interface keeps the
// framework's 31 operations, and the weight sits in slot 4 of the interface
// handed out, where the drive calls it.
TEST(ControlAreaSlots, OwnOperationsTakeNoSlot) {
  // Slots count from 0, so 30 is the last of the 31. SIZE_MAX is the answer for a method that is
  // not virtual; making one of the three virtual would change the table and fail here.
  EXPECT_EQ(testslots::SlotOf(&ControlArea::SetObjStatePI), 30u);
  EXPECT_EQ(testslots::SlotOf(&ControlArea::Contains), SIZE_MAX);
  EXPECT_EQ(testslots::SlotOf(&ControlArea::Weight), SIZE_MAX);
  EXPECT_EQ(testslots::SlotOf(&ControlArea::GetParameterSet), SIZE_MAX);
  EXPECT_EQ(testslots::SlotOf(&IControlArea::GetWeight), 4u);
}

// --- parameters ---------------------------------------------------------------------------------

TEST_F(ControlAreaTest, ParameterReadsAndWrites) {
  // Left in INIT, so that the defaults can be seen before any value of the list arrives.
  IComponentObject* object = MakeArea({}, QB_STATE_INIT);
  ASSERT_NE(object, nullptr);
  double start = 0.0, end = 0.0, length = 0.0;
  EXPECT_EQ(ReadPara(object, Core::kPidAreaStart, start), QB_OK);
  EXPECT_EQ(ReadPara(object, Core::kPidAreaEnd, end), QB_OK);
  EXPECT_EQ(start, 0.0);
  EXPECT_EQ(end, 5.0);  // defaults until the list is applied
  EXPECT_EQ(WritePara(object, Core::kPidAreaStart, 20.0), QB_OK);
  EXPECT_EQ(WritePara(object, Core::kPidAreaEnd, 70.0), QB_OK);
  EXPECT_EQ(ReadPara(object, Core::kPidAreaLength, length), QB_OK);
  EXPECT_EQ(length, 50.0);

  struct SizeCase {
    uint32_t pid;
    uint32_t readSize;
    QbResult read;
    // What the size argument holds after the call: the size needed for a parameter that has a
    // fixed one, also when the read is refused, and the caller's own value where the area has none
    // to tell.
    uint32_t sizeBack;
  };
  // A larger buffer is fine for the start, the flag and the blocks, but the length wants exactly 8
  // bytes, so 16 is refused too. The id list has not been written and the last id is unknown; both
  // leave the 64 passed in as it was.
  for (const SizeCase& c : {SizeCase{Core::kPidAreaStart, 4, QB_DEV_SIZE, 8},
                            SizeCase{Core::kPidAreaStart, 16, QB_OK, 8},
                            SizeCase{Core::kPidAreaLength, 16, QB_DEV_SIZE, 8},
                            SizeCase{Core::kPidAreaLength, 4, QB_DEV_SIZE, 8},
                            SizeCase{Core::kPidAreaFlag, 4, QB_OK, 1},
                            SizeCase{Core::kPidAreaValid, 0, QB_DEV_SIZE, 1},
                            SizeCase{Core::kPidAreaBlockA, 1023, QB_DEV_SIZE, 1024},
                            SizeCase{Core::kPidAreaBlockB, 2048, QB_OK, 1024},
                            SizeCase{Core::kPidAreaLastWrittenCount, 1, QB_DEV_SIZE, 2},
                            SizeCase{Core::kPidAreaParameterSetIds, 64, QB_DEV_INVALIDVALUE, 64},
                            SizeCase{kPidVersion, 8, QB_DEV_SIZE, 16},
                            SizeCase{0x03080299, 64, QB_DEV_UNKNOWNPARA, 64}}) {
    const ReadResult read = ReadBytes(object, c.pid, c.readSize);
    EXPECT_EQ(read.result, c.read) << std::hex << c.pid;
    EXPECT_EQ(read.size, c.sizeBack) << std::hex << c.pid;
  }
  const ReadResult text = ReadBytes(object, kPidVersionText, 48);
  EXPECT_EQ(text.result, QB_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.bytes.data()), "4.0.98.0");

  struct WriteCase {
    uint32_t pid;
    uint32_t size;
    QbResult result;
  };
  // Longer than the largest write below. The repeated byte is easy to find again in the block and
  // the flag, the two parameters that are read back afterwards.
  const std::vector<uint8_t> bytes(2048, 0x5A);
  // Writes need the exact size; there is no room for larger ones as with some reads. The derived
  // values are refused as unknown even at their right size. Of the two ids the area does not have,
  // one is an error and the other gets the success code QB_S_IGNORED.
  for (const WriteCase& c : {WriteCase{Core::kPidAreaStart, 4, QB_DEV_SIZE},
                             WriteCase{Core::kPidAreaRampOut, 16, QB_DEV_SIZE},
                             WriteCase{Core::kPidAreaFlag, 1, QB_OK},
                             WriteCase{Core::kPidAreaFlag, 2, QB_DEV_SIZE},
                             WriteCase{Core::kPidAreaBlockA, 1024, QB_OK},
                             WriteCase{Core::kPidAreaBlockB, 1000, QB_DEV_SIZE},
                             WriteCase{Core::kPidAreaLength, 8, QB_DEV_UNKNOWNPARA},
                             WriteCase{Core::kPidAreaValid, 1, QB_DEV_UNKNOWNPARA},
                             WriteCase{Core::kPidAreaLastWrittenCount, 2, QB_DEV_UNKNOWNPARA},
                             WriteCase{0x03080299, 4, QB_DEV_UNKNOWNPARA},
                             WriteCase{0x0308A299, 4, QB_S_IGNORED}}) {
    EXPECT_EQ(object->SetObjPara(c.pid, c.size, bytes.data(), 0), c.result) << std::hex << c.pid;
  }
  const ReadResult blockA = ReadBytes(object, Core::kPidAreaBlockA, 1024);
  EXPECT_EQ(blockA.bytes, std::vector<uint8_t>(1024, 0x5A));
  uint8_t flag = 0;
  EXPECT_EQ(ReadPara(object, Core::kPidAreaFlag, flag), QB_OK);
  EXPECT_EQ(flag, 0x5A);
  EXPECT_EQ(ReadPara(object, Core::kPidAreaLength, length), QB_OK);
  EXPECT_EQ(length, 50.0);  // refused writes changed nothing

  uint32_t size = 8;
  void* data = &start;
  // The selector has to be 0 for reads and writes, even where id and size are right.
  EXPECT_EQ(object->GetObjPara(Core::kPidAreaStart, size, data, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(object->SetObjPara(Core::kPidAreaStart, 8, &start, 1), QB_DEV_SELECTOR);
  // The area has not left INIT, so it is neither registered nor bound to the part and dropping the
  // reference is enough.
  object->Release();
}

// --- the parameter-set id list ----------------------------------------------------------------

struct IdWriteCase {
  const char* name;
  std::vector<uint32_t> earlier;  // written first, when not empty
  uint32_t size;                  // bytes of the write under test, from {31, 32, 33}
  bool noMemory;
  QbResult result;
  std::vector<uint32_t> stored;  // empty: nothing stored
  // Whole entries in the last attempt, size / 4 rounded down, and a refused attempt counts too: 12
  // bytes give 3, 6 bytes give 1.
  uint16_t lastWrittenCount;
};

void PrintTo(const IdWriteCase& c, std::ostream* os) { *os << c.name; }

// The fixture is not parameterized itself, so the parameter comes in through the interface class
// beside it.
class AreaIdListWrite : public ControlAreaTest, public ::testing::WithParamInterface<IdWriteCase> {};

TEST_P(AreaIdListWrite, ResultStoredIdsAndLastWrittenCount) {
  const IdWriteCase& c = GetParam();
  IComponentObject* object = MakeArea({}, QB_STATE_INIT);
  ASSERT_NE(object, nullptr);
  if (!c.earlier.empty()) {
    ASSERT_EQ(WriteU32List(object, Core::kPidAreaParameterSetIds, c.earlier), QB_OK);
  }
  const uint32_t written[] = {31, 32, 33};
  // Makes the allocations from here on fail, beginning with the next. It is switched off again
  // right after the write, before the checks and ReadBytes need memory of their own.
  if (c.noMemory) QbStandInFailAllocationsAfter(0);
  const QbResult r = object->SetObjPara(Core::kPidAreaParameterSetIds, c.size, written, 0);
  QbStandInFailAllocationsAfter(-1);
  EXPECT_EQ(r, c.result);

  const ReadResult ids = ReadBytes(object, Core::kPidAreaParameterSetIds, 64);
  // A list without entries reads as an invalid value, not as a successful read of 0 bytes.
  if (c.stored.empty()) {
    EXPECT_EQ(ids.result, QB_DEV_INVALIDVALUE);
  } else {
    EXPECT_EQ(ids.result, QB_OK);
    EXPECT_EQ(ids.U32s(), c.stored);
  }
  // Set to a value that no case expects, so a read that writes nothing is noticed.
  uint16_t count = 0xFFFF;
  EXPECT_EQ(ReadPara(object, Core::kPidAreaLastWrittenCount, count), QB_OK);
  EXPECT_EQ(count, c.lastWrittenCount);
  // A failed allocation must not fix the number of entries or leave a half-made list: the same two
  // ids go in at the second attempt.
  if (c.noMemory) {
    // With memory again the list can still be written.
    EXPECT_EQ(object->SetObjPara(Core::kPidAreaParameterSetIds, 8, written, 0), QB_OK);
    EXPECT_EQ(ReadBytes(object, Core::kPidAreaParameterSetIds, 64).U32s(), (std::vector<uint32_t>{31, 32}));
  }
  object->Release();
}

// The first successful write with entries fixes their number, and later writes may change the
// values but not the count. An empty write is fine while the list is empty, yet after two ids it
// is 0 entries against 2 and refused. Every refusal leaves the stored ids as they were.
INSTANTIATE_TEST_SUITE_P(
    Writes, AreaIdListWrite,
    ::testing::Values(
        IdWriteCase{"FirstWriteFixesTheCount", {}, 8, false, QB_OK, {31, 32}, 2},
        IdWriteCase{"SameCountOverwrites", {21, 22}, 8, false, QB_OK, {31, 32}, 2},
        IdWriteCase{"MoreEntriesAreRefused", {21, 22}, 12, false, QB_DEV_SIZE, {21, 22}, 3},
        IdWriteCase{"FewerEntriesAreRefused", {21, 22, 23}, 8, false, QB_DEV_SIZE, {21, 22, 23}, 2},
        IdWriteCase{"NotWholeEntries", {}, 6, false, QB_DEV_SIZE, {}, 1},
        IdWriteCase{"NotWholeEntriesAfterAWrite", {21, 22}, 6, false, QB_DEV_SIZE, {21, 22}, 1},
        IdWriteCase{"EmptyWriteToAnEmptyList", {}, 0, false, QB_OK, {}, 0},
        IdWriteCase{"EmptyWriteAfterAWrite", {21, 22}, 0, false, QB_DEV_SIZE, {21, 22}, 0},
        IdWriteCase{"NoMemoryForTheList", {}, 8, true, QB_DEV_NOMEMORY, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlAreaTest, IdListReadWithAShortBufferGetsTheSizeNeeded) {
  IComponentObject* object = MakeArea({7, 0, 9}, QB_STATE_INIT);
  // The area is still in INIT and has not seen MakeArea's list, so the ids are written directly.
  ASSERT_EQ(WriteU32List(object, Core::kPidAreaParameterSetIds, {7, 0, 9}), QB_OK);
  const ReadResult shortRead = ReadBytes(object, Core::kPidAreaParameterSetIds, 8);
  EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
  // Three ids of 4 bytes. The caller can repeat the read with this size, as is done next.
  EXPECT_EQ(shortRead.size, 12u);
  const ReadResult read = ReadBytes(object, Core::kPidAreaParameterSetIds, 12);
  EXPECT_EQ(read.result, QB_OK);
  EXPECT_EQ(read.U32s(), (std::vector<uint32_t>{7, 0, 9}));
  object->Release();
}

// A refused id write in the init list stops the list, so the configuration
// error fails the start instead of passing as success.
TEST_F(ControlAreaTest, ARefusedIdWriteInTheInitListFailsTheStart) {
  // Hides the fixture's list on purpose of the odd size: MakeArea builds whole entries only, and
  // six bytes are one and a half.
  InitListBuilder list;
  const uint8_t sixBytes[6] = {7, 0, 0, 0, 9, 0};
  list.Add(Core::kPidAreaParameterSetIds, sixBytes, 6);
  QbResult r = QB_OK;
  EXPECT_EQ(Create(Core::CLSID_ControlArea, kAreaId, kPartId, "Area1", QB_STATE_PREOP, list.Data(), &r), nullptr);
  // Bits 12 to 15 are masked out on both sides, so the test does not depend on them; all other
  // bits of the code have to match.
  EXPECT_EQ(r & 0xFFFF0FFF, QB_DEV_SIZE & 0xFFFF0FFF);
  // The failed start leaves nothing behind, neither at the part nor at the server.
  EXPECT_EQ(part->HeldAreas(), 0u);
  EXPECT_FALSE(runtime.server.IsRegistered(kAreaId));
}

// --- resolution of the parameter sets -----------------------------------------------------------

TEST_F(ControlAreaTest, IdsWithAZeroInTheMiddleResolveAroundIt) {
  IComponentObject* object = MakeArea({7, 0, 9});
  ASSERT_NE(object, nullptr);
  // Counted in PREOP, before the ids are resolved, so the difference below is what the area itself
  // takes.
  const uint32_t refs7 = RefsOf(sets[0]), refs9 = RefsOf(sets[1]);
  ASSERT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
  // One reference for each resolved entry, held until the area is taken back.
  EXPECT_EQ(RefsOf(sets[0]), refs7 + 1);
  EXPECT_EQ(RefsOf(sets[1]), refs9 + 1);

  ControlArea* area = AreaObject(object);
  ParameterSet* set = nullptr;
  EXPECT_EQ(area->GetParameterSet(0, &set), QB_OK);
  EXPECT_EQ(set, SetObject(0));
  set = nullptr;
  // An id of 0 keeps its place in the list but stands for no set. Asking for it fails like an
  // index past the end, without a message and without touching the out pointer.
  EXPECT_EQ(area->GetParameterSet(1, &set), QB_E_POINTER);
  EXPECT_EQ(set, nullptr);
  // Indexes follow the configured list and do not close up over the zero: id 9 stays at 2.
  EXPECT_EQ(area->GetParameterSet(2, &set), QB_OK);
  EXPECT_EQ(set, SetObject(1));
  EXPECT_EQ(area->GetParameterSet(3, &set), QB_E_POINTER);
  EXPECT_EQ(area->GetParameterSet(0, nullptr), QB_E_POINTER);
  EXPECT_TRUE(EventIds().empty());

  Finish(object);
  EXPECT_EQ(RefsOf(sets[0]), refs7);
  EXPECT_EQ(RefsOf(sets[1]), refs9);
}

TEST_F(ControlAreaTest, NoIdsConfiguredFailsWith9075) {
  IComponentObject* object = MakeArea({});
  ASSERT_NE(object, nullptr);
  // An area without ids can reach PREOP; the list is first required on the way to SAFEOP, and the
  // failed step leaves the area in PREOP.
  EXPECT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_DEV_NODATAAREA);
  uint32_t state = 0;
  object->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_PREOP);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{9075});
  EXPECT_EQ(EventArguments(0), std::vector<std::string>{"Area1"});
  Finish(object);
}

struct MissingSetCase {
  const char* name;
  uint32_t id;
  QbResult result;  // the object server's answer
};

void PrintTo(const MissingSetCase& c, std::ostream* os) { *os << c.name; }

class AreaMissingSet : public ControlAreaTest, public ::testing::WithParamInterface<MissingSetCase> {};

// A set that cannot be had ends the transition with the server's code; the
// sets resolved before it stay held until PREOP->INIT.
TEST_P(AreaMissingSet, FailsWith9076AndTheLookUpsCode) {
  const MissingSetCase& c = GetParam();
  // The bad id stands between two good ones, which shows both sides: the set before it has been
  // resolved, the one after it is not looked up.
  IComponentObject* object = MakeArea({7, c.id, 9});
  ASSERT_NE(object, nullptr);
  const uint32_t refs7 = RefsOf(sets[0]), refs9 = RefsOf(sets[1]);
  EXPECT_EQ(MoveTo(object, QB_STATE_SAFEOP), c.result);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{9076});
  const std::string id = std::to_string(c.id);
  // The id appears twice among the arguments, after the name of the area.
  EXPECT_EQ(EventArguments(0), (std::vector<std::string>{"Area1", id, id}));
  EXPECT_EQ(RefsOf(sets[0]), refs7 + 1);
  EXPECT_EQ(RefsOf(sets[1]), refs9);  // not reached
  Finish(object);
  // Finish takes the area back to INIT, where the set from the failed transition is given up as
  // well.
  EXPECT_EQ(RefsOf(sets[0]), refs7);
}

// The part is registered but is no parameter set, so its look-up fails at the interface and not at
// the id.
INSTANTIATE_TEST_SUITE_P(Ids, AreaMissingSet,
                         ::testing::Values(MissingSetCase{"NoSuchObject", kUnknownId, QB_DEV_INVALIDOID},
                                           MissingSetCase{"NotAContainer", kPartId, QB_DEV_NOIFACE}),
                         [](const auto& info) { return std::string(info.param.name); });

class AreaVersionMismatch : public ControlAreaTest, public ::testing::WithParamInterface<std::vector<uint32_t>> {};

// Wherever the mismatching set stands, every entry is resolved and the
// transition fails with the version code.
TEST_P(AreaVersionMismatch, FailsWhereverTheSetStands) {
  const std::vector<uint32_t>& ids = GetParam();
  IComponentObject* object = MakeArea(ids);
  ASSERT_NE(object, nullptr);
  // Unlike a set that cannot be found, a mismatch does not end the loop over the ids: with {11, 7}
  // the 7 behind it is resolved too, and the error comes at the end.
  EXPECT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_DEV_VERSION);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{9074});
  EXPECT_EQ(EventArguments(0), (std::vector<std::string>{"SetOld", "4.0.97.0", "Area1", "4.0.98.0"}));
  // The old set was turned down by its version alone, without a call of its GetObject.
  EXPECT_EQ(otherVersion->objectRequests, 0);
  ControlArea* area = AreaObject(object);
  for (uint16_t i = 0; i < ids.size(); ++i) {
    ParameterSet* set = nullptr;
    // The entry of the mismatching set stays empty, while the other one is usable although the
    // transition failed.
    if (ids[i] == 11) {
      EXPECT_EQ(area->GetParameterSet(i, &set), QB_E_POINTER) << i;
    } else {
      EXPECT_EQ(area->GetParameterSet(i, &set), QB_OK) << i;
      // The only other id in both orders is 7, which is index 0 in sets.
      EXPECT_EQ(set, SetObject(0));
    }
  }
  Finish(object);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(otherVersion)), 2u);  // the test's and the server's
}

INSTANTIATE_TEST_SUITE_P(Orders, AreaVersionMismatch,
                         ::testing::Values(std::vector<uint32_t>{11, 7}, std::vector<uint32_t>{7, 11}),
                         [](const auto& info) { return info.param[0] == 11 ? std::string("First") : "Last"; });

TEST_F(ControlAreaTest, ASecondStartResolvesTheListAnew) {
  IComponentObject* object = MakeArea({7, 9});
  ASSERT_NE(object, nullptr);
  const uint32_t refs7 = RefsOf(sets[0]);
  ASSERT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
  ASSERT_EQ(MoveTo(object, QB_STATE_PREOP), QB_OK);
  // The same number of ids in the other order, since the count is fixed by the first list.
  ASSERT_EQ(WriteU32List(object, Core::kPidAreaParameterSetIds, {9, 7}), QB_OK);
  ASSERT_EQ(MoveTo(object, QB_STATE_SAFEOP), QB_OK);
  // One more than at the beginning, not two: the reference of the first start has been given back
  // by now.
  EXPECT_EQ(RefsOf(sets[0]), refs7 + 1);
  ParameterSet* set = nullptr;
  EXPECT_EQ(AreaObject(object)->GetParameterSet(0, &set), QB_OK);
  // Index 0 now means id 9, so the result comes from the new list and not from the first start.
  EXPECT_EQ(set, SetObject(1));
  Finish(object);
}

// --- binding to the part ---------------------------------------------------------------------------

TEST_F(ControlAreaTest, RegistersWithItsPartAndLeavesIt) {
  // Taken before the area exists, so that its own reference to the part shows up as + 1 later.
  const uint32_t partRefs = RefsOf(static_cast<IComponentObject*>(part));
  IComponentObject* object = MakeArea({7});
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(part->HeldAreas(), 1u);
  IControlArea* found = nullptr;
  EXPECT_EQ(part->FindControlArea(50.0, &found), QB_OK);
  ASSERT_NE(found, nullptr);
  ControlArea* internal = nullptr;
  found->GetObject(&internal);
  EXPECT_EQ(static_cast<IComponentObject*>(internal), object);
  // A found area comes with a reference for the caller. The second search finds nothing, as 150
  // lies beyond the end at 100, and needs no Release.
  found->Release();
  EXPECT_EQ(part->FindControlArea(150.0, &found), QB_S_IGNORED);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(part)), partRefs + 1);  // the area holds its part
  // The step to INIT undoes the binding in both directions: the part drops the area, and the area
  // drops its reference to the part.
  ASSERT_EQ(MoveTo(object, QB_STATE_INIT), QB_OK);
  EXPECT_EQ(part->HeldAreas(), 0u);
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(part)), partRefs);
  EXPECT_TRUE(EventIds().empty());
  object->Release();
}

struct ParentCase {
  const char* name;
  uint32_t parentId;
  // Makes the part itself turn the area down, which is a different failure from a parent that is
  // missing or is no part.
  bool refuse;
  QbResult result;
  const char* text;
};

void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class AreaParent : public ControlAreaTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(AreaParent, WithoutAPartThatTakesItTheAreaStaysInInit) {
  const ParentCase& c = GetParam();
  part->refuseAreas = c.refuse;
  // Both baselines are taken right before the attempt, so a leak on the failing path shows up as a
  // difference.
  const int64_t blocks = LiveBlocks();
  const uint32_t eventLoggerRefs = runtime.eventLogger.refs.Value();
  QbResult r = QB_OK;
  // MakeArea returns null, so there is no object to release here; whatever the attempt had taken
  // must already be given back.
  EXPECT_EQ(MakeArea({7}, QB_STATE_PREOP, &r, c.parentId), nullptr);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{9029});
  EXPECT_EQ(EventArguments(0), std::vector<std::string>{c.text});
  EXPECT_EQ(part->HeldAreas(), 0u);
  EXPECT_FALSE(runtime.server.IsRegistered(kAreaId));
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_EQ(runtime.eventLogger.refs.Value(), eventLoggerRefs);
}

// Id 7 is a registered parameter set and therefore found, but it does not answer as a part. The
// first two cases share their text because neither gets as far as a part; the third reaches one
// and reports its refusal.
INSTANTIATE_TEST_SUITE_P(
    Parents, AreaParent,
    ::testing::Values(ParentCase{"NoSuchObject", kUnknownId, false, QB_DEV_INVALIDOID, "parent - KyrPart is expected."},
                      ParentCase{"NotAPart", 7, false, QB_DEV_NOIFACE, "parent - KyrPart is expected."},
                      ParentCase{"PartRefuses", kPartId, true, QB_DEV_INVALIDSTATE, "KyrPart"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the whole way -------------------------------------------------------------------------------------

TEST_F(ControlAreaTest, InitToOpAndBackGivesEverythingBack) {
  // All counts are taken before the area is made and compared again at the very end, which also
  // covers what the transitions in between take for a time.
  const int64_t blocks = LiveBlocks();
  const uint32_t eventLoggerRefs = runtime.eventLogger.refs.Value();
  const uint32_t serverRefs = runtime.server.refs.Value();
  const uint32_t partRefs = RefsOf(static_cast<IComponentObject*>(part));
  const uint32_t refs7 = RefsOf(sets[0]);

  IComponentObject* object = MakeArea({7, 0}, QB_STATE_INIT);
  ASSERT_NE(object, nullptr);
  // The start is done in two calls here, INIT first and the list with the step to PREOP, instead
  // of letting Create do both.
  ASSERT_EQ(ToPreopWithList(object), QB_OK);
  for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_OP}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  EXPECT_TRUE(runtime.server.IsRegistered(kAreaId));
  // Two ids again, so the count is not the reason for the refusal; the list is locked by the
  // state, and the read below still finds the old ids.
  EXPECT_EQ(WriteU32List(object, Core::kPidAreaParameterSetIds, {9, 7}), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ReadBytes(object, Core::kPidAreaParameterSetIds, 8).U32s(), (std::vector<uint32_t>{7, 0}));
  EXPECT_EQ(WritePara(object, Core::kPidAreaRampOut, 40.0), QB_OK);  // still writable in OP
  // The longer ramp out begins at 60, so 80 gives (100 - 80) / 40 = 0.5. With the old 20 it would
  // still be 1, which proves that the write took effect in OP.
  EXPECT_DOUBLE_EQ(AreaObject(object)->Weight(80.0), 0.5);

  // Downwards one state at a time. The registration, the part, the sets, the logger and the server
  // must all be free once INIT is reached, before the object itself goes.
  for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT}) ASSERT_EQ(MoveTo(object, state), QB_OK);
  EXPECT_FALSE(runtime.server.IsRegistered(kAreaId));
  EXPECT_EQ(RefsOf(static_cast<IComponentObject*>(part)), partRefs);
  EXPECT_EQ(RefsOf(sets[0]), refs7);
  EXPECT_EQ(runtime.eventLogger.refs.Value(), eventLoggerRefs);
  EXPECT_EQ(runtime.server.refs.Value(), serverRefs);
  // 0 means that this was the last reference. The blocks are compared afterwards because the
  // object's own memory is among them.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(LiveBlocks(), blocks);
  EXPECT_TRUE(EventIds().empty());
}

}  // namespace
}  // namespace tracktest
