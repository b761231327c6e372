// The reads behind the explicit ids: the data-area read over the corrected
// values, the CoE values from the processing core's store, the mover ids,
// and the raw parameters by class (the Ona values, the LYP lists).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/ModuleDataStore.h"
#include "modules/parameters/ParameterSupport.h"
#include "modules/support/ModuleParents.h"
#include "server/Runtime.h"
#include "signals/MoverList.h"

namespace moduletest {
namespace {

using ParameterReadsTest = ParameterTest;

// A module of the code with a corrected-value buffer of its type's length
// whose byte k is k.
struct CorrectedModule {
  // Buffer and motor stay tied for the life of the struct. The motor gets raw pointers into
  // storage, so every expected byte can be worked out from its offset alone.
  explicit CorrectedModule(uint32_t code) : module(MakeModuleOfCode(code)) {
    const uint32_t count = module->Motor()->GetCorrectedValueCount();
    // One spare double follows the values. It carries the same pattern, so a read that runs past
    // the last value shows up as extra bytes rather than leaving the storage.
    storage.assign(count + 1, 0.0);
    auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
    // The cast wraps, so byte 256 holds 0 again. Comparisons against an offset therefore have to
    // be made modulo 256.
    for (size_t k = 0; k < storage.size() * sizeof(double); ++k) bytes[k] = static_cast<uint8_t>(k);
    uint32_t hallCount = count;
    // For these codes the end comes from the type record's capacity, not from the motor's count.
    // Code 258 counts 54 values, but its area ends after 48.
    if (code >= 257 && code <= 514) hallCount = TypeRecordCapacity(code);
    // The second pointer names the last value itself, not the place behind it: 32 values end at
    // storage.data() + 31.
    module->Motor()->SetCorrectedValueBuffer(storage.data(), storage.data() + hallCount - 1);
  }
  // Gives the capacity in doubles, or 0 for a code the type table does not know.
  // CorrectedValuesRaw multiplies it by 8 to get the byte length.
  static uint32_t TypeRecordCapacity(uint32_t code) {
    SharedPtr<ModuleTypeRecord> record = ModuleTypeTable::Instance()->Find(code);
    return record ? record->valueCapacity : 0;
  }
  std::unique_ptr<AnyModule> module;
  // The motor holds pointers into this vector, so it must not be resized once the constructor has
  // run.
  std::vector<double> storage;
};

// Walks the edges of the 256-byte area of code 2, then the shorter hall area, code 1026 and
// modules without a buffer. A read that starts inside the area is clipped to its end. One that
// starts at or behind the end is refused.
TEST_F(ParameterReadsTest, DataAreaReads) {
  struct AreaCase {
    const char* what;
    uint32_t id;
    uint32_t size;
    QbResult result;
    // The size argument is both input and output. A successful read sets it to the bytes
    // delivered, while the refused reads in this table leave it as it was passed.
    uint32_t sizeAfter;
  };
  // Bit 31 marks a data-area id, the area number sits from bit 24 up, and the low 24 bits are the
  // offset. Area 20 gives 0x94000000, and 0x94000008 is its byte 8.
  const uint32_t area20 = 0x80000000u | (20u << 24);
  // The area ends at 256, so offset 250 leaves 256 - 250 = 6 bytes. In the wrapping cases 8 +
  // 0xFFFFFFFF is 7 in 32 bits, which would look like a fitting read. The expected length is 256 -
  // 8 = 248.
  const AreaCase cases[] = {
      {"bytes", area20 | 8, 8, QB_OK, 8},
      {"clipped", area20 | 250, 8, QB_OK, 6},
      {"last byte", area20 | 255, 1, QB_OK, 1},
      {"offset at the end", area20 | 256, 1, QB_DEV_INVALIDVALUE, 1},
      {"offset past the end", area20 | 0xFFFFFF, 1, QB_DEV_INVALIDVALUE, 1},
      {"size 0", area20 | 8, 0, QB_DEV_NODATAAREA, 0},
      {"another area", 0x80000000u | (5u << 24) | 8, 8, QB_DEV_NODATAAREA, 8},
      {"area 21", 0x80000000u | (21u << 24), 8, QB_DEV_NODATAAREA, 8},
      // Sizes whose sum with the offset wraps in 32 bits are clipped to
      // what is behind the offset.
      {"size near 2^32", area20 | 8, 0xFFFFFFFFu, QB_OK, 248},
      {"size wrapping to a small sum", area20 | 16, 0xFFFFFFF8u, QB_OK, 240},
      {"bit", area20 | 0x40000000u | 10, 1, QB_OK, 1},
  };
  CorrectedModule standard(2);
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer needs room only for the clipped length, at most 248 bytes here, even where the
    // call is told a size near 2^32.
    std::vector<uint8_t> buffer(256, 0xEE);
    uint32_t size = c.size;
    void* data = buffer.data();
    EXPECT_EQ(standard.module->Object()->GetObjPara(c.id, size, data, 0), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result != QB_OK) continue;
    // With 0x40000000 set the offset counts bits instead of bytes: 10 / 8 is byte 1 and 10 % 8 is
    // bit 2. The answer still takes one whole byte.
    if (c.id & 0x40000000u) {
      // Bit 2 of byte 1 (which holds 1): 0.
      EXPECT_EQ(buffer[0], 0u);
      continue;
    }
    const uint32_t offset = c.id & 0xFFFFFF;
    for (uint32_t k = 0; k < c.sizeAfter; ++k) EXPECT_EQ(buffer[k], uint8_t(offset + k));
    // The byte right behind the delivered ones must keep its fill, which shows that the copy
    // stopped at the reported size.
    if (c.sizeAfter < buffer.size()) {
      EXPECT_EQ(buffer[c.sizeAfter], 0xEE);
    }
  }
  // Bit 0 of byte 1 is set.
  std::vector<uint8_t> bit(1, 0xEE);
  uint32_t size = 1;
  void* data = bit.data();
  EXPECT_EQ(standard.module->Object()->GetObjPara(area20 | 0x40000000u | 8, size, data, 0), QB_OK);
  // Bit 0 of the fill 0xEE is clear, so a result of exactly 1 means the whole byte was replaced,
  // not just one bit set in it.
  EXPECT_EQ(bit[0], 1u);

