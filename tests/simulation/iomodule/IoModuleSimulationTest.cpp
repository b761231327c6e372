// IoModuleSimulation on the stand-in runtime: a driver D, a part P1 and a
// module M1 as its parents, the module's task, and the module's slice of a
// simulated module store of 15 or 45 coils.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/object/ObjectMemory.h"
#include "server/Runtime.h"
#include "simulation/CoilLoadModel.h"
#include "simulation/IoModuleSimulation.h"

namespace simtest {
namespace {

using namespace QbIoKyr;
using Core::Simulation::IoModuleSimulation;

// This id is both the one the task is created with and the value written to the simulation
// object's task parameter, so publication finds Task1.
constexpr uint32_t kTaskId = 0x02010010;
// SetUp chains these ids as parents: D has none, P1 sits under D, M1 under P1 and the simulation
// under M1. That chain is what the symbol path D.P1.M1.M1_Simulation is built from.
constexpr uint32_t kDriverId = 0x03010001, kPartId = 0x03020001, kModuleId = 0x03030001, kSimId = 0x03050001;

// A bare object with just a name, an id and a parent, enough for the simulation to walk up when it
// builds its path.
class NamedObject final : public ObjectBase {
 public:
  NamedObject() : ObjectBase(QbGuid{}) {}
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// The state starts at 0, so a call that writes nothing reads as 0 and not as a random value.
uint32_t StateOf(IoModuleSimulation* object) {
  uint32_t state = 0;
  object->GetObjState(&state);
  return state;
}

// The parameter is the coil count of the module under test, so each test runs once with 15 and
// once with 45 coils.
class IoModuleSimulationTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  // Leaves the simulation in PREOP with its task, parents, store record and variables in place.
  // The tests drive the later transitions themselves.
  void SetUp() override {
    qbstandin::TaskSettings settings;
    settings.objectId = kTaskId;
    settings.name = "Task1";
    task = runtime.CreateTask(settings);
    ASSERT_NE(task, nullptr);
    AddParent(kDriverId, "D", 0);
    AddParent(kPartId, "P1", kDriverId);
    AddParent(kModuleId, "M1", kPartId);
    coils = GetParam();
    // Module 0 takes 3 coils, so the slice of module 1, the one under test, starts at index 3 of
    // the store's arrays. An access that ignored the slice's start would land in module 0 and show
    // up.
    const uint16_t counts[] = {3, coils};
    ASSERT_TRUE(Core::Simulation::InitialiseSimulatedModuleIo(store, nullptr, 2, counts, nullptr, 250, 4000.0f,
                                                              nullptr));
    sim = NewComponentObject<IoModuleSimulation>();
    // This reference belongs to the fixture and is given back by the Release in TearDown.
    sim->AddRef();
    sim->SetObjectId(kSimId);
    sim->SetObjectName("M1_Simulation");
    sim->SetParentId(kModuleId);
    const uint32_t taskId = kTaskId;
    // The task id has to be written before PREOP, because from there on the object answers such a
    // write with QB_DEV_INVALIDSTATE.
    ASSERT_EQ(sim->SetObjPara(IoModuleSimulation::kPidTaskObjectId, 4, &taskId, 0), QB_OK);
    sim->SetCoilCount(coils);
    sim->SetModuleRecord(store.ModuleIoRecord(1));
    // Registers the three variables that become the published symbols. Going back from SAFEOP to
    // PREOP empties the list, so a test that climbs again must repeat this call.
    sim->RegisterVariables();
    ASSERT_EQ(sim->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  }
  void TearDown() override {
    // Walks down one state at a time and skips those the object has already reached or passed.
    // From OP it makes three transitions, from SAFEOP two and from INIT none, so a test may end in
    // whichever state it likes.
    for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
      if (StateOf(sim) > state) sim->SetObjState(state, &runtime.server, nullptr);
    sim->Release();
    // Children are removed before their parents, the reverse of the order in SetUp.
    for (uint32_t id : {kModuleId, kPartId, kDriverId}) runtime.server.RemoveObject(id);
  }
  void AddParent(uint32_t id, const char* name, uint32_t parent) {
    NamedObject* object = NewComponentObject<NamedObject>();
    object->SetObjectId(id);
    object->SetObjectName(name);
    object->SetParentId(parent);
    // The id is given to the server as well as to the object, since lookups such as
    // GetObjectInterface(kModuleId, ...) go by the server's id.
    ASSERT_EQ(runtime.server.AddObject(id, static_cast<IComponentObject*>(object)), QB_OK);
  }
  // Skips the 3 coils of module 0, so index 0 here is the first coil of the module under test.
  int16_t* Actual() { return store.actualCounts + 3; }
  uint8_t* Percent() { return store.loadPercent + 3; }

  qbstandin::Runtime runtime;
  qbstandin::TaskObject* task = nullptr;
  // The simulation works on a record inside this store, so the store has to outlive it. TearDown
  // releases the simulation before the members are destroyed.
  SimulatedModuleIo store;
  IoModuleSimulation* sim = nullptr;
  uint16_t coils = 0;
};

TEST_P(IoModuleSimulationTest, InterfacesAndTheTaskIdParameter) {
  for (const QbGuid& iid : {IID_IAdiImage, IID_IParameterPointer, Core::Simulation::IID_ISimulatedComponent}) {
    void* out = nullptr;
    ASSERT_EQ(sim->QueryInterface(iid, &out), QB_OK);
    // A successful QueryInterface hands over a reference, which must be given back or the object
    // would outlive TearDown.
    static_cast<IBaseInterface*>(out)->Release();
  }
  Core::Simulation::ISimulatedComponent* component = nullptr;
  sim->QueryInterface(Core::Simulation::IID_ISimulatedComponent, reinterpret_cast<void**>(&component));
  void* self = nullptr;
  EXPECT_EQ(component->GetSimulatedComponent(&self), QB_OK);
  // The interface answers with the address of the IoModuleSimulation itself, so a caller may cast
  // the void pointer straight back to that class.
  EXPECT_EQ(self, sim);
  component->Release();
  void* none = nullptr;
  EXPECT_EQ(sim->QueryInterface(IID_ITaskObject, &none), QB_DEV_NOIFACE);

  // The size goes in as the room offered and comes back as the bytes used: 8 go in, 4 come out.
  uint32_t value = 0, size = 8;
  void* data = &value;
  EXPECT_EQ(sim->GetObjPara(IoModuleSimulation::kPidTaskObjectId, size, data, 0), QB_OK);
  EXPECT_EQ(value, kTaskId);
  EXPECT_EQ(size, 4u);
  // With too little room the call fails but still reports the 4 bytes needed. That also makes the
  // size right for the next call, so the selector alone is what gets refused there.
  size = 2;
  EXPECT_EQ(sim->GetObjPara(IoModuleSimulation::kPidTaskObjectId, size, data, 0), QB_DEV_SIZE);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(sim->GetObjPara(IoModuleSimulation::kPidTaskObjectId, size, data, 1), QB_DEV_SELECTOR);
  EXPECT_EQ(sim->SetObjPara(IoModuleSimulation::kPidTaskObjectId, 4, &value, 0), QB_DEV_INVALIDSTATE);  // PREOP
  // The object is in PREOP here too, yet the answer is the size error: the length is checked
  // before the state.
  EXPECT_EQ(sim->SetObjPara(IoModuleSimulation::kPidTaskObjectId, 3, &value, 0), QB_DEV_SIZE);
  EXPECT_EQ(sim->GetObjPara(0x03001234, size, data, 0), QB_DEV_UNKNOWNPARA);
  EXPECT_EQ(sim->SetObjPara(0x03001234, 4, &value, 0), QB_DEV_UNKNOWNPARA);
  // This id differs from the one above just in bit 15 (0x1234 + 0x8000 = 0x9234), and a write to
  // it answers code 1 instead of the unknown-parameter error.
  EXPECT_EQ(sim->SetObjPara(0x03009234, 4, &value, 0), QbCode(1));
}

TEST_P(IoModuleSimulationTest, DataAreasWithTheSizeProtocolAndClipping) {
  // Each coil gets its own value, so a read from a wrong offset cannot match by chance.
  for (uint32_t c = 0; c < coils; ++c) {
    Actual()[c] = int16_t(100 + c);
    Percent()[c] = uint8_t(c);
  }
  struct Row {
    uint32_t area, offset, size, clip;
    QbResult result;
    uint32_t grantedSize;
    int64_t byteOffset;  // of the pointer into the area, -1: none
  };
  const uint32_t bytes = coils * 2u;
  // With 15 coils area 0 holds 30 bytes. Size 0 asks what is left: 26 from offset 4. Asking for 70
  // from offset 4 is cut to 26 with clip and refused without it, and offset 30 leaves nothing to
  // clip to. The rows with 0xFFFFFFFF have offset and size adding up to 0 in 32 bits, so a plain
  // check of the sum would let them through.
  const Row rows[] = {
      {0, 0, 0, 0, QB_OK, bytes, -1},          {0, 4, 0, 0, QB_OK, bytes - 4, -1},
      {0, bytes + 1, 0, 0, QB_DEV_NODATAAREA, 0, -1},
      {1, 2, 4, 0, QB_OK, 4, 2},                {0, 4, 40 + bytes, 1, QB_OK, bytes - 4, 4},
      {0, 4, 40 + bytes, 0, QB_DEV_SIZE, 0, -1}, {0, bytes, 2, 1, QB_DEV_INVALIDVALUE, 0, -1},
      {3, 1, 0xFFFFFFFF, 1, QB_OK, coils - 1u, 1}, {3, 1, 0xFFFFFFFF, 0, QB_DEV_SIZE, 0, -1},
      {3, 0xFFFFFFFF, 1, 1, QB_DEV_INVALIDVALUE, 0, -1}, {2, 0, 4, 1, QB_DEV_NODATAAREA, 0, -1},
  };
  for (const Row& r : rows) {
    uint32_t size = r.size;
    void* out = nullptr;
    // A size of 0 is a query and needs no place for a pointer, so null is passed for those rows.
    const QbResult result = sim->GetDataAreaPointer(r.area, r.offset, size, r.size ? &out : nullptr, r.clip);
    EXPECT_EQ(result, r.result) << r.area << " " << r.offset << " " << r.size;
    // For a refused request just the result code counts; the granted size in those rows is not
    // compared.
    if (result != QB_OK) continue;
    EXPECT_EQ(size, r.grantedSize) << r.area << " " << r.offset << " " << r.size;
    if (r.byteOffset >= 0) {
      // Area 0 holds the actual counts, area 1 the set counts and area 3 the load bytes. Area 2
      // does not exist, and its row has already left the loop.
      const uint8_t* base = r.area == 0   ? reinterpret_cast<uint8_t*>(Actual())
                            : r.area == 1 ? reinterpret_cast<uint8_t*>(store.setCounts + 3)
                                          : Percent();
      EXPECT_EQ(out, base + r.byteOffset);
    }
  }
  uint32_t size = 4;
  void* out = reinterpret_cast<void*>(1);
  // Unlike the size query, a request for 4 bytes must bring a place for the pointer.
  EXPECT_EQ(sim->GetDataAreaPointer(0, 0, size, nullptr, 0), QB_E_POINTER);
  // Parameter reads: 0x80000004 with 40 bytes is clipped; a write of the
  // same is refused; a bit read of the load area.
  uint8_t buffer[200] = {};
  void* data = buffer;
  size = bytes + 10;  // 40 on 15 coils: 26 bytes answered
  // The id carries the area in its second hex digit and the byte offset in the low ones.
  // 0x80000004 is area 0 from byte 4, which is coil 2, hence the comparison with Actual() + 2.
  ASSERT_EQ(sim->GetObjPara(0x80000004, size, data, 0), QB_OK);
  EXPECT_EQ(size, bytes - 4);
  EXPECT_EQ(std::memcmp(buffer, Actual() + 2, size), 0);
  EXPECT_EQ(sim->SetObjPara(0x80000004, 40 + bytes, buffer, 0), QB_DEV_SIZE);
  size = 1;
  // The load area has one byte per coil, so its last valid offset is coils - 1 and this read
  // starts just past the end.
  EXPECT_EQ(sim->GetObjPara(0x83000000 + coils, size, data, 0), QB_DEV_INVALIDVALUE);
  const int16_t set = 1234;
  EXPECT_EQ(sim->SetObjPara(0x81000002, 2, &set, 0), QB_OK);
  // Byte offset 2 is the second 16-bit value of the slice, index 3 + 1 in the whole store.
  EXPECT_EQ(store.setCounts[3 + 1], 1234);
  size = 1;
  Percent()[0] = 0x04;
  // With 0x40000000 added to the id the offset counts bits, not bytes. 0x04 has just bit 2 set,
  // and the answer is one byte holding 1.
  ASSERT_EQ(sim->GetObjPara(0xC3000002, size, data, 0), QB_OK);  // bit 2 of byte 0
  EXPECT_EQ(buffer[0], 1);
  (void)out;
}

TEST_P(IoModuleSimulationTest, ImagePointerHoldsOp) {
  IAdiImage* image = nullptr;
  ASSERT_EQ(sim->QueryInterface(IID_IAdiImage, reinterpret_cast<void**>(&image)), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  void* pointer = nullptr;
  ASSERT_EQ(image->GetImagePtr(4, 2, 0, &pointer), QB_OK);
  EXPECT_EQ(pointer, reinterpret_cast<uint8_t*>(Actual()) + 2);
  // Nobody asked for OP: handing out the image pointer in SAFEOP took the object there by itself.
  EXPECT_EQ(StateOf(sim), QB_STATE_OP);
  uint32_t areaSize = 0;
  EXPECT_EQ(image->GetImageSize(3, &areaSize), QB_OK);
  EXPECT_EQ(areaSize, coils);
  // The pointer and then the interface are given back before the object is taken down to INIT.
  EXPECT_EQ(image->ReleaseImagePtr(pointer), QB_OK);
  image->Release();
  EXPECT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(sim->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
}

TEST_P(IoModuleSimulationTest, TheSymbolsArePublishedAtTheTaskAndServedByName) {
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_STREQ(sim->PathText(), "D.P1.M1.M1_Simulation");
  ASSERT_NE(sim->SymbolBlock(), nullptr);
  // SAFEOP builds the path and the symbol block but does not yet tell the task; the block is added
  // on the way to OP.
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
  ASSERT_EQ(sim->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(task->SymbolRegistry().BlockCount(), 1u);
  const std::vector<qbstandin::TaskSymbol> symbols = task->SymbolRegistry().Symbols();
  ASSERT_EQ(symbols.size(), 3u);
  const std::string last = std::to_string(coils - 1);
  EXPECT_EQ(symbols[0].name, "D.P1.M1.M1_Simulation.ActCurrent_Simu");
  EXPECT_EQ(symbols[0].type, "ARRAY [0.." + last + "] OF INT");
  EXPECT_EQ(symbols[1].name, "D.P1.M1.M1_Simulation.I2T_Simu");
  EXPECT_EQ(symbols[1].type, "ARRAY [0.." + last + "] OF USINT");
  EXPECT_EQ(symbols[2].name, "D.P1.M1.M1_Simulation.SetCurrent_Simu");
  EXPECT_EQ(symbols[2].type, "ARRAY [0.." + last + "] OF INT");
  // Group and offset of a symbol are the object's id and the parameter id of the data area. That
  // is why the registry can serve an access by name through the object's own parameter calls.
  EXPECT_EQ(symbols[0].indexGroup, kSimId);
  EXPECT_EQ(symbols[1].indexOffset, 0x83000000u);
  EXPECT_EQ(symbols[0].size, coils * 2u);
  // A read by name is the object's parameter read of the area.
  Actual()[coils - 1] = -77;
  // Sized for the larger of the two coil counts.
  int16_t values[45] = {};
  uint32_t size = coils * 2u;
  ASSERT_EQ(task->SymbolRegistry().Read(runtime.server, symbols[0].name, size, values), QB_OK);
  EXPECT_EQ(values[coils - 1], -77);
  const int16_t set[2] = {5, 6};
  // Four bytes cover the first two coils; a write may be shorter than the whole array.
  ASSERT_EQ(task->SymbolRegistry().Write(runtime.server, symbols[2].name, 4, set), QB_OK);
  EXPECT_EQ(store.setCounts[3 + 1], 6);
  // Leaving OP withdraws the block; SAFEOP->PREOP frees it.
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
  ASSERT_EQ(sim->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(sim->SymbolBlock(), nullptr);
  // With the block freed there is nothing to publish, so a direct call is refused.
  EXPECT_EQ(sim->PublishSymbols(), QB_DEV_NOTBOUND);
  EXPECT_TRUE(sim->Variables().Empty());
}

TEST_P(IoModuleSimulationTest, APathThatDoesNotFitIsTheOwnNameAlone) {
  // Parent names are taken up to 255 characters: an own name of 900 and a
  // parent's of 300 do not fit 1024.
  IComponentObject* parent = nullptr;
  ASSERT_EQ(runtime.server.GetObjectInterface(kModuleId, IID_IComponentObject, reinterpret_cast<void**>(&parent)),
            QB_OK);
  // Renames M1 at the server, so the new name is met when SAFEOP builds the path.
  parent->SetObjectName(std::string(300, 'p').c_str());
  parent->Release();
  const std::string own(900, 'm');
  sim->SetObjectName(own.c_str());
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  // Even with the parent's name cut, the full path would be 5 + 255 + 1 + 900 = 1161 characters.
  // It is replaced by the own name as a whole, not cut off at the end.
  EXPECT_EQ(std::string(sim->PathText()), own);
  // Within the room the parents' names are cut to 255 characters.
  ASSERT_EQ(sim->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  // The step back to PREOP emptied the variable list, so it is filled again before the next
  // SAFEOP.
  sim->RegisterVariables();
  sim->SetObjectName("S");
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(std::string(sim->PathText()), "D.P1." + std::string(255, 'p') + ".S");
}

TEST_P(IoModuleSimulationTest, PublicationRefusedWithoutTaskOrRegistry) {
  // The task id cannot be written in PREOP, hence the way back to INIT.
  sim->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  const uint32_t noTask = 0;
  ASSERT_EQ(sim->SetObjPara(IoModuleSimulation::kPidTaskObjectId, 4, &noTask, 0), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  // The missing task does not matter up to SAFEOP. It is needed for publishing, so the step to OP
  // fails and the object stays where it was.
  EXPECT_EQ(sim->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_DEV_INVALIDOID);
  EXPECT_EQ(StateOf(sim), QB_STATE_SAFEOP);
  // A task id of an object that has no registry.
  sim->SetObjState(QB_STATE_INIT, &runtime.server, nullptr);
  // The driver exists at the server, so the id is found, but the object behind it has no symbol
  // registry.
  const uint32_t notATask = kDriverId;
  ASSERT_EQ(sim->SetObjPara(IoModuleSimulation::kPidTaskObjectId, 4, &notATask, 0), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_PREOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_TRUE(QbFailed(sim->SetObjState(QB_STATE_OP, &runtime.server, nullptr)));
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
}

TEST_P(IoModuleSimulationTest, AnInternalSimulationPublishesOnceAtTick20001) {
  // Set before the climb, since the flag makes the step to OP leave the publication to the start
  // delay.
  sim->SetInternal(true);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
  // The limit has to be passed, not just reached: after 20000 calls nothing is published yet.
  for (int tick = 1; tick <= 20000; ++tick) IoModuleSimulation::CountStartDelayOf(sim);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
  IoModuleSimulation::CountStartDelayOf(sim);  // the 20001st
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 1u);
  for (int tick = 0; tick < 100; ++tick) IoModuleSimulation::CountStartDelayOf(sim);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 1u);
  // 20101 calls have been made, but the counter stops at 20001, so the publication is not
  // repeated.
  EXPECT_EQ(sim->StartCounter(), 20001u);
  IoModuleSimulation::CountStartDelayOf(nullptr);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
}

// A configured simulation's object publishes at SAFEOP->OP; its start delay
// publishes nothing more and leaves the block listed (a second publication
// was refused and freed the block the task still read).
TEST_P(IoModuleSimulationTest, AConfiguredSimulationKeepsItsBlockPastTheStartDelay) {
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(sim->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(task->SymbolRegistry().BlockCount(), 1u);
  // Counting from 0 to 20001 makes 20002 calls, one more than an internal simulation needs to
  // publish.
  for (int tick = 0; tick <= 20001; ++tick) IoModuleSimulation::CountStartDelayOf(sim);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 1u);
  EXPECT_EQ(task->SymbolRegistry().Symbols().size(), 3u);
  ASSERT_EQ(sim->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
}

TEST_P(IoModuleSimulationTest, TheStoreValuesBehindTheModuleParameters) {
  EXPECT_EQ(IoModuleSimulation::FirstValueOf(nullptr, sim), nullptr);
  // This object was given no store record, unlike the fixture's.
  IoModuleSimulation detached;
  EXPECT_EQ(IoModuleSimulation::SecondValueOf(nullptr, &detached), nullptr);
  // The store was set up with two modules, so index 1 is the last one.
  EXPECT_EQ(store.ModuleIoRecord(2), nullptr);
  EXPECT_EQ(store.ModuleIoRecord(1)->moduleIndex, 1u);
}

INSTANTIATE_TEST_SUITE_P(Coils, IoModuleSimulationTest, ::testing::Values(uint16_t(15), uint16_t(45)));

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST(TaskSymbolRegistryTest, RefusesMalformedAndRepeatedBlocks) {
  qbstandin::Runtime runtime;
  qbstandin::TaskSettings settings;
  settings.objectId = 0x02010011;
  qbstandin::TaskObject* task = runtime.CreateTask(settings);
  ASSERT_NE(task, nullptr);
  ITaskSymbolRegistry* registry = nullptr;
  ASSERT_EQ(task->QueryInterface(IID_ITaskSymbolRegistry, reinterpret_cast<void**>(&registry)), QB_OK);
  // One symbol entry claiming more bytes than the block's symbol bytes.
  uint8_t block[24 + 40] = {};
  // The header announces one symbol in 40 bytes.
  const uint32_t header[6] = {1, 40, 0, 0, 0, 1};
  std::memcpy(block, header, sizeof header);
  // The entry opens with its own length; 41 is one byte more than the block holds.
  const uint32_t length = 41;
  std::memcpy(block + 24, &length, 4);
  EXPECT_EQ(registry->AddSymbolBlock(block), QB_E_FAIL);
  EXPECT_EQ(registry->AddSymbolBlock(nullptr), QB_E_POINTER);
  // No symbols in no bytes is a well-formed block, so the first add succeeds.
  const uint32_t empty[6] = {0, 0, 0, 0, 0, 1};
  EXPECT_EQ(registry->AddSymbolBlock(empty), QB_OK);
  // Blocks are known by address, so adding the same one again is refused.
  EXPECT_EQ(registry->AddSymbolBlock(empty), QB_E_FAIL);
  // This block was refused above and so is not listed; removing it is an error.
  EXPECT_EQ(registry->RemoveSymbolBlock(block), QB_E_FAIL);
  EXPECT_EQ(registry->RemoveSymbolBlock(empty), QB_OK);
  EXPECT_EQ(task->SymbolRegistry().BlockCount(), 0u);
  uint32_t size = 4;
  EXPECT_EQ(task->SymbolRegistry().Read(runtime.server, "none", size, block), QB_E_FAIL);
  registry->Release();
}

}  // namespace
}  // namespace simtest
