// The processing unit's interfaces: QueryInterface, the registration slots,
// the data areas through GetDataArea and IAdiImage, the lookups of control
// areas and tracks, the dump trigger, the list writers and the parameter
// table's Repository-backed ids, mover registration through the lines, the
// operating mode, runtime notifications and the reads of the unit's own ADS
// index groups.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "ads/AdsCodes.h"
#include "core/DataKinds.h"
#include "core/ModuleDataRecord.h"
#include "core/SimulatedModuleIo.h"
#include "core/fakes/CapturingLogger.h"
#include "core/fakes/FakeMotorModule.h"
#include "core/fakes/UnitWorld.h"
#include "framework/util/StreamWriter.h"
#include "qb/AllocationCounter.h"

namespace coretest {
namespace {

constexpr uint32_t kTaskA = 0x02010010;
constexpr uint32_t kTaskB = 0x02010011;

// The registration slots take an IBaseInterface. Going through IComponentObject names one base of
// the fake, so registering and unregistering pass the same pointer.
IBaseInterface* Base(FakeComponent& object) { return static_cast<IComponentObject*>(&object); }

// Reads one value of T's size through GetObjPara. The call may change size and data, and both are
// dropped here, so a test that needs the answered length calls GetObjPara itself.
template <typename T>
QbResult ReadPara(KyrProcessingUnit* unit, uint32_t pid, T& value) {
  uint32_t size = sizeof value;
  void* data = &value;
  return unit->GetObjPara(pid, size, data, 0);
}

// Reads a list of 32-bit ids into a 32-entry buffer and cuts it to the bytes answered: 8 bytes
// back give two entries. A failed read gives an empty vector, so pass result to tell a failure
// from an empty list. The 0xEEEEEEEE fill makes an entry that was counted but not written stand
// out.
std::vector<uint32_t> ReadList(KyrProcessingUnit* unit, uint32_t pid, QbResult* result = nullptr) {
  std::vector<uint32_t> values(32, 0xEEEEEEEE);
  uint32_t size = static_cast<uint32_t>(values.size() * sizeof(uint32_t));
  void* data = values.data();
  const QbResult r = unit->GetObjPara(pid, size, data, 0);
  if (result) *result = r;
  values.resize(QbSucceeded(r) ? size / sizeof(uint32_t) : 0);
  return values;
}

class UnitInterfaces : public UnitWorld {
 protected:
  // A test moves the unit up itself, with ToPreop or ToOp. Fakes on a test's stack end before the
  // fixture's tear-down, which is why tests take them back from the unit before they return.
  void SetUp() override {
    UnitWorld::SetUp();
    MakeUnit();
  }
  // Takes the states one by one, PREOP, SAFEOP, OP, after the auxiliary line has been given. A
  // failing ASSERT leaves only this helper, not the test that called it.
  void ToOp() {
    GiveAuxiliaryLine();
    ASSERT_EQ(ToPreop(), QB_OK);
    ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  }
  // AddRef returns the count including the new reference, so one less is the count before the
  // call; Release then restores it. With two holders AddRef gives 3 and this returns 2.
  uint32_t Refs() {
    const uint32_t refs = unit->AddRef() - 1;
    unit->Release();
    return refs;
  }
  // Reads through LocalRead and cuts data to the length it reports. On a refused read that leaves
  // got at 0 data ends up empty, which is how the tests see that nothing was answered.
  uint32_t Read(uint32_t group, uint32_t offset, uint32_t length, std::vector<uint8_t>& data) {
    data.assign(length, 0xEE);
    uint32_t got = 0;
    const uint32_t result = unit->LocalRead(group, offset, length, data.data(), &got);
    data.resize(got);
    return result;
  }
};

// --- QueryInterface ------------------------------------------------------------------

TEST_F(UnitInterfaces, QueryInterfaceAnswersTheTenIdsWithAReferenceAndNothingElse) {
  // The interfaces are different bases of the unit and may lie at different addresses, so the
  // expected pointers are cast one by one. The two base ids must answer the same pointer as
  // IComponentObject, so that callers can compare identity. A null expected value means only that
  // the answer is not null.
  struct Case {
    QbGuid iid;
    void* expected;
  } cases[] = {
      {IID_IBaseInterface, static_cast<IComponentObject*>(unit)},
      {IID_IBaseInterface2, static_cast<IComponentObject*>(unit)},
      {IID_IComponentObject, static_cast<IComponentObject*>(unit)},
      {IID_IAdiImage, nullptr},  // a facet of the unit: checked by behaviour below
      {IID_IParameterPointer, nullptr},
      {IID_ICyclicIoDriver, static_cast<ICyclicIoDriver*>(unit)},
      {IID_IRuntimeNotificationSink, static_cast<IRuntimeNotificationSink*>(unit)},
      {IID_ProcessingUnitRegistration, static_cast<ProcessingUnitRegistration*>(unit)},
      {IID_ControlAreaLookup, static_cast<ControlAreaLookup*>(unit)},
      {IID_TrackInfoLookup, static_cast<TrackInfoLookup*>(unit)},
  };
  const uint32_t refs = Refs();
  for (const Case& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(unit->QueryInterface(c.iid, &out), QB_OK);
    ASSERT_NE(out, nullptr);
    if (c.expected) {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(Refs(), refs + 1);
    static_cast<IBaseInterface*>(out)->Release();
  }
  // The facets reach the unit's data areas and parameters.
  void* out = nullptr;
  ASSERT_EQ(unit->QueryInterface(IID_IAdiImage, &out), QB_OK);
  uint32_t size = 0;
  EXPECT_EQ(static_cast<IAdiImage*>(out)->GetImageSize(kLineTimingArea, &size), QB_OK);
  EXPECT_EQ(size, 896u);
  static_cast<IAdiImage*>(out)->Release();
  ASSERT_EQ(unit->QueryInterface(IID_IParameterPointer, &out), QB_OK);
  uint32_t moverType = 0;
  size = sizeof moverType;
  EXPECT_EQ(static_cast<IParameterPointer*>(out)->GetPara(0x90, &size, &moverType), QB_OK);
  EXPECT_EQ(moverType, 1u);
  static_cast<IParameterPointer*>(out)->Release();

  for (const QbGuid& iid : {IID_ICyclic, IID_IPart, IID_ITrack, IID_IObjectServer, IID_ILypBaseUnitRegistry}) {
    // A non-null start value shows that a refused query clears the pointer instead of leaving it.
    out = unit;
    EXPECT_EQ(unit->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(unit->QueryInterface(IID_IComponentObject, nullptr), QB_E_POINTER);
  EXPECT_EQ(Refs(), refs);
}

// --- registration slots ----------------------------------------------------------------

TEST_F(UnitInterfaces, EverySlotTakingAnInterfaceRefusesNull) {
  ProcessingUnitRegistration* r = unit;
  EXPECT_EQ(r->RegisterLypController(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->AddTrack(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->RegisterChild(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->AddPart(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->AddMover(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->UnregisterLypController(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->RemoveOnaMover(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->RemoveTrack(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->UnregisterChild(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->RemovePart(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->RemoveMover(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->GetAccess(nullptr), QB_E_POINTER);
  EXPECT_EQ(r->Reserved7(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(r->Reserved14(), QB_DEV_INVALIDSTATE);
  ProcessingUnitAccess* access = nullptr;
  ASSERT_EQ(r->GetAccess(&access), QB_OK);
  EXPECT_EQ(access, static_cast<ProcessingUnitAccess*>(unit));
  EXPECT_TRUE(r->IsStartUpPending());
}

TEST_F(UnitInterfaces, RegistrationsReachTheRepositoryWithTheUnitsSink) {
  ASSERT_EQ(ToPreop(), QB_OK);
  FakePartObject part(0x03020001, 7);
  FakeTrackObject track(0x03030001, 9);
  FakeComponent child(0x03050001);
  FakeLypControllerObject first(0x03060001), second(0x03060002);
  ASSERT_EQ(unit->AddPart(&part), QB_OK);
  // Adding hands the unit's logger to the part's model; RemovePart takes it away again below.
  EXPECT_EQ(part.model.logger, unit->GetLogger());
  EXPECT_EQ(unit->Repo().Parts()[0].Id(), part.objectId);
  ASSERT_EQ(unit->AddTrack(&track), QB_OK);
  EXPECT_EQ(track.logger, unit->GetLogger());
  ASSERT_EQ(unit->RegisterChild(Base(child)), QB_OK);
  ASSERT_EQ(unit->RegisterLypController(Base(first)), QB_OK);
  // There is one controller slot: a second controller is refused while the first is in, and
  // unregistering by another pointer must not clear it.
  EXPECT_EQ(unit->RegisterLypController(Base(second)), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(unit->UnregisterLypController(Base(second)), QB_DEV_INVALIDSTATE);

  FakeTrackObject stranger(0x03030002, 10);
  EXPECT_EQ(unit->RemoveTrack(&stranger), QB_DEV_NONAME);
  EXPECT_EQ(unit->RemoveTrack(&track), QB_OK);
  // The removal succeeded, yet the list still has size 1: the entry's place stays, so code that
  // walks the list has to expect an emptied place.
  EXPECT_EQ(unit->Repo().Tracks().Size(), 1u);
  EXPECT_EQ(unit->RemovePart(&part), QB_OK);
  EXPECT_EQ(part.model.logger, nullptr);  // the owner link is cleared
  // A part with this unit's logger that was not added: a failed removal must leave its logger
  // alone, so the lookup has to come before the clearing.
  FakePartObject otherPart(0x03020002, 8);
  otherPart.model.logger = unit->GetLogger();
  EXPECT_EQ(unit->RemovePart(&otherPart), QB_DEV_NONAME);
  EXPECT_EQ(otherPart.model.logger, unit->GetLogger());  // not ours: untouched
  EXPECT_EQ(unit->UnregisterChild(Base(child)), QB_OK);
  EXPECT_EQ(unit->UnregisterLypController(Base(first)), QB_OK);
  // A sum of 5 for five fakes, one reference each: the unit has given back what it took at
  // registration.
  EXPECT_EQ(part.refs.load() + track.refs.load() + child.refs.load() + first.refs.load() + second.refs.load(), 5);
}

// --- data areas ---------------------------------------------------------------------

struct AreaCase {
  uint32_t area;
  uint32_t offset;
  // Bytes asked for going in; 0 with no out pointer asks for the bytes from offset to the area's
  // end.
  uint32_t size;
  bool withOut;
  // Non-zero cuts a request that runs over the end down to what is left; zero refuses it.
  uint32_t clip;
  QbResult result;
  // The size after the call: the bytes granted or left, or the size as passed in when the call is
  // refused.
  uint32_t sizeAfter;
  int64_t byteOffset;  // into the area, -1 for no pointer
};

// Area 0 is 16 bytes of status words, area 19 has 896 bytes, area 17 ten doubles and area 20 eight
// bytes per encoder slot. A row makes one GetDataArea call and compares the result, the size
// written back and where the pointer lies in the area.
TEST_F(UnitInterfaces, GetDataAreaByAreaOffsetSizeAndClip) {
  // Three slots give area 20 a length of 24 bytes, so 16 bytes from offset 8 just fit and offset
  // 24 is already the end.
  unit->ResizeCorrectedEncoderImage(3);
  // At offset 12 four of the 16 status bytes are left: a request for 8 becomes 4 with clip and
  // QB_DEV_SIZE without. Area 17 works by whole entries: offset 79 is entry 79 / 8 = 9, which
  // starts at byte 72, while 80 is entry 10 of ten and is refused even with clip. A size query may
  // stand exactly at the end and answers 0, as at 896; one byte further fails.
  const AreaCase cases[] = {
      {0, 12, 8, true, 1, QB_OK, 4, 12},               // the fourth status word, clipped
      {0, 12, 8, true, 0, QB_DEV_SIZE, 8, -1},          // not clipped
      {0, 0, 16, true, 0, QB_OK, 16, 0},
      {0, 16, 4, true, 1, QB_DEV_INVALIDVALUE, 4, -1},  // at the end
      {0, 4, 0, false, 0, QB_OK, 12, -1},               // size query
      {0, 4, 0, true, 0, QB_DEV_NODATAAREA, 0, -1},     // a size query takes no pointer
      {0, 4, 4, false, 0, QB_E_POINTER, 4, -1},
      {19, 896, 0, false, 0, QB_OK, 0, -1},
      {19, 897, 0, false, 0, QB_DEV_NODATAAREA, 0, -1},
      {19, 888, 8, true, 0, QB_OK, 8, 888},
      {17, 0, 0, false, 0, QB_OK, 80, -1},
      {17, 79, 8, true, 0, QB_OK, 8, 72},               // entry offset / 8
      {17, 80, 8, true, 1, QB_DEV_INVALIDVALUE, 8, -1}, // past the table
      {17, 0x7FFFFFF8, 8, true, 1, QB_DEV_INVALIDVALUE, 8, -1},
      {20, 8, 16, true, 0, QB_OK, 16, 8},
      {20, 24, 8, true, 1, QB_DEV_INVALIDVALUE, 8, -1},
      {1, 0, 4, true, 1, QB_DEV_NODATAAREA, 4, -1},
      {18, 0, 4, true, 1, QB_DEV_NODATAAREA, 4, -1},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "area " << c.area << " offset " << c.offset << " size " << c.size);
    uint32_t size = c.size;
    void* out = nullptr;
    EXPECT_EQ(unit->GetDataArea(c.area, c.offset, &size, c.withOut ? &out : nullptr, c.clip), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    // Addresses differ from run to run, so the pointer is compared with the start of the area as
    // the unit's own accessor gives it.
    if (c.byteOffset >= 0) {
      uint8_t* base = nullptr;
      uint32_t whole = 0;
      ASSERT_EQ(unit->GetDataArea(c.area, 0, &whole, nullptr, 0), QB_OK);
      if (c.area == 0) base = reinterpret_cast<uint8_t*>(unit->StatusWords());
      if (c.area == 19) base = reinterpret_cast<uint8_t*>(unit->LineTimings(0));
      if (c.area == 17) base = reinterpret_cast<uint8_t*>(SharedValueTable::Get()->Values());
      if (c.area == 20) base = reinterpret_cast<uint8_t*>(unit->GetCorrectedEncoderImage());
      EXPECT_EQ(static_cast<uint8_t*>(out) - base, c.byteOffset);
    }
  }
  // Without slots area 20 has no data at all.
  unit->ResizeCorrectedEncoderImage(0);
  uint32_t size = 0;
  EXPECT_EQ(unit->GetDataArea(20, 0, &size, nullptr, 0), QB_DEV_NODATAAREA);
  EXPECT_EQ(unit->GetDataArea(0, 0, nullptr, nullptr, 0), QB_E_POINTER);
  // The status words start as 0, 0, 10, 20; the shared values as (i + 1) x 0.01.
  EXPECT_EQ(std::vector<uint32_t>(unit->StatusWords(), unit->StatusWords() + 4), (std::vector<uint32_t>{0, 0, 10, 20}));
  EXPECT_DOUBLE_EQ(SharedValueTable::Get()->Values()[9], 0.1);
}

TEST_F(UnitInterfaces, TheCorrectedEncoderImageGrowsWithZeroedSlots) {
  unit->ResizeCorrectedEncoderImage(2);
  // A mark in an old slot: growing from 2 to 5 must keep it and clear the slots that are added.
  // Five slots of eight bytes make 40.
  unit->GetCorrectedEncoderImage()[1] = 77;
  unit->ResizeCorrectedEncoderImage(5);
  EXPECT_EQ(unit->GetCorrectedEncoderImageSize(), 40u);
  EXPECT_EQ(unit->GetCorrectedEncoderImageVector()->Size(), 5u);
  EXPECT_EQ(unit->GetCorrectedEncoderImage()[1], 77u);
  EXPECT_EQ(unit->GetCorrectedEncoderImage()[4], 0u);
}

TEST_F(UnitInterfaces, AnImagePointerHoldsTheUnitInOpUntilItIsGivenBack) {
  ToOp();
  IAdiImage* image = nullptr;
  ASSERT_EQ(unit->QueryInterface(IID_IAdiImage, reinterpret_cast<void**>(&image)), QB_OK);
  void* words = nullptr;
  // The status words are requested whole, 16 bytes from offset 0. The success counts as a pointer
  // given out and keeps the unit from leaving OP.
  ASSERT_EQ(image->GetImagePtr(16, 0, kStatusWordArea, &words), QB_OK);
  EXPECT_EQ(words, unit->StatusWords());
  // A failed request holds nothing.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(image->GetImagePtr(4, 0, 5, &none), QB_DEV_NODATAAREA);
  EXPECT_EQ(none, nullptr);

  // QB_OK means here that the request was accepted, not that the state has changed; a caller has
  // to read the state back with GetObjState.
  EXPECT_EQ(unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr), QB_OK);
  uint32_t state = 0;
  unit->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_OP);  // deferred while the pointer is out
  // Giving back the last pointer carries out the waiting change in the same call; no second
  // SetObjState is made.
  EXPECT_EQ(image->ReleaseImagePtr(words), QB_OK);
  unit->GetObjState(&state);
  EXPECT_EQ(state, QB_STATE_SAFEOP);
  image->Release();
}

// --- lookups --------------------------------------------------------------------------

TEST_F(UnitInterfaces, TrackInfoIsTwentyFourZeroedBytesWithTheClosedFlagAtByteTwenty) {
  FakeTrackObject track(0x03030001, 9);
  track.topology.offset = 12.5;
  track.topology.length = 3840.0;
  track.topology.polarity = 1;
  track.topology.closed = true;
  ASSERT_EQ(unit->AddTrack(&track), QB_OK);
  uint8_t raw[sizeof(TrackSummary)];
  // The 0xFF fill exposes a byte that GetTrackInfo leaves unwritten.
  std::memset(raw, 0xFF, sizeof raw);
  auto* summary = reinterpret_cast<TrackSummary*>(raw);
  EXPECT_EQ(unit->GetTrackInfo(10, summary), QB_DEV_INVALIDOID);
  EXPECT_EQ(unit->GetTrackInfo(9, nullptr), QB_E_POINTER);
  ASSERT_EQ(unit->GetTrackInfo(9, summary), QB_OK);
  EXPECT_EQ(summary->offset, 12.5);
  EXPECT_EQ(summary->length, 3840.0);
  EXPECT_EQ(summary->polarity, 1u);
  uint32_t closedAsU32 = 0;
  // The flag is read back as four bytes from offset 20, so the bytes behind it are checked as
  // well: 1 comes out only if the other three are zero.
  std::memcpy(&closedAsU32, raw + 20, sizeof closedAsU32);
  EXPECT_EQ(closedAsU32, 1u);
  TrackSummary viaAccess{};
  EXPECT_EQ(static_cast<ProcessingUnitAccess*>(unit)->GetTrackInfo(9, &viaAccess), QB_OK);
  // FindTrack answers the track's own topology, not a copy, so the pointer is good only while the
  // track exists.
  EXPECT_EQ(unit->FindTrack(9), &track.topology);
  EXPECT_EQ(unit->FindTrack(10), nullptr);
  ASSERT_EQ(unit->RemoveTrack(&track), QB_OK);
}

TEST_F(UnitInterfaces, ControlAreasAreFoundThroughThePartOfTheId) {
  FakePartObject part(0x03020001, 7);
  FakeControlArea area;
  ASSERT_EQ(unit->AddPart(&part), QB_OK);
  IControlArea* found = nullptr;
  EXPECT_EQ(unit->FindControlArea(8, 100.0, &found), QB_DEV_INVALIDOID);
  // The part is known but has no area at 100.0, which gets a different answer from the unknown
  // part 8. A caller has to test found or compare with QB_OK before using the pointer.
  EXPECT_EQ(unit->FindControlArea(7, 100.0, &found), QB_S_IGNORED);  // no area there
  EXPECT_EQ(found, nullptr);
  Core::ControlArea* internal = nullptr;
  EXPECT_FALSE(unit->IsInControlArea(7, 100.0, &internal));

  part.area = &area;
  ASSERT_EQ(unit->FindControlArea(7, 250.0, &found), QB_OK);
  EXPECT_EQ(found, static_cast<IControlArea*>(&area));
  EXPECT_EQ(part.lastPosition, 250.0);
  // FindControlArea hands out a reference that the caller gives back. IsInControlArea answers a
  // bare internal pointer and keeps no reference, so the count is 1 again at the end.
  found->Release();
  EXPECT_TRUE(unit->IsInControlArea(7, 251.0, &internal));
  EXPECT_EQ(internal, area.internal);
  EXPECT_FALSE(unit->IsInControlArea(7, 251.0, nullptr));
  EXPECT_FALSE(unit->IsInControlArea(8, 251.0, &internal));
  EXPECT_EQ(area.refs.load(), 1);
  ASSERT_EQ(unit->RemovePart(&part), QB_OK);
}

// --- dump trigger, operating mode, notifications -------------------------------------

TEST_F(UnitInterfaces, OnlyEnabledReasonsOneToFiveRequestADump) {
  KyrConfigBlock& config = *unit->GetConfig();
  // Both the general switch and the switch of the single reason are needed; only reason 4 is set.
  config.DumpEnabled = 1;
  config.DumpReason4 = 1;
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  unit->RequestDump(4);
  EXPECT_FALSE(unit->IsDumpRequested());  // the reasons take effect with PREOP->SAFEOP
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  IDumpTrigger* trigger = unit->GetDumpTrigger();
  // 1, 2, 3 and 5 are in range but not switched on; 0, 6, 255 and 0xFFFFFFFF lie outside 1 to 5
  // and must be ignored as well.
  for (uint32_t reason : {0u, 1u, 2u, 3u, 5u, 6u, 255u, 0xFFFFFFFFu}) trigger->RequestDump(reason);
  EXPECT_FALSE(unit->IsDumpRequested());
  trigger->RequestDump(4);
  EXPECT_TRUE(unit->IsDumpRequested());
}

TEST_F(UnitInterfaces, DumpsNeedTheDumpSwitch) {
  // Reason 4 is on but DumpEnabled stays at its default, so the request must come to nothing even
  // in SAFEOP.
  unit->GetConfig()->DumpReason4 = 1;
  GiveAuxiliaryLine();
  ASSERT_EQ(ToPreop(), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  unit->RequestDump(4);
  EXPECT_FALSE(unit->IsDumpRequested());
}

TEST_F(UnitInterfaces, OperatingModesAboveTwoAreRefused) {
  ProcessingUnitAccess* access = unit;
  // Modes run from 0 to 2. A refused value leaves the current mode, here 0, as it was.
  EXPECT_EQ(access->SetOperationMode(3), QB_DEV_INVALIDVALUE);
  EXPECT_EQ(access->GetOperationMode(), 0u);
  EXPECT_EQ(access->SetOperationMode(0xFFFFFFFF), QB_DEV_INVALIDVALUE);
  TeachingProcedureInterface* teaching = unit->Repo().GetTeachingProcedure();
  unit->GetConfig()->TeachingEnabled = 1;
  ASSERT_FALSE(teaching->IsReady());
  EXPECT_EQ(access->SetOperationMode(1), QB_OK);
  EXPECT_EQ(access->GetOperationMode(), 1u);
  EXPECT_TRUE(teaching->IsReady());  // the start-up of mode 1 counts teaching as done
  EXPECT_EQ(access->SetOperationMode(0), QB_OK);
  EXPECT_EQ(access->GetOperationMode(), 0u);
}

TEST_F(UnitInterfaces, OnlyTheStopNotificationIsCounted) {
  EXPECT_EQ(unit->OnRuntimeNotification(0x01008010, nullptr), QB_OK);
  EXPECT_EQ(unit->NotificationCount(), 0u);
  EXPECT_EQ(unit->OnRuntimeNotification(QB_NOTIFY_STOP, nullptr), QB_OK);
  // The same notification again: both arrivals are counted, with no folding of repeats.
  EXPECT_EQ(unit->OnRuntimeNotification(QB_NOTIFY_STOP, nullptr), QB_OK);
  EXPECT_EQ(unit->NotificationCount(), 2u);
}

// --- movers through the lines -----------------------------------------------------------

TEST_F(UnitInterfaces, AMoverGoesToTheLineOfItsTaskCreatedWhenMissing) {
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeMoverObject a(0x03040001, kTaskA), b(0x03040002, kTaskA), c(0x03040003, kTaskB);
  for (FakeMoverObject* m : {&a, &b, &c}) ASSERT_EQ(unit->AddMover(m), QB_OK);
  // Three movers on two tasks: a and b share the line of kTaskA, which the first registration
  // makes, and c brings in a second one.
  ASSERT_EQ(factory.lines.size(), 2u);
  EXPECT_EQ(factory.lines[0]->taskObjectId, kTaskA);
  EXPECT_EQ(factory.lines[0]->movers, (std::vector<MoverInterface*>{&a.model, &b.model}));
  EXPECT_EQ(factory.lines[1]->movers, (std::vector<MoverInterface*>{&c.model}));
  EXPECT_EQ(unit->Registry().movers.Size(), 3u);
  EXPECT_EQ(unit->Repo().Movers().Size(), 3u);
  EXPECT_EQ(unit->FindProcessingLine(kTaskB), static_cast<ProcessingLineInterface*>(factory.lines[1]));
  EXPECT_EQ(factory.lines.size(), 2u);

  // Removal: the Repository lets go, the line of the task decides.
  EXPECT_EQ(unit->RemoveMover(&b), QB_OK);
  EXPECT_EQ(factory.lines[0]->movers, (std::vector<MoverInterface*>{&a.model}));
  // The answer of the line counts here, so a repeated removal fails instead of passing quietly.
  EXPECT_EQ(unit->RemoveMover(&b), QB_DEV_INVALIDSTATE);  // the line no longer has it
  FakeMoverObject elsewhere(0x03040004, 0x02010099);
  // Removing must not make a line: none exists for task 0x02010099, and the count stays at two.
  EXPECT_EQ(unit->RemoveMover(&elsewhere), QB_DEV_INVALIDSTATE);  // no line, none created
  EXPECT_EQ(factory.lines.size(), 2u);
  EXPECT_EQ(b.refs.load(), 1);
  for (FakeMoverObject* m : {&a, &c}) EXPECT_EQ(unit->RemoveMover(m), QB_OK);
}

TEST_F(UnitInterfaces, AMoverNoLineTakesIsReportedAndNotRegistered) {
  CapturingLogger logger;
  unit->SetLogger(&logger);
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeMoverObject mover(0x03040001, kTaskA);
  // Four causes follow in turn: no line can be made, the line refuses the mover, the mover's owner
  // query fails, and the mover is null.
  factory.failNext = 1;  // the line cannot be made
  EXPECT_EQ(unit->AddMover(&mover), QB_DEV_INVALIDSTATE);
  // The failed attempt left no line behind, so this lookup makes the one that the next steps use.
  unit->FindProcessingLine(kTaskA)->SetLogger(nullptr);
  factory.lines[0]->acceptsMovers = false;
  EXPECT_EQ(unit->AddMover(&mover), QB_DEV_INVALIDSTATE);
  mover.getOwnerResult = QB_E_FAIL;
  EXPECT_EQ(unit->AddMover(&mover), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(unit->AddMover(nullptr), QB_E_POINTER);
  // A refused mover must not stay half registered: it is in neither list and holds no extra
  // reference.
  EXPECT_TRUE(unit->Repo().Movers().Empty());
  EXPECT_TRUE(unit->Registry().movers.Empty());
  EXPECT_EQ(mover.refs.load(), 1);
  ASSERT_EQ(logger.reports.size(), 4u);
  for (const Report& r : logger.reports) {
    EXPECT_EQ(r.id, 9034u);
    EXPECT_EQ(r.kind, MessageKind::Error);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"mover"}));
  }
  // The result code is reported as an unsigned number: 0x80004003 becomes 2147500035, where a
  // signed conversion would give -2147467261.
  EXPECT_EQ(logger.reports[0].numbers, (std::vector<double>{double(0x98110712u)}));
  EXPECT_EQ(logger.reports[3].numbers, (std::vector<double>{double(0x80004003u)}));
}

TEST_F(UnitInterfaces, ALineTheRepositoryCannotListIsTakenDownAndDropped) {
  ASSERT_EQ(ToPreop(), QB_OK);
  factory.linesAnswerLineInterface = false;
  FakeMoverObject mover(0x03040001, kTaskA);
  EXPECT_EQ(unit->AddMover(&mover), QB_DEV_INVALIDSTATE);
  // The line is destroyed by now, so its pointer in factory.lines may only be counted, not
  // followed. The journal shows the way back: up to state 2, down to 1, then destroyed.
  ASSERT_EQ(factory.lines.size(), 1u);
  EXPECT_EQ(factory.journal,
            (Journal{"ProcessingLine state 2", "ProcessingLine state 1", "ProcessingLine destroyed"}));
  EXPECT_TRUE(unit->Registry().lines.Empty());
}

TEST_F(UnitInterfaces, OnaMoversNeedTheNewerGenerationSwitchedOn) {
  CapturingLogger logger;
  unit->SetLogger(&logger);
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeMoverObject mover(0x03040001, kTaskA);
  // The refusal is only traced; no report is logged, which is why the single report counted
  // further down belongs to the object that is no mover.
  EXPECT_EQ(unit->AddOnaMover(Base(mover)), QB_DEV_INVALIDSTATE);
  EXPECT_TRUE(Traced(20, "Kyr1: Detected use of Ona development modules - Make sure that they are enabled first via "
                         "parameter of the processing unit. 98110712"));
  EXPECT_TRUE(unit->Repo().Movers().Empty());

  unit->GetConfig()->OnaEnabled = 1;
  ASSERT_EQ(unit->AddOnaMover(Base(mover)), QB_OK);
  EXPECT_EQ(unit->Repo().Movers().Size(), 1u);
  EXPECT_TRUE(factory.lines.empty());  // Ona movers are no line's
  FakeComponent notAMover(0x03040009);
  EXPECT_EQ(unit->AddOnaMover(Base(notAMover)), QB_E_NOINTERFACE);
  ASSERT_EQ(logger.reports.size(), 1u);
  EXPECT_EQ(logger.reports[0].texts, (std::vector<std::string>{"Ona Mover"}));
  // With the newer generation the mover's registration goes the same way.
  FakeMoverObject second(0x03040002, kTaskA);
  EXPECT_EQ(unit->AddMover(&second), QB_OK);
  EXPECT_EQ(unit->RemoveOnaMover(Base(mover)), QB_OK);
  EXPECT_EQ(unit->RemoveMover(&second), QB_OK);
  // No line takes part in this path, so a repeated removal gives QB_DEV_NONAME and not the
  // QB_DEV_INVALIDSTATE of the line path.
  EXPECT_EQ(unit->RemoveMover(&second), QB_DEV_NONAME);
  EXPECT_EQ(mover.refs.load() + second.refs.load(), 2);
}

// --- list writers and the parameter table's Repository-backed ids ------------------------

TEST_F(UnitInterfaces, ListWritersCountOnlyWhatTheyWrite) {
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeMoverObject a(0x03040001, kTaskA), hidden(0x03040002, kTaskA), gone(0x03040003, kTaskB);
  // This mover is registered but does not answer the component interface, so there is no object id
  // to write for it.
  hidden.answersComponent = false;
  for (FakeMoverObject* m : {&a, &hidden, &gone}) ASSERT_EQ(unit->AddMover(m), QB_OK);
  ASSERT_EQ(unit->RemoveMover(&gone), QB_OK);

  uint32_t words[8] = {};
  StreamWriter writer(words, sizeof words);
  unit->WriteMoverIds(&writer);
  // 8 bytes are one count and one id. The count has to leave out the hidden and the removed mover,
  // since a reader takes as many ids as it says.
  EXPECT_EQ(writer.GetTotal(), 8);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], a.objectId);

  StreamWriter lines(words, sizeof words);
  unit->WriteLineTaskIds(&lines);
  // 12 bytes are the count and two task ids: the line of kTaskB is still listed although its only
  // mover is gone.
  EXPECT_EQ(lines.GetTotal(), 12);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 3), (std::vector<uint32_t>{2, kTaskA, kTaskB}));

  StreamWriter none(words, sizeof words);
  unit->WritePartIds(&none);
  unit->WriteTrackIds(&none);
  // Two empty lists still write their counts, 4 bytes of zero for each list, so a reader of the
  // stream stays in step.
  EXPECT_EQ(none.GetTotal(), 8);
  EXPECT_EQ(words[0], 0u);
  unit->WriteMoverIds(nullptr);
  for (FakeMoverObject* m : {&a, &hidden}) ASSERT_EQ(unit->RemoveMover(m), QB_OK);
}

TEST_F(UnitInterfaces, TheParameterTableReadsTheRepositorysListsInOp) {
  FakePartObject part(0x03020001, 7);
  FakeTrackObject track(0x03030001, 9);
  FakeComponent child(0x03050001);
  FakeLypControllerObject controller(0x03060001);
  controller.setting = 0x1234;
  FakeMoverObject a(0x03040001, kTaskA), b(0x03040002, kTaskB);
  a.model.detectedId = 'A';
  b.model.detectedId = 'B';
  ASSERT_EQ(ToPreop(), QB_OK);
  ASSERT_EQ(unit->AddPart(&part), QB_OK);
  ASSERT_EQ(unit->AddTrack(&track), QB_OK);
  ASSERT_EQ(unit->RegisterChild(Base(child)), QB_OK);
  ASSERT_EQ(unit->RegisterLypController(Base(controller)), QB_OK);
  for (FakeMoverObject* m : {&a, &b}) ASSERT_EQ(unit->AddMover(m), QB_OK);

  QbResult r = QB_OK;
  ReadList(unit, 0x0308020B, &r);
  EXPECT_EQ(r, QB_DEV_INVALIDSTATE);  // the id lists are read in OP
  // The two lines' tasks join the unit's barrier in SAFEOP->OP.
  for (uint32_t task : {kTaskA, kTaskB}) ASSERT_NE(runtime.CreateTask({task, "Task", 250000, task - kTaskA + 1}), nullptr);
  // ToOp is not used here: the two lines that the movers brought in are enough, so no auxiliary
  // line is given.
  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(unit->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);

  EXPECT_EQ(ReadList(unit, 0x0308020B), (std::vector<uint32_t>{a.objectId, b.objectId}));
  EXPECT_EQ(ReadList(unit, 0x03080224), (std::vector<uint32_t>{part.objectId}));
  EXPECT_EQ(ReadList(unit, 0x0308020F), (std::vector<uint32_t>{track.objectId}));
  EXPECT_EQ(ReadList(unit, 0x0308031D), (std::vector<uint32_t>{child.objectId}));
  EXPECT_EQ(ReadList(unit, 0x0000009D), (std::vector<uint32_t>{kTaskA, kTaskB}));
  EXPECT_EQ(ReadList(unit, 0x0308027C), (std::vector<uint32_t>{'A', 'B'}));
  struct Count {
    uint32_t pid;
    uint32_t value;
  };
  for (const Count& c : {Count{0x0308020A, 2}, Count{0x03080203, 1}, Count{0x0308020E, 1}, Count{0x0308031C, 1},
                         Count{0x9C, 2}, Count{0x03080505, 0x1234}}) {
    uint32_t value = 0;
    EXPECT_EQ(ReadPara(unit, c.pid, value), QB_OK) << std::hex << c.pid;
    EXPECT_EQ(value, c.value) << std::hex << c.pid;
  }
  uint16_t port = 0xFFFF;
  EXPECT_EQ(ReadPara(unit, 0x030802DA, port), QB_OK);
  EXPECT_EQ(port, unit->Port().PortNumber());
  // The mover list's 16-byte entries: interface and object id.
  std::vector<uint8_t> records(64);
  uint32_t size = static_cast<uint32_t>(records.size());
  void* data = records.data();
  ASSERT_EQ(unit->GetObjPara(0x0308020D, size, data, 0), QB_OK);
  EXPECT_EQ(size, 32u);
  uint32_t id = 0;
  // The second entry starts at byte 16 and has its object id 8 bytes in, behind the interface
  // pointer.
  std::memcpy(&id, records.data() + 16 + 8, sizeof id);
  EXPECT_EQ(id, b.objectId);
  // A short buffer gets the size needed.
  std::vector<uint32_t> one(1);
  size = 4;
  data = one.data();
  EXPECT_EQ(unit->GetObjPara(0x0308020B, size, data, 0), QB_DEV_SIZE);
  // Nothing is cut to fit: two ids need 8 bytes, and the caller can repeat the read with the size
  // it now has.
  EXPECT_EQ(size, 8u);

  ASSERT_EQ(unit->SetObjState(QB_STATE_SAFEOP, nullptr, nullptr), QB_OK);
  ASSERT_EQ(unit->UnregisterChild(Base(child)), QB_OK);
  // Down before the registered objects go.
  ASSERT_EQ(unit->SetObjState(QB_STATE_INIT, nullptr, nullptr), QB_OK);
}

// --- ADS reads of the unit's own index groups --------------------------------------------

// One dictionary object of one kind per module, and the store sized over it.
struct DictionaryModules {
  // The modules share the one table in slot 1; the other slots stay null. The fakes point into
  // this object's own members, so it must not be copied or moved.
  explicit DictionaryModules(uint16_t kind, uint32_t count) {
    entry.kind = kind;
    table.objectIndex = 0x8001;
    table.ordinal = 1;
    table.entryCount = 1;
    table.entries = &entry;
    slots[1] = &table;
    for (uint32_t i = 0; i < count; ++i) {
      // A deque keeps its elements in place when it grows at the end, so the pointers taken in
      // this loop stay valid; a vector could move them.
      modules.emplace_back();
      modules.back().fake.globalNumber = i + 1;
      modules.back().fake.objectId = 0x03070001 + i;
      modules.back().fake.moduleInfo = &modules.back().record;
      modules.back().fake.dictionary = slots;
      list.PushBack(&modules.back().fake);
    }
  }
  struct Module {
    FakeMotorModule fake;
    ModuleDataRecord record{};
  };
  DataDescriptorEntry entry{};
  DataDescriptorTable table{};
  DataDescriptorTable* slots[kDictionarySlotCount] = {};
  std::deque<Module> modules;
  SdkVector<IMotorModule*> list;
};

TEST_F(UnitInterfaces, GroupOneAnswersAKindOfTheStoreWhole) {
  const uint16_t kind = 13;  // a u16 kind, CoE id 0x030802C3
  DictionaryModules modules(kind, 3);
  // The store is sized over the modules first and assigned to them second; the test takes the
  // kind's base address only after both.
  unit->GetModuleDataStore()->Size(modules.list, 64);
  unit->GetModuleDataStore()->Assign(modules.list);
  auto* values = reinterpret_cast<uint8_t*>(unit->GetModuleDataStore()->GetKindBase(kind));
  ASSERT_NE(values, nullptr);
  const uint32_t bytes = GetDataTypeSize(kind) * 3;
  // Distinct bytes, 1 to 6 for three 16-bit values, so a shifted or partial copy cannot pass.
  for (uint32_t i = 0; i < bytes; ++i) values[i] = uint8_t(i + 1);

  std::vector<uint8_t> data;
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x030802C3, bytes, data), kAdsOk);
  EXPECT_EQ(data, std::vector<uint8_t>(values, values + bytes));
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x030802C3, bytes - 1, data), kAdsErrorInvalidSize);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x030802C4, 64, data), kAdsErrorInvalidOffset);  // a kind no module has
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x03089999, 64, data), kAdsErrorInvalidOffset);  // no CoE id
  // Group 2: one item count per module.
  EXPECT_EQ(Read(kAdsGroupModuleItemCounts, 0x030802C3, 64, data), kAdsOk);
  // The modules have one dictionary entry of the kind each, and a count takes one byte: three
  // modules, three bytes.
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(Read(kAdsGroupModuleItemCounts, 0x030802C3, 2, data), kAdsErrorInvalidSize);
}

TEST_F(UnitInterfaces, GroupOneReadsTheModuleValuesOfTheObjectTable) {
  DictionaryModules modules(13, 2);
  unit->GetObjectTable()->InitializeModules(modules.list);
  std::vector<uint8_t> data;
  // Only results and lengths are checked here, not the values that the object table holds.
  EXPECT_EQ(Read(kAdsGroupModuleData, 160, 8, data), kAdsOk);
  EXPECT_EQ(data.size(), 8u);
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x03080331, 4, data), kAdsOk);
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x03080332, 3, data), kAdsErrorInvalidSize);
}

