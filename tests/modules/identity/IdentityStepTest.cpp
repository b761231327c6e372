// The identity step of every family: the part all classes share (the
// identity into the row, the correction curve, bits 0x200 and 0x10), each
// family's bit 0x800 and its look-ups, and what a second run with another
// identity replaces and what it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "IdentitySupport.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallFitModel.h"
#include "signals/HallSensorEvaluation.h"
#include "signals/OnaSensorEvaluation.h"

namespace identitytest {
namespace {

using Standard2 = StandardModule<MT0002_TypeInfo>;
using Standard18 = StandardModule<MT0018_TypeInfo>;
using Hall257 = HallModule<MT0257_TypeInfo>;
using Hall260 = HallModule<MT0260_TypeInfo>;
using Nuv513 = HallModuleNuv<MT0513_TypeInfo>;
using Nuv514 = HallModuleNuv<MT0514_TypeInfo>;
using Ona = OnaModule<OnaModule_TypeInfo>;

class IdentityStepTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    recorder.emplace();
  }
  void TearDown() override {
    recorder.reset();
    ModuleTest::TearDown();
  }
  std::optional<LookupRecorder> recorder;
};

enum class Bit800 { FromKey, Always, Unchanged };

struct FamilyCase {
  uint32_t code;
  Bit800 bit800;
  bool looksUpTable;
};

const FamilyCase kFamilies[] = {
    {2, Bit800::FromKey, true},     {12, Bit800::FromKey, true},    {16, Bit800::FromKey, true},
    {18, Bit800::FromKey, true},    {257, Bit800::Always, true},    {260, Bit800::Always, true},
    {513, Bit800::Always, true},    {514, Bit800::Always, true},    {1025, Bit800::Always, true},
    {1026, Bit800::Unchanged, false},
};

bool Expected800(const FamilyCase& family, uint32_t key, bool before) {
  switch (family.bit800) {
    case Bit800::FromKey: return key >= 18;
    case Bit800::Always: return true;
    case Bit800::Unchanged: return before;
  }
  return false;
}

