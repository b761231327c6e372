// The module status word in the module's row: each reader answers its bit of
// the whole word, each writer changes only its own bit, readiness needs bits
// 0x8 and 0x10 together, correction needs its bit and a curve; before the row
// there is no word to change. None of it allocates.
#include <gtest/gtest.h>

#include "modules/support/ModuleRowSupport.h"
#include "qb/AllocationCounter.h"
#include "signals/SampledCurve.h"

namespace moduletest {
namespace {

using StatusWordTest = ModuleTest;

// Holds one module of the given type code together with a one-row table it is bound to, so the
// status word exists as soon as the constructor has run. The tests write the word through the
// table with Set and Clear, and call the module through the arrow operator, so both sides of the
// same word can be compared.
struct Bound {
  explicit Bound(uint32_t code) : module(MakeModuleOfCode(code)), rows{module->Motor()} { rows.Bind(); }
  IMotorModule* operator->() const { return module->Motor(); }
  ModuleHandle& Handle() { return rows.HandleOf(0); }
  uint16_t Word() { return rows.table.ReadStatusWord(Handle()); }
  // Set adds bits to those already there and Clear takes bits away; neither replaces the word. A
  // test that needs an exact word calls Clear(0xFFFF) first and then Set.
  void Set(uint16_t bits) { rows.table.SetStatusBits(Handle(), bits); }
  void Clear(uint16_t bits) { rows.table.ClearStatusBits(Handle(), bits); }