TEST_F(UnitInterfaces, GroupOneSimulatedValuesAreThoseOfTheLastUpdateAndChangeNothing) {
  std::vector<uint8_t> data;
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x0308033A, 64, data), kAdsErrorInvalidOffset);  // no store
  SimulatedModuleIo io;
  ASSERT_TRUE(io.Size(2, 4, 250));
  io.modulePower[0] = 1.5;
  io.modulePower[1] = 2.5;
  io.groupPower[0] = 4.0;
  io.groupPower[1] = 0.0;
  io.groupPowerAverage[0] = 0.25;
  io.callCounter = 7;
  // The registry keeps a bare pointer to this local, so it is set back to null before io goes out
  // of scope.
  unit->Registry().simulatedIo = &io;
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x0308033A, 16, data), kAdsOk);
  double sums[2];
  std::memcpy(sums, data.data(), sizeof sums);
  EXPECT_EQ(sums[0], 4.0);
  EXPECT_EQ(sums[1], 0.0);
  // The read is no update: neither the call counter nor the running average moves.
  EXPECT_EQ(io.callCounter, 7u);
  EXPECT_EQ(io.groupPowerAverage[0], 0.25);
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x03080339, 16, data), kAdsOk);
  std::memcpy(sums, data.data(), sizeof sums);
  EXPECT_EQ(sums[1], 2.5);
  EXPECT_EQ(Read(kAdsGroupModuleData, 0x03080339, 15, data), kAdsErrorInvalidSize);
  unit->Registry().simulatedIo = nullptr;
}