bool SameIdentity(const ModuleIdentity& a, const ModuleIdentity& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Over the families, revision keys below and at 18 and F = 0 and 1, then a
// second run with the other key, the other F and another mover kind: the
// row's identity, the bits and the curve are those of the last run.
TEST_F(IdentityStepTest, EachRunSetsTheBitsAndTheCurveOfItsIdentity) {
  struct Run {
    uint32_t key;
    uint8_t f;
    uint32_t kind;
  };
  const Run runs[][2] = {{{17, 0, 1}, {18, 1, 4}}, {{18, 1, 2}, {17, 0, 1}},
                         {{17, 1, 3}, {18, 0, 6}}, {{18, 0, 5}, {17, 1, 2}}};
  for (const FamilyCase& family : kFamilies) {
    for (const auto& pair : runs) {
      SCOPED_TRACE(::testing::Message() << "code " << family.code << ", first key " << pair[0].key << " F "
                                        << int(pair[0].f));
      IdentityModule module(family.code);
      // Bit 0x800 of a class that never touches it stays as it was.
      const bool preset800 = pair[0].key == 18;
      if (preset800) module.Set(ModuleStatus::Revision18);
      module.Set(ModuleStatus::CorrectionEnabled);
      bool was800 = preset800;
      SharedPtr<SampledCurve> previous;
      for (uint32_t n = 0; n < 2; ++n) {
        const Run& run = pair[n];
        recorder->Clear();
        module.rows.config.MoverType = run.kind;
        module.rows.config.Pid30802B1 = run.f;
        const ModuleIdentity identity = IdentityOfKey(run.key, 0xFA + n, 100 + n);
        module->ApplyIdentity(&identity);

        EXPECT_TRUE(module.Has(ModuleStatus::IdentityApplied));
        EXPECT_EQ(module.Has(ModuleStatus::ScoreScaling), run.f != 0) << "run " << n;
        EXPECT_EQ(module.Has(ModuleStatus::Revision18), Expected800(family, run.key, was800)) << "run " << n;
        was800 = module.Has(ModuleStatus::Revision18);
        EXPECT_TRUE(SameIdentity(*module->GetEncoderOnlineIdentity(), identity));
        ASSERT_EQ(recorder->curves.size(), 1u);
        EXPECT_EQ(recorder->curves[0].type, family.code);
        EXPECT_EQ(recorder->curves[0].revision, identity.revision);
        EXPECT_EQ(recorder->curves[0].kind, run.kind);
        // The module holds the new curve (correction with bit 0x80 needs
        // one); the one before it is let go.
        EXPECT_EQ(recorder->lastCurve.UseCount(), 2u);
        EXPECT_TRUE(module->IsCorrectionActive());
        if (previous) {
          EXPECT_EQ(previous.UseCount(), 1u);
        }
        previous = recorder->lastCurve;
        EXPECT_EQ(recorder->tables.size(), family.looksUpTable ? 1u : 0u);
        // Drive link and the other bits are not the identity step's.
        EXPECT_EQ(module.Word() & ~(ModuleStatus::IdentityApplied | ModuleStatus::ScoreScaling |
                                    ModuleStatus::Revision18 | ModuleStatus::CorrectionEnabled),
                  0);
        EXPECT_FALSE(module->IsReady());
      }
    }
  }
}

TEST_F(IdentityStepTest, WithoutAnIdentityNothingChanges) {
  for (const FamilyCase& family : kFamilies) {
    SCOPED_TRACE(family.code);
    IdentityModule module(family.code);
    module.rows.config.Pid30802B1 = 1;
    module->ApplyIdentity(nullptr);
    EXPECT_EQ(module.Word(), 0);
    EXPECT_TRUE(recorder->curves.empty());
    EXPECT_TRUE(recorder->tables.empty());
  }
}

// A module whose registry link is not set reads kind 0 and no scaling, and
// has no cache for a chain.
TEST_F(IdentityStepTest, WithoutTheProcessingUnitTheDefaultsApply) {
  for (uint32_t code : {2u, 257u, 1025u}) {
    SCOPED_TRACE(code);
    recorder->Clear();
    IdentityModule module(code);
    module->SetRegistry(nullptr);
    module.Set(ModuleStatus::ScoreScaling);
    const ModuleIdentity identity = IdentityOfKey(18);
    module->ApplyIdentity(&identity);
    ASSERT_EQ(recorder->curves.size(), 1u);
    EXPECT_EQ(recorder->curves[0].kind, 0u);
    EXPECT_FALSE(module.Has(ModuleStatus::ScoreScaling));
    EXPECT_TRUE(module.Has(ModuleStatus::IdentityApplied));
    for (const ChainCall& call : recorder->chains) EXPECT_EQ(call.cache, nullptr);
  }
}

// --- standard modules --------------------------------------------------------------------

bool SameBlock(const Core::SignalChainParameters& a, const Core::SignalChainParameters& b) {
  return a.thresholdA == b.thresholdA && a.thresholdB == b.thresholdB && a.thresholdC == b.thresholdC &&
         a.windowLow == b.windowLow && a.windowHigh == b.windowHigh && a.profile.Get() == b.profile.Get();
}

template <typename C>
void ExpectRevisionLookups(LookupRecorder& recorder, uint32_t code, bool keysDiffer) {
  const SharedPtr<ModuleTypeRecord> record = ModuleTypeTable::Instance()->Find(code);
  ASSERT_TRUE(record);
  // Where the two keys select different blocks, the test tells them apart.
  ASSERT_EQ(SameBlock(record->SelectRevision(17).signalChain, record->SelectRevision(18).signalChain), !keysDiffer);
  for (uint32_t key : {17u, 18u}) {
    SCOPED_TRACE(key);
    recorder.Clear();
    IdentityModule module(code);
    module.rows.config.MoverType = 3;
    const ModuleIdentity identity = IdentityOfKey(key);
    module->ApplyIdentity(&identity);

    ASSERT_EQ(recorder.tables.size(), 1u);
    EXPECT_EQ(recorder.tables[0].type, code);
    EXPECT_EQ(recorder.tables[0].revision, identity.revision);
    const SharedPtr<CurrentTable> table = recorder.TableOf(code, identity.revision);
    ASSERT_EQ(recorder.chains.size(), 1u);
    const ChainCall& chain = recorder.chains[0];
    EXPECT_EQ(chain.cache, &module.cache);
    EXPECT_EQ(chain.table, table.Get());
    EXPECT_EQ(chain.kind, 3u);
    EXPECT_TRUE(SameBlock(chain.block, record->SelectRevision(key).signalChain));

    auto* evaluation = static_cast<EncoderEvaluation*>(module.As<C>().Evaluation());
    EXPECT_EQ(evaluation->Table().Get(), table.Get());
    ASSERT_TRUE(evaluation->Chain());
    EXPECT_EQ(evaluation->Chain().Get(), module.cache.Find(table.Get()).Get());
  }
}

TEST_F(IdentityStepTest, StandardModulesTakeTheBlockTableAndChainOfTheirRevision) {
  ExpectRevisionLookups<Standard2>(*recorder, 2, true);
  ExpectRevisionLookups<Standard18>(*recorder, 18, false);
}

TEST_F(IdentityStepTest, StandardSecondRunKeepsTheFirstBindingAndReplacesTableAndChain) {
  IdentityModule module(2);
  Standard2& standard = module.As<Standard2>();
  auto* evaluation = static_cast<EncoderEvaluation*>(standard.Evaluation());
  // What the family initialisation does.
  ASSERT_EQ(evaluation->SetChannelCount(32), QB_OK);
  BufferBinder binder;
  binder.BindAll(module.Motor());
  const auto* first = static_cast<const int16_t*>(standard.EncoderValuesArea().GetData());
  ASSERT_NE(first, nullptr);

  const ModuleIdentity configured = IdentityOfKey(17);
  module->ApplyIdentity(&configured);
  EXPECT_EQ(evaluation->RawFirst(), first);
  EXPECT_EQ(evaluation->RawEnd(), first + 32);
  const SharedPtr<SignalChain> firstChain = evaluation->Chain();
  ASSERT_TRUE(firstChain);

  // The terminal's own identity, with the areas bound elsewhere by now.
  binder.UnbindAll(module.Motor());
  binder.Rewind(4096);
  binder.BindAll(module.Motor());
  ASSERT_NE(standard.EncoderValuesArea().GetData(), first);
  const ModuleIdentity online = IdentityOfKey(18);
  module->ApplyIdentity(&online);
  EXPECT_EQ(evaluation->RawFirst(), first);
  EXPECT_EQ(evaluation->RawEnd(), first + 32);
  const SharedPtr<CurrentTable> table = recorder->TableOf(2, online.revision);
  EXPECT_EQ(evaluation->Table().Get(), table.Get());
  ASSERT_TRUE(evaluation->Chain());
  EXPECT_NE(evaluation->Chain().Get(), firstChain.Get());
  EXPECT_EQ(evaluation->Chain().Get(), module.cache.Find(table.Get()).Get());
  EXPECT_TRUE(module.Has(ModuleStatus::Revision18));

  // A revision without a table: the evaluation then holds neither.
  recorder->tablesExist = false;
  module->ApplyIdentity(&configured);
  EXPECT_FALSE(evaluation->Table());
  EXPECT_FALSE(evaluation->Chain());
  EXPECT_FALSE(module.Has(ModuleStatus::Revision18));
  EXPECT_EQ(evaluation->RawFirst(), first);
}

// Unbound "Encoder Values" or an evaluation not yet sized: BindImage is
// refused, the step goes on and holds table and chain all the same.
TEST_F(IdentityStepTest, StandardRefusedBindingLeavesTheEvaluationUnbound) {
  for (bool sized : {false, true}) {
    SCOPED_TRACE(sized);
    IdentityModule module(2);
    Standard2& standard = module.As<Standard2>();
    auto* evaluation = static_cast<EncoderEvaluation*>(standard.Evaluation());
    BufferBinder binder;
    if (sized) {
      ASSERT_EQ(evaluation->SetChannelCount(32), QB_OK);
    } else {
      binder.BindAll(module.Motor());
    }
    const ModuleIdentity identity = IdentityOfKey(18);
    module->ApplyIdentity(&identity);
    EXPECT_EQ(evaluation->RawFirst(), nullptr);
    EXPECT_TRUE(evaluation->Table());
    EXPECT_TRUE(evaluation->Chain());
    EXPECT_TRUE(module.Has(ModuleStatus::IdentityApplied));
  }
}

// --- hall, 45-coil hall and the newer generation -----------------------------------------

// Decoding starts once, from the evaluation's initialised state, and reads
// the record the area is bound to, codes at the family's offset; a second
// run with the record bound elsewhere changes no state and reads there.
template <typename C, typename E>
void ExpectHallDecoding(LookupRecorder& recorder, uint32_t code, uint32_t codesOffset, bool keepsTable) {
  SCOPED_TRACE(code);
  IdentityModule module(code);
  C& hall = module.As<C>();
  auto* evaluation = static_cast<E*>(hall.Evaluation());
  ASSERT_EQ(evaluation->Initialize(), QB_OK);
  ASSERT_EQ(evaluation->GetState(), uint32_t(kHallInitialised));
  BufferBinder binder;
  binder.BindAll(module.Motor());
  const auto* record = static_cast<const uint8_t*>(hall.CompressedValuesArea().GetData());
  ASSERT_NE(record, nullptr);

  const ModuleIdentity configured = IdentityOfKey(17);
  module->ApplyIdentity(&configured);
  EXPECT_EQ(evaluation->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(evaluation->Decoder().mode, kDecoderCollecting);
  EXPECT_EQ(evaluation->Decoder().input, record);
  EXPECT_EQ(evaluation->Decoder().codes, record + codesOffset);
  for (uint8_t flag : evaluation->Decoder().filled) EXPECT_EQ(flag, 0);

  binder.UnbindAll(module.Motor());
  binder.Rewind(4096);
  binder.BindAll(module.Motor());
  const auto* moved = static_cast<const uint8_t*>(hall.CompressedValuesArea().GetData());
  ASSERT_NE(moved, record);
  const ModuleIdentity online = IdentityOfKey(18);
  module->ApplyIdentity(&online);
  EXPECT_EQ(evaluation->GetState(), uint32_t(kHallCollecting));
  EXPECT_EQ(evaluation->Decoder().input, moved);
  EXPECT_EQ(evaluation->Decoder().codes, moved + codesOffset);

  ASSERT_EQ(recorder.tables.size(), 2u);
  EXPECT_EQ(recorder.tables[1].type, code);
  EXPECT_EQ(recorder.tables[1].revision, online.revision);
  EXPECT_TRUE(recorder.chains.empty());
  const SharedPtr<CurrentTable> table = recorder.TableOf(code, online.revision);
  if (keepsTable) {
    EXPECT_EQ(static_cast<const void*>(evaluation->Model().Get()), static_cast<const void*>(table.Get()));
  } else {
    // Looked up and let go: the recorder's and this handle are all.
    EXPECT_EQ(table.UseCount(), 2u);
  }
}

TEST_F(IdentityStepTest, HallFamiliesStartDecodingOnceFromTheirRecord) {
  ExpectHallDecoding<Hall257, HallSensorEvaluation<257>>(*recorder, 257, 10, true);
  recorder->Clear();
  ExpectHallDecoding<Hall260, HallSensorEvaluation<260>>(*recorder, 260, 10, true);
  recorder->Clear();
  ExpectHallDecoding<Nuv513, HallSensorEvaluation<513>>(*recorder, 513, 23, false);
  recorder->Clear();
  ExpectHallDecoding<Nuv514, HallSensorEvaluation<514>>(*recorder, 514, 23, false);
}

// An evaluation that is not initialised is not started.
TEST_F(IdentityStepTest, OnlyAnInitialisedEvaluationChangesItsState) {
  IdentityModule hall(257);
  IdentityModule ona(1025);
  const ModuleIdentity identity = IdentityOfKey(18);
  hall->ApplyIdentity(&identity);
  ona->ApplyIdentity(&identity);
  EXPECT_EQ(hall.As<Hall257>().Evaluation()->GetState(), uint32_t(kHallConstructed));
  EXPECT_EQ(ona.As<Ona>().Evaluation()->GetState(), uint32_t(kHallConstructed));
  EXPECT_TRUE(hall.Has(ModuleStatus::IdentityApplied | ModuleStatus::Revision18));
}

TEST_F(IdentityStepTest, TheOnaModuleRunsFromItsHallSensors) {
  IdentityModule module(1025);
  Ona& ona = module.As<Ona>();
  auto* evaluation = static_cast<OnaSensorEvaluation*>(ona.Evaluation());
  ASSERT_EQ(evaluation->Initialize(), QB_OK);
  BufferBinder binder;
  binder.BindAll(module.Motor());
  const void* sensors = AreaNamed(module.Motor(), "HallSensors")->GetData();
  ASSERT_NE(sensors, nullptr);
  for (uint32_t key : {17u, 18u}) {
    const ModuleIdentity identity = IdentityOfKey(key);
    module->ApplyIdentity(&identity);
    EXPECT_EQ(evaluation->GetState(), uint32_t(kHallRunning));
    EXPECT_EQ(evaluation->DecoderMode(), kDecoderRunning);
    EXPECT_EQ(static_cast<const void*>(evaluation->DecoderInput()), sensors);
    EXPECT_EQ(evaluation->Table().Get(), recorder->TableOf(1025, identity.revision).Get());
  }
  ASSERT_EQ(recorder->tables.size(), 2u);
  EXPECT_EQ(recorder->tables[0].type, 1025u);
}

// The raw-value vector is bound only while it holds the family's full
// count; below or above it the binding made before stays.
template <typename C, typename E>
void ExpectRawBindingAtExactly(uint32_t code, uint32_t count) {
  SCOPED_TRACE(code);
  IdentityModule module(code);
  C& typed = module.As<C>();
  auto* evaluation = static_cast<E*>(typed.Evaluation());
  SdkVector<double>& raw = typed.RawValueVector();
  const ModuleIdentity identity = IdentityOfKey(18);

  raw.Resize(count - 1, 0.0);
  module->ApplyIdentity(&identity);
  EXPECT_EQ(evaluation->RawView().values, nullptr);

  raw.Resize(count, 0.0);
  const double* bound = raw.Data();
  module->ApplyIdentity(&identity);
  EXPECT_EQ(evaluation->RawView().values, bound);
  EXPECT_EQ(evaluation->RawView().count, count);

  // Each length in a new block, while the bound one stays where it is.
  SdkVector<double> boundBlock = std::move(raw);
  for (uint32_t other : {count + 1, count - 1}) {
    raw = SdkVector<double>();
    raw.Resize(other, 0.0);
    ASSERT_NE(raw.Data(), bound);
    module->ApplyIdentity(&identity);
    EXPECT_EQ(evaluation->RawView().values, bound) << other;
    EXPECT_EQ(evaluation->RawView().count, count) << other;
  }
}

TEST_F(IdentityStepTest, RawValuesAreBoundOnlyAtTheFamilysCount) {
  ExpectRawBindingAtExactly<Hall257, HallSensorEvaluation<257>>(257, 54);
  ExpectRawBindingAtExactly<Nuv513, HallSensorEvaluation<513>>(513, 135);
  ExpectRawBindingAtExactly<Ona, OnaSensorEvaluation>(1025, 18);
}

TEST_F(IdentityStepTest, The45CoilStepDerivesTheFitModelsRows) {
  for (uint32_t code : {513u, 514u}) {
    SCOPED_TRACE(code);
    IdentityModule module(code);
    HallEvaluationSetup* evaluation =
        code == 513 ? module.As<Nuv513>().Evaluation() : module.As<Nuv514>().Evaluation();
    const SharedPtr<HallFitModel> model = evaluation->GetFitModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->HalfWindowRows(), 0);
    const ModuleIdentity identity = IdentityOfKey(17);
    module->ApplyIdentity(&identity);
    // trunc(25 x 2), trunc(2 x 750), trunc((2 + 50) x 2), 45 / 750, x 0.5.
    EXPECT_EQ(model->HalfWindowRows(), 50);
    EXPECT_EQ(model->LengthInRows(), 1500);
    EXPECT_EQ(model->SensorZeroRow(), 104);
    EXPECT_FLOAT_EQ(model->SensorsPerMm(), 0.06f);
    EXPECT_FLOAT_EQ(model->SensorsPerRow(), 0.03f);
  }
}

}  // namespace
}  // namespace identitytest