  // Must stay declared before rows: the rows are built from module->Motor(), and members are
  // destroyed in reverse order, so the table goes while its module is still alive.
  std::unique_ptr<AnyModule> module;
  ModuleRows rows;
};

// Every reader against every bit of the word, with all others set and clear.
TEST_F(StatusWordTest, ReadersAnswerTheirBitOfTheWord) {
  struct Reader {
    const char* name;
    uint16_t bit;
    bool (IMotorModule::*read)();
  };
  const Reader readers[] = {{"IsModuleDataReceived", 0x0001, &IMotorModule::IsModuleDataReceived},
                            {"IsTeachingValid", 0x0002, &IMotorModule::IsTeachingValid},
                            {"IsTeachingRunning", 0x0400, &IMotorModule::IsTeachingRunning},
                            {"IsRevision18OrLater", 0x0800, &IMotorModule::IsRevision18OrLater}};
  for (uint32_t code : {2u, 257u, 513u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    Bound module(code);
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name);
      module.Clear(0xFFFF);
      EXPECT_FALSE((module.module->Motor()->*reader.read)());
      // The complement is every bit but the reader's own, for 0x0002 the word 0xFFFD, so a reader
      // testing a wrong bit answers true here. The cast is needed because ~ works on int.
      module.Set(uint16_t(~reader.bit));
      EXPECT_FALSE((module.module->Motor()->*reader.read)());
      // Set adds to the complement left from above, so the word is now 0xFFFF; the Clear below
      // returns it to the complement.
      module.Set(reader.bit);
      EXPECT_TRUE((module.module->Motor()->*reader.read)());
      module.Clear(reader.bit);
      EXPECT_FALSE((module.module->Motor()->*reader.read)());
    }
  }
}

TEST_F(StatusWordTest, ReadyNeedsDriveLinkedAndIdentityApplied) {
  struct Case {
    uint16_t word;
    bool ready;
  };
  // 0xFFE7 is every bit except 0x8 and 0x10, and 0x07F7 has 0x10 but lacks 0x8, so neither is
  // ready. 0x0818 shows that a further bit does not stand in the way.
  const Case cases[] = {{0x0000, false}, {0x0008, false}, {0x0010, false}, {0x0018, true},
                        {0xFFE7, false}, {0xFFFF, true},  {0x0818, true},  {0x07F7, false}};
  Bound module(2);
  for (const Case& c : cases) {
    module.Clear(0xFFFF);
    module.Set(c.word);
    EXPECT_EQ(module->IsReady(), c.ready) << std::hex << c.word;
  }
}

TEST_F(StatusWordTest, WritersChangeOnlyTheirOwnBit) {
  struct Writer {
    const char* name;
    uint16_t bit;
    // A plain function pointer, which a lambda without captures converts to; it gives the enable
    // and disable pair the same shape as the setters that take a bool.
    void (*change)(IMotorModule*, bool);
  };
  const Writer writers[] = {
      {"SetCorrectionEnabled", 0x0080, [](IMotorModule* m, bool on) { m->SetCorrectionEnabled(on); }},
      {"SetModuleDataReceived", 0x0001, [](IMotorModule* m, bool on) { m->SetModuleDataReceived(on); }},
      {"Enable/DisableEvaluation", 0x0100,
       [](IMotorModule* m, bool on) { on ? m->EnableEvaluation() : m->DisableEvaluation(); }}};
  for (uint32_t code : {2u, 17u, 258u, 514u}) {
    SCOPED_TRACE(code);
    Bound module(code);
    for (const Writer& writer : writers) {
      SCOPED_TRACE(writer.name);
      // Starts once from an empty word and once from all other bits set, which catches a writer
      // that sets as well as one that clears a neighbour. For 0x0080 the second start is 0xFF7F,
      // which goes to 0xFFFF and back.
      for (uint16_t others : {uint16_t(0x0000), uint16_t(~writer.bit)}) {
        module.Clear(0xFFFF);
        module.Set(others);
        writer.change(module.module->Motor(), true);
        EXPECT_EQ(module.Word(), uint16_t(others | writer.bit));
        // Each change is made twice, since the repeat must leave the word as it is; a writer that
        // flipped its bit would fail here.
        writer.change(module.module->Motor(), true);
        EXPECT_EQ(module.Word(), uint16_t(others | writer.bit));
        writer.change(module.module->Motor(), false);
        EXPECT_EQ(module.Word(), others);
        writer.change(module.module->Motor(), false);
        EXPECT_EQ(module.Word(), others);
      }
    }
  }
}

TEST_F(StatusWordTest, CorrectionIsActiveWithItsBitAndACurve) {
  static const double samples[] = {0.0, 1.0};
  Bound module(2);
  // The curve is replaced on the concrete type, not through the interface. static_cast checks
  // nothing at run time, so the type named here must stay the one that code 2 creates.
  auto* standard = static_cast<StandardModule<MT0002_TypeInfo>*>(static_cast<MotorModuleBase*>(module.module->Motor()));
  EXPECT_FALSE(module->IsCorrectionActive());
  module->SetCorrectionEnabled(true);
  EXPECT_FALSE(module->IsCorrectionActive());
  standard->ReplaceCorrectionCurve(MakeSharedSampledCurve(samples, 2, 1.0, 1));
  EXPECT_TRUE(module->IsCorrectionActive());
  module->SetCorrectionEnabled(false);
  EXPECT_FALSE(module->IsCorrectionActive());
  // The bit is set again before the curve is taken away, so the last false can only come from the
  // missing curve.
  module->SetCorrectionEnabled(true);
  standard->ReplaceCorrectionCurve({});
  EXPECT_FALSE(module->IsCorrectionActive());
}

// Before the row the status operations drop their changes and read clear.
TEST_F(StatusWordTest, WithoutARowThereIsNoWord) {
  for (uint32_t code : {2u, 257u, 1025u}) {
    std::unique_ptr<AnyModule> module = MakeModuleOfCode(code);
    IMotorModule* motor = module->Motor();
    motor->SetCorrectionEnabled(true);
    motor->SetModuleDataReceived(true);
    motor->EnableEvaluation();
    motor->StartTeaching();
    motor->FinishTeaching();
    EXPECT_FALSE(motor->IsModuleDataReceived());
    EXPECT_FALSE(motor->IsCorrectionActive());
    EXPECT_FALSE(motor->IsTeachingValid());
    EXPECT_FALSE(motor->IsTeachingRunning());
    EXPECT_FALSE(motor->IsRevision18OrLater());
    EXPECT_FALSE(motor->IsReady());
    EXPECT_EQ(motor->GetValidTeachingDataSize(), 0u);
    motor->DisableEvaluation();
    motor->SetModuleDataReceived(false);
  }
}

// What the cycle and the detection call on every module: reads, status
// changes and the geometry, all without allocating.
TEST_F(StatusWordTest, AccessorsAndBitChangesAllocateNothing) {
  for (uint32_t code : {2u, 16u, 257u, 513u, 514u, 1025u, 1026u}) {
    SCOPED_TRACE(code);
    Bound module(code);
    IMotorModule* motor = module.module->Motor();
    ModuleDrive drive(nullptr, nullptr, nullptr, 0, 1.0f);
    motor->AttachRecord(kDriveRecordKind, &drive);
    uint64_t sink = 0;
    double sum = 0.0;
    // Counting starts only here, after the module, its row and the drive are set up, because
    // building those may allocate.
    qbstandin::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
      sink += motor->IsReady();
      sink += reinterpret_cast<uintptr_t>(motor->GetDrive());
      sink += motor->GetDriveControlWord() + motor->GetDriveStatusWord();
      sink += motor->GetTaskOrdinal() + motor->GetPositionIndex() + motor->GetGlobalNumber();
      sum += motor->GetLength() + motor->GetOffset() + motor->GetScaling() + motor->GetInverseScaling();
      sink += motor->IsCorrectionActive() + motor->IsPositionOnModule(double(i));
      sink += *motor->GetDriveObjectId() + motor->GetTaskObjectId();
      uint64_t key[2];
      motor->GetIdentityKey(key);
      sink += key[1];
      // The different periods bring up all four combinations of the two bits within the first four
      // rounds: both on, both off, only correction, only data received.
      motor->SetCorrectionEnabled(i % 2 == 0);
      motor->SetModuleDataReceived(i % 3 == 0);
      motor->EnableEvaluation();
      motor->DisableEvaluation();
    }
    EXPECT_EQ(scope.Count(), 0u);
    // Uses the gathered results, so the reads in the loop have an effect that is checked.
    EXPECT_NE(sink + uint64_t(sum), 0u);
  }
}

}  // namespace
}  // namespace moduletest