TEST_F(UnitInterfaces, GroupThreeAnswersTheMoverImagesWholeOrNotAtAll) {
  ASSERT_EQ(ToPreop(), QB_OK);
  std::vector<uint8_t> data;
  EXPECT_EQ(Read(kAdsGroupMoverImages, 0x03080324, 1024, data), kAdsErrorInvalidOffset);  // no table yet
  FakeMoverObject a(0x03040001, kTaskA), b(0x03040002, kTaskA);
  for (FakeMoverObject* m : {&a, &b}) ASSERT_EQ(unit->AddMover(m), QB_OK);
  unit->GetMoverTable()->Initialize(unit->GetRegistry());
  unit->GetObjectTable()->InitializeMovers(unit->Registry().movers);
  struct Case {
    uint32_t offset;
    uint32_t length;
    uint32_t result;
    uint32_t answered;
  };
  // The images of two movers take 208, 192 and 336 bytes. One byte less is refused whole, a longer
  // buffer gets just the image, and 0x03080327 is no image.
  for (const Case& c : {Case{0x03080324, 208, kAdsOk, 208}, Case{0x03080324, 207, kAdsErrorInvalidSize, 0},
                        Case{0x03080325, 1000, kAdsOk, 192}, Case{0x03080325, 191, kAdsErrorInvalidSize, 0},
                        Case{0x03080326, 336, kAdsOk, 336}, Case{0x03080326, 335, kAdsErrorInvalidSize, 0},
                        Case{0x03080327, 1000, kAdsErrorInvalidOffset, 0}}) {
    EXPECT_EQ(Read(kAdsGroupMoverImages, c.offset, c.length, data), c.result) << std::hex << c.offset;
    EXPECT_EQ(data.size(), c.answered) << std::hex << c.offset;
  }
  // Reading the images neither allocates nor resizes anything.
  std::vector<uint8_t> buffer(400);
  uint32_t got = 0;
  // Counting starts here, after the buffer exists. The Read helper is not used because its assign
  // could allocate and spoil the count.
  qbstandin::AllocationScope scope;
  unit->LocalRead(kAdsGroupMoverImages, 0x03080326, 400, buffer.data(), &got);
  unit->LocalRead(kAdsGroupMoverImages, 0x03080324, 400, buffer.data(), &got);
  EXPECT_EQ(scope.Count(), 0u);
  for (FakeMoverObject* m : {&a, &b}) ASSERT_EQ(unit->RemoveMover(m), QB_OK);
}