  // The hall image areas are shorter than their 54 corrected values.
  CorrectedModule hall(258);
  // The area ends at 48 * 8 = 384 bytes. From 376 only 8 of the 16 bytes asked for are left, and
  // 384 is already refused although the storage goes on behind it.
  EXPECT_EQ(ReadPara(hall.module->Object(), area20 | 376, 16).size, 8u);
  EXPECT_EQ(ReadPara(hall.module->Object(), area20 | 384, 1).result, QB_DEV_INVALIDVALUE);

  // Code 1026 never returns data; without a buffer nothing is readable.
  CorrectedModule test(1026);
  EXPECT_EQ(ReadPara(test.module->Object(), area20, 8).result, QB_DEV_INVALIDVALUE);
  // Size 0 gets a different result from size 8 on the same module, so the empty request is
  // recognised before code 1026 refuses the offset.
  EXPECT_EQ(ReadPara(test.module->Object(), area20, 0).result, QB_DEV_NODATAAREA);
  std::unique_ptr<AnyModule> bare = MakeModuleOfCode(2);
  EXPECT_EQ(ReadPara(bare->Object(), area20, 8).result, QB_DEV_NODATAAREA);
  std::unique_ptr<AnyModule> bareTest = MakeModuleOfCode(1026);
  EXPECT_EQ(ReadPara(bareTest->Object(), area20, 8).result, QB_DEV_NODATAAREA);
  // Code 1026 answers an id it does not know with QB_OK and writes nothing. On this class a good
  // result does not mean that data arrived.
  ReadResult unknown = ReadPara(bareTest->Object(), 0x3000999, 4);
  EXPECT_EQ(unknown.result, QB_OK);
  EXPECT_TRUE(Untouched(unknown));
}

// Id 147: the corrected values, exactly their byte length.
TEST_F(ParameterReadsTest, CorrectedValuesRaw) {
  for (uint32_t code : {2u, 16u, 257u, 513u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> bare = MakeModuleOfCode(code);
    // Without a buffer the byte length is 0, so a read of size 0 matches it exactly and succeeds.
    EXPECT_EQ(ReadPara(bare->Object(), 147, 0).result, QB_OK);
    CorrectedModule module(code);
    const uint32_t bytes = code == 2 || code == 16 ? 256 : CorrectedModule::TypeRecordCapacity(code) * 8;
    // Unlike the data area, this id does not clip. A size 8 bytes too large is refused, and the
    // size argument comes back as the length to ask for.
    ReadResult wrong = ReadPara(module.module->Object(), 147, bytes + 8);
    EXPECT_EQ(wrong.result, QB_DEV_SIZE);
    EXPECT_EQ(wrong.size, bytes);
    EXPECT_TRUE(Untouched(wrong));
    ReadResult r = ReadPara(module.module->Object(), 147, bytes);
    ASSERT_EQ(r.result, QB_OK);
    EXPECT_EQ(std::memcmp(r.bytes.data(), module.storage.data(), bytes), 0);
  }
  CorrectedModule ona(1025);
  EXPECT_EQ(ReadPara(ona.module->Object(), 147, 144).result, QB_DEV_UNKNOWNPARA);
}

// The CoE values through the processing core's store, sized from a
// standard and a 45-coil module.
TEST_F(ParameterReadsTest, CoeValues) {
  qbstandin::Runtime runtime;
  ParentAtServer parent{runtime.server, kTestPartId, ParentKind::Part};
  std::unique_ptr<AnyModule> standard = MakeModuleOfCode(2);
  std::unique_ptr<AnyModule> nuv = MakeModuleOfCode(513);
  ModuleRows rows{standard->Motor(), nuv->Motor()};
  rows.Bind();
  ModuleDataStore store;
  store.Size(rows.registry.modules, 8);
  store.Assign(rows.registry.modules);
  // Rows follow the order of the ModuleRows list: row 0 is the standard module and row 1 the
  // 45-coil one.
  for (uint32_t row = 0; row < 2; ++row) rows.table.DataRecord(rows.HandleOf(row))->store = &store;

  struct CoeCase {
    uint32_t id;
    uint32_t standardBytes;
    // A length of 0 marks a kind this module has no values of, and the loop below expects a
    // refusal for it.
    uint32_t nuvBytes;
  };
  const CoeCase cases[] = {{0x30802BE, 16, 32}, {0x30802CC, 15, 45}, {0x30802A0, 4, 4},
                           {0x30802A1, 16, 16}, {0x30802B8, 4, 0},   {0x30802AF, 8, 8}};
  // Before OP every CoE id is refused, whatever the size.
  for (const CoeCase& c : cases) {
    EXPECT_EQ(ReadPara(standard->Object(), c.id, c.standardBytes).result, QB_DEV_INVALIDSTATE);
    // Size 0 would be a size error in OP. Here it still gives the state error, so the state is
    // tested first.
    EXPECT_EQ(ReadPara(nuv->Object(), c.id, 0).result, QB_DEV_INVALIDSTATE);
  }
  for (auto& module : {standard.get(), nuv.get()}) {
    module->Object()->SetParentId(kTestPartId);
    ASSERT_EQ(module->Object()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    ASSERT_EQ(module->Object()->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  }
  for (const CoeCase& c : cases) {
    SCOPED_TRACE(c.id);
    for (auto [module, n] : {std::pair{standard.get(), c.standardBytes}, std::pair{nuv.get(), c.nuvBytes}}) {
      ModuleDataRecord* record = module->Motor()->GetModuleInfo();
      // The table index of the id is also the index into the record's data pointers. Id 0x30802BE,
      // for instance, has kind 40, whose pointer is cleared at the end of this test.
      const uint32_t kind = CoePidTable::Standard().IndexOf(c.id);
      ASSERT_NE(kind, 0u);
      if (n == 0) {
        // A kind the module has no values of.
        ReadResult none = ReadPara(module->Object(), c.id, 8);
        EXPECT_EQ(none.result, QB_DEV_INVALIDSTATE);
        EXPECT_EQ(none.size, 0u);
        continue;
      }
      ASSERT_NE(record->data[kind], nullptr);
      // Filling with k + 1 gives 1 to 45 at most, so no value can be mistaken for a zeroed byte or
      // for the 0xEE fill.
      for (uint32_t k = 0; k < n; ++k) static_cast<uint8_t*>(record->data[kind])[k] = uint8_t(k + 1);
      // The buffer has one byte of room although the call is told 0, so the data pointer is not
      // null and the size alone decides the result.
      ReadResult zero = ReadPara(module->Object(), c.id, 0, 1);
      EXPECT_EQ(zero.result, QB_DEV_SIZE);
      EXPECT_EQ(zero.size, n);
      ReadResult shortRead = ReadPara(module->Object(), c.id, n - 1);
      EXPECT_EQ(shortRead.result, QB_DEV_SIZE);
      EXPECT_EQ(shortRead.size, n);
      EXPECT_TRUE(Untouched(shortRead));
      // A larger buffer is accepted here, unlike for id 147: the size shrinks to n and the byte
      // behind the values keeps its fill.
      ReadResult r = ReadPara(module->Object(), c.id, n + 8, n + 8);
      ASSERT_EQ(r.result, QB_OK);
      EXPECT_EQ(r.size, n);
      for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(r.bytes[k], uint8_t(k + 1));
      EXPECT_EQ(r.bytes[n], 0xEE);
      // The same values through the pointer access.
      IParameterPointer* pointer = PointerInterfaceOf(module->Object());
      uint32_t size = n;
      void* out = nullptr;
      EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_OK);
      // The pointer access hands out the address in the record itself, not a copy, so the caller
      // sees later changes of the values.
      EXPECT_EQ(out, record->data[kind]);
      size = n + 1;
      // Here the size has to match exactly. GetObjPara took n + 8, but GetParaPtr refuses n + 1.
      EXPECT_EQ(pointer->GetParaPtr(c.id, &size, &out), QB_DEV_SIZE);
      size = 0;
      // The size is tested before the output pointer. A null pointer with size 0 still works as a
      // length query, and only the right size leads to QB_E_POINTER.
      EXPECT_EQ(pointer->GetParaPtr(c.id, &size, nullptr), QB_DEV_SIZE);
      EXPECT_EQ(size, n);
      size = n;
      EXPECT_EQ(pointer->GetParaPtr(c.id, &size, nullptr), QB_E_POINTER);
    }
  }
  // A store that keeps no values for a module: no pointer for the kind.
  rows.table.DataRecord(rows.HandleOf(0))->data[40] = nullptr;
  ReadResult missing = ReadPara(standard->Object(), 0x30802BE, 16);
  EXPECT_EQ(missing.result, QB_DEV_INVALIDSTATE);
  // The size stays at 16 here, whereas a kind the module has no values of sets it to 0.
  EXPECT_EQ(missing.size, 16u);
  // The modules step down through SAFEOP to INIT while the parent, the rows and the store, all
  // locals of this test, still exist.
  for (auto& module : {standard.get(), nuv.get()}) {
    EXPECT_EQ(module->Object()->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
    EXPECT_EQ(module->Object()->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
  }
}

// The mover ids in list order, in OP only.
TEST_F(ParameterReadsTest, MoverIds) {
  qbstandin::Runtime runtime;
  ParentAtServer parent{runtime.server, kTestPartId, ParentKind::Part};
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(2);
  IComponentObject* object = module->Object();
  EXPECT_EQ(ReadPara(object, 0x3080338, 16).result, QB_DEV_INVALIDSTATE);
  object->SetParentId(kTestPartId);
  ASSERT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  ASSERT_EQ(object->SetObjState(QB_STATE_OP, &runtime.server, nullptr), QB_OK);
  ReadResult empty = ReadPara(object, 0x3080338, 16);
  EXPECT_EQ(empty.result, QB_OK);
  // An empty list is a valid answer of length 0, not an error.
  EXPECT_EQ(empty.size, 0u);
  EXPECT_TRUE(Untouched(empty));

  TestMover movers[3] = {TestMover(0x05000001, 10.0), TestMover(0x05000002, 20.0), TestMover(0x05000003, 30.0)};
  for (TestMover& mover : movers) module->Motor()->GetMoverList()->PushBack(&mover);
  // Three ids need 12 bytes, but the call is told 8. Unlike the CoE values, a short buffer still
  // receives the first id, and the four bytes beyond the told size stay untouched.
  ReadResult part = ReadPara(object, 0x3080338, 8, 12);
  EXPECT_EQ(part.result, QB_DEV_SIZE);
  EXPECT_EQ(part.size, 12u);
  EXPECT_EQ(ValueIn<uint32_t>(part), 0x05000001u);
  EXPECT_EQ(std::vector<uint8_t>(part.bytes.begin() + 8, part.bytes.end()), std::vector<uint8_t>(4, 0xEE));
  ReadResult all = ReadPara(object, 0x3080338, 64);
  EXPECT_EQ(all.result, QB_OK);
  EXPECT_EQ(all.size, 12u);
  const uint32_t expected[3] = {0x05000001, 0x05000002, 0x05000003};
  EXPECT_EQ(std::memcmp(all.bytes.data(), expected, 12), 0);
  // The told size is only an upper limit. The list length decides what is written, so 12 bytes go
  // into a 64-byte buffer.
  uint32_t size = 0xFFFFFFFFu;
  std::vector<uint8_t> buffer(64);
  void* data = buffer.data();
  EXPECT_EQ(object->GetObjPara(0x3080338, size, data, 0), QB_OK);
  EXPECT_EQ(size, 12u);
  data = nullptr;
  size = 8;
  EXPECT_EQ(object->GetObjPara(0x3080338, size, data, 0), QB_E_POINTER);
  // The list was given the addresses of the local movers, which are destroyed before the module,
  // so it is emptied first.
  module->Motor()->GetMoverList()->PopFront();
  module->Motor()->GetMoverList()->PopFront();
  module->Motor()->GetMoverList()->PopFront();
  EXPECT_EQ(object->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr), QB_OK);
  EXPECT_EQ(object->SetObjState(QB_STATE_INIT, &runtime.server, nullptr), QB_OK);
}

// The values only code 1025 keeps.
TEST_F(ParameterReadsTest, OnaValues) {
  std::unique_ptr<AnyModule> module = MakeModuleOfCode(1025);
  IComponentObject* object = module->Object();
  // Start position: not negative, and no NaN.
  EXPECT_EQ(WritePara(object, 0x3080221, -1.0f), QB_DEV_NODATAAREA);
  EXPECT_EQ(WritePara(object, 0x3080221, std::numeric_limits<float>::quiet_NaN()), QB_DEV_NODATAAREA);
  // The literal is a double, so WritePara passes 8 bytes for a 4-byte value.
  EXPECT_EQ(WritePara(object, 0x3080221, 1.0), QB_DEV_SIZE);
  // None of the refused writes changed the value, which is still its initial 0.
  EXPECT_EQ(ValueIn<float>(ReadPara(object, 0x3080221, 4)), 0.0f);
  EXPECT_EQ(WritePara(object, 0x3080221, 512.5f), QB_OK);
  EXPECT_EQ(ValueIn<float>(ReadPara(object, 0x3080221, 4)), 512.5f);
  // The factor of id 8 as f32, with its reciprocal.
  EXPECT_EQ(WritePara(object, 0x308039C, 4.0f), QB_OK);
  EXPECT_EQ(ValueIn<float>(ReadPara(object, 0x308039C, 4)), 4.0f);
  EXPECT_EQ(ValueIn<double>(ReadPara(object, 8, 8)), 4.0);
  EXPECT_EQ(module->Motor()->GetInverseScaling(), 0.25);
  EXPECT_EQ(ValueIn<uint32_t>(ReadPara(object, 0x3080201, 4)), 1u);
  EXPECT_EQ(WritePara(object, 0x3080201, uint32_t(2)), QB_OK);
  EXPECT_EQ(module->Motor()->GetPolarity(), 2u);

  struct StoredCase {
    uint32_t id;
    uint32_t size;
  };
  for (const StoredCase& c : {StoredCase{0x3080519, 1}, StoredCase{0x308039D, 16}, StoredCase{0x308039E, 2},
                              StoredCase{0x308039F, 2}, StoredCase{0x3080490, 24}}) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> value(c.size);
    for (uint32_t k = 0; k < c.size; ++k) value[k] = uint8_t(0x40 + k);
    // The vector holds only c.size bytes, so the length has to be refused before the data is read.
    EXPECT_EQ(object->SetObjPara(c.id, c.size + 1, value.data(), 0), QB_DEV_SIZE);
    EXPECT_EQ(object->SetObjPara(c.id, c.size, value.data(), 0), QB_OK);
    ReadResult wrong = ReadPara(object, c.id, c.size + 1);
    EXPECT_EQ(wrong.result, QB_DEV_SIZE);
    EXPECT_EQ(wrong.size, c.size);
    EXPECT_EQ(ReadPara(object, c.id, c.size).bytes, value);
  }
  // The option byte was written as 0x40, not 1, and still counts as set.
  EXPECT_TRUE(module->Motor()->GetOnaOption());

  // With the row the record values are gone; the stored ones are not.
  ModuleRows rows{module->Motor()};
  rows.Bind();
  EXPECT_EQ(*rows.table.Pid3080221(rows.HandleOf(0)), 512.5f);
  EXPECT_EQ(WritePara(object, 0x3080221, 1.0f), QB_DEV_INVALIDSTATE);
  // A negative start position keeps its own error even with the row bound, so the value is tested
  // before the state.
  EXPECT_EQ(WritePara(object, 0x3080221, -1.0f), QB_DEV_NODATAAREA);
  EXPECT_EQ(WritePara(object, 0x308039C, 1.0f), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(WritePara(object, 0x3080201, uint32_t(1)), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(ValueIn<float>(ReadPara(object, 0x3080221, 4)), 512.5f);
  EXPECT_EQ(ValueIn<float>(ReadPara(object, 0x308039C, 4)), 4.0f);
  EXPECT_EQ(WritePara(object, 0x308039E, uint16_t(7)), QB_OK);
  EXPECT_EQ(ValueIn<uint16_t>(ReadPara(object, 0x308039E, 2)), 7u);
}

// 0x3080519 per class: the option byte, the receive log, or unknown.
TEST_F(ParameterReadsTest, Id0x3080519PerClass) {
  for (uint32_t code : kFamilyCodes) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    // Code 16 knows the id but has no record attached yet, hence the state error. Code 1026
    // answers as it does for unknown ids, and only on reads: the write below is refused.
    const QbResult expected = code == 1025 ? QB_OK : code == 16 ? QB_DEV_INVALIDSTATE : code == 1026 ? QB_OK
                                                                                                     : QB_DEV_UNKNOWNPARA;
    EXPECT_EQ(ReadPara(module->Object(), 0x3080519, 1).result, expected) << code;
    EXPECT_EQ(WritePara(module->Object(), 0x3080519, uint8_t(1)), code == 1025 ? QB_OK : QB_DEV_UNKNOWNPARA) << code;
  }
}

// The LYP module's lists on codes 16 and 17, with sizes formed in 64 bits.
class FakeLypSystem final : public LypModuleOwner {
 public:
  ObjectLogger* GetLogger() override { return nullptr; }
  // Count and storage are handed out separately, so a test can claim more values than it has
  // memory for.
  LypValueList ValueByHandle(const LypModuleInternal*) override { return {valueCount, values.data()}; }
  LypQueueLogView QueueLogByHandle(const LypModuleInternal*) override { return {log.data(), logCount}; }
  std::vector<uint8_t> values;
  uint32_t valueCount = 0;
  std::vector<uint8_t> log;
  uint64_t logCount = 0;
};

TEST_F(ParameterReadsTest, LypLists) {
  for (uint32_t code : {16u, 17u}) {
    SCOPED_TRACE(code);
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IComponentObject* object = module->Object();
    EXPECT_EQ(ReadPara(object, 0x3080361, 400).result, QB_DEV_INVALIDSTATE);
    EXPECT_EQ(WritePara(object, 0x308000A, uint32_t(0x03000077)), QB_OK);
    EXPECT_EQ(WritePara(object, 0x308000A, uint16_t(1)), QB_DEV_SIZE);
    EXPECT_EQ(ValueIn<uint32_t>(ReadPara(object, 0x308000A, 4)), 0x03000077u);

    FakeLypSystem system;
    // A value takes 40 bytes and a log entry 24, so the lists are 3 * 40 = 120 and 2 * 24 = 48
    // bytes long.
    system.values.resize(3 * 40);
    for (size_t k = 0; k < system.values.size(); ++k) system.values[k] = uint8_t(k);
    system.valueCount = 3;
    system.log.resize(2 * 24, 0x5A);
    system.logCount = 2;
    LypModuleInternal record;
    record.owner = &system;
    ASSERT_TRUE(module->Motor()->AttachRecord(kLypRecordKind, &record));

    // 119 is one byte short of the list. Nothing is copied, not even the values that would fit,
    // and the size reports the 120 needed.
    ReadResult shortValues = ReadPara(object, 0x3080361, 119, 200);
    EXPECT_EQ(shortValues.result, QB_DEV_SIZE);
    EXPECT_EQ(shortValues.size, 120u);
    EXPECT_TRUE(Untouched(shortValues));
    ReadResult values = ReadPara(object, 0x3080361, 200);
    EXPECT_EQ(values.result, QB_OK);
    EXPECT_EQ(values.size, 120u);
    EXPECT_EQ(std::vector<uint8_t>(values.bytes.begin(), values.bytes.begin() + 120), system.values);
    EXPECT_EQ(values.bytes[120], 0xEE);
    ReadResult log = ReadPara(object, 0x3080519, 100);
    EXPECT_EQ(log.result, QB_OK);
    EXPECT_EQ(log.size, 48u);
    EXPECT_EQ(ReadPara(object, 0x3080519, 47).size, 48u);

    // Counts whose byte length wraps in 32 bits (to 24 and to 8 bytes)
    // are too large for every buffer.
    system.valueCount = 0x06666667;
    // 0x06666667 * 40 is 2^32 + 24, which would pass as 24 bytes in 32 bits and fit the 64 given.
    // The true length does not fit the size argument, so 0xFFFFFFFF is reported.
    ReadResult wrapValues = ReadPara(object, 0x3080361, 64);
    EXPECT_EQ(wrapValues.result, QB_DEV_SIZE);
    EXPECT_EQ(wrapValues.size, 0xFFFFFFFFu);
    EXPECT_TRUE(Untouched(wrapValues));
    system.logCount = 0x0AAAAAABull;
    // 0x0AAAAAAB * 24 is 2^32 + 8, so a 32-bit product would seem to fit here too.
    ReadResult wrapLog = ReadPara(object, 0x3080519, 64);
    EXPECT_EQ(wrapLog.result, QB_DEV_SIZE);
    EXPECT_EQ(wrapLog.size, 0xFFFFFFFFu);
    EXPECT_TRUE(Untouched(wrapLog));
    system.logCount = 1ull << 40;
    // 2^40 entries make a length whose low 32 bits are all 0. Even the largest size a caller can
    // pass is refused, and the real buffer has only 64 bytes.
    EXPECT_EQ(ReadPara(object, 0x3080519, 0xFFFFFFFFu, 64).result, QB_DEV_SIZE);

    ModuleRows rows{module->Motor()};
    rows.Bind();
    EXPECT_EQ(WritePara(object, 0x308000A, uint32_t(1)), QB_DEV_INVALIDSTATE);
    // Binding the row stops writes to this id, but the value stored before it stays readable.
    EXPECT_EQ(ValueIn<uint32_t>(ReadPara(object, 0x308000A, 4)), 0x03000077u);
  }
  // The other classes do not take the LYP terminal's id.
  std::unique_ptr<AnyModule> other = MakeModuleOfCode(2);
  EXPECT_EQ(WritePara(other->Object(), 0x308000A, uint32_t(1)), QB_DEV_UNKNOWNPARA);
}

}  // namespace
}  // namespace moduletest