// The LYP base-unit system as its start-up leaves it in the registry.
class FakeBaseUnitSystem final : public LypBaseUnitSystemInterface {
 public:
  std::vector<LypRegisterRecord> records;
  bool ready = true;
  // The test owns the system on its stack, so there is nothing to free.
  void Destroy(uint32_t) override {}
  QbResult Initialize(ObjectRegistry*) override { return QB_OK; }
  bool IsReady() override { return ready; }
  const SdkVector<TaskRange>* GetRanges() override { return nullptr; }
  void CycleRanges(const TaskInfo*, const SdkVector<ProcessingRange>*) override {}
  const LypRegisterRecord* GetRegisterRecords() override { return records.empty() ? nullptr : records.data(); }
  uint32_t GetRegisterRecordCount() override { return static_cast<uint32_t>(records.size()); }
};

TEST_F(UnitInterfaces, GroupFiveReadsBaseUnitRecordsWithinTheDatabaseOnly) {
  ASSERT_EQ(ToPreop(), QB_OK);
  FakeLypControllerObject controller(0x03060001);
  // Two and one make three records for a base unit, so the six records are two base units.
  controller.countA = 2;
  controller.countB = 1;
  FakeBaseUnitSystem baseUnits;
  baseUnits.records.resize(6);  // two base units of three records
  // Record i is filled with i + 1, which lets the first byte of an answer tell where it starts.
  for (size_t i = 0; i < baseUnits.records.size(); ++i) std::memset(baseUnits.records[i].bytes, int(i + 1), 40);
  // More movers than the database has base units: the index is bounded by
  // the records.
  std::vector<std::unique_ptr<FakeMoverObject>> movers;
  for (uint32_t i = 0; i < 4; ++i) {
    // Held by unique_ptr, the movers stay at their addresses while the vector grows; the unit was
    // given those addresses.
    movers.push_back(std::make_unique<FakeMoverObject>(0x03040001 + i, kTaskA));
    ASSERT_EQ(unit->AddMover(movers.back().get()), QB_OK);
  }
  std::vector<uint8_t> data;
  // The read needs a controller, a system, readiness and the enable flag. They are tried in turn,
  // and 1024 bytes rule out the buffer as the cause of a refusal.
  EXPECT_EQ(Read(kAdsGroupLypRegisters, 0xFFFFFFFF, 1024, data), kAdsErrorInvalidOffset);  // no controller
  ASSERT_EQ(unit->RegisterLypController(Base(controller)), QB_OK);
  EXPECT_EQ(Read(kAdsGroupLypRegisters, 0xFFFFFFFF, 1024, data), kAdsErrorInvalidOffset);  // no system
  unit->Registry().baseUnitSystem = &baseUnits;
  baseUnits.ready = false;
  EXPECT_EQ(Read(kAdsGroupLypRegisters, 0xFFFFFFFF, 1024, data), kAdsErrorInvalidOffset);  // not ready
  baseUnits.ready = true;
  controller.enable = 0;
  EXPECT_EQ(Read(kAdsGroupLypRegisters, 0xFFFFFFFF, 1024, data), kAdsErrorInvalidOffset);  // not enabled
  controller.enable = 1;

  struct Case {
    uint32_t offset;
    uint32_t length;
    uint32_t result;
    uint32_t answered;
    uint8_t firstByte;
  };
  // 0xFFFFFFFF asks for the whole database, 6 x 40 = 240 bytes. Another offset is a base-unit
  // index: 1 starts at record 1 x 3, whose bytes are 4, and gives 3 x 40 = 120 bytes. 2 and 3
  // would be valid among the four movers but lie past the two base units, so they are refused.
  for (const Case& c : {Case{0xFFFFFFFF, 240, kAdsOk, 240, 1}, Case{0xFFFFFFFF, 239, kAdsErrorInvalidSize, 0, 0},
                        Case{0, 120, kAdsOk, 120, 1}, Case{1, 120, kAdsOk, 120, 4},
                        Case{1, 119, kAdsErrorInvalidSize, 0, 0}, Case{2, 120, kAdsErrorInvalidOffset, 0, 0},
                        Case{3, 120, kAdsErrorInvalidOffset, 0, 0}, Case{0x7FFFFFFF, 120, kAdsErrorInvalidOffset, 0, 0}}) {
    EXPECT_EQ(Read(kAdsGroupLypRegisters, c.offset, c.length, data), c.result) << c.offset;
    ASSERT_EQ(data.size(), c.answered) << c.offset;
    if (c.answered) {
      EXPECT_EQ(data[0], c.firstByte) << c.offset;
    }
  }
  // With no records per base unit no index can be valid, and the sum of the counts may not be used
  // as a divisor.
  controller.countA = 0;
  controller.countB = 0;
  EXPECT_EQ(Read(kAdsGroupLypRegisters, 0, 1024, data), kAdsErrorInvalidOffset);
  // The system and the controller are locals; the registry and the unit must drop them before the
  // test returns.
  unit->Registry().baseUnitSystem = nullptr;
  ASSERT_EQ(unit->UnregisterLypController(Base(controller)), QB_OK);
  for (auto& m : movers) ASSERT_EQ(unit->RemoveMover(m.get()), QB_OK);
}

TEST_F(UnitInterfaces, GroupFourIsEmptyOthersGoToTheLayerAndOnaAnswersNoneOfThem) {
  std::vector<uint8_t> data;
  EXPECT_EQ(Read(kAdsGroupReserved, 0, 64, data), kAdsErrorInvalidOffset);
  // 160 is a valid offset in group 1; group 4 refuses it all the same.
  EXPECT_EQ(Read(kAdsGroupReserved, 160, 64, data), kAdsErrorInvalidOffset);
  EXPECT_EQ(Read(6, 0, 64, data), kAdsErrorNotSupported);
  EXPECT_EQ(Read(0xF020, 0, 64, data), kAdsErrorNotSupported);
  unit->GetConfig()->OnaEnabled = 1;
  // With Ona switched on the answer no longer depends on which of these groups is read: 3 with
  // 0x03080324, a mover image id, is turned down like the unknown group 6.
  for (uint32_t group : {1u, 3u, 4u, 6u, 0xF020u})
    EXPECT_EQ(Read(group, 0x03080324, 64, data), kAdsErrorNoPendingRequest) << group;
}

}  // namespace
}  // namespace coretest
